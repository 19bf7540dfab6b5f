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
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "jaskar/delivery/sender.h"
#include "support/measure.h"

extern char** environ;

namespace {

constexpr std::size_t kJobSize = 500ull * 1024 * 1024;
const char* const kCupsSocketBackend = "/usr/lib/cups/backend/socket";

// The job file, written once and removed with its folder when the run ends.
class JobFile {
public:
    JobFile() : dir_(bench::make_temp_dir("vorta-delivery-bench")), path_(dir_ / "job.prn") {
        bench::write_job_file(path_, kJobSize, 3);
    }
    ~JobFile() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    JobFile(const JobFile&) = delete;
    JobFile& operator=(const JobFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::filesystem::path dir_;
    std::string path_;
};

const std::string& job_file() {
    static const JobFile file;
    return file.path();
}

// A printer that takes every connection, reads to the end and closes, on a thread of its own.
class Sink {
public:
    Sink() : thread_([this] { serve(); }) {}
    ~Sink() {
        listener_.close();
        thread_.join();
    }
    std::string url() const { return "socket://127.0.0.1:" + std::to_string(listener_.port); }
    std::uint64_t last_job_size() const { return last_.load(); }

private:
    void serve() {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const int conn = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) return;
            std::uint64_t total = 0;
            for (ssize_t n; (n = ::read(conn, buffer.data(), buffer.size())) > 0;)
                total += static_cast<std::uint64_t>(n);
            last_ = total;
            ::close(conn);
        }
    }

    bench::LoopbackListener listener_;
    std::atomic<std::uint64_t> last_{0};
    std::thread thread_;
};

Sink& sink() {
    static Sink s;
    return s;
}

void OurSocketSender(benchmark::State& state) {
    const std::string& file = job_file();
    long peak_growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::reset_peak();
        const long before = bench::peak_rss_kb();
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
        peak_growth = std::max(peak_growth, bench::peak_rss_kb() - before);
        if (!ok || sink().last_job_size() != kJobSize) {
            state.SkipWithError("the send failed");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kJobSize));
    state.counters["peak_rss_growth_kB"] = static_cast<double>(peak_growth);
}
BENCHMARK(OurSocketSender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The descriptors a scheduler gives a backend beyond 0-2: on 3 the writing end of the back-channel (what
// the printer sends back), on 4 the side-channel (a socket pair). Without them the backend opens the job file
// on one of these numbers and takes its bytes for side-channel requests: the printer misses part of the job.
// Made above both numbers, so that moving them there always clears their close-on-exec flag; nothing uses
// the other ends (the sink sends nothing back, and no filter asks).
constexpr int kBackChannelFd = 3;
constexpr int kSideChannelFd = 4;

struct SchedulerChannels {
    SchedulerChannels() {
        int pipe_ends[2], socket_ends[2];
        if (::pipe(pipe_ends) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, socket_ends) != 0) std::abort();
        for (int i = 0; i < 2; ++i) {
            back[i] = ::fcntl(pipe_ends[i], F_DUPFD_CLOEXEC, 10);
            side[i] = ::fcntl(socket_ends[i], F_DUPFD_CLOEXEC, 10);
            ::close(pipe_ends[i]);
            ::close(socket_ends[i]);
            if (back[i] < 0 || side[i] < 0) std::abort();
        }
    }
    ~SchedulerChannels() {
        for (const int fd : {back[0], back[1], side[0], side[1]})
            ::close(fd);
    }
    SchedulerChannels(const SchedulerChannels&) = delete;
    SchedulerChannels& operator=(const SchedulerChannels&) = delete;
    int back[2] = {-1, -1};  // reading, writing end
    int side[2] = {-1, -1};  // ours, the backend's
};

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
    for (auto& s : env_strings)
        env.push_back(s.data());
    env.push_back(nullptr);
    std::string args[] = {"socket", "1", "bench", "job", "1", "", file};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    long child_peak = 0;
    for (auto _ : state) {
        // The backend starts as the scheduler starts it: its channels on 3 and 4, and nothing else of ours
        // (the benchmark's output file, for one).
        const SchedulerChannels channels;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The backend's progress lines go nowhere, as they would to a scheduler that does not log them.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, channels.back[1], kBackChannelFd);
        posix_spawn_file_actions_adddup2(&actions, channels.side[1], kSideChannelFd);
        posix_spawn_file_actions_addclosefrom_np(&actions, kSideChannelFd + 1);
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
        child_peak = std::max(child_peak, usage.ru_maxrss);
        // A row that failed ends here: timing may not resume after an error.
        if (sink().last_job_size() != kJobSize) {
            state.SkipWithError("the sink did not get the whole job");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kJobSize));
    state.counters["peak_rss_kB"] = static_cast<double>(child_peak);
}
BENCHMARK(CupsSocketBackend)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
