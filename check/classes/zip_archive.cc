#include "check/classes/zip_archive.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "check/classes/files.h"
#include "platform/descriptor.h"
#include "platform/syscall.h"

namespace launcher::check {
namespace {

// Record signatures and sizes (the ZIP format's application note, 4.3).
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kDirectoryHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kDirectoryHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kEncrypted = 0x0001;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// How much of a deflated entry is read from the file at a time.
constexpr std::size_t kChunk = 64 << 10;

// Little-endian numbers out of a buffer whose size was checked before.
std::uint64_t Little(const char* at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(at[i]);
  return value;
}
std::uint16_t U2(const char* at) { return static_cast<std::uint16_t>(Little(at, 2)); }
std::uint32_t U4(const char* at) { return static_cast<std::uint32_t>(Little(at, 4)); }
std::uint64_t U8(const char* at) { return Little(at, 8); }

// Reads exactly `size` bytes at `offset` into `buffer`; a short file is an error (EIO says it).
int ReadAt(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const SysResult read =
        Sys([&] { return ::pread(fd, buffer, size, static_cast<off_t>(offset)); });
    if (!read.Ok()) return read.error;
    if (read.value == 0) return EIO;
    const auto got = static_cast<std::size_t>(read.value);
    buffer += got;
    size -= got;
    offset += got;
  }
  return 0;
}

// The fields of the end records that locate the central directory.
struct End {
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;  // as recorded, from the archive's start
  std::uint64_t position = 0;          // in the file: where the directory must end
  bool zip64 = false;
};

bool FindEnd(int fd, std::uint64_t file_size, End& end, std::string& error) {
  if (file_size < kEndRecordSize) {
    error = "not a ZIP archive: too short";
    return false;
  }
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndRecordSize + kMaxComment));
  const std::uint64_t tail_start = file_size - tail_size;
  std::string tail(tail_size, '\0');
  if (const int failed = ReadAt(fd, tail.data(), tail_size, tail_start)) {
    error = Describe(failed);
    return false;
  }
  // The last end record whose comment fits in the file.
  std::size_t at = tail_size - kEndRecordSize + 1;
  const char* record = nullptr;
  while (at-- > 0) {
    const char* candidate = tail.data() + at;
    if (U4(candidate) == kEndRecord && at + kEndRecordSize + U2(candidate + 20) <= tail_size) {
      record = candidate;
      break;
    }
  }
  if (!record) {
    error = "not a ZIP archive: no end of central directory record";
    return false;
  }
  // The numbers of the disk, which Java does not look at: an archive whose end record says it
  // is split is read as the one file it is.
  end.entries = U2(record + 10);
  end.directory_size = U4(record + 12);
  end.directory_offset = U4(record + 16);
  end.position = tail_start + at;
  const bool saturated = end.entries == 0xFFFF || end.directory_size == 0xFFFFFFFF ||
                         end.directory_offset == 0xFFFFFFFF;
  if (!saturated || at < kZip64LocatorSize) return true;
  const char* locator = record - kZip64LocatorSize;
  if (U4(locator) != kZip64Locator) return true;  // fields that merely hold their largest value
  const std::uint64_t record64_at = U8(locator + 8);
  if (record64_at > end.position - kZip64LocatorSize ||
      end.position - kZip64LocatorSize - record64_at < kZip64EndRecordSize) {
    error = "the ZIP64 end record lies outside the archive";
    return false;
  }
  char record64[kZip64EndRecordSize];
  if (const int failed = ReadAt(fd, record64, sizeof record64, record64_at)) {
    error = Describe(failed);
    return false;
  }
  if (U4(record64) != kZip64EndRecord) {
    error = "no ZIP64 end record where its locator points";
    return false;
  }
  end.entries = U8(record64 + 32);
  end.directory_size = U8(record64 + 40);
  end.directory_offset = U8(record64 + 48);
  end.position = record64_at;
  end.zip64 = true;
  return true;
}

