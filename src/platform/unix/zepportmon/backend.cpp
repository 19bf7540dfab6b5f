/*
 * Finds the running print service for a zepportmon job and decides whether the job is handed over
 * or given back to cupsd. find_service drives the loop: it reads the port file, asks who owns the
 * listener on that port, and reaches the system only through the functions in World, which
 * system_world fills with the real ones. Away stands for a state that may pass, so the loop waits
 * and looks again; Refused, or a listener that is not root's, ends it at once. The real functions
 * block the calling thread.
 */
#include "platform/unix/zepportmon/backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cups/backend.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commons/unique_fd.h"
#include "platform/linux/socket_owner.h"
#include "platform/unix/web_port_file.h"

namespace platform::unix::zepportmon {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::string os_error(int error) {
    return std::strerror(error);
}

// Root passes whatever owner is given; the parameter can only add one more account.
bool trusted(uid_t uid, std::uint32_t owner) {
    return uid == 0 || uid == owner;
}

// Why the folder or file is not the service's: another account's, or writable by someone besides its owner.
// A folder writable by others is trusted with its sticky bit: no one else may rename or replace what its
// (trusted) owner keeps in it.
std::optional<std::string> untrusted(const fs::path& path, const struct stat& info, std::uint32_t owner) {
    const bool folder = S_ISDIR(info.st_mode);
    const std::string name = folder ? "the folder " + path.native() : path.native();
    if (!trusted(info.st_uid, owner)) return fmt::format("{} belongs to user id {}, not to root", name, info.st_uid);
    const bool others_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // A folder of mode 1777 passes and one of 0777 does not; for a file the sticky bit changes
    // nothing. The mask 07777 keeps the file type out of the message.
    if (others_write && !(folder && (info.st_mode & S_ISVTX)))
        return fmt::format("{} can be written by users other than its owner (mode {:04o})", name, info.st_mode & 07777);
    return std::nullopt;
}

// The timeout of one connection attempt to the loopback listener, and how long its owner may take to accept
// the connection (the kernel names an owner only once the connection has been accepted).
constexpr int kConnectTimeoutMs = 5000;
// Fifty steps of 20 ms make about one second, besides the time the lookups take.
constexpr milliseconds kAcceptStep{20};
constexpr int kAcceptSteps = 50;

}  // namespace

