// launcher-pack-jars: the class path of an application of plain JARs made into the automatic
// modules that launcher-pack puts on the launcher's module path (see class_path.h and the manual
// page launcher-pack-jars(1)). launcher-pack runs it; it writes what it did on standard output,
// one line each, TAB-separated: "class-path PATH", "module NAME", "main-class CLASS",
// "main-module NAME", "note TEXT", "warning TEXT" (and "class NAME" for each class of a runtime
// image, with --image-classes; "module NAME" and "missing ARCHIVE CLASS NAMED" with
// --module-deps). A failure is one line on standard error and exit status 1; a
// wrong command line exit status 2. Its mode --exchange puts launcher-pack's new output in the
// place of the earlier one (exchange.h).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "check/classes/files.h"
#include "check/classes/module_path.h"
#include "check/classes/runtime_image.h"
#include "packaging/jars/class_path.h"
#include "packaging/jars/exchange.h"
#include "packaging/jars/javafx_use.h"
#include "packaging/jars/module_deps.h"
#include "platform/syscall.h"

namespace {

using launcher::pack::RuntimeModules;

// Begins every error line; the view spans a whole literal, so data() ends in the NUL that %s
// needs.
constexpr std::string_view kProgram = "launcher-pack-jars";
// 64 << 20 is 67,108,864 bytes, the most that ReadRuntimePackages reads of the packages file.
constexpr std::size_t kMaxPackagesFileBytes = 64 << 20;

// Printed whole by --help on standard output, and after the message of each command-line error on
// standard error.
constexpr std::string_view kUsage =
    "Usage: launcher-pack-jars --modules DIR --classes DIR\n"
    "                          (--runtime-packages FILE | --runtime-image IMAGE)\n"
    "                          [--system-modules DIR] [--main-jar JAR] [JAR...]\n"
    "Makes the class path of JAR (the main JAR first, then those its manifest's Class-Path\n"
    "names, then the other JARs) into automatic modules in DIR (--modules), and the classes\n"
    "of the unnamed package into the class directory (--classes). FILE holds the runtime's\n"
    "packages, \"MODULE PACKAGE\" a line, or IMAGE is the runtime's module image\n"
    "(JAVA_HOME/lib/modules); --system-modules names a directory of further modules of the\n"
    "runtime (JavaFX's).\n"
    "       launcher-pack-jars --image-classes IMAGE\n"
    "Names each class of the module image IMAGE (JAVA_HOME/lib/modules), as in a class file.\n"
    "       launcher-pack-jars --application-class CLASS --classes DIR --module-path PATH\n"
    "Names the JavaFX Application class that the main class CLASS launches, whose name\n"
    "JavaFX gives its windows.\n"
    "       launcher-pack-jars --unlinkable PATH\n"
    "Names the named modules of the module path PATH that require an automatic module.\n"
    "       launcher-pack-jars --javafx-use --classes DIR --module-path PATH\n"
    "Names the first class or module of the application (the classes and JARs below DIR,\n"
    "the modules of PATH) that uses JavaFX, or says that it holds JavaFX itself.\n"
    "       launcher-pack-jars --module-deps --runtime-image IMAGE [--module-path PATH] FILE...\n"
    "Names the modules of the runtime (module image IMAGE) and of PATH that the classes of\n"
    "FILE (JARs and directories of classes) name, \"module NAME\" a line, and each class\n"
    "named that none of them holds, \"missing FILE CLASS NAMED\", by the class that names it.\n"
    "       launcher-pack-jars --exchange NEW OLD\n"
    "Exchanges the names NEW and OLD in one step; exit status 3 when their file system\n"
    "cannot (nothing is changed then).\n";

// The exit status of --exchange when the file system cannot exchange names.
constexpr int kExchangeRefused = 3;

// Writes one "KIND<TAB>TEXT" line; %.*s with the sizes, because a string_view need not end in NUL.
// An empty text still gives the TAB, as in "javafx-own\t".
void Print(std::string_view kind, std::string_view text) {
  std::printf("%.*s\t%.*s\n", static_cast<int>(kind.size()), kind.data(),
              static_cast<int>(text.size()), text.data());
}

// Status 1, the status of each failure that is not a wrong command line.
int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram.data(), message.c_str());
  return 1;
}

// Status 2, kept for a wrong command line.
int Usage(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n%s", kProgram.data(), message.c_str(), kUsage.data());
  return 2;
}