// The ZIP64 extra field of a directory entry: the 64-bit values of the fields that hold their
// largest 32-bit value, in the order size, compressed size, header offset.
bool ReadZip64Extra(std::string_view extra, ZipEntry& entry, std::uint32_t size32,
                    std::uint32_t compressed32, std::uint32_t offset32) {
  while (extra.size() >= 4) {
    const std::uint16_t id = U2(extra.data());
    const std::size_t length = U2(extra.data() + 2);
    if (extra.size() - 4 < length) return false;
    std::string_view data = extra.substr(4, length);
    extra.remove_prefix(4 + length);
    if (id != kZip64Extra) continue;
    for (auto [value, field] :
         {std::pair{size32, &entry.size}, std::pair{compressed32, &entry.compressed_size},
          std::pair{offset32, &entry.header_offset}}) {
      if (value != 0xFFFFFFFF) continue;
      if (data.size() < 8) return false;
      *field = U8(data.data());
      data.remove_prefix(8);
    }
    return true;
  }
  return size32 != 0xFFFFFFFF && compressed32 != 0xFFFFFFFF && offset32 != 0xFFFFFFFF;
}

// Whether `text` is UTF-8 as Java decodes the names in a JAR: no overlong form, no surrogate,
// nothing past U+10FFFF.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    std::uint32_t code = lead;
    std::uint32_t least = 0;
    if (lead >= 0x80) {
      if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, least = 0x80;
      } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0Fu, least = 0x800;
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, least = 0x10000;
      } else {
        return false;
      }
      if (text.size() - i < length) return false;
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return false;
        code = code << 6 | (next & 0x3Fu);
      }
      if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    }
    i += length;
  }
  return true;
}

// Ends a zlib stream however the inflating ends.
class Inflater {
 public:
  Inflater() { started_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (started_) inflateEnd(&stream_);
  }
  bool started() const { return started_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool started_ = false;
};

}  // namespace

std::optional<ZipArchive> ZipArchive::Open(std::string path, std::string& error) {
  ZipArchive archive;
  archive.path_ = std::move(path);
  const Descriptor file = OpenRegularFile(archive.path_, archive.file_size_, error);
  if (!file.valid()) return std::nullopt;
  End end;
  if (!FindEnd(file.get(), archive.file_size_, end, error)) return std::nullopt;
  if (end.directory_size > end.position) {
    error = "the central directory would start before the file";
    return std::nullopt;
  }
  const std::uint64_t directory_start = end.position - end.directory_size;
  if (directory_start < end.directory_offset) {
    error = "the central directory's recorded offset lies past where it is";
    return std::nullopt;
  }
  // Java takes a count that is too small (an archive of more than 65,535 entries without ZIP64
  // records has the count's lowest 16 bits) and counts the entries itself; it refuses a count
  // that the directory has no room for.
  if (end.entries > end.directory_size / kDirectoryHeaderSize) {
    error = "the end record says " + std::to_string(end.entries) +
            " entries, more than its central directory has room for";
    return std::nullopt;
  }
  if (end.directory_size > kZipMaxDirectoryBytes) {
    error = std::string(kZipNotRead) + "launcher-check reads at most " +
            std::to_string(kZipMaxDirectoryBytes >> 20) + " MiB of central directory";
    return std::nullopt;
  }
  // Bytes before the archive proper (a start script before the JAR) shift every offset.
  archive.base_ = directory_start - end.directory_offset;
  archive.directory_offset_ = directory_start;

  const auto directory_size = static_cast<std::size_t>(end.directory_size);
  std::string directory(directory_size, '\0');
  if (const int failed = ReadAt(file.get(), directory.data(), directory_size, directory_start)) {
    error = Describe(failed);
    return std::nullopt;
  }
  std::size_t at = 0;
  while (at < directory_size) {
    const char* header = directory.data() + at;
    if (directory_size - at < kDirectoryHeaderSize || U4(header) != kDirectoryHeader) {
      error =
          "a damaged central directory (entry " + std::to_string(archive.entries_.size() + 1) + ")";
      return std::nullopt;
    }
    const std::size_t name_size = U2(header + 28);
    const std::size_t extra_size = U2(header + 30);
    const std::size_t comment_size = U2(header + 32);
    const std::size_t record_size = kDirectoryHeaderSize + name_size + extra_size + comment_size;
    if (directory_size - at < record_size) {
      error = "a damaged central directory (entry " + std::to_string(archive.entries_.size() + 1) +
              " runs past its end)";
      return std::nullopt;
    }
    if (archive.entries_.size() == kZipMaxEntries) {
      error = std::string(kZipNotRead) + "launcher-check reads at most " +
              std::to_string(kZipMaxEntries) + " entries of an archive";
      return std::nullopt;
    }
    ZipEntry entry;
    entry.flags = U2(header + 8);
    entry.method = U2(header + 10);
    entry.crc = U4(header + 16);
    entry.compressed_size = U4(header + 20);
    entry.size = U4(header + 24);
    entry.header_offset = U4(header + 42);
    entry.name.assign(header + kDirectoryHeaderSize, name_size);
    const std::string_view extra(header + kDirectoryHeaderSize + name_size, extra_size);
    const std::string_view comment(header + kDirectoryHeaderSize + name_size + extra_size,
                                   comment_size);
    // Java refuses the whole archive for any one entry that it could not read.
    if (!IsUtf8(entry.name) || !IsUtf8(comment)) {
      error = "entry " + std::to_string(archive.entries_.size() + 1) +
              " has a name or a comment that is not UTF-8, which Java refuses in a JAR";
      return std::nullopt;
    }
    if (entry.flags & kEncrypted) {
      error = "entry " + entry.name + " is encrypted, which Java refuses in a JAR";
      return std::nullopt;
    }
    if (entry.method != kStored && entry.method != kDeflated) {
      error = "entry " + entry.name + " is compressed by method " + std::to_string(entry.method) +
              ", which Java refuses in a JAR: only stored and deflated are read";
      return std::nullopt;
    }
    if (!ReadZip64Extra(extra, entry, U4(header + 24), U4(header + 20), U4(header + 42))) {
      error = "a damaged ZIP64 field in entry " + entry.name;
      return std::nullopt;
    }
    archive.entries_.push_back(std::move(entry));
    at += record_size;
  }
  archive.by_name_.resize(archive.entries_.size());
  for (std::uint32_t i = 0; i < archive.by_name_.size(); ++i) archive.by_name_[i] = i;
  std::stable_sort(archive.by_name_.begin(), archive.by_name_.end(),
                   [&](std::uint32_t a, std::uint32_t b) {
                     return archive.entries_[a].name < archive.entries_[b].name;
                   });
  return archive;
}

