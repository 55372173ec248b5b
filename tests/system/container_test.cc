// The launcher as PID 1 of a pid namespace (a container's entry point), started by
// `unshare --fork --pid --mount-proc` with the stand-in java: the signals that end or poke the
// application reach Java (a terminal's own SIGINT and SIGQUIT excepted, and one that arrives
// before Java has started kept for it), the orphans of the namespace are collected, and the
// launcher ends as Java ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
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

// A descriptor of the test's, closed when it goes or by Close.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { Close(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd& operator=(int fd) {
    Close();
    fd_ = fd;
    return *this;
  }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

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
  // Java has written its record and finds both processes as the test sees them. `entry`, when
  // given, is what unshare runs: a program that ends by executing the launcher, which so stays
  // PID 1.
  void Start(const std::vector<std::string>& java_env, const std::vector<std::string>& entry = {}) {
    StartUnshare(java_env, entry);
    ASSERT_TRUE(WaitForFile(app_.record, kTimeout)) << "Java did not start";
    ASSERT_NO_FATAL_FAILURE(FindLauncher());
    const pid_t java = ChildByInnerPid(launcher_, JavaPidFromRecord(app_.record));
    ASSERT_GT(java, 0);
    java_ = std::make_unique<Watched>(java);
  }

  // Starts unshare, and through it the launcher, without waiting for either (see Start).
  void StartUnshare(const std::vector<std::string>& java_env,
                    const std::vector<std::string>& entry = {}) {
    SetJavaEnv(java_env);
    options_.argv = AsPidOne(unshare_, entry.empty() ? app_.launcher : entry.front());
    if (!entry.empty()) options_.argv.insert(options_.argv.end(), entry.begin() + 1, entry.end());
    unshare_run_ = std::make_unique<Background>(unshare_, options_);
  }

  // The launcher, unshare's only child, once unshare has started it.
  void FindLauncher() {
    const std::vector<pid_t> launcher = ChildrenOf(unshare_run_->pid());
    ASSERT_EQ(launcher.size(), 1u);
    launcher_ = launcher[0];
    launcher_watch_ = std::make_unique<Watched>(launcher_);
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
  EXPECT_TRUE(only_java) << "the launcher's children: "
                         << ::testing::PrintToString(ChildrenOf(launcher_));
  ASSERT_EQ(kill(launcher_, SIGTERM), 0);
  const int status = End();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WaitStatusText(status);
}

// How a SIGINT or SIGQUIT comes to the launcher on the container's terminal: typed (the key that
// the terminal turns into the signal for its whole foreground process group, Java's too), or sent
// to the launcher alone by another process, here from outside the namespace (`docker kill`).
struct TerminalCase {
  const char* name;
  int signal;
  const char* key;  // typed when set, else sent by kill
  friend void PrintTo(const TerminalCase& row, std::ostream* out) { *out << row.name; }
};

class TerminalSignal : public AsInit, public ::testing::WithParamInterface<TerminalCase> {};

