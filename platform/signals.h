// The launcher's signal state beyond its fault handlers: the signal mask it inherited, which it
// hands on to the programs it starts.
#pragma once

#include <signal.h>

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

}  // namespace launcher
