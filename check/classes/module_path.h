// The modules on a module path (line 2 of init.ini) as Java finds them, and the ones Java resolves
// for the modules named on line 3.
//
// How Java runs the launcher's command: the main class is loaded from the class path (the
// launcher's directory) into the unnamed module, which reads every resolved module. Every module
// of the runtime that exports an API is a default root, so the runtime's modules (the JDK's, and
// those a jlink'ed runtime holds) are always resolved; a module of the module path is resolved only
// when line 3 names it, a resolved module requires it, it provides a service that a resolved
// module uses, or it is automatic and another automatic module is resolved. A module of the path
// whose name a module of the runtime has is not used at all: Java takes the runtime's.
//
// Bounded against a hostile path: at most kMaxPathEntries entries of the path are read, each once
// (an entry named again is passed over), and of each directory of modules kMaxDirectoryNames names
// and kMaxDirectoryEntries modules; the JARs read hold at most kMaxJarEntries entries in all (each
// within the bounds of ZipArchive), and the exploded modules whose packages are not recorded in
// their descriptor kMaxExplodedEntries files in all, at a depth of at most kMaxExplodedDepth. What
// the bounds leave unread is said in `limits`, apart from what Java cannot use (`unreadable`).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/classes/class_file.h"
#include "check/classes/runtime_image.h"
#include "check/classes/zip_archive.h"

namespace launcher::check {

struct Module {
  // For an automatic module (a JAR without module-info.class): the name from its manifest's
  // Automatic-Module-Name, or derived from the JAR's file name as Java derives it; requires
  // nothing known; its packages from its content; its services from META-INF/services.
  ModuleDescriptor descriptor;
  std::string location;  // the directory (exploded module) or the JAR file, as found on the path
  bool automatic = false;
  // For a JAR, its central directory, kept to read classes from it; null for an exploded module.
  std::shared_ptr<const ZipArchive> jar;
  // For a multi-release JAR, the Java feature version whose META-INF/versions/N entries are used
  // (the runtime's, see Runtime); 0 for any other module.
  int release = 0;
  // For an exploded module whose packages come from its files: the check's bounds stopped the
  // listing, so that it may hold more packages than `descriptor.packages`.
  bool partial = false;
};

// What the check knows of the Java runtime that runs the application: the names of its own
// modules and its feature version, from its `release` file (the JDK's and jlink's write one), and
// its packages and module descriptors from its module image, lib/modules.
struct Runtime {
  std::set<std::string> modules;  // empty when unknown
  int feature = 0;                // 17 for Java 17.0.9; 0 when unknown (then the newest is taken)
  std::optional<RuntimeImage> image;  // empty when lib/modules cannot be read
  std::string home;                   // its home directory, when known

  // The runtime's module that holds `package`, or null (also when the image is not known).
  const std::string* ModuleOfPackage(std::string_view package) const;
};

// The runtime whose home directory is `java_home` (the directory of bin/java); what its `release`
// file and its image do not say stays unknown.
Runtime ReadRuntime(std::string_view java_home);
// The runtime of the program `java` (a path, such as /usr/bin/java, whose symbolic links lead to
// HOME/bin/java): the runtime of HOME. Unknown when the program's real path does not end in
// bin/java.
Runtime ReadRuntimeOf(std::string_view java);

struct ModulePath {
  std::vector<Module> modules;  // in path order; the first module of a name wins, as in Java
  // Entries Java cannot use (it stops at them), each with why, for a person.
  std::vector<std::string> unreadable;
  // What the check's own bounds left unread, each the part it read, for a person: what Java finds
  // there is not known (and not the application's fault).
  std::vector<std::string> limits;
  // Modules of the path that Java does not use because a module of the runtime has their name.
  std::vector<Module> shadowed;
  Runtime runtime;  // as given to ScanModulePath

