// Requests per second through the service's IPC socket: the server (zepipc::ipc::serve) and the request
// handler on one thread, as on the dispatcher's arbiter, and clients on threads of their own writing a frame
// and reading the reply, as the apps do.
//
//     build/bench/bench/serviceipc_bench
//
// RequestsOnOneConnection: one client, every request on one connection. RequestsConnectionEach: one
// connection per request, as the app's connector opens them. The counter `requests_per_second` counts
// answered requests over the whole run, all clients together. The handler answers from recorded services
// (no REST call, no actor): what is measured is the socket, the frame and codec work and the dispatch.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <benchmark/benchmark.h>

#include "morvik/serviceutil/ipc/server.h"
#include "support/measure.h"
#include "zepipc/model/message.h"

namespace {

namespace asio = boost::asio;
namespace ipc = morvik::serviceutil::ipc;
namespace model = zepipc::model;

class Recorded final : public ipc::HandlerServices {
public:
    explicit Recorded(std::filesystem::path data) { config_.data_location = std::move(data); }
    ipc::HandlerSettings settings() override { return config_; }
    asio::awaitable<bool> is_online() override { co_return true; }
    asio::awaitable<std::optional<std::uint32_t>> console_uid() override { co_return std::nullopt; }
    asio::awaitable<std::optional<std::string>> account_name(std::uint32_t) override { co_return std::nullopt; }
    std::optional<std::string> domain_name() override { return std::nullopt; }
    asio::awaitable<std::optional<ipc::SignInIdentity>> signed_in_as(std::uint32_t) override { co_return std::nullopt; }
    asio::awaitable<void> record_sign_in(std::uint32_t, ipc::SignInIdentity) override { co_return; }
    asio::awaitable<void> forget_sign_in(std::uint32_t) override { co_return; }
    asio::awaitable<void> update_session(model::SessionInfo) override { co_return; }
    asio::awaitable<void> delete_session(std::uint32_t) override { co_return; }
    asio::awaitable<std::optional<model::SessionInfo>> find_session(std::uint32_t) override { co_return std::nullopt; }
    asio::awaitable<commons::Result<zepapi::UserInfo, zepapi::ConnectorError>> rest_login(zepapi::Connector,
                                                                                          zepapi::Credentials) override {
        co_return commons::Err{zepapi::ConnectorError::auth_error()};
    }
    asio::awaitable<commons::Result<zepapi::AccountInfo, zepapi::ConnectorError>> rest_account(zepapi::Connector,
                                                                                               std::string) override {
        co_return commons::Err{zepapi::ConnectorError::not_allowed()};
    }
    asio::awaitable<commons::Result<std::optional<domain::Account>, ipc::ChannelError>> account_by_domain(
        std::string) override {
        co_return std::optional<domain::Account>();
    }
    asio::awaitable<commons::Result<ipc::ChannelAuthResult, ipc::ChannelError>> authenticate(
        domain::Account, domain::LoginCredentials) override {
        co_return commons::Err{ipc::ChannelError{}};
    }
    asio::awaitable<commons::Result<std::vector<domain::Service>, ipc::ChannelError>> client_services(
        commons::Uuid) override {
        co_return std::vector<domain::Service>();
    }
    asio::awaitable<commons::Result<void, std::string>> register_client(std::optional<std::string>) override {
        co_return commons::Result<void, std::string>{};
    }
    asio::awaitable<morvik::oidc::LookupOutcome> find_provider_config(std::string, std::string, std::string) override {
        co_return morvik::oidc::NotFound{};
    }
    asio::awaitable<commons::Result<oauth2::Token, morvik::oidc::OidcError>> refresh_token(oauth2::ProviderConfig,
                                                                                          std::string) override {
        co_return commons::Err{morvik::oidc::OidcError::refresh_failed()};
    }
    asio::awaitable<model::IpcReply<std::vector<model::PrinterInfo>>> sync_printers(
        model::SyncPrintersRequest) override {
        co_return model::IpcReply<std::vector<model::PrinterInfo>>::success({});
    }
    model::IpcReply<model::Unit> sync_driver(const model::SyncDriverRequest&) override {
        return model::IpcReply<model::Unit>::success({});
    }
    asio::awaitable<model::IpcReply<model::Unit>> delete_printers() override {
        co_return model::IpcReply<model::Unit>::success({});
    }

private:
    ipc::HandlerSettings config_;
};

// The server on a thread of its own for the benchmark's life.
class Server {
public:
    Server() : dir_(bench::make_temp_dir("vorta-serviceipc-bench")), path_((dir_ / "service.local").string()) {
        // Room for more than the clients hold at once.
        auto started = ipc::start_server(io_.get_executor(), path_, std::make_shared<Recorded>(dir_),
                                         {.connections_per_user = 4096});
        if (!started) std::abort();
        handle_.emplace(std::move(started).value());
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Server() {
        asio::post(io_, [this] { handle_.reset(); });
        work_.reset();
        io_.stop();
        thread_.join();
        std::filesystem::remove_all(dir_);
    }
    const std::string& path() const { return path_; }

private:
    std::filesystem::path dir_;
    std::string path_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::optional<zepipc::ipc::IpcServerHandle> handle_;
    std::thread thread_;
};

Server& server() {
    static Server instance;
    return instance;
}

int connect_to(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
    return fd;
}

bool read_all(int fd, std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        const auto got = ::read(fd, data, n);
        if (got <= 0) return false;
        data += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// One request and its reply; false when the service did not answer.
bool round_trip(int fd, const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>& reply) {
    // A connection refused is closed unread: a failed row, not a SIGPIPE.
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return false;
    std::uint8_t header[4];
    if (!read_all(fd, header, 4)) return false;
    const std::size_t length = (std::size_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    reply.resize(length);
    return read_all(fd, reply.data(), length);
}

std::vector<std::uint8_t> request_frame() {
    const auto payload = model::encode_message(model::IpcMessage(model::IpcMessage::Kind::GetServiceConfig)).value();
    // Sized once and filled in place: GCC 12 at -O2 takes an insert after a brace-initialised vector for a write
    // past its end (-Warray-bounds).
    std::vector<std::uint8_t> frame(4 + payload.size());
    for (std::size_t i = 0; i < 4; ++i)
        frame[i] = static_cast<std::uint8_t>(payload.size() >> (24 - 8 * i));
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    return frame;
}

void RequestsOnOneConnection(benchmark::State& state) {
    const auto frame = request_frame();
    std::vector<std::uint8_t> reply;
    const int fd = connect_to(server().path());
    for (auto _ : state) {
        if (!round_trip(fd, frame, reply)) state.SkipWithError("no reply");
    }
    ::close(fd);
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RequestsOnOneConnection)->ThreadRange(1, 8)->UseRealTime();

void RequestsConnectionEach(benchmark::State& state) {
    const auto frame = request_frame();
    std::vector<std::uint8_t> reply;
    for (auto _ : state) {
        const int fd = connect_to(server().path());
        if (!round_trip(fd, frame, reply)) state.SkipWithError("no reply");
        ::close(fd);
    }
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RequestsConnectionEach)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
