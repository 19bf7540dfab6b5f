// The relay between CUPS's ipp backend and the service: the owner of the service's port is checked on each
// connection that carries the job, not once before the hand-over.
//
// The web port is an unprivileged TCP port: if the service stops after the backend has found it, another local
// account may bind the port and would take whatever connects next. So the ipp backend never connects to it.
// It gets the URI of a Unix socket of the backend's own ("ipp://%2F<tmp>%2Fzepportmon-XXXXXX%2Fipp/ipp/<id>",
// which CUPS opens as a local socket), in a folder made by mkdtemp (mode 0700: only the backend's user, lp,
// reaches it). For each connection the socket accepts, the relay opens a new TCP connection to 127.0.0.1:<web
// port>, asks the kernel who owns the socket that took it, and copies bytes both ways only when that is root.
// Otherwise the connection is closed before a byte of it has gone out, the ipp backend is stopped (SIGTERM,
// as cupsd cancels a job) and the job stays with CUPS: a listener of another account stops the queue, a
// service that is gone gives the job back to be started again.
//
//     auto relay = RelaySocket::open(temporary_folder());
//     ... fork the ipp backend with DEVICE_URI = relay->uri(port_id), then:
//     const RelayEnd end = serve(relay->fd(), child_pidfd, web_port, connect_loopback, stop, say);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commons/result.h"
#include "commons/unique_fd.h"
#include "platform/unix/zepportmon/backend.h"

namespace platform::unix::zepportmon {

// A listening Unix socket "ipp" in a fresh folder of its own; the socket and the folder go with the object.
class RelaySocket {
public:
    // In `parent` (cupsd's TMPDIR, else /tmp). An error says why there is none.
    static commons::Result<RelaySocket, std::string> open(const std::filesystem::path& parent);

    RelaySocket(RelaySocket&& other) noexcept;
    RelaySocket& operator=(RelaySocket&&) = delete;
    ~RelaySocket();

    int fd() const noexcept { return fd_.get(); }
    const std::filesystem::path& path() const noexcept { return path_; }
    // "ipp://<the socket's path, percent-encoded>/ipp/<port id>"
    std::string uri(std::int32_t port_id) const;

private:
    RelaySocket(commons::UniqueFd fd, std::filesystem::path folder, std::filesystem::path path)
        : fd_(std::move(fd)), folder_(std::move(folder)), path_(std::move(path)) {}
    commons::UniqueFd fd_;
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

// Every byte but the URI's unreserved ones (letters, digits, "-._~") as "%XX".
std::string percent_encoded(std::string_view text);

// How the relay ended: with the ipp backend (no refusal), or with the exit code of a refused connection
// (CUPS_BACKEND_STOP for a listener not root's, CUPS_BACKEND_RETRY_CURRENT for a service gone).
struct RelayEnd {
    std::optional<int> give_back;
};

// How the relay reaches the service: connect_loopback, or the tests' own.
using Connect = std::function<std::variant<Connected, Away>(std::uint16_t)>;

// Serves the connections `listener` accepts until `done` (the ipp backend's pidfd) is readable, each relayed to
// `connect(web_port)` when its owner is root. On the first refusal `stop` is called once (the ipp backend is told
// to end) and every connection after it is closed at once. `say` as World::say.
RelayEnd serve(int listener, int done, std::uint16_t web_port, const Connect& connect,
               const std::function<void()>& stop, const std::function<void(std::string_view)>& say);

}  // namespace platform::unix::zepportmon
