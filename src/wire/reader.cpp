/*
 * Decodes the protobuf wire format from a byte range into records described by metadata. Keys,
 * varints and lengths are read first, and the merge functions build on them, from single values
 * through repeated fields to nested messages. Functions report failure by returning false, while
 * the reader keeps the first error until take_error collects it. The end of a nested message is
 * held as an end mark, the number of bytes that remain after it. A budget passed down by value
 * limits nesting, and storage that grows is charged to the reader beforehand.
 */
#include "wire/reader.h"

#include <cstring>
#include <utility>

#include "commons/log.h"
#include "commons/utf8.h"

namespace wire {

std::string_view wire_type_name(WireType type) noexcept {
    switch (type) {
        case WireType::Varint: return "Varint";
        case WireType::SixtyFourBit: return "SixtyFourBit";
        case WireType::LengthDelimited: return "LengthDelimited";
        case WireType::StartGroup: return "StartGroup";
        case WireType::EndGroup: return "EndGroup";
        case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
    }
    // Reached only for a value that is none of the enumerators.
    return "?";
}

// ---- Reader -------------------------------------------------------------------------------------

bool Reader::read_varint_slow(std::uint64_t& value) {
    // Ten bytes of seven bits cover 64 bits. With no input left the limit is 0, the loop does not
    // run and the read fails.
    const std::size_t limit = remaining() < 10 ? remaining() : 10;
    std::uint64_t result = 0;
    for (std::size_t i = 0; i < limit; ++i) {
        const std::uint8_t byte = pos_[i];
        // The lowest seven bits come first: the bytes AC 02 give 0x2C + (2 << 7) = 44 + 256 = 300.
        result |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if (byte < 0x80) {
            // Nine bytes fill bits 0 to 62, so the tenth has room for bit 63 alone and may be only
            // 0 or 1.
            if (i == 9 && byte > 1) break;  // more than 64 bits
            // The position moves only once the whole varint is known to be good.
            pos_ += i + 1;
            value = result;
            return true;
        }
    }
    return fail("invalid varint");  // cut short, or a tenth byte with the high bit set
}

// Splits a key into the tag and, in the low three bits, the wire type: 0x1A is 26, so tag 3 and
// type 2.
bool Reader::read_key_slow(std::uint32_t& tag, WireType& type) {
    std::uint64_t key = 0;
    if (!read_varint(key)) return false;
    // A key fits 32 bits, which leaves 29 for the tag and makes the narrowing cast below lossless.
    if (key > 0xFFFFFFFFu) return fail("invalid key value: " + std::to_string(key));
    const auto raw_type = static_cast<std::uint8_t>(key & 7);
    // Three bits can hold 6 and 7, which no wire type uses; the check must come before the cast to
    // the enum.
    if (raw_type > 5) return fail("invalid wire type value: " + std::to_string(raw_type));
    tag = static_cast<std::uint32_t>(key >> 3);
    if (tag == 0) return fail("invalid tag value: 0");
    type = static_cast<WireType>(raw_type);
    return true;
}

bool Reader::read_length_slow(std::size_t& length) {
    std::uint64_t value = 0;
    if (!read_varint(value)) return false;
    // Compared as 64 bits, before narrowing. Callers depend on this check when they take the bytes
    // or subtract the length from remaining().
    if (value > remaining()) return fail("buffer underflow");
    length = static_cast<std::size_t>(value);
    return true;
}

// Steps over the value of a field whose key has been read. Only groups nest, so only they use up
// budget.
bool Reader::skip_field(std::uint32_t tag, WireType type, int budget) {
    // With a budget of 1 a group can be entered and may be empty, but a field inside it meets
    // budget 0 and fails.
    if (budget <= 0) return fail("recursion limit reached");
    std::size_t length = 0;
    switch (type) {
        case WireType::Varint: {
            std::uint64_t ignored = 0;
            return read_varint(ignored);
        }
        // The fixed sizes leave the switch and meet the bounds check at the end, which the other
        // types do not need.
        case WireType::SixtyFourBit: length = 8; break;
        case WireType::ThirtyTwoBit: length = 4; break;
        case WireType::LengthDelimited: {
            // read_length checks the length against the input.
            if (!read_length(length)) return false;
            take(length);
            return true;
        }
        case WireType::StartGroup:
            // A group has no length, so its fields are skipped one by one until its end key. Input
            // that stops early makes read_key fail, which ends the loop.
            for (;;) {
                std::uint32_t inner_tag = 0;
                WireType inner_type = WireType::Varint;
                if (!read_key(inner_tag, inner_type)) return false;
                if (inner_type == WireType::EndGroup) {
                    // The end key must carry the tag of the group it closes; one with another tag
                    // means the nesting is broken.
                    if (inner_tag != tag) return fail("unexpected end group tag");
                    return true;
                }
                if (!skip_field(inner_tag, inner_type, budget - 1)) return false;
            }
        // An end key met here has no open group to close.
        case WireType::EndGroup: return fail("unexpected end group tag");
    }
    if (length > remaining()) return fail("buffer underflow");
    take(length);
    return true;
}

// Counts the elements of a repeated field that lie ahead in the current message. It must be called
// just after the key of an element, where that element's length comes next. Malformed input merely
// ends the count; the fault is reported when the real decode gets there.
std::size_t Reader::count_delimited(std::uint32_t tag, std::size_t end_mark, int budget) const {
    // A separate reader keeps this one's position and error untouched. Leaving out end_mark bytes
    // confines it to the current message: with 50 bytes remaining and an end mark of 20, it sees
    // 30.
    Reader scan(pos_, remaining() - end_mark);
    std::size_t count = 0;
    for (;;) {
        std::size_t length = 0;
        if (!scan.read_length(length)) return count;
        scan.take(length);
        ++count;
        std::uint32_t next_tag = 0;
        WireType type = WireType::Varint;
        for (;;) {
            if (scan.remaining() == 0 || !scan.read_key(next_tag, type)) return count;
            if (next_tag == tag) break;
            // Elements need not be adjacent, so other fields between them are stepped over.
            if (!scan.skip_field(next_tag, type, budget)) return count;
        }
        if (type != WireType::LengthDelimited) return count;
    }
}

// Only the first error is kept, as it is the closest to the cause. Returning false lets a caller
// fail and return in one statement.
bool Reader::fail(std::string description) {
    if (!error_) error_.emplace(std::move(description));
    return false;
}

bool Reader::fail_allocation() {
    return fail("allocation limit exceeded");
}

bool Reader::fail_wire_type(WireType found, WireType wanted) {
    std::string text = "invalid wire type: ";
    text += wire_type_name(found);
    text += " (expected ";
    text += wire_type_name(wanted);
    text += ')';
    return fail(std::move(text));
}

// Adds the place to an error already recorded, as the failure passes outward. Without an error it
// has nothing to add to, but still returns false.
bool Reader::fail_in(std::string_view message, std::string_view field) {
    if (error_) error_->add_context(message, field);
    return false;
}

DecodeError Reader::take_error() {
    if (!error_) {
        // Every false return of the merge functions records an error first; one that does not is a
        // fault of ours, which fails the decode like any other.
        LOG_ERROR("A decode failed without recording why");
        return DecodeError("internal error: decoding stopped without a cause");
    }
    // Moved out and then reset, so that the reader no longer reports this failure.
    DecodeError e = std::move(*error_);
    error_.reset();
    return e;
}

// ---- Singular fields ----------------------------------------------------------------------------

namespace {

// Most text is ASCII: step over it 64 bytes, then eight, at a time (a 64-byte block's words ORed together,
// which the compiler keeps in vector registers) and check in full only from the first block that holds
// another byte.
bool is_valid_utf8(const std::uint8_t* data, std::size_t size) noexcept {
    // The top bit of each of eight bytes; a byte has it set exactly when it is not ASCII.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    std::size_t ascii = 0;
    for (; size - ascii >= 64; ascii += 64) {
        std::uint64_t words[8];
        // Copied because the input may start at any address, where reading it through a 64-bit
        // pointer would not be allowed.
        std::memcpy(words, data + ascii, sizeof words);
        std::uint64_t any = 0;
        for (const std::uint64_t word : words)
            any |= word;
        // The position stays at the start of this block, and the loop below narrows it down in
        // steps of eight.
        if ((any & kHighBits) != 0) break;
    }
    for (std::uint64_t block; size - ascii >= 8; ascii += 8) {
        std::memcpy(&block, data + ascii, 8);
        if ((block & kHighBits) != 0) break;
    }
    // Fewer than eight bytes left are checked singly. With eight or more left, the loop above
    // stopped at a non-ASCII byte, so the full check is needed anyway. For 70 ASCII bytes, one
    // block covers 64 and this loop the last 6.
    if (size - ascii < 8) {
        while (ascii < size && data[ascii] < 0x80)
            ++ascii;
        if (ascii == size) return true;
    }
    // What was stepped over is pure ASCII, so this starts on a character boundary and cannot cut a
    // sequence in two.
    return commons::utf8::is_valid(std::string_view(reinterpret_cast<const char*>(data) + ascii, size - ascii));
}

bool read_varint_field(Reader& r, WireType type, std::uint64_t& value) {
    if (type != WireType::Varint) return r.fail_wire_type(type, WireType::Varint);
    return r.read_varint(value);
}

// Negative int32 values travel sign-extended to 64 bits, so -1 arrives as all ones and its low
// half is -1 again. Larger values lose their upper half: 4294967301 becomes 5.
std::int32_t low_32_bits(std::uint64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// Reads the value of a length-delimited field; data points into the input.
bool read_delimited(Reader& r, WireType type, const std::uint8_t*& data, std::size_t& size) {
    if (type != WireType::LengthDelimited) return r.fail_wire_type(type, WireType::LengthDelimited);
    if (!r.read_length(size)) return false;
    data = r.take(size);
    return true;
}

// Gives the plain merge functions a value to write into. A value already present is kept, not
// reset.
template <class T>
T& make_present(std::optional<T>& value) {
    if (!value) value.emplace();
    return *value;
}

}  // namespace

// The view points into the input and copies nothing, so it is good only as long as the input is.
bool read_string(Reader& r, WireType type, std::string_view& text) {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    if (!read_delimited(r, type, data, size)) return false;
    if (!is_valid_utf8(data, size)) return r.fail("invalid string value: data is not UTF-8 encoded");
    text = std::string_view(reinterpret_cast<const char*>(data), size);
    return true;
}

// The text is checked where it lies, so that a string that is not UTF-8 is never copied.
bool merge_string(Reader& r, WireType type, std::string& value) {
    std::string_view text;
    // Text that fits the string's capacity reuses it free of charge; otherwise its size plus the
    // terminator is charged before the copy. Any failure empties the string, so earlier text does
    // not linger in it.
    if (!read_string(r, type, text) || (text.size() > value.capacity() && !r.charge(text.size() + 1))) {
        value.clear();
        return false;
    }
    value.assign(text);
    return true;
}

bool merge_bytes(Reader& r, WireType type, Bytes& value) {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    if (!read_delimited(r, type, data, size)) return false;
    // As for strings, only growth is charged. On failure, however, the earlier bytes stay.
    if (size > value.capacity() && !r.charge(size)) return false;
    value.assign(data, data + size);
    return true;
}

// The optional overloads create the value before reading, so after a failed read the field is
// present.
bool merge_int32(Reader& r, WireType type, std::optional<std::int32_t>& value) {
    return merge_int32(r, type, make_present(value));
}
bool merge_int64(Reader& r, WireType type, std::optional<std::int64_t>& value) {
    return merge_int64(r, type, make_present(value));
}
bool merge_bool(Reader& r, WireType type, std::optional<bool>& value) {
    return merge_bool(r, type, make_present(value));
}
bool merge_string(Reader& r, WireType type, std::optional<std::string>& value) {
    return merge_string(r, type, make_present(value));
}
bool merge_bytes(Reader& r, WireType type, std::optional<Bytes>& value) {
    return merge_bytes(r, type, make_present(value));
}

// ---- Repeated fields ----------------------------------------------------------------------------

namespace {

// One element per key, or a packed run of varints; elements read before a fault stay.
template <class T, class Convert>
bool merge_repeated_varint(Reader& r, WireType type, std::vector<T>& values, Convert convert) {
    std::uint64_t v = 0;
    // Both forms are accepted whatever the schema says, as protobuf requires of parsers, and may
    // be mixed within one message.
    if (type == WireType::LengthDelimited) {
        std::size_t length = 0;
        if (!r.read_length(length)) return false;
        // With 20 bytes remaining and a length of 5, the run ends when 15 remain. read_length has
        // ensured that this does not go below zero.
        const std::size_t end_mark = r.remaining() - length;
        while (r.remaining() > end_mark) {
            // Room is requested before each element, as a packed run does not say how many
            // elements it holds.
            if (!make_room(r, values, 1) || !r.read_varint(v)) return false;
            values.push_back(convert(v));
        }
        // The last varint may reach past the end of the run, which leaves fewer bytes than the end
        // mark.
        if (r.remaining() != end_mark) return r.fail("delimited length exceeded");
        return true;
    }
    if (!read_varint_field(r, type, v) || !make_room(r, values, 2)) return false;
    values.push_back(convert(v));
    return true;
}

}  // namespace

bool merge_repeated_int32(Reader& r, WireType type, std::vector<std::int32_t>& values) {
    return merge_repeated_varint(r, type, values, low_32_bits);
}

bool merge_repeated_int64(Reader& r, WireType type, std::vector<std::int64_t>& values) {
    return merge_repeated_varint(r, type, values, [](std::uint64_t v) { return static_cast<std::int64_t>(v); });
}

// Any nonzero varint counts as true, not just 1.
bool merge_repeated_bool(Reader& r, WireType type, std::vector<bool>& values) {
    return merge_repeated_varint(r, type, values, [](std::uint64_t v) { return v != 0; });
}

bool merge_repeated_string(Reader& r, WireType type, std::vector<std::string>& values) {
    std::string value;
    // Decoded into a local, so a faulty element is not appended.
    if (!make_room(r, values, 2) || !merge_string(r, type, value)) return false;
    values.push_back(std::move(value));
    return true;
}

bool merge_repeated_bytes(Reader& r, WireType type, std::vector<Bytes>& values) {
    Bytes value;
    if (!make_room(r, values, 2) || !merge_bytes(r, type, value)) return false;
    values.push_back(std::move(value));
    return true;
}

// ---- Messages -----------------------------------------------------------------------------------

bool merge_message(Reader& r, WireType type, int budget, void* record, const MessageInfo& info) {
    // Checked before the budget and the length, so a wrong wire type is reported as such.
    if (type != WireType::LengthDelimited) return r.fail_wire_type(type, WireType::LengthDelimited);
    return merge_nested(r, budget, record, info.merge_fields);
}

// Reads one length-prefixed message into record, which may already hold fields. The fields
// function must stop once no more than end_mark bytes remain.
bool merge_nested(Reader& r, int budget, void* record, MergeFieldsFn fields) {
    if (budget <= 0) return r.fail("recursion limit reached");
    std::size_t length = 0;
    if (!r.read_length(length)) return false;
    const std::size_t end_mark = r.remaining() - length;
    // One level of the budget goes to this message, so the depth of nesting, and with it the call
    // stack, stays bounded.
    if (!fields(record, r, end_mark, budget - 1)) return false;
    // A field inside may have run past the message's end into the bytes of its parent.
    if (r.remaining() != end_mark) return r.fail("delimited length exceeded");
    return true;
}

// For the outermost message, which has no length prefix: the end mark 0 makes it run to the end of
// the input, and the budget is passed on whole.
bool merge_fields(Reader& r, void* record, const MessageInfo& info, int budget) {
    return info.merge_fields(record, r, 0, budget);
}

// Reads and discards fields up to the end mark. A field that runs past the mark ends the loop
// without an error here; merge_nested finds it by comparing what remains.
bool skip_fields(Reader& r, std::size_t end_mark, int budget) {
    while (r.remaining() > end_mark) {
        std::uint32_t tag = 0;
        WireType type = WireType::Varint;
        if (!r.read_key(tag, type) || !r.skip_field(tag, type, budget)) return false;
    }
    return true;
}

}  // namespace wire
