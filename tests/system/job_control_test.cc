// The launcher as a job of an interactive shell on a pseudo-terminal, with the stand-in java: a
// Java that stops shows as a stopped job, and the job's continue continues Java; a stop of the
// whole job (Ctrl-Z) stops the launcher once, so one `fg` resumes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/helpers.h"
#include "tests/support/missing_tool.h"
#include "tests/system/system_support.h"

namespace e2e {
namespace {

constexpr double kTimeout = 30;
constexpr const char* kPrompt = "PROMPT> ";

// An interactive bash (job control on, no start-up files, no line editing) on a pseudo-terminal,
// in an application directory with the launcher and the stand-in java. Java, configured by the
// environment that Launch is given, ends with status 7 when it is sent SIGUSR1.
class JobControl : public ::testing::Test {
 protected:
  void SetUp() override {
    bash_ = FindTool("bash", kSystemToolPath);
    LAUNCHER_REQUIRE_TOOL(!bash_.empty(), "bash, the interactive shell the jobs run in");
    app_.WriteSettings(app_.java_home + "\n/opt/modules\nmod.a\napp.Main\n");
  }

  // Starts the shell, Java's behaviour given by `java_env`, and has it run the launcher; returns
  // once Java has written its record.
  void Launch(const std::vector<std::string>& java_env) {
    std::vector<std::string> extra = {"FAKE_JAVA_SLEEP_MS=600000",
                                      "FAKE_JAVA_CATCH=" + std::to_string(SIGUSR1),
                                      "FAKE_JAVA_CAUGHT=" + std::string(app_.dir / "caught"),
                                      "FAKE_JAVA_CATCH_ENDS=1",
                                      "FAKE_JAVA_EXIT=7",
                                      "TERM=dumb",
                                      std::string("PS1=") + kPrompt,
                                      "HISTFILE=/dev/null"};
    extra.insert(extra.end(), java_env.begin(), java_env.end());
    StartOptions options;
    options.argv = {bash_, "--norc", "--noprofile", "--noediting", "-i"};
    options.cwd = app_.dir.path();
    options.env = LaunchEnv("/usr/bin:/bin", app_.record, extra);
    options.terminal = pty_.slave_path();
    shell_ = std::make_unique<Background>(bash_, options);
    ASSERT_TRUE(pty_.WaitFor(kPrompt, kTimeout)) << "no prompt: " << pty_.Unmatched();
    pty_.Type(app_.launcher + "\n");
    ASSERT_TRUE(WaitForFile(app_.record, kTimeout)) << "Java did not start";
    const pid_t java_pid = JavaPidFromRecord(app_.record);
    ASSERT_GT(java_pid, 0);
    java_ = std::make_unique<Watched>(java_pid);
    const std::vector<pid_t> children = ChildrenOf(shell_->pid());
    ASSERT_EQ(children.size(), 1u);
    launcher_ = children[0];
    launcher_watch_ = std::make_unique<Watched>(launcher_);
  }

  // The shell shows the job stopped, then its prompt, and gives 128 plus the number of the signal
  // that stopped the launcher as the job's status; the launcher and Java are both stopped.
  void ExpectStoppedJob(int stop_signal) {
    ASSERT_TRUE(pty_.WaitFor("[1]+  Stopped ", kTimeout))
        << "the shell did not see the job stop: " << pty_.Unmatched();
    ASSERT_TRUE(pty_.WaitFor(kPrompt, kTimeout)) << pty_.Unmatched();
    EXPECT_EQ(StateOf(launcher_), 'T');
    EXPECT_TRUE(WaitForStopped(java_->pid(), true, kTimeout));
    // The echo of the typed line does not hold the text that the command prints.
    pty_.Type("echo \"stop\"\"ped=$?\"\n");
    ASSERT_TRUE(pty_.WaitFor("stopped=", kTimeout)) << pty_.Unmatched();
    std::string status;
    ASSERT_TRUE(pty_.WaitFor(kPrompt, kTimeout, &status)) << pty_.Unmatched();
    EXPECT_EQ(status, std::to_string(128 + stop_signal) + "\r\n");
  }

