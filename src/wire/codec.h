// The operations every message record offers:
//
//     std::size_t n = wire::encoded_len(hello);                  // exact byte count, 0 when nothing to write
//     VORTA_TRY_ASSIGN(auto bytes, wire::encode(hello));         // a buffer of exactly that size
//     VORTA_TRY(wire::encode(hello, frame));                     // appended; fails if frame's free capacity is short
//     VORTA_TRY_ASSIGN(auto h, wire::decode<RServerHello>(in));  // whole buffer, nesting budget 100
//     VORTA_TRY(wire::merge(in, existing));                      // fields merged into an existing record
//     auto bytes = wire::encode_to_vector(hello);                // tests and tools: empty if the encode fails
//
// A failed decode returns the error and no record; a failed merge leaves the fields merged before the
// fault in place. What a decode or merge allocates for the records is bounded by the input's size
// (wire/reader.h, allocation_allowance): input that would take more fails with "allocation limit
// exceeded".
//
// A fault of the codec itself (a record whose writer produces another number of bytes than its encoded
// length, a merge function that fails without saying why) is logged and returned as an error like any
// other, never a stop of the process: EncodeError::Kind::LengthMismatch, or a decode error whose
// description begins with "internal error".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "commons/result.h"
#include "wire/error.h"
#include "wire/record.h"

namespace wire {

// The same operations on a record passed with its metadata, for callers that pick the message type
// at run time.
std::size_t encoded_len(const MessageInfo& info, const void* record);
commons::Result<void, EncodeError> encode(const MessageInfo& info, const void* record, std::vector<std::uint8_t>& out);
commons::Result<void, DecodeError> merge(const MessageInfo& info, std::span<const std::uint8_t> input, void* record);

template <class Record>
std::size_t encoded_len(const Record& record) {
    return encoded_len(message_info<Record>(), &record);
}

// Appends the encoding to out. Fails, before writing anything, when out.capacity() - out.size() is
// smaller than the encoded length: the buffer never grows while encoding.
template <class Record>
commons::Result<void, EncodeError> encode(const Record& record, std::vector<std::uint8_t>& out) {
    return encode(message_info<Record>(), &record, out);
}

// Appends the `length` bytes that `write` writes from `source` through a Writer (back to front): an
// encoding written by hand, such as a record's fields read straight from the structure they would be copied
// from, with the same checks as encode above (free capacity first, then the length written: a `length` that
// is not what `write` writes fails as the codec's own fault, EncodeError::Kind::LengthMismatch, with out as it
// was). `name` names it in the log of a mismatch.
commons::Result<void, EncodeError> encode_written(const char* name, WriteFn write, const void* source,
                                                  std::size_t length, std::vector<std::uint8_t>& out);

// The encoding in a buffer allocated once with exactly its length. What is sent or stored is encoded
// this way (or appended with the form above), so that a fault is seen.
commons::Result<Bytes, EncodeError> encode(const MessageInfo& info, const void* record);

template <class Record>
commons::Result<Bytes, EncodeError> encode(const Record& record) {
    return encode(message_info<Record>(), &record);
}

// The same buffer for tests and tools, which know their records: empty when the encode fails (the
// fault is logged).
Bytes encode_to_vector(const MessageInfo& info, const void* record);

template <class Record>
Bytes encode_to_vector(const Record& record) {
    return encode_to_vector(message_info<Record>(), &record);
}

template <class Record>
commons::Result<void, DecodeError> merge(std::span<const std::uint8_t> input, Record& record) {
    return merge(message_info<Record>(), input, &record);
}

template <class Record>
commons::Result<Record, DecodeError> decode(std::span<const std::uint8_t> input) {
    Record record{};
    auto merged = merge(message_info<Record>(), input, &record);
    if (!merged) return commons::Err{std::move(merged).error()};
    return record;
}

}  // namespace wire
