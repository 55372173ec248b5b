// The rule about line 4: the main class, its file below the launcher's directory, and where the
// launcher lies among the application's classes.

#include <string>

#include "check/classes/files.h"
#include "check/facts.h"
#include "check/rules/rules.h"
#include "check/suggest.h"
#include "check/text.h"

namespace launcher::check {
namespace {

constexpr std::string_view kFileExtensions[] = {".class", ".java"};

Problem& Add(Problems& problems, std::string what, std::string fix, Precision precision) {
  Problem& problem = problems.Add(4, std::move(what), std::move(fix));
  problem.precision = precision;
  problem.topic = "main class";
  problem.at_start = true;  // Java loads the main class in its dry run
  return problem;
}

// Where the launcher lies in a package directory of the main class (its class file beside the
// launcher, holding the class line 4 names): the directory above the packages, or empty.
std::string PackageRootAbove(const Configuration& configuration, const std::string& main_class) {
  const std::string_view package = PackageOf(main_class);
  // A class in no package has no package directory for the launcher to lie in.
  if (package.empty()) return "";
  const std::string directory(configuration.launcher.directory.view());
  // The package path gets a slash on each side, so that a directory ending in "xp/" is not
  // mistaken for one ending in "/p/".
  std::string package_path = "/";
  package_path.append(PackagePath(package)).push_back('/');
  if (!directory.ends_with(package_path)) return "";
  // The simple name is what follows the package and its dot: "App" for "p.App".
  const std::string_view simple = std::string_view(main_class).substr(package.size() + 1);
  // The file beside the launcher must hold the very class, or it is another one.
  if (!Exists(ClassFilePath(directory, simple))) return "";
  // The kept length includes package_path's leading slash. For directory "/srv/app/p/" (11 bytes)
  // and package_path "/p/" (3 bytes), 11 - 3 + 1 = 9 gives "/srv/app/".
  return directory.substr(0, directory.size() - package_path.size() + 1);
}

}  // namespace

void MainClassRule(const Configuration& configuration, Problems& problems) {
  const Application& application = configuration.application;
  const std::string_view received = configuration.Received(4);
  if (!application.analysed || received.empty()) return;
  const std::string directory(configuration.launcher.directory.view());
  for (const std::string_view extension : kFileExtensions) {
    // The value must be longer than the extension, so ".class" alone is not taken for a file. For
    // example, "com/x/App.class" becomes "com/x/App".
    if (received.ends_with(extension) && received.size() > extension.size()) {
      std::string class_name(received.substr(0, received.size() - extension.size()));
      // Slashes become dots, turning the file's path into the class name "com.x.App".
      for (char& c : class_name) c = c == '/' ? '.' : c;
      Add(problems, "the value names a file, not a class",
          "write the class's name on line 4: " + ShellWord(class_name) + " (its file lies at " +
              ShortWord(ClassFilePath(directory, class_name)) + ")",
          Precision::kDiagnosis);
      return;
    }
  }
  const std::string main_class = MainClassName(configuration);
  const MainClassFile& file = application.main_class;
  switch (file.state) {
    // With kNone there is no file to judge, so the rule ends here.
    case MainClassFile::State::kNone:
      return;
    case MainClassFile::State::kUnreadable:
      Add(problems,
          "the main class's file " + ShortWord(file.path) + " cannot be read (" + file.why + ")",
          file.directory
              ? "put the class file in place of the directory"
              : "let the user who starts the launcher read it: chmod a+r " + ShortWord(file.path),
          Precision::kDiagnosis);
      return;
    case MainClassFile::State::kNotAClass:
      Add(problems, "the main class's file " + ShortWord(file.path) + " is not a class file",
          "compile the main class again (javac), and put its class file there",
          Precision::kDiagnosis);
      return;
    case MainClassFile::State::kRead:
      if (file.content.name != main_class) {
        Add(problems,
            "the class file " + ShortWord(file.path) + " holds the class " +
                Printable(file.content.name),
            "write " + Printable(file.content.name) + " on line 4, and keep its class file at " +
                ShortWord(ClassFilePath(directory, file.content.name)),
            Precision::kDiagnosis);
      }
      return;
    case MainClassFile::State::kAbsent:
      break;
  }
  // Found in a module Java resolves, or by Java itself.
  const std::optional<DryRun>& run = configuration.dry_run;
  // The absence of the file below the launcher's directory is no problem when a module holds the
  // class or the dry run exited with status 0.
  if (application.references.main_found ||
      (run && run->end == DryRun::End::kExited && run->status == 0)) {
    return;
  }
  // This case is tried before the generic "no class file" message, because it explains the absence
  // and gives a move that fixes it.
  if (const std::string root = PackageRootAbove(configuration, main_class); !root.empty()) {
    Add(problems,
        "the launcher lies in the package directory " + ShortWord(directory) +
            " of the main class, not in the directory above its packages, " + ShortWord(root),
        "move the launcher to " + ShortWord(root) + " (mv " +
            ShellWord(std::string(configuration.launcher.path.view())) + " " + ShellWord(root) +
            ") and start it as before",
        Precision::kDiagnosis);
    return;
  }
  // Closest looks for a near name among the application's classes; with none, the fix describes
  // where a class in a package belongs.
  const std::optional<std::string> closest = Closest(main_class, application.classes);
  std::string what = "there is no class file " + ShortWord(file.path) +
                     " below the launcher's directory for the main class " + Visible(main_class);
  if (closest) what += "; did you mean " + Printable(*closest) + "?";
  Add(problems, what,
      closest ? "write " + Printable(*closest) + " on line 4"
              : "correct line 4, or put the class file there (a class in a package pkg lies in "
                "pkg/ below the launcher's directory)",
      Precision::kFinding);
}

}  // namespace launcher::check
