// A class path of plain JARs made into modules that Java runs as the class path ran them.
//
// The launcher's class path is its own directory; an application of plain JARs runs with them as
// automatic modules on its module path (init.ini's line 2), every one of them added (line 3), as a
// class path sees every JAR. Java runs automatic modules where it ran the class path but for what
// it refuses or does otherwise in modules, which is changed here, and only that:
//   - JARs that share a package (classes, or resources in a directory whose name is a package
//     name: Java looks for such a resource only in the module of the package) are merged into one,
//     in class-path order, the first entry of a name winning, as on the class path; their
//     META-INF/services files are concatenated;
//   - classes of packages that a module of the runtime holds are left out (on the class path the
//     runtime's classes shadow them; in a module they would stop Java);
//   - a module-info.class is left out (a JAR on the class path is no named module);
//   - classes of the unnamed package go to the class path (the launcher's directory);
//   - each module is named validly and uniquely (the file name, or Automatic-Module-Name);
//   - a provider that a META-INF/services file names goes with the module that holds its package;
//     one that no JAR holds is left out (Java refuses an automatic module naming one it lacks).
// A JAR changed so loses its signature files (META-INF/*.SF, .RSA, .DSA, .EC, SIG-*) and its
// META-INF/INDEX.LIST; any other JAR is copied as it is.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::pack {

// The modules of the Java runtime the application is packed with, and the packages of their
// classes (package name to module name).
struct RuntimeModules {
  std::set<std::string> modules;
  std::map<std::string, std::string> packages;
};

struct OutputModule {
  std::string name;                  // the module's, and its file's, name.jar
  std::vector<std::string> sources;  // the JARs it is made of, in class-path order
  bool copied = false;               // the first source as it is
};

struct Outcome {
  std::vector<std::string> class_path;       // every JAR, in class-path order
  std::vector<OutputModule> modules;         // in class-path order
  std::string main_class;                    // the main JAR's Main-Class, or empty
  std::string main_module;                   // the module made of the main JAR, or empty
  std::vector<std::string> unnamed_classes;  // written to the class directory
  std::vector<std::string> notes;            // what was changed, for a person
  std::vector<std::string> warnings;         // what may not work as on the class path
};

// The class path of `main_jar` (may be empty) and `jars`: the main JAR, then the JARs its
// manifest's Class-Path names (relative to its directory; followed in turn), then the other JARs
// of `jars` in their order; each JAR once. Entries that are no JAR file are left out with a
// warning. Nullopt, with `error`, when a JAR cannot be read.
std::optional<std::vector<std::string>> ClassPathOrder(const std::string& main_jar,
                                                       const std::vector<std::string>& jars,
                                                       std::vector<std::string>& warnings,
                                                       std::string& error);

// A valid module name made of the name Java derives from `file_name` ("commons-io-2.11.0.jar":
// commons.io): a part that starts with a digit gets a "v" before it, a part that is a Java keyword
// an upper-case first letter, an empty name is "jar". The result is kept by the derivation.
std::string ValidModuleName(std::string_view file_name);

// The manifest `manifest` (its text, or empty for none) with Automatic-Module-Name set to `name`
// and, when `multi_release`, Multi-Release: true; other attributes kept, lines wrapped at 72 bytes.
std::string ManifestWith(std::string_view manifest, std::string_view name, bool multi_release);

// Writes the modules of the class path `class_path` to `modules_dir`/NAME.jar and the unnamed
// package's classes to `classes_dir`; both directories exist. Nullopt with `error` when a JAR
// cannot be read or written.
std::optional<Outcome> MakeModules(const std::vector<std::string>& class_path,
                                   const std::string& main_jar, const RuntimeModules& runtime,
                                   const std::string& modules_dir, const std::string& classes_dir,
                                   std::string& error);

// The named modules of `module_path` that require an automatic module, directly or through other
// modules of the path (jlink cannot link them: they go on the module path beside it), each with
// the automatic module it needs: "NAME AUTOMATIC LOCATION" in path order. `runtime_needs` gets the
// modules that they require and that are not on the path (the runtime's, which must be linked for
// them), each once.
std::vector<std::string> ModulesNeedingAutomatic(const std::string& module_path,
                                                 std::vector<std::string>& runtime_needs);

// The class of a JavaFX application's windows (X11's WM_CLASS), which JavaFX takes from the class
// it launches: `main_class` when it extends javafx.application.Application (at any depth), else
// the first class that the main class names and that extends it; empty when neither does. The
// classes are read from `class_dir` (the class path) and the modules of `module_path`.
std::string ApplicationClass(const std::string& main_class, const std::string& class_dir,
                             const std::string& module_path);

}  // namespace launcher::pack
