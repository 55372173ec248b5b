/*
 * Scans a colon-separated module path for the modules Java would find there, and reads what a
 * runtime holds. ScanModulePath splits the path and hands each entry to ScanEntry, which reads a
 * JAR (ReadJar) or an exploded module (ReadExploded), or lists a directory of modules
 * (ScanDirectory). One Budget is carried across all entries: it bounds the JAR entries and
 * directory files read and remembers module names and files already read. Results land in a
 * ModulePath as modules, modules shadowed by the runtime's, unreadable entries with reasons, and
 * limits naming what the check's bounds left unread. ModulePath lookups go through a lazily
 * rebuilt index, and ResolvedModules follows requires, automatic modules and services from given
 * roots.
 */
#include "check/classes/module_path.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "check/classes/files.h"

namespace launcher::check {
namespace {

// Bounds on single reads: a manifest of 1 MiB, a service file or a release file of 64 KiB, and at
// most 256 service files per JAR.
constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::size_t kMaxServiceFileBytes = 64 << 10;
constexpr std::size_t kMaxServiceFiles = 256;
constexpr std::size_t kMaxReleaseBytes = 64 << 10;
constexpr std::string_view kModuleInfo = "module-info.class";
constexpr std::string_view kVersions = "META-INF/versions/";
constexpr std::string_view kServices = "META-INF/services/";
// Multi-release JARs have versioned entries from Java 9 on.
constexpr int kFirstRelease = 9;

// ASCII only: any other byte counts as a separator in DerivedModuleName.
bool IsAsciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ASCII-only lowering, used for manifest keys and to compare the Multi-Release value with "true".
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// An all-blank text gives an empty view; "  a b \r" gives "a b".
std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The entry `name` of a JAR as Java reads it for `release`: the newest versioned one at or below
// it, else the base one.
const ZipEntry* FindVersioned(const ZipArchive& jar, std::string_view name, int release) {
  // Tries `release` down to 9. For release 17 with entries under versions/11 and versions/9, the
  // one under versions/11 wins. A release below 9, including 0 for a JAR that is not
  // multi-release, skips the loop and gives the base entry.
  for (int version = release; version >= kFirstRelease; --version) {
    const std::string versioned =
        std::string(kVersions) + std::to_string(version) + "/" + std::string(name);
    if (const ZipEntry* entry = jar.Find(versioned)) return entry;
  }
  return jar.Find(name);
}

// What the scan of one module path may still read, across all its entries: entries of JARs, kept
// in memory to read classes from, and files looked at in exploded modules; and what it has seen:
// the names of the modules found, and the files and directories read (an entry named again, or
// reached again through a link, gives only modules whose names are taken: it is read once).
struct Budget {
  // Both counts only go down, spent as JARs and directory listings are read.
  std::size_t jar_entries = kMaxJarEntries;
  std::size_t exploded_files = kMaxExplodedEntries;
  std::unordered_set<std::string> names;
  // Device and inode of each path entry read, so a second mention of one, or of a link to it, is
  // passed over.
  std::set<std::pair<dev_t, ino_t>> read;
};

// The services of an automatic module: each META-INF/services/S whose lines name a provider class
// of the module (at most kMaxServiceFiles of them are read).
void ReadServices(const ZipArchive& jar, ModuleDescriptor& descriptor) {
  std::size_t files = 0;
  for (const ZipEntry& entry : jar.entries()) {
    const std::string_view name = entry.name;
    if (name.substr(0, kServices.size()) != kServices) continue;
    const std::string_view service = name.substr(kServices.size());
    // The counter moves only for qualified service names, so at most kMaxServiceFiles of those are
    // read and later ones are skipped.
    if (!IsQualifiedName(service) || ++files > kMaxServiceFiles) continue;
    std::string error;
    const std::optional<std::string> text = jar.Read(entry, error, kMaxServiceFileBytes);
    // A service file that cannot be read is passed over without a word.
    if (!text) continue;
    for (const std::string& provider : ServiceProviders(*text)) {
      const std::string_view package = PackageOf(provider);
      // A service is added once, at its first provider whose package the module holds; providers
      // outside the module's packages do not count.
      if (IsQualifiedName(provider) &&
          std::find(descriptor.packages.begin(), descriptor.packages.end(), package) !=
              descriptor.packages.end()) {
        descriptor.provides.emplace_back(service);
        break;
      }
    }
  }
}

// The module of the JAR `path`, or nullopt with `error` set to why Java cannot use it, or with
// `error` empty when the check's bounds leave it unread (said in `limits`).
std::optional<Module> ReadJar(const std::string& path, const Runtime& runtime, Budget& budget,
                              std::string& error, std::vector<std::string>& limits) {
  std::optional<ZipArchive> archive = ZipArchive::Open(path, error);
  if (!archive) {
    // The reader's own bounds (entries, central directory): Java reads such a JAR.
    if (error.starts_with(kZipNotRead)) {
      limits.push_back("the JAR " + path + ": not read, " + error.substr(kZipNotRead.size()));
      error.clear();
    }
    return std::nullopt;
  }
  // An entry larger than the check reads of it, which Java reads.
  const auto over_limit = [&](const ZipEntry& entry, std::size_t limit) {
    // Only an entry over the reader's limit is a bound of the check. Otherwise `error` keeps the
    // reader's reason and the JAR is reported as unusable.
    if (!ZipArchive::OverLimit(entry, error)) return false;
    limits.push_back("the JAR " + path + ": not read, its entry " + entry.name +
                     " is larger than " + std::to_string(limit) +
                     " bytes, the most launcher-check reads of it");
    error.clear();
    return true;
  };
  // A JAR whose entries do not all fit what is left is not read, and nothing is spent. With 1000
  // left, a JAR of 1200 entries is skipped, and the message reports kMaxJarEntries minus 1000 as
  // used.
  if (archive->entries().size() > budget.jar_entries) {
    limits.push_back("the JAR " + path + ": not read, the JARs read before it holding " +
                     std::to_string(kMaxJarEntries - budget.jar_entries) + " of the " +
                     std::to_string(kMaxJarEntries) + " entries the check reads in all");
    error.clear();
    return std::nullopt;
  }
  // Subtracted only after the check above, so the count cannot wrap.
  budget.jar_entries -= archive->entries().size();
  Module module;
  module.location = path;

  std::map<std::string, std::string> attributes;
  // With no manifest the attributes stay empty: the JAR is not multi-release, and an automatic
  // module's name is derived from the file name.
  if (const ZipEntry* manifest = archive->Find("META-INF/MANIFEST.MF")) {
    const std::optional<std::string> text = archive->Read(*manifest, error, kMaxManifestBytes);
    if (!text) {
      over_limit(*manifest, kMaxManifestBytes);
      return std::nullopt;
    }
    attributes = ManifestMainAttributes(*text);
  }
  // operator[] yields an empty value for a missing key, which is not "true".
  if (Lower(attributes["multi-release"]) == "true") {
    // The runtime's release; when it is not known, the newest the JAR has.
    module.release = runtime.feature;
    // A feature of 0 means the runtime's release is unknown; the highest versions/N among the
    // entries stands in, since VersionOfEntry gives 0 for all others.
    if (module.release == 0) {
      for (const ZipEntry& entry : archive->entries()) {
        std::string_view rest;
        module.release = std::max(module.release, VersionOfEntry(entry.name, rest));
      }
    }
    // A release below 9 means only base entries are used.
    if (module.release < kFirstRelease) module.release = 0;
  }

  // The packages of the content: of every file, and of the class files alone (an automatic
  // module's); versioned entries count for the releases used.
  std::vector<std::string> packages;
  std::vector<std::string> class_packages;
  std::string top_level_class;
  for (const ZipEntry& entry : archive->entries()) {
    std::string_view name = entry.name;
    // Directory entries hold no content.
    if (name.empty() || name.back() == '/') continue;
    std::string_view rest;
    const int version = VersionOfEntry(name, rest);
    if (version != 0) {
      // Versioned entries above the release used, or below 9, are ignored. The others count under
      // their inner name: for release 17, META-INF/versions/11/a/B.class counts as a/B.class.
      if (version < kFirstRelease || version > module.release) continue;
      name = rest;
    } else if (name.substr(0, 9) == "META-INF/") {
      continue;
    }
    const bool is_class = name.ends_with(".class");
    if (name.find('/') == std::string_view::npos) {
      // Files at the top hold no package. Only the first class other than module-info is kept, to
      // refuse an automatic module that has one.
      if (is_class && name != kModuleInfo && top_level_class.empty()) top_level_class = name;
      continue;
    }
    std::string package = PackageOfFile(name);
    // PackageOfFile gives empty for a directory that is no valid package name, and such files add
    // nothing.
    if (package.empty()) continue;
    if (is_class) class_packages.push_back(package);
    packages.push_back(std::move(package));
  }
  // Both lists are sorted and have duplicates removed, since every file of a package added it
  // once.
  for (std::vector<std::string>* list : {&packages, &class_packages}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }

  // The module-info used is the versioned one for the release, if any.
  if (const ZipEntry* info = FindVersioned(*archive, kModuleInfo, module.release)) {
    const std::optional<std::string> bytes = archive->Read(*info, error);
    if (!bytes) {
      // Read with no explicit limit, so the bound reported is kZipMaxEntryBytes.
      over_limit(*info, kZipMaxEntryBytes);
      return std::nullopt;
    }
    std::optional<ModuleDescriptor> descriptor = ReadModuleInfo(*bytes);
    if (!descriptor) {
      error = "its module-info.class is not a module descriptor";
      return std::nullopt;
    }
    module.descriptor = std::move(*descriptor);
    // A descriptor that lists no packages takes every package of the content, class files or not.
    if (module.descriptor.packages.empty()) module.descriptor.packages = std::move(packages);
  } else {
    module.automatic = true;
    ModuleDescriptor& descriptor = module.descriptor;
    const std::string& given = attributes["automatic-module-name"];
    // An Automatic-Module-Name attribute wins; otherwise the name comes from the file name.
    descriptor.name = given.empty() ? DerivedModuleName(FileName(path)) : given;
    if (!IsQualifiedName(descriptor.name)) {
      error = "no module name can be derived from it (\"" + descriptor.name +
              "\" is not a module name)";
      return std::nullopt;
    }
    if (!top_level_class.empty()) {
      error = top_level_class +
              " is in the top directory, a class of no package, which a module cannot hold";
      return std::nullopt;
    }
    // An automatic module's packages come from its class files alone.
    descriptor.packages = std::move(class_packages);
    ReadServices(*archive, descriptor);
  }
  // The archive is kept, shared, so Holds and ReadClass can read classes from it later.
  module.jar = std::make_shared<const ZipArchive>(std::move(*archive));
  return module;
}

// The packages of an exploded module's files, walked within bounds (`files_left` is what the scan
// may still look at); `cut` says a bound was met.
std::vector<std::string> ExplodedPackages(const std::string& root, std::size_t& files_left,
                                          bool& cut) {
  std::vector<std::string> packages;
  // A stack of directories relative to the root, with their depth, walked depth-first from the
  // root at depth 0.
  std::vector<std::pair<std::string, int>> pending = {{"", 0}};  // relative directories, depth
  while (!pending.empty()) {
    const auto [relative, depth] = std::move(pending.back());
    pending.pop_back();
    bool listing_cut = false;
    int error = 0;
    // What each entry is comes with the listing (no look-up per file): a module of 200,000 files
    // is walked in a fraction of a second.
    const std::optional<std::vector<DirectoryEntry>> entries =
        ListDirectoryEntries(JoinPath(root, relative), files_left, listing_cut, error);
    // A directory that cannot be listed is passed over.
    if (!entries) continue;
    cut = cut || listing_cut;
    files_left -= entries->size();
    // The files of one directory are of one package (none at the root).
    const std::string package = relative.empty() ? std::string() : PackageOfFile(relative + "/");
    bool holds_files = false;
    for (const DirectoryEntry& entry : *entries) {
      // Symbolic links are not followed and hidden files not counted, as Java does here.
      if (entry.kind == PathKind::kDirectory) {
        // Directories one level below the bound are not entered, and `cut` records that.
        if (depth + 1 < kMaxExplodedDepth) {
          pending.emplace_back(relative.empty() ? entry.name : relative + "/" + entry.name,
                               depth + 1);
        } else {
          cut = true;
        }
      } else if (entry.kind == PathKind::kRegular && entry.name[0] != '.') {
        holds_files = true;
      }
    }
    if (holds_files && !package.empty()) packages.push_back(package);
    // With the budget spent the walk stops. Directories still pending mean packages went unseen,
    // while an overfull listing was already caught through listing_cut.
    if (files_left == 0) {
      cut = cut || !pending.empty();
      break;
    }
  }
  std::sort(packages.begin(), packages.end());
  packages.erase(std::unique(packages.begin(), packages.end()), packages.end());
  return packages;
}

std::optional<Module> ReadExploded(const std::string& directory, Budget& budget, std::string& error,
                                   std::vector<std::string>& limits) {
  // module-info is read under the same bound as a JAR entry.
  const std::optional<std::string> bytes =
      ReadRegularFile(JoinPath(directory, kModuleInfo), kZipMaxEntryBytes, error);
  if (!bytes) {
    // Over the bound is a limit of the check: `error` is cleared so the caller skips the directory
    // rather than reporting it.
    if (IsOverLimit(error, kZipMaxEntryBytes)) {
      // Larger than the check reads of one file, which Java reads.
      limits.push_back("the module directory " + directory + ": not read, its " +
                       std::string(kModuleInfo) + " is larger than " +
                       std::to_string(kZipMaxEntryBytes) +
                       " bytes, the most launcher-check reads of it");
      error.clear();
      return std::nullopt;
    }
    error = std::string(kModuleInfo) + ": " + error;
    return std::nullopt;
  }
  std::optional<ModuleDescriptor> descriptor = ReadModuleInfo(*bytes);
  if (!descriptor) {
    error = "its module-info.class is not a module descriptor";
    return std::nullopt;
  }
  Module module;
  module.location = directory;
  module.descriptor = std::move(*descriptor);
  // The files are walked only when the descriptor lists no packages, spending the budget all
  // exploded modules share.
  if (module.descriptor.packages.empty()) {
    bool cut = false;
    module.descriptor.packages = ExplodedPackages(directory, budget.exploded_files, cut);
    if (cut) {
      module.partial = true;
      limits.push_back("the files of module directory " + directory + ": " +
                       std::to_string(kMaxExplodedEntries) +
                       " files of the module path's directories in all, at most " +
                       std::to_string(kMaxExplodedDepth) +
                       " levels deep; the packages of the rest are not known");
    }
  }
  return module;
}

bool IsExplodedModule(const std::string& directory) {
  // Follows links, so a link named module-info.class that leads to a regular file counts.
  return StatusOf(JoinPath(directory, kModuleInfo)).kind == PathKind::kRegular;
}

// Adds a module found on the path: shadowed by the runtime's module of its name, or passed over
// after an earlier module of its name.
void Add(ModulePath& path, Module module, Budget& budget) {
  // A name the runtime has is shadowed whatever came before. Otherwise a name already taken by an
  // earlier module drops this module without a word.
  if (path.runtime.modules.count(module.descriptor.name)) {
    path.shadowed.push_back(std::move(module));
  } else if (budget.names.insert(module.descriptor.name).second) {
    path.modules.push_back(std::move(module));
  }
}

// A directory of modules: its JARs and exploded modules, in name order (other files are passed
// over, as Java does). Two modules of one name in it stop Java.
void ScanDirectory(ModulePath& path, const std::string& directory, Budget& budget) {
  bool cut = false;
  int error = 0;
  std::optional<std::vector<std::string>> names =
      ListDirectory(directory, kMaxDirectoryNames, cut, error);
  if (!names) {
    path.unreadable.push_back(directory + ": " + Describe(error));
    return;
  }
  if (cut) {
    path.limits.push_back("the directory of modules " + directory + ": its first " +
                          std::to_string(kMaxDirectoryNames) + " names");
  }
  // Sorting makes first-wins, duplicate names and the count limit all follow name order.
  std::sort(names->begin(), names->end());
  std::map<std::string, std::string> found;  // module name: its file's name
  std::size_t modules = 0;
  for (const std::string& name : *names) {
    const std::string child = JoinPath(directory, name);
    // Follows links, so a link to a JAR or a module directory counts as one.
    const PathStatus status = StatusOf(child);
    std::string why;
    std::optional<Module> module;
    const bool exploded = status.kind == PathKind::kDirectory && IsExplodedModule(child);
    const bool jar = status.kind == PathKind::kRegular && name.ends_with(".jar");
    // Only JARs and exploded modules count toward kMaxDirectoryEntries; at the first one past it
    // the scan stops.
    if ((exploded || jar) && ++modules > kMaxDirectoryEntries) {
      path.limits.push_back("the directory of modules " + directory + ": its first " +
                            std::to_string(kMaxDirectoryEntries) + " modules, in name order");
      break;
    }
    if (status.kind == PathKind::kDirectory) {
      if (!exploded) continue;
      module = ReadExploded(child, budget, why, path.limits);
      // No module and no reason means the check's bounds left it unread, and it is already in
      // limits.
      if (!module && why.empty()) continue;  // left unread by the check's bounds
    } else if (jar) {
      module = ReadJar(child, path.runtime, budget, why, path.limits);
      if (!module && why.empty()) continue;  // left unread by the check's bounds
    } else if (status.kind == PathKind::kUnreadable) {
      why = Describe(status.error);
    } else {
      continue;
    }
    if (!module) {
      path.unreadable.push_back(child + ": " + why);
      continue;
    }
    // `found` covers this directory alone. Two modules of one name here are reported, while Add
    // handles names met across entries.
    const auto [earlier, first] = found.emplace(module->descriptor.name, name);
    if (!first) {
      path.unreadable.push_back(directory + ": two modules named " + module->descriptor.name +
                                " (" + earlier->second + " and " + name + "), which stops Java");
      continue;
    }
    Add(path, std::move(*module), budget);
  }
}

void ScanEntry(ModulePath& path, const std::string& entry, Budget& budget) {
  const PathStatus status = StatusOf(entry);
  // Only directories and regular files are recorded by device and inode; a second one reaching the
  // same object is passed over without a word.
  if ((status.kind == PathKind::kDirectory || status.kind == PathKind::kRegular) &&
      !budget.read.emplace(status.device, status.inode).second) {
    return;
  }
  std::string why;
  std::optional<Module> module;
  switch (status.kind) {
    case PathKind::kMissing:
      return;  // Java passes over it without a word
    case PathKind::kUnreadable:
      why = Describe(status.error);
      break;
    case PathKind::kDirectory:
      // A directory without module-info.class is read as a directory of modules.
      if (!IsExplodedModule(entry)) return ScanDirectory(path, entry, budget);
      module = ReadExploded(entry, budget, why, path.limits);
      if (!module && why.empty()) return;  // left unread by the check's bounds
      break;
    case PathKind::kRegular:
      if (entry.ends_with(".jar")) {
        module = ReadJar(entry, path.runtime, budget, why, path.limits);
        if (!module && why.empty()) return;  // left unread by the check's bounds
      } else {
        why = "neither a JAR nor a directory (Java stops: module format not recognized)";
      }
      break;
    case PathKind::kOther:
      why = "neither a JAR nor a directory (Java stops: module format not recognized)";
      break;
  }
  if (module) {
    Add(path, std::move(*module), budget);
  } else {
    path.unreadable.push_back(entry + ": " + why);
  }
}

bool Contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

int VersionOfEntry(std::string_view entry, std::string_view& rest) {
  // "META-INF/versions/11/a/B.class" gives 11 with `rest` "a/B.class". A version that is empty, of
  // more than four digits, not all digits, or not followed by a slash gives 0 and leaves `rest` as
  // it was.
  if (entry.substr(0, kVersions.size()) != kVersions) return 0;
  entry.remove_prefix(kVersions.size());
  const std::size_t slash = entry.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash > 4) return 0;
  int release = 0;
  for (const char c : entry.substr(0, slash)) {
    if (c < '0' || c > '9') return 0;
    release = release * 10 + (c - '0');
  }
  rest = entry.substr(slash + 1);
  return release;
}

std::string PackageOfFile(std::string_view relative) {
  // "a/b/C.class" gives "a.b"; a name with no slash gives empty.
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string package(relative.substr(0, slash));
  std::replace(package.begin(), package.end(), '/', '.');
  return IsQualifiedName(package) ? package : std::string();
}

std::vector<std::string> ServiceProviders(std::string_view text) {
  std::vector<std::string> providers;
  // Text after a '#' is dropped on each line, and what is left is trimmed (so a carriage return
  // goes too). Each non-empty line is kept as a provider name.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = Trim(line.substr(0, line.find('#')));
    if (!line.empty()) providers.emplace_back(line);
  }
  return providers;
}

