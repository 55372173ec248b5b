// Java class files read from their bytes: the class's name, the classes it names, whether it has a
// main method, and module descriptors (module-info.class). The bytes may come from anywhere (a
// JAR of the module path, a directory anyone could write to), so every length, count and index is
// checked against the bytes and the constant pool before it is used: a truncated or hostile class
// file gives nullopt, never a crash, a read outside the bytes or an allocation larger than a
// fixed multiple of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher::check {

struct ClassFile {
  // Binary name with dots: app.Main (nested: app.Main$Inner).
  std::string name;
  std::uint16_t major_version = 0;
  // The class it extends (binary name with dots); empty for java.lang.Object.
  std::string super_name;
  // Every other class it names: the classes of its constant pool and the classes in the
  // descriptors of its fields and methods and of the fields, methods and method types it uses.
  // Binary names with dots, sorted, unique; no arrays (their element class instead) or
  // primitives. Generic signatures and annotations are left out: a class named only there is
  // erased or skipped by Java and never has to be loaded.
  std::vector<std::string> references;
  // Only when asked for (ClassNames::kAll), binary names with dots, sorted, unique, the class
  // itself and those of `references` left out:
  //  - `annotations`: the types of the runtime-visible annotations of the class, its fields and
  //    methods and their parameters (not of the annotations nested in their values), and the
  //    classes of the generic signatures of the class, its fields and methods: what reflection
  //    reads;
  //  - `mentioned`: the classes named elsewhere in the constant pool and in neither list before:
  //    in other annotations (invisible ones, the enums and classes of their values), the
  //    signatures of local variables and any other descriptor the pool holds, the text of
  //    string constants aside. What a list of the modules a class may touch counts too, to
  //    count too many rather than too few.
  std::vector<std::string> annotations;
  std::vector<std::string> mentioned;
};

enum class ClassNames { kReferences, kAll };

// The class file `bytes`, or nullopt when it is not one (bad magic, truncated, an index out of
// range or to a constant of the wrong kind, a name that is not a class name).
std::optional<ClassFile> ReadClassFile(std::string_view bytes,
                                       ClassNames names = ClassNames::kReferences);

// A module-info.class.
struct ModuleDescriptor {
  std::string name;
  // The modules it requires (java.base included), in the file's order. (Not `requires`, which
  // is a keyword of C++20.)
  std::vector<std::string> required;
  // Those of `required` that are `requires static`: needed at compile time only, and not
  // resolved for this module at run time.
  std::vector<std::string> required_static;
  // Those of `required` that are `requires transitive`: every module that reads this one reads
  // them too.
  std::vector<std::string> required_transitive;
  // The packages it exports to every module (binary names with dots).
  std::vector<std::string> exports;
  // The packages it exports to some modules only, each with the modules it names.
  std::vector<std::pair<std::string, std::vector<std::string>>> exports_to;
  // Its ModulePackages attribute where present (else filled by the caller from the content).
  std::vector<std::string> packages;
  std::vector<std::string> uses;      // service names
  std::vector<std::string> provides;  // service names
};

// The module descriptor `bytes`, or nullopt when it is not one (not a class file, no Module
// attribute, an index out of range).
std::optional<ModuleDescriptor> ReadModuleInfo(std::string_view bytes);

// Whether `name` is a binary class or package name with dots: segments that are not empty and
// hold none of . ; [ / and no NUL. (An empty package name, the unnamed package, is not one.)
bool IsBinaryName(std::string_view name);

// Whether `word` is one of Java's reserved words or literals (true, false, null), which no
// identifier may be.
bool IsJavaKeyword(std::string_view word);

// Whether `name` is a module or package name: Java identifiers (no digit first; letters, digits, _
// and $; not a reserved word) separated by dots.
bool IsQualifiedName(std::string_view name);

// The package of the binary class name `class_name`: everything before its last dot, or empty for
// a class of the unnamed package.
std::string_view PackageOf(std::string_view class_name);

}  // namespace launcher::check
