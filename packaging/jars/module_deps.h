// The modules that an application's classes need and the classes they name that nothing holds,
// read from the class files themselves: what launcher-pack asked of the JDK's jdeps
// (--print-module-deps and --missing-deps), without starting a Java program twice.
//
// Every class file of the analysed files (directories of class files and JARs; of a multi-release
// JAR its base entries only, module-info.class aside) is read, and every class it names counts: its
// constant pool's classes, the descriptors of its fields and methods and of those it uses, its
// generic signatures and annotations (ClassNames::kAll). Too many modules cost a pack a little
// size; too few break the application. A class named is looked for among the analysed classes,
// then in the runtime's image, then in the modules of the module path; the module that holds it
// is needed, unless it is an automatic one (which stays outside the runtime, as the analysed JARs
// do). A class that none of them holds is missing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace launcher::pack {

struct MissingReference {
  std::string archive;     // the file name of the analysed JAR or directory of the class
  std::string by;          // the class that names it
  std::string referenced;  // the class named
};

struct ModuleDeps {
  std::vector<std::string> modules;  // sorted, each once
  // By analysed file, in the order given, then by class and by the class named, in name order.
  std::vector<MissingReference> missing;
};

// The needs of the classes of `analysed` against the runtime whose module image is `image`
// (JAVA_HOME/lib/modules) and the module path `module_path` (':'-separated; may be empty).
// Nullopt, with `error`, when the image or an analysed file cannot be read, or a class file of
// them is not one.
std::optional<ModuleDeps> FindModuleDeps(const std::vector<std::string>& analysed,
                                         const std::string& image, const std::string& module_path,
                                         std::string& error);

}  // namespace launcher::pack