std::map<std::string, std::string> ManifestMainAttributes(std::string_view manifest) {
  std::map<std::string, std::string> attributes;
  std::string* last = nullptr;
  while (!manifest.empty()) {
    // Lines may end in CR, LF or CRLF; a CRLF counts as one ending.
    const std::size_t end = manifest.find_first_of("\r\n");
    const std::string_view line = manifest.substr(0, end);
    if (end == std::string_view::npos) {
      manifest = {};
    } else {
      manifest.remove_prefix(end + (manifest.substr(end, 2) == "\r\n" ? 2 : 1));
    }
    // An empty line ends the main section, and later sections are not read.
    if (line.empty()) break;  // the end of the main section
    // A line starting with a space continues the last attribute's value, without the space; after
    // a line that is not an attribute there is nothing to continue.
    if (line[0] == ' ') {
      if (last) last->append(line.substr(1));
      continue;
    }
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) {
      last = nullptr;
      continue;
    }
    // Keys are lowered, so "Automatic-Module-Name: a.b" is found as "automatic-module-name"; a
    // repeated key keeps its last value. Pointers into a std::map stay valid across later inserts.
    last = &attributes[Lower(line.substr(0, colon))];
    *last = std::string(line.substr(colon + 2));
  }
  return attributes;
}

std::string DerivedModuleName(std::string_view file_name) {
  // The last four characters, ".jar", are dropped first.
  std::string_view base = file_name.substr(0, file_name.size() - 4);
  for (std::size_t dash = base.find('-'); dash != std::string_view::npos;
       dash = base.find('-', dash + 1)) {
    std::size_t digits = dash + 1;
    while (digits < base.size() && base[digits] >= '0' && base[digits] <= '9') ++digits;
    // Cut at the first dash followed by digits up to the end or a dot: "foo-bar-1.2.3" gives
    // "foo-bar", while "foo-2x" keeps its dash.
    if (digits > dash + 1 && (digits == base.size() || base[digits] == '.')) {
      base = base.substr(0, dash);
      break;
    }
  }
  std::string name;
  // Other characters become dots, with leading and repeated dots dropped and a trailing one
  // removed: "foo_bar" gives "foo.bar", "-a--b-" gives "a.b".
  for (const char c : base) {
    const char kept = IsAsciiAlphanumeric(c) ? c : '.';
    if (kept == '.' && (name.empty() || name.back() == '.')) continue;
    name += kept;
  }
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

namespace {

// The modules and the feature version the runtime's `release` file names.
void ReadRelease(std::string_view java_home, Runtime& runtime) {
  std::string error;
  const std::optional<std::string> text =
      ReadRegularFile(JoinPath(java_home, "release"), kMaxReleaseBytes, error);
  // Without the file the runtime keeps no module names and a feature of 0.
  if (!text) return;
  std::string_view lines = *text;
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::string_view line = Trim(lines.substr(0, end));
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    // Surrounding double quotes are stripped, as in MODULES="java.base java.sql".
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (key == "MODULES") {
      // Names are separated by spaces; runs of spaces add nothing.
      for (std::size_t start = 0; start < value.size();) {
        const std::size_t blank = std::min(value.find(' ', start), value.size());
        if (blank > start) runtime.modules.emplace(value.substr(start, blank - start));
        start = blank + 1;
      }
    } else if (key == "JAVA_VERSION") {
      // "17.0.9", "21", or the old "1.8.0_392".
      if (value.substr(0, 2) == "1.") value.remove_prefix(2);
      int feature = 0;
      for (std::size_t i = 0; i < value.size() && value[i] >= '0' && value[i] <= '9' && i < 4;
           ++i) {
        feature = feature * 10 + (value[i] - '0');
      }
      runtime.feature = feature;
    }
  }
}

}  // namespace

