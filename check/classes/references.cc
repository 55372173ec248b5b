#include "check/classes/references.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "check/classes/class_file.h"
#include "check/classes/files.h"

namespace launcher::check {
namespace {

// At most this many names of a package directory are looked at to learn whether it holds class
// files; at most this many entries and levels are walked by ClassesBelow.
constexpr std::size_t kMaxPackageProbe = 4096;
constexpr std::size_t kMaxListedEntries = 200000;
constexpr int kMaxClassDepth = 32;

// Where Java finds a class of the application, as the walk sees it.
struct Location {
  enum class Kind {
    kResolvedModule,    // in `module`, a resolved module of the path
    kClassDirectory,    // below the class directory
    kMissingInModule,   // its package is `module`'s, a resolved module, which lacks it
    kSplit,             // as kMissingInModule, but its file lies below the class directory
    kUnresolvedModule,  // its package is `module`'s, which is not resolved
    kMissingHere,       // its package is one of the class directory's, which lacks it
    kRuntime,           // its package is the runtime's module `runtime_module`
    kNowhere,           // nothing holds its package (known only with the runtime's packages)
    kUnknown,           // the runtime's packages are not known: the runtime's, or nowhere
  };
  Kind kind = Kind::kUnknown;
  const Module* module = nullptr;
  const std::string* runtime_module = nullptr;
};

// A class to read: its name, where it lies (a resolved module, or null for the class directory).
struct Pending {
  std::string name;
  const Module* module = nullptr;
};

constexpr std::string_view kJavaFxPrefix = "javafx.";

bool Contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Whether a module whose descriptor is `descriptor` exports `package` to the module `to` (empty:
// the unnamed module).
bool Exports(const ModuleDescriptor& descriptor, std::string_view package, std::string_view to) {
  if (Contains(descriptor.exports, package)) return true;
  if (to.empty()) return false;
  for (const auto& [exported, targets] : descriptor.exports_to) {
    if (exported == package && Contains(targets, to)) return true;
  }
  return false;
}

class Walk {
 public:
  Walk(std::string_view class_dir, const ModulePath& path, const std::set<std::string>& resolved,
       const WalkLimits& limits)
      : class_dir_(class_dir), path_(path), resolved_(resolved), limits_(limits) {
    // What the module path holds is known only when the check read all of it: an entry it
    // could not read, or left unread, or a module whose packages it did not list to the end, may
    // hold a package it does not know.
    path_known_ = path.unreadable.empty() && path.limits.empty() &&
                  std::none_of(path.modules.begin(), path.modules.end(),
                               [](const Module& module) { return module.partial; });
  }

  ReferenceScan Run(std::string_view main_class) {
    if (!IsBinaryName(main_class)) return std::move(scan_);
    const Location main = Locate(main_class);
    if (main.kind == Location::Kind::kSplit) scan_.main_split = main.module->descriptor.name;
    if (main.kind != Location::Kind::kResolvedModule &&
        main.kind != Location::Kind::kClassDirectory) {
      return std::move(scan_);
    }
    scan_.main_found = true;
    if (main.module) scan_.main_module = main.module->descriptor.name;
    decided_.emplace(main_class);
    pending_.push_back({std::string(main_class), main.module});
    const auto start = std::chrono::steady_clock::now();
    while (!pending_.empty()) {
      if (scan_.classes_read >= limits_.classes) {
        scan_.cut = WalkCut::kClasses;
      } else if (scan_.bytes_read >= limits_.bytes) {
        scan_.cut = WalkCut::kBytes;
      } else if (std::chrono::steady_clock::now() - start >= limits_.time) {
        scan_.cut = WalkCut::kTime;
      }
      if (scan_.cut != WalkCut::kNone) {
        scan_.pending = pending_.size();
        break;
      }
      Pending next = std::move(pending_.front());
      pending_.pop_front();
      Visit(next);
    }
    scan_.missing.insert(scan_.missing.end(), std::make_move_iterator(missing_here_.begin()),
                         std::make_move_iterator(missing_here_.end()));
    return std::move(scan_);
  }

 private:
  // What the walk knows of a package, learnt once: the module of the path that holds it (the
  // resolved one, else the first), the runtime's module that holds it, and whether the class
  // directory has a directory for it and class files in that.
  struct Package {
    const Module* holder = nullptr;
    bool resolved = false;
    const std::string* runtime_module = nullptr;
    bool directory = false;
    std::optional<bool> own;
  };

  Package& Learn(const std::string& name) {
    const auto known = packages_.find(name);
    if (known != packages_.end()) return known->second;
    Package package;
    for (const Module* module : path_.Holders(name)) {
      if (resolved_.count(module->descriptor.name)) {
        package.holder = module;
        package.resolved = true;
        break;
      }
      if (!package.holder) package.holder = module;
    }
    package.runtime_module = path_.runtime.ModuleOfPackage(name);
    package.directory = StatusOf(PackageDirectory(name)).kind == PathKind::kDirectory;
    return packages_.emplace(name, package).first->second;
  }

  std::string PackageDirectory(const std::string& package) const {
    return package.empty() ? std::string(class_dir_) : JoinPath(class_dir_, PackagePath(package));
  }

  // Whether the package's directory below the class directory holds a class file.
  bool IsOwn(const std::string& name, Package& package) {
    if (!package.directory) return false;
    if (!package.own) {
      const std::string directory = PackageDirectory(name);
      bool cut = false;
      int error = 0;
      const std::optional<std::vector<std::string>> names =
          ListDirectory(directory, kMaxPackageProbe, cut, error);
      package.own =
          names && std::any_of(names->begin(), names->end(), [&](const std::string& file) {
            return file.ends_with(".class") &&
                   StatusOf(JoinPath(directory, file)).kind == PathKind::kRegular;
          });
    }
    return *package.own;
  }

  std::string ClassDirectoryFile(std::string_view class_name) const {
    return ClassFilePath(class_dir_, class_name);
  }

  bool InClassDirectory(const Package& package, std::string_view class_name) const {
    return package.directory && StatusOf(ClassDirectoryFile(class_name)).kind == PathKind::kRegular;
  }

  // Where Java finds the class: the runtime's module of its package, the resolved module of its
  // package, else the class path, and when none has it, why not.
  Location Locate(std::string_view class_name) {
    const std::string name(PackageOf(class_name));
    Package& package = Learn(name);
    if (package.runtime_module) return {Location::Kind::kRuntime, nullptr, package.runtime_module};
    if (package.resolved) {
      if (path_.Holds(*package.holder, class_name)) {
        return {Location::Kind::kResolvedModule, package.holder};
      }
      return {InClassDirectory(package, class_name) ? Location::Kind::kSplit
                                                    : Location::Kind::kMissingInModule,
              package.holder};
    }
    if (InClassDirectory(package, class_name)) return {Location::Kind::kClassDirectory, nullptr};
    if (package.holder) return {Location::Kind::kUnresolvedModule, package.holder};
    if (IsOwn(name, package)) return {Location::Kind::kMissingHere, nullptr};
    if (!path_.runtime.image || name.empty() || !path_known_) {
      return {Location::Kind::kUnknown, nullptr};
    }
    return {Location::Kind::kNowhere, nullptr};
  }

  // The modules the explicit module `module` reads: those it requires, what they require
  // transitively, java.base, and every automatic module once it reads one; "" among them when
  // a module it reads has a descriptor the check does not know (so that it may read more).
  const std::set<std::string>& Reads(const Module& module) {
    const auto known = reads_.find(&module);
    if (known != reads_.end()) return known->second;
    std::set<std::string> reads = {"java.base"};
    std::vector<std::string> pending = module.descriptor.required;
    bool automatic = false;
    while (!pending.empty()) {
      const std::string name = std::move(pending.back());
      pending.pop_back();
      if (!reads.insert(name).second) continue;
      const ModuleDescriptor* descriptor = nullptr;
      if (const Module* other = path_.Find(name)) {
        if (other->automatic) automatic = true;
        descriptor = &other->descriptor;
      } else if (path_.runtime.image) {
        const auto found = path_.runtime.image->modules.find(name);
        if (found != path_.runtime.image->modules.end()) descriptor = &found->second;
      }
      if (descriptor) {
        pending.insert(pending.end(), descriptor->required_transitive.begin(),
                       descriptor->required_transitive.end());
      } else {
        reads.insert("");  // a module whose descriptor is not known: what it implies is not
      }
    }
    if (automatic) {
      for (const Module& other : path_.modules) {
        if (other.automatic) reads.insert(other.descriptor.name);
      }
    }
    return reads_.emplace(&module, std::move(reads)).first->second;
  }

  // The access Java checks when `current` uses a class of `package` in the module `target`
  // (named `target_name`; `descriptor` null for an automatic module, which exports everything):
  // `current`'s module must read it, and it must export the package to `current`'s module.
  void CheckAccess(const Pending& current, const std::string& reference,
                   const std::string& target_name, const ModuleDescriptor* descriptor,
                   bool guarded) {
    if (!limits_.access) return;
    const Module* from = current.module;
    if (from && from->descriptor.name == target_name) return;
    const std::string from_name = from ? from->descriptor.name : std::string();
    const std::string package(PackageOf(reference));
    MissingClass::Kind kind;
    const bool reads_not_known = from && !from->automatic && Reads(*from).contains("");
    if (from && !from->automatic && !reads_not_known && !Reads(*from).contains(target_name)) {
      kind = MissingClass::Kind::kNotRead;
    } else if (descriptor && !Exports(*descriptor, package, from_name)) {
      kind = MissingClass::Kind::kNotExported;
    } else {
      return;
    }
    AddOnce(package, {kind, reference, current.name, target_name, from_name, guarded});
  }

  void Visit(const Pending& current) {
    std::string error;
    std::optional<std::string> bytes =
        current.module
            ? path_.ReadClass(*current.module, current.name, error)
            : ReadRegularFile(ClassDirectoryFile(current.name), kZipMaxEntryBytes, error);
    const std::string where =
        current.module ? current.module->location : ClassDirectoryFile(current.name);
    if (!bytes) {
      // Larger than the walk reads of one class file, which Java reads: what it uses is not known.
      const bool over_limit =
          current.module && current.module->jar
              ? error.ends_with(": larger than " + std::to_string(kZipMaxEntryBytes) + " bytes")
              : IsOverLimit(error, kZipMaxEntryBytes);
      if (over_limit) {
        scan_.too_large.push_back(current.name + " (" + where + ")");
        return;
      }
      scan_.unreadable.push_back(current.name + " (" + where +
                                 "): " + (error.empty() ? "cannot be read" : error));
      return;
    }
    ++scan_.classes_read;
    scan_.bytes_read += bytes->size();
    const std::optional<ClassFile> file = ReadClassFile(*bytes);
    if (!file) {
      scan_.unreadable.push_back(current.name + " (" + where + "): not a class file");
      return;
    }
    if (file->name != current.name) {
      scan_.unreadable.push_back(current.name + " (" + where + "): holds the class " + file->name +
                                 " instead");
      return;
    }
    const bool guarded = Contains(file->references, "java.lang.NoClassDefFoundError") ||
                         Contains(file->references, "java.lang.LinkageError");
    // A class of an explicit module reads only the modules it requires (not the class path);
    // one of the class directory or of an automatic module reads every module.
    const bool explicit_module = current.module && !current.module->automatic;
    for (const std::string& reference : file->references) {
      if (scan_.javafx_user.empty() && reference.starts_with(kJavaFxPrefix)) {
        scan_.javafx_user = current.name;
      }
      if (!decided_.insert(reference).second) {
        // Decided for another class; the access of this one is its own.
        const auto checked = access_checked_.find(reference);
        if (checked != access_checked_.end()) {
          CheckAccess(current, reference, checked->second.first, checked->second.second, guarded);
        }
        continue;
      }
      const Location location = Locate(reference);
      using Kind = Location::Kind;
      if (explicit_module &&
          (location.kind == Kind::kClassDirectory || location.kind == Kind::kUnresolvedModule ||
           location.kind == Kind::kMissingHere || location.kind == Kind::kNowhere ||
           location.kind == Kind::kUnknown || location.kind == Kind::kSplit)) {
        // Not a fault of the configuration: an optional dependency (requires static) or none.
        // The class directory's own classes may still name it.
        decided_.erase(reference);
        continue;
      }
      const std::string package(PackageOf(reference));
      switch (location.kind) {
        case Kind::kResolvedModule: {
          const ModuleDescriptor* descriptor =
              location.module->automatic ? nullptr : &location.module->descriptor;
          access_checked_.emplace(reference,
                                  std::pair{location.module->descriptor.name, descriptor});
          CheckAccess(current, reference, location.module->descriptor.name, descriptor, guarded);
          pending_.push_back({reference, location.module});
          break;
        }
        case Kind::kRuntime: {
          const auto found = path_.runtime.image->modules.find(*location.runtime_module);
          const ModuleDescriptor* descriptor =
              found == path_.runtime.image->modules.end() ? nullptr : &found->second;
          if (descriptor) {
            access_checked_.emplace(reference, std::pair{*location.runtime_module, descriptor});
            CheckAccess(current, reference, *location.runtime_module, descriptor, guarded);
          }
          break;
        }
        case Kind::kClassDirectory:
          pending_.push_back({reference, nullptr});
          break;
        case Kind::kMissingInModule:
          AddOnce(package, {MissingClass::Kind::kMissingInModule,
                            reference,
                            current.name,
                            location.module->descriptor.name,
                            {},
                            guarded});
          break;
        case Kind::kSplit:
          AddOnce(package, {MissingClass::Kind::kSplit,
                            reference,
                            current.name,
                            location.module->descriptor.name,
                            {},
                            guarded});
          break;
        case Kind::kUnresolvedModule:
          if (modules_reported_.insert(location.module->descriptor.name).second) {
            scan_.missing.push_back({MissingClass::Kind::kNotAdded,
                                     reference,
                                     current.name,
                                     location.module->descriptor.name,
                                     {},
                                     guarded});
          }
          break;
        case Kind::kMissingHere:
          AddOnce(reference,
                  {MissingClass::Kind::kMissingHere, reference, current.name, {}, {}, guarded});
          break;
        case Kind::kNowhere:
          AddOnce(package,
                  {MissingClass::Kind::kNowhere, reference, current.name, {}, {}, guarded});
          break;
        case Kind::kUnknown:
          break;
      }
    }
  }

  // Adds a class Java would not find or allow, once per `key` (its package, or the class itself
  // for a class missing from the application's own packages), within kMaxMissingClasses.
  void AddOnce(const std::string& key, MissingClass missing) {
    if (!reported_
             .insert(std::to_string(static_cast<int>(missing.kind)) + ":" + missing.from + ":" +
                     key)
             .second) {
      return;
    }
    if (missing_here_.size() >= kMaxMissingClasses) {
      ++scan_.missing_unlisted;
      return;
    }
    missing_here_.push_back(std::move(missing));
  }

  std::string_view class_dir_;
  const ModulePath& path_;
  const std::set<std::string>& resolved_;
  const WalkLimits limits_;
  bool path_known_ = true;
  ReferenceScan scan_;
  std::deque<Pending> pending_;
  std::set<std::string> decided_;           // classes looked at already
  std::set<std::string> modules_reported_;  // unresolved modules named in `scan_.missing`
  std::set<std::string> reported_;          // keys of AddOnce
  std::map<std::string, Package> packages_;
  std::vector<MissingClass> missing_here_;  // classes Java would not find or allow
  // The module of each class found in a module, and its descriptor (null for an automatic one),
  // for the access of every class that uses it.
  std::map<std::string, std::pair<std::string, const ModuleDescriptor*>> access_checked_;
  std::map<const Module*, std::set<std::string>> reads_;
};

// ClassesBelow's walk: each directory once (a symbolic link may lead back), within bounds.
struct Lister {
  std::size_t limit;
  std::vector<std::string> found;
  std::set<std::pair<dev_t, ino_t>> visited;
  std::size_t entries = 0;

  void Walk(const std::string& directory, const std::string& package, int depth) {
    bool cut = false;
    int error = 0;
    std::optional<std::vector<std::string>> names =
        ListDirectory(directory, kMaxListedEntries - entries, cut, error);
    if (!names) return;
    entries += names->size();
    std::sort(names->begin(), names->end());  // the same names whatever the system's order
    for (const std::string& name : *names) {
      if (found.size() >= limit) return;
      const std::string child = JoinPath(directory, name);
      if (name.ends_with(".class")) {
        const std::string simple = name.substr(0, name.size() - 6);
        const std::string binary = package.empty() ? simple : package + "." + simple;
        if (IsQualifiedName(binary) && StatusOf(child).kind == PathKind::kRegular) {
          found.push_back(binary);
        }
        continue;
      }
      if (depth >= kMaxClassDepth || entries >= kMaxListedEntries) continue;
      const std::string subpackage = package.empty() ? name : package + "." + name;
      if (!IsQualifiedName(subpackage)) continue;
      const PathStatus status = StatusOf(child);
      if (status.kind != PathKind::kDirectory) continue;
      if (!visited.emplace(status.device, status.inode).second) continue;
      Walk(child, subpackage, depth + 1);
    }
  }
};

}  // namespace

ReferenceScan FindMissingClasses(std::string_view class_dir, std::string_view main_class,
                                 const ModulePath& path, const std::set<std::string>& resolved,
                                 const WalkLimits& limits) {
  return Walk(class_dir, path, resolved, limits).Run(main_class);
}

std::vector<std::string> ClassesBelow(std::string_view class_dir, std::size_t limit) {
  Lister lister{limit, {}, {}, 0};
  const std::string root(class_dir);
  const PathStatus status = StatusOf(root);
  if (status.kind != PathKind::kDirectory) return {};
  lister.visited.emplace(status.device, status.inode);
  lister.Walk(root, "", 0);
  std::sort(lister.found.begin(), lister.found.end());
  return lister.found;
}

}  // namespace launcher::check
