/*
 * Turns a class path of JARs into automatic modules and reports what it changed. ClassPathOrder
 * lists the JARs as the class loader would meet them: the main JAR, then depth first the JARs its
 * Class-Path names, then the given JARs, each real file once. MakeModules reads each JAR, sorts
 * every entry into a Fate, merges JARs that share a package into one module, gives each provider
 * in a service file to the module that holds its package, and names the modules uniquely, avoiding
 * the runtime's names. A module that needs no change is copied; any other is written anew with a
 * rewritten manifest, while classes of the unnamed package go to a class directory.
 * ModulesNeedingAutomatic and ApplicationClass read a module path instead.
 */
#include "packaging/jars/class_path.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <utility>

#include "check/classes/class_file.h"
#include "check/classes/files.h"
#include "check/classes/module_path.h"
#include "check/classes/zip_archive.h"
#include "packaging/jars/zip_writer.h"
#include "platform/descriptor.h"
#include "platform/syscall.h"

namespace launcher::pack {
namespace {

using check::FileName;
using check::ZipArchive;
using check::ZipEntry;

constexpr std::string_view kManifest = "META-INF/MANIFEST.MF";
constexpr std::string_view kServices = "META-INF/services/";
// Both read limits are 1 << 20 = 1,048,576 bytes; a longer manifest or service file fails its
// read, and the error is passed on.
constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::size_t kMaxServiceFileBytes = 1 << 20;
// ClassPathOrder fails with an error once its list holds this many JARs, rather than cutting the
// class path short.
constexpr std::size_t kMaxClassPathJars = 4096;

// ASCII letters only; other bytes stay as they are. Manifest attribute names are compared in lower
// case through it.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// "lib/a.jar" gives "lib"; a name with no slash, such as "a.jar", gives ".".
std::string_view DirectoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

// Blanks, tabs, CR and LF are cut from both ends; text made only of them gives an empty view.
// Example: "  a b \r\n" gives "a b".
std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The real path of a file, so that one JAR reached twice (a link, a Class-Path entry) counts once.
std::string RealPath(const std::string& path) {
  // When realpath fails (a missing file, say), the path is kept as spelt, so two spellings of that
  // file then count as two.
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// A Class-Path entry's path: a relative URL, %-escapes decoded ("my%20lib.jar").
std::string DecodeUrl(std::string_view url) {
  // Only a leading "file:" is stripped; the rest is used as a path.
  if (url.substr(0, 5) == "file:") url.remove_prefix(5);
  std::string path;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto hex = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // A '%' counts as an escape only when two hex digits follow it: "%41" gives 4 * 16 + 1 = 65,
    // 'A', while "%4" or "%zz" stay as written.
    if (url[i] == '%' && i + 2 < url.size() && hex(url[i + 1]) >= 0 && hex(url[i + 2]) >= 0) {
      path += static_cast<char>(hex(url[i + 1]) * 16 + hex(url[i + 2]));
      i += 2;
    } else {
      path += url[i];
    }
  }
  return path;
}

// Only files directly in META-INF match, case-insensitively: "META-INF/CERT.rsa" and
// "META-INF/sig-x" do, "META-INF/x/CERT.RSA" does not.
bool IsSignatureFile(std::string_view name) {
  if (name.substr(0, 9) != "META-INF/") return false;
  const std::string_view file = name.substr(9);
  if (file.find('/') != std::string_view::npos) return false;
  const std::string upper = [&] {
    std::string text(file);
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  }();
  return upper.ends_with(".SF") || upper.ends_with(".RSA") || upper.ends_with(".DSA") ||
         upper.ends_with(".EC") || upper.substr(0, 4) == "SIG-";
}

// What becomes of an entry of a class-path JAR in its module.
enum class Fate {
  // Copied into the module as it is.
  kKeep,
  kDirectory,         // kept where the module has no entry of its name yet
  kManifestFile,      // made again for the module
  kService,           // merged with the module's other service files of the name
  kDrop,              // left out without a word: signatures and the JAR index
  kModuleInfo,        // left out: a JAR on the class path is no named module
  kRuntimePackage,    // left out: a package of the runtime's
  kUnnamed,           // to the class directory
  kUnnamedVersioned,  // left out: a versioned class of the unnamed package
};

// One class-path JAR as read by ReadJar, with the fate of each entry and the packages those fates
// sorted it into.
struct Jar {
  std::string path;
  // The archive sits behind a pointer, so moving a Jar as the vector of them grows leaves it, and
  // the entry addresses MakeModules compares with Find, where they are.
  std::shared_ptr<const ZipArchive> zip;
  std::string manifest;
  std::map<std::string, std::string> attributes;
  // Parallel to zip->entries(): fates[e] belongs to entries()[e].
  std::vector<Fate> fates;                 // of zip->entries(), in their order
  std::set<std::string> packages;          // of classes and resources, package names
  std::set<std::string> class_packages;    // of the classes kept
  std::set<std::string> runtime_packages;  // of the classes left out for the runtime's
  // Set by ReadJar for any fate other than keep, directory, manifest or service, as each of those
  // others leaves an entry out or moves it.
  bool changed = false;                    // an entry is not kept as it is

