// Two names of one file system exchanged in one step (renameat2 with RENAME_EXCHANGE):
// launcher-pack puts a new output in the place of the earlier one so that the name always leads to
// one of them, whatever stops the pack (a signal, SIGKILL, a power loss). Not every file system
// can: some network and FUSE file systems refuse the exchange, which the caller then makes
// otherwise.
#pragma once

#include <string>

namespace launcher::pack {

enum class ExchangeOutcome {
  kExchanged,  // each name now leads to what the other led to
  kRefused,    // the file system (or the kernel) cannot exchange names; nothing changed
  kFailed,     // another failure (a name missing, no permission, ...); nothing changed
};

struct ExchangeResult {
  ExchangeOutcome outcome = ExchangeOutcome::kFailed;
  int error = 0;  // the error number of kRefused and kFailed
};

// Exchanges the names `first` and `second` (files, directories or links, relative to the working
// directory), which must both exist in one file system.
ExchangeResult ExchangeNames(const std::string& first, const std::string& second) noexcept;

}  // namespace launcher::pack
