// The rules about lines 2 and 3: the module path, the modules named, and what the application's
// classes need of them.

#include <algorithm>

#include "check/classes/files.h"
#include "check/facts.h"
#include "check/rules/rules.h"
#include "check/text.h"

namespace launcher::check {
namespace {

bool IsJavaFx(std::string_view class_name) { return class_name.starts_with("javafx."); }

// Line 3 with `root` written as `replacement`.
std::string Line3Replacing(const Configuration& configuration, const std::string& root,
                           const std::string& replacement) {
  std::string line;
  for (const std::string& other : configuration.application.roots) {
    line += (line.empty() ? "" : ",") + (other == root ? replacement : other);
  }
  return line;
}

}  // namespace

void ModulePathRule(const Configuration& configuration, Problems& problems) {
  if (!ValuesKnown(configuration)) return;
  std::string_view rest = configuration.Received(2);
  std::string missing;
  while (!rest.empty()) {
    // The path is split on ':'. For example, "a::b" yields "a", "" and "b", and the empty entry is
    // skipped below. A trailing colon in "a:" leaves rest empty and ends the loop.
    const std::size_t colon = rest.find(':');
    const std::string entry(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // An entry that cannot be looked at (a link in a loop) is not passed over: Java stops at it.
    if (!entry.empty() && StatusOf(entry).kind == PathKind::kMissing) {
      missing += (missing.empty() ? "" : ", ") + Visible(entry);
    }
  }
  if (!missing.empty()) {
    Problem& problem = problems.Add(
        2,
        "the module path names what does not exist: " + missing +
            " (Java passes over it without a word)",
        "correct line 2: directories of modules or modular JAR files, separated by \":\"; a "
        "relative one is taken from the working directory");
    problem.topic = "module path entries";
    problem.at_start = true;
    // A module Java then does not find is most likely in the entry that is not there, unless line
    // 3 names one close to a module that is found (see ModuleNameRule).
    for (const std::string& root : UnknownRoots(configuration)) {
      // An unknown root that has a close module name is left out of the claims, since
      // ModuleNameRule offers that name instead.
      if (!ClosestModule(configuration, root)) problem.claims.push_back("module " + root);
    }
    // So are the classes the application uses that nothing the check found holds.
    for (const MissingClass& unfound : configuration.application.references.missing) {
      // Only classes whose package nothing the check found holds (kNowhere) are claimed. Classes
      // missing for other reasons have explanations of their own.
      if (unfound.kind == MissingClass::Kind::kNowhere) {
        problem.claims.push_back("class " + unfound.referenced);
      }
    }
  }
  // Each unreadable entry is a separate problem, because Java stops at it rather than passing over
  // it.
  for (const std::string& unreadable : configuration.application.module_path.unreadable) {
    Problem& problem =
        problems.Add(2, "Java cannot use an entry of the module path: " + Printable(unreadable),
                     "replace or remove it: Java stops at a module file it cannot read");
    problem.topic = "boot layer";
    problem.at_start = true;
  }
}

void ModuleNameRule(const Configuration& configuration, Problems& problems) {
  const bool entry_missing = ModulePathEntryMissing(configuration);
  for (const std::string& root : UnknownRoots(configuration)) {
    const std::optional<std::string> closest = ClosestModule(configuration, root);
    if (entry_missing && !closest) continue;  // the missing entry of line 2 explains it
    Problem& problem = problems.Add(
        3,
        "there is no module " + Visible(root) +
            " on the module path of line 2, nor in the Java runtime" +
            (closest ? "; did you mean " + Visible(*closest) + "?" : ""),
        closest ? "write " + Visible(*closest) +
                      " on line 3: " + Visible(Line3Replacing(configuration, root, *closest))
                : "correct the module's name on line 3, or put the directory that holds module " +
                      Visible(root) + " on line 2");
    problem.topic = "module " + root;
    problem.at_start = true;
    // The module meant is the one the application's classes may miss.
    if (closest) problem.claims.push_back("module " + *closest);
  }
}

void OwnModuleRule(const Configuration& configuration, Problems& problems) {
  const Application& application = configuration.application;
  if (!application.analysed || !application.own_module) return;
  const std::string& name = application.own_module->name;
  const auto named = std::find(application.roots.begin(), application.roots.end(), name);
  if (named == application.roots.end() || application.module_path.Find(name) != nullptr) return;
  // What the application's own module needs is what line 3 is for: the fix adds it, and so
  // explains that the application's classes miss it.
  std::vector<std::string> added;
  std::string needed;
  for (const std::string& required : application.own_module->required) {
    // java.base needs no naming, and a module requiring itself adds nothing.
    if (required == "java.base" || required == name) continue;
    const auto is_static = std::find(application.own_module->required_static.begin(),
                                     application.own_module->required_static.end(), required);
    if (is_static != application.own_module->required_static.end()) continue;
    if (std::find(application.roots.begin(), application.roots.end(), required) !=
        application.roots.end())
      continue;
    // Each needed module gets a leading comma. For example, Line3Without giving "a" plus ",b,c"
    // makes "a,b,c"; if it gives "", the line is ",b" until the comma is erased below.
    needed += "," + required;
    added.push_back("module " + required);
  }
  std::string line3 = Line3Without(configuration, name) + needed;
  if (!line3.empty() && line3.front() == ',') line3.erase(0, 1);
  Problem& problem = problems.Add(
      3,
      "module " + Visible(name) +
          " is the application's own module, whose module-info.class lies "
          "beside the launcher: its classes are on the class path, in no module, so Java does not "
          "find it as a module and it is not needed on line 3",
      line3.empty() ? "name on line 3 the modules the application uses instead (java.base when "
                      "it needs none beyond the Java runtime's)"
                    : "remove it from line 3: " + Visible(line3));
  problem.precision = Precision::kDiagnosis;
  problem.topic = "module " + name;
  problem.claims = std::move(added);
  problem.at_start = true;
}

void MainClassModuleRule(const Configuration& configuration, Problems& problems) {
  const Application& application = configuration.application;
  // A non-empty main_split names a resolved module that holds the main class's package while the
  // class file lies below the launcher's directory.
  if (application.analysed && !application.references.main_split.empty()) {
    // Its file lies below the launcher's directory, but a module resolved holds its package.
    const std::string main_class = MainClassName(configuration);
    const std::string& name = application.references.main_split;
    const std::string package(PackageOf(main_class));
    Problem& problem = problems.Add(
        3,
        "module " + Visible(name) + ", which Java resolves for line 3, holds package " +
            Visible(package) +
            ", the main class's: Java takes a package from one module alone, "
            "and looks for " +
            Visible(main_class) +
            " in that module, not below the launcher's "
            "directory, where its file lies",
        "give the application's package " + Visible(package) + " a name module " + Visible(name) +
            " does not use, or leave that module off line 3 if the application does not need it");
    problem.precision = Precision::kDiagnosis;
    problem.topic = "main class";
    problem.at_start = true;
    // The split case excludes the second case below, so at most one problem comes from this rule.
    return;
  }
  // The second case applies only when no module made the main class found and no file for it lies
  // below the launcher's directory.
  if (!application.analysed || application.references.main_found ||
      application.main_class.state != MainClassFile::State::kAbsent) {
    return;
  }
  const std::string main_class = MainClassName(configuration);
  const Module* module = application.module_path.OfPackage(PackageOf(main_class));
  if (module == nullptr || application.resolved.contains(module->descriptor.name)) return;
  const std::string& name = module->descriptor.name;
  Problem& problem = problems.Add(
      3,
      "the main class " + Visible(main_class) + " is in module " + Visible(name) +
          " on the module path of line 2, which line 3 does not add",
      "add " + Visible(name) + " to line 3: " + Visible(Line3With(configuration, name)));
  problem.precision = Precision::kDiagnosis;
  // Claiming "main class" ties this explanation to any problem about the main class not being
  // found.
  problem.claims.push_back("main class");
  problem.at_start = true;
}

namespace {

// This fix is shared by the JavaFX case of AddMissing.
constexpr char kJavaFxFix[] =
    "put the directory of the JavaFX modules on line 2 (with Debian's openjfx: "
    "/usr/share/openjfx/lib), and javafx.controls on line 3";
constexpr char kStops[] = "Java would stop with NoClassDefFoundError when it comes to it";
constexpr char kIllegal[] = "Java would stop with IllegalAccessError when it comes to it";

// "Main" or "Main (module app.main)".
std::string ClassOf(const MissingClass& missing) {
  return Printable(missing.by) +
         (missing.from.empty() ? "" : " (in module " + Visible(missing.from) + ")");
}

// The runtime of line 1 with `module` added, as jlink is told it.
std::string ModulesWith(const Application& application, const std::string& module) {
  std::string modules;
  for (const std::string& name : application.runtime.modules) modules += name + ",";
  return modules + module;
}

// Files one problem for a class Java would not find or allow, chosen by its kind. kNowhere falls
// through to three further cases tried in order: JavaFX, a platform module the runtime lacks, and
// otherwise a library. The problem is returned so the caller can mark it as a note.
Problem& AddMissing(const Configuration& configuration, const MissingClass& missing,
                    Problems& problems) {
  const Application& application = configuration.application;
  const std::string uses =
      "the application's class " + ClassOf(missing) + " uses " + Printable(missing.referenced);
  const std::string package(PackageOf(missing.referenced));
  switch (missing.kind) {
    case MissingClass::Kind::kNotAdded: {
      Problem& problem =
          problems.Add(3,
                       uses + ", from module " + Visible(missing.module) +
                           " on the module path, which line 3 does not add: " + kStops,
                       "add " + Visible(missing.module) +
                           " to line 3: " + Visible(Line3With(configuration, missing.module)));
      problem.topic = "module " + missing.module;
      problem.claims.push_back("class " + missing.referenced);
      if (IsJavaFx(missing.referenced)) problem.claims.push_back("javafx");
      return problem;
    }
    // The module is present but lacks the class; a version mismatch is offered as a question, not
    // a finding.
    case MissingClass::Kind::kMissingInModule: {
      Problem& problem = problems.Add(
          "classes",
          uses + ", which module " + Visible(missing.module) +
              " of the module path lacks (another version of it than the one the application "
              "was compiled against?)",
          "put on line 2 the version of module " + Visible(missing.module) +
              " the application was built with");
      problem.topic = "class " + missing.referenced;
      return problem;
    }
    case MissingClass::Kind::kSplit: {
      Problem& problem = problems.Add(
          3,
          uses + ", whose file lies below the launcher's directory, but module " +
              Visible(missing.module) + " holds its package " + Visible(package) +
              " too: Java takes a package from one module alone, and looks for it there (" +
              kStops + ")",
          "give the application's package " + Visible(package) + " a name module " +
              Visible(missing.module) +
              " does not use, or leave that module off line 3 if "
              "the application does not need it");
      problem.topic = "class " + missing.referenced;
      return problem;
    }
    case MissingClass::Kind::kMissingHere: {
      Problem& problem =
          problems.Add("classes",
                       uses +
                           ", which is missing from the application's classes below the launcher's "
                           "directory",
                       "copy all of the application's classes below the launcher's directory");
      problem.topic = "class " + missing.referenced;
      return problem;
    }
    case MissingClass::Kind::kNowhere:
      break;
    // The message names the class path or the using module depending on whether `from` is empty.
    case MissingClass::Kind::kNotExported: {
      Problem& problem = problems.Add(
          "classes",
          uses + " of module " + Visible(missing.module) + ", which does not export package " +
              Visible(package) +
              (missing.from.empty() ? " to the class path"
                                    : " to module " + Visible(missing.from)) +
              ": " + kIllegal,
          "use only the packages module " + Visible(missing.module) + " exports, or export " +
              Visible(package) + " in its module-info.java (exports " + package +
              ";) and build it again");
      problem.topic = "class " + missing.referenced;
      return problem;
    }
    // The using module exists but does not require the module that holds the class.
    case MissingClass::Kind::kNotRead: {
      Problem& problem = problems.Add("classes",
                                      uses + " of module " + Visible(missing.module) +
                                          ", which module " + Visible(missing.from) +
                                          " does not read (its module-info.class does not require "
                                          "it): " +
                                          kIllegal,
                                      "add \"requires " + Printable(missing.module) +
                                          ";\" to the module-info.java of " +
                                          Visible(missing.from) + " and build it again");
      problem.topic = "class " + missing.referenced;
      return problem;
    }
  }
  // Nothing holds the package: JavaFX, a module the runtime was made without, or a library.
  if (IsJavaFx(missing.referenced)) {
    Problem& problem = problems.Add(
        3,
        uses +
            ", a class of JavaFX, whose modules neither the module path of line 2 nor the "
            "Java runtime holds: " +
            kStops,
        kJavaFxFix);
    problem.topic = "javafx";
    problem.claims.push_back("class " + missing.referenced);
    return problem;
  }
  if (const std::string module = PlatformModuleOf(package); !module.empty()) {
    Problem& problem = problems.Add(
        1,
        uses + ", from module " + Visible(module) + ", which the Java runtime of line 1 " +
            "was made without (it has " + std::to_string(application.runtime.modules.size()) +
            (application.runtime.modules.size() == 1 ? " module" : " modules") + "): " + kStops,
        "make the runtime again with module " + module + " (jlink --add-modules " +
            ModulesWith(application, module) +
            " --output DIRECTORY), or name on line 1 a Java installation that has it" +
            InstalledJavasHint());
    problem.topic = "class " + missing.referenced;
    return problem;
  }
  Problem& problem = problems.Add(
      "classes",
      uses +
          ", but neither a module of the module path, nor the Java runtime, nor a directory "
          "below the launcher's directory holds its package " +
          Visible(package) + ": " + kStops,
      "put the library that holds " + Printable(missing.referenced) +
          " on line 2 (and its module on line 3), or its classes below the launcher's directory");
  problem.topic = "class " + missing.referenced;
  return problem;
}

}  // namespace

// Reports unreadable class files first, then each missing class, and finally a note with the count
// beyond the listed limit.
void MissingClassRule(const Configuration& configuration, Problems& problems) {
  const Application& application = configuration.application;
  if (!application.analysed) return;
  const std::string main_class = MainClassName(configuration);
  for (const std::string& unreadable : application.references.unreadable) {
    // "NAME (WHERE): WHY"; the main class's own file is line 4's (see MainClassRule).
    const std::string name = unreadable.substr(0, unreadable.find(" ("));
    if (name == main_class) continue;
    Problem& problem = problems.Add(
        "classes", "Java cannot load a class the application uses: " + Printable(unreadable),
        "put in its place the class file the application was built with");
    problem.topic = "class " + name;
  }
  for (const MissingClass& missing : application.references.missing) {
    Problem& problem = AddMissing(configuration, missing, problems);
    if (missing.guarded) {
      // The class that names it catches what Java throws for it: an optional dependency.
      problem.note = true;
      // The problem is still added but is turned into a note, and its text explains why the
      // application may start anyway.
      problem.what += "; but " + Printable(missing.by) +
                      " catches NoClassDefFoundError or LinkageError, so the application may do "
                      "without it, and the dry run, which loads the main class alone, did not "
                      "confirm it";
    }
  }
  // The classes beyond kMaxMissingClasses are counted, not listed, and reported as a single note
  // with an empty fix.
  if (application.references.missing_unlisted > 0) {
    Problem& problem = problems.Add(
        "classes",
        "and " + std::to_string(application.references.missing_unlisted) +
            " more classes or packages that Java would not find or allow, beyond the " +
            std::to_string(kMaxMissingClasses) + " the check lists",
        "");
    problem.note = true;
  }
}

}  // namespace launcher::check