const std::string* Runtime::ModuleOfPackage(std::string_view package) const {
  // With no image read, no package is known.
  if (!image) return nullptr;
  const auto found = image->packages.find(std::string(package));
  return found == image->packages.end() ? nullptr : &found->second;
}

Runtime ReadRuntime(std::string_view java_home) {
  Runtime runtime;
  runtime.home = java_home;
  std::string error;
  // Errors reading lib/modules are dropped, and the image is then absent.
  runtime.image = ReadRuntimeImage(JoinPath(java_home, "lib/modules"), error);
  ReadRelease(java_home, runtime);
  // When the release file names no modules, the image's package map supplies them.
  if (runtime.modules.empty() && runtime.image) {
    for (const auto& [package, module] : runtime.image->packages) runtime.modules.insert(module);
  }
  return runtime;
}

Runtime ReadRuntimeOf(std::string_view java) {
  char real[PATH_MAX];
  // realpath resolves links, so a link to a JDK's bin/java gives that JDK's home. A path that does
  // not end in /bin/java gives an empty Runtime.
  if (::realpath(std::string(java).c_str(), real) == nullptr) return {};
  const std::string_view path = real;
  constexpr std::string_view kProgram = "/bin/java";
  if (!path.ends_with(kProgram)) return {};
  return ReadRuntime(path.substr(0, path.size() - kProgram.size()));
}

