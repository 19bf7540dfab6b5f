// The MessagePack writer of the IPC: the shortest form of every value.
//
// Unsigned integers take positive fixint, uint 8/16/32/64; signed ones a negative form only when
// they are negative (the i32 value 200 is cc c8); strings fixstr/str8/str16/str32; binary bin8/16/32;
// arrays and maps their fix/16/32 headers. Arrays and maps may nest 1,024 levels; past that the
// writer fails with "depth limit exceeded". A failure is sticky: later writes do nothing and
// finish() returns the first error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "commons/result.h"
#include "zepipc/bytes.h"
#include "zepipc/error.h"

namespace zepipc::model {

class Writer {
public:
    static constexpr std::uint32_t kDepthLimit = 1024;

    // Closes one array or map level when it goes out of scope.
    class [[nodiscard]] Nested {
    public:
        explicit Nested(Writer& writer) : writer_(&writer) {}
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;
        ~Nested() { --writer_->depth_; }

    private:
        Writer* writer_;
    };

    explicit Writer(std::size_t initial_capacity = 128);

    void nil();
    void boolean(bool value);
    void uint(std::uint64_t value);
    // Negative values in the signed forms, the others as unsigned.
    void sint(std::int64_t value);
    void float64(double value);
    // Fails (invalid data model) when the text is not UTF-8: the peer would refuse it.
    void str(std::string_view text);
    void bin(std::span<const std::uint8_t> bytes);
    // A byte vector: an array of unsigned integers, one per byte, never bin.
    void byte_array(std::span<const std::uint8_t> bytes);

    // The header of an array or map of `count` elements (entries); the elements follow.
    Nested array(std::uint32_t count);
    Nested map(std::uint32_t count);

    void fail(EncodeError error);
    bool failed() const noexcept { return error_.has_value(); }

    // The encoded bytes, or the first failure.
    commons::Result<Bytes, EncodeError> finish() &&;

private:
    // Room for `n` more bytes; the caller writes at the returned pointer and calls commit().
    char* reserve(std::size_t n);
    void commit(const char* end);
    void container_header(bool is_map, std::uint32_t count);

    Bytes out_;
    std::uint32_t depth_ = 0;
    std::optional<EncodeError> error_;
};

}  // namespace zepipc::model
