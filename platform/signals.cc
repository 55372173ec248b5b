#include "platform/signals.h"

#include <iterator>

#include "platform/fault.h"
#include "platform/syscall.h"

namespace launcher {
namespace {

sigset_t g_inherited_mask;
bool g_inherited_recorded = false;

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

}  // namespace launcher
