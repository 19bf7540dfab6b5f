/*
 * Appends MessagePack to one growing buffer using msgpuck's raw-pointer encoders. A write makes
 * room at the end of out_, encodes into it and cuts the buffer back to what was used. The first
 * error is kept in error_ and turns later writes into no-ops, so callers can write a whole record
 * and look at the outcome once, in finish().
 */
#include "zepipc/model/writer.h"

#include <msgpuck.h>

#include "zepipc/model/utf8.h"

namespace zepipc::model {

Writer::Writer(std::size_t initial_capacity) {
    out_.reserve(initial_capacity);
}

// The pointer is good only until out_ is resized again, so each reserve() needs its commit()
// before the next.
char* Writer::reserve(std::size_t n) {
    const std::size_t used = out_.size();
    out_.resize(used + n);
    return reinterpret_cast<char*>(out_.data() + used);
}

// Drops the unused room: uint(200) reserves 9 bytes, writes cc c8 and gives back 7.
void Writer::commit(const char* end) {
    out_.resize(static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(end) - out_.data()));
}

void Writer::nil() {
    if (failed()) return;
    commit(mp_encode_nil(reserve(1)));
}

void Writer::boolean(bool value) {
    if (failed()) return;
    commit(mp_encode_bool(reserve(1), value));
}

void Writer::uint(std::uint64_t value) {
    if (failed()) return;
    commit(mp_encode_uint(reserve(9), value));
}

void Writer::sint(std::int64_t value) {
    if (failed()) return;
    // mp_encode_int takes negative numbers only, so the others must go through the unsigned
    // encoder.
    if (value >= 0) {
        commit(mp_encode_uint(reserve(9), static_cast<std::uint64_t>(value)));
    } else {
        commit(mp_encode_int(reserve(9), value));
    }
}

void Writer::float64(double value) {
    if (failed()) return;
    commit(mp_encode_double(reserve(9), value));
}

void Writer::str(std::string_view text) {
    if (failed()) return;
    if (utf8_error(text)) {
        fail(EncodeError::invalid_data_model("string is not valid UTF-8"));
        return;
    }
    const auto length = static_cast<std::uint32_t>(text.size());
    commit(mp_encode_str(reserve(mp_sizeof_str(length)), text.data(), length));
}

void Writer::bin(std::span<const std::uint8_t> bytes) {
    if (failed()) return;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    commit(mp_encode_bin(reserve(mp_sizeof_bin(length)), reinterpret_cast<const char*>(bytes.data()), length));
}

// The bytes 5 and 200 become 92 05 cc c8.
void Writer::byte_array(std::span<const std::uint8_t> bytes) {
    const auto nested = array(static_cast<std::uint32_t>(bytes.size()));
    // Tested after array(), because opening the level may itself have failed.
    if (failed()) return;
    // One pass with the worst case reserved: every byte above 127 takes two.
    char* p = reserve(2 * bytes.size());
    for (std::uint8_t b : bytes)
        p = mp_encode_uint(p, b);
    commit(p);
}

Writer::Nested Writer::array(std::uint32_t count) {
    container_header(false, count);
    return Nested(*this);
}

Writer::Nested Writer::map(std::uint32_t count) {
    container_header(true, count);
    return Nested(*this);
}

void Writer::container_header(bool is_map, std::uint32_t count) {
    // Counted even after a failure, so that every Nested can take its level back.
    ++depth_;
    if (failed()) return;
    // The level being opened is already counted, so the 1,024th passes and the next one fails.
    if (depth_ > kDepthLimit) {
        fail(EncodeError::depth_limit_exceeded());
        return;
    }
    commit(is_map ? mp_encode_map(reserve(5), count) : mp_encode_array(reserve(5), count));
}

void Writer::fail(EncodeError error) {
    if (!error_) error_ = std::move(error);
}

// Callable only on an rvalue, as it moves the buffer or the error out of the writer.
commons::Result<Bytes, EncodeError> Writer::finish() && {
    if (error_) return commons::Err{std::move(*error_)};
    return std::move(out_);
}

}  // namespace zepipc::model