  // Java, sent SIGUSR1, ends with 7, and so does the launcher: the shell's next command shows
  // that status, and the job did not stop again on the way.
  void ExpectEndWithJavasStatus() {
    java_->Signal(SIGUSR1);
    ASSERT_TRUE(java_->WaitForEnd(kTimeout));
    ASSERT_TRUE(launcher_watch_->WaitForEnd(kTimeout)) << "the launcher did not end";
    pty_.Type("echo \"stat\"\"us=$?\"\n");
    ASSERT_TRUE(pty_.WaitFor("status=", kTimeout)) << pty_.Unmatched();
    std::string status;
    ASSERT_TRUE(pty_.WaitFor(kPrompt, kTimeout, &status)) << pty_.Unmatched();
    EXPECT_EQ(status, "7\r\n");
  }

  // SIGCONT sent to the stopped launcher alone continues it, and it continues Java; the job then
  // runs in the background of the shell, which reports its end with Java's status.
  void ContinueTheLauncherAlone() {
    ASSERT_EQ(kill(launcher_, SIGCONT), 0);
    EXPECT_TRUE(WaitForStopped(java_->pid(), false, kTimeout)) << "Java was not continued";
    EXPECT_TRUE(WaitForStopped(launcher_, false, kTimeout));
    usleep(100000);  // time for a second stop of the launcher to come, which it must not
    EXPECT_NE(StateOf(launcher_), 'T');
    java_->Signal(SIGUSR1);
    ASSERT_TRUE(java_->WaitForEnd(kTimeout));
    ASSERT_TRUE(launcher_watch_->WaitForEnd(kTimeout)) << "the launcher did not end";
    pty_.Type("\n");
    EXPECT_TRUE(pty_.WaitFor("[1]+  Exit 7  ", kTimeout)) << pty_.Unmatched();
  }

  std::string bash_;
  App app_;
  Pty pty_;
  std::unique_ptr<Background> shell_;
  pid_t launcher_ = -1;
  std::unique_ptr<Watched> launcher_watch_;
  std::unique_ptr<Watched> java_;  // destroyed first: kills Java if it still runs
};

// Java stops itself (SIGTSTP): the prompt comes back with the job stopped, `fg` resumes both, and
// the job's status is Java's.
TEST_F(JobControl, JavaStoppingItselfStopsTheJob) {
  Launch({"FAKE_JAVA_STOP=" + std::to_string(SIGTSTP)});
  ExpectStoppedJob(SIGTSTP);
  pty_.Type("fg\n");
  ASSERT_TRUE(WaitForStopped(java_->pid(), false, kTimeout)) << "Java was not continued";
  EXPECT_NE(StateOf(launcher_), 'T');
  ExpectEndWithJavasStatus();
  EXPECT_EQ(ReadFile(app_.dir / "caught"), std::to_string(SIGUSR1) + "\n");
}

// Ctrl-Z stops the whole job, and one `fg` resumes it, every time: the launcher, woken by the
// job's continue before Java's stop is cleared, does not stop a second time on that stale stop.
TEST_F(JobControl, CtrlZThenOneFgResumesTheJob) {
  Launch({});
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pty_.Type("\x1a");
    ExpectStoppedJob(SIGTSTP);
    pty_.Type("fg\n");
    ASSERT_TRUE(pty_.WaitFor(app_.launcher + "\r\n", kTimeout)) << pty_.Unmatched();
    ASSERT_TRUE(WaitForStopped(java_->pid(), false, kTimeout)) << "Java was not continued";
    // Time for a second stop of the launcher to come, which it must not.
    usleep(100000);
    EXPECT_NE(StateOf(launcher_), 'T');
  }
  ExpectEndWithJavasStatus();
}

// SIGSTOP sent to Java alone from outside stops the job; SIGCONT sent to the launcher alone
// continues the launcher, which continues Java.
TEST_F(JobControl, StopOfJavaAloneThenContinueOfTheLauncher) {
  Launch({});
  java_->Signal(SIGSTOP);
  ExpectStoppedJob(SIGSTOP);
  ContinueTheLauncherAlone();
}

// The same after Ctrl-Z, which stopped both: Java's stop, still in place when the launcher goes
// on, is the one they shared (as when the job's continue reaches the launcher first), and does not
// stop the launcher again.
TEST_F(JobControl, CtrlZThenContinueOfTheLauncherAlone) {
  Launch({});
  pty_.Type("\x1a");
  ExpectStoppedJob(SIGTSTP);
  ContinueTheLauncherAlone();
}

}  // namespace
}  // namespace e2e
