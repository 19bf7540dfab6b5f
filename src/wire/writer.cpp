/*
 * Computes the encoded size of list fields and writes them from the back of the buffer. Both
 * halves give each element its own key, so a length function and its writing counterpart must
 * change together: the output is sized by the one and filled by the other.
 */
#include "wire/writer.h"

#include <cstring>

namespace wire {

namespace {

template <class List, class Len>
std::size_t sum(const List& values, Len len) {
    // An empty list adds nothing, not even a key.
    std::size_t n = 0;
    for (const auto& v : values)
        n += len(v);
    return n;
}

// Back to front, so that the elements read in list order.
template <class List, class Write>
void reversed(const List& values, Write write) {
    // The test comes before the decrement, so an unsigned index is enough: size 3 visits 2, 1, 0,
    // and size 0 visits nothing.
    for (auto i = values.size(); i-- > 0;)
        write(values[i]);
}

}  // namespace

std::size_t len_repeated_int32(std::uint32_t tag, const std::vector<std::int32_t>& v) noexcept {
    return sum(v, [tag](std::int32_t x) { return len_int32(tag, x); });
}

std::size_t len_repeated_int64(std::uint32_t tag, const std::vector<std::int64_t>& v) noexcept {
    return sum(v, [tag](std::int64_t x) { return len_int64(tag, x); });
}

std::size_t len_repeated_bool(std::uint32_t tag, const std::vector<bool>& v) noexcept {
    // A bool's varint is one byte for either value. With tag 16 the key takes two bytes, so three
    // values need (2 + 1) * 3 = 9.
    return (key_len(tag) + 1) * v.size();
}

std::size_t len_repeated_string(std::uint32_t tag, const std::vector<std::string>& v) noexcept {
    return sum(v, [tag](const std::string& x) { return len_string(tag, x); });
}

std::size_t len_repeated_bytes(std::uint32_t tag, const std::vector<Bytes>& v) noexcept {
    return sum(v, [tag](const Bytes& x) { return len_bytes(tag, x); });
}

void Writer::raw(const std::uint8_t* data, std::size_t size) {
    // Checked before pos_ moves, so a block is written whole or not at all.
    if (size > free()) return refuse(size);
    pos_ -= size;
    // An empty vector may have a null data(), which memcpy must not be given even for size 0.
    if (size != 0) std::memcpy(pos_, data, size);
}

void Writer::repeated_int32(std::uint32_t tag, const std::vector<std::int32_t>& v) {
    reversed(v, [&](std::int32_t x) { int32(tag, x); });
}

void Writer::repeated_int64(std::uint32_t tag, const std::vector<std::int64_t>& v) {
    reversed(v, [&](std::int64_t x) { int64(tag, x); });
}

void Writer::repeated_boolean(std::uint32_t tag, const std::vector<bool>& v) {
    reversed(v, [&](bool x) { boolean(tag, x); });
}

void Writer::repeated_string(std::uint32_t tag, const std::vector<std::string>& v) {
    reversed(v, [&](const std::string& x) { string(tag, x); });
}

void Writer::repeated_bytes(std::uint32_t tag, const std::vector<Bytes>& v) {
    reversed(v, [&](const Bytes& x) { bytes(tag, x); });
}

void Writer::refuse(std::size_t n) noexcept {
    // With 3 bytes free, a request for 5 makes the overrun 5 and free() 0; a request for 1 then
    // makes it 6.
    overrun_ += n;
    begin_ = pos_;  // nothing fits any more, so that every later write is refused too
}

}  // namespace wire
