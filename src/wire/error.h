// Errors of the codec: the decode error with its (message, field) context chain, and the encode error
// for an output buffer that is too small or a record whose writer and length disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

// Why a decode stopped, and where. The context lists the fields the error passed out of, innermost
// first: a failure in RServerInfo.version_lft reached through RServerHello.server_info has the pairs
// (RServerInfo, version_lft), (RServerHello, server_info).
class DecodeError {
public:
    struct Context {
        std::string message;
        std::string field;
        friend bool operator==(const Context&, const Context&) = default;
    };

    explicit DecodeError(std::string description) : description_(std::move(description)) {}

    const std::string& description() const noexcept { return description_; }
    const std::vector<Context>& context() const noexcept { return context_; }

    // Records the enclosing field as the error passes out of it.
    void add_context(std::string_view message, std::string_view field);

    // "failed to decode Protobuf message: RServerInfo.version_lft: RServerHello.server_info: invalid varint"
    std::string to_string() const;

    friend bool operator==(const DecodeError&, const DecodeError&) = default;

private:
    std::string description_;
    std::vector<Context> context_;
};

// Why an encode wrote nothing.
struct EncodeError {
    enum class Kind : std::uint8_t {
        // The output's free capacity is smaller than the encoded length.
        InsufficientCapacity,
        // The record's writer wrote another number of bytes than its encoded length: a fault of the
        // generated code, or a record changed while it was written. Logged where it is found.
        LengthMismatch,
    };

    std::size_t required = 0;   // the encoded length
    std::size_t remaining = 0;  // InsufficientCapacity: the free capacity
    Kind kind = Kind::InsufficientCapacity;
    std::size_t written = 0;  // LengthMismatch: the bytes the writer produced

    // "failed to encode Protobuf message; insufficient buffer capacity (required: 12, remaining: 4)"
    // "failed to encode Protobuf message; encoded length and written bytes disagree (length: 12, written: 10)"
    std::string to_string() const;

    friend bool operator==(const EncodeError&, const EncodeError&) = default;
};

// Target of the records the codec logs about its own faults (never about its input).
inline constexpr std::string_view kLogTarget = "wire";

}  // namespace wire
