/*
 * Reads a runtime's module image: it finds the byte order from the header's magic word, reads the
 * whole index once within its limits, then walks every resource location, gathering each package's
 * module and, if asked, each class name. Module roots' uncompressed module-info resources are
 * noted during the walk and read afterwards through the same descriptor. Image only views the
 * index string, so that string must outlive it. A resource that is damaged, compressed or out of
 * range is skipped rather than failing the read.
 */
#include "check/classes/runtime_image.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "check/classes/files.h"
#include "platform/descriptor.h"
#include "platform/syscall.h"

namespace launcher::check {
namespace {

// The image's header: seven 32-bit words in the byte order of the machine that made it.
constexpr std::size_t kHeaderBytes = 7 * 4;
constexpr std::uint32_t kMagic = 0xCAFEDADA;

// The attributes of a resource's location, each a kind and a value.
enum Attribute : unsigned {
  kEnd = 0,
  kModule = 1,
  kParent = 2,
  kBase = 3,
  kExtension = 4,
  kOffset = 5,
  kCompressed = 6,
  kUncompressed = 7,
  kAttributes = 8,
};

// pread may return fewer bytes than asked for, so the loop resumes at offset + used. A return of
// zero means the file ended before `size` bytes arrived.
bool ReadAt(int fd, std::string& bytes, std::size_t size, std::uint64_t offset,
            std::string& error) {
  bytes.assign(size, '\0');
  std::size_t used = 0;
  while (used < size) {
    const SysResult read = Sys([&] {
      return ::pread(fd, bytes.data() + used, size - used, static_cast<off_t>(offset + used));
    });
    if (!read.Ok()) {
      error = Describe(read.error);
      return false;
    }
    if (read.value == 0) {
      error = "shorter than its index says";
      return false;
    }
    used += static_cast<std::size_t>(read.value);
  }
  return true;
}

class Image {
 public:
  // Layout: the header, then two tables of table_length words, then locations and strings. Only
  // the second table holds location offsets. For example, table_length 10 gives offsets_at_ 68 and
  // locations_at_ 108.
  Image(std::string_view index, bool swapped, std::uint32_t table_length,
        std::uint32_t locations_size, std::uint32_t strings_size)
      : index_(index), swapped_(swapped), table_length_(table_length) {
    offsets_at_ = kHeaderBytes + std::size_t{table_length} * 4;
    locations_at_ = offsets_at_ + std::size_t{table_length} * 4;
    strings_at_ = locations_at_ + locations_size;
    strings_size_ = strings_size;
    locations_size_ = locations_size;
  }

  // Bytes 01 02 03 04 give 0x04030201, or 0x01020304 when swapped_. The caller keeps at + 4 within
  // index_.
  std::uint32_t Word(std::size_t at) const {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const auto byte = static_cast<unsigned char>(index_[at + static_cast<std::size_t>(i)]);
      value |= std::uint32_t{byte} << (swapped_ ? 8 * (3 - i) : 8 * i);
    }
    return value;
  }

  // The attributes of the `i`th location, or false when they lead outside the index.
  bool Location(std::uint32_t i, std::uint64_t (&values)[kAttributes]) const {
    std::fill(std::begin(values), std::end(values), 0);
    // The offset counts from the start of the locations table, not from the start of the file.
    std::size_t at = Word(offsets_at_ + std::size_t{i} * 4);
    while (true) {
      if (at >= locations_size_) return false;
      // The high five bits give the kind and the low three give the length minus one. For example,
      // head 0x0A is kind 1 (kModule) with a 3-byte value.
      const auto head = static_cast<unsigned char>(index_[locations_at_ + at++]);
      const unsigned kind = head >> 3;
      if (kind == kEnd) return true;
      const std::size_t length = (head & 7u) + 1;
      if (kind >= kAttributes || at + length > locations_size_) return false;
      std::uint64_t value = 0;
      for (std::size_t j = 0; j < length; ++j) {
        // Attribute values are big-endian whatever swapped_ says. A repeated kind overwrites the
        // earlier value.
        value = value << 8 | static_cast<unsigned char>(index_[locations_at_ + at + j]);
      }
      values[kind] = value;
      at += length;
    }
  }

  std::optional<std::string_view> String(std::uint64_t offset) const {
    // The offset counts from the start of the strings table. The string must end with a NUL inside
    // that table, or nothing is returned.
    if (offset >= strings_size_) return std::nullopt;
    const std::string_view strings = index_.substr(strings_at_, strings_size_);
    const std::size_t end = strings.find('\0', static_cast<std::size_t>(offset));
    if (end == std::string_view::npos) return std::nullopt;
    return strings.substr(static_cast<std::size_t>(offset), end - static_cast<std::size_t>(offset));
  }