const ZipEntry* ZipArchive::Find(std::string_view name) const {
  // The last of the entries of this name in the directory's order, which Java finds: it comes
  // last of them in the stable sort.
  const auto after = std::upper_bound(
      by_name_.begin(), by_name_.end(), name,
      [&](std::string_view wanted, std::uint32_t index) { return wanted < entries_[index].name; });
  if (after == by_name_.begin() || entries_[*(after - 1)].name != name) return nullptr;
  return &entries_[*(after - 1)];
}

Descriptor ZipArchive::OpenData(const ZipEntry& entry, std::uint64_t& data_at,
                                std::string& error) const {
  const std::string prefix = "entry " + entry.name + ": ";
  std::uint64_t file_size = 0;
  std::string open_error;
  Descriptor file = OpenRegularFile(path_, file_size, open_error);
  if (!file.valid()) {
    error = prefix + open_error;
    return Descriptor();
  }
  if (file_size != file_size_) {
    error = prefix + "the file changed since its directory was read";
    return Descriptor();
  }
  // The local header, within the file (base_ lies before the directory, so within it too).
  char header[kLocalHeaderSize];
  if (entry.header_offset > file_size_ - base_ ||
      file_size_ - base_ - entry.header_offset < kLocalHeaderSize ||
      ReadAt(file.get(), header, sizeof header, base_ + entry.header_offset) != 0 ||
      U4(header) != kLocalHeader) {
    error = prefix + "no local header where the directory says";
    return Descriptor();
  }
  data_at = base_ + entry.header_offset + kLocalHeaderSize + U2(header + 26) + U2(header + 28);
  return file;
}

bool ZipArchive::OverLimit(const ZipEntry& entry, std::string_view error) {
  constexpr std::string_view kEntry = "entry ";
  constexpr std::string_view kLarger = ": larger than ";
  return error.starts_with(kEntry) && error.substr(kEntry.size()).starts_with(entry.name) &&
         error.substr(kEntry.size() + entry.name.size()).starts_with(kLarger);
}

