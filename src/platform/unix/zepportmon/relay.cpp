/*
 * Carries the ipp backend's connections from a Unix socket to the service's web port.
 * RelaySocket::open makes the listening socket in a folder of its own and uri names it for the
 * backend; serve then runs a single poll loop that accepts connections, opens one to the service
 * for each and moves the bytes both ways. A pair joins the loop only after the service's end is
 * found to belong to root, so no byte of a job is read before that. A refusal sets the exit code
 * and calls `stop`, but the loop goes on until `done` reports the end.
 */
#include "platform/unix/zepportmon/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cups/backend.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace platform::unix::zepportmon {
namespace {

namespace fs = std::filesystem;

// The most one read takes, and so the most a Flow holds, as pump reads only when nothing is
// pending.
constexpr std::size_t kBlock = 65536;

std::string os_error(int error) {
    return std::strerror(error);
}

// One direction of a relayed connection: what was read from `from` and not yet written to `to`.
struct Flow {
    std::string pending;
    bool ended = false;  // `from` has no more; `to` is shut for writing once `pending` is out
    bool shut = false;
};

// A connection of the ipp backend and its connection to the service.
struct Pair {
    commons::UniqueFd client, service;
    Flow up;    // client to service
    Flow down;  // service to client
    bool broken = false;

    // An error in either direction ends both. Otherwise the pair lives until both ends have been
    // passed on, and removing it closes its two descriptors.
    bool finished() const { return broken || (up.shut && down.shut); }
};

// EINTR counts too: the call is simply made again after the next poll.
bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Moves what `from` has into `flow` and what `flow` holds into `to`, as far as each goes without waiting.
void pump(int from, int to, Flow& flow, short from_events, short to_events, bool& broken) {
    // Nothing new is read until the last block is out, so a slow receiver holds the sender back
    // instead of filling memory. POLLHUP and POLLERR also lead to recv, which tells an end from an
    // error.
    if (!flow.ended && flow.pending.empty() && (from_events & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[kBlock];
        const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
        if (got > 0)
            flow.pending.assign(buffer, static_cast<std::size_t>(got));
        else if (got == 0)
            flow.ended = true;
        else if (!would_block(errno))
            broken = true;
    }
    if (!flow.pending.empty() && (to_events & (POLLOUT | POLLERR))) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error that breaks this pair; SIGPIPE
        // would end the whole process.
        const ssize_t sent = ::send(to, flow.pending.data(), flow.pending.size(), MSG_NOSIGNAL);
        if (sent > 0)
            flow.pending.erase(0, static_cast<std::size_t>(sent));
        else if (sent < 0 && !would_block(errno))
            broken = true;
    }
    // The end is passed on only after the last byte, and for this direction alone: a client that
    // has finished sending can still receive the answer.
    if (flow.ended && flow.pending.empty() && !flow.shut) {
        ::shutdown(to, SHUT_WR);
        flow.shut = true;
    }
}

// `in` is the flow read from this descriptor and `out` the one written to it. POLLOUT is asked for
// only with bytes to send, since an idle socket is nearly always writable and poll would return at
// once.
short wanted(const Flow& in, const Flow& out) {
    short events = 0;
    if (!in.ended && in.pending.empty()) events |= POLLIN;
    if (!out.pending.empty()) events |= POLLOUT;
    return events;
}

}  // namespace

std::string percent_encoded(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // char may be signed, and a byte such as 0xC3 would then be negative and not format as
        // "%C3".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved)
            out += c;
        else
            out += fmt::format("%{:02X}", byte);
    }
    return out;
}

