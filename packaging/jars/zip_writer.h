// A JAR written as a ZIP archive, entry by entry: entries copied as they are stored in another
// archive (no inflating and deflating again) and entries made of bytes, stored.
//
// The archive is reproducible: every entry has the same time (1980-01-01, the ZIP format's
// earliest), no extra fields and no data descriptors. It has no ZIP64 records, so it holds at most
// 65,535 entries and 4 GiB; past that, Add and Finish fail with a message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "check/classes/zip_archive.h"
#include "platform/descriptor.h"

namespace launcher::pack {

class ZipWriter {
 public:
  // Creates the file `path` (it must not exist). On failure, `error` says why and every later call
  // fails.
  ZipWriter(std::string path, std::string& error);

  // Adds `entry` of `from` as it is stored there.
  bool Copy(const check::ZipArchive& from, const check::ZipEntry& entry, std::string& error);
  // Adds an entry named `name` holding `bytes`, stored (the entries this program makes are small:
  // manifests and service files).
  bool Add(std::string_view name, std::string_view bytes, std::string& error);
  // Writes the central directory and closes the file.
  bool Finish(std::string& error);

 private:
  struct Written {
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint64_t compressed_size;
    std::uint64_t size;
    std::uint64_t offset;
  };
  // Appends the fields that an entry's local header and its central directory header share, from
  // the version needed to extract it to the length of its extra field (none).
  static void SharedFields(std::string& out, const Written& entry, std::uint16_t flags);
  bool Put(Written entry, std::string_view data, std::string& error);
  bool Write(std::string_view bytes, std::string& error);

  std::string path_;
  Descriptor file_;
  std::uint64_t offset_ = 0;
  std::string directory_;
  std::uint64_t entries_ = 0;
};

}  // namespace launcher::pack
