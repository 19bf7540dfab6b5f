#include "wire/writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wire {

std::size_t len_repeated_int32(std::uint32_t tag, const std::vector<std::int32_t>& v) noexcept {
    std::size_t n = key_len(tag) * v.size();
    for (auto x : v)
        n += varint_len(int32_bits(x));
    return n;
}

std::size_t len_repeated_int64(std::uint32_t tag, const std::vector<std::int64_t>& v) noexcept {
    std::size_t n = key_len(tag) * v.size();
    for (auto x : v)
        n += varint_len(static_cast<std::uint64_t>(x));
    return n;
}

std::size_t len_repeated_bool(std::uint32_t tag, const std::vector<bool>& v) noexcept {
    return (key_len(tag) + 1) * v.size();
}

std::size_t len_repeated_string(std::uint32_t tag, const std::vector<std::string>& v) noexcept {
    std::size_t n = 0;
    for (const auto& x : v)
        n += len_string(tag, x);
    return n;
}

std::size_t len_repeated_bytes(std::uint32_t tag, const std::vector<Bytes>& v) noexcept {
    std::size_t n = 0;
    for (const auto& x : v)
        n += len_bytes(tag, x);
    return n;
}

void Writer::raw(const std::uint8_t* data, std::size_t size) {
    std::uint8_t* p = claim(size);
    if (size != 0) std::memcpy(p, data, size);
}

void Writer::repeated_int32(std::uint32_t tag, const std::vector<std::int32_t>& v) {
    for (auto i = v.size(); i-- > 0;)
        int32(tag, v[i]);
}

void Writer::repeated_int64(std::uint32_t tag, const std::vector<std::int64_t>& v) {
    for (auto i = v.size(); i-- > 0;)
        int64(tag, v[i]);
}

void Writer::repeated_boolean(std::uint32_t tag, const std::vector<bool>& v) {
    for (auto i = v.size(); i-- > 0;)
        boolean(tag, v[i]);
}

void Writer::repeated_string(std::uint32_t tag, const std::vector<std::string>& v) {
    for (auto i = v.size(); i-- > 0;)
        string(tag, v[i]);
}

void Writer::repeated_bytes(std::uint32_t tag, const std::vector<Bytes>& v) {
    for (auto i = v.size(); i-- > 0;)
        bytes(tag, v[i]);
}

void Writer::overrun() {
    std::fputs("wire: encoded length and written bytes disagree\n", stderr);
    std::abort();
}

}  // namespace wire
