// A 500 MB job to a raw socket printer on loopback: our socket sender against CUPS's own "socket" backend
// (/usr/lib/cups/backend/socket, run standalone with DEVICE_URI), the same file to the same sink in the same
// run. Each reports the bytes per second and its peak resident memory: the sender's as the growth of this
// process's peak over the send, the backend's as the child's own peak.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "jaskar/delivery/sender.h"

extern char** environ;

namespace {

constexpr std::size_t kJobSize = 500ull * 1024 * 1024;
const char* const kCupsSocketBackend = "/usr/lib/cups/backend/socket";

// The job file, written once: a megabyte of random bytes over and over.
const std::string& job_file() {
    static const std::string path = [] {
        std::string dir = std::filesystem::temp_directory_path() / "vorta-delivery-bench-XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr) std::abort();
        const std::string file = dir + "/job.prn";
        std::vector<char> block(1 << 20);
        std::mt19937 rng(3);
        for (auto& c : block) c = static_cast<char>(rng());
        std::ofstream out(file, std::ios::binary);
        for (std::size_t written = 0; written < kJobSize; written += block.size()) out.write(block.data(), block.size());
        std::atexit([] {
            std::filesystem::remove_all(std::filesystem::path(path).parent_path());
        });
        return file;
    }();
    return path;
}

// A printer that takes every connection, reads to the end and closes, on a thread of its own.
class Sink {
public:
    Sink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Sink() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string url() const { return "socket://127.0.0.1:" + std::to_string(port_); }
    std::uint64_t last_job_size() const { return last_.load(); }

private:
    void serve() {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) return;
            std::uint64_t total = 0;
            for (ssize_t n; (n = ::read(conn, buffer.data(), buffer.size())) > 0;) total += static_cast<std::uint64_t>(n);
            last_ = total;
            ::close(conn);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::uint64_t> last_{0};
    std::thread thread_;
};

Sink& sink() {
    static Sink s;
    return s;
}

long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Sets this process's peak back to its current size, so the next peak is the send's own.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void OurSocketSender(benchmark::State& state) {
    const std::string& file = job_file();
    long peak_growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset_peak();
        const long before = peak_rss_kb();
        state.ResumeTiming();
        jaskar::DeliveryTarget target;
        target.url = jaskar::Url::parse(sink().url()).value();
        jaskar::SocketSender sender(std::move(target));
        boost::asio::io_context io;
        bool ok = false;
        boost::asio::co_spawn(
            io, [&]() -> boost::asio::awaitable<void> { ok = static_cast<bool>(co_await sender.send(file)); },
            boost::asio::detached);
        io.run();
        state.PauseTiming();
        if (!ok || sink().last_job_size() != kJobSize) state.SkipWithError("the send failed");
        peak_growth = std::max(peak_growth, peak_rss_kb() - before);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kJobSize));
    state.counters["peak_rss_growth_kB"] = static_cast<double>(peak_growth);
}
BENCHMARK(OurSocketSender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void CupsSocketBackend(benchmark::State& state) {
    if (::access(kCupsSocketBackend, X_OK) != 0) {
        state.SkipWithError("CUPS's socket backend is not installed");
        return;
    }
    const std::string& file = job_file();
    const std::string device = "DEVICE_URI=" + sink().url();
    std::vector<std::string> env_strings = {device};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string_view(*e).rfind("DEVICE_URI=", 0) != 0) env_strings.emplace_back(*e);
    std::vector<char*> env;
    for (auto& s : env_strings) env.push_back(s.data());
    env.push_back(nullptr);
    std::string args[] = {"socket", "1", "bench", "job", "1", "", file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    long child_peak = 0;
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The backend's progress lines go nowhere, as they would to a scheduler that does not log them.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, kCupsSocketBackend, &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        if (rc != 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the backend failed");
            break;
        }
        state.PauseTiming();
        if (sink().last_job_size() != kJobSize) state.SkipWithError("the sink did not get the whole job");
        child_peak = std::max(child_peak, usage.ru_maxrss);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kJobSize));
    state.counters["peak_rss_kB"] = static_cast<double>(child_peak);
}
BENCHMARK(CupsSocketBackend)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
