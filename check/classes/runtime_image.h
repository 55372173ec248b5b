// The packages of a Java runtime, read from its module image, lib/modules (the JDK's, and the one
// jlink makes): which module holds each package, and the module descriptors of its modules, so
// that the check knows what the runtime has without starting it and without jdeps or jimage.
//
// The image is a file anyone may have put there: its index (a header, two tables of the
// resources, their locations and their strings) is read within kMaxImageIndexBytes and every
// offset checked against it; a resource is read only stored as it is (a runtime made with
// jlink --compress has its descriptors compressed, which are then not known).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/classes/class_file.h"

namespace launcher::check {

struct RuntimeImage {
  // Each package that holds a class, with the module that holds it ("java.sql": "java.sql").
  std::unordered_map<std::string, std::string> packages;
  // The descriptors of its modules that could be read, by name.
  std::map<std::string, ModuleDescriptor> modules;
  // Each class in a package, named as in a class file ("java/lang/Object"), in the order of the
  // image's index: only listed when asked for (ImageClasses::kListed).
  std::vector<std::string> classes;
};

enum class ImageClasses { kLeftOut, kListed };

inline constexpr std::size_t kMaxImageIndexBytes = 64 << 20;
inline constexpr std::size_t kMaxImageDescriptorBytes = 1 << 20;

// The image `path` (HOME/lib/modules), or nullopt with `error` set when it cannot be read or is
// not a module image.
std::optional<RuntimeImage> ReadRuntimeImage(const std::string& path, std::string& error,
                                             ImageClasses classes = ImageClasses::kLeftOut);

}  // namespace launcher::check
