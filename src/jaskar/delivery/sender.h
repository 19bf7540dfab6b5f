// Job delivery: hands a finished job file to its printer, by the scheme of the destination's URL.
//
//     jaskar::DeliveryTarget target;
//     target.timeout = std::chrono::seconds(10);
//     target.job_name = job.name;
//     target.user_name = job.user;                     // when the job has one
//     target.url = *jaskar::Url::parse(port.url);      // an error there: InvalidUrl
//     target.accept_invalid_certificates = port.ignore_tls_errors;
//     target.settings = delivery_settings;             // from the service's configuration
//     auto sender = jaskar::sender_for_url(std::move(target));   // no I/O yet
//     if (!sender) return sender.error();                        // UnsupportedProtocol
//     auto sent = co_await (*sender)->send(rendered_file);        // Result<void, JaskarError>
//
//   "http", "https", "ipp", "ipps"   IppSender      (ipp_sender.h)
//   "socket"                         SocketSender   raw TCP, port 9100 by default
//   "lpr", "lpd"                     LprSender      RFC 1179, port 515 by default
//   "file"                           FileSender     a local file, inside a directory the settings allow
//
// For the readiness probe before a job the spooler uses a target with a timeout of 5 seconds and no job
// or user name; for a delivery, 10 seconds with the job's name and user. check_ready connects and closes
// at once (the file sender: the destination's directory exists). A successful send means the job was
// handed over whole: the file written; the socket written, half-closed and closed by the printer; the
// printer's last LPR acknowledgement received; the IPP printer's successful answer to Print-Job.
//
// Every operation opens its own file and connection and closes them before it completes; senders keep
// no state between calls (only the LPR job numbers of the process, see lpr_sender.h). Documents are
// streamed through a buffer of 8,192 bytes, never held whole in memory. Each send and every wait for a
// printer's answer has a time limit (DeliverySettings::io_timeout), so a printer that accepts and never
// answers cannot hold its spooler. The operations are coroutines on the caller's Asio executor; the file
// copy and the IPP exchange run on the runtime's blocking pool. Log records go to the target "jaskar", with
// user information in URLs masked.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "jaskar/delivery/error.h"
#include "jaskar/delivery/url.h"

namespace jaskar {

inline constexpr std::string_view kLogTarget = "jaskar";

// How long a printer may stay silent once connected, by default: while it takes the data, before it
// acknowledges (LPR), before it closes the connection (raw socket), or before it answers (IPP).
inline constexpr std::chrono::seconds kDefaultIoTimeout{300};

// What the service's configuration decides for every delivery.
struct DeliverySettings {
    std::chrono::steady_clock::duration io_timeout = kDefaultIoTimeout;
    // The directories "file" destinations may be written in, absolute; none by default, which refuses
    // every file destination.
    std::vector<std::filesystem::path> file_directories;
};

// What the caller gives for one delivery; the sender owns it.
struct DeliveryTarget {
    // The limit for making the TCP connection (raw socket, LPR, and the readiness probes of all but the
    // file sender).
    std::chrono::steady_clock::duration timeout = std::chrono::seconds(10);
    std::optional<std::string> job_name;   // LPR "N" line, IPP job-name
    std::optional<std::string> user_name;  // LPR "P" line, IPP requesting-user-name
    Url url;
    bool accept_invalid_certificates = false;  // IPP over TLS only
    DeliverySettings settings;
};

using Outcome = commons::Result<void, JaskarError>;

class Sender {
public:
    virtual ~Sender() = default;

    // The concrete sender's type, for a holder that needs it back.
    virtual const std::type_info& type() const noexcept = 0;
    // Delivers the file. The sender must outlive the returned task.
    virtual boost::asio::awaitable<Outcome> send(std::filesystem::path path) = 0;
    // Whether the destination can take a job now.
    virtual boost::asio::awaitable<Outcome> check_ready() = 0;

    const DeliveryTarget& target() const noexcept { return target_; }

protected:
    explicit Sender(DeliveryTarget target) : target_(std::move(target)) {}

    DeliveryTarget target_;
};

// The sender for the target's URL scheme (compared exactly: the parser lower-cases it); any other scheme
// gives UnsupportedProtocol. Does no I/O.
commons::Result<std::unique_ptr<Sender>, JaskarError> sender_for_url(DeliveryTarget target);

// The TCP port a scheme uses when its URL names none: https 443, ipps 631, http 80, ipp 631, socket 9100,
// lpr and lpd 515; none for any other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The probe of the raw socket, LPR and IPP senders: connect within the target's timeout, close at once.
boost::asio::awaitable<Outcome> check_connect(const DeliveryTarget& target);

class SocketSender final : public Sender {
public:
    explicit SocketSender(DeliveryTarget target) : Sender(std::move(target)) {}
    const std::type_info& type() const noexcept override { return typeid(SocketSender); }
    // Writes the file, half-closes the connection, and reads (and drops) whatever the printer sends until
    // it closes its side.
    boost::asio::awaitable<Outcome> send(std::filesystem::path path) override;
    boost::asio::awaitable<Outcome> check_ready() override { return check_connect(target_); }
};

class FileSender final : public Sender {
public:
    explicit FileSender(DeliveryTarget target) : Sender(std::move(target)) {}
    const std::type_info& type() const noexcept override { return typeid(FileSender); }
    // Copies the file to the destination, created with mode 0600 or truncated, never through a symbolic
    // link.
    boost::asio::awaitable<Outcome> send(std::filesystem::path path) override;
    // The destination's directory exists.
    boost::asio::awaitable<Outcome> check_ready() override;
};

// The local path a "file" URL names: no host or "localhost", and a path of percent-decoded segments.
// InvalidUrl for anything else.
commons::Result<std::filesystem::path, JaskarError> file_path_from_url(const Url& url);

}  // namespace jaskar
