/*
 * Works out the values of an LPR job from a target and a document, then sends the job over one TCP
 * connection. LprSender::send settles the values in lpr_job, refuses non-ASCII ones, opens the
 * document, connects and takes a job number; send_job then carries on the exchange and reads the
 * printer's one-byte answers. The commands and the control file insert the values as they are, so
 * they depend on lpr_job having removed control characters first. A failure at any step ends the
 * job and becomes its outcome. The job number counters are the only state that jobs share, and a
 * mutex guards them.
 */
#include "jaskar/delivery/lpr_sender.h"

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "commons/accounts.h"
#include "commons/ascii.h"
#include "commons/log.h"
#include "commons/utf8.h"
#include "jaskar/delivery/connect.h"
#include "jaskar/delivery/document.h"

namespace jaskar {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using commons::Err;

// Both limits count bytes, not characters. kNameLimit serves the user, the queue and the host.
constexpr std::size_t kTitleLimit = 131;
constexpr std::size_t kNameLimit = 31;

// A control character would end a line of the control file or of a command and start one of its own.
std::string without_controls(std::string_view text) {
    std::string out;
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // dropped, so the two bytes of "é" would vanish.
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
    return out;
}

// May split a UTF-8 character. What stays of it is still a byte of 0x80 or more, so send refuses
// that title, user or queue as non-ASCII.
std::string cut(std::string text, std::size_t limit) {
    if (text.size() > limit) text.resize(limit);
    return text;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Turns empty and invalid text alike into nullopt, so that callers can fall through to their next
// source.
std::optional<std::string> valid_nonempty(std::string text) {
    if (text.empty() || !commons::utf8::is_valid(text)) return std::nullopt;
    return text;
}

std::string system_host_name() {
    struct utsname names {};
    if (::uname(&names) != 0) return "localhost";
    // strnlen keeps the read inside the array even if nodename has no terminating zero.
    const std::string name(names.nodename, ::strnlen(names.nodename, sizeof names.nodename));
    return commons::utf8::is_valid(name) && !name.empty() ? name : "localhost";
}

// Uses the effective user, the one whose rights the process runs with, and falls back to "Unknown"
// when that uid has no account.
std::string login_name() {
    const auto account = commons::account_by_uid(::geteuid());
    return account ? commons::utf8::to_text_lossy(account->name) : "Unknown";
}

// Borrows the socket, which must outlive it. The limit applies to each write and each
// acknowledgement, not to the job as a whole.
struct Connection {
    tcp::socket& socket;
    Duration limit;

    // Taken by value, so the bytes live in the coroutine's frame until the write has finished.
    asio::awaitable<commons::Result<void, JaskarError>> write(std::string bytes) {
        auto written = co_await detail::write_within(
            socket, std::as_bytes(std::span(bytes.data(), bytes.size())), limit);
        if (!written) co_return Err{std::move(written).error()};
        co_return commons::Result<void, JaskarError>{};
    }
    asio::awaitable<commons::Result<void, JaskarError>> ack() { return read_lpr_ack(socket, limit); }
};

// Needs a connected socket, values cleaned by lpr_job and a number below 1000. The socket stays
// open on success and on failure; closing it is the caller's part.
asio::awaitable<commons::Result<void, JaskarError>> send_job(tcp::socket& socket, const detail::LprJob& job,
                                                             unsigned number, detail::Document& document,
                                                             Duration limit) {
    Connection to{socket, limit};
    VORTA_CO_TRY(co_await to.write(fmt::format("\x02{}\n", job.queue)));
    VORTA_CO_TRY(co_await to.ack());

    const std::string control = detail::lpr_control_file(job, number);
    const std::string control_name = fmt::format("cfA{:03}{}", number, job.host);
    // The announced size leaves out the closing zero byte, which is added to the file only below.
    VORTA_CO_TRY(co_await to.write(fmt::format("\x02{} {}\n", control.size(), control_name)));
    // The control file goes out before the subcommand's answer; both answers are read after it.
    std::string file = control;
    file.push_back('\0');
    VORTA_CO_TRY(co_await to.write(std::move(file)));
    // One answer is for the subcommand and one for the file. Reading just one would let the other
    // pass for the answer to the data file's subcommand.
    VORTA_CO_TRY(co_await to.ack());
    VORTA_CO_TRY(co_await to.ack());

    // The size is announced before the data, so it has to be known before the first byte is read.
    auto size = document.size();
    if (!size) co_return Err{std::move(size).error()};
    VORTA_CO_TRY(co_await to.write(fmt::format("\x03{} dfA{:03}{}\n", *size, number, job.host)));
    VORTA_CO_TRY(co_await to.ack());

    // Exactly the announced bytes: the printer counts them to find the end of the file.
    std::array<std::byte, detail::kBlockSize> buffer;
    // Never asks for more than is left, so bytes added to the document after its size was taken
    // are not sent. An empty document skips the loop, and only the closing zero goes out.
    for (std::uint64_t left = *size; left > 0;) {
        auto n = document.read(std::span(buffer.data(), std::min<std::uint64_t>(left, buffer.size())));
        if (!n) co_return Err{std::move(n).error()};
        // Without this check a document that shrank would loop forever, as left would no longer
        // fall.
        if (*n == 0)
            co_return Err{IoError(IoErrorKind::UnexpectedEof, "The document ended before its announced size")};
        auto written = co_await detail::write_within(socket, std::span(buffer.data(), *n), limit);
        if (!written) co_return Err{std::move(written).error()};
        left -= *n;
    }
    // The zero byte ends the data file and is not part of the announced size. The answer to it
    // settles whether the job succeeded.
    VORTA_CO_TRY(co_await to.write(std::string(1, '\0')));
    VORTA_CO_TRY(co_await to.ack());
    co_return commons::Result<void, JaskarError>{};
}

}  // namespace

asio::awaitable<commons::Result<void, JaskarError>> read_lpr_ack(tcp::socket& socket, Duration limit) {
    std::array<std::byte, 1> byte{};
    auto read = co_await detail::read_within(socket, byte, limit, "the printer's acknowledgement");
    if (!read) co_return Err{std::move(read).error()};
    // Must come before the test of the byte: the buffer starts as zero, so a closed connection
    // would otherwise count as success.
    if (*read == 0) co_return Err{IoError(IoErrorKind::UnexpectedEof, "early eof")};
    if (byte[0] != std::byte{0}) co_return Err{IoError(IoErrorKind::InvalidData, "Invalid LPR ack received")};
    co_return commons::Result<void, JaskarError>{};
}

namespace detail {

// Each value takes the first usable source and is then cleaned and cut. The order matters: removed
// characters do not use up the limit, so a newline followed by 131 letters keeps all 131.
LprJob lpr_job(const DeliveryTarget& target, const std::filesystem::path& document, std::string_view host_name,
               std::string_view login) {
    LprJob job;
    job.title = target.job_name
                    ? *target.job_name
                    : valid_nonempty(document.filename().string()).value_or("unnamed_job");
    if (target.user_name)
        job.user = *target.user_name;
    else if (auto from_url = target.url.user() ? valid_nonempty(percent_decode(*target.url.user())) : std::nullopt)
        job.user = *from_url;
    else
        job.user = std::string(login);
    // Slashes are stripped before decoding, so "//q%20a/" becomes "q a", while an encoded "%2F" at
    // either end would stay in the name.
    std::string_view path = target.url.path();
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    job.queue = valid_nonempty(percent_decode(path)).value_or("lp");
    job.host = commons::utf8::is_valid(host_name) && !host_name.empty() ? std::string(host_name) : "localhost";

    job.title = cut(without_controls(job.title), kTitleLimit);
    job.user = cut(without_controls(job.user), kNameLimit);
    job.queue = cut(without_controls(job.queue), kNameLimit);
    // A space would also split the file names in the subcommands.
    std::string host = without_controls(job.host);
    // Makes "my mac" into "mymac". A name made only of spaces ends up empty, hence the second
    // fallback to "localhost" below.
    std::erase(host, ' ');
    // The host name is not checked for ASCII: cut at a character boundary, so it stays whole UTF-8.
    job.host = commons::utf8::cut(host.empty() ? std::string("localhost") : host, kNameLimit);
    return job;
}

// The file named in the "l" line must match the one send_job announces for the data, so both use
// the same number and host. The number is padded to three digits: 7 gives "dfA007mac" for host
// "mac".
std::string lpr_control_file(const LprJob& job, unsigned number) {
    return fmt::format("H{}\nP{}\nN{}\nldfA{:03}{}\n", job.host, job.user, job.title, number, job.host);
}

unsigned next_lpr_job_number(const std::string& queue_key) {
    static std::mutex mutex;
    static std::unordered_map<std::string, unsigned> next;
    std::lock_guard lock(mutex);
    // Inserts only when the key is new, and fresh tells whether it was; a known queue keeps its
    // counter.
    auto [it, fresh] = next.try_emplace(queue_key, 0);
    if (fresh) it->second = std::random_device{}() % 1000;
    const unsigned number = it->second;
    // Wraps from 999 to 0, so the number always fits in three digits.
    it->second = (number + 1) % 1000;
    return number;
}

}  // namespace detail

asio::awaitable<Outcome> LprSender::send(std::filesystem::path path) {
    const auto job = detail::lpr_job(target_, path, system_host_name(), login_name());
    LOG_DEBUG("Printing using LPR protocol to url: [{}] as user: [{}] queue: [{}] job title: [{}]",
              target_.url.masked(), job.user, job.queue, job.title);
    // Tested after the cut, so a non-ASCII character beyond the limit does no harm. The host is
    // not tested.
    if (!is_ascii(job.queue) || !is_ascii(job.user) || !is_ascii(job.title))
        co_return Err{JaskarError::non_ascii_value()};

    // Opened before connecting, so a document that cannot be opened never costs the printer a
    // connection.
    auto document = detail::Document::open(path);
    if (!document) co_return Err{std::move(document).error()};
    auto connected = co_await connect(target_.url, target_.timeout);
    if (!connected) co_return Err{std::move(connected).error()};
    tcp::socket socket = std::move(connected).value();

    const std::uint16_t port = target_.url.port().value_or(515);
    // The host is lowercased so that two spellings of it share one counter; a key looks like
    // "h:515/q". The number is taken after connecting, so a failed connection uses none up.
    const unsigned number = detail::next_lpr_job_number(
        fmt::format("{}:{}/{}", commons::ascii_lower(target_.url.connect_host()), port, job.queue));
    auto sent = co_await send_job(socket, job, number, *document, target_.settings.io_timeout);
    // The outcome is already in sent, so an error while closing does not change it.
    boost::system::error_code ignored;
    socket.close(ignored);
    co_return sent;
}

}  // namespace jaskar
