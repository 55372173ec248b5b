#include "packaging/jars/javafx_use.h"

#include <optional>
#include <string_view>
#include <vector>

#include "check/classes/class_file.h"
#include "check/classes/files.h"
#include "check/classes/module_path.h"
#include "check/classes/zip_archive.h"

namespace launcher::pack {
namespace {

using check::PathKind;

bool IsJavaFxName(std::string_view name) { return name.starts_with("javafx."); }

bool EndsWithJar(std::string_view name) {
  if (name.size() < 4) return false;
  std::string suffix(name.substr(name.size() - 4));
  for (char& c : suffix) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return suffix == ".jar";
}

// The files below the class directory: its class files and its JAR files.
struct Tree {
  std::vector<std::string> classes;
  std::vector<std::string> jars;
  bool own = false;  // a class file of a javafx package
};

// Below `dir` as deep as the check reads an exploded module (links may loop).
void Walk(const std::string& dir, const std::string& package_dir, int depth, Tree& tree) {
  if (depth > check::kMaxExplodedDepth) return;
  bool cut = false;
  int error = 0;
  const std::optional<std::vector<check::DirectoryEntry>> entries =
      check::ListDirectoryEntries(dir, check::kMaxDirectoryNames, cut, error);
  if (!entries) return;
  for (const check::DirectoryEntry& entry : *entries) {
    const std::string path = check::JoinPath(dir, entry.name);
    // A symbolic link counts as what it leads to, as the pack copies it.
    const PathKind kind = entry.kind == PathKind::kOther ? check::StatusOf(path).kind : entry.kind;
    if (kind == PathKind::kDirectory) {
      Walk(path, std::string(package_dir).append(entry.name).append("/"), depth + 1, tree);
    } else if (kind == PathKind::kRegular && entry.name.ends_with(".class")) {
      tree.classes.push_back(path);
      if (package_dir.starts_with("javafx/")) tree.own = true;
    } else if (kind == PathKind::kRegular && EndsWithJar(entry.name)) {
      tree.jars.push_back(path);
    }
  }
}

// "CLASS WHERE uses JAVAFX_CLASS" when the class file `bytes` names a class of a javafx package
// (its super class among them), else empty.
std::string UserOf(std::string_view bytes, std::string_view where) {
  const std::optional<check::ClassFile> file = check::ReadClassFile(bytes);
  if (!file) return {};
  for (const std::string& reference : file->references) {
    if (!IsJavaFxName(reference)) continue;
    std::string user = file->name;
    return user.append(where).append(" uses ").append(reference);
  }
  return {};
}

bool HoldsJavaFx(const check::ZipArchive& jar) {
  for (const check::ZipEntry& entry : jar.entries()) {
    if (entry.name.starts_with("javafx/") && entry.name.ends_with(".class")) return true;
  }
  return false;
}

// The first class of `jar` that names a JavaFX class (see UserOf), or empty.
std::string JarUser(const check::ZipArchive& jar) {
  const std::string where = std::string(" in ").append(jar.path());
  std::string error;
  for (const check::ZipEntry& entry : jar.entries()) {
    if (!entry.name.ends_with(".class") || entry.name.ends_with("module-info.class")) continue;
    const std::optional<std::string> bytes = jar.Read(entry, error, check::kZipMaxEntryBytes);
    if (!bytes) continue;
    std::string user = UserOf(*bytes, where);
    if (!user.empty()) return user;
  }
  return {};
}

}  // namespace

JavaFxUse FindJavaFxUse(const std::string& class_dir, const std::string& module_path) {
  JavaFxUse use;
  Tree tree;
  if (!class_dir.empty()) Walk(class_dir, "", 0, tree);
  std::vector<check::ZipArchive> jars;
  for (const std::string& path : tree.jars) {
    std::string error;
    if (std::optional<check::ZipArchive> jar = check::ZipArchive::Open(path, error)) {
      jars.push_back(std::move(*jar));
    }
  }
  const check::ModulePath path =
      module_path.empty() ? check::ModulePath{} : check::ScanModulePath(module_path);

  // JavaFX of the application's own.
  use.own = tree.own;
  for (const check::ZipArchive& jar : jars) use.own = use.own || HoldsJavaFx(jar);
  for (const check::Module& module : path.modules) {
    use.own = use.own || IsJavaFxName(module.descriptor.name);
    for (const std::string& package : module.descriptor.packages) {
      use.own = use.own || IsJavaFxName(package);
    }
  }
  if (use.own) return use;

  // Named modules first (their descriptors are read already), then the classes.
  for (const check::Module& module : path.modules) {
    if (module.automatic) continue;
    const check::ModuleDescriptor& descriptor = module.descriptor;
    for (const std::string& required : descriptor.required) {
      if (!IsJavaFxName(required)) continue;
      bool optional = false;
      for (const std::string& only_static : descriptor.required_static) {
        optional = optional || only_static == required;
      }
      if (optional) continue;
      use.user = std::string("module ").append(descriptor.name).append(" (");
      use.user.append(module.location).append(") requires ").append(required);
      return use;
    }
  }
  for (const std::string& file : tree.classes) {
    std::string error;
    const std::optional<std::string> bytes =
        check::ReadRegularFile(file, check::kZipMaxEntryBytes, error);
    if (!bytes) continue;
    use.user = UserOf(*bytes, std::string(" (").append(file).append(")"));
    if (!use.user.empty()) return use;
  }
  for (const check::ZipArchive& jar : jars) {
    use.user = JarUser(jar);
    if (!use.user.empty()) return use;
  }
  for (const check::Module& module : path.modules) {
    if (!module.automatic || !module.jar) continue;
    use.user = JarUser(*module.jar);
    if (!use.user.empty()) return use;
  }
  return use;
}

}  // namespace launcher::pack