const ModulePath::Index& ModulePath::Indexed() const {
  // The index is rebuilt only when the modules vector has moved or changed size; otherwise the
  // cached one is returned.
  if (index_.data == modules.data() && index_.size == modules.size()) return index_;
  index_ = Index{modules.data(), modules.size(), {}, {}, {}};
  std::size_t packages = 0;
  for (const Module& module : modules) packages += module.descriptor.packages.size();
  index_.names.reserve(modules.size());
  index_.packages.reserve(packages);
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const ModuleDescriptor& descriptor = modules[i].descriptor;
    // emplace keeps the first module of a name.
    index_.names.emplace(descriptor.name, i);
    for (const std::string& package : descriptor.packages) {
      // The first module in path order owns a package in `packages`; each other module holding it
      // is recorded once in `more`.
      const auto [first, added] = index_.packages.emplace(package, i);
      if (added || first->second == i) continue;
      // A package listed twice by one module counts once.
      const auto [from, to] = index_.more.equal_range(package);
      if (std::none_of(from, to, [&](const auto& entry) { return entry.second == i; })) {
        index_.more.emplace(package, i);
      }
    }
  }
  return index_;
}

const Module* ModulePath::Find(std::string_view name) const {
  const Index& index = Indexed();
  const auto found = index.names.find(name);
  // Unknown names give null.
  return found == index.names.end() ? nullptr : &modules[found->second];
}

