// Helpers of the system tests, which watch the launcher while it runs: a program started in the
// background (optionally leading a session of its own on a pseudo-terminal), waits with deadlines
// for its end, its stop, a file's content or the end of a process that is not the test's child,
// and the process ID that the stand-in java writes into its record.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace e2e {

struct StartOptions {
  std::vector<std::string> argv;  // argument 0 first; the program path when empty
  std::string cwd;                // the caller's when empty
  std::vector<std::string> env;   // the exact environment
  // When set, the program leads a new session whose controlling terminal is this pseudo-terminal
  // (slave path), its process group is the terminal's foreground group, and the terminal is its
  // standard input, output and error unless one is given below.
  std::string terminal;
  int stdin_fd = -1;        // a descriptor of the test used as standard input
  std::string stdout_path;  // created or truncated
  std::string stderr_path;  // created or truncated (a terminal's path is opened as it is)
  // Streams given neither here nor by `terminal` are /dev/null.
  std::vector<int> ignored_signals;  // every other signal starts at its default action
  std::vector<int> blocked_signals;  // the rest are unblocked
};

// A program running in the background as the test's child. While a Background exists the test
// process adopts orphans, so a Java left behind by the launcher becomes the test's to collect.
// The destructor kills the program if it is still running and collects it.
class Background {
 public:
  Background(const std::string& program, const StartOptions& options);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return pid_; }
  // The wait status once the program has ended, or nothing if it is still running at the
  // deadline.
  std::optional<int> WaitForEnd(double timeout_seconds);
  // Whether the program has been stopped by the deadline.
  bool WaitForStop(double timeout_seconds);

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool collected_ = false;
};

// A process that is not necessarily the test's child (the Java that the launcher started),
// watched through a process file descriptor. The destructor kills it if it still runs.
class Watched {
 public:
  explicit Watched(pid_t pid);
  ~Watched();
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  pid_t pid() const { return pid_; }
  bool Running() const;
  bool WaitForEnd(double timeout_seconds) const;
  void Signal(int sig) const;

 private:
  pid_t pid_;
  int pidfd_;
};

// Waits until the file at `path` exists (with `content`, when given).
bool WaitForFile(const std::string& path, double timeout_seconds,
                 const std::optional<std::string>& content = std::nullopt);

// The process ID on the "pid" line of the stand-in java's record; -1 when there is none.
pid_t JavaPidFromRecord(const std::string& record_path);

// The state letter of process `pid` in /proc/PID/stat ('T' when stopped, 'Z' when ended and not
// yet collected), or 0 when it has gone.
char StateOf(pid_t pid);

// Whether process `pid` is stopped (`stopped`), or is no longer stopped, by the deadline.
bool WaitForStopped(pid_t pid, bool stopped, double timeout_seconds);

// The children of process `pid` (running or ended and not yet collected), from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid);

// The signal numbers set in a hexadecimal mask of /proc/PID/status ("SigIgn", "SigCgt",
// "SigBlk") of process `pid`.
std::vector<int> SignalsOfStatus(pid_t pid, const std::string& field);

// A wait status for a person: "exit status N", "signal NAME" or "status N".
std::string WaitStatusText(int status);

// The argument vector with which unshare (at `unshare`) starts `program` as PID 1 of a new pid
// namespace, with a /proc of its own (a container's entry point).
std::vector<std::string> AsPidOne(const std::string& unshare, const std::string& program);

// Why unshare cannot start a program so here (a new pid namespace needs privileges that the test
// may lack), for the test's skip; empty when it can.
std::string PidNamespaceRefused(const std::string& unshare);

// The base of a fixture that starts the launcher in the background with the stand-in java: an
// application directory with both, an init.ini that starts app.Main, and the options of a start
// there whose standard output and error go to out.txt and err.txt. Java records the signals it
// caught in `caught_`.
class StandInLaunch {
 protected:
  StandInLaunch();

  // Sets the start's environment: the stand-in java configured by `java_env`, recording what it
  // caught.
  void SetJavaEnv(const std::vector<std::string>& java_env);

  App app_;
  std::string caught_ = app_.dir / "caught.txt";
  StartOptions options_;
};

}  // namespace e2e
