/*
 * Writes a ZIP archive front to back in one pass. Each entry goes through Put, which writes its
 * local header and data at the running offset and appends the matching central directory header to
 * a buffer in memory. Finish then writes that buffer and the end record and closes the file. Copy
 * and Add may be called in any order before one Finish; if the constructor could not create the
 * file, each of them reports "not open".
 */
#include "packaging/jars/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <utility>

#include "check/classes/files.h"
#include "platform/syscall.h"

namespace launcher::pack {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kDirectoryHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint16_t kVersionNeeded = 20;                 // 2.0: deflate and directories
constexpr std::uint16_t kUtf8Names = 1 << 11;                // general purpose flag: names in UTF-8
constexpr std::uint16_t kDosTime = 0;                        // 00:00:00
// DOS dates pack the years since 1980 into bits 9 to 15, the month into bits 5 to 8 and the day
// into bits 0 to 4.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr std::uint64_t kMaxEntries = 0xFFFF;
constexpr std::uint64_t kMaxOffset = 0xFFFFFFFF;

// Appends the low `width` bytes of `value`, least significant first: 0x0201 at width 2 gives the
// bytes 01 02. Higher bits are dropped silently, so Put and Finish check the sizes before calling
// it.
void Little(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

bool AsciiOnly(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

ZipWriter::ZipWriter(std::string path, std::string& error) : path_(std::move(path)) {
  const SysResult opened = Sys([&] {
    return ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
  });
  if (!opened.Ok()) {
    error = path_ + ": " + check::Describe(opened.error);
    return;
  }
  file_ = Descriptor(static_cast<int>(opened.value));
}

bool ZipWriter::Write(std::string_view bytes, std::string& error) {
  while (!bytes.empty()) {
    // A write may take fewer bytes than asked, so the loop sends the rest; offset_ grows by what
    // was actually written and stays equal to the file position.
    const SysResult written = Sys([&] { return ::write(file_.get(), bytes.data(), bytes.size()); });
    if (!written.Ok()) {
      error = path_ + ": " + check::Describe(written.error);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written.value));
    offset_ += static_cast<std::uint64_t>(written.value);
  }
  return true;
}

void ZipWriter::SharedFields(std::string& out, const Written& entry, std::uint16_t flags) {
  Little(out, kVersionNeeded, 2);
  Little(out, flags, 2);
  Little(out, entry.method, 2);
  Little(out, kDosTime, 2);
  Little(out, kDosDate, 2);
  Little(out, entry.crc, 4);
  Little(out, entry.compressed_size, 4);
  Little(out, entry.size, 4);
  Little(out, entry.name.size(), 2);
  Little(out, 0, 2);  // no extra field
}

bool ZipWriter::Put(Written entry, std::string_view data, std::string& error) {
  if (!file_.valid()) {
    error = path_ + ": not open";
    return false;
  }
  // 30 is the fixed length of a local header before its name. The name length, the entry count and
  // the end of this entry must each fit their 2- or 4-byte fields: at offset 4294967195, an
  // 80-byte name with no data reaches 4294967305, which is past 0xFFFFFFFF, so the entry is
  // refused.
  if (entries_ + 1 > kMaxEntries || entry.name.size() > 0xFFFF ||
      offset_ + 30 + entry.name.size() + data.size() > kMaxOffset) {
    error = path_ + ": more than 65,535 entries or 4 GiB, which this program does not write";
    return false;
  }
  const std::uint16_t flags = AsciiOnly(entry.name) ? 0 : kUtf8Names;
  std::string header;
  Little(header, kLocalHeader, 4);
  SharedFields(header, entry, flags);
  header += entry.name;
  // Taken before the writes, so it is where this entry's local header starts, which the directory
  // header must point at.
  entry.offset = offset_;
  if (!Write(header, error) || !Write(data, error)) return false;

  // The directory header is added only after both writes succeed.
  Little(directory_, kDirectoryHeader, 4);
  // The high byte 0 means MS-DOS; the low byte 20 means version 2.0.
  Little(directory_, kVersionNeeded, 2);  // made by: MS-DOS attributes, version 2.0
  SharedFields(directory_, entry, flags);
  Little(directory_, 0, 2);  // comment
  Little(directory_, 0, 2);  // disk
  Little(directory_, 0, 2);  // internal attributes
  Little(directory_, 0, 4);  // external attributes
  Little(directory_, entry.offset, 4);
  directory_ += entry.name;
  ++entries_;
  return true;
}

bool ZipWriter::Copy(const check::ZipArchive& from, const check::ZipEntry& entry,
                     std::string& error) {
  // A copied entry may be as large as the format allows: it is not inflated here.
  const std::optional<std::string> data = from.ReadRaw(entry, error, kMaxOffset);
  if (!data) {
    error = from.path() + ": " + error;
    return false;
  }
  // The method, CRC and sizes are kept from the source, since the bytes are copied without change;
  // the offset of 0 is replaced in Put.
  return Put({entry.name, entry.method, entry.crc, entry.compressed_size, entry.size, 0}, *data,
             error);
}

bool ZipWriter::Add(std::string_view name, std::string_view bytes, std::string& error) {
  // Entries are stored (method 0), so both sizes equal the length; the CRC starts from zlib's
  // initial value.
  const auto crc = static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                                    reinterpret_cast<const Bytef*>(bytes.data()),
                                                    static_cast<uInt>(bytes.size())));
  return Put({std::string(name), 0, crc, bytes.size(), bytes.size(), 0}, bytes, error);
}

bool ZipWriter::Finish(std::string& error) {
  if (!file_.valid()) {
    error = path_ + ": not open";
    return false;
  }
  const std::uint64_t directory_at = offset_;
  // 22 is the size of an end record without a comment; the directory's start and size must fit its
  // 4-byte fields.
  if (directory_at + directory_.size() + 22 > kMaxOffset) {
    error = path_ + ": larger than 4 GiB, which this program does not write";
    return false;
  }
  std::string end;
  Little(end, kEndRecord, 4);
  Little(end, 0, 2);
  Little(end, 0, 2);
  Little(end, entries_, 2);
  Little(end, entries_, 2);
  Little(end, directory_.size(), 4);
  Little(end, directory_at, 4);
  Little(end, 0, 2);  // no comment
  if (!Write(directory_, error) || !Write(end, error)) return false;
  // Release empties file_, so a second Finish reports "not open"; a failed close is still reported
  // as an error.
  const SysResult closed = CloseDescriptor(file_.Release());
  if (!closed.Ok()) {
    error = path_ + ": " + check::Describe(closed.error);
    return false;
  }
  return true;
}

}  // namespace launcher::pack
