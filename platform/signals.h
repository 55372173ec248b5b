// The launcher's signal state beyond its fault handlers: the signal mask it inherited, which it
// hands on to the programs it starts.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace launcher {

// Records the signal mask the process inherited and unblocks the signals whose handlers
// InstallFaultSignalHandlers installs (kCaughtSignals), for the process alone: a processor fault
// whose signal is blocked is delivered by the system's default action, which would end the
// process without its failure report (and dump its core). Run once, before the handlers are
// installed.
void UnblockCaughtSignals() noexcept;

// The mask recorded by UnblockCaughtSignals, which a child gets back before its program starts:
// false (and `mask` untouched) when nothing was recorded.
bool InheritedSignalMask(sigset_t& mask) noexcept;

// Whether `signal` was blocked in the mask the process inherited (false when none was recorded).
// Signal-safe.
bool InheritedBlocked(int signal) noexcept;

// Job control of a waiting parent. A child that stops alone (it raised SIGTSTP, or was sent
// SIGSTOP) leaves a parent that waits for it unaware: a shell never sees the job stop. The parent
// then stops itself as its child did (StopAsChild) and, once continued, continues the child. A
// stop of the whole process group (Ctrl-Z) stops both at once, and their continue (`fg`) may wake
// the parent before the child's stop is cleared, whose report is then stale: a stop reported after
// the parent was itself continued during the wait is such a shared stop, continued at once, never
// followed by a second stop of the parent. The count of continues tells which.
//
// Installs the handler that counts the process's continues (SIGCONT, without SA_RESTART) and
// unblocks SIGCONT where the parent had blocked it; keeps the action in place before, which a child
// gets back before its program starts (RestoreInheritedDispositions). Once per process.
void CountContinues() noexcept;

// How often the process has been continued since CountContinues. Signal-safe.
unsigned Continues() noexcept;

// Stops the process by `stop_signal`, the signal that stopped a child of its, and returns once it
// has been continued. SIGSTOP takes the place of a stop signal that the process ignores or blocks,
// or of a signal that is not a stop signal. A stop signal of the terminal's (SIGTSTP, SIGTTIN,
// SIGTTOU) that the system discards, since the process group is orphaned and nobody could continue
// it, does not stop the process: it returns at once.
void StopAsChild(int stop_signal) noexcept;

// In a child between its creation and execve: gives the signals that CountContinues caught the
// disposition they had before (a SIGCONT inherited as ignored stays ignored in the program).
// ResetCaughtSignals has given them their default already. Signal-safe.
void RestoreInheritedDispositions() noexcept;

// The launcher as the first process (PID 1) of a pid namespace, a container's entry point. The
// system drops every signal sent to that process that it has no handler for, and gives it the
// orphans of its namespace to collect. There, the signals a container engine or a person sends to
// end or poke the application are handed on to the child (RelaySignalsAsInit), and the wait
// collects every child that ends (see TProcess).

// The signals handed on to the child at PID 1.
inline constexpr int kRelayedSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

// Whether the process is the first of its pid namespace.
bool IsInitProcess() noexcept;

// Installs the handler that hands each of kRelayedSignals on to the child named by RelaySignalsTo,
// for those not inherited as ignored (which stay ignored, and so reach the child ignored), and
// unblocks them for the process. A signal that arrives before the child is named is kept and
// handed on then (several of one signal as one); one that came before this call was dropped by
// the system, as every signal to PID 1 without a handler is. A SIGINT or SIGQUIT from the terminal
// (a key: the system's own, SI_KERNEL) is not: the terminal sent it to its whole foreground group,
// the child's too. The child sets the handlers back to their default before its program starts
// (ResetCaughtSignals).
void RelaySignalsAsInit() noexcept;

// Whether RelaySignalsAsInit has installed the relay.
bool RelayingSignals() noexcept;

// Names the child that the relay hands signals on to and hands on those kept so far; -1 once the
// child has ended (signals are then dropped).
void RelaySignalsTo(pid_t child) noexcept;

}  // namespace launcher
