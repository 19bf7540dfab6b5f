// zepportmon, the CUPS backend of the Zep queues (backend.h): run by cupsd as
//
//     zepportmon job-id user title copies options [file]      DEVICE_URI=zepportmon://<input port id>
//
// and, without arguments, it prints its device line. Once the service is there it runs CUPS's ipp backend of the
// same ServerBin (CUPS_SERVERBIN, which cupsd sets, else the build's) on its relay's socket (relay.h), relays its
// connections to the service's endpoint and ends with its exit code, or with the relay's when it refused one.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/backend.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "commons/unique_fd.h"
#include "platform/unix/web_port_file.h"
#include "platform/unix/zepportmon/backend.h"
#include "platform/unix/zepportmon/relay.h"

#ifndef VORTA_CUPS_SERVERBIN
#error "VORTA_CUPS_SERVERBIN is set by the build"
#endif

namespace {

namespace zepportmon = platform::unix::zepportmon;

void say(std::string_view line) {
    const std::string text = std::string(line) + "\n";
    std::fputs(text.c_str(), stderr);
}

std::string environment(std::string_view name, std::string_view otherwise) {
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(otherwise);
}

zepportmon::Waits waits() {
    zepportmon::Waits standard;
#ifdef VORTA_TEST_HOOKS
    if (const char* text = std::getenv("VORTA_TEST_ZEPPORTMON_TIMINGS"))
        return zepportmon::waits_from_text(text, standard);
#endif
    return standard;
}

volatile sig_atomic_t ipp_pid = 0;

void forward_to_ipp(int) {
    if (ipp_pid > 0) ::kill(ipp_pid, SIGTERM);
}

int wait_for(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// In the child: CUPS's ipp backend on the relay's socket, with cupsd's arguments, descriptors and signals.
[[noreturn]] void run_ipp(const std::string& ipp, const std::string& relayed, int argc, char** argv) {
    if (::setenv("DEVICE_URI", relayed.c_str(), 1) != 0) {
        say(fmt::format("ERROR: Cannot hand the job to {}: {}", relayed, std::strerror(errno)));
        ::_exit(CUPS_BACKEND_STOP);
    }
    std::vector<char*> arguments(argv, argv + argc + 1);
    std::string first = relayed;
    arguments[0] = first.data();
    ::execv(ipp.c_str(), arguments.data());
    say(fmt::format("ERROR: Cannot run CUPS's ipp backend {}: {}", ipp, std::strerror(errno)));
    ::_exit(CUPS_BACKEND_STOP);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        std::puts(std::string(zepportmon::kDeviceLine).c_str());
        return CUPS_BACKEND_OK;
    }
    if (argc != 6 && argc != 7) {
        say("Usage: zepportmon job-id user title copies options [file]");
        return CUPS_BACKEND_FAILED;
    }
    // cupsd gives the whole URI in the environment, and argv[0] without any credentials in it.
    const std::string device_uri = environment("DEVICE_URI", argv[0]);
    const auto port_id = zepportmon::port_id_of(device_uri);
    if (!port_id) {
        say(fmt::format("ERROR: The device URI \"{}\" is not zepportmon://<input port id>", device_uri));
        return CUPS_BACKEND_STOP;
    }
    const std::filesystem::path data_location =
        environment(zepportmon::kDataLocationVariable, platform::unix::kDefaultDataLocation);

    const auto found = zepportmon::find_service(zepportmon::system_world(data_location), waits());
    if (const auto* back = std::get_if<zepportmon::GiveBack>(&found)) return back->exit_code;

    const std::uint16_t web_port = std::get<zepportmon::HandOver>(found).web_port;
    const std::string endpoint = zepportmon::endpoint_uri(web_port, *port_id);
    const std::string ipp = environment("CUPS_SERVERBIN", VORTA_CUPS_SERVERBIN) + "/backend/ipp";
    auto relay = zepportmon::RelaySocket::open(environment("TMPDIR", "/tmp"));
    if (!relay) {
        say(fmt::format("ERROR: Cannot hand the job to {}: {}", endpoint, relay.error()));
        return CUPS_BACKEND_STOP;
    }
    const std::string relayed = relay->uri(*port_id);
    say(fmt::format("DEBUG: Handing the job to {} through {} on {}", endpoint, ipp, relayed));

    // cupsd's SIGTERM (the job cancelled) goes on to the ipp backend, which cancels it at the endpoint.
    struct sigaction forward {};
    forward.sa_handler = forward_to_ipp;
    sigemptyset(&forward.sa_mask);
    ::sigaction(SIGTERM, &forward, nullptr);

    // Held until the child's pid is known, so that none is lost in between.
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, &before);
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGTERM, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        run_ipp(ipp, relayed, argc, argv);
    }
    if (child > 0) ipp_pid = child;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (child < 0) {
        say(fmt::format("ERROR: Cannot run CUPS's ipp backend {}: {}", ipp, std::strerror(errno)));
        return CUPS_BACKEND_STOP;
    }
    const commons::UniqueFd done(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    if (done.get() < 0) {
        say(fmt::format("ERROR: Cannot watch CUPS's ipp backend: {}", std::strerror(errno)));
        ::kill(child, SIGTERM);
        wait_for(child);
        return CUPS_BACKEND_STOP;
    }
    const auto end = zepportmon::serve(
        relay->fd(), done.get(), web_port, zepportmon::connect_loopback, [child] { ::kill(child, SIGTERM); }, say);
    const int status = wait_for(child);
    if (end.give_back) return *end.give_back;
    return WIFEXITED(status) ? WEXITSTATUS(status) : CUPS_BACKEND_FAILED;
}
