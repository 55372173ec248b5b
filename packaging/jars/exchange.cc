#include "packaging/jars/exchange.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "platform/syscall.h"

namespace launcher::pack {

ExchangeResult ExchangeNames(const std::string& first, const std::string& second) noexcept {
  const SysResult result = Sys([&] {
    return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE);
  });
  if (result.Ok()) return {ExchangeOutcome::kExchanged, 0};
  // A file system without the exchange says EINVAL (the flag is unknown to it); a kernel without
  // renameat2 ENOSYS, which the C library reports as EINVAL; some FUSE file systems EOPNOTSUPP.
  switch (result.error) {
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
      return {ExchangeOutcome::kRefused, result.error};
    default:
      return {ExchangeOutcome::kFailed, result.error};
  }
}

}  // namespace launcher::pack