// The launcher leads a session of its own on a pseudo-terminal (setsid --ctty executes it as PID
// 1, as `docker run -it` starts an entry point), so that its process group, and Java's, is the
// terminal's foreground group and unshare, outside it, gets no typed signal. Java catches SIGINT,
// SIGQUIT and SIGUSR1 and records each one it gets. A typed signal reaches Java from the terminal
// and is not handed on as well; one sent by kill reaches Java through the launcher: either way,
// Java gets it exactly once. The launcher is stopped while the signals come, then continued, so
// that Java has handled the terminal's own signal before the launcher could hand one on (two of a
// signal pending at once would count as one). SIGUSR1, sent to the launcher after the signal,
// marks the end: the launcher hands on its pending signals lowest number first, and Java takes
// its own so, so SIGUSR1 comes to Java after anything the launcher handed on before it. SIGTERM,
// which Java does not catch, then ends Java, and the launcher exits with 128 + 15.
TEST_P(TerminalSignal, ReachesJavaOnce) {
  const TerminalCase& test = GetParam();
  const std::string setsid = FindTool("setsid", kSystemToolPath);
  LAUNCHER_REQUIRE_TOOL(!setsid.empty(),
                        "setsid (package util-linux), to give the launcher a terminal of its own");
  Pty terminal;
  OwnedFd slave(open(terminal.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(slave.get(), 0);
  options_.stdin_fd = slave.get();
  const std::string caught =
      std::to_string(SIGINT) + "," + std::to_string(SIGQUIT) + "," + std::to_string(SIGUSR1);
  Start({"FAKE_JAVA_SLEEP_MS=600000", "FAKE_JAVA_CATCH=" + caught},
        {setsid, "--ctty", app_.launcher});
  slave.Close();
  ASSERT_FALSE(HasFatalFailure());
  // Java's process group is the terminal's foreground group ("<own> <foreground>").
  const std::string groups = ReadJavaRecord(app_.record).pgrp;
  const std::size_t space = groups.find(' ');
  ASSERT_NE(space, std::string::npos) << groups;
  ASSERT_EQ(groups.substr(0, space), groups.substr(space + 1));

  ASSERT_EQ(kill(launcher_, SIGSTOP), 0);
  ASSERT_TRUE(WaitForStopped(launcher_, true, kTimeout));
  const std::string once = std::to_string(test.signal) + "\n";
  if (test.key != nullptr) {
    terminal.Type(test.key);
    ASSERT_TRUE(WaitForFile(caught_, kTimeout, once)) << "Java did not get the typed signal";
  } else {
    ASSERT_EQ(kill(launcher_, test.signal), 0);
  }
  ASSERT_EQ(kill(launcher_, SIGUSR1), 0);
  ASSERT_EQ(kill(launcher_, SIGCONT), 0);
  const std::string mark = std::to_string(SIGUSR1) + "\n";
  bool marked = false;
  for (double waited = 0; waited < kTimeout && !marked; waited += 0.01) {
    marked = ReadFile(caught_).ends_with(mark);
    if (!marked) usleep(10000);
  }
  EXPECT_TRUE(marked) << "Java did not get SIGUSR1: " << ReadFile(caught_);
  EXPECT_EQ(ReadFile(caught_), once + mark);
  ASSERT_EQ(kill(launcher_, SIGTERM), 0);
  const int status = End();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << WaitStatusText(status);
  EXPECT_EQ(ReadFile(options_.stdout_path), "");
  EXPECT_EQ(ReadFile(options_.stderr_path), "");
}

INSTANTIATE_TEST_SUITE_P(TypedOrSent, TerminalSignal,
                         ::testing::Values(TerminalCase{"TypedCtrlC", SIGINT, "\x03"},
                                           TerminalCase{"TypedCtrlBackslash", SIGQUIT, "\x1c"},
                                           TerminalCase{"KillInt", SIGINT, nullptr},
                                           TerminalCase{"KillQuit", SIGQUIT, nullptr}),
                         [](const auto& test) { return std::string(test.param.name); });

// A signal that arrives after the launcher has set up its relay but before Java has started is
// kept and handed on once Java runs. init.ini is a FIFO, so the launcher waits in its reading:
// once the test can open the FIFO to write (which needs a reader), the launcher is there. The
// signal is sent, then the settings are written. Java does not catch it (it comes as soon as
// Java's program has started, before it could set up a handler), ends by it, and the launcher
// exits with 128 plus its number; without the kept signal, Java would sleep on and the launcher
// not end.
class EarlySignal : public AsInit, public ::testing::WithParamInterface<int> {};

TEST_P(EarlySignal, IsHandedOnOnceJavaRuns) {
  const int sig = GetParam();
  const std::string settings = app_.dir / "init.ini";
  ASSERT_EQ(unlink(settings.c_str()), 0);
  ASSERT_EQ(mkfifo(settings.c_str(), 0644), 0);
  StartUnshare({"FAKE_JAVA_SLEEP_MS=600000"});
  OwnedFd writer;
  for (double waited = 0; waited < kTimeout && writer.get() < 0; waited += 0.01) {
    writer = open(settings.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer.get() < 0) {
      ASSERT_EQ(errno, ENXIO) << "open of the FIFO: " << strerror(errno);
      usleep(10000);
    }
  }
  ASSERT_GE(writer.get(), 0) << "the launcher did not open init.ini";
  ASSERT_NO_FATAL_FAILURE(FindLauncher());
  ASSERT_EQ(kill(launcher_, sig), 0);
  ASSERT_EQ(ChildrenOf(launcher_), std::vector<pid_t>{}) << "Java started before the signal";
  const std::string content = app_.java_home + "\n/opt/modules\nmod.a\napp.Main\n";
  ASSERT_EQ(write(writer.get(), content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  writer.Close();
  const int status = End();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << WaitStatusText(status);
  EXPECT_EQ(ReadFile(options_.stdout_path), "");
  const std::string err = ReadFile(options_.stderr_path);
  if (kUnderEmulation && sig == SIGQUIT) {
    // qemu-user says so when its program ends by a signal that dumps core, unless the signal
    // comes before qemu has set up its own handlers, and the system ends it.
    EXPECT_TRUE(err.empty() || err.starts_with("qemu: ")) << err;
  } else {
    EXPECT_EQ(err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(EndAndPoke, EarlySignal,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2),
                         [](const auto& test) { return std::string(sigabbrev_np(test.param)); });

}  // namespace
}  // namespace e2e
