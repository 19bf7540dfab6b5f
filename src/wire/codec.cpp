#include "wire/codec.h"

#include <cstdio>
#include <cstdlib>

#include "wire/reader.h"
#include "wire/writer.h"

namespace wire {

namespace {

// Writes a record of `length` bytes at the end of out, whose capacity the caller has checked.
void append(const MessageInfo& info, const void* record, std::size_t length, std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    out.resize(start + length);
    Writer writer(out.data() + start, out.data() + start + length);
    info.write(record, writer);
    if (writer.free() != 0) {
        std::fputs("wire: encoded length and written bytes disagree\n", stderr);
        std::abort();
    }
}

}  // namespace

std::size_t encoded_len(const MessageInfo& info, const void* record) {
    return info.len(record);
}

commons::Result<void, EncodeError> encode(const MessageInfo& info, const void* record, std::vector<std::uint8_t>& out) {
    const std::size_t length = info.len(record);
    const std::size_t free = out.capacity() - out.size();
    if (free < length) return commons::Err{EncodeError{length, free}};
    append(info, record, length, out);
    return {};
}

std::vector<std::uint8_t> encode_to_vector(const MessageInfo& info, const void* record) {
    const std::size_t length = info.len(record);
    std::vector<std::uint8_t> out;
    out.reserve(length);
    append(info, record, length, out);
    return out;
}

commons::Result<void, DecodeError> merge(const MessageInfo& info, std::span<const std::uint8_t> input, void* record) {
    Reader reader(input);
    if (!merge_fields(reader, record, info)) return commons::Err{reader.take_error()};
    return {};
}

}  // namespace wire