const Module* ModulePath::OfPackage(std::string_view package) const {
  const Index& index = Indexed();
  // Gives the package's first holder in path order.
  const auto found = index.packages.find(package);
  return found == index.packages.end() ? nullptr : &modules[found->second];
}

std::vector<const Module*> ModulePath::Holders(std::string_view package) const {
  const Index& index = Indexed();
  std::vector<const Module*> holders;
  const auto found = index.packages.find(package);
  if (found == index.packages.end()) return holders;
  // The owner from `packages` comes first, since it has the lowest index.
  holders.push_back(&modules[found->second]);
  const auto [from, to] = index.more.equal_range(package);
  for (auto entry = from; entry != to; ++entry) holders.push_back(&modules[entry->second]);
  // The multimap keeps no order: path order is the modules' order.
  std::sort(holders.begin() + 1, holders.end());
  return holders;
}

bool ModulePath::Holds(const Module& module, std::string_view class_name) const {
  if (!IsBinaryName(class_name)) return false;
  // An empty directory makes this relative, e.g. "a/b/C.class".
  const std::string relative = ClassFilePath("", class_name);
  if (module.jar) return FindVersioned(*module.jar, relative, module.release) != nullptr;
  // Exploded modules are checked on disk, following links.
  return StatusOf(JoinPath(module.location, relative)).kind == PathKind::kRegular;
}