  // The value of a main attribute (its name in lower case), trimmed; empty when it has none.
  std::string Attribute(const std::string& key) const {
    // Keys are stored in lower case, so the caller passes e.g. "main-class", not "Main-Class".
    const auto found = attributes.find(key);
    return found == attributes.end() ? std::string() : std::string(Trim(found->second));
  }
};

// The tests run in order, and the first that matches decides:
// "META-INF/versions/11/module-info.class" gives kModuleInfo, "Foo.class" kUnnamed, and
// "com/x/Foo.class" kRuntimePackage when the runtime holds com.x. It fills the JAR's package sets
// as a side effect.
Fate FateOf(std::string_view name, const RuntimeModules& runtime, Jar& jar) {
  if (name.ends_with("/")) return Fate::kDirectory;
  if (name == kManifest) return Fate::kManifestFile;
  if (name == "META-INF/INDEX.LIST" || IsSignatureFile(name)) return Fate::kDrop;
  // A services file whose rest is not a binary name falls through and, being unversioned under
  // META-INF, is kept as it is.
  if (name.substr(0, kServices.size()) == kServices &&
      check::IsBinaryName(name.substr(kServices.size()))) {
    return Fate::kService;
  }
  std::string_view base = name;
  std::string_view rest;
  // A nonzero version marks an entry under a version directory; `rest` then holds its path there,
  // and that path is what the remaining tests see.
  const bool versioned = check::VersionOfEntry(name, rest) != 0;
  if (versioned) base = rest;
  if (base == "module-info.class") return Fate::kModuleInfo;
  // Unversioned META-INF files are kept, while versioned entries go on to the package tests below.
  if (!versioned && base.substr(0, 9) == "META-INF/") return Fate::kKeep;
  const bool is_class = base.ends_with(".class");
  // An entry at the root lies in the unnamed package: resources stay, classes go to the class
  // directory, and versioned classes are left out.
  if (base.find('/') == std::string_view::npos) {
    if (!is_class) return Fate::kKeep;
    return versioned ? Fate::kUnnamedVersioned : Fate::kUnnamed;
  }
  const std::string package = check::PackageOfFile(base);
  if (package.empty()) return Fate::kKeep;
  // Only classes are taken from a runtime package; a resource there is kept and counts among the
  // JAR's packages.
  if (is_class && runtime.packages.count(package)) {
    jar.runtime_packages.insert(package);
    return Fate::kRuntimePackage;
  }
  // Resource packages count as well, so two JARs that share only a resource directory are merged.
  jar.packages.insert(package);
  if (is_class) jar.class_packages.insert(package);
  return Fate::kKeep;
}

// Any error names the JAR's path first. A JAR without a manifest keeps an empty manifest and no
// attributes.
std::optional<Jar> ReadJar(const std::string& path, const RuntimeModules& runtime,
                           std::string& error) {
  std::optional<ZipArchive> zip = ZipArchive::Open(path, error);
  if (!zip) {
    error = path + ": " + error;
    return std::nullopt;
  }
  Jar jar;
  jar.path = path;
  if (const ZipEntry* manifest = zip->Find(kManifest)) {
    std::optional<std::string> text = zip->Read(*manifest, error, kMaxManifestBytes);
    if (!text) {
      error = path + ": " + error;
      return std::nullopt;
    }
    jar.manifest = std::move(*text);
    jar.attributes = check::ManifestMainAttributes(jar.manifest);
  }
  for (const ZipEntry& entry : zip->entries()) {
    const Fate fate = FateOf(entry.name, runtime, jar);
    jar.fates.push_back(fate);
    // The manifest and service files are rewritten only when the group needs it, so they alone do
    // not mark the JAR changed.
    if (fate != Fate::kKeep && fate != Fate::kDirectory && fate != Fate::kManifestFile &&
        fate != Fate::kService) {
      jar.changed = true;
    }
  }
  // Moved only after every fate is known, as FateOf is given the Jar that is still being filled.
  jar.zip = std::make_shared<const ZipArchive>(std::move(*zip));
  return jar;
}

// Groups of JARs that share a package, each in class-path order, the groups in the order of their
// first JARs.
std::vector<std::vector<std::size_t>> SharedPackageGroups(const std::vector<Jar>& jars) {
  // Union-find over JAR indices: parent[i] == i marks a root.
  std::vector<std::size_t> parent(jars.size());
  std::iota(parent.begin(), parent.end(), 0);
  const auto find = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::map<std::string, std::size_t> first_holder;
  for (std::size_t i = 0; i < jars.size(); ++i) {
    for (const std::string& package : jars[i].packages) {
      // The first JAR to hold a package stays its holder; each later holder is joined to its set.
      const auto [at, inserted] = first_holder.emplace(package, i);
      if (!inserted) {
        const std::size_t a = find(at->second);
        const std::size_t b = find(i);
        // The root is the earlier JAR, so that each group is named after its first.
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  std::vector<std::vector<std::size_t>> groups;
  std::map<std::size_t, std::size_t> group_of_root;
  // Indices are visited in increasing order, so each group lists its JARs in class-path order, and
  // groups are appended when their first JAR is met.
  for (std::size_t i = 0; i < jars.size(); ++i) {
    const std::size_t root = find(i);
    const auto [at, inserted] = group_of_root.emplace(root, groups.size());
    if (inserted) groups.emplace_back();
    groups[at->second].push_back(i);
  }
  return groups;
}

// Writes all of `bytes` to `file`, which is `path`; false, with `error` saying why, when it cannot.
bool WriteAll(const Descriptor& file, std::string_view bytes, const std::string& path,
              std::string& error) {
  // write may take fewer bytes than offered; the loop goes on from the first byte not yet taken
  // until none are left.
  while (!bytes.empty()) {
    const SysResult put = Sys([&] { return ::write(file.get(), bytes.data(), bytes.size()); });
    if (!put.Ok()) {
      error = path + ": " + check::Describe(put.error);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put.value));
  }
  return true;
}

// Closes `file`, which is `path`, written: a failure to close is a failure to write.
bool CloseWritten(Descriptor& file, const std::string& path, std::string& error) {
  // The descriptor is handed to CloseDescriptor, so the close's own result can be checked and
  // reported.
  const SysResult closed = CloseDescriptor(file.Release());
  if (!closed.Ok()) {
    error = path + ": " + check::Describe(closed.error);
    return false;
  }
  return true;
}

// O_EXCL makes the copy fail when `to` already exists rather than overwrite it. Data moves in
// chunks of up to 1 MiB until read returns 0.
bool CopyFile(const std::string& from, const std::string& to, std::string& error) {
  const SysResult in = Sys([&] { return ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
  if (!in.Ok()) {
    error = from + ": " + check::Describe(in.error);
    return false;
  }
  const Descriptor source(static_cast<int>(in.value));
  const SysResult out = Sys(
      [&] { return ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644); });
  if (!out.Ok()) {
    error = to + ": " + check::Describe(out.error);
    return false;
  }
  Descriptor target(static_cast<int>(out.value));
  std::string buffer(1 << 20, '\0');
  for (;;) {
    const SysResult got = Sys([&] { return ::read(source.get(), buffer.data(), buffer.size()); });
    if (!got.Ok()) {
      error = from + ": " + check::Describe(got.error);
      return false;
    }
    if (got.value == 0) break;
    const std::string_view read(buffer.data(), static_cast<std::size_t>(got.value));
    if (!WriteAll(target, read, to, error)) return false;
  }
  return CloseWritten(target, to, error);
}

// Unlike CopyFile, an existing file at `path` is truncated and written over.
bool WriteFile(const std::string& path, std::string_view bytes, std::string& error) {
  const SysResult out = Sys([&] {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
  });
  if (!out.Ok()) {
    error = path + ": " + check::Describe(out.error);
    return false;
  }
  Descriptor file(static_cast<int>(out.value));
  return WriteAll(file, bytes, path, error) && CloseWritten(file, path, error);
}

// At most `most` names are listed, then a count of the rest: a to g with most 5 give "a, b, c, d,
// e and 2 more".
std::string JoinNames(const std::vector<std::string>& names, std::size_t most = 5) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < most; ++i) {
    if (i) text += ", ";
    text += names[i];
  }
  if (names.size() > most) text += " and " + std::to_string(names.size() - most) + " more";
  return text;
}

// One module in the making: its JARs, its name, the services it provides.
struct Group {
  std::vector<std::size_t> jars;
  std::string name;
  // The union of its JARs' class packages; because JARs that share a package are merged, no
  // package lies in two groups.
  std::set<std::string> class_packages;
  // Service name to its providers, in class-path order, each once.
  std::vector<std::pair<std::string, std::vector<std::string>>> services;
  // Set when the module's service files differ from its JARs' own: a provider left out, moved to
  // another module, or named twice.
  bool services_changed = false;

  // A linear search; a new service is appended with no providers, so services stay in the order
  // first met.
  std::vector<std::string>& Providers(const std::string& service) {
    for (auto& [known, providers] : services) {
      if (known == service) return providers;
    }
    return services.emplace_back(service, std::vector<std::string>()).second;
  }
};

// The class `name` of the application: from the class directory, else from the module of the
// path that holds its package.
std::optional<check::ClassFile> ReadApplicationClass(const std::string& name,
                                                     const std::string& class_dir,
                                                     const check::ModulePath& path) {
  // The class directory comes first, so classes of the unnamed package written there are found
  // before any module is searched.
  std::string error;
  std::optional<std::string> bytes = check::ReadRegularFile(check::ClassFilePath(class_dir, name),
                                                            check::kZipMaxEntryBytes, error);
  if (!bytes) {
    const check::Module* module = path.OfPackage(check::PackageOf(name));
    if (module) bytes = path.ReadClass(*module, name);
  }
  return bytes ? check::ReadClassFile(*bytes) : std::nullopt;
}

// Whether the class `name` extends javafx.application.Application, at a depth of at most 64.
bool ExtendsApplication(std::string name, const std::string& class_dir,
                        const check::ModulePath& path) {
  // The cap of 64 ends the walk on a superclass chain that loops or runs deeper than that.
  for (int depth = 0; depth < 64; ++depth) {
    const std::optional<check::ClassFile> file = ReadApplicationClass(name, class_dir, path);
    // A class that cannot be read, or has no superclass, ends the walk with false.
    if (!file || file->super_name.empty()) return false;
    if (file->super_name == "javafx.application.Application") return true;
    name = file->super_name;
  }
  return false;
}

}  // namespace

std::vector<std::string> ModulesNeedingAutomatic(const std::string& module_path,
                                                 std::vector<std::string>& runtime_needs) {
  // A module needs an automatic module when it requires one, or requires a module that needs one.
  // A pass that records no new module ends the loop. Example: A requires B and B requires
  // automatic C; if B is recorded as needing C in one pass, A is recorded in the next, and the
  // pass after that changes nothing.
  const check::ModulePath path = check::ScanModulePath(module_path);
  // For each named module, the automatic module it needs, found through its requirements; the
  // modules are few, so a pass per change until nothing changes is plenty.
  std::map<std::string, std::string> needs;
  for (bool changed = true; changed;) {
    changed = false;
    for (const check::Module& module : path.modules) {
      // Automatic modules and modules already recorded are skipped, so each module is recorded
      // once.
      if (module.automatic || needs.count(module.descriptor.name)) continue;
      const std::vector<std::string>& optional = module.descriptor.required_static;
      for (const std::string& required : module.descriptor.required) {
        // A `requires static` is not resolved at run time, nor linked.
        if (std::find(optional.begin(), optional.end(), required) != optional.end()) continue;
        const check::Module* found = path.Find(required);
        // A requirement not on the module path, such as one of the runtime's, cannot lead to an
        // automatic module here.
        if (!found) continue;
        const auto indirect = needs.find(required);
        if (found->automatic || indirect != needs.end()) {
          needs[module.descriptor.name] = found->automatic ? required : indirect->second;
          changed = true;
          // Only the first requirement that leads to an automatic module is recorded for the
          // module.
          break;
        }
      }
    }
  }
  std::vector<std::string> lines;
  for (const check::Module& module : path.modules) {
    const auto found = needs.find(module.descriptor.name);
    if (found == needs.end()) continue;
    // Each line is "module automatic location", in module path order.
    lines.push_back(module.descriptor.name + " " + found->second + " " + module.location);
    const std::vector<std::string>& optional = module.descriptor.required_static;
    for (const std::string& required : module.descriptor.required) {
      // The non-static requirements of such a module that the module path cannot give are appended
      // to runtime_needs, each once, and entries already there are kept.
      if (path.Find(required) ||
          std::find(optional.begin(), optional.end(), required) != optional.end() ||
          std::find(runtime_needs.begin(), runtime_needs.end(), required) != runtime_needs.end()) {
        continue;
      }
      runtime_needs.push_back(required);
    }
  }
  return lines;
}

// The main class itself when it extends javafx.application.Application; otherwise the first class
// it refers to that does; empty when neither does or the main class cannot be read.
std::string ApplicationClass(const std::string& main_class, const std::string& class_dir,
                             const std::string& module_path) {
  const check::ModulePath path = check::ScanModulePath(module_path);
  if (ExtendsApplication(main_class, class_dir, path)) return main_class;
  const std::optional<check::ClassFile> main = ReadApplicationClass(main_class, class_dir, path);
  if (!main) return {};
  for (const std::string& named : main->references) {
    if (ExtendsApplication(named, class_dir, path)) return named;
  }
  return {};
}

// The derived name is split at dots and empty parts are dropped. A part that starts with a digit
// gets a 'v', and a keyword gets its first letter in upper case. Examples: "foo.1.2" gives
// "foo.v1.v2", "my.class" gives "my.Class", and no parts at all give "jar".
std::string ValidModuleName(std::string_view file_name) {
  const std::string derived = check::DerivedModuleName(file_name);
  std::string name;
  std::size_t start = 0;
  // `<=` lets the part after the last dot, or the whole name when there is no dot, be handled as
  // well.
  while (start <= derived.size()) {
    std::size_t end = derived.find('.', start);
    if (end == std::string::npos) end = derived.size();
    std::string part = derived.substr(start, end - start);
    if (!part.empty()) {
      if (part[0] >= '0' && part[0] <= '9') part = std::string("v").append(part);
      if (check::IsJavaKeyword(part)) part[0] = static_cast<char>(part[0] - 'a' + 'A');
      if (!name.empty()) name += '.';
      name += part;
    }
    start = end + 1;
  }
  return name.empty() ? "jar" : name;
}

// The main section is read up to its first empty line. Automatic-Module-Name and Multi-Release are
// dropped with their continuation lines, and Manifest-Version is put first when the first line is
// not it. Then the new name and, if asked, Multi-Release: true are added, and the per-entry
// sections follow unchanged.
std::string ManifestWith(std::string_view manifest, std::string_view name, bool multi_release) {
  // The main section's lines (a continued value kept with its attribute), without the two set here.
  std::vector<std::string> attributes;
  std::string_view rest = manifest;
  bool skipping = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos
               ? std::string_view()
               : rest.substr(end + (rest.substr(end, 2) == "\r\n" ? 2 : 1));
    // The empty line ends the main section, so `rest` then begins at the per-entry sections.
    if (line.empty()) break;
    if (line[0] == ' ') {
      // The continuation is kept with its line break, so it stays a continuation of the attribute
      // above it.
      if (!skipping && !attributes.empty()) attributes.back() += "\r\n" + std::string(line);
      continue;
    }
    // A line without a ':' takes the whole line as its key.
    const std::string key = Lower(line.substr(0, line.find(':')));
    skipping = key == "automatic-module-name" || key == "multi-release";
    if (!skipping) attributes.emplace_back(line);
  }
  if (attributes.empty() || Lower(attributes[0].substr(0, 17)) != "manifest-version:") {
    attributes.insert(attributes.begin(), "Manifest-Version: 1.0");
  }
  // A line holds at most 72 bytes; a value goes on in lines that start with a blank.
  const auto wrapped = [](std::string line) {
    std::string out = line.substr(0, 72);
    // The first line takes 72 bytes and each further line a blank and 71 more: a 150-byte line
    // gives 72, then 71, then 7.
    for (std::size_t at = 72; at < line.size(); at += 71) out += "\r\n " + line.substr(at, 71);
    return out;
  };
  attributes.push_back(wrapped("Automatic-Module-Name: " + std::string(name)));
  if (multi_release) attributes.emplace_back("Multi-Release: true");
  std::string text;
  for (const std::string& line : attributes) text += line + "\r\n";
  // The empty line closes the main section.
  text += "\r\n";
  // The per-entry sections as they were.
  text += rest;
  return text;
}

std::optional<std::vector<std::string>> ClassPathOrder(const std::string& main_jar,
                                                       const std::vector<std::string>& jars,
                                                       std::vector<std::string>& warnings,
                                                       std::string& error) {
  std::vector<std::string> order;
  std::set<std::string> seen;
  // The main JAR and, depth first, the JARs its Class-Path names, as the class loader takes them.
  std::vector<std::string> pending;
  if (!main_jar.empty()) pending.push_back(main_jar);
  while (!pending.empty() && order.size() < kMaxClassPathJars) {
    const std::string jar = std::move(pending.back());
    pending.pop_back();
    // Compared by real path, so the first time a file is reached wins, and Class-Path cycles end.
    if (!seen.insert(RealPath(jar)).second) continue;
    order.push_back(jar);
    std::optional<ZipArchive> zip = ZipArchive::Open(jar, error);
    if (!zip) {
      error = jar + ": " + error;
      return std::nullopt;
    }
    const ZipEntry* manifest = zip->Find(kManifest);
    if (!manifest) continue;
    const std::optional<std::string> text = zip->Read(*manifest, error, kMaxManifestBytes);
    if (!text) {
      error = jar + ": " + error;
      return std::nullopt;
    }
    // A JAR without Class-Path gives an empty string here, and so no named JARs.
    const std::string class_path = check::ManifestMainAttributes(*text)["class-path"];
    std::string_view urls = class_path;
    std::vector<std::string> named;
    while (!(urls = Trim(urls)).empty()) {
      const std::size_t end = urls.find_first_of(" \t");
      const std::string path = DecodeUrl(urls.substr(0, end));
      urls = end == std::string_view::npos ? std::string_view() : urls.substr(end);
      // Relative URLs are resolved against the directory of the JAR that names them.
      const std::string full = path[0] == '/' ? path : check::JoinPath(DirectoryOf(jar), path);
      const check::PathStatus status = check::StatusOf(full);
      if (status.kind == check::PathKind::kRegular) {
        named.push_back(full);
      } else if (status.kind == check::PathKind::kDirectory) {
        warnings.push_back(std::string(FileName(jar)) + ": its Class-Path names the directory " +
                           path + ", which is not packed (give its files in --input)");
      } else {
        warnings.push_back(std::string(FileName(jar)) + ": its Class-Path names " + path +
                           ", which does not exist: left out, as Java leaves it out");
      }
    }
    for (auto it = named.rbegin(); it != named.rend(); ++it) pending.push_back(*it);
  }
  // The given JARs come after those reached from the main JAR, in the order given, skipping files
  // already listed.
  for (const std::string& jar : jars) {
    if (order.size() >= kMaxClassPathJars) break;
    if (seen.insert(RealPath(jar)).second) order.push_back(jar);
  }
  if (order.size() >= kMaxClassPathJars) {
    error = "more than " + std::to_string(kMaxClassPathJars) + " JARs on the class path";
    return std::nullopt;
  }
  return order;
}

// Any read or write failure ends the whole run with `error` set; files written by then stay. The
// class path's first JAR is taken for the main JAR when `main_jar` is given, as ClassPathOrder
// puts it first.
std::optional<Outcome> MakeModules(const std::vector<std::string>& class_path,
                                   const std::string& main_jar, const RuntimeModules& runtime,
                                   const std::string& modules_dir, const std::string& classes_dir,
                                   std::string& error) {
  Outcome outcome;
  outcome.class_path = class_path;
  std::vector<Jar> jars;
  for (const std::string& path : class_path) {
    std::optional<Jar> jar = ReadJar(path, runtime, error);
    if (!jar) return std::nullopt;
    jars.push_back(std::move(*jar));
  }
  if (!main_jar.empty() && !jars.empty()) {
    // Java takes "app/Main" for app.Main there.
    outcome.main_class = jars[0].Attribute("main-class");
    std::replace(outcome.main_class.begin(), outcome.main_class.end(), '/', '.');
  }

  std::vector<Group> groups;
  for (std::vector<std::size_t>& members : SharedPackageGroups(jars)) {
    Group group;
    group.jars = std::move(members);
    for (const std::size_t i : group.jars) {
      group.class_packages.insert(jars[i].class_packages.begin(), jars[i].class_packages.end());
    }
    groups.push_back(std::move(group));
  }

  // The services: each file's providers, with the module that holds the provider's package.
  std::map<std::string, std::size_t> group_of_package;
  // Maps each package of kept classes to the group that holds it, for placing service providers.
  for (std::size_t g = groups.size(); g-- > 0;) {
    for (const std::string& package : groups[g].class_packages) group_of_package[package] = g;
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const std::size_t i : groups[g].jars) {
      const Jar& jar = jars[i];
      for (std::size_t e = 0; e < jar.fates.size(); ++e) {
        if (jar.fates[e] != Fate::kService) continue;
        const ZipEntry& entry = jar.zip->entries()[e];
        const std::string service = entry.name.substr(kServices.size());
        const std::optional<std::string> text = jar.zip->Read(entry, error, kMaxServiceFileBytes);
        if (!text) {
          error = jar.path + ": " + error;
          return std::nullopt;
        }
        // Each provider goes to the module that holds its package. A provider held by no JAR is
        // dropped with a warning; a move to another module marks both modules changed, and a
        // provider named twice is kept once, which marks its holder changed.
        for (const std::string& provider : check::ServiceProviders(*text)) {
          const auto holder = group_of_package.find(std::string(check::PackageOf(provider)));
          if (!check::IsBinaryName(provider) || holder == group_of_package.end()) {
            outcome.warnings.push_back(
                std::string(FileName(jar.path)) + ": META-INF/services/" + service +
                " names the provider " + provider +
                ", which no JAR holds (Java refuses such a module): left out");
            groups[g].services_changed = true;
            continue;
          }
          if (holder->second != g) groups[g].services_changed = true;
          std::vector<std::string>& providers = groups[holder->second].Providers(service);
          if (std::find(providers.begin(), providers.end(), provider) == providers.end()) {
            providers.push_back(provider);
          } else {
            groups[holder->second].services_changed = true;
          }
          if (holder->second != g) groups[holder->second].services_changed = true;
        }
      }
    }
  }

