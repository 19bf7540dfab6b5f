// The wire form of IPP messages (RFC 8010 section 3): encoding and decoding of message.h's records.
//
//     std::vector<std::uint8_t> bytes;
//     if (auto written = ipp::encode(request, bytes); !written) log(written.error().message());
//
//     auto decoded = ipp::decode(body);
//     if (!decoded) return decoded.error().message();          // "Invalid tag: 0x00" ...
//     const ipp::Message& message = decoded->message;
//     auto document = body.subspan(decoded->data_offset);      // what follows the attributes
//
// Decoding reads the header and the attribute groups up to the end-of-attributes tag and says where the
// data that follows begins, so a server can read a request's attributes and then stream its document.
// Bytes that end before the end-of-attributes tag give DecodeError::Kind::Truncated: a reader of a stream
// reads more and decodes again. Every length is checked against the bytes at hand before it is used,
// collections nest at most kMaxCollectionDepth deep, and every value of a fixed-size type must have its
// size; nothing else about the message is judged (versions, operations and attributes are the caller's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commons/result.h"
#include "jaskar/ipp/message.h"

namespace jaskar::ipp {

// Collections inside collections deeper than this are refused: every level costs stack.
inline constexpr std::size_t kMaxCollectionDepth = 32;
// A name or a value is at most this long: its length is a signed 16-bit number on the wire.
inline constexpr std::size_t kMaxFieldLength = 32767;

class DecodeError {
public:
    enum class Kind : std::uint8_t {
        Truncated,          // the bytes end before the end-of-attributes tag
        InvalidTag,         // a tag that cannot stand where it stands (0x00, a value before any group ...)
        InvalidCollection,  // a collection whose members are not in the form of RFC 8010 section 3.1.6
        InvalidValue,       // a value whose length does not fit its type, or a negative length
        TooDeep,            // collections nested deeper than kMaxCollectionDepth
    };

    DecodeError(Kind kind, std::size_t offset, std::string detail = {})
        : kind_(kind), offset_(offset), detail_(std::move(detail)) {}

    Kind kind() const noexcept { return kind_; }
    // Where in the input the fault was found.
    std::size_t offset() const noexcept { return offset_; }
    // The display text: "Invalid tag: 0x00", "Invalid IPP collection", "IPP message ends inside an
    // attribute at byte 17" ...
    std::string message() const;

    friend bool operator==(const DecodeError&, const DecodeError&) = default;

private:
    Kind kind_;
    std::size_t offset_;
    std::string detail_;
};

class EncodeError {
public:
    explicit EncodeError(std::string text) : text_(std::move(text)) {}
    // "IPP attribute name too long: 40000 bytes" ...
    const std::string& message() const noexcept { return text_; }
    friend bool operator==(const EncodeError&, const EncodeError&) = default;

private:
    std::string text_;
};

struct Decoded {
    Message message;
    // The offset of the first byte after the end-of-attributes tag.
    std::size_t data_offset = 0;
};

commons::Result<Decoded, DecodeError> decode(std::span<const std::uint8_t> bytes);

// Where a message's attributes end, in bytes that arrive piece by piece. A reader of a stream gives it what it
// has read so far after each piece and decodes once it answers, so that a message sent in many small pieces is
// decoded once and costs time linear in its length; it goes on from where the last call stopped, looking only
// at tags and lengths.
//
//     AttributesEnd end;
//     while (!end.find(head)) head += next piece;   // the same bytes each time, with more behind
//     auto decoded = ipp::decode(head);             // once: the message, or why it is refused
class AttributesEnd {
public:
    // The offset of the first byte after the end-of-attributes tag once `bytes` holds it; at a field that
    // decode() refuses for its tag, its lengths or its place (a value outside any group, a delimiter inside a
    // collection, collections nested too deep), that field's offset, so that a malformed head is refused as soon
    // as it shows (decode() then says why); nothing while more is needed.
    std::optional<std::size_t> find(std::span<const std::uint8_t> bytes);

private:
    std::size_t pos_ = 8;  // past the header: the next field to look at
    bool in_group_ = false;
    std::size_t depth_ = 0;  // collections open
    std::optional<std::size_t> found_;
};

// Appends the message's header and attributes, ended by the end-of-attributes tag, to `out`. Fails, and leaves
// `out` as it was, for an attribute without a name or without values, a name or value longer than
// kMaxFieldLength, a value whose data does not fit its tag (a text for an integer tag ...), or collections
// nested deeper than kMaxCollectionDepth.
commons::Result<void, EncodeError> encode(const Message& message, std::vector<std::uint8_t>& out);

}  // namespace jaskar::ipp