std::optional<std::string> ModulePath::ReadClass(const Module& module,
                                                 std::string_view class_name) const {
  std::string error;
  return ReadClass(module, class_name, error);
}

std::optional<std::string> ModulePath::ReadClass(const Module& module, std::string_view class_name,
                                                 std::string& error) const {
  // An invalid name gives nullopt and leaves `error` as it was.
  if (!IsBinaryName(class_name)) return std::nullopt;
  const std::string relative = ClassFilePath("", class_name);
  if (module.jar) {
    const ZipEntry* entry = FindVersioned(*module.jar, relative, module.release);
    if (!entry) return std::nullopt;
    return module.jar->Read(*entry, error);
  }
  // A class file of an exploded module is read under the same bound as a JAR entry.
  return ReadRegularFile(JoinPath(module.location, relative), kZipMaxEntryBytes, error);
}

ModulePath ScanModulePath(std::string_view module_path, const Runtime& runtime) {
  ModulePath path;
  path.runtime = runtime;
  Budget budget;
  std::size_t entries = 0;
  // Running to size inclusive reaches a final empty entry, which is then skipped: "a::b:" gives a
  // and b.
  for (std::size_t start = 0; start <= module_path.size();) {
    const std::size_t colon = std::min(module_path.find(':', start), module_path.size());
    const std::string_view entry = module_path.substr(start, colon - start);
    start = colon + 1;
    if (entry.empty()) continue;  // Java passes over an empty entry
    // Only non-empty entries count toward kMaxPathEntries.
    if (++entries > kMaxPathEntries) {
      path.limits.push_back("line 2: its first " + std::to_string(kMaxPathEntries) + " entries");
      break;
    }
    ScanEntry(path, std::string(entry), budget);
  }
  return path;
}