std::optional<std::string> ZipArchive::ReadRaw(const ZipEntry& entry, std::string& error,
                                               std::size_t limit) const {
  const std::string prefix = "entry " + entry.name + ": ";
  if (entry.size > limit || entry.compressed_size > limit) {
    error = prefix + "larger than " + std::to_string(limit) + " bytes";
    return std::nullopt;
  }
  std::uint64_t data_at = 0;
  const Descriptor file = OpenData(entry, data_at, error);
  if (!file.valid()) return std::nullopt;
  // A copy needs the whole of the data that the directory records.
  if (data_at > file_size_ || file_size_ - data_at < entry.compressed_size) {
    error = prefix + "its data runs past the end of the file";
    return std::nullopt;
  }
  std::string data(static_cast<std::size_t>(entry.compressed_size), '\0');
  if (const int failed = ReadAt(file.get(), data.data(), data.size(), data_at)) {
    error = prefix + Describe(failed);
    return std::nullopt;
  }
  return data;
}

std::optional<std::string> ZipArchive::Read(const ZipEntry& entry, std::string& error,
                                            std::size_t limit) const {
  const std::string prefix = "entry " + entry.name + ": ";
  const std::string too_large = prefix + "larger than " + std::to_string(limit) + " bytes";
  std::uint64_t data_at = 0;
  const Descriptor file = OpenData(entry, data_at, error);
  if (!file.valid()) return std::nullopt;
  // The data, as Java reads it: the directory's compressed size, but no further than the end of
  // the file (the rest is not there, and Java reads what is). The inflated size that the
  // directory records and its CRC-32 are not looked at: Java reads a class or a module
  // descriptor of a module to the end of its data, whatever they say.
  const std::uint64_t available =
      data_at < file_size_ ? std::min(entry.compressed_size, file_size_ - data_at) : 0;
  if (entry.method == kStored) {
    if (available > limit) {
      error = too_large;
      return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(available), '\0');
    if (const int failed = ReadAt(file.get(), bytes.data(), bytes.size(), data_at)) {
      error = prefix + Describe(failed);
      return std::nullopt;
    }
    return bytes;
  }
  Inflater inflater;
  if (!inflater.started()) {
    error = prefix + "zlib could not start";
    return std::nullopt;
  }
  z_stream& stream = inflater.stream();
  // The output grows as it is written, from the recorded size, and never beyond one byte more
  // than the limit (which says that it is too large).
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(
                        std::max<std::uint64_t>(entry.size, 4096), std::uint64_t{limit} + 1)),
                    '\0');
  std::size_t written = 0;
  std::string chunk;
  std::uint64_t taken = 0;
  for (;;) {
    if (stream.avail_in == 0) {
      if (taken == available) {
        error = prefix + "its compressed data ends before its deflate stream does";
        return std::nullopt;
      }
      chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, available - taken)));
      if (const int failed = ReadAt(file.get(), chunk.data(), chunk.size(), data_at + taken)) {
        error = prefix + Describe(failed);
        return std::nullopt;
      }
      taken += chunk.size();
      stream.next_in = reinterpret_cast<Bytef*>(chunk.data());
      stream.avail_in = static_cast<uInt>(chunk.size());
    }
    if (written == bytes.size()) {
      bytes.resize(std::min(bytes.size() * 2, limit + 1));
    }
    stream.next_out = reinterpret_cast<Bytef*>(bytes.data() + written);
    stream.avail_out = static_cast<uInt>(bytes.size() - written);
    const int result = inflate(&stream, Z_NO_FLUSH);
    written = bytes.size() - stream.avail_out;
    if (written > limit) {
      error = too_large;
      return std::nullopt;
    }
    if (result == Z_STREAM_END) break;
    // With input and room for output, inflate always moves on: anything but Z_OK (Z_BUF_ERROR
    // included, which would be no progress) ends the read.
    if (result != Z_OK) {
      error = prefix + "damaged compressed data";
      return std::nullopt;
    }
  }
  bytes.resize(written);
  return bytes;
}

}  // namespace launcher::check
