// JAR files read as ZIP archives, as Java reads them: the entries of the central directory, and
// the bytes of one entry, stored or deflated.
//
// Inflating is zlib's (Debian's zlib1g-dev, linked statically into launcher-check). The container
// around it is read here: zlib has no reader of it (minizip is another package, and libzip would
// bring bzip2, xz, zstd and a cryptography library into the static link), and what a JAR needs of
// it is a handful of fixed-layout records.
//
// What Java (java.util.zip.ZipFile, which reads the JARs of the module path and the class path)
// takes, this takes, and what it refuses, this refuses, rather than the ZIP format's letter: an
// end record's entry count that is too small is passed over and the entries counted (an archive
// of more than 65,535 entries written without ZIP64 records has only the count's lowest 16 bits),
// one that the directory has no room for is refused; the disk numbers are not looked at; an
// encrypted entry, a method other than stored and deflated, or a name that is not UTF-8 make the
// whole archive unreadable; of two entries of one name, the last is found; an entry's data is
// read from its compressed size, cut at the end of the file, and inflated to its end, whatever the
// directory says of its inflated size and its CRC-32 (neither is checked).
//
// Every record is still checked against the file before it is used: the end record found within
// the last 64 kB, the central directory within the file, each entry's local header within the
// file. Entry counts, directory sizes and inflated sizes are bounded (the check's own limits,
// whose errors begin with "not read: "), so that a zip bomb or a damaged or lying archive is an
// error for that archive or entry, never a crash, a hang or an unbounded allocation. ZIP64
// records are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/descriptor.h"

namespace launcher::check {

struct ZipEntry {
  std::string name;                 // as stored: '/' separated; a directory's ends in '/'
  std::uint64_t header_offset = 0;  // where its local header starts, from the archive's start
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;    // once inflated, as the directory records it (Java does not check it)
  std::uint32_t crc = 0;     // as the directory records it (Java does not check it)
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint16_t flags = 0;
};

// At most this many entries in one archive, and this many bytes of its central directory.
inline constexpr std::size_t kZipMaxEntries = 1 << 18;
inline constexpr std::size_t kZipMaxDirectoryBytes = 64 << 20;
// At most this many bytes in one entry read (a class file, a manifest, a module descriptor).
inline constexpr std::size_t kZipMaxEntryBytes = 16 << 20;
// How an error of Open that is a bound of the check's own, and no fault of the archive, begins.
inline constexpr std::string_view kZipNotRead = "not read: ";

class ZipArchive {
 public:
  // Reads the central directory of the file `path`. On failure returns nullopt and sets `error`
  // to why, for a person ("not a ZIP archive: no end of central directory record"); an error of
  // the check's own limits begins with kZipNotRead.
  static std::optional<ZipArchive> Open(std::string path, std::string& error);

  const std::string& path() const { return path_; }
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // The entry named `name` (the last in the directory, when several have it, as Java finds), or
  // null.
  const ZipEntry* Find(std::string_view name) const;

  // The bytes of `entry`, at most `limit` of them once inflated, read from the file again (it is
  // not held open between reads, so that a module path of many JARs holds no descriptors). On
  // failure returns nullopt and sets `error`, for a person, beginning with "entry NAME: " (the
  // file changed, no local header, damaged compressed data, larger than `limit`).
  std::optional<std::string> Read(const ZipEntry& entry, std::string& error,
                                  std::size_t limit = kZipMaxEntryBytes) const;
  // Whether `error`, as Read or ReadRaw set it for `entry`, says that the entry is larger than the
  // limit it was read with: a bound of the reader's, not a fault of the archive.
  static bool OverLimit(const ZipEntry& entry, std::string_view error);
  // The bytes of `entry` as they are stored (still deflated when it is), all that the directory
  // records, at most `limit` of them (and at most `limit` once inflated); the data is neither
  // inflated nor checked against its CRC-32. For copying an entry into another archive.
  std::optional<std::string> ReadRaw(const ZipEntry& entry, std::string& error,
                                     std::size_t limit) const;

 private:
  ZipArchive() = default;

  // The archive's file opened again, checked to be the one whose directory was read (its size),
  // and where the data of `entry` starts in it, after its local header. No descriptor, with
  // `error` set to why ("entry NAME: ..."), when the file or the header is not as recorded.
  Descriptor OpenData(const ZipEntry& entry, std::uint64_t& data_at, std::string& error) const;

  std::string path_;
  std::uint64_t file_size_ = 0;
  std::uint64_t base_ = 0;  // bytes before the archive proper (a start script put before a JAR)
  std::uint64_t directory_offset_ = 0;  // where the central directory starts in the file
  std::vector<ZipEntry> entries_;
  std::vector<std::uint32_t> by_name_;  // indexes of entries_, sorted by name
};

}  // namespace launcher::check
