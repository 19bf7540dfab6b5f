// Helpers of the domain model's tests: byte strings as hex, and a wire record carried through its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/hex.h"
#include "wire/codec.h"

namespace domain::test {

// "0a 02 10 80" or "0a021080" -> {0x0a, 0x02, 0x10, 0x80}.
inline std::vector<std::uint8_t> unhex(std::string_view hex) {
    return commons::testing::from_hex(hex);
}

// {0x0a, 0x02} -> "0a02"
inline std::string hex(const std::vector<std::uint8_t>& bytes) {
    return commons::testing::to_hex(bytes);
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
