// Fault injection by a seccomp filter: one system call made to fail with a chosen error, for the
// calling thread and whatever it starts or executes from then on. The tests run the launcher's
// code, or the launcher itself, without a call that it relies on (process_vm_readv, mincore,
// sigaltstack) and check what it does without it. qemu-user installs no seccomp filter (it would
// apply to the emulator's own system calls): tests that need one skip under emulation.
#pragma once

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <iterator>

namespace launcher_tests {

// Makes every later call of system call `number` by this thread and its descendants fail with
// `error`, without running. Returns false, with errno, when the filter cannot be installed.
inline bool DenySystemCall(long number, int error) {
#if defined(__aarch64__)
  constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
  constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// The same for the calls of `number` whose argument `argument` (0 to 5) has a bit of `flags` set
// (in its low 32 bits): renameat2 with RENAME_EXCHANGE, say, as a file system that cannot exchange
// names refuses it, while plain renames go on working.
inline bool DenySystemCallWithFlags(long number, unsigned argument, unsigned flags, int error) {
#if defined(__aarch64__)
  constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
  constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#endif
  // Both processors are little-endian: an argument's low 32 bits come first.
  const auto low_bits =
      static_cast<unsigned>(offsetof(seccomp_data, args) + argument * sizeof(__u64));
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low_bits),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flags, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (argument > 5 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

}  // namespace launcher_tests