std::optional<std::int32_t> port_id_of(std::string_view device_uri) {
    constexpr std::string_view prefix = "zepportmon://";
    if (!device_uri.starts_with(prefix)) return std::nullopt;
    const std::string_view id = device_uri.substr(prefix.size());
    std::int32_t value = 0;
    const auto [stop, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (id.empty() || error != std::errc() || stop != id.data() + id.size()) return std::nullopt;
    return value;
}

std::string endpoint_uri(std::uint16_t web_port, std::int32_t port_id) {
    return fmt::format("http://127.0.0.1:{}/ipp/{}", web_port, port_id);
}

// Checks the folders from the root down, then the opened file itself, and only then reads it. A
// missing file or one without a port is Away, since a starting service may still write it; a wrong
// owner or mode and other system errors are Refused.
PortFile read_port_file(const fs::path& file, std::uint32_t owner) {
    // Checked on the real path, which is opened in its turn: no link is followed after the check.
    char* resolved_text = ::realpath(file.c_str(), nullptr);
    if (resolved_text == nullptr) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return Away{fmt::format("there is no {}", file.native())};
        return Refused{fmt::format("cannot read {}: {}", file.native(), os_error(error))};
    }
    const fs::path resolved(resolved_text);
    std::free(resolved_text);

    std::vector<fs::path> folders;
    for (fs::path folder = resolved.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        folders.push_back(folder);
        // The parent of "/" is "/" again, so without this the loop would not end. For
        // /Library/vortad/web-port the list is /Library/vortad, /Library, /.
        if (folder == folder.root_path()) break;
    }
    // Backwards, so from the root down: a folder's own check means little until those above it,
    // through which it could be replaced, have passed.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        struct stat info {};
        // lstat, so that a link put here since realpath is judged itself. Linux gives links mode
        // 0777 and they are not folders, so it is refused.
        if (::lstat(it->c_str(), &info) != 0) {
            const int error = errno;
            if (error == ENOENT) return Away{fmt::format("there is no {}", file.native())};
            return Refused{fmt::format("cannot read {}: {}", it->native(), os_error(error))};
        }
        if (auto why = untrusted(*it, info, owner)) return Refused{std::move(*why)};
    }

    // Non-blocking: a FIFO in its place must not hold the backend up.
    const commons::UniqueFd fd(::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT) return Away{fmt::format("there is no {}", file.native())};
        return Refused{fmt::format("cannot read {}: {}", resolved.native(), os_error(error))};
    }
    struct stat info {};
    // Asks the open descriptor, not the path, so the file checked is the very one read below, even
    // if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0)
        return Refused{fmt::format("cannot read {}: {}", resolved.native(), os_error(errno))};
    if (!S_ISREG(info.st_mode)) return Refused{fmt::format("{} is not a file", resolved.native())};
    if (auto why = untrusted(resolved, info, owner)) return Refused{std::move(*why)};

    // The longest text the service writes, "65535\n", is 6 bytes, so one read holds it whole.
    char buffer[16];
    ssize_t length = 0;
    do {
        length = ::read(fd.get(), buffer, sizeof buffer);
    } while (length < 0 && errno == EINTR);
    if (length < 0) return Refused{fmt::format("cannot read {}: {}", resolved.native(), os_error(errno))};
    const auto port = parse_web_port(std::string_view(buffer, static_cast<std::size_t>(length)));
    if (!port) return Away{fmt::format("{} names no port", resolved.native())};
    // The nanoseconds are kept because find_service measures the age in milliseconds; whole
    // seconds could make a start look almost a second older.
    const auto written =
        std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec) +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(info.st_mtim.tv_nsec));
    return PortNamed{*port, written};
}

// Every failure here is Away, so the caller tries again. On success the descriptor is returned
// still connected, along with the user id that holds the other end.
std::variant<Connected, Away> connect_loopback(std::uint16_t port) {
    commons::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return Away{fmt::format("no socket for 127.0.0.1:{}: {}", port, os_error(errno))};
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        if (errno != EINPROGRESS)
            return Away{fmt::format("nothing listens on 127.0.0.1:{}: {}", port, os_error(errno))};
        // A connection in progress becomes writable when it succeeds and also when it fails, so
        // poll alone proves nothing; SO_ERROR holds the outcome.
        pollfd waiting{fd.get(), POLLOUT, 0};
        int ready = 0;
        do {
            ready = ::poll(&waiting, 1, kConnectTimeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) return Away{fmt::format("127.0.0.1:{} does not answer", port)};
        int error = 0;
        socklen_t size = sizeof error;
        if (ready < 0)
            error = errno;
        else if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error != 0) return Away{fmt::format("nothing listens on 127.0.0.1:{}: {}", port, os_error(error))};
    }
    sockaddr_in local{};
    socklen_t size = sizeof local;
    // The kernel picked the local port while connecting. Both ports together single out this
    // connection when its owner is looked up.
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return Away{fmt::format("no local end of the connection to 127.0.0.1:{}: {}", port, os_error(errno))};

    const auto loopback = boost::asio::ip::address_v4::loopback();
    const linux::TcpEndpoint ours{loopback, ntohs(local.sin_port)};
    const linux::TcpEndpoint theirs{loopback, port};
    for (int step = 0; step < kAcceptSteps; ++step) {
        if (auto owner = linux::loopback_peer_uid(ours, theirs)) return Connected{std::move(fd), *owner};
        std::this_thread::sleep_for(kAcceptStep);
    }
    return Away{fmt::format("the owner of 127.0.0.1:{} is unknown: the connection was not accepted", port)};
}

