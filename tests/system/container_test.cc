// The launcher as PID 1 of a pid namespace (a container's entry point), started by
// `unshare --fork --pid --mount-proc` with the stand-in java: the signals that end or poke the
// application reach Java, the orphans of the namespace are collected, and the launcher ends as
// Java ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/emulation.h"
#include "tests/support/helpers.h"
#include "tests/support/missing_tool.h"
#include "tests/system/system_support.h"

namespace e2e {
namespace {

constexpr double kTimeout = 30;

// The child of `parent` whose process ID in its own (innermost) pid namespace is `inner`, or -1.
pid_t ChildByInnerPid(pid_t parent, pid_t inner) {
  for (const pid_t child : ChildrenOf(parent)) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(child) + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("NSpid:")) continue;
      if (line.substr(line.find_last_of(" \t") + 1) == std::to_string(inner)) return child;
    }
  }
  return -1;
}

// An application directory with the launcher and the stand-in java; the launcher runs as PID 1
// of a new pid namespace (with a /proc of its own), started by unshare as the test's child.
class AsInit : public ::testing::Test, protected StandInLaunch {
 protected:
  void SetUp() override {
    unshare_ = FindTool("unshare", kSystemToolPath);
    LAUNCHER_REQUIRE_TOOL(!unshare_.empty(),
                          "unshare (package util-linux), to start the launcher as PID 1");
    const std::string refused = PidNamespaceRefused(unshare_);
    if (!refused.empty()) GTEST_SKIP() << refused;
  }

  // Starts the launcher as PID 1 with the stand-in java configured by `java_env`, then waits until
  // Java has written its record and finds both processes as the test sees them.
  void Start(const std::vector<std::string>& java_env) {
    SetJavaEnv(java_env);
    options_.argv = AsPidOne(unshare_, app_.launcher);
    unshare_run_ = std::make_unique<Background>(unshare_, options_);
    ASSERT_TRUE(WaitForFile(app_.record, kTimeout)) << "Java did not start";
    const std::vector<pid_t> launcher = ChildrenOf(unshare_run_->pid());
    ASSERT_EQ(launcher.size(), 1u);
    launcher_ = launcher[0];
    launcher_watch_ = std::make_unique<Watched>(launcher_);
    const pid_t java = ChildByInnerPid(launcher_, JavaPidFromRecord(app_.record));
    ASSERT_GT(java, 0);
    java_ = std::make_unique<Watched>(java);
  }

  // unshare's wait status once the launcher, and so unshare, has ended: unshare ends as its child
  // does (the same exit status, or killed by the same signal).
  int End() {
    const std::optional<int> status = unshare_run_->WaitForEnd(kTimeout);
    if (!status) ADD_FAILURE() << "the launcher did not end";
    return status.value_or(-1);
  }

  std::string unshare_;
  std::unique_ptr<Background> unshare_run_;
  pid_t launcher_ = -1;
  // Kills the launcher if it still runs at the end, and the whole namespace with it.
  std::unique_ptr<Watched> launcher_watch_;
  std::unique_ptr<Watched> java_;  // destroyed first: kills Java if it still runs
};

// Each signal that ends or pokes an application, sent to the launcher by another process (a
// container engine's `stop`, `kill`), reaches Java, which catches it and ends normally (as a
// shutdown hook would let it): the launcher ends with Java's status, 0. Java got the dispositions
// the launcher inherited: its own handler, and SIGPIPE still ignored (the relay's handlers are not
// passed on).
class RelayedSignal : public AsInit, public ::testing::WithParamInterface<int> {};

TEST_P(RelayedSignal, ReachesJavaAndTheLauncherEndsAsJavaDoes) {
  const int sig = GetParam();
  options_.ignored_signals = {SIGPIPE};
  Start({"FAKE_JAVA_SLEEP_MS=600000", "FAKE_JAVA_CATCH=" + std::to_string(sig),
         "FAKE_JAVA_CATCH_ENDS=1"});
  std::vector<std::string> dispositions = {std::to_string(sig) + " handler"};
  // qemu-user loses an inherited ignore in a program that an emulated program starts.
  if (!kUnderEmulation) {
    const std::string ignored = std::to_string(SIGPIPE) + " ignore";
    dispositions.insert(sig < SIGPIPE ? dispositions.end() : dispositions.begin(), ignored);
  }
  EXPECT_EQ(ReadJavaRecord(app_.record).signals, dispositions);
  ASSERT_EQ(kill(launcher_, sig), 0);
  const int status = End();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WaitStatusText(status);
  EXPECT_EQ(ReadFile(caught_), std::to_string(sig) + "\n");
  EXPECT_EQ(ReadFile(options_.stdout_path), "");
  EXPECT_EQ(ReadFile(options_.stderr_path), "");
}

INSTANTIATE_TEST_SUITE_P(EndAndPoke, RelayedSignal,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2),
                         [](const auto& test) { return std::string(sigabbrev_np(test.param)); });

// SIGTERM reaches a Java that does not catch it and so ends by it: PID 1 cannot end by a signal of
// its own (the system drops it), so the launcher exits with 128 plus the signal's number, as a
// shell would report Java's end.
TEST_F(AsInit, JavaEndedBySignalGivesTheShellStatus) {
  Start({"FAKE_JAVA_SLEEP_MS=600000"});
  ASSERT_EQ(kill(launcher_, SIGTERM), 0);
  const int status = End();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << WaitStatusText(status);
  EXPECT_FALSE(java_->Running());
  EXPECT_EQ(ReadFile(options_.stdout_path), "");
  EXPECT_EQ(ReadFile(options_.stderr_path), "");
}

// A process that Java's child started and left behind is an orphan of the namespace, given to the
// launcher: once it ends, the launcher collects it, and no ended process is left among its
// children while Java runs on.
TEST_F(AsInit, OrphanOfJavaIsCollected) {
  Start({"FAKE_JAVA_SLEEP_MS=600000", "FAKE_JAVA_CATCH=" + std::to_string(SIGTERM),
         "FAKE_JAVA_CATCH_ENDS=1", "FAKE_JAVA_ORPHAN=1"});
  bool only_java = false;
  for (double waited = 0; waited < kTimeout && !only_java; waited += 0.01) {
    only_java = ChildrenOf(launcher_) == std::vector<pid_t>{java_->pid()};
    if (!only_java) usleep(10000);
  }
  EXPECT_TRUE(only_java) << "the launcher's children: " << ::testing::PrintToString(
                                ChildrenOf(launcher_));
  ASSERT_EQ(kill(launcher_, SIGTERM), 0);
  const int status = End();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WaitStatusText(status);
}

}  // namespace
}  // namespace e2e
