// The rules about what surrounds the application: a display for a JavaFX application, and Java's
// own verdict on the dry run.
#include <chrono>

#include "check/facts.h"
#include "check/rules/rules.h"
#include "check/text.h"
#include "check/verdict.h"

namespace launcher::check {
// Three rules each read the gathered Configuration and add what they find to Problems: a JavaFX
// application started with no display, Java's own verdict on the dry run, and the places where the
// check's own bounds cut its look at the application short. Each returns early when its facts are
// missing, so they do not depend on one another's order. DisplayRule reports only when the classes
// were analysed, neither DISPLAY nor WAYLAND_DISPLAY is set, JavaFX is available, and a class the
// walk from the main class reached uses it.
void DisplayRule(const Configuration& configuration, Problems& problems) {
  const Application& application = configuration.application;
  const Environment& environment = configuration.environment;
  if (!application.analysed || environment.display || environment.wayland_display) return;
  // JavaFX is there to be used: resolved from the module path, or part of the runtime; and a class
  // the walk from the main class reached uses it (the main class, or one it calls).
  const bool javafx = application.resolved.contains("javafx.graphics") ||
                      application.runtime.modules.contains("javafx.graphics");
  const std::string& user = application.references.javafx_user;
  // An empty javafx_user means no class the walk reached uses JavaFX, so nothing is said even when
  // JavaFX is resolved or in the runtime.
  if (!javafx || user.empty()) return;
  // The fix quotes the launcher as it was given, through ShellWord, so the xvfb-run command can be
  // pasted into a shell as it stands.
  problems.Add("environment",
               "neither DISPLAY nor WAYLAND_DISPLAY is set, and the application's class " +
                   Printable(user) +
                   " uses JavaFX, which needs a display: the application would stop with "
                   "\"Unable to open DISPLAY\" (this is no fault of init.ini)",
               "start the launcher in a graphical session, or give it a virtual display: "
               "xvfb-run -a " +
                   ShellWord(configuration.launcher.given));
}

// Runs only when a dry run exists. JavaVerdict gets the launcher's directory, the timeout's count
// narrowed to int, and the list of option names.
void VerdictRule(const Configuration& configuration, Problems& problems) {
  if (!configuration.dry_run) return;
  std::vector<std::string> options;
  // Only the names of the Java option variables are handed on; their values stay behind.
  for (const auto& [name, value] : configuration.environment.java_options) options.push_back(name);
  std::optional<Problem> verdict =
      JavaVerdict(*configuration.dry_run,
                  {configuration.launcher.directory.view(),
                   static_cast<int>(configuration.timeout.count()), std::move(options)});
  // JavaVerdict may find nothing to say, and then no problem is added.
  if (verdict) problems.Add(std::move(*verdict));
}

// Gathers every limit the check met into one "; "-separated list and files it as a single note
// under "check", with an empty fix.
void BoundsRule(const Configuration& configuration, Problems& problems) {
  const Application& application = configuration.application;
  if (!application.analysed) return;
  std::string parts;
  for (const std::string& limit : application.module_path.limits) {
    // The separator goes only before the second and later pieces, so the list never starts with ";
    // ".
    parts += (parts.empty() ? "" : "; ") + Printable(limit);
  }
  const ReferenceScan& scan = application.references;
  // Class files larger than kZipMaxEntryBytes were not read, so what they name was not followed.
  for (const std::string& large : scan.too_large) {
    parts += (parts.empty() ? "" : "; ") +
             ("the class " + Printable(large) + ": not read, larger than " +
              std::to_string(kZipMaxEntryBytes) +
              " bytes, the most launcher-check reads of one class file");
  }
  if (scan.cut != WalkCut::kNone) {
    std::string bound;
    // The bound stated depends on which limit stopped the walk. For kTime it is kMaxWalkTime in
    // whole seconds, truncated by duration_cast: a bound of 2500 ms would read "2 seconds".
    switch (scan.cut) {
      case WalkCut::kClasses:
        bound = std::to_string(scan.classes_read) + " classes, its bound";
        break;
      case WalkCut::kBytes:
        bound = std::to_string(scan.bytes_read) + " bytes of classes, its bound";
        break;
      case WalkCut::kTime:
        bound =
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kMaxWalkTime).count()) +
            " seconds, its bound (" + std::to_string(scan.classes_read) + " classes read)";
        break;
      // The check above keeps kNone from reaching here; it is listed so that the switch names
      // every enumerator.
      case WalkCut::kNone:
        break;
    }
    parts += (parts.empty() ? "" : "; ") +
             ("the classes the main class leads to: the walk stopped after " + bound + ", with " +
              std::to_string(scan.pending) + " classes still to read");
  }
  // Nothing was cut short, so there is nothing to report.
  if (parts.empty()) return;
  Problem& problem = problems.Add(
      "check",
      "the check looked at only part of the application, as far as its own bounds let it: " +
          parts + ". What lies beyond is not known to it; Java's dry run sees all of it",
      "");
  // A note, because the check's limits by themselves do not keep the application from starting.
  problem.note = true;
}

}  // namespace launcher::check
