// Container throughput as a share of what the machine's AES-256-GCM gives: the program runs
// `openssl speed -evp aes-256-gcm` on 1 MiB blocks (the container's chunk size) as a child once, parses its
// figure, and reports each run's bytes per second and `vs_openssl`, the ratio to it. The write includes
// the fsync of a stored container; the files live in a directory under $TMPDIR (or /tmp).
//
// BM_PeakMemory seals and opens a document in a forked child and reports the child's peak resident set
// (`peak_rss_MiB`): it stays at the chunk buffers' size whatever the document's, 5 MB or 500 MB.
// Google Benchmark shows the ratio with a "/s" suffix, as it does every rate.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "commons/spawn/spawn.h"
#include "morvik/zedf/zedf.h"

namespace {
namespace fs = std::filesystem;
using namespace morvik;

const domain::EncryptionKey kKey{domain::KeyId(0), domain::AccountId(0), "benchmark key text", {}};
const std::string kAad = "YmVuY2htYXJrIGluc3RhbGxhdGlvbiBzZWNyZXQgdGV4dA==";

std::span<const std::uint8_t> aad() {
    return {reinterpret_cast<const std::uint8_t*>(kAad.data()), kAad.size()};
}

class Scratch {
public:
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (fs::path(tmp != nullptr ? tmp : "/tmp") / "container-bench-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path operator/(const char* name) const { return dir_ / name; }

private:
    fs::path dir_;
};

// Written 1 MiB at a time, so the parent never holds the document either.
void make_document(const fs::path& path, std::size_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::vector<char> block(1 << 20);
    std::mt19937_64 gen(3);
    for (auto& b : block) b = static_cast<char>(gen());
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        std::fwrite(block.data(), 1, n, out);
        block[0]++;
        left -= n;
    }
    std::fclose(out);
}

// Bytes per second of `openssl speed` on 1 MiB blocks; none when it cannot be run or read.
std::optional<double> openssl_speed() {
    static const std::optional<double> speed = []() -> std::optional<double> {
        auto run = commons::spawn::run("openssl", {"speed", "-evp", "aes-256-gcm", "-bytes", "1048576", "-seconds", "2"});
        if (!run) return std::nullopt;
        // The last line: "AES-256-GCM    4560702.97k", in 1000s of bytes per second.
        std::istringstream lines(run->stdout_bytes);
        std::string line, last;
        while (std::getline(lines, line))
            if (!line.empty()) last = line;
        std::istringstream fields(last);
        std::string name, figure;
        fields >> name >> figure;
        if (figure.empty() || figure.back() != 'k') return std::nullopt;
        return std::stod(figure.substr(0, figure.size() - 1)) * 1000.0;
    }();
    return speed;
}

void report(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    if (const auto speed = openssl_speed()) {
        state.counters["openssl_MBps"] = *speed / 1e6;
        state.counters["vs_openssl"] =
            benchmark::Counter(static_cast<double>(size) / *speed, benchmark::Counter::kIsIterationInvariantRate);
    }
}

void BM_Write(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) << 20;
    Scratch dir;
    make_document(dir / "plain", size);
    for (auto _ : state) {
        if (!zedf::write(kKey, aad(), dir / "plain", dir / "container")) state.SkipWithError("write failed");
    }
    report(state, size);
}

void BM_Read(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) << 20;
    Scratch dir;
    make_document(dir / "plain", size);
    if (!zedf::write(kKey, aad(), dir / "plain", dir / "container")) state.SkipWithError("write failed");
    for (auto _ : state) {
        if (!zedf::read(kKey, aad(), dir / "container", dir / "out")) state.SkipWithError("read failed");
    }
    report(state, size);
}

void BM_PeakMemory(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * 1000 * 1000;
    Scratch dir;
    make_document(dir / "plain", size);
    long peak_kib = 0;
    for (auto _ : state) {
        const pid_t child = ::fork();
        if (child == 0) {
            const bool ok = zedf::write(kKey, aad(), dir / "plain", dir / "container") &&
                            zedf::read(kKey, aad(), dir / "container", dir / "out");
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("container round trip failed");
        peak_kib = std::max(peak_kib, usage.ru_maxrss);
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace

BENCHMARK(BM_Write)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeakMemory)->Arg(5)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
