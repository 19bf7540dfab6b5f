// The print intake's cost of a job, into the temp folder over loopback, in the same run, from the same file:
//   - IppEndpoint/<size>: an HTTP/1.1 POST of a Print-Job (its attributes, then the document) to the IPP endpoint
//     on the service's HTTP server, which spools the document into <temp>/<uuid>, makes the job durable (the
//     document's fdatasync, its record written, synced and renamed, the folder synced) and hands it to document
//     input (a stand-in that checks the file's size and removes it) before it answers; a 4 KiB job and a 500 MB one;
//   - DurableAnswer/<size>: that durable step alone, on a document of the size just written, which is what the
//     answer waits for beyond the spooling it did before: the endpoint's figure less this one is the answer
//     without durability, as it was;
//   - RawSocketCopy: the 500 MB over a plain TCP connection to a thread that copies them into a file of the same
//     folder (read and write, 64 KiB at a time) and answers one byte; RawSocketCopyDurable answers once the
//     file's data are on the disk (fdatasync), as the endpoint does. On a disk the plain copy never writes its
//     file (removed while its pages are still dirty, they are dropped): the durable copy is the endpoint's
//     anchor there, the plain one on a tmpfs.
// The client sends the file with sendfile(2), so its own memory stays out of the figures. Each reports bytes
// per second and the growth of this process's peak resident memory over its runs: the server side's buffers.
// The folder is under the system's temporary folder (TMPDIR chooses it): its file system is what is measured,
// and on a tmpfs a sync costs nothing.
//
// Figures (one shared 8-core machine under a load of 13 to 25, TMPDIR on tmpfs, medians of 3 to 5 repetitions):
// the 500 MB job took 2.2 to 3.0 times RawSocketCopy when the connection read the body 4 KiB at a time through
// the parser, re-arming a timer for each read and clearing each 64 KiB piece first (per job 128,000 reads,
// 128,000 timer settings, 136,000 epoll waits); read straight into uncleared pieces of up to 64 KiB under one
// timer per period, 1.0 to 1.5 times (1.06 on the quietest run; 8,000 reads, 8,000 epoll waits, no timer set
// per read). With TMPDIR on an ext4 disk the endpoint went from 2.6 s to 1.4 s, of which DurableAnswer is 0.4 s,
// against 0.65 to 0.7 s for RawSocketCopy, which syncs nothing.
// On an idle machine of the same kind (load 3), medians of 3: on tmpfs the endpoint 548-586 ms against
// RawSocketCopy 686-695 ms (0.8x); on the ext4 disk 1,518-1,594 ms against RawSocketCopyDurable 1,872-2,138 ms
// (0.75-0.8x), and RawSocketCopy 619-724 ms, whose file never reaches the disk.
//
// IppHeadInOneBytePieces: a Get-Printer-Attributes whose 650 KB of attributes reach the endpoint one byte a
// piece, as HTTP/2 DATA frames of one byte bring them: what reading and decoding such a head costs the web
// thread (once it cost seconds per request, decoded again for every piece).
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "commons/uuid.h"
#include "jaskar/ipp/codec.h"
#include "morvik/ipcsupport/job_record.h"
#include "morvik/serviceutil/ipp/endpoint.h"
#include "morvik/websupport/responses.h"
#include "morvik/websupport/server.h"
#include "runtime/system.h"
#include "support/measure.h"

namespace {
namespace asio = boost::asio;
namespace ipp = jaskar::ipp;
namespace ws = morvik::websupport;
using morvik::ipcsupport::InputDocumentMsg;

constexpr std::size_t kJobSize = 500ull * 1024 * 1024;
constexpr std::size_t kSmallJob = 4096;

struct Folder {
    Folder() : root(bench::make_temp_dir("vorta-intake-bench")) {
        std::filesystem::create_directory(temp());
        bench::write_job_file(job(), kJobSize, 7);
        // On the disk before any row: a sync of a row's own (a job made durable) would write it out otherwise,
        // as a file system journal's commit takes the data written before it along.
        const int fd = ::open(job().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) std::abort();
        ::close(fd);
    }
    ~Folder() { std::filesystem::remove_all(root); }
    std::filesystem::path job() const { return root / "job.pdf"; }
    std::filesystem::path temp() const { return root / "temp"; }
    std::filesystem::path root;
};

Folder& folder() {
    static Folder f;
    return f;
}

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    return fd;
}