// launcher-pack-jars --exchange NEW OLD.
int Exchange(const std::string& new_name, const std::string& old_name) {
  // Status 0 when exchanged, kExchangeRefused (3) when the file system refuses, so that
  // launcher-pack can replace the output in another way, and 1 for any other failure, for example
  // "NEW, OLD: cannot be exchanged: " followed by the error's description.
  const launcher::pack::ExchangeResult result = launcher::pack::ExchangeNames(new_name, old_name);
  if (result.outcome == launcher::pack::ExchangeOutcome::kExchanged) return 0;
  char unknown[32];
  std::string message = new_name;
  message.append(", ").append(old_name).append(": ");
  if (result.outcome == launcher::pack::ExchangeOutcome::kRefused) {
    message.append("their file system cannot exchange two names (");
    message.append(launcher::ErrorDescription(result.error, unknown)).append(")");
    // Fail's status 1 is passed over: a refusal has its own status.
    Fail(message);
    return kExchangeRefused;
  }
  message.append("cannot be exchanged: ");
  return Fail(message.append(launcher::ErrorDescription(result.error, unknown)));
}

// Each line is "MODULE PACKAGE", split at its first space: "java.base java.lang" adds the module
// java.base and maps the package java.lang to it. A line without a space adds only a module; empty
// lines are skipped.
bool ReadRuntimePackages(const std::string& path, RuntimeModules& runtime, std::string& error) {
  const std::optional<std::string> text =
      launcher::check::ReadRegularFile(path, kMaxPackagesFileBytes, error);
  if (!text) {
    error = path + ": " + error;
    return false;
  }
  std::string_view lines = *text;
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    // With no newline left, the rest is the last line and the loop ends after it, so a file need
    // not end in a newline.
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    const std::size_t blank = line.find(' ');
    if (line.empty()) continue;
    if (blank == std::string_view::npos) {
      runtime.modules.emplace(line);
      continue;
    }
    // Everything after the first space is the package, so "m a b" maps the package "a b" to m.
    runtime.modules.emplace(line.substr(0, blank));
    runtime.packages.emplace(line.substr(blank + 1), line.substr(0, blank));
  }
  return true;
}

