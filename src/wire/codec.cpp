/*
 * Encodes and merges records through the functions in their MessageInfo, without knowing the
 * record types. Each encode first takes the exact length, then makes room for it and lets the
 * write function fill that room from the back to the front. The length and the bytes written must
 * agree, which is checked after every write.
 */
#include "wire/codec.h"

#include "commons/log.h"
#include "wire/reader.h"
#include "wire/writer.h"

namespace wire {

namespace {

// Writes `length` bytes at the end of out, whose capacity the caller has checked. When the writer
// produces another number of bytes, out is left as it was.
commons::Result<void, EncodeError> append(const char* name, WriteFn write, const void* record, std::size_t length,
                                          std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    // The pointers below are taken after this resize, as growing the vector could move its
    // storage.
    out.resize(start + length);
    std::uint8_t* end = out.data() + start + length;
    Writer writer(out.data() + start, end);
    write(record, writer);
    if (writer.free() == 0 && writer.overrun() == 0) return {};
    // Both directions of a mismatch are counted: with a length of 10, a writer that stops 2 bytes
    // early gives 8, and one that overruns by 3 gives 10 + 3 = 13.
    const auto written = static_cast<std::size_t>(end - writer.position()) + writer.overrun();
    out.resize(start);
    LOG_ERROR("Encoded length and written bytes of {} disagree (length: {}, written: {})", name, length, written);
    return commons::Err{EncodeError{length, 0, EncodeError::Kind::LengthMismatch, written}};
}

}  // namespace

std::size_t encoded_len(const MessageInfo& info, const void* record) {
    return info.len(record);
}

commons::Result<void, EncodeError> encode(const MessageInfo& info, const void* record, std::vector<std::uint8_t>& out) {
    return encode_written(info.name, info.write, record, info.len(record), out);
}

commons::Result<void, EncodeError> encode_written(const char* name, WriteFn write, const void* source,
                                                  std::size_t length, std::vector<std::uint8_t>& out) {
    // The spare capacity is the limit, not the size: capacity 16 with 10 bytes used leaves 6, so a
    // length of 7 fails and out stays untouched.
    const std::size_t free = out.capacity() - out.size();
    if (free < length) return commons::Err{EncodeError{length, free}};
    return append(name, write, source, length, out);
}

commons::Result<Bytes, EncodeError> encode(const MessageInfo& info, const void* record) {
    const std::size_t length = info.len(record);
    Bytes out;
    // Reserving the exact length lets the resize in append work without a second allocation.
    out.reserve(length);
    if (auto appended = append(info.name, info.write, record, length, out); !appended)
        return commons::Err{appended.error()};
    return out;
}

Bytes encode_to_vector(const MessageInfo& info, const void* record) {
    auto out = encode(info, record);
    // A record with nothing to write also gives an empty buffer, so the result alone does not tell
    // that from a failure.
    return out ? std::move(out).value() : Bytes{};
}

commons::Result<void, DecodeError> merge(const MessageInfo& info, std::span<const std::uint8_t> input, void* record) {
    Reader reader(input);
    if (!merge_fields(reader, record, info)) return commons::Err{reader.take_error()};
    return {};
}

}  // namespace wire
