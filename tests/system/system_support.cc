/*
 * Starts and watches programs for the system tests. Background prepares descriptors, signal
 * dispositions and a signal mask for its child, execs the program, and then watches it through a
 * process file descriptor. WaitForEnd polls that descriptor and reaps the child with waitpid;
 * collected_ then stops the destructor from killing and reaping it a second time. Watched uses the
 * same kind of descriptor for a process the test may not be the parent of. The other helpers poll
 * files under /proc with short pauses. StandInLaunch fills options_, and SetJavaEnv must be called
 * before a Background is built from options_, because the child gets the environment as it stands
 * at fork.
 */
#include "tests/system/system_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/e2e.h"
#include "tests/support/emulation.h"

namespace e2e {
namespace {

// A short pause between two looks at a condition that no descriptor announces.
void Pause() {
  timespec step{0, 2'000'000};
  nanosleep(&step, nullptr);
}

int PidFdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Whether the process behind `pidfd` has ended by the deadline (0 seconds: right now).
bool PidFdEnded(int pidfd, double timeout_seconds) {
  // The deadline is fixed once, so a poll that EINTR interrupts is retried for the remaining time
  // only, not for the full timeout again.
  const double deadline = Now() + timeout_seconds;
  for (;;) {
    pollfd ready{pidfd, POLLIN, 0};
    const int n = poll(&ready, 1, MillisecondsUntil(deadline));
    // A pidfd becomes readable once its process has ended, so any ready descriptor means the
    // process has ended.
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) throw std::runtime_error("poll on a process failed");
  }
}

}  // namespace

Background::Background(const std::string& program, const StartOptions& options) {
  // Adopting only keeps a Java left behind from going to init, so that it is collected here; under
  // emulation, where qemu-user cannot make a process a subreaper, init collects it.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 && !kUnderEmulation) {
    throw std::runtime_error("cannot adopt orphans");
  }
  // Everything the child needs is prepared before fork.
  std::vector<std::string> argv_text =
      options.argv.empty() ? std::vector<std::string>{program} : options.argv;
  std::vector<std::string> env_text = options.env;
  // The argument and environment pointers come from vectors that stay in scope until execve, so
  // the child allocates nothing between fork and exec.
  std::vector<char*> argv = NullTerminated(argv_text);
  std::vector<char*> envp = NullTerminated(env_text);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : options.blocked_signals) sigaddset(&blocked, sig);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Opened close-on-exec: the program gets them only as its standard descriptors.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int in = null, out = null, err = null;
    if (!options.terminal.empty()) {
      // As a shell with job control does: a session of its own, the terminal as its controlling
      // terminal, its process group in the foreground.
      const int terminal = open(options.terminal.c_str(), O_RDWR | O_CLOEXEC);
      // setsid must come first: only a session leader without a controlling terminal can take one
      // with TIOCSCTTY. After setsid the child's process group ID equals its pid, which is why
      // getpid names the group for tcsetpgrp.
      if (setsid() < 0 || terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0 ||
          tcsetpgrp(terminal, getpid()) != 0) {
        // Each early exit has its own code (124, 122, 120, 121), so a failed start shows in the
        // wait status which step failed.
        _exit(124);
      }
      in = out = err = terminal;
    }
    // An explicit standard input overrides the terminal.
    if (options.stdin_fd >= 0) in = options.stdin_fd;
    if (!options.stdout_path.empty()) {
      out = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (!options.stderr_path.empty()) {
      err = open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC,
                 0644);
    }
    // Moved above 2 first, so that placing one cannot overwrite another (the test itself may
    // have been started without standard input).
    in = fcntl(in, F_DUPFD_CLOEXEC, 3);
    out = fcntl(out, F_DUPFD_CLOEXEC, 3);
    err = fcntl(err, F_DUPFD_CLOEXEC, 3);
    // A failed open above leaves -1, which F_DUPFD_CLOEXEC turns into a negative result, so every
    // failed open ends here.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      _exit(122);
    }
    // No core files from signals such as SIGQUIT.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Every disposition is reset first and the ignores are applied after it, so a signal given in
    // ignored_signals ends up ignored. Calls for SIGKILL and SIGSTOP fail and change nothing. The
    // mask is set last, just before exec.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(120);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(121);
  }
  // The child cannot be reaped before this point, so its pid still names it when the descriptor is
  // opened.
  pidfd_ = PidFdOpen(pid_);
  if (pidfd_ < 0) throw std::runtime_error("pidfd_open failed");
}

Background::~Background() {
  if (!collected_) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(pidfd_);
}

std::optional<int> Background::WaitForEnd(double timeout_seconds) {
  if (collected_) throw std::logic_error("collected already");
  // Once the pidfd reports the end, waitpid only collects the status and does not block for long.
  if (!PidFdEnded(pidfd_, timeout_seconds)) return std::nullopt;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  collected_ = true;
  return status;
}

bool Background::WaitForStop(double timeout_seconds) {
  const double deadline = Now() + timeout_seconds;
  for (;;) {
    siginfo_t info{};
    // With WNOHANG and no stopped child, waitid returns 0 and leaves the zeroed si_pid, so the pid
    // check is what tells a stop apart from nothing.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WNOHANG) == 0 &&
        info.si_pid == pid_) {
      return true;
    }
    if (Now() >= deadline) return false;
    Pause();
  }
}