// The runtime's packages and modules, read from its module image.
bool ReadRuntimeImage(const std::string& path, RuntimeModules& runtime, std::string& error) {
  std::optional<launcher::check::RuntimeImage> image =
      launcher::check::ReadRuntimeImage(path, error);
  if (!image) {
    error = path + ": " + error;
    return false;
  }
  for (auto& [package, module] : image->packages) {
    // The module is copied into modules before it is moved into packages; the other order would
    // insert an emptied string.
    runtime.modules.insert(module);
    runtime.packages.emplace(package, std::move(module));
  }
  // Adds modules that hold no package too.
  for (const auto& [module, descriptor] : image->modules) runtime.modules.insert(module);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string modules_dir, classes_dir, packages_file, system_modules, main_jar;
  std::string application_of, module_path, unlinkable, runtime_image, image_classes;
  bool javafx_use = false, module_deps = false;
  std::vector<std::string> jars;
  // Checked before the loop and only as the first argument, because the loop would take NEW and
  // OLD for JARs.
  if (argc > 1 && std::string_view(argv[1]) == "--exchange") {
    if (argc != 4) return Usage("--exchange needs two names, NEW and OLD");
    return Exchange(argv[2], argv[3]);
  }
  // Arguments not starting with "--" are JARs (FILEs for --module-deps); only --javafx-use and
  // --module-deps take no value; any other option takes the next argument even if it begins with
  // "--", and a repeated option keeps its last value.
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    }
    if (option.substr(0, 2) != "--") {
      jars.emplace_back(option);
      continue;
    }
    if (option == "--javafx-use") {
      javafx_use = true;
      continue;
    }
    if (option == "--module-deps") {
      module_deps = true;
      continue;
    }
    if (i + 1 >= argc) return Usage(std::string(option) + " needs a value");
    const std::string value = argv[++i];
    if (option == "--modules")
      modules_dir = value;
    else if (option == "--classes")
      classes_dir = value;
    else if (option == "--runtime-packages")
      packages_file = value;
    else if (option == "--runtime-image")
      runtime_image = value;
    else if (option == "--image-classes")
      image_classes = value;
    else if (option == "--system-modules")
      system_modules = value;
    else if (option == "--main-jar")
      main_jar = value;
    else if (option == "--application-class")
      application_of = value;
    else if (option == "--module-path")
      module_path = value;
    else if (option == "--unlinkable")
      unlinkable = value;
    else
      return Usage("unknown option: " + std::string(option));
  }
  // The modes are tried in this order, and the first one set decides; options that the mode does
  // not read are ignored.
  if (!image_classes.empty()) {
    std::string error;
    const std::optional<launcher::check::RuntimeImage> image = launcher::check::ReadRuntimeImage(
        image_classes, error, launcher::check::ImageClasses::kListed);
    if (!image) return Fail(image_classes + ": " + error);
    for (const std::string& name : image->classes) Print("class", name);
    // Output is buffered, so a failed write may show only when flushed; it then turns status 0
    // into 1.
    return std::fflush(stdout) == 0 ? 0 : Fail("standard output: cannot be written");
  }
  if (module_deps) {
    if (runtime_image.empty()) return Usage("--module-deps needs --runtime-image");
    std::string error;
    const std::optional<launcher::pack::ModuleDeps> deps =
        launcher::pack::FindModuleDeps(jars, runtime_image, module_path, error);
    if (!deps) return Fail(error);
    for (const std::string& module : deps->modules) Print("module", module);
    for (const launcher::pack::MissingReference& missing : deps->missing) {
      std::string line = missing.archive;
      // The three fields are joined by TABs, giving four fields with the kind: "missing", archive,
      // class, class named.
      line.append("\t").append(missing.by).append("\t").append(missing.referenced);
      Print("missing", line);
    }
    return std::fflush(stdout) == 0 ? 0 : Fail("standard output: cannot be written");
  }
  if (!unlinkable.empty()) {
    std::vector<std::string> runtime_needs;
    for (const std::string& line :
         launcher::pack::ModulesNeedingAutomatic(unlinkable, runtime_needs)) {
      Print("unlinkable", line);
    }
    // ModulesNeedingAutomatic fills runtime_needs, printed as "requires" lines after all the
    // "unlinkable" ones.
    for (const std::string& module : runtime_needs) Print("requires", module);
    return std::fflush(stdout) == 0 ? 0 : Fail("standard output: cannot be written");
  }
  if (javafx_use) {
    const launcher::pack::JavaFxUse use = launcher::pack::FindJavaFxUse(classes_dir, module_path);
    // FindJavaFxUse returns with an empty user once own is set, so at most one of these two lines
    // is printed.
    if (use.own) Print("javafx-own", "");
    if (!use.user.empty()) Print("javafx-user", use.user);
    return std::fflush(stdout) == 0 ? 0 : Fail("standard output: cannot be written");
  }
  if (!application_of.empty()) {
    const std::string found =
        launcher::pack::ApplicationClass(application_of, classes_dir, module_path);
    // Nothing is printed when no class is found; the status is 0 all the same.
    if (!found.empty()) Print("application-class", found);
    return std::fflush(stdout) == 0 ? 0 : Fail("standard output: cannot be written");
  }
  // The equality holds when both of the runtime's sources are given or neither, and exactly one is
  // required.
  if (modules_dir.empty() || classes_dir.empty() ||
      packages_file.empty() == runtime_image.empty()) {
    return Usage(
        "--modules, --classes and one of --runtime-packages and --runtime-image are needed");
  }

  std::string error;
  RuntimeModules runtime;
  if (!packages_file.empty() && !ReadRuntimePackages(packages_file, runtime, error)) {
    return Fail(error);
  }
  if (!runtime_image.empty() && !ReadRuntimeImage(runtime_image, runtime, error)) {
    return Fail(error);
  }
  // The further modules' packages are added like the runtime's own, so their classes count as the
  // runtime's when the modules are made.
  if (!system_modules.empty()) {
    const launcher::check::ModulePath path = launcher::check::ScanModulePath(system_modules);
    for (const launcher::check::Module& module : path.modules) {
      runtime.modules.insert(module.descriptor.name);
      for (const std::string& package : module.descriptor.packages) {
        runtime.packages.emplace(package, module.descriptor.name);
      }
    }
  }
  // ClassPathOrder's warnings are printed after the notes but before MakeModules' own warnings.
  std::vector<std::string> warnings;
  const std::optional<std::vector<std::string>> class_path =
      launcher::pack::ClassPathOrder(main_jar, jars, warnings, error);
  if (!class_path) return Fail(error);
  const std::optional<launcher::pack::Outcome> outcome =
      launcher::pack::MakeModules(*class_path, main_jar, runtime, modules_dir, classes_dir, error);
  if (!outcome) return Fail(error);
  // Lines come out by kind, in the order of the program's opening comment: class-path, module,
  // main-class, main-module, note, warning.
  for (const std::string& jar : outcome->class_path) Print("class-path", jar);
  for (const launcher::pack::OutputModule& module : outcome->modules) Print("module", module.name);
  if (!outcome->main_class.empty()) Print("main-class", outcome->main_class);
  if (!outcome->main_module.empty()) Print("main-module", outcome->main_module);
  for (const std::string& note : outcome->notes) Print("note", note);
  for (const std::string& warning : warnings) Print("warning", warning);
  for (const std::string& warning : outcome->warnings) Print("warning", warning);
  return std::fflush(stdout) == 0 ? 0 : Fail("standard output: cannot be written");
}