  // Names: valid, unique, none of the runtime's.
  std::set<std::string> taken = runtime.modules;
  for (Group& group : groups) {
    const Jar& first = jars[group.jars[0]];
    std::string name = first.Attribute("automatic-module-name");
    // The first JAR's Automatic-Module-Name is used only when it is a valid qualified name;
    // otherwise the name comes from its file name.
    if (!check::IsQualifiedName(name)) name = ValidModuleName(FileName(first.path));
    const std::string wanted = name;
    for (int n = 2; taken.count(name); ++n) name = wanted + std::to_string(n);
    taken.insert(name);
    group.name = name;
  }

  // Across all groups, the first JAR in class-path order to hold a class of the unnamed package
  // writes it; later ones of that name are skipped.
  std::set<std::string> unnamed_written;
  for (Group& group : groups) {
    bool has_content = false;
    bool multi_release = false;
    // A merged group or rewritten services mean the module must be written anew.
    bool changed = group.jars.size() > 1 || group.services_changed;
    std::set<std::string> runtime_packages;
    for (const std::size_t i : group.jars) {
      const Jar& jar = jars[i];
      changed = changed || jar.changed;
      multi_release = multi_release || Lower(jar.Attribute("multi-release")) == "true";
      runtime_packages.insert(jar.runtime_packages.begin(), jar.runtime_packages.end());
      for (std::size_t e = 0; e < jar.fates.size(); ++e) {
        const Fate fate = jar.fates[e];
        // Only kept entries and service files count as content; directories and the manifest alone
        // do not.
        if (fate == Fate::kKeep || fate == Fate::kService) has_content = true;
        if (fate == Fate::kUnnamed) {
          const std::string& name = jar.zip->entries()[e].name;
          if (!unnamed_written.insert(name).second) continue;
          const std::optional<std::string> bytes = jar.zip->Read(jar.zip->entries()[e], error);
          if (!bytes || !WriteFile(check::JoinPath(classes_dir, name), *bytes, error)) {
            if (!bytes) error = jar.path + ": " + error;
            return std::nullopt;
          }
          outcome.unnamed_classes.push_back(name);
        }
      }
    }
    std::vector<std::string> sources;
    for (const std::size_t i : group.jars) sources.push_back(jars[i].path);
    std::vector<std::string> source_names;
    for (const std::string& source : sources) source_names.emplace_back(FileName(source));
    for (const std::size_t i : group.jars) {
      const Jar& jar = jars[i];
      if (std::find(jar.fates.begin(), jar.fates.end(), Fate::kModuleInfo) != jar.fates.end()) {
        outcome.notes.push_back(std::string(FileName(jar.path)) +
                                ": its module-info.class is left out: on a class path it is no "
                                "named module, and it runs as it ran there");
      }
      if (std::find(jar.fates.begin(), jar.fates.end(), Fate::kUnnamedVersioned) !=
          jar.fates.end()) {
        outcome.warnings.push_back(std::string(FileName(jar.path)) +
                                   ": versioned classes of the unnamed package (META-INF/versions/"
                                   "N/*.class) are left out: only the base version is packed");
      }
    }
    if (!runtime_packages.empty()) {
      std::vector<std::string> owned;
      for (const std::string& package : runtime_packages) {
        owned.push_back(package + " (" + runtime.packages.at(package) + ")");
      }
      outcome.notes.push_back(JoinNames(source_names) +
                              ": left out the classes of packages that the runtime's modules hold" +
                              " and that shadow them on a class path: " + JoinNames(owned));
    }
    // A JAR whose classes all lie in the runtime's packages is a copy of the runtime's modules
    // (Debian's JavaFX JARs on a class path): what else it holds is theirs too.
    bool own_classes = false;
    for (const std::size_t i : group.jars) {
      own_classes =
          own_classes || !jars[i].class_packages.empty() || jars[i].runtime_packages.empty();
    }
    // The group gets no module, though its unnamed-package classes have been written already.
    if (!has_content || !own_classes) {
      outcome.notes.push_back(JoinNames(source_names) + ": nothing of its own is left: not packed");
      continue;
    }
    if (group.jars.size() > 1) {
      std::vector<std::string> shared;
      // Counts, per package, the group's JARs that hold it; those held by more than one are listed
      // as shared.
      std::map<std::string, int> holders;
      for (const std::size_t i : group.jars) {
        for (const std::string& package : jars[i].packages) ++holders[package];
      }
      for (const auto& [package, count] : holders) {
        if (count > 1) shared.push_back(package);
      }
      outcome.notes.push_back("merged into the module " + group.name +
                              ", as they share packages (" + JoinNames(shared) +
                              "): " + JoinNames(source_names, 100) +
                              " (in class-path order, the first file of a name kept)");
    }
    const Jar& first = jars[group.jars[0]];
    const std::string given = first.Attribute("automatic-module-name");
    // The file is NAME.jar: Java derives the name from it unless the manifest gives one.
    const bool named_by_file =
        given.empty() && check::DerivedModuleName(group.name + ".jar") == group.name;
    changed = changed || !(given == group.name || named_by_file);

    OutputModule module;
    module.name = group.name;
    module.sources = sources;
    const std::string target = check::JoinPath(modules_dir, group.name + ".jar");
    // Reached only by a group of one JAR whose entries, services and name can all stay as they
    // are.
    if (!changed) {
      if (!CopyFile(first.path, target, error)) return std::nullopt;
      module.copied = true;
    } else {
      bool signed_jar = false;
      // A failure to create the writer shows only in `error`.
      ZipWriter writer(target, error);
      if (!error.empty()) return std::nullopt;
      if (!writer.Add(kManifest, ManifestWith(first.manifest, group.name, multi_release), error)) {
        return std::nullopt;
      }
      // Holding the manifest's name from the start keeps every JAR's own manifest out.
      std::set<std::string> written = {std::string(kManifest)};
      for (const std::size_t i : group.jars) {
        const Jar& jar = jars[i];
        for (std::size_t e = 0; e < jar.fates.size(); ++e) {
          const ZipEntry& entry = jar.zip->entries()[e];
          // A dropped signature file means the output is unsigned, which the note below reports.
          if (jar.fates[e] == Fate::kDrop && IsSignatureFile(entry.name)) signed_jar = true;
          // Only kept entries and directories are copied here; the service files are written
          // afterwards from the merged lists.
          if (jar.fates[e] != Fate::kKeep && jar.fates[e] != Fate::kDirectory) continue;
          // Of two entries of one name in a JAR, Java reads the last (the one Find gives).
          if (jar.zip->Find(entry.name) != &entry) continue;
          // Across the group's JARs, the first in class-path order to hold a name wins.
          if (!written.insert(entry.name).second) continue;
          if (!writer.Copy(*jar.zip, entry, error)) return std::nullopt;
        }
      }
      // One provider per line, each service file in the order its service was first met.
      for (const auto& [service, providers] : group.services) {
        std::string text;
        for (const std::string& provider : providers) text += provider + "\n";
        if (!writer.Add(std::string(kServices) + service, text, error)) return std::nullopt;
      }
      if (!writer.Finish(error)) return std::nullopt;
      if (signed_jar) {
        outcome.notes.push_back(group.name + ".jar: the signature files of " +
                                JoinNames(source_names) +
                                " are left out, as its content changed: it is not signed");
      }
    }
    for (const std::size_t i : group.jars) {
      // The main module is the group that holds the class path's first JAR, and only when that
      // group is packed.
      if (i == 0 && !main_jar.empty()) outcome.main_module = group.name;
    }
    outcome.modules.push_back(std::move(module));
  }
  if (!outcome.unnamed_classes.empty()) {
    outcome.notes.push_back(
        "classes of the unnamed package, which a module cannot hold, put on "
        "the class path (the launcher's directory): " +
        JoinNames(outcome.unnamed_classes));
  }
  return outcome;
}

}  // namespace launcher::pack
