#include "voskel/sandbox/confine.h"

#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fmt/format.h>

#include "commons/log.h"

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space for their shadow memory: their
// builds cannot limit it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORTA_SHADOW_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORTA_SHADOW_SANITIZER 1
#endif
#endif

namespace voskel::sandbox {
namespace {

using commons::Err;

std::string failed(std::string_view what) {
    return fmt::format("{}: {}", what, std::strerror(errno));
}

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
// The x32 calls of the same architecture carry this bit: none of ours use them.
constexpr std::uint32_t kForeignCalls = 0x40000000;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
constexpr std::uint32_t kForeignCalls = 0xffffffff;
#endif

commons::Result<void, std::string> set_limit(int resource, std::uint64_t soft, std::uint64_t hard, const char* name) {
    const rlimit limit{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
    if (::setrlimit(resource, &limit) != 0) return Err{failed(name)};
    return {};
}

commons::Result<void, std::string> become(std::uint32_t uid, std::uint32_t gid) {
    const gid_t groups[] = {static_cast<gid_t>(gid)};
    if (::setgroups(1, groups) != 0) return Err{failed("setgroups")};
    if (::setresgid(gid, gid, gid) != 0) return Err{failed("setresgid")};
    if (::setresuid(uid, uid, uid) != 0) return Err{failed("setresuid")};
    // For good: a way back to root would undo all of it.
    if (uid != 0 && (::setuid(0) == 0 || ::geteuid() != uid)) return Err{std::string("the user change did not hold")};
    return {};
}

}  // namespace

commons::Result<void, std::string> refuse_network_sockets() {
#if defined(__x86_64__) || defined(__aarch64__)
    constexpr auto deny = [](int error) { return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & 0xffff); };
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kForeignCalls, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, deny(ENOSYS)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, deny(ENOSYS)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, deny(EACCES)),
    };
    const struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return Err{failed("no new privileges")};
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) != 0)
        return Err{failed("socket filter")};
    return {};
#else
    return Err{std::string("no socket filter for this architecture")};
#endif
}

commons::Result<NoNetwork, std::string> leave_network() {
    if (::unshare(CLONE_NEWNET) == 0) return NoNetwork::Namespace;
    // Not root, or a container that keeps namespaces to itself.
    LOG_DEBUG("No network namespace ({}): refusing network sockets instead", std::strerror(errno));
    VORTA_TRY(refuse_network_sockets());
    return NoNetwork::SocketFilter;
}

commons::Result<void, std::string> confine(const Confinement& c) {
    // The process's memory holds the document: no core file of it, and no other process of the render
    // user may trace it or read its memory.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return Err{failed("not dumpable")};
    VORTA_TRY(set_limit(RLIMIT_CORE, 0, 0, "core size limit"));

    if (c.drop_privileges) VORTA_TRY(become(c.uid, c.gid));
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return Err{failed("no new privileges")};

#ifndef VORTA_SHADOW_SANITIZER
    if (c.address_space != 0) VORTA_TRY(set_limit(RLIMIT_AS, c.address_space, c.address_space, "address space limit"));
#endif
    VORTA_TRY(limit_job(c.cpu_seconds, c.file_size));
    return {};
}

commons::Result<void, std::string> limit_job(std::uint64_t cpu_seconds, std::uint64_t file_size) {
    // The soft limit sends SIGXCPU, the hard one a few seconds later SIGKILL.
    if (cpu_seconds != 0) VORTA_TRY(set_limit(RLIMIT_CPU, cpu_seconds, cpu_seconds + 5, "CPU time limit"));
    if (file_size != 0) VORTA_TRY(set_limit(RLIMIT_FSIZE, file_size, file_size, "file size limit"));
    return {};
}

}  // namespace voskel::sandbox
