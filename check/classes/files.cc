/*
 * Looks at paths without waiting and within bounds. StatusOf and Exists classify a path with stat
 * or lstat, OpenRegularFile and ReadRegularFile open with O_NONBLOCK and refuse whatever fstat
 * does not report as regular, and ReadRegularFile reads at most a byte limit. ReadDirectory backs
 * both directory listings: it skips "." and "..", stops at a count and gives each entry's kind.
 * Failures come back either as text for a person, built with Describe, or as an errno value.
 * ReadRegularFile's over-limit text is matched again by IsOverLimit, so both go through
 * LargerThan.
 */
#include "check/classes/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/descriptor.h"
#include "platform/syscall.h"

namespace launcher::check {
namespace {

// Maps a stat mode to the kinds an existing path can have: symbolic links (seen only through
// lstat), FIFOs, devices and sockets all come out kOther.
PathKind KindOf(mode_t mode) {
  return S_ISREG(mode)   ? PathKind::kRegular
         : S_ISDIR(mode) ? PathKind::kDirectory
                         : PathKind::kOther;
}

}  // namespace

// ErrorDescription is given a local 32-byte buffer that lives only for this call, which is why the
// result is returned as a std::string.
std::string Describe(int error) {
  char unknown[32];
  return ErrorDescription(error, unknown);
}

PathStatus StatusOf(const std::string& path, bool follow) {
  PathStatus status;
  struct stat looked {};
  const SysResult result =
      Sys([&] { return follow ? ::stat(path.c_str(), &looked) : ::lstat(path.c_str(), &looked); });
  // Only ENOENT means missing, and it is stored with error 0. Any other failure, such as EACCES or
  // ELOOP, is kUnreadable and keeps its errno for Describe.
  if (!result.Ok()) {
    status.kind = result.error == ENOENT ? PathKind::kMissing : PathKind::kUnreadable;
    status.error = result.error == ENOENT ? 0 : result.error;
    return status;
  }
  status.kind = KindOf(looked.st_mode);
  // Device and inode identify the object itself, so a caller can tell when two paths, or a path
  // and a link, reach the same file.
  status.device = looked.st_dev;
  status.inode = looked.st_ino;
  return status;
}

bool Exists(const std::string& path) {
  const PathKind kind = StatusOf(path).kind;
  return kind != PathKind::kMissing && kind != PathKind::kUnreadable;
}

Descriptor OpenRegularFile(const std::string& path, std::uint64_t& size, std::string& error) {
  // O_NONBLOCK: opening a FIFO does not wait for a writer (it is then refused as not regular).
  const SysResult opened =
      Sys([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
  if (!opened.Ok()) {
    error = Describe(opened.error);
    return Descriptor();
  }
  // fstat on the opened descriptor rather than stat on the path: the kind checked is that of the
  // very file opened, even if the path is replaced meanwhile.
  Descriptor file(static_cast<int>(opened.value));
  struct stat status {};
  const SysResult looked = Sys([&] { return ::fstat(file.get(), &status); });
  if (!looked.Ok()) {
    error = Describe(looked.error);
    return Descriptor();
  }
  // A FIFO, a device or a directory opened above is refused here.
  if (!S_ISREG(status.st_mode)) {
    error = "not a regular file";
    return Descriptor();
  }
  size = static_cast<std::uint64_t>(status.st_size);
  return file;
}

namespace {

std::string LargerThan(std::size_t limit) {
  return "larger than " + std::to_string(limit) + " bytes";
}

}  // namespace

// Matches only the exact text LargerThan builds, so it recognises an error from ReadRegularFile
// only when it is given the same limit.
bool IsOverLimit(std::string_view error, std::size_t limit) { return error == LargerThan(limit); }

std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t limit,
                                           std::string& error) {
  std::uint64_t size = 0;
  const Descriptor file = OpenRegularFile(path, size, error);
  if (!file.valid()) return std::nullopt;
  // Refused on the size fstat reported, before any buffer is allocated.
  if (size > limit) {
    error = LargerThan(limit);
    return std::nullopt;
  }
  // Read to the end, however the size changes meanwhile, but never past the limit.
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  // `bytes` starts one byte longer than the reported size. A file that kept its size therefore
  // ends with a read of 0 into that spare byte, before the buffer ever fills.
  std::size_t used = 0;
  for (;;) {
    // The buffer grows only when full, by doubling plus 4096, capped at limit + 1. For size 10 and
    // limit 100 it goes 11, 26, 56, 101. When all 101 bytes are used, 101 > 100 proves the file is
    // over the limit.
    if (used == bytes.size()) {
      if (bytes.size() > limit) {
        error = LargerThan(limit);
        return std::nullopt;
      }
      bytes.resize(std::min(limit + 1, bytes.size() * 2 + 4096));
    }
    const SysResult read =
        Sys([&] { return ::read(file.get(), bytes.data() + used, bytes.size() - used); });
    if (!read.Ok()) {
      error = Describe(read.error);
      return std::nullopt;
    }
    // A read of 0 is the end of the file, however many bytes that turned out to be.
    if (read.value == 0) break;
    used += static_cast<std::size_t>(read.value);
  }
  // Drops the unused tail, including the spare byte.
  bytes.resize(used);
  return bytes;
}

namespace {

// Reads the directory `path`, giving `take` each entry (without "." and "..") and what it is,
// at most `limit` of them; `cut` says that there were more. Returns 0, or why it could not be
// read.
template <typename Take>
int ReadDirectory(const std::string& path, std::size_t limit, bool& cut, Take take) {
  // Reset first, so every failing return leaves `cut` false.
  cut = false;
  const SysResult opened = Sys([&] {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  });
  // With O_DIRECTORY a non-directory fails here with ENOTDIR, and a missing path fails with
  // ENOENT.
  if (!opened.Ok()) return opened.error;
  struct Closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  // The directory stream owns the descriptor from here on.
  const std::unique_ptr<DIR, Closer> dir(::fdopendir(static_cast<int>(opened.value)));
  // On failure fdopendir has not taken the descriptor, so it is closed here, after errno is saved
  // because the close may change it.
  if (!dir) {
    const int error = errno;
    CloseDescriptor(static_cast<int>(opened.value));
    return error;
  }
  std::size_t taken = 0;
  // readdir cannot be interrupted by a signal; it returns null with errno set on a failure and
  // with errno unchanged at the end.
  for (;;) {
    // Clearing errno before each readdir tells the two null returns apart: errno still 0 is the
    // end of the directory, returned as success.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) return errno;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Checked only once a real entry turns up. A directory of exactly `limit` entries therefore
    // ends with `cut` false, and only an entry beyond the limit sets it.
    if (taken == limit) {
      cut = true;
      return 0;
    }
    ++taken;
    PathKind kind = entry->d_type == DT_REG   ? PathKind::kRegular
                    : entry->d_type == DT_DIR ? PathKind::kDirectory
                                              : PathKind::kOther;
    // fstatat relative to the stream's own descriptor with AT_SYMLINK_NOFOLLOW, so the kind
    // matches StatusOf with follow false. An entry removed since the listing comes out kMissing.
    if (entry->d_type == DT_UNKNOWN) {  // a file system that does not record it
      struct stat looked {};
      const SysResult result = Sys([&] {
        return ::fstatat(::dirfd(dir.get()), entry->d_name, &looked, AT_SYMLINK_NOFOLLOW);
      });
      kind = !result.Ok() ? (result.error == ENOENT ? PathKind::kMissing : PathKind::kUnreadable)
                          : KindOf(looked.st_mode);
    }
    take(name, kind);
  }
}

}  // namespace

std::optional<std::vector<std::string>> ListDirectory(const std::string& path, std::size_t limit,
                                                      bool& cut, int& error) {
  std::vector<std::string> names;
  // The kind is dropped. On an error, any names gathered before it are discarded.
  error = ReadDirectory(path, limit, cut,
                        [&](std::string_view name, PathKind) { names.emplace_back(name); });
  if (error != 0) return std::nullopt;
  return names;
}

std::optional<std::vector<DirectoryEntry>> ListDirectoryEntries(const std::string& path,
                                                                std::size_t limit, bool& cut,
                                                                int& error) {
  std::vector<DirectoryEntry> entries;
  // Same walk as ListDirectory, keeping each entry's kind with its name.
  error = ReadDirectory(path, limit, cut, [&](std::string_view name, PathKind kind) {
    entries.push_back({std::string(name), kind});
  });
  if (error != 0) return std::nullopt;
  return entries;
}

// For "a/b/x.jar" gives "x.jar"; a path ending in a slash gives an empty view. The view points
// into `path`.
std::string_view FileName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// ("", "a") is "a", ("d/", "a") is "d/a" and ("d", "a") is "d/a"; an empty directory yields a
// relative path.
std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string joined(directory);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

// "a.b.Main" becomes "a/b/Main".
std::string PackagePath(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '.', '/');
  return path;
}

// With an empty directory this gives a class's path relative to a module root, e.g.
// "a/b/Main.class".
std::string ClassFilePath(std::string_view directory, std::string_view class_name) {
  return JoinPath(directory, PackagePath(class_name) + ".class");
}

}  // namespace launcher::check
