// How much memory one decode takes: our decoder and Google's (with and without an arena) on the same
// bytes, each case in a child process of its own. Reported per case: whether it decoded, the peak of
// live heap bytes during the decode (counted by this program's operator new and delete, by the
// allocator's usable size) and the growth of the child's peak resident set.
//
// The cases: 1,000,000 bytes of "0a 00" decoded as RInputPortExtendedResponse (500,000 empty ports,
// the input that costs a decoder most per byte), and the domain envelope of the speed benchmark.
//
// Figures (peak heap, Release build): on the empty ports ours refused at 56.6 MB while its list grew
// by doubling (the old and the new block held at once, up to the whole allowance), Google's decode
// peaked at 32.2 MB (36.7 MB with an arena). A list of messages now takes one block for the elements
// its message holds, counted by their keys first and charged before it is allocated: the same input is
// refused at 0.0 MB, before any of the list is held, and the envelope decodes at 0.4 MB (was 0.5 MB;
// Google 0.6 MB).
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <google/protobuf/arena.h>

#include "com/kls/trqng/domain/remoting.pb.h"
#include "com/kls/trqng/domain/responses.pb.h"
#include "com/kls/trqng/domain/responses.wire.h"
#include "domain_data.h"
#include "wire/codec.h"

namespace {

std::size_t g_live = 0;
std::size_t g_peak = 0;

void* counted(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    g_live += malloc_usable_size(p);
    if (g_live > g_peak) g_peak = g_live;
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    g_live -= malloc_usable_size(p);
    std::free(p);
}

void* aligned(std::size_t size, std::align_val_t alignment) {
    const auto a = static_cast<std::size_t>(alignment);
    return counted(std::aligned_alloc(a, (size + a - 1) / a * a));
}

}  // namespace

void* operator new(std::size_t size) {
    return counted(std::malloc(size == 0 ? 1 : size));
}
void* operator new[](std::size_t size) {
    return counted(std::malloc(size == 0 ? 1 : size));
}
void* operator new(std::size_t size, std::align_val_t a) {
    return aligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return aligned(size, a);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}

namespace {

namespace gpb = com::kls::trqng::domain;
using Input = std::vector<std::uint8_t>;

long resident_kib() {
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Outcome {
    char result[120] = {};
    std::size_t peak_heap = 0;
    long resident_at_start_kib = 0;
};

// Runs decode in a child process; decode writes what happened into result.
void measure(const char* input_name, const char* decoder, const std::function<std::string()>& decode) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) std::abort();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
        close(pipe_fds[0]);
        Outcome outcome;
        outcome.resident_at_start_kib = resident_kib();
        const std::size_t base = g_live;
        g_peak = g_live;
        const std::string result = decode();
        outcome.peak_heap = g_peak - base;
        std::snprintf(outcome.result, sizeof outcome.result, "%s", result.c_str());
        if (write(pipe_fds[1], &outcome, sizeof outcome) != static_cast<ssize_t>(sizeof outcome)) _exit(1);
        _exit(0);
    }
    close(pipe_fds[1]);
    Outcome outcome;
    const bool got = read(pipe_fds[0], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
    close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!got) {
        std::printf("%-26s %-16s the child failed (status %d)\n", input_name, decoder, status);
        return;
    }
    std::printf("%-26s %-16s %10.1f MB %10.1f MB   %s\n", input_name, decoder, outcome.peak_heap / 1e6,
                (usage.ru_maxrss - outcome.resident_at_start_kib) * 1024 / 1e6, outcome.result);
}

template <class Ours, class Google>
void measure_all(const char* input_name, const Input& input) {
    measure(input_name, "ours", [&] {
        auto record = wire::decode<Ours>(input);
        return record ? std::string("decoded") : record.error().to_string();
    });
    measure(input_name, "Google", [&] {
        Google message;
        return message.ParsePartialFromArray(input.data(), static_cast<int>(input.size())) ? "decoded" : "rejected";
    });
    measure(input_name, "Google, arena", [&] {
        google::protobuf::Arena arena;
        auto* message = google::protobuf::Arena::CreateMessage<Google>(&arena);
        return message->ParsePartialFromArray(input.data(), static_cast<int>(input.size())) ? "decoded" : "rejected";
    });
}

}  // namespace

int main() {
    Input empty_ports;
    for (int i = 0; i < 500'000; ++i)
        empty_ports.insert(empty_ports.end(), {0x0a, 0x00});
    const Input& envelope = wire::bench::envelope_bytes();

    std::printf("%-26s %-16s %13s %13s   %s\n", "input", "decoder", "peak heap", "peak RSS +", "result");
    measure_all<domain::pb::RInputPortExtendedResponse, gpb::RInputPortExtendedResponse>("0a 00 x 500000 (1 MB)",
                                                                                         empty_ports);
    const std::string name = "envelope (" + std::to_string(envelope.size() / 1000) + " kB)";
    measure_all<domain::pb::REnvelope, gpb::REnvelope>(name.c_str(), envelope);
    return 0;
}
