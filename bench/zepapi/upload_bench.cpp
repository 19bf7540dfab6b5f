// The gateway upload's throughput and memory: one file (VORTA_BENCH_UPLOAD_MB, 100 MB by default) uploaded to
// the HTTPS double of the print server (tests/fakeserver/rest.py, run as a program) through our connector,
// and by the curl program with the same multipart form, chunked, to the same double in the same run.
//
// Counters: bytes per second, and the peak resident memory the upload added: for our connector the growth of
// this process's peak over what it held before (the peak is reset first), for curl its whole peak.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "zepapi/api.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr const char* kDocumentInfo =
    R"({"providerId":0,"uuid":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","documentName":"bench","documentType":1,)"
    R"("userName":"anna","totalPages":1,"colorPages":0,"duplex":0,"copies":1,"grayscale":false,"paperSize":"A4",)"
    R"("dateTime":0})";

// Runs a program to its end; its peak resident memory in kB, or -1 when it failed.
long run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

long status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return 0;
}

// The double as a child process and the file to upload, for the whole run.
class Double {
public:
    Double() {
        char pattern[] = "/tmp/vorta-upload-bench-XXXXXX";
        dir_ = mkdtemp(pattern);
        file_ = dir_ / "job";
        write_file();

        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], STDIN_FILENO);
            dup2(from_child[1], STDOUT_FILENO);
            close(to_child[1]);
            close(from_child[0]);
            const std::string script = std::string(VORTA_SOURCE_DIR) + "/tests/fakeserver/rest.py";
            const std::string data = (dir_ / "double").string();
            execl(VORTA_PYTHON, VORTA_PYTHON, script.c_str(), data.c_str(), nullptr);
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        stdin_ = to_child[1];
        FILE* out = fdopen(from_child[0], "r");
        char line[4096] = {};
        if (!fgets(line, sizeof line, out)) std::abort();
        fclose(out);
        const auto info = nlohmann::json::parse(line);
        host_ = info["host"];
        ca_file_ = info["ca_file"];
        control_ = info["control"];
        setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
        script_answer();
    }
    ~Double() {
        close(stdin_);  // the double ends when its input does
        waitpid(pid_, nullptr, 0);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Forgets the uploads so far (the double keeps large parts in files).
    void reset_requests() {
        control("reset", "{}");
        script_answer();
    }

    const std::string& host() const { return host_; }
    const std::string& ca_file() const { return ca_file_; }
    const fs::path& file() const { return file_; }
    std::int64_t size() const { return size_; }

private:
    void write_file() {
        const char* mb = std::getenv("VORTA_BENCH_UPLOAD_MB");
        size_ = (mb ? std::atoll(mb) : 100) << 20;
        std::ofstream out(file_, std::ios::binary);
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> block(1 << 14);
        for (std::int64_t written = 0; written < size_; written += sizeof(std::uint64_t) * block.size()) {
            for (auto& word : block)
                word = random();
            out.write(reinterpret_cast<const char*>(block.data()), sizeof(std::uint64_t) * block.size());
        }
    }

    void script_answer() const {
        const nlohmann::json answer = {
            {"method", "PUT"}, {"path", "/api/v1/documents"}, {"json", nlohmann::json::parse(kDocumentInfo)}};
        control("answer", answer.dump());
    }

    void control(const std::string& what, const std::string& body) const {
        if (run_program({"curl", "-sS", "-f", "-X", "POST", "--data-binary", body, control_ + "/" + what}) < 0)
            std::abort();
    }

    fs::path dir_;
    fs::path file_;
    std::int64_t size_ = 0;
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string host_, ca_file_, control_;
};

Double& the_double() {
    static Double d;
    return d;
}

void BM_UploadThroughConnector(benchmark::State& state) {
    auto& d = the_double();
    const auto connector = zepapi::connector_for_host(d.host());
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from what is resident now
    const long before = status_kb("VmRSS:");
    for (auto _ : state) {
        bool uploaded = false;
        asio::io_context io;
        const auto body = [](zepapi::Connector c, fs::path file, bool& ok) -> asio::awaitable<void> {
            auto uploading = zepapi::upload_document(std::move(c), "anna", "17", std::move(file), "bench", std::nullopt);
            ok = (co_await std::move(uploading)).has_value();
        };
        asio::co_spawn(io, body(connector, d.file(), uploaded), asio::detached);
        io.run();
        if (!uploaded) {
            state.SkipWithError("the upload failed");
            break;
        }
        state.PauseTiming();
        d.reset_requests();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * d.size());
    state.counters["peak_rss_added_MB"] = static_cast<double>(status_kb("VmHWM:") - before) / 1024;
}
BENCHMARK(BM_UploadThroughConnector)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_UploadThroughCurl(benchmark::State& state) {
    auto& d = the_double();
    const std::vector<std::string> command = {
        "curl", "-sS", "-f", "-X", "PUT", "--cacert", d.ca_file(), "-H", "Transfer-Encoding: chunked",
        "-H", "X-Api-Key: " + std::string(zepapi::default_api_key()), "-F", "username=anna", "-F", "portname=17",
        "-F", "title=bench", "-F", "providerid=0", "-F", "data=@" + d.file().string(),
        "https://" + d.host() + ":7300/api/v1/documents"};
    long peak = 0;
    for (auto _ : state) {
        const long used = run_program(command);
        if (used < 0) {
            state.SkipWithError("curl failed");
            break;
        }
        peak = std::max(peak, used);
        state.PauseTiming();
        d.reset_requests();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * d.size());
    state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(BM_UploadThroughCurl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