bool write_all(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// The job file's first `size` bytes.
bool send_job(int fd, std::size_t size = kJobSize) {
    const int job = ::open(folder().job().c_str(), O_RDONLY | O_CLOEXEC);
    off_t offset = 0;
    while (offset < static_cast<off_t>(size)) {
        if (::sendfile(fd, job, &offset, size - static_cast<std::size_t>(offset)) <= 0) break;
    }
    ::close(job);
    return offset == static_cast<off_t>(size);
}

std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// Document input as far as the benchmark needs it: the file is whole, then it goes.
struct Inbox {
    static inline std::atomic<std::size_t> expected{kJobSize};
    static inline std::atomic<bool> whole{false};
    void handle(InputDocumentMsg job, runtime::Context<Inbox>&) {
        whole = job.file_path && std::filesystem::file_size(*job.file_path) == expected;
        if (job.file_path) morvik::ipcsupport::remove_job(*job.file_path);
    }
};

class OneSession final : public morvik::serviceutil::ipp::IntakeServices {
public:
    // Posted by root, as the print system's jobs are: the user is taken as named.
    std::optional<std::uint32_t> connection_owner(const ws::Request&) override { return 0; }
    asio::awaitable<std::optional<std::uint32_t>> print_system_account() override { co_return std::nullopt; }
    asio::awaitable<std::optional<std::string>> login_name(std::uint32_t) override { co_return std::nullopt; }
    asio::awaitable<std::optional<morvik::serviceutil::ipp::SessionInfo>> find_session(std::string user) override {
        morvik::serviceutil::ipp::SessionInfo session;
        session.session_user = std::move(user);
        co_return session;
    }
    asio::awaitable<bool> is_online() override { co_return false; }
    asio::awaitable<morvik::heartbeat::Sent> send_heartbeat(const morvik::serviceutil::ipp::SessionInfo&) override {
        co_return morvik::heartbeat::Sent{};
    }
    const morvik::ipcsupport::Notifier& notifier() const override { return notifier_; }

private:
    struct Silent final : morvik::ipcsupport::Notifier {
        void notify(zepipc::model::IpcMessage::Kind, std::uint32_t) const override {}
    } notifier_;
};

// The service's HTTP server with the IPP endpoint, in an actor system on a thread of its own.
class EndpointServer {
public:
    EndpointServer() {
        std::promise<std::uint16_t> up;
        thread_ = std::thread([this, &up] {
            runtime::System system;
            system_ = &system;
            auto inbox = system.new_arbiter("documentinput").start(Inbox{});
            auto endpoint = std::make_shared<morvik::serviceutil::ipp::IppEndpoint>(
                morvik::serviceutil::ipp::EndpointSettings{folder().temp(), false}, std::make_shared<OneSession>());
            auto listener = ws::Listener::bind_loopback(system.arbiter().executor(), 0);
            up.set_value(listener->port());
            ws::Handler handler = [endpoint, inbox](ws::Request request) -> asio::awaitable<std::optional<ws::Response>> {
                auto handling = endpoint->handle_request(12, request, inbox);
                auto bytes = co_await std::move(handling);
                if (!bytes) co_return ws::text_response(500, bytes.error());
                co_return ws::content_response("application/ipp", *bytes);
            };
            auto [stop, stopped] = runtime::reply_channel<void>();
            stop_ = std::move(stop);
            system.arbiter().spawn(ws::serve(std::move(*listener), handler, std::move(stopped)));
            (void)system.run();
        });
        port_ = up.get_future().get();
    }
    ~EndpointServer() {
        system_->stop(0);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_ = 0;
    runtime::System* system_ = nullptr;
    std::optional<runtime::ReplySlot<void>> stop_;
    std::thread thread_;
};

// The endpoint's server, started by the first row that needs it. Its system is the process's one
// runtime::System while it runs, so a row that needs a system of its own ends it first.
std::optional<EndpointServer>& endpoint_server() {
    static std::optional<EndpointServer> server;
    return server;
}

std::string print_job_head(std::uint16_t port, std::size_t size) {
    ipp::Message request = ipp::Message::request(ipp::operation::kPrintJob, 1);
    request.add_group(ipp::GroupTag::Operation)
        .add("attributes-charset", ipp::Value::string(ipp::ValueTag::Charset, "utf-8"))
        .add("attributes-natural-language", ipp::Value::string(ipp::ValueTag::NaturalLanguage, "en"))
        .add("printer-uri", ipp::Value::string(ipp::ValueTag::Uri, "ipp://127.0.0.1/ipp/12"))
        .add("requesting-user-name", ipp::Value::string(ipp::ValueTag::NameWithoutLanguage, "bench"))
        .add("job-name", ipp::Value::string(ipp::ValueTag::NameWithoutLanguage, "job.pdf"));
    std::vector<std::uint8_t> attributes;
    if (!ipp::encode(request, attributes)) std::abort();
    return "POST /ipp/12 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(attributes.size() + size) +
           "\r\nConnection: close\r\n\r\n" + std::string(attributes.begin(), attributes.end());
}

void IppEndpoint(benchmark::State& state) {
    (void)folder();  // the job file is written once, before any timing
    if (!endpoint_server()) endpoint_server().emplace();
    const EndpointServer& server = *endpoint_server();
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string head = print_job_head(server.port(), size);
    Inbox::expected = size;
    long growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::reset_peak();
        const long before = bench::peak_rss_kb();
        Inbox::whole = false;
        state.ResumeTiming();
        const int fd = connect_to(server.port());
        const bool sent = write_all(fd, head) && send_job(fd, size);
        const std::string answer = read_to_end(fd);
        ::close(fd);
        state.PauseTiming();
        // The answer's IPP status: successful-ok after the head.
        const auto body = answer.find("\r\n\r\n");
        if (!sent || !answer.starts_with("HTTP/1.1 200") || body == std::string::npos || answer.size() < body + 8 ||
            answer[body + 6] != 0 || answer[body + 7] != 0 || !Inbox::whole)
            state.SkipWithError("the job did not arrive whole");
        growth = std::max(growth, bench::peak_rss_kb() - before);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["peak_rss_growth_kB"] = static_cast<double>(growth);
}
BENCHMARK(IppEndpoint)->Arg(kSmallJob)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IppEndpoint)->Arg(kJobSize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The job file's first `size` bytes in a new file: a document as the spool leaves it, its data still cached.
bool copy_start(const std::filesystem::path& target, std::size_t size) {
    const int in = ::open(folder().job().c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::size_t copied = 0;
    while (in >= 0 && out >= 0 && copied < size) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size - copied, 0);
        if (n <= 0) break;
        copied += static_cast<std::size_t>(n);
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return copied == size;
}

// A spooled document of `size` bytes made durable as the endpoint does before it answers: its data synced,
// then its record written beside it in place (a temporary file, fsync, rename, fsync of the folder).
void DurableAnswer(benchmark::State& state) {
    (void)folder();
    const auto size = static_cast<std::size_t>(state.range(0));
    zepipc::model::SessionInfo session{
        "bench", "bench.print", 3, 501, 1, "gw.example", "acme.example", std::vector<std::uint8_t>(64, 1)};
    for (auto _ : state) {
        state.PauseTiming();
        const auto id = commons::Uuid::new_v4();
        const auto spooled = folder().temp() / id.to_string();
        if (!copy_start(spooled, size)) state.SkipWithError("no document");
        const auto record = morvik::ipcsupport::accepted_job(id, 12, "job.pdf", session);
        state.ResumeTiming();
        const int fd = ::open(spooled.c_str(), O_WRONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fdatasync(fd) == 0;
        if (fd >= 0) ::close(fd);
        const bool recorded = !morvik::ipcsupport::write_record(spooled, record);
        state.PauseTiming();
        if (!synced || !recorded) state.SkipWithError("the job could not be made durable");
        morvik::ipcsupport::remove_job(spooled);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(DurableAnswer)->Arg(kSmallJob)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DurableAnswer)->Arg(kJobSize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Copies each connection into a new file of the temp folder and answers one byte; `durable`, once the file's
// data are on the disk, as the endpoint's answer waits for them.
class RawCopyServer {
public:
    explicit RawCopyServer(bool durable) : durable_(durable), thread_([this] { serve(); }) {}
    ~RawCopyServer() {
        listener_.close();
        thread_.join();
    }
    std::uint16_t port() const { return listener_.port; }

private:
    void serve() {
        std::vector<char> buffer(64 * 1024);
        for (int n = 0;; ++n) {
            const int conn = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) return;
            const auto path = folder().temp() / ("raw-" + std::to_string(n));
            const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            std::size_t total = 0;
            for (ssize_t got; (got = ::read(conn, buffer.data(), buffer.size())) > 0;) {
                for (ssize_t at = 0; at < got;) {
                    const ssize_t put = ::write(out, buffer.data() + at, static_cast<std::size_t>(got - at));
                    if (put <= 0) break;
                    at += put;
                }
                total += static_cast<std::size_t>(got);
            }
            if (durable_ && ::fdatasync(out) != 0) total = 0;
            ::close(out);
            std::filesystem::remove(path);
            const char done = total == kJobSize ? 'y' : 'n';
            (void)::write(conn, &done, 1);
            ::close(conn);
        }
    }

    bench::LoopbackListener listener_;
    bool durable_;
    std::thread thread_;
};

void raw_socket_copy(benchmark::State& state, RawCopyServer& server) {
    long growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::reset_peak();
        const long before = bench::peak_rss_kb();
        state.ResumeTiming();
        const int fd = connect_to(server.port());
        const bool sent = send_job(fd);
        ::shutdown(fd, SHUT_WR);
        const std::string answer = read_to_end(fd);
        ::close(fd);
        state.PauseTiming();
        if (!sent || answer != "y") state.SkipWithError("the copy did not arrive whole");
        growth = std::max(growth, bench::peak_rss_kb() - before);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kJobSize));
    state.counters["peak_rss_growth_kB"] = static_cast<double>(growth);
}

void RawSocketCopy(benchmark::State& state) {
    (void)folder();
    static RawCopyServer server(false);
    raw_socket_copy(state, server);
}
BENCHMARK(RawSocketCopy)->Arg(kJobSize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void RawSocketCopyDurable(benchmark::State& state) {
    (void)folder();
    static RawCopyServer server(true);
    raw_socket_copy(state, server);
}
BENCHMARK(RawSocketCopyDurable)->Arg(kJobSize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A body handed out one byte a piece.
class OneBytePieces final : public ws::BodySource {
public:
    explicit OneBytePieces(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    asio::awaitable<commons::Result<std::optional<ws::BodyPiece>, ws::BodyError>> next() override {
        if (at_ == bytes_.size()) co_return std::optional<ws::BodyPiece>();
        co_return std::optional<ws::BodyPiece>(ws::BodyPiece{bytes_[at_++]});
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

std::vector<std::uint8_t> large_head() {
    ipp::Message request = ipp::Message::request(ipp::operation::kGetPrinterAttributes, 1);
    request.add_group(ipp::GroupTag::Operation)
        .add("attributes-charset", ipp::Value::string(ipp::ValueTag::Charset, "utf-8"))
        .add("attributes-natural-language", ipp::Value::string(ipp::ValueTag::NaturalLanguage, "en"));
    std::vector<ipp::Value> padding(650'000 / 36, ipp::Value::keyword(std::string(32, 'k')));
    request.add_group(ipp::GroupTag::Job).add("x-padding", std::move(padding));
    std::vector<std::uint8_t> bytes;
    if (!ipp::encode(request, bytes)) std::abort();
    return bytes;
}

void IppHeadInOneBytePieces(benchmark::State& state) {
    const auto head = large_head();
    endpoint_server().reset();
    for (auto _ : state) {
        bool answered = false;
        runtime::System system;
        auto inbox = system.new_arbiter("documentinput").start(Inbox{});
        system.arbiter().spawn([](runtime::System& system, std::vector<std::uint8_t> bytes, runtime::Addr<Inbox> inbox,
                                  bool& answered) -> asio::awaitable<void> {
            morvik::serviceutil::ipp::IppEndpoint endpoint({std::filesystem::temp_directory_path(), false},
                                                           std::make_shared<OneSession>());
            ws::Request request;
            request.body = ws::Body(std::make_shared<OneBytePieces>(std::move(bytes)));
            auto handling = endpoint.handle_request(12, request, inbox);
            answered = static_cast<bool>(co_await std::move(handling));
            system.stop(0);
        }(system, head, inbox, answered));
        (void)system.run();
        if (!answered) state.SkipWithError("the request was not answered");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}
BENCHMARK(IppHeadInOneBytePieces)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
