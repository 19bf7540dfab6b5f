/*
 * Converts IPP messages between bytes and Message records, and finds the end of the attributes in
 * a message that is still arriving. Decoding walks the input with a Reader: tags below 0x10
 * delimit groups, the others start a field that simple_value() or the recursive collection() turns
 * into a Value. Encoding runs the other way through a Writer, and both directions take the form of
 * a value from shape_of(). AttributesEnd::find() steps over the same frames without building
 * values and must keep to the same limits as decode(), or the two would disagree about where a
 * message stops.
 */
#include "jaskar/ipp/codec.h"

#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace jaskar::ipp {
namespace {

using commons::Err;
using Kind = DecodeError::Kind;

// What a value of each tag holds, for reading and for checking what is written.
enum class Shape : std::uint8_t {
    OutOfBand,
    Integer,  // integer and enum: four bytes
    Boolean,
    DateTime,
    Resolution,
    Range,
    WithLanguage,
    Collection,
    Structural,  // endCollection and memberAttrName: the frame of a collection, never a value of their own
    Bytes,       // octetString, the character strings and every tag without a meaning here
};

// Reader and writer both switch on this result, so a tag moved to another shape changes what is
// accepted and what is produced together. Unknown tags fall to Bytes and so keep their content
// through a decode and encode.
Shape shape_of(ValueTag tag) {
    if (is_out_of_band(tag)) return Shape::OutOfBand;
    switch (tag) {
        case ValueTag::Integer:
        case ValueTag::Enum: return Shape::Integer;
        case ValueTag::Boolean: return Shape::Boolean;
        case ValueTag::DateTime: return Shape::DateTime;
        case ValueTag::Resolution: return Shape::Resolution;
        case ValueTag::RangeOfInteger: return Shape::Range;
        case ValueTag::TextWithLanguage:
        case ValueTag::NameWithLanguage: return Shape::WithLanguage;
        case ValueTag::BegCollection: return Shape::Collection;
        case ValueTag::EndCollection:
        case ValueTag::MemberAttrName: return Shape::Structural;
        default: return Shape::Bytes;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Decoding

std::int32_t read_i32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before its shift, so a high bit does not land in the sign
    // of an int. FF FF FF FE becomes 0xFFFFFFFE and then -2. The caller must have made sure of
    // four bytes.
    const auto u = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    return static_cast<std::int32_t>(u);
}

// High byte first: 01 2C gives 300. Two readable bytes are the caller's duty.
std::uint16_t read_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// One tag, name and value as they stand on the wire, before the value is interpreted.
struct Field {
    std::size_t at = 0;  // offset of the tag
    std::uint8_t tag = 0;
    // The name and the value are views into the input, so a Field is good only while those bytes
    // live; what is kept in a message is copied out of them.
    std::string_view name;
    std::span<const std::uint8_t> value;
    // Offset of the first value byte, reported when the content is wrong; faults of place or
    // nesting report the tag's offset instead.
    std::size_t value_at = 0;
};

// A cursor over borrowed bytes. pos_ must not pass the end, since take() subtracts it from the
// size and an unsigned result would wrap to a huge remainder.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t pos() const { return pos_; }

    // Looks without moving, so that the caller can tell a delimiter, which is a lone byte, from a
    // tag that has a name and value behind it.
    commons::Result<std::uint8_t, DecodeError> peek_tag(const char* where) const {
        if (pos_ >= bytes_.size()) return Err{truncated(where)};
        return bytes_[pos_];
    }
    // Not checked: callers skip only bytes whose presence they have already established, the
    // header by its size and a delimiter by peek_tag().
    void skip(std::size_t n) { pos_ += n; }

    // Needs a successful peek_tag() first, as the tag is read without a check. For 21 00 01 61 00
    // 04 00 00 00 02 it yields tag 0x21, the name "a" and the four value bytes, and the cursor has
    // moved by 10.
    commons::Result<Field, DecodeError> field() {
        Field f;
        f.at = pos_;
        f.tag = bytes_[pos_++];
        VORTA_TRY_ASSIGN(const std::uint16_t name_length, length("name"));
        VORTA_TRY_ASSIGN(const auto name, take(name_length));
        f.name = std::string_view(reinterpret_cast<const char*>(name.data()), name.size());
        VORTA_TRY_ASSIGN(const std::uint16_t value_length, length("value"));
        f.value_at = pos_;
        VORTA_TRY_ASSIGN(f.value, take(value_length));
        return f;
    }

    // The offset is where the piece that did not fit begins, not the end of the input.
    DecodeError truncated(const char* where) const { return DecodeError(Kind::Truncated, pos_, where); }

private:
    commons::Result<std::uint16_t, DecodeError> length(const char* what) {
        VORTA_TRY_ASSIGN(const auto raw, take(2));
        const std::uint16_t n = read_u16(raw.data());
        // The wire number is signed: 0x8000 reads as 32768 here, one above the limit, and stands
        // for a negative length. take() has already moved on, hence the step back by 2 for the
        // offset.
        if (n > kMaxFieldLength)
            return Err{DecodeError(Kind::InvalidValue, pos_ - 2, fmt::format("a negative {} length", what))};
        return n;
    }

    commons::Result<std::span<const std::uint8_t>, DecodeError> take(std::size_t n) {
        // Compares with what remains rather than adding n to the position, so the test cannot
        // overflow. On failure the cursor stays where it was.
        if (bytes_.size() - pos_ < n) return Err{truncated("an attribute")};
        const auto part = bytes_.subspan(pos_, n);
        pos_ += n;
        return part;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

DecodeError bad_value(const Field& f, std::string_view what) {
    return DecodeError(Kind::InvalidValue, f.value_at,
                       fmt::format("{} value of {} bytes", what, f.value.size()));
}

std::string to_string(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Interprets a field that is not a collection. Each fixed size is tested before the bytes are
// read, because read_i32() and read_u16() do no checking of their own. Both callers divert
// begCollection beforehand.
commons::Result<Value, DecodeError> simple_value(const Field& f) {
    const auto tag = static_cast<ValueTag>(f.tag);
    const auto& v = f.value;
    switch (shape_of(tag)) {
        case Shape::OutOfBand: return Value::out_of_band(tag);
        case Shape::Integer:
            if (v.size() != 4) return Err{bad_value(f, tag_name(tag))};
            return Value{tag, read_i32(v.data())};
        case Shape::Boolean:
            if (v.size() != 1) return Err{bad_value(f, "boolean")};
            // Only 0 and 1 are accepted; another byte is refused rather than taken as true.
            if (v[0] > 1)
                return Err{DecodeError(Kind::InvalidValue, f.value_at, fmt::format("boolean value 0x{:02x}", v[0]))};
            return Value::boolean(v[0] == 1);
        case Shape::DateTime: {
            if (v.size() != 11) return Err{bad_value(f, "dateTime")};
            DateTime date{};
            // The eleven octets are kept as they came; whether they form a real date is not
            // judged.
            std::copy(v.begin(), v.end(), date.begin());
            return Value{tag, date};
        }
        case Shape::Resolution:
            if (v.size() != 9) return Err{bad_value(f, "resolution")};
            // Cross-feed in bytes 0 to 3, feed in 4 to 7, units in byte 8, the order in which the
            // writer puts them out.
            return Value{tag, Resolution{read_i32(v.data()), read_i32(v.data() + 4), static_cast<std::int8_t>(v[8])}};
        case Shape::Range:
            if (v.size() != 8) return Err{bad_value(f, "rangeOfInteger")};
            // The bounds are taken as sent, without checking that the lower one is the smaller.
            return Value{tag, RangeOfInteger{read_i32(v.data()), read_i32(v.data() + 4)}};
        case Shape::WithLanguage: {
            // Two length-prefixed strings that fill the value exactly.
            if (v.size() < 4) return Err{bad_value(f, tag_name(tag))};
            // For 00 02 "en" 00 02 "Hi" the size is 8: the language starts at 2, the second length
            // at 4 and the text at 6, and 4 + 2 + 2 matches. The size test after the first length
            // is what makes the second length readable.
            const std::size_t language_length = read_u16(v.data());
            if (v.size() < 4 + language_length) return Err{bad_value(f, tag_name(tag))};
            const std::size_t text_length = read_u16(v.data() + 2 + language_length);
            if (v.size() != 4 + language_length + text_length) return Err{bad_value(f, tag_name(tag))};
            return Value{tag, StringWithLanguage{to_string(v.subspan(2, language_length)),
                                                 to_string(v.subspan(4 + language_length, text_length))}};
        }
        case Shape::Bytes: return Value::string(tag, to_string(v));
        case Shape::Collection:
        case Shape::Structural: break;
    }
    // Reached from decode() for an endCollection or memberAttrName with no collection open, since
    // collection() handles both itself.
    return Err{DecodeError(Kind::InvalidCollection, f.at, fmt::format("{} outside a collection", tag_name(tag)))};
}

DecodeError bad_collection(const Field& f, std::string_view what) {
    return DecodeError(Kind::InvalidCollection, f.at, std::string(what));
}

// The members of a collection whose begCollection has just been read, up to and with its endCollection.
commons::Result<Collection, DecodeError> collection(Reader& in, std::size_t depth) {
    // The outermost collection has depth 1, so 32 levels pass and the 33rd is refused before its
    // members are read.
    if (depth > kMaxCollectionDepth)
        return Err{DecodeError(Kind::TooDeep, in.pos(), fmt::format("{}", kMaxCollectionDepth))};
    // A memberAttrName opens a member, and the values after it go to the last one opened: the name
    // "x", then 1, then 2 give one member x with two values.
    Collection out;
    for (;;) {
        VORTA_TRY_ASSIGN(const std::uint8_t tag, in.peek_tag("a collection"));
        if (tag < 0x10) {
            // A delimiter has no lengths behind it, so field() would misread what follows. This
            // Field is made by hand just to carry the offset into the error.
            const Field at{in.pos(), tag, {}, {}, in.pos()};
            return Err{bad_collection(at, "a delimiter tag before its endCollection")};
        }
        VORTA_TRY_ASSIGN(const Field f, in.field());
        // Holds for the frame tags as well: a member's name travels in the value of its
        // memberAttrName, not in the name part.
        if (!f.name.empty()) return Err{bad_collection(f, "a member value with a name")};
        const auto value_tag = static_cast<ValueTag>(f.tag);
        if (value_tag == ValueTag::EndCollection) {
            // A member can be closed by the end of the collection or by the next member name, so
            // this test stands in both places. A collection with no members at all is accepted.
            if (!out.members.empty() && out.members.back().values.empty())
                return Err{bad_collection(f, "a member without a value")};
            return out;
        }
        if (value_tag == ValueTag::MemberAttrName) {
            if (f.value.empty()) return Err{bad_collection(f, "a member without a name")};
            if (!out.members.empty() && out.members.back().values.empty())
                return Err{bad_collection(f, "a member without a value")};
            out.members.push_back(Attribute{to_string(f.value), {}});
            continue;
        }
        // Without this, back() below would be called on an empty list.
        if (out.members.empty()) return Err{bad_collection(f, "a value before the first member name")};
        if (value_tag == ValueTag::BegCollection) {
            // The inner call consumes everything up to its own endCollection, so the loop resumes
            // with the next field of this level, possibly another value of the same member.
            VORTA_TRY_ASSIGN(auto nested, collection(in, depth + 1));
            out.members.back().values.push_back(Value::collection(std::move(nested)));
        } else {
            VORTA_TRY_ASSIGN(auto value, simple_value(f));
            out.members.back().values.push_back(std::move(value));
        }
    }
}

}  // namespace

std::string DecodeError::message() const {
    switch (kind_) {
        case Kind::Truncated: return fmt::format("IPP message ends inside {} at byte {}", detail_, offset_);
        case Kind::InvalidTag: return fmt::format("Invalid tag: {} at byte {}", detail_, offset_);
        case Kind::InvalidCollection: return fmt::format("Invalid IPP collection at byte {}: {}", offset_, detail_);
        case Kind::InvalidValue: return fmt::format("Invalid IPP value at byte {}: {}", offset_, detail_);
        case Kind::TooDeep:
            return fmt::format("IPP collections nested deeper than {} at byte {}", detail_, offset_);
    }
    // Every named kind returns above; this covers a kind_ outside the enumeration.
    return "Invalid IPP message";
}

commons::Result<Decoded, DecodeError> decode(std::span<const std::uint8_t> bytes) {
    // Version, code and request id take eight bytes, all read below without further checks.
    if (bytes.size() < 8) return Err{DecodeError(Kind::Truncated, bytes.size(), "the header")};
    Decoded out;
    Message& m = out.message;
    m.version_major = bytes[0];
    m.version_minor = bytes[1];
    m.code = read_u16(bytes.data() + 2);
    m.request_id = read_i32(bytes.data() + 4);

    // The reader spans the header too, so that its positions, those in errors and data_offset
    // alike, count from the start of the message.
    Reader in(bytes.subspan(0));
    in.skip(8);
    for (;;) {
        VORTA_TRY_ASSIGN(const std::uint8_t tag, in.peek_tag("the attribute groups"));
        // Must come before the general delimiter test, which would take this tag for the start of
        // another group.
        if (tag == kEndOfAttributesTag) {
            in.skip(1);
            out.data_offset = in.pos();
            return out;
        }
        if (tag < 0x10) {
            if (tag == 0x00) return Err{DecodeError(Kind::InvalidTag, in.pos(), "0x00")};
            in.skip(1);
            // Any other tag below 0x10 opens a group, known or not. A repeated tag opens a new
            // group instead of adding to the earlier one, which keeps their order and number.
            m.groups.push_back(AttributeGroup{static_cast<GroupTag>(tag), {}});
            continue;
        }
        // Guards the back() below: a value needs a group to go into.
        if (m.groups.empty())
            return Err{DecodeError(Kind::InvalidTag, in.pos(), fmt::format("0x{:02x} (a value outside any group)", tag))};
        VORTA_TRY_ASSIGN(const Field f, in.field());
        auto& attributes = m.groups.back().attributes;
        // An empty name adds a value to the attribute before it: "a" with 1 followed by "" with 2
        // gives a the values 1 and 2. The list is that of the current group, so values cannot
        // continue across a group boundary.
        if (f.name.empty()) {
            if (attributes.empty())
                return Err{DecodeError(Kind::InvalidValue, f.at, "an additional value without an attribute")};
        } else {
            // Added before its value is read; if the value is then refused, the whole result is
            // dropped, so no attribute without a value gets out. A name that occurs twice gives
            // two attributes.
            attributes.push_back(Attribute{std::string(f.name), {}});
        }
        if (static_cast<ValueTag>(f.tag) == ValueTag::BegCollection) {
            VORTA_TRY_ASSIGN(auto members, collection(in, 1));
            attributes.back().values.push_back(Value::collection(std::move(members)));
        } else {
            VORTA_TRY_ASSIGN(auto value, simple_value(f));
            attributes.back().values.push_back(std::move(value));
        }
    }
}

// pos_, in_group_ and depth_ change only when a delimiter or a complete field has been passed. A
// call that runs out of bytes therefore starts again at the same tag next time, and no collection
// is counted twice. One object serves one message.
std::optional<std::size_t> AttributesEnd::find(std::span<const std::uint8_t> bytes) {
    // Once given, the answer stays, whatever bytes are passed later.
    if (found_) return found_;
    if (bytes.size() < 8) return std::nullopt;
    while (pos_ < bytes.size()) {
        const std::uint8_t tag = bytes[pos_];
        if (tag < 0x10) {
            // The offset stays on the offending tag, unlike the proper end below, which steps past
            // it.
            if (tag == 0x00 || depth_ > 0) return found_ = pos_;
            if (tag == kEndOfAttributesTag) return found_ = pos_ + 1;
            in_group_ = true;
            ++pos_;
            continue;
        }
        if (!in_group_) return found_ = pos_;
        // tag, name length, name, value length, value: the frame of every value, in collections too
        if (bytes.size() - pos_ < 3) return std::nullopt;
        const std::size_t name_length = read_u16(bytes.data() + pos_ + 1);
        // Tested before waiting for the name, so a bad length is answered at once instead of
        // asking for bytes that may not come.
        if (name_length > kMaxFieldLength) return found_ = pos_;
        // Here this is the offset of the value's length, not of its first byte as in Field. With
        // pos_ 9 and a one-byte name it is 13; a value length of 4 then puts the next field at 19.
        const std::size_t value_at = pos_ + 3 + name_length;
        if (bytes.size() < value_at + 2) return std::nullopt;
        const std::size_t value_length = read_u16(bytes.data() + value_at);
        if (value_length > kMaxFieldLength) return found_ = pos_;
        if (bytes.size() < value_at + 2 + value_length) return std::nullopt;
        // The increment runs only for a begCollection, and the 33rd open level stops the search,
        // as in collection().
        if (tag == static_cast<std::uint8_t>(ValueTag::BegCollection) && ++depth_ > kMaxCollectionDepth)
            return found_ = pos_;
        if (tag == static_cast<std::uint8_t>(ValueTag::EndCollection)) {
            // Also keeps the unsigned depth from wrapping below zero.
            if (depth_ == 0) return found_ = pos_;
            --depth_;
        }
        pos_ = value_at + 2 + value_length;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------------
// Encoding

namespace {

// Appends to a vector it does not own and undoes nothing: a value refused halfway leaves its first
// bytes behind, and encode() removes them.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    void byte(std::uint8_t b) { out_.push_back(b); }
    // Keeps the low 16 bits only, so lengths must be held to kMaxFieldLength before they come
    // here.
    void u16(std::size_t n) {
        out_.push_back(static_cast<std::uint8_t>(n >> 8));
        out_.push_back(static_cast<std::uint8_t>(n));
    }
    void i32(std::int32_t n) {
        // Shifted as unsigned, from the high byte down: -2 goes out as FF FF FF FE, which
        // read_i32() turns back into -2.
        const auto u = static_cast<std::uint32_t>(n);
        for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(u >> shift));
    }
    void bytes(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }

    // A length and then the text. Member names use it too, though they stand in the value part,
    // because both parts have this form.
    commons::Result<void, EncodeError> name(std::string_view name) {
        if (name.size() > kMaxFieldLength)
            return Err{EncodeError(fmt::format("IPP attribute name too long: {} bytes", name.size()))};
        u16(name.size());
        bytes(name);
        return {};
    }

    // One value with the name written before it: the attribute's for its first value, empty for the others
    // and inside collections. `name` is the attribute's, for error texts.
    commons::Result<void, EncodeError> value(std::string_view wire_name, std::string_view name, const Value& v,
                                             std::size_t depth) {
        const auto mismatch = [&] {
            return Err{EncodeError(fmt::format("IPP value of {} does not fit its tag {}", name, tag_name(v.tag)))};
        };
        const auto too_long = [&](std::size_t n) {
            return Err{EncodeError(fmt::format("IPP value of {} too long: {} bytes", name, n))};
        };
        // A tag this low would be read back as a group delimiter.
        if (static_cast<std::uint8_t>(v.tag) < 0x10) return mismatch();
        byte(static_cast<std::uint8_t>(v.tag));
        VORTA_TRY(this->name(wire_name));
        switch (shape_of(v.tag)) {
            case Shape::OutOfBand:
                // The data must be empty as well; a number under an out-of-band tag is an error,
                // not silently dropped.
                if (!std::holds_alternative<std::monostate>(v.data)) return mismatch();
                u16(0);
                return {};
            case Shape::Integer: {
                const auto* n = std::get_if<std::int32_t>(&v.data);
                if (!n) return mismatch();
                u16(4);
                i32(*n);
                return {};
            }
            case Shape::Boolean: {
                const auto* b = std::get_if<bool>(&v.data);
                if (!b) return mismatch();
                u16(1);
                byte(*b ? 1 : 0);
                return {};
            }
            case Shape::DateTime: {
                const auto* d = std::get_if<DateTime>(&v.data);
                if (!d) return mismatch();
                u16(d->size());
                out_.insert(out_.end(), d->begin(), d->end());
                return {};
            }
            case Shape::Resolution: {
                const auto* r = std::get_if<Resolution>(&v.data);
                if (!r) return mismatch();
                u16(9);
                i32(r->cross_feed);
                i32(r->feed);
                byte(static_cast<std::uint8_t>(r->units));
                return {};
            }
            case Shape::Range: {
                const auto* r = std::get_if<RangeOfInteger>(&v.data);
                if (!r) return mismatch();
                u16(8);
                i32(r->lower);
                i32(r->upper);
                return {};
            }
            case Shape::WithLanguage: {
                const auto* s = std::get_if<StringWithLanguage>(&v.data);
                if (!s) return mismatch();
                const std::size_t n = 4 + s->language.size() + s->text.size();
                // The limit on the total, with its four bytes for the two inner lengths, bounds
                // each inner length too. "en" and "Hi" give 8.
                if (n > kMaxFieldLength) return too_long(n);
                u16(n);
                u16(s->language.size());
                bytes(s->language);
                u16(s->text.size());
                bytes(s->text);
                return {};
            }
            case Shape::Bytes: {
                const auto* s = std::get_if<std::string>(&v.data);
                if (!s) return mismatch();
                if (s->size() > kMaxFieldLength) return too_long(s->size());
                u16(s->size());
                bytes(*s);
                return {};
            }
            case Shape::Collection: {
                const auto* c = std::get_if<Collection>(&v.data);
                if (!c) return mismatch();
                // The same limit as for reading, with encode() starting at 1, so nesting that is
                // written here can be read back.
                if (depth > kMaxCollectionDepth)
                    return Err{EncodeError(fmt::format("IPP collections nested deeper than {}", kMaxCollectionDepth))};
                // The begCollection itself has an empty value; its members follow as fields of
                // their own.
                u16(0);
                for (const auto& member : c->members) {
                    if (member.name.empty() || member.values.empty())
                        return Err{EncodeError(fmt::format("IPP collection {} has a member without a name or value",
                                                           name))};
                    // The member's name is the value of a memberAttrName; its values follow without names.
                    byte(static_cast<std::uint8_t>(ValueTag::MemberAttrName));
                    // The empty name part of the memberAttrName; the next line fills its value
                    // part.
                    u16(0);
                    VORTA_TRY(this->name(member.name));
                    for (const auto& member_value : member.values)
                        VORTA_TRY(value({}, member.name, member_value, depth + 1));
                }
                // Closes the collection with an empty name and an empty value, the two zero
                // lengths.
                byte(static_cast<std::uint8_t>(ValueTag::EndCollection));
                u16(0);
                u16(0);
                return {};
            }
            // Frame tags are written by the Collection case alone; as the tag of a value they are
            // a mismatch.
            case Shape::Structural: break;
        }
        return mismatch();
    }

private:
    std::vector<std::uint8_t>& out_;
};

}  // namespace

commons::Result<void, EncodeError> encode(const Message& message, std::vector<std::uint8_t>& out) {
    // The vector may already hold other bytes, which a failure must leave in place.
    const std::size_t start = out.size();
    // Runs as a lambda so that every early return, those of VORTA_TRY included, ends here and
    // still passes the cleanup below.
    auto written = [&]() -> commons::Result<void, EncodeError> {
        Writer w(out);
        w.byte(message.version_major);
        w.byte(message.version_minor);
        w.u16(message.code);
        w.i32(message.request_id);
        for (const auto& group : message.groups) {
            const auto tag = static_cast<std::uint8_t>(group.tag);
            // An end tag here would cut the message short, and 0x10 or more would be read as a
            // value.
            if (tag == 0x00 || tag == kEndOfAttributesTag || tag >= 0x10)
                return Err{EncodeError(fmt::format("Invalid IPP group tag: 0x{:02x}", tag))};
            w.byte(tag);
            for (const auto& attribute : group.attributes) {
                if (attribute.name.empty() || attribute.values.empty())
                    return Err{EncodeError(
                        fmt::format("IPP attribute \"{}\" needs a name and at least one value", attribute.name))};
                bool first = true;
                for (const auto& v : attribute.values) {
                    // Only the first value carries the name; the empty name on the others makes
                    // decode() add them to the same attribute.
                    VORTA_TRY(w.value(first ? std::string_view(attribute.name) : std::string_view(), attribute.name,
                                      v, 1));
                    first = false;
                }
            }
        }
        w.byte(kEndOfAttributesTag);
        return {};
    }();
    // Cuts off whatever this call had appended before it failed.
    if (!written) out.resize(start);
    return written;
}

}  // namespace jaskar::ipp
