// What several benchmarks share: a job file of a given size, a loopback listener, and the peak resident
// memory of this process. Header-only; benchmarks include it as "support/measure.h".
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace bench {

// A file of `size` bytes: one megabyte of random bytes (from `seed`) over and over, so that nothing compresses
// it and writing it costs little.
inline void write_job_file(const std::filesystem::path& path, std::size_t size, unsigned seed) {
    std::vector<char> block(1 << 20);
    std::mt19937 rng(seed);
    for (auto& c : block) c = static_cast<char>(rng());
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < size; written += block.size()) out.write(block.data(), block.size());
}

// A fresh folder under the system's temporary folder.
inline std::filesystem::path make_temp_dir(const char* prefix) {
    std::string dir = std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX");
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    return dir;
}

// A listening TCP socket on 127.0.0.1 at a free port.
struct LoopbackListener {
    LoopbackListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port = ntohs(address.sin_port);
    }
    // Ends a thread blocked in accept() on it.
    void close() {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    int fd = -1;
    std::uint16_t port = 0;
};

// This process's peak resident memory in kB.
inline long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Sets this process's peak back to its current size, so the next peak is what comes after.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bench