commons::Result<RelaySocket, std::string> RelaySocket::open(const fs::path& parent) {
    std::string name = (parent / "zepportmon-XXXXXX").native();
    // mkdtemp replaces the X's in place and makes the folder with mode 0700, which keeps other
    // ordinary accounts from the socket inside.
    if (::mkdtemp(name.data()) == nullptr)
        return commons::Err{fmt::format("cannot make a folder in {}: {}", parent.native(), os_error(errno))};
    fs::path folder(name);
    fs::path path = folder / "ipp";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal is too long as well, because the closing zero copied below needs a byte: with 108
    // bytes of sun_path, 107 characters fit.
    if (path.native().size() >= sizeof address.sun_path) {
        ::rmdir(folder.c_str());
        return commons::Err{fmt::format("the socket path {} is too long", path.native())};
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    commons::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0) {
        // Kept before the cleanup, whose calls may change errno.
        const int error = errno;
        ::unlink(path.c_str());
        ::rmdir(folder.c_str());
        return commons::Err{fmt::format("cannot listen on {}: {}", path.native(), os_error(error))};
    }
    return RelaySocket(std::move(fd), std::move(folder), std::move(path));
}

RelaySocket::RelaySocket(RelaySocket&& other) noexcept
    : fd_(std::move(other.fd_)), folder_(std::move(other.folder_)), path_(std::move(other.path_)) {
    // A moved-from path may keep its text, and the destructor of `other` would then remove the
    // socket now in use here.
    other.folder_.clear();
    other.path_.clear();
}

RelaySocket::~RelaySocket() {
    fd_.reset();
    // The socket goes first, as rmdir removes only an empty folder.
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
}

std::string RelaySocket::uri(std::int32_t port_id) const {
    // The socket's path takes the place of the host, so its slashes must be encoded: "/tmp/a/ipp"
    // becomes "%2Ftmp%2Fa%2Fipp".
    return fmt::format("ipp://{}/ipp/{}", percent_encoded(path_.native()), port_id);
}

RelayEnd serve(int listener, int done, std::uint16_t web_port, const Connect& connect,
               const std::function<void()>& stop, const std::function<void(std::string_view)>& say) {
    RelayEnd end;
    std::list<Pair> pairs;
    std::vector<pollfd> polled;
    for (;;) {
        polled.clear();
        polled.push_back({done, POLLIN, 0});
        polled.push_back({listener, POLLIN, 0});
        for (const Pair& pair : pairs) {
            polled.push_back({pair.client.get(), static_cast<short>(wanted(pair.up, pair.down)), 0});
            polled.push_back({pair.service.get(), static_cast<short>(wanted(pair.down, pair.up)), 0});
        }
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            say(fmt::format("ERROR: The relay to the print service failed: {}", os_error(errno)));
            if (!end.give_back) stop();
            // A refusal already decided keeps its exit code; only without one does the failed poll
            // stop the queue.
            end.give_back = end.give_back.value_or(CUPS_BACKEND_STOP);
            return end;
        }
        if (polled[0].revents != 0) return end;

        // Entries 0 and 1 are `done` and the listener, then come two for each pair in list order.
        // Pairs are removed or added only after this walk, so the positions still match.
        std::size_t at = 2;
        for (Pair& pair : pairs) {
            const short client = polled[at].revents, service = polled[at + 1].revents;
            at += 2;
            pump(pair.client.get(), pair.service.get(), pair.up, client, service, pair.broken);
            pump(pair.service.get(), pair.client.get(), pair.down, service, client, pair.broken);
        }
        pairs.remove_if([](const Pair& pair) { return pair.finished(); });

        if (polled[1].revents == 0) continue;
        commons::UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (client.get() < 0) continue;
        if (end.give_back) continue;  // refused already: the ipp backend is ending, and gets nothing more
        auto connected = connect(web_port);
        if (auto* away = std::get_if<Away>(&connected)) {
            say("DEBUG: " + away->why);
            say("INFO: The print service went away: the job is started again");
            // An absent service may return, so the job is tried again; a foreign owner below stops
            // the queue. Either way the client's descriptor closes on `continue`.
            end.give_back = CUPS_BACKEND_RETRY_CURRENT;
            stop();
            continue;
        }
        auto& service = std::get<Connected>(connected);
        if (service.owner != 0) {
            say(fmt::format("ERROR: 127.0.0.1:{} is held by user id {}, not by the print service", web_port,
                            service.owner));
            end.give_back = CUPS_BACKEND_STOP;
            stop();
            continue;
        }
        pairs.push_back(Pair{.client = std::move(client), .service = std::move(service.fd), .up = {}, .down = {}});
    }
}

}  // namespace platform::unix::zepportmon
