// Linked into every test of a ThreadSanitizer build (-DKAVIO_TSAN=ON) only.
//
// Qt starts a child process (QProcess) with a vfork-style clone whose child runs on the calling
// thread's stack and thread-local state until it executes the program. The sanitizer's bookkeeping
// in that child then overwrites the parent's own: it reports races in plainly locked code from then
// on, and kills the child. Qt uses that clone only once the kernel answers a pidfd wait; refused
// here, Qt starts children by a plain fork, which the sanitizer follows.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace {

constexpr unsigned kPidfdWait = 3;  // P_PIDFD, waitid's first argument

__attribute__((constructor)) void startChildProcessesByFork()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_waitid, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kPidfdWait, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        std::perror("child processes keep Qt's vfork-style start: the sanitizer may report false races after one");
}

}  // namespace
