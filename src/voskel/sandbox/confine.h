// The render child's confinement, which it applies to itself before it reads a byte of the document.
//
//     auto network = sandbox::leave_network();    // the render helper, once: it and every child it forks
//     auto confined = sandbox::confine({.drop_privileges = true, .uid = 65534, .gid = 65534, ...});
//     if (!network || !confined) ...              // the job fails: nothing is rendered unconfined
//
// No network: a new network namespace, which holds no interface but a loopback that is down; where the
// kernel does not let the process make one, a system-call filter that refuses every socket but a local
// one. Both hold for the children forked after. Then, for each child, in this order: no core dumps and no
// tracing by other processes of the same user; the user and group given, with no supplementary groups, for
// good (a root service's child); no new privileges through set-user-id programs; and the limits of address
// space, CPU time and file size, which the programs it starts (Ghostscript) inherit.
//
// A service that is not root (tests, `make run`) cannot change the child's user: its child keeps the
// service's user and gets everything else.
#pragma once

#include <cstdint>
#include <string>

#include "commons/result.h"

namespace voskel::sandbox {

inline constexpr std::string_view kLogTarget = "voskel::sandbox";

struct Confinement {
    bool drop_privileges = false;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint64_t address_space = 0;  // bytes; 0 for none
    std::uint64_t cpu_seconds = 0;    // 0 for none
    std::uint64_t file_size = 0;      // bytes; 0 for none
};

// How the network was taken away.
enum class NoNetwork : std::uint8_t { Namespace, SocketFilter };

commons::Result<NoNetwork, std::string> leave_network();

commons::Result<void, std::string> confine(const Confinement& confinement);

// The limits of one job, CPU time and file size (0 for none), as confine sets them: a child confined
// ahead of its job sets them itself once the job is known, since lowering a limit needs no privilege.
commons::Result<void, std::string> limit_job(std::uint64_t cpu_seconds, std::uint64_t file_size);

// The filter alone: every later socket() of the process and its children fails with EACCES unless it is
// a local (AF_UNIX) one; io_uring, which can make sockets too, is refused. Sets no-new-privileges, which
// a filter needs without privileges.
commons::Result<void, std::string> refuse_network_sockets();

}  // namespace voskel::sandbox
