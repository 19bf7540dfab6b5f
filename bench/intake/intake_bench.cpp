// A 500 MB print job over loopback into the temp folder, two ways, in the same run, from the same file:
//   - IppEndpoint: an HTTP/1.1 POST of a Print-Job (its attributes, then the document) to the IPP endpoint on
//     the service's HTTP server, which spools the document into <temp>/<uuid> and hands it to document input
//     (a stand-in that checks the file's size and removes it) before it answers;
//   - RawSocketCopy: the same bytes over a plain TCP connection to a thread that copies them into a file of
//     the same folder (read and write, 64 KiB at a time) and answers one byte.
// The client sends the file with sendfile(2), so its own memory stays out of the figures. Each reports bytes
// per second and the growth of this process's peak resident memory over its runs: the server side's buffers.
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
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "jaskar/ipp/codec.h"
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

struct Folder {
    Folder() : root(bench::make_temp_dir("vorta-intake-bench")) {
        std::filesystem::create_directory(temp());
        bench::write_job_file(job(), kJobSize, 7);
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

bool send_job(int fd) {
    const int job = ::open(folder().job().c_str(), O_RDONLY | O_CLOEXEC);
    off_t offset = 0;
    while (offset < static_cast<off_t>(kJobSize)) {
        if (::sendfile(fd, job, &offset, kJobSize - static_cast<std::size_t>(offset)) <= 0) break;
    }
    ::close(job);
    return offset == static_cast<off_t>(kJobSize);
}

std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// Document input as far as the benchmark needs it: the file is whole, then it goes.
struct Inbox {
    static inline std::atomic<bool> whole{false};
    void handle(InputDocumentMsg job, runtime::Context<Inbox>&) {
        whole = job.file_path && std::filesystem::file_size(*job.file_path) == kJobSize;
        if (job.file_path) std::filesystem::remove(*job.file_path);
    }
};

class OneSession final : public morvik::serviceutil::ipp::IntakeServices {
public:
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

std::string print_job_head(std::uint16_t port) {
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
           "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(attributes.size() + kJobSize) +
           "\r\nConnection: close\r\n\r\n" + std::string(attributes.begin(), attributes.end());
}

void IppEndpoint(benchmark::State& state) {
    static EndpointServer server;
    const std::string head = print_job_head(server.port());
    long growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::reset_peak();
        const long before = bench::peak_rss_kb();
        Inbox::whole = false;
        state.ResumeTiming();
        const int fd = connect_to(server.port());
        const bool sent = write_all(fd, head) && send_job(fd);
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kJobSize));
    state.counters["peak_rss_growth_kB"] = static_cast<double>(growth);
}
BENCHMARK(IppEndpoint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Copies each connection into a new file of the temp folder and answers one byte.
class RawCopyServer {
public:
    RawCopyServer() : thread_([this] { serve(); }) {}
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
            ::close(out);
            std::filesystem::remove(path);
            const char done = total == kJobSize ? 'y' : 'n';
            (void)::write(conn, &done, 1);
            ::close(conn);
        }
    }

    bench::LoopbackListener listener_;
    std::thread thread_;
};

void RawSocketCopy(benchmark::State& state) {
    static RawCopyServer server;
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
BENCHMARK(RawSocketCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A body handed out one byte a piece.
class OneBytePieces final : public ws::BodySource {
public:
    explicit OneBytePieces(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    asio::awaitable<commons::Result<std::optional<ws::Bytes>, ws::BodyError>> next() override {
        if (at_ == bytes_.size()) co_return std::optional<ws::Bytes>();
        co_return std::optional<ws::Bytes>(ws::Bytes{bytes_[at_++]});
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
