/*
 * Holds the launcher's process-wide signal state in file-scope globals: the mask inherited at
 * start-up, a count of SIGCONT deliveries, and the relay of signals to the child when running as
 * PID 1. UnblockCaughtSignals records the mask, which InheritedBlocked answers from, and
 * CountContinues uses it to decide whether SIGCONT needs unblocking. RelaySignal reads
 * g_relay_target, which RelaySignalsTo sets once the child exists. Signals arriving before that
 * are flagged in g_relay_kept and sent when the target is named. RestoreInheritedDispositions puts
 * an inherited ignored SIGCONT back in a child.
 */
#include "platform/signals.h"

#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "platform/fault.h"
#include "platform/syscall.h"

namespace launcher {
namespace {

sigset_t g_inherited_mask;
bool g_inherited_recorded = false;

// Volatile sig_atomic_t because CountContinue writes it from the handler while Continues reads it
// from normal code.
volatile sig_atomic_t g_continues = 0;
struct sigaction g_continue_previous {};
bool g_counting_continues = false;

// The read-then-write cannot nest, since sa_flags lacks SA_NODEFER and SIGCONT stays blocked while
// its own handler runs.
void CountContinue(int) { g_continues = g_continues + 1; }

bool IsStopSignal(int signal) noexcept {
  return signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

bool g_relaying = false;
volatile sig_atomic_t g_relay_target = 0;  // 0: not yet known; -1: ended
// Indexed by signal number with one flag each, so three SIGTERMs before the child is known are
// sent on as one.
volatile sig_atomic_t g_relay_kept[NSIG] = {};

void RelaySignal(int signal, siginfo_t* info, void*) {
  // A terminal key already signals the whole foreground group, child included, so relaying it
  // would deliver it twice.
  if ((signal == SIGINT || signal == SIGQUIT) && info->si_code == SI_KERNEL) return;
  // kill inside the handler may overwrite errno, which the interrupted code might be about to
  // read.
  const int saved_errno = errno;
  const pid_t target = g_relay_target;
  if (target > 0) {
    Sys([&] { return ::kill(target, signal); });
  } else if (target == 0) {
    // When the target is -1 (child ended), the signal is dropped.
    g_relay_kept[signal] = 1;
  }
  errno = saved_errno;
}

}  // namespace

void UnblockCaughtSignals() noexcept {
  sigset_t caught;
  sigemptyset(&caught);
  for (const int signal : kCaughtSignals) sigaddset(&caught, signal);
  // One call unblocks them and gives the mask as it was before.
  g_inherited_recorded =
      Sys([&] { return ::sigprocmask(SIG_UNBLOCK, &caught, &g_inherited_mask); }).Ok();
}

bool InheritedSignalMask(sigset_t& mask) noexcept {
  if (!g_inherited_recorded) return false;
  mask = g_inherited_mask;
  return true;
}

bool InheritedBlocked(int signal) noexcept {
  return g_inherited_recorded && sigismember(&g_inherited_mask, signal) == 1;
}

void CountContinues() noexcept {
  if (g_counting_continues) return;
  struct sigaction action {};
  action.sa_handler = CountContinue;
  sigemptyset(&action.sa_mask);
  g_counting_continues =
      Sys([&] { return ::sigaction(SIGCONT, &action, &g_continue_previous); }).Ok();
  // A blocked SIGCONT still continues the process, but its handler would not count it.
  if (g_counting_continues && InheritedBlocked(SIGCONT)) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGCONT);
    Sys([&] { return ::sigprocmask(SIG_UNBLOCK, &only, nullptr); });
  }
}

unsigned Continues() noexcept { return static_cast<unsigned>(g_continues); }

void StopAsChild(int stop_signal) noexcept {
  // For example, SIGINT is not a stop signal and becomes SIGSTOP.
  int signal = IsStopSignal(stop_signal) ? stop_signal : SIGSTOP;
  if (signal != SIGSTOP) {
    struct sigaction action {};
    sigset_t mask;
    // A caught or blocked SIGTSTP would not stop the process, so the uncatchable SIGSTOP is used
    // instead.
    if (!Sys([&] { return ::sigaction(signal, nullptr, &action); }).Ok() ||
        action.sa_handler != SIG_DFL ||
        !Sys([&] { return ::sigprocmask(SIG_BLOCK, nullptr, &mask); }).Ok() ||
        sigismember(&mask, signal) == 1) {
      signal = SIGSTOP;
    }
  }
  // A signal that a process sends itself, unblocked, is delivered before the call returns: the
  // process stops in it and goes on once continued.
  Sys([&] { return ::kill(::getpid(), signal); });
}

bool IsInitProcess() noexcept {
  return Sys([] { return ::getpid(); }).value == 1;
}

void RelaySignalsAsInit() noexcept {
  struct sigaction action {};
  action.sa_sigaction = RelaySignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  // Blocking all relayed signals during the handler keeps one relay from interrupting another.
  for (const int signal : kRelayedSignals) sigaddset(&action.sa_mask, signal);
  sigset_t caught;
  sigemptyset(&caught);
  for (const int signal : kRelayedSignals) {
    struct sigaction previous {};
    if (!Sys([&] { return ::sigaction(signal, nullptr, &previous); }).Ok() ||
        previous.sa_handler == SIG_IGN) {
      continue;
    }
    if (Sys([&] { return ::sigaction(signal, &action, nullptr); }).Ok()) sigaddset(&caught, signal);
  }
  Sys([&] { return ::sigprocmask(SIG_UNBLOCK, &caught, nullptr); });
  g_relaying = true;
}

bool RelayingSignals() noexcept { return g_relaying; }

void RelaySignalsTo(pid_t child) noexcept {
  // The target is set before the kept flags are flushed, so a signal arriving during the loop goes
  // through the handler directly.
  g_relay_target = child;
  if (child <= 0) return;
  // A signal that arrives from here on is handed on by its handler.
  for (const int signal : kRelayedSignals) {
    if (g_relay_kept[signal] == 0) continue;
    g_relay_kept[signal] = 0;
    Sys([&] { return ::kill(child, signal); });
  }
}

void RestoreInheritedDispositions() noexcept {
  // Only an inherited SIG_IGN is put back; any other disposition is left to ResetCaughtSignals.
  if (g_counting_continues && g_continue_previous.sa_handler == SIG_IGN) {
    Sys([&] { return ::sigaction(SIGCONT, &g_continue_previous, nullptr); });
  }
}

}  // namespace launcher
