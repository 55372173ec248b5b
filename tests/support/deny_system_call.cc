// Runs a program with one system call made to fail (see deny_system_call.h):
//
//   deny_system_call CALL ERROR PROGRAM [ARGUMENT...]
//
// CALL is one of the system calls named below, ERROR an error's name (EPERM, ENOSYS, ...); the
// call renameat2-exchange is renameat2 with RENAME_EXCHANGE alone, as a file system that cannot
// exchange names refuses it. The program is looked up on PATH. Ends with 125 when it cannot do so,
// with a message.
#include "tests/support/deny_system_call.h"

#include <stdio.h>
#include <string.h>

#include <cstdio>
#include <string_view>

namespace {

// The calls that tests deny: the few that the launcher falls back from.
constexpr struct {
  std::string_view name;
  long number;
} kCalls[] = {
    {"process_vm_readv", __NR_process_vm_readv}, {"mincore", __NR_mincore},
    {"sigaltstack", __NR_sigaltstack},           {"pipe2", __NR_pipe2},
    {"renameat2-exchange", __NR_renameat2},
};

long CallNumber(std::string_view name) {
  for (const auto& call : kCalls) {
    if (call.name == name) return call.number;
  }
  return -1;
}

int ErrorNumber(std::string_view name) {
  for (int error = 1; error < 4096; ++error) {
    const char* known = strerrorname_np(error);
    if (known != nullptr && name == known) return error;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: deny_system_call CALL ERROR PROGRAM [ARGUMENT...]\n");
    return 125;
  }
  const long number = CallNumber(argv[1]);
  const int error = ErrorNumber(argv[2]);
  if (number < 0 || error < 0) {
    std::fprintf(stderr, "deny_system_call: unknown %s: %s\n", number < 0 ? "call" : "error",
                 number < 0 ? argv[1] : argv[2]);
    return 125;
  }
  const bool denied =
      std::string_view(argv[1]) == "renameat2-exchange"
          ? launcher_tests::DenySystemCallWithFlags(__NR_renameat2, 4, RENAME_EXCHANGE, error)
          : launcher_tests::DenySystemCall(number, error);
  if (!denied) {
    std::perror("deny_system_call: seccomp");
    return 125;
  }
  execvp(argv[3], argv + 3);
  std::fprintf(stderr, "deny_system_call: %s: %s\n", argv[3], strerror(errno));
  return 125;
}
