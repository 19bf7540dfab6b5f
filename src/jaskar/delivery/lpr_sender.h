// The LPR sender: RFC 1179's "receive a printer job" to an LPD queue.
//
// One connection per job: the receive-job command for the queue, then the control file (subcommand 2),
// then the data file (subcommand 3), each acknowledged by a zero byte. The control file has four lines:
// "H" host, "P" user, "N" job title, "l" and the data file's name (print it as it is). The values:
//   title  the target's job name, else the document's file name, else "unnamed_job"; at most 131 bytes
//   user   the target's user name, else the URL's user, else the service's own login name; at most 31 bytes
//   queue  the URL's path without its leading and trailing "/", percent-decoded, else "lp"; at most 31 bytes
//   host   this machine's name, else "localhost"; at most 31 bytes
// Control characters are removed from all four before they are cut, so no value can start a line of its
// own; queue, user and title must then be ASCII (NonAsciiValue otherwise, before anything is opened).
//
// Job numbers have three digits, as the files' names "cfA" + number + host and "dfA" + number + host:
// each queue (host, port and queue name) counts through all 1,000 of them, from a random start, before it
// repeats one in the life of the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jaskar/delivery/connect.h"
#include "jaskar/delivery/sender.h"

namespace jaskar {

class LprSender final : public Sender {
public:
    explicit LprSender(DeliveryTarget target) : Sender(std::move(target)) {}
    const std::type_info& type() const noexcept override { return typeid(LprSender); }
    boost::asio::awaitable<Outcome> send(std::filesystem::path path) override;
    boost::asio::awaitable<Outcome> check_ready() override { return check_connect(target_); }
};

// One byte from the printer: zero is success; any other byte is Io (InvalidData) "Invalid LPR ack received";
// the connection closing first is Io (UnexpectedEof) "early eof"; silence for `limit`, Io (TimedOut).
boost::asio::awaitable<commons::Result<void, JaskarError>> read_lpr_ack(boost::asio::ip::tcp::socket& socket,
                                                                        Duration limit);

namespace detail {

// The values of one LPR job, worked out from the target, the document's path, the host name and the login
// name as the header above says.
struct LprJob {
    std::string queue;
    std::string user;
    std::string title;
    std::string host;
};
LprJob lpr_job(const DeliveryTarget& target, const std::filesystem::path& document, std::string_view host_name,
               std::string_view login_name);

// The control file of a job with that number.
std::string lpr_control_file(const LprJob& job, unsigned number);
// The next job number of a queue: a three-digit counter per key, from a random start.
unsigned next_lpr_job_number(const std::string& queue_key);

}  // namespace detail
}  // namespace jaskar
