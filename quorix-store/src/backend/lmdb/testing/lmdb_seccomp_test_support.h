// Test support for a child process whose system calls fail as some sandbox
// profiles and file systems make them fail: a seccomp filter that answers
// one system call with an errno, outright or only when one of its
// arguments has a flag set. Installed in a forked child only: it lasts for
// the process.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorix::testing_support {

// Whether a filter can be written for this architecture.
#if defined(__x86_64__)
inline constexpr uint32_t kSeccompArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr uint32_t kSeccompArch = AUDIT_ARCH_AARCH64;
#else
inline constexpr uint32_t kSeccompArch = 0;
#endif

// A flag of one argument: the system call fails only when it is set there.
struct SeccompArgFlag {
  unsigned arg;
  uint32_t flag;  // within the argument's low 32 bits
};

// Makes the system call `nr` fail with `error` in this process from now on
// (only where `when` is set, when given); false where it cannot.
inline bool refuse_syscall(long nr, int error, std::optional<SeccompArgFlag> when = std::nullopt) {
  if (kSeccompArch == 0) return false;
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  if (when) {
    // The low word of the 64-bit argument, on these little-endian machines.
    const auto arg_at =
        static_cast<uint32_t>(offsetof(seccomp_data, args) + when->arg * sizeof(uint64_t));
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_at));
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, when->flag, 0, 1));
  }
  filter.push_back(
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & 0xffff)));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace quorix::testing_support
