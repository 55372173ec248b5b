/*
 * Runs every rule of the table over one configuration into a shared Problems collector and takes
 * the list out. Only when Java's dry run exited with status 0, each start-time problem that is not
 * yet a note becomes one, with a clause saying the dry run decides. Settle then runs on the marked
 * list.
 */
#include "check/rules/rules.h"

#include <optional>

namespace launcher::check {
namespace {

// A rule missing from this table is called by neither FindProblems nor AllRules.
constexpr Rule kRules[] = {
    {"launcher file", LauncherFileRule},
    {"linked launcher", LinkedLauncherRule},
    {"settings file", SettingsFileRule},
    {"byte-order mark", ByteOrderMarkRule},
    {"INI style", IniStyleRule},
    {"comment", CommentRule},
    {"line order", LineOrderRule},
    {"quotes", QuotesRule},
    {"tilde", TildeRule},
    {"value bytes", ValueBytesRule},
    {"empty line", EmptyLineRule},
    {"Java installation", JavaHomeRule},
    {"Java start", JavaStartRule},
    {"class version", ClassVersionRule},
    {"module path", ModulePathRule},
    {"comma and blank", CommaBlankRule},
    {"own module", OwnModuleRule},
    {"module name", ModuleNameRule},
    {"main class in a module", MainClassModuleRule},
    {"missing class", MissingClassRule},
    {"main class", MainClassRule},
    {"command size", CommandSizeRule},
    {"display", DisplayRule},
    {"Java's verdict", VerdictRule},
    {"the check's bounds", BoundsRule},
};

// Java's dry run ended with status 0: it set up the modules and loaded the main class.
bool JavaStarted(const Configuration& configuration) {
  const std::optional<DryRun>& run = configuration.dry_run;
  // The optional is tested before it is read; a run that timed out, was signalled or was not asked
  // counts as not started, whatever its status.
  return run && run->end == DryRun::End::kExited && run->status == 0;
}

}  // namespace

std::span<const Rule> AllRules() { return kRules; }

std::vector<Problem> FindProblems(const Configuration& configuration) {
  Problems problems;
  for (const Rule& rule : kRules) rule.find(configuration, problems);
  std::vector<Problem> found = problems.Take();
  if (JavaStarted(configuration)) {
    // What the files seemed to say of Java's start, Java's own start has not borne out.
    for (Problem& problem : found) {
      // Problems not about Java's start keep their text, and so do those already marked as notes,
      // so the clause is never added to them.
      if (!problem.at_start || problem.note) continue;
      problem.note = true;
      problem.what +=
          "; but Java's dry run set up the modules and loaded the main class, and ended with "
          "status 0: the verdict rests on the dry run, not on this reading of the files";
    }
  }
  return Settle(std::move(found));
}

}  // namespace launcher::check