  std::uint32_t table_length() const { return table_length_; }

 private:
  std::string_view index_;
  bool swapped_;
  std::uint32_t table_length_;
  std::size_t offsets_at_ = 0;
  std::size_t locations_at_ = 0;
  std::size_t locations_size_ = 0;
  std::size_t strings_at_ = 0;
  std::size_t strings_size_ = 0;
};

}  // namespace

std::optional<RuntimeImage> ReadRuntimeImage(const std::string& path, std::string& error,
                                             ImageClasses classes) {
  std::uint64_t file_size = 0;
  const Descriptor file = OpenRegularFile(path, file_size, error);
  if (!file.valid()) return std::nullopt;
  std::string header;
  if (file_size < kHeaderBytes || !ReadAt(file.get(), header, kHeaderBytes, 0, error)) {
    if (error.empty()) error = "not a module image";
    return std::nullopt;
  }
  bool swapped = false;
  {
    // The unswapped order is tried first. The swapped order is tried only when the unswapped word
    // is not kMagic.
    const Image probe(header, false, 0, 0, 0);
    if (probe.Word(0) != kMagic) {
      swapped = true;
      if (Image(header, true, 0, 0, 0).Word(0) != kMagic) {
        error = "not a module image";
        return std::nullopt;
      }
    }
  }
  const Image head(header, swapped, 0, 0, 0);
  // These are the fifth to seventh header words, at byte offsets 16, 20 and 24.
  const std::uint32_t table_length = head.Word(16);
  const std::uint32_t locations_size = head.Word(20);
  const std::uint32_t strings_size = head.Word(24);
  // The sum is taken in 64 bits so that large counts cannot wrap. Resource data begins right after
  // the index, and offsets are made absolute by adding this size.
  const std::uint64_t index_size = kHeaderBytes + std::uint64_t{table_length} * 8 +
                                   std::uint64_t{locations_size} + std::uint64_t{strings_size};
  if (index_size > kMaxImageIndexBytes || index_size > file_size) {
    error = "its index is larger than " + std::to_string(kMaxImageIndexBytes) +
            " bytes or than the file";
    return std::nullopt;
  }
  std::string index;
  if (!ReadAt(file.get(), index, static_cast<std::size_t>(index_size), 0, error)) {
    return std::nullopt;
  }
  const Image image(index, swapped, table_length, locations_size, strings_size);

  RuntimeImage runtime;
  struct Stored {
    std::string module;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  std::vector<Stored> descriptors;
  std::uint64_t values[kAttributes];
  for (std::uint32_t i = 0; i < image.table_length(); ++i) {
    // A location that leads outside the index is skipped, not treated as an error.
    if (!image.Location(i, values)) continue;
    const std::optional<std::string_view> module = image.String(values[kModule]);
    const std::optional<std::string_view> parent = image.String(values[kParent]);
    const std::optional<std::string_view> base = image.String(values[kBase]);
    const std::optional<std::string_view> extension = image.String(values[kExtension]);
    if (!module || !parent || !base || !extension || *extension != "class") continue;
    // Resources under the top-level "modules" and "packages" names are left out.
    if (module->empty() || *module == "modules" || *module == "packages") continue;
    // An empty parent means the resource sits at its module's root. Only an uncompressed
    // module-info within kMaxImageDescriptorBytes is kept there.
    if (parent->empty()) {
      if (*base != "module-info" || values[kCompressed] != 0 ||
          values[kUncompressed] > kMaxImageDescriptorBytes) {
        continue;
      }
      descriptors.push_back(
          {std::string(*module), index_size + values[kOffset], values[kUncompressed]});
      continue;
    }
    if (classes == ImageClasses::kListed) {
      std::string name(*parent);
      name += '/';
      name += *base;
      runtime.classes.push_back(std::move(name));
    }
    std::string package(*parent);
    std::replace(package.begin(), package.end(), '/', '.');
    // try_emplace keeps the first module seen for a package. Slashes become dots, so "java/lang"
    // is stored as "java.lang".
    runtime.packages.try_emplace(std::move(package), *module);
  }
  // Descriptors are read after the walk, and read errors are dropped. A descriptor is kept only
  // when its own name matches the module it was stored under.
  for (const Stored& stored : descriptors) {
    std::string bytes;
    std::string ignored;
    if (stored.offset + stored.size > file_size ||
        !ReadAt(file.get(), bytes, static_cast<std::size_t>(stored.size), stored.offset, ignored)) {
      continue;
    }
    std::optional<ModuleDescriptor> descriptor = ReadModuleInfo(bytes);
    if (descriptor && descriptor->name == stored.module) {
      runtime.modules.emplace(stored.module, std::move(*descriptor));
    }
  }
  return runtime;
}

}  // namespace launcher::check