Watched::Watched(pid_t pid) : pid_(pid), pidfd_(PidFdOpen(pid)) {
  if (pidfd_ < 0) throw std::runtime_error("pidfd_open failed for " + std::to_string(pid));
}

Watched::~Watched() {
  // The end is awaited for at most 10 seconds before the reap attempt below.
  if (Running()) {
    Signal(SIGKILL);
    WaitForEnd(10);
  }
  // Collect it when it is the test's, as an orphan or a child; otherwise its parent does.
  waitpid(pid_, nullptr, WNOHANG);
  close(pidfd_);
}

bool Watched::Running() const { return !PidFdEnded(pidfd_, 0); }

bool Watched::WaitForEnd(double timeout_seconds) const {
  return PidFdEnded(pidfd_, timeout_seconds);
}

void Watched::Signal(int sig) const {
  // ESRCH means the process has already gone, and this is not treated as an error.
  if (syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0) != 0 && errno != ESRCH) {
    throw std::runtime_error("pidfd_send_signal failed");
  }
}

bool WaitForFile(const std::string& path, double timeout_seconds,
                 const std::optional<std::string>& content) {
  const double deadline = Now() + timeout_seconds;
  for (;;) {
    // The content must match exactly, so a file that is still partly written does not match and
    // the loop goes on.
    if (access(path.c_str(), F_OK) == 0 && (!content || ReadFile(path) == *content)) return true;
    if (Now() >= deadline) return false;
    Pause();
  }
}

pid_t JavaPidFromRecord(const std::string& record_path) {
  const std::string record = ReadFile(record_path);
  // The match needs a preceding newline, so the pid line cannot be the first line. The offset 5
  // skips "\npid\t", and stol stops reading at the next newline.
  const std::size_t at = record.find("\npid\t");
  return at == std::string::npos ? -1 : static_cast<pid_t>(std::stol(record.substr(at + 5)));
}

char StateOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The last ')' is used because the command name in parentheses may itself hold ')' or spaces.
  // For "7 (a) b) S 1", the state 'S' comes two characters after it.
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

bool WaitForStopped(pid_t pid, bool stopped, double timeout_seconds) {
  // Time is counted in 10 ms steps rather than measured, so the real wait can run longer than the
  // timeout.
  for (double waited = 0; waited < timeout_seconds; waited += 0.01) {
    if ((StateOf(pid) == 'T') == stopped) return true;
    usleep(10000);
  }
  return false;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  const std::string id = std::to_string(pid);
  const std::string text = ReadFile("/proc/" + id + "/task/" + id + "/children");
  std::vector<pid_t> children;
  for (std::size_t at = 0; at < text.size();) {
    // When there is no further separator, min clamps npos to the text's end. Empty pieces between
    // separators are skipped.
    const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
    if (end > at) children.push_back(static_cast<pid_t>(std::stol(text.substr(at, end - at))));
    at = end + 1;
  }
  return children;
}

std::vector<int> SignalsOfStatus(pid_t pid, const std::string& field) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("\n" + field + ":\t");
  if (at == std::string::npos) throw std::runtime_error("no " + field + " in the status");
  // The offset skips "\n", the field name and ":\t". For "SigCgt" that is 1 + 6 + 2 = 9
  // characters. Bit sig-1 stands for signal sig, so a mask of 0x4000 (bit 14) gives signal 15.
  const unsigned long long mask = std::stoull(status.substr(at + field.size() + 3), nullptr, 16);
  std::vector<int> signals;
  for (int sig = 1; sig <= 64; ++sig) {
    if (mask & (1ULL << (sig - 1))) signals.push_back(sig);
  }
  return signals;
}

std::string WaitStatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::vector<std::string> AsPidOne(const std::string& unshare, const std::string& program) {
  return {unshare, "--fork", "--pid", "--mount-proc", program};
}

std::string PidNamespaceRefused(const std::string& unshare) {
  RunOptions probe;
  probe.argv = AsPidOne(unshare, "true");
  const RunResult probed = RunProgram(unshare, probe);
  // An empty reason means a new pid namespace can be made here.
  if (probed.exited && probed.exit_code == 0) return "";
  std::string why =
      "a new pid namespace is refused here (unshare --fork --pid --mount-proc needs privileges "
      "this test lacks): ";
  why += probed.err;
  return why;
}

StandInLaunch::StandInLaunch() {
  app_.WriteSettings(app_.java_home + "\n/opt/modules\nmod.a\napp.Main\n");
  options_.cwd = app_.dir.path();
  options_.stdout_path = app_.dir / "out.txt";
  options_.stderr_path = app_.dir / "err.txt";
}

void StandInLaunch::SetJavaEnv(const std::vector<std::string>& java_env) {
  std::vector<std::string> extra = java_env;
  // The file for caught signals is added after the caller's own settings.
  extra.push_back("FAKE_JAVA_CAUGHT=" + caught_);
  options_.env = LaunchEnv("/usr/bin:/bin", app_.record, extra);
}

}  // namespace e2e
