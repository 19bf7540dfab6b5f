// Helpers of the wire tests: byte strings written as hex, and running protoc as a peer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commons/testing/hex.h"

namespace wire::test {

// "0a 02 10 80" -> {0x0a, 0x02, 0x10, 0x80}; spaces are ignored.
inline std::vector<std::uint8_t> bytes(std::string_view hex) {
    return commons::testing::from_hex(hex);
}

// {0x0a, 0x02} -> "0a 02"
inline std::string hex(const std::vector<std::uint8_t>& data) {
    return commons::testing::to_spaced_hex(data);
}

struct RunResult {
    int status = -1;  // exit status, -1 when the program could not run or was killed
    std::string out;
    std::string err;
};

// Runs argv[0] (a path) with the given standard input; no shell is involved.
RunResult run(const std::vector<std::string>& argv, const std::string& input = {});

// Writes a file whole.
void write_file(const std::string& path, const std::string& content);

}  // namespace wire::test
