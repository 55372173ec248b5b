#include "packaging/jars/module_deps.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "check/classes/class_file.h"
#include "check/classes/files.h"
#include "check/classes/module_path.h"
#include "check/classes/runtime_image.h"
#include "check/classes/zip_archive.h"

namespace launcher::pack {
namespace {

using check::PathKind;

// A class of the analysed files, with the classes it names.
struct Analysed {
  std::string name;
  // Those that Java loads or reflection reads (its references, its superclass, the types of its
  // runtime-visible annotations), sorted, each once: missing when nothing holds them.
  std::vector<std::string> names;
  // Those only mentioned (signatures, other annotations): their modules count, but Java runs the
  // class without them.
  std::vector<std::string> mentioned;
};

// The class file `bytes` of `where` read into `classes`; false, with `error`, when it is none.
bool AddClass(std::string_view bytes, const std::string& where, std::vector<Analysed>& classes,
              std::string& error) {
  std::optional<check::ClassFile> file = check::ReadClassFile(bytes, check::ClassNames::kAll);
  if (!file) {
    error = where + ": not a class file that Java reads";
    return false;
  }
  Analysed analysed;
  analysed.name = std::move(file->name);
  analysed.names = std::move(file->references);
  analysed.names.insert(analysed.names.end(), file->annotations.begin(), file->annotations.end());
  analysed.mentioned = std::move(file->mentioned);
  if (!file->super_name.empty()) analysed.names.push_back(std::move(file->super_name));
  std::sort(analysed.names.begin(), analysed.names.end());
  analysed.names.erase(std::unique(analysed.names.begin(), analysed.names.end()),
                       analysed.names.end());
  classes.push_back(std::move(analysed));
  return true;
}

// The class files below `dir`, symbolic links followed, as deep as the check reads an exploded
// module (links may loop).
bool AddDirectory(const std::string& dir, int depth, std::vector<Analysed>& classes,
                  std::string& error) {
  if (depth > check::kMaxExplodedDepth) return true;
  bool cut = false;
  int code = 0;
  const std::optional<std::vector<check::DirectoryEntry>> entries =
      check::ListDirectoryEntries(dir, check::kMaxDirectoryNames, cut, code);
  if (!entries) {
    error = dir + ": " + check::Describe(code);
    return false;
  }
  for (const check::DirectoryEntry& entry : *entries) {
    const std::string path = check::JoinPath(dir, entry.name);
    const PathKind kind = entry.kind == PathKind::kOther ? check::StatusOf(path).kind : entry.kind;
    if (kind == PathKind::kDirectory) {
      if (!AddDirectory(path, depth + 1, classes, error)) return false;
    } else if (kind == PathKind::kRegular && entry.name.ends_with(".class") &&
               entry.name != "module-info.class") {
      const std::optional<std::string> bytes =
          check::ReadRegularFile(path, check::kZipMaxEntryBytes, error);
      if (!bytes) {
        error = path + ": " + error;
        return false;
      }
      if (!AddClass(*bytes, path, classes, error)) return false;
    }
  }
  return true;
}

// The class files of the JAR `path`: its base entries (not those of META-INF/versions/N of a
// multi-release JAR, nor any other below META-INF), module-info.class aside.
bool AddJar(const std::string& path, std::vector<Analysed>& classes, std::string& error) {
  std::optional<check::ZipArchive> jar = check::ZipArchive::Open(path, error);
  if (!jar) {
    error = path + ": " + error;
    return false;
  }
  for (const check::ZipEntry& entry : jar->entries()) {
    const std::string_view name = entry.name;
    if (!name.ends_with(".class") || name.starts_with("META-INF/") ||
        check::FileName(name) == "module-info.class") {
      continue;
    }
    const std::optional<std::string> bytes = jar->Read(entry, error, check::kZipMaxEntryBytes);
    if (!bytes) {
      error = path + ": " + error;
      return false;
    }
    if (!AddClass(*bytes, path + "!/" + entry.name, classes, error)) return false;
  }
  return true;
}

std::string InternalName(std::string_view name) {
  std::string internal(name);
  std::replace(internal.begin(), internal.end(), '.', '/');
  return internal;
}

}  // namespace

std::optional<ModuleDeps> FindModuleDeps(const std::vector<std::string>& analysed,
                                         const std::string& image, const std::string& module_path,
                                         std::string& error) {
  const std::optional<check::RuntimeImage> runtime =
      check::ReadRuntimeImage(image, error, check::ImageClasses::kListed);
  if (!runtime) {
    error = image + ": " + error;
    return std::nullopt;
  }
  const std::unordered_set<std::string_view> runtime_classes(runtime->classes.begin(),
                                                             runtime->classes.end());
  const check::ModulePath path =
      module_path.empty() ? check::ModulePath() : check::ScanModulePath(module_path);

  // Each analysed file's classes, in the order given.
  std::vector<std::pair<std::string, std::vector<Analysed>>> files;
  std::unordered_set<std::string> own;
  for (const std::string& file : analysed) {
    std::vector<Analysed> classes;
    const PathKind kind = check::StatusOf(file).kind;
    if (kind == PathKind::kDirectory) {
      if (!AddDirectory(file, 0, classes, error)) return std::nullopt;
    } else if (kind == PathKind::kRegular) {
      if (!AddJar(file, classes, error)) return std::nullopt;
    } else {
      error = file + ": neither a directory of classes nor a JAR";
      return std::nullopt;
    }
    std::sort(classes.begin(), classes.end(),
              [](const Analysed& a, const Analysed& b) { return a.name < b.name; });
    for (const Analysed& one : classes) own.insert(one.name);
    files.emplace_back(std::string(check::FileName(file)), std::move(classes));
  }

  // Where each class named lies: a module's name, "" for an analysed or an automatic module's
  // class, or nullopt for none.
  std::unordered_map<std::string, std::optional<std::string>> found;
  const auto holder = [&](const std::string& name) -> const std::optional<std::string>& {
    const auto known = found.find(name);
    if (known != found.end()) return known->second;
    std::optional<std::string> where;
    const std::string_view package = check::PackageOf(name);
    if (own.contains(name)) {
      where = std::string();
    } else if (runtime_classes.contains(InternalName(name))) {
      const auto module = runtime->packages.find(std::string(package));
      where = module == runtime->packages.end() ? std::string() : module->second;
    } else {
      for (const check::Module* module : path.Holders(package)) {
        if (!path.Holds(*module, name)) continue;
        where = module->automatic ? std::string() : module->descriptor.name;
        break;
      }
    }
    return found.emplace(name, std::move(where)).first->second;
  };

  ModuleDeps deps;
  std::set<std::string> modules;
  for (const auto& [archive, classes] : files) {
    for (const Analysed& one : classes) {
      for (const std::string& name : one.names) {
        const std::optional<std::string>& where = holder(name);
        if (!where) {
          deps.missing.push_back({archive, one.name, name});
        } else if (!where->empty()) {
          modules.insert(*where);
        }
      }
      for (const std::string& name : one.mentioned) {
        const std::optional<std::string>& where = holder(name);
        if (where && !where->empty()) modules.insert(*where);
      }
    }
  }
  // Without the modules that another of them requires transitively (directly or through others):
  // Java and jlink take them with it, and the list says what the classes use of their own.
  std::map<std::string, std::vector<std::string>> transitive;
  for (const auto& [name, descriptor] : runtime->modules) {
    transitive[name] = descriptor.required_transitive;
  }
  for (const check::Module& module : path.modules) {
    transitive.emplace(module.descriptor.name, module.descriptor.required_transitive);
  }
  std::set<std::string> implied;
  for (const std::string& module : modules) {
    std::vector<std::string> pending = transitive[module];
    std::set<std::string> seen;
    while (!pending.empty()) {
      std::string next = std::move(pending.back());
      pending.pop_back();
      if (!seen.insert(next).second) continue;
      if (next != module) implied.insert(next);
      const auto more = transitive.find(next);
      if (more != transitive.end()) {
        pending.insert(pending.end(), more->second.begin(), more->second.end());
      }
    }
  }
  for (const std::string& module : modules) {
    if (!implied.contains(module)) deps.modules.push_back(module);
  }
  return deps;
}

}  // namespace launcher::pack
