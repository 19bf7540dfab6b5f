// Container throughput as a share of what the machine's AES-256-GCM gives: the program runs
// `openssl speed -evp aes-256-gcm` as a child once (machine-readable output, a second per block size),
// takes its figure for the block size nearest the container's chunk size, and reports each run's bytes per
// second, `openssl_MBps` and `vs_openssl`, the ratio of the run's own rate to it (1.0: as fast as bare
// AES-GCM in memory). The write includes the fsync of a stored container; the files live in a directory
// under $TMPDIR (or /tmp), removed afterwards.
//
// BM_PeakMemory seals a document in one forked child and opens it in another, and reports each child's
// peak resident set (`write_peak_MiB`, `read_peak_MiB`) for a 5 MB and a 500 MB document, rows side by
// side: flat means the two rows agree, whatever the document's size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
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

std::vector<std::string> split(const std::string& line, char by) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, by);) fields.push_back(field);
    return fields;
}

// The figure of one `openssl speed -mr` run for the block size nearest the chunk size, in bytes per
// second: "+H:16:64:...", the block sizes, and "+F:<n>:AES-256-GCM:<bytes/s>:...", one figure per size.
std::optional<double> nearest_figure(const std::string& output) {
    std::vector<std::string> sizes, figures;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("+H:")) sizes = split(line.substr(3), ':');
        if (line.starts_with("+F:")) {
            figures = split(line.substr(3), ':');
            if (figures.size() >= 2) figures.erase(figures.begin(), figures.begin() + 2);  // the number and name
        }
    }
    if (sizes.empty() || sizes.size() != figures.size()) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < sizes.size(); ++i)
        if (std::fabs(std::stod(sizes[i]) - zedf::kChunkSize) < std::fabs(std::stod(sizes[best]) - zedf::kChunkSize))
            best = i;
    const double figure = std::stod(figures[best]);
    return figure > 0 ? std::optional<double>(figure) : std::nullopt;
}

// Bytes per second of `openssl speed` at the chunk size (or the nearest of its own sizes, where the
// installed openssl takes no -bytes); none when it cannot be run or read.
std::optional<double> openssl_speed() {
    static const std::optional<double> speed = []() -> std::optional<double> {
        const std::string chunk = std::to_string(zedf::kChunkSize);
        for (const auto& args : {std::vector<std::string>{"speed", "-mr", "-evp", "aes-256-gcm", "-bytes", chunk,
                                                          "-seconds", "1"},
                                 std::vector<std::string>{"speed", "-mr", "-evp", "aes-256-gcm", "-seconds", "1"}}) {
            auto run = commons::spawn::run("openssl", args);
            if (!run) continue;
            try {
                if (auto figure = nearest_figure(run->stdout_bytes)) return figure;
            } catch (const std::exception&) {  // a figure that is no number
            }
        }
        return std::nullopt;
    }();
    return speed;
}

// Runs `body` once per iteration and reports the rate against openssl's; the wall time is the loop's own,
// so that the ratio is a plain number rather than a rate of Google Benchmark's.
template <class Body>
void measure(benchmark::State& state, std::size_t size, Body body) {
    std::chrono::duration<double> elapsed{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError("container operation failed");
            return;
        }
        elapsed += std::chrono::steady_clock::now() - start;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    const double rate = static_cast<double>(state.iterations() * size) / elapsed.count();
    if (const auto speed = openssl_speed()) {
        state.counters["openssl_MBps"] = *speed / 1e6;
        state.counters["vs_openssl"] = rate / *speed;
    } else {
        state.SkipWithError("openssl speed could not be run or read");
    }
}

void BM_Write(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) << 20;
    Scratch dir;
    make_document(dir / "plain", size);
    measure(state, size, [&] { return bool(zedf::write(kKey, aad(), dir / "plain", dir / "container")); });
}

void BM_Read(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) << 20;
    Scratch dir;
    make_document(dir / "plain", size);
    if (!zedf::write(kKey, aad(), dir / "plain", dir / "container")) state.SkipWithError("write failed");
    measure(state, size, [&] { return bool(zedf::read(kKey, aad(), dir / "container", dir / "out")); });
}

// The peak resident set of a forked child that runs `work`, in KiB; none when the work failed.
template <class Work>
std::optional<long> child_peak_kib(Work work) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return usage.ru_maxrss;
}

void BM_PeakMemory(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * 1000 * 1000;
    Scratch dir;
    make_document(dir / "plain", size);
    long write_kib = 0, read_kib = 0;
    for (auto _ : state) {
        const auto wrote = child_peak_kib([&] { return bool(zedf::write(kKey, aad(), dir / "plain", dir / "container")); });
        const auto read = child_peak_kib([&] { return bool(zedf::read(kKey, aad(), dir / "container", dir / "out")); });
        if (!wrote || !read) {
            state.SkipWithError("container round trip failed");
            return;
        }
        write_kib = std::max(write_kib, *wrote);
        read_kib = std::max(read_kib, *read);
    }
    state.counters["write_peak_MiB"] = static_cast<double>(write_kib) / 1024.0;
    state.counters["read_peak_MiB"] = static_cast<double>(read_kib) / 1024.0;
    state.counters["document_MB"] = static_cast<double>(size) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * 2));
}

}  // namespace

BENCHMARK(BM_Write)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeakMemory)->Arg(5)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
