// Helpers of the domain model's tests: byte strings as hex, and a wire record carried through its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "wire/codec.h"

namespace domain::test {

// "0a 02 10 80" or "0a021080" -> {0x0a, 0x02, 0x10, 0x80}.
inline std::vector<std::uint8_t> unhex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : hex) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return out;
}

// {0x0a, 0x02} -> "0a02"
inline std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// The record encoded and decoded again: what a peer or the offline cache gets back.
template <class Record>
Record through_bytes(const Record& record) {
    const auto bytes = wire::encode_to_vector(record);
    auto back = wire::decode<Record>(bytes);
    EXPECT_TRUE(back) << back.error().to_string();
    return back ? *std::move(back) : Record{};
}

// The record decoded from hex, failing the test when it does not decode.
template <class Record>
Record from_hex(std::string_view text) {
    auto back = wire::decode<Record>(unhex(text));
    EXPECT_TRUE(back) << back.error().to_string();
    return back ? *std::move(back) : Record{};
}

}  // namespace domain::test