std::set<std::string> ResolvedModules(const ModulePath& path,
                                      const std::vector<std::string>& roots) {
  std::set<std::string> resolved;
  std::vector<const Module*> pending;
  // Null from a failed Find is ignored, and each name is queued once.
  const auto add = [&](const Module* module) {
    if (module && resolved.insert(module->descriptor.name).second) pending.push_back(module);
  };
  for (const std::string& list : roots) {
    // Each root string is a comma-separated list.
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t comma = std::min(list.find(',', start), list.size());
      const std::string_view root = std::string_view(list).substr(start, comma - start);
      start = comma + 1;
      if (root == "ALL-MODULE-PATH") {
        for (const Module& module : path.modules) add(&module);
      } else {
        add(path.Find(root));  // ALL-DEFAULT and ALL-SYSTEM name the runtime's modules only
      }
    }
  }
  // A provider of a service of the runtime (its package held by no module of the path) is bound
  // when a module of the runtime uses the service; which ones do is not known here.
  for (const Module& module : path.modules) {
    for (const std::string& service : module.descriptor.provides) {
      // A provider of a service whose package no module of the path holds is added even when
      // nothing here uses it.
      if (!path.OfPackage(PackageOf(service))) add(&module);
    }
  }
  bool automatic_resolved = false;
  while (!pending.empty()) {
    const Module* module = pending.back();
    pending.pop_back();
    for (const std::string& required : module->descriptor.required) {
      // Static requirements are not followed, and a requirement missing from the path gives null
      // and is ignored.
      if (!Contains(module->descriptor.required_static, required)) add(path.Find(required));
    }
    // The first automatic module resolved brings in every automatic module of the path, once.
    if (module->automatic && !automatic_resolved) {
      automatic_resolved = true;
      for (const Module& other : path.modules) {
        if (other.automatic) add(&other);
      }
    }
    // Every module of the path providing a service this module uses is added.
    for (const std::string& service : module->descriptor.uses) {
      for (const Module& other : path.modules) {
        if (Contains(other.descriptor.provides, service)) add(&other);
      }
    }
  }
  return resolved;
}

}  // namespace launcher::check
