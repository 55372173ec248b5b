// Times launcher-check's reading of what the application brings, step by step, as the check runs
// it: the module path scanned (every JAR's directory and module descriptor read), the modules
// resolved for the roots, the walk of the application's references from its main class, and the
// bounded listing of the class directory's classes. The steps run REPEATS times, one after the
// other as in the check; each step's median and slowest time are printed with what it found, and
// then those of all the steps together: the time launcher-check spends reading the application.
// Beside each median, the median of the processor time taken (user and system): on a busy machine
// the time that passes says more of the machine than of the step.
//
//   classes_bench MODULE_PATH ROOTS CLASS_DIR MAIN_CLASS [REPEATS]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "check/classes/module_path.h"
#include "check/classes/references.h"

namespace {

using launcher::check::ClassesBelow;
using launcher::check::FindMissingClasses;
using launcher::check::ModulePath;
using launcher::check::ReferenceScan;
using launcher::check::ResolvedModules;
using launcher::check::ScanModulePath;

// The processor time this process has taken, in milliseconds.
double ProcessorMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The times of one step over the repeats, and what it found the last time.
struct Step {
  const char* name;
  std::vector<double> milliseconds;
  std::vector<double> processor;
  std::string found;
};

// Runs `run` as a step, adding its times to `step`.
void Time(Step& step, const std::function<std::string()>& run) {
  const double cpu_start = ProcessorMilliseconds();
  const auto start = std::chrono::steady_clock::now();
  step.found = run();
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  step.milliseconds.push_back(took.count());
  step.processor.push_back(ProcessorMilliseconds() - cpu_start);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Print(const Step& step) {
  std::printf("%-26s median %9.3f ms (processor %9.3f ms)  slowest %9.3f ms  %s\n", step.name,
              Median(step.milliseconds), Median(step.processor),
              *std::max_element(step.milliseconds.begin(), step.milliseconds.end()),
              step.found.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) {
    std::fprintf(stderr, "usage: classes_bench MODULE_PATH ROOTS CLASS_DIR MAIN_CLASS [REPEATS]\n");
    return 2;
  }
  const std::string module_path = argv[1];
  const std::string roots = argv[2];
  const std::string class_dir = argv[3];
  const std::string main_class = argv[4];
  const int repeats = argc == 6 ? std::max(1, std::atoi(argv[5])) : 20;

  // Each repeat runs the steps in order on a module path scanned afresh, as one check does (a
  // look-up index built on the first look-up counts for the step that makes it).
  Step scan{"scan the module path", {}, {}, {}};
  Step resolve{"resolve the roots", {}, {}, {}};
  Step walk{"walk the references", {}, {}, {}};
  Step list{"list the class directory", {}, {}, {}};
  Step all{"all steps", {}, {}, {}};
  for (int i = 0; i < repeats; ++i) {
    ModulePath path;
    std::set<std::string> resolved;
    Time(all, [&] {
      Time(scan, [&] {
        path = ScanModulePath(module_path);
        return std::to_string(path.modules.size()) + " modules, " +
               std::to_string(path.unreadable.size()) + " unreadable";
      });
      Time(resolve, [&] {
        resolved = ResolvedModules(path, {roots});
        return std::to_string(resolved.size()) + " resolved";
      });
      Time(walk, [&] {
        const ReferenceScan found = FindMissingClasses(class_dir, main_class, path, resolved);
        std::string text = std::to_string(found.classes_read) + " classes, " +
                           std::to_string(found.bytes_read / 1024) + " kB read, " +
                           std::to_string(found.missing.size()) + " missing" +
                           (found.cut != launcher::check::WalkCut::kNone ? ", cut" : "");
        if (!found.missing.empty()) {
          text += " (" + found.missing[0].referenced + ": " + found.missing[0].module + ")";
        }
        return text;
      });
      Time(list, [&] {
        return std::to_string(ClassesBelow(class_dir, 1000).size()) + " classes (at most 1000)";
      });
      return std::string();
    });
  }
  for (const Step* step : {&scan, &resolve, &walk, &list, &all}) Print(*step);
  return 0;
}
