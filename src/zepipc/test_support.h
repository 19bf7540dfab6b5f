// Helpers of the zepipc unit tests: byte vectors from hex text and from hand-written values, frames
// built by hand, and a message of every variant.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/hex.h"
#include "zepipc/bytes.h"
#include "zepipc/model/codec.h"
#include "zepipc/model/message.h"

namespace zepipc::testing {

// "81 ad" plus quoted text: `hex("81 ad 'DeleteSession' 91 05")`; spaces are ignored.
inline Bytes hex(std::string_view text) {
    return commons::testing::from_hex(text);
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

// One message of every variant, each payload with values off its defaults.
inline std::vector<model::IpcMessage> every_message() {
    const auto uuid = commons::Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301").value();
    using model::IpcMessage;
    using Kind = IpcMessage::Kind;
    std::vector<IpcMessage> all;
    for (int index = 0; index <= 35; ++index) {
        const auto kind = static_cast<Kind>(index);
        if (index == 20 || IpcMessage::carries_payload(kind)) continue;
        all.emplace_back(kind);
    }
    all.push_back(IpcMessage::token_acquired({"at", "it", std::nullopt, 3600}));
    all.push_back(IpcMessage::sync_session({"jdoe", "john", -3, 501, 2, "gw", "acme", Bytes(64, 0x80)}));
    all.push_back(IpcMessage::get_account({"gw", "acme"}));
    all.push_back(IpcMessage::sync_driver({model::DriverType::Postscript}));
    all.push_back(IpcMessage::sync_printers({501, false, std::nullopt, "Letter", true}));
    all.push_back(IpcMessage::delete_session({501}));
    all.push_back(IpcMessage::refresh_token({"gw", "acme", "rt", "john"}));
    all.push_back(IpcMessage::authenticate({"gw", "acme", model::CredentialsType::Email, "j@acme.example", "pw"}));
    all.push_back(IpcMessage::get_documents({7}));
    all.push_back(IpcMessage::output_document({7, uuid, 12, true}));
    all.push_back(IpcMessage::delete_document({7, uuid}));
    all.push_back(IpcMessage::get_output_ports({7}));
    return all;
}

// The frame of a payload, built by hand: four bytes of big-endian length, then the payload.
inline Bytes frame_of(const Bytes& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    Bytes frame(4 + payload.size());
    for (int i = 0; i < 4; ++i)
        frame[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    std::copy(payload.begin(), payload.end(), frame.begin() + 4);
    return frame;
}

// "92 ad ..."
inline std::string to_hex(const Bytes& bytes) {
    return commons::testing::to_spaced_hex(bytes);
}

}  // namespace zepipc::testing
