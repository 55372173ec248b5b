// Files and directories that anyone may have put in the check's way (a class directory, a module
// path), looked at without waiting and within bounds: only regular files are read (a FIFO or a
// device named like a class file could block or never end), none larger than a limit, and a
// directory's names are read up to a limit.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/descriptor.h"

namespace launcher::check {

enum class PathKind { kMissing, kRegular, kDirectory, kOther, kUnreadable };

struct PathStatus {
  PathKind kind = PathKind::kMissing;
  int error = 0;  // for kUnreadable: why it could not be looked at
  dev_t device = 0;
  ino_t inode = 0;
};

// What `path` is, following symbolic links (a dangling link is kMissing), or, with `follow` false,
// what the path itself is (a symbolic link is kOther).
PathStatus StatusOf(const std::string& path, bool follow = true);

// Whether `path` leads to something that can be looked at, following symbolic links.
bool Exists(const std::string& path);

// The regular file `path` opened for reading, and its size in `size`. It is opened without waiting
// (a FIFO named like the file is refused as not regular, not waited on). No descriptor, with
// `error` set to why, for a person, when it cannot be opened or looked at or is not a regular file.
Descriptor OpenRegularFile(const std::string& path, std::uint64_t& size, std::string& error);

// The bytes of the regular file `path`, or nullopt with `error` set to why, for a person: it does
// not exist, cannot be read, is not a regular file, or is larger than `limit`.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t limit,
                                           std::string& error);
// Whether `error`, as ReadRegularFile set it, says that the file is larger than `limit`: a bound
// of the reader's, not a fault of the file.
bool IsOverLimit(std::string_view error, std::size_t limit);

// The names in the directory `path` (without "." and ".."), at most `limit` of them, in the order
// the system gives; `cut` says that there were more. Nullopt when it cannot be read (`error`).
std::optional<std::vector<std::string>> ListDirectory(const std::string& path, std::size_t limit,
                                                      bool& cut, int& error);

// An entry of a directory and what it is itself (a symbolic link is kOther, as with `follow`
// false), as the directory's listing says where the file system records it, else looked up.
struct DirectoryEntry {
  std::string name;
  PathKind kind = PathKind::kOther;
};

// ListDirectory with what each entry is: a walk of a large tree needs no look-up per file.
std::optional<std::vector<DirectoryEntry>> ListDirectoryEntries(const std::string& path,
                                                                std::size_t limit, bool& cut,
                                                                int& error);

// The last part of `path`: what follows its last slash (all of it when it has none).
std::string_view FileName(std::string_view path);

// `name` below `directory`, with one slash between them where `directory` does not end in one
// (none after an empty `directory`).
std::string JoinPath(std::string_view directory, std::string_view name);

// The directories of a package or a class, as the binary name `name` gives them: a.b.Main is
// a/b/Main (a slash stays a slash).
std::string PackagePath(std::string_view name);

// The file of the class `class_name` below `directory`: for a.b.Main, DIRECTORY/a/b/Main.class.
std::string ClassFilePath(std::string_view directory, std::string_view class_name);

// The system's words for `error`.
std::string Describe(int error);

}  // namespace launcher::check
