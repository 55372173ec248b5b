#include "platform/process.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "platform/signals.h"
#include "platform/syscall.h"

extern "C" char** environ;

namespace launcher {
namespace {

// In the child, before the program starts: every signal that has a handler in the launcher gets
// its default action back. The child may share the launcher's memory until the program has
// started, so a handler of the launcher's that ran there (a fault handler, say) would raise,
// report and end on the launcher's own state. Ignored signals stay ignored, as execve keeps them.
void ResetCaughtSignals() noexcept {
  struct sigaction action {};
  for (int signal = 1; signal < NSIG; ++signal) {
    // Fails for SIGKILL, SIGSTOP and the C library's own signals, which are never caught here.
    if (!Sys([&] { return ::sigaction(signal, nullptr, &action); }).Ok()) continue;
    if (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN) continue;
    struct sigaction reset {};
    reset.sa_handler = SIG_DFL;
    Sys([&] { return ::sigaction(signal, &reset, nullptr); });
  }
}

// Gives SIGCHLD its default action when the launcher inherited it as ignored, and returns whether
// it did. An ignored SIGCHLD makes the system collect every child as it ends, and its exit status
// with it, so that the wait for it fails; the default action ignores the signal as well, but
// leaves the child to be collected.
bool CollectChildrenOurselves() noexcept {
  struct sigaction action {};
  if (!Sys([&] { return ::sigaction(SIGCHLD, nullptr, &action); }).Ok() ||
      action.sa_handler != SIG_IGN) {
    return false;
  }
  struct sigaction reset {};
  reset.sa_handler = SIG_DFL;
  return Sys([&] { return ::sigaction(SIGCHLD, &reset, nullptr); }).Ok();
}

// Creates the child with vfork: the launcher is suspended until the child has started the
// program or ended, and the child may share its memory until then, so it touches nothing but
// `channel`, through which it reports a failure. Only async-signal-safe calls, no allocation.
//
// Every signal is blocked from before the child's creation until the launcher goes on, so no
// handler of the launcher's can run in the child; the child sets the caught signals back to their
// default and sets the mask the launcher inherited (InheritedSignalMask; the launcher's own where
// none was recorded) only just before execve: a signal the launcher's parent blocked, and the
// launcher unblocked for its own handlers, is blocked in the program as well. A signal that
// reaches the child in that last moment finds the default action: it ends the child, never the
// launcher.
// Returns the child's process ID, or -1 when no child could be created.
//
// With `ignore_sigchld`, the child ignores SIGCHLD again before execve, as the launcher did when
// it started (see CollectChildrenOurselves).
LAUNCHER_NOINLINE pid_t StartChild(const char* path, char* const* argv, char* const* envp,
                                   const char* directory, const ChildFailureChannel& channel,
                                   bool ignore_sigchld) noexcept {
  sigset_t all;
  sigset_t launcher_mask;
  sigfillset(&all);
  Sys([&] { return ::sigprocmask(SIG_SETMASK, &all, &launcher_mask); });
  sigset_t program_mask;
  if (!InheritedSignalMask(program_mask)) program_mask = launcher_mask;
  // vfork is called in this frame, not through a helper that returns: the child runs on this
  // frame until it has started the program or ended.
  const pid_t pid = ::vfork();
  if (pid == 0) {
    ResetCaughtSignals();
    RestoreInheritedDispositions();
    if (ignore_sigchld) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      Sys([&] { return ::sigaction(SIGCHLD, &ignore, nullptr); });
    }
    if (directory != nullptr) {
      const SysResult changed = Sys([&] { return ::chdir(directory); });
      if (!changed.Ok()) channel.Fail(ChildStage::kChangeDirectory, changed.error);
    }
    Sys([&] { return ::sigprocmask(SIG_SETMASK, &program_mask, nullptr); });
    const SysResult executed = Sys([&] { return ::execve(path, argv, envp); });
    channel.Fail(ChildStage::kExecute, executed.error);
  }
  Sys([&] { return ::sigprocmask(SIG_SETMASK, &launcher_mask, nullptr); });
  return pid;
}

// A null-terminated vector of the entries' zero-terminated texts (each cut at its first NUL).
// The texts stay owned by the entries.
std::vector<char*> TextVector(const ByteString* first, const std::vector<ByteString>& rest) {
  std::vector<char*> vector;
  vector.reserve(rest.size() + 2);
  if (first != nullptr) vector.push_back(const_cast<char*>(first->c_str()));
  for (const ByteString& entry : rest) vector.push_back(const_cast<char*>(entry.c_str()));
  vector.push_back(nullptr);
  return vector;
}

const char* FindVariable(const char* const* environment, std::string_view name) noexcept {
  for (; environment != nullptr && *environment != nullptr; ++environment) {
    const std::string_view entry(*environment);
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=') {
      return *environment + name.size() + 1;
    }
  }
  return nullptr;
}

int DecodeWaitStatus(int status) noexcept {
  if ((status & 0x7F) == 0) return (status >> 8) & 0xFF;
  return -status;
}

}  // namespace

void TProcess::SetOptions(TProcessOptions options) noexcept {
  if (options.Contains(poNewConsole)) options = options - poNoConsole;
  if (options.Contains(poRunSuspended)) options = options - poWaitOnExit;
  options_ = options;
}

bool ProgramExists(const char* name) noexcept {
  // A name that reaches PATH_MAX cannot be opened; the system would say ENAMETOOLONG.
  if (std::strlen(name) >= PATH_MAX) return false;
  if (!Sys([&] { return ::access(name, F_OK); }).Ok()) return false;
  struct stat status {};
  const SysResult queried = Sys([&] { return ::stat(name, &status); });
  return !queried.Ok() || !S_ISDIR(status.st_mode);
}

