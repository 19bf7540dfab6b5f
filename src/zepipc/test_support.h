// Helpers of the zepipc unit tests: byte vectors from hex text and from hand-written values.
#pragma once

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "zepipc/bytes.h"
#include "zepipc/model/codec.h"

namespace zepipc::testing {

// "81 ad" plus quoted text: `hex("81 ad 'DeleteSession' 91 05")`; spaces are ignored.
inline Bytes hex(std::string_view text) {
    Bytes out;
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ') {
            ++i;
        } else if (c == '\'') {
            const auto end = text.find('\'', i + 1);
            for (char t : text.substr(i + 1, end - i - 1))
                out.push_back(static_cast<std::uint8_t>(t));
            i = end + 1;
        } else {
            out.push_back(static_cast<std::uint8_t>(digit(text[i]) << 4 | digit(text[i + 1])));
            i += 2;
        }
    }
    return out;
}

// Bytes written by hand with the writer (whose forms the codec tests pin down).
inline Bytes pack(const std::function<void(model::Writer&)>& build) {
    model::Writer w;
    build(w);
    auto bytes = std::move(w).finish();
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::move(bytes).value() : Bytes{};
}

// One value of type T read from `bytes` by the IPC reader rules.
template <class T>
model::DecodeResult<T> decode(const Bytes& bytes) {
    model::Reader r(bytes);
    T value{};
    VORTA_TRY(read_value(r, value));
    return value;
}

// The reader's error text for `bytes` read as T, or "<decoded>".
template <class T>
std::string decode_error(const Bytes& bytes) {
    auto result = decode<T>(bytes);
    return result ? "<decoded>" : result.error().message();
}

template <class T>
Bytes encode(const T& value) {
    return pack([&](model::Writer& w) { write_value(w, value); });
}

inline std::string to_hex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return out;
}

}  // namespace zepipc::testing
