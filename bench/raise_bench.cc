// Times a raise caught in its own frame at the bottom of a stack of DEPTH frames, against the same
// raise on a shallow stack measured in the same run: what a deep stack adds to a raise that never
// leaves its frame (the walk over the frames that the error will pass, before it is raised). Each
// case runs REPEATS raises; the median of each and their ratio are printed. The stack is a
// thread's own, large enough for any depth asked for.
//
//   raise_bench [DEPTH] [REPEATS]        (default 60000 frames, 200 raises)
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/errors.h"
#include "platform/process.h"

namespace {

using launcher::EProcess;
using launcher::RaiseError;

int g_repeats = 200;
double g_median_ms = 0;
volatile int g_sink = 0;

__attribute__((noinline)) void TimeRaises() {
  std::vector<double> milliseconds;
  for (int i = 0; i < g_repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    try {
      RaiseError<EProcess>("measured");
    } catch (const EProcess&) {
      g_sink = g_sink + 1;
    }
    const std::chrono::duration<double, std::milli> taken =
        std::chrono::steady_clock::now() - start;
    milliseconds.push_back(taken.count());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  g_median_ms = milliseconds[milliseconds.size() / 2];
}

// Calls itself `depth` times, then times the raises in the innermost frame.
__attribute__((noinline)) void AtDepth(long depth) {
  if (depth > 0) {
    AtDepth(depth - 1);
    __asm__ volatile("" ::: "memory");  // no tail call: every level keeps its frame
  } else {
    TimeRaises();
  }
}

void* Run(void* depth) {
  AtDepth(*static_cast<long*>(depth));
  return nullptr;
}

// The median time of a raise caught at the bottom of `depth` frames, on a thread of its own.
double MedianAt(long depth) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 64 * 1024 * 1024 + static_cast<std::size_t>(depth) * 256);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, Run, &depth) != 0) {
    std::fprintf(stderr, "raise_bench: no thread\n");
    std::exit(2);
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return g_median_ms;
}

}  // namespace

int main(int argc, char** argv) {
  const long depth = argc > 1 ? std::atol(argv[1]) : 60000;
  if (argc > 2) g_repeats = std::max(1, std::atoi(argv[2]));
  const long shallow = 10;
  const double base = MedianAt(shallow);
  const double deep = MedianAt(depth);
  std::printf("raise caught in its own frame, median of %d:\n", g_repeats);
  std::printf("  at %6ld frames: %10.4f ms\n", shallow, base);
  std::printf("  at %6ld frames: %10.4f ms  (%.1fx)\n", depth, deep, deep / base);
  return 0;
}
