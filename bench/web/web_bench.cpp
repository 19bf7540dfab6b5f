// Requests per second over one keep-alive HTTP/1.1 connection: GET /s/login.css through the service's whole web
// path (server, web actor, router, asset table) against a plain Beast server that answers "Hello, world!".
// The gap is what our layers cost per request.
//
// Figures, as instructions on the server's thread per request (callgrind, --separate-threads, that thread's
// total over the responses it sent), since the shared machine's load made the wall times swing by a third:
// Beast's server 15,700. Ours 63,800 when every read and write of a connection set and cancelled a timer of
// Beast's timed stream (three timer settings and some eight epoll waits a request) and the watch for a client
// that leaves was a coroutine of its own, cancelled and awaited after each answer; 55,700 with one timer a
// connection for its limits and a peek that is left pending in place of that coroutine; 41,800 with the reads
// and writes on the socket itself rather than through the timed stream; 29,100 with a head that is in the buffer
// already parsed without Beast's read (whose completion was posted even when nothing was read) and the response
// written at once into the socket, its head put together directly rather than through Beast's serializer;
// 24,800 with the actor's reply awaited by the connection as one operation rather than through a coroutine
// spawned around it; 21,500 with the watch for a leaving client a wait for readability (one system call a
// request in place of two, and the next read no longer tried before the socket is readable), the Host check
// without allocations and the routing task begun within the actor's turn without a join channel; 19,900 with
// the connection's steps in the request's own coroutine; 18,000 (1.15x) with Asio's per-thread cache of freed
// frames and handlers at 16 blocks of each kind rather than 2. Wall clock, as the ratio of the medians of 9
// interleaved repetitions, over 9 such runs of the programs before and after in turn on the same machine (its
// load between 2 and 8): before 1.35x to 2.25x, median 1.69x (say 57 us against Beast's 38); after 1.14x to
// 1.34x, median 1.20x (say 41 us against 35).
// Then 17,900 (1.14x) with the read of the next request begun while a request is in handling, that read being
// the watch for a client that leaves, in place of a wait for readability: Asio's reactor re-registers the
// descriptor (an epoll_ctl) for every such wait, and the wait and the read that queued behind it ended in one
// round of the loop, the read's completion posted to the next one. The server's thread then makes 3 epoll waits,
// 2 recvfrom (one of them the new read's first try, which finds the socket drained), 1 sendmsg and no epoll_ctl
// a request, where it made 4, 1, 1 and 1. Wall clock as above over 18 runs of each in turn (load between 8 and
// 14): before 1.13x to 1.42x, median 1.27x (say 23 us against Beast's 18); after 1.09x to 1.43x, median 1.20x
// (say 23 us against 19). The same program on a quieter machine (load between 1.3 and 2), 18 runs as above:
// 0.86x to 1.72x, median 1.15x (say 30 us against 26).
//
// Where the rest goes: the request's hand-over to the actor (the mailbox and the posted turn, some 1,000
// instructions), the routing task's co_spawn (its thread, entry point and closing post, some 1,500), the
// reply's hand-over back through the reply channel and a post (some 1,000), building the Request and the
// asset's Response with their strings and the copied body (some 1,500), where Beast's server has none of
// these but spends more on its serializer. In system calls, against Beast's 2 epoll waits, 1 recvfrom and 1
// sendmsg: the request's hand-over to the actor costs a round of the loop with a non-blocking epoll wait that
// Beast's server has not (the reply's hand-over costs what Beast's posted write completion costs), and a read
// begun on a drained socket costs Asio's reactor one system call either way, a try that finds nothing or a
// re-registration for a wait (Beast's read pays it too whenever it begins before the next request is there).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "morvik/actor/documentinput/documentinput.h"
#include "morvik/actor/web/test_support.h"
#include "morvik/actor/web/web.h"
#include "runtime/system.h"

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The service's web server in an actor system of its own thread.
class OurServer {
public:
    OurServer() : port_(free_port()) {
        std::promise<void> up;
        thread_ = std::thread([this, &up] {
            runtime::System system;
            system_ = &system;
            auto input = system.new_arbiter("documentinput").start(morvik::actor::documentinput::DocumentInputActor{});
            // The IPP intake and the sign-in pages are the web tests' doubles: this benchmark asks for static assets.
            namespace doubles = morvik::actor::web::testing;
            auto routes = doubles::fake_routes(std::make_shared<doubles::Recorder>());
            (void)morvik::actor::web::starter(port_, std::move(routes))(input);
            up.set_value();
            (void)system.run();
        });
        up.get_future().wait();
    }
    ~OurServer() {
        system_->stop(0);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    runtime::System* system_ = nullptr;
    std::thread thread_;
};

// The plainest Beast server: one coroutine per connection, a fixed answer.
class HelloServer {
public:
    HelloServer() : acceptor_(io_, {asio::ip::make_address_v4("127.0.0.1"), 0}) {
        asio::co_spawn(io_, accept(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~HelloServer() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::awaitable<void> accept() {
        while (true) {
            auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }
    static asio::awaitable<void> serve(tcp::socket socket) {
        beast::flat_buffer buffer;
        try {
            while (true) {
                http::request<http::string_body> request;
                co_await http::async_read(socket, buffer, request, asio::use_awaitable);
                http::response<http::string_body> response{http::status::ok, request.version()};
                response.set(http::field::content_type, "text/plain");
                response.body() = "Hello, world!";
                response.keep_alive(request.keep_alive());
                response.prepare_payload();
                co_await http::async_write(socket, response, asio::use_awaitable);
            }
        } catch (const std::exception&) {
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

void run_requests(benchmark::State& state, std::uint16_t port, const char* target) {
    asio::io_context io;
    tcp::socket socket(io);
    for (int attempt = 0; attempt < 100; ++attempt) {
        boost::system::error_code ec;
        socket.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
        if (!ec) break;
        socket = tcp::socket(io);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    beast::flat_buffer buffer;
    std::size_t bytes = 0;
    for (auto _ : state) {
        http::write(socket, request);
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        if (response.result() != http::status::ok) {
            state.SkipWithError("unexpected status");
            break;
        }
        bytes += response.body().size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ServiceStaticAsset(benchmark::State& state) {
    static OurServer server;
    run_requests(state, server.port(), "/s/login.css");
}
BENCHMARK(BM_ServiceStaticAsset)->UseRealTime();

void BM_BeastHelloWorld(benchmark::State& state) {
    static HelloServer server;
    run_requests(state, server.port(), "/");
}
BENCHMARK(BM_BeastHelloWorld)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