// Only the user id outlives the call; the connection served just to learn it.
Listener probe_listener(std::uint16_t port) {
    auto connected = connect_loopback(port);
    if (auto* away = std::get_if<Away>(&connected)) return std::move(*away);
    return std::get<Connected>(connected).owner;
}

World system_world(const fs::path& data_location) {
    return World{
        .port_file = [file = web_port_file(data_location)] { return read_port_file(file); },
        .listener = probe_listener,
        .now = [] { return std::chrono::system_clock::now(); },
        .sleep = [](milliseconds duration) { std::this_thread::sleep_for(duration); },
        .say =
            [](std::string_view line) {
                // CUPS reads a backend's standard error line by line and takes "ERROR:", "INFO:"
                // or "DEBUG:" at the start as the level. The newline is added here, so callers
                // pass none.
                std::fwrite(line.data(), 1, line.size(), stderr);
                std::fputc('\n', stderr);
            },
    };
}

// Changes only what it understands: "poll=100,settle=x,other=5" sets poll to 100 and leaves settle
// and give_up as in base. Of a repeated name the last valid value counts.
Waits waits_from_text(std::string_view text, Waits base) {
    const std::pair<std::string_view, milliseconds Waits::*> names[] = {
        {"poll", &Waits::poll}, {"settle", &Waits::settle}, {"give_up", &Waits::give_up}};
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view pair = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = pair.substr(0, equals), value = pair.substr(equals + 1);
        long long ms = 0;
        const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
        if (error != std::errc() || stop != value.data() + value.size() || ms < 0) continue;
        for (const auto& [known, member] : names)
            if (name == known) base.*member = milliseconds(ms);
    }
    return base;
}

std::variant<HandOver, GiveBack> find_service(const World& world, const Waits& waits) {
    // Adds up the sleeps asked for, not the time spent in port_file and listener, so the real wait
    // can be longer than give_up.
    milliseconds waited{0};
    bool waiting = false;
    std::string told;  // the reason last said
    for (;;) {
        std::string why;
        milliseconds step = waits.poll;
        PortFile file = world.port_file();
        if (auto* refused = std::get_if<Refused>(&file)) {
            world.say("ERROR: " + refused->why);
            return GiveBack{CUPS_BACKEND_STOP};
        }
        if (auto* named = std::get_if<PortNamed>(&file)) {
            Listener listener = world.listener(named->port);
            if (auto* owner = std::get_if<std::uint32_t>(&listener)) {
                if (*owner != 0) {
                    world.say(fmt::format("ERROR: 127.0.0.1:{} is held by user id {}, not by the print service",
                                          named->port, *owner));
                    return GiveBack{CUPS_BACKEND_STOP};
                }
                // A start "in the future" is a clock set back since: no reason to wait.
                const auto age = std::chrono::duration_cast<milliseconds>(world.now() - named->written);
                if (age >= waits.settle || age < milliseconds(0)) return HandOver{named->port};
                // The age is below settle here, so the step stays above zero unless poll is zero.
                // With poll 1000, settle 3000 and age 2800 it sleeps 200 ms instead of
                // overshooting.
                step = std::min(step, waits.settle - age);
                why = fmt::format("the print service started {} ms ago: its apps may not have told it their sessions",
                                  age.count());
            } else {
                why = std::get<Away>(listener).why;
            }
        } else {
            why = std::get<Away>(file).why;
        }

        // Tested after the look, so even a give_up of zero looks once. With steps of 1000 and
        // give_up 2500 it looks at 0, 1000, 2000 and 3000 ms, then gives the job back for another
        // try.
        if (waited >= waits.give_up) {
            world.say("INFO: The print service is not there yet: the job is started again");
            return GiveBack{CUPS_BACKEND_RETRY_CURRENT};
        }
        if (!waiting) world.say("INFO: Waiting for the print service");
        waiting = true;
        // A reason is repeated only when its text changes, which keeps a long wait from filling
        // the log.
        if (why != told) world.say("DEBUG: " + why);
        told = std::move(why);
        world.sleep(step);
        waited += step;
    }
}

}  // namespace platform::unix::zepportmon