  const Module* Find(std::string_view name) const;
  // The module that holds the package (the first in path order), or null.
  const Module* OfPackage(std::string_view package) const;
  // Every module that holds the package, in path order (empty when none does).
  std::vector<const Module*> Holders(std::string_view package) const;
  // Whether `module` has a file for the class `class_name` (binary name with dots).
  bool Holds(const Module& module, std::string_view class_name) const;
  // The bytes of the class `class_name` (binary name with dots) in `module`, or nullopt when it is
  // not there or cannot be read.
  std::optional<std::string> ReadClass(const Module& module, std::string_view class_name) const;
  // The same, with `error` set to why a class file that is there cannot be read.
  std::optional<std::string> ReadClass(const Module& module, std::string_view class_name,
                                       std::string& error) const;

 private:
  // The modules by name and by package, built once on the first look-up, and again only when
  // `modules` is another array (assigned or grown since): a look-up costs a hash, whatever the
  // number of modules and packages.
  struct Index {
    const Module* data = nullptr;
    std::size_t size = 0;
    std::unordered_map<std::string_view, std::size_t> names;
    // The first module that holds each package; the others that hold one (rare: Java refuses
    // two resolved modules of one package) in `more`, in path order.
    std::unordered_map<std::string_view, std::size_t> packages;
    std::unordered_multimap<std::string_view, std::size_t> more;
  };
  const Index& Indexed() const;
  mutable Index index_;
};

inline constexpr std::size_t kMaxPathEntries = 1024;
inline constexpr std::size_t kMaxDirectoryEntries = 4096;   // modules read of one directory
inline constexpr std::size_t kMaxDirectoryNames = 1 << 18;  // names listed of one directory
inline constexpr std::size_t kMaxJarEntries = 1 << 20;
inline constexpr std::size_t kMaxExplodedEntries = 200000;
inline constexpr int kMaxExplodedDepth = 64;

// Entries separated by ':', relative ones from the working directory; each entry a directory of
// modules (exploded module directories and JARs), an exploded module (a directory with
// module-info.class), or a JAR. An entry that does not exist is passed over, as Java does.
ModulePath ScanModulePath(std::string_view module_path, const Runtime& runtime = {});

// The names of the modules of `path` that Java resolves for the roots named on line 3 (each
// element of `roots` split at commas; ALL-MODULE-PATH, ALL-DEFAULT and ALL-SYSTEM understood): the
// roots, what they require transitively (not `requires static`), every automatic module once one is
// resolved, and the modules that provide a service a resolved module uses. A module of the path
// that provides a service of the runtime (one no module of the path holds) counts as resolved too:
// Java binds it when a module of the runtime uses the service, which cannot be seen from here, and
// counting it can only hide a problem, never invent one. Names not on the path, and the runtime's
// modules, are left out.
std::set<std::string> ResolvedModules(const ModulePath& path,
                                      const std::vector<std::string>& roots);

// The release of a multi-release JAR's versioned entry "META-INF/versions/N/...", with the name
// below that prefix in `rest`; 0 for any other entry.
int VersionOfEntry(std::string_view entry, std::string_view& rest);

// The package of a file below a module's or a JAR's root ("app/util/Text.class": "app.util");
// empty for a file at the root or one whose directory is no package name.
std::string PackageOfFile(std::string_view relative);

// The providers a META-INF/services file names: its lines, each without its comment (from '#')
// and the blanks around it, the empty ones left out, in the file's order.
std::vector<std::string> ServiceProviders(std::string_view text);

// The main section of a JAR manifest: attribute names in lower case (Java compares them so), a
// value continued on lines that start with a blank.
std::map<std::string, std::string> ManifestMainAttributes(std::string_view manifest);

// The module name Java derives from a JAR's file name (with ".jar"): without ".jar" and without a
// version ("-" then digits, then "." or the end) and what follows it; every character other than
// an ASCII letter or digit a dot, runs of dots one dot, no dot at either end. It may not be a valid
// module name (a part that starts with a digit or is a keyword).
std::string DerivedModuleName(std::string_view file_name);

}  // namespace launcher::check