bool FindProgram(std::string_view name, ByteString& path) {
  // A name with a NUL byte would reach the system cut at the NUL: that is another program.
  if (name.find('\0') != std::string_view::npos) return false;
  // Such a name cannot be opened, alone or at the end of a candidate (see ProgramExists); leaving
  // at once spares a copy of a name that may be as long as memory allows.
  if (name.size() >= PATH_MAX) return false;
  ByteString candidate(name);
  if (ProgramExists(candidate.c_str())) {
    path = std::move(candidate);
    return true;
  }
  const char* search = FindVariable(environ, "PATH");
  for (std::string_view rest = search != nullptr ? search : ""; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    const std::string_view element = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (element.empty()) continue;
    candidate.Clear();
    for (char byte : element) candidate.Append(byte == '\\' ? '/' : byte);
    if (candidate.back() != '/') candidate.Append('/');
    if (candidate.size() + name.size() >= PATH_MAX) continue;  // see ProgramExists
    candidate.Append(name);
    if (ProgramExists(candidate.c_str())) {
      path = std::move(candidate);
      return true;
    }
  }
  return false;
}

void TProcess::Execute() {
  std::vector<char*> environment;
  if (!environment_.empty()) environment = TextVector(nullptr, environment_);
  if (executable_.empty()) {
    constexpr ProcessFailureText text = EmptyCommandText();
    RaiseError<EProcess>({text.before, text.name, text.after, text.reason});
  }
  const std::vector<char*> arguments = TextVector(&executable_, parameters_);
  char* const* const envp = environment.empty() ? environ : environment.data();

  ByteString path;
  if (!FindProgram(executable_.view(), path)) {
    const ProcessFailureText text = NotFoundText(executable_.view());
    RaiseError<EProcess>({text.before, text.name, text.after, text.reason});
  }

  const bool ignore_sigchld = CollectChildrenOurselves();
  // As PID 1 the launcher cannot stop itself by its own signal, and nobody waits for its stops.
  if (options_.Contains(poWaitOnExit) && !options_.Contains(poRunSuspended) && !RelayingSignals()) {
    // Counted from before the child exists: a continue of the launcher's that comes before the
    // child's stop is reported tells a shared stop (see FollowStop).
    CountContinues();
    follows_stops_ = true;
    continues_seen_ = Continues();
  }
  channel_.Open();
  const pid_t pid = StartChild(path.c_str(), arguments.data(), envp,
                               current_directory_.empty() ? nullptr : current_directory_.c_str(),
                               channel_, ignore_sigchld);
  const ChildFailure failure = channel_.Receive();
  if (pid < 0) {
    channel_.Close();
    constexpr ProcessFailureText text = ForkFailedText();
    RaiseError<EProcess>({text.before, text.name, text.after, text.reason});
  }
  program_ = std::move(path);
  if (failure.Failed()) {
    // The child has ended without starting the program: collect it, then report.
    int status = 0;
    Sys([&] { return ::wait4(pid, &status, 0, nullptr); });
    RaiseStartFailure(failure);
  }
  process_id_ = pid;
  running_ = true;
  if (RelayingSignals()) RelaySignalsTo(pid);
  if (options_.Contains(poWaitOnExit) && !options_.Contains(poRunSuspended)) {
    WaitOnExit();
    if (wait_error_ != 0) {
      char unknown[32];
      const ProcessFailureText text =
          WaitFailedText(program_.view(), ErrorDescription(wait_error_, unknown));
      RaiseError<EProcess>({text.before, text.name, text.after, text.reason});
    }
  }
}

bool TProcess::WaitOnExit() {
  // As PID 1, the launcher collects every child that ends: the orphans of its namespace are its
  // own, and nothing else would collect them.
  const bool collect_all = RelayingSignals();
  while (running_) {
    int status = 0;
    const int options = follows_stops_ ? WUNTRACED : 0;
    const SysResult waited =
        Sys([&] { return ::wait4(collect_all ? -1 : process_id_, &status, options, nullptr); });
    if (waited.Ok() && waited.value != process_id_) continue;  // an orphan collected
    if (waited.Ok() && WIFSTOPPED(status)) {
      FollowStop(WSTOPSIG(status));
      continue;
    }
    exit_status_ = waited.Ok() ? DecodeWaitStatus(status) : -1;
    wait_error_ = waited.error;
    if (collect_all) RelaySignalsTo(-1);
    break;
  }
  running_ = false;
  // Where no pipe could be made and the child did not share the launcher's memory, its report of
  // a program that could not be started is complete only now that it has ended.
  const ChildFailure failure = channel_.Receive();
  channel_.Close();
  if (failure.Failed()) RaiseStartFailure(failure);
  return true;
}

void TProcess::FollowStop(int stop_signal) noexcept {
  // A stop reported after the launcher was itself continued during the wait is one that both
  // shared (Ctrl-Z, then `fg`): the child's continue may simply not have reached it yet.
  if (Continues() == continues_seen_) StopAsChild(stop_signal);
  continues_seen_ = Continues();
  // Once the launcher goes on, so does its child, which its job's continue may have passed by.
  Sys([&] { return ::kill(process_id_, SIGCONT); });
}

void TProcess::RaiseStartFailure(const ChildFailure& failure) {
  channel_.Close();
  char unknown[32];
  const char* reason = ErrorDescription(failure.error, unknown);
  const ProcessFailureText text =
      failure.stage == ChildStage::kChangeDirectory
          ? ChangeDirectoryFailedText(current_directory_.c_str(), reason)
          : ExecuteFailedText(program_.c_str(), reason);
  RaiseError<EProcess>({text.before, text.name, text.after, text.reason});
}

}  // namespace launcher
