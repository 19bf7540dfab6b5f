// Our codec against libcups's: messages of every value type, collections included, encoded by us must read
// back in libcups as the same attributes, and libcups must write them back byte for byte as we did.
#include <cups/cups.h>

#include <cstring>
#include <memory>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "jaskar/ipp/codec.h"

namespace jaskar::ipp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lets unique_ptr release the libcups message on every way out of a test, including the early
// return of a failed ASSERT.
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using CupsIpp = std::unique_ptr<ipp_t, IppDeleter>;

// The read position over a buffer it does not own, so the bytes must outlive it. After a read, pos
// tells how many bytes libcups took, which the test compares with the message length.
struct ReadSource {
    const Bytes* bytes;
    std::size_t pos = 0;
};

// Hands over at most what is left: asked for 8 bytes with 3 left it gives 3, and 0 on the next
// call, which tells libcups that the input has ended.
ssize_t read_cb(void* context, ipp_uchar_t* buffer, size_t n) {
    auto* src = static_cast<ReadSource*>(context);
    const std::size_t left = src->bytes->size() - src->pos;
    const std::size_t count = std::min(n, left);
    std::memcpy(buffer, src->bytes->data() + src->pos, count);
    src->pos += count;
    return static_cast<ssize_t>(count);
}

// Takes everything offered and reports n, so libcups never sees a short write.
ssize_t write_cb(void* context, ipp_uchar_t* buffer, size_t n) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), buffer, buffer + n);
    return static_cast<ssize_t>(n);
}

// Random messages over every value shape libcups keeps apart. libcups holds one tag per attribute, one
// language per text set, strings of character-string tags without zero bytes, and groups that change
// tag from one to the next; the messages keep to that.
class MessageMaker {
public:
    // mt19937 gives the same numbers for a seed everywhere, but how uniform_int_distribution maps
    // them is up to the standard library, so the messages repeat within one build and may differ
    // between toolchains.
    explicit MessageMaker(std::uint32_t seed) : rng_(seed) {}

    Message message() {
        Message m = Message::request(static_cast<std::uint16_t>(pick(0, 0x4000)), pick(-100000, 100000));
        m.version_major = static_cast<std::uint8_t>(pick(1, 2));
        m.version_minor = static_cast<std::uint8_t>(pick(0, 1));
        // A tag appears at most once, so neighbouring groups always differ in tag, whichever ones
        // are skipped.
        const GroupTag order[] = {GroupTag::Operation, GroupTag::Job, GroupTag::Printer, GroupTag::Unsupported,
                                  GroupTag::Subscription, GroupTag::EventNotification};
        for (const GroupTag tag : order) {
            // Skips about one group in three, so a message may have no groups at all. A group that
            // is made gets at least one attribute, because the comparison walks attributes and
            // could not see an empty group.
            if (pick(0, 2) == 0) continue;
            auto& group = m.add_group(tag);
            const int count = pick(1, 6);
            // The index makes names unique within the group even when the random suffix repeats,
            // as in a0-57 and a1-57.
            for (int i = 0; i < count; ++i) group.attributes.push_back(attribute(fmt::format("a{}-{}", i, pick(0, 99)), 0));
        }
        return m;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // Draws printable characters without the space or the zero byte, so the text survives as a C
    // string in libcups. The length may be 0, which covers empty values.
    std::string word(int max_length) {
        std::string s(static_cast<std::size_t>(pick(0, max_length)), ' ');
        for (auto& c : s) c = static_cast<char>(pick(0x21, 0x7E));
        return s;
    }

    // Picks the tag and the language once and uses them for every value of the attribute, which is
    // what makes a set that libcups can hold. The depth counts the collections around this
    // attribute, 0 at group level.
    Attribute attribute(std::string name, int depth) {
        static const ValueTag tags[] = {
            ValueTag::Integer,         ValueTag::Boolean,          ValueTag::Enum,
            ValueTag::OctetString,     ValueTag::DateTime,         ValueTag::Resolution,
            ValueTag::RangeOfInteger,  ValueTag::TextWithLanguage, ValueTag::NameWithLanguage,
            ValueTag::TextWithoutLanguage, ValueTag::NameWithoutLanguage, ValueTag::Keyword,
            ValueTag::Uri,             ValueTag::UriScheme,        ValueTag::Charset,
            ValueTag::NaturalLanguage, ValueTag::MimeMediaType,    ValueTag::NoValue,
            ValueTag::Unknown,         ValueTag::Unsupported,      ValueTag::NotSettable,
            ValueTag::DeleteAttribute, ValueTag::AdminDefine,      ValueTag::BegCollection,
        };
        ValueTag tag = tags[pick(0, std::size(tags) - 1)];
        // Ends the recursion: attributes at depth 0, 1 and 2 may be collections, those at depth 3
        // become keywords, so nesting stops at three collections.
        if (tag == ValueTag::BegCollection && depth >= 3) tag = ValueTag::Keyword;
        Attribute a{std::move(name), {}};
        // An out-of-band tag carries no data, so further values would add nothing; other tags get
        // one to four values.
        const int count = is_out_of_band(tag) ? 1 : pick(1, 4);
        const std::string language = pick(0, 1) ? "en-US" : "";
        for (int i = 0; i < count; ++i) a.values.push_back(value(tag, language, depth));
        return a;
    }

    Value value(ValueTag tag, const std::string& language, int depth) {
        switch (tag) {
            case ValueTag::Integer:
            // The cast takes all 32 random bits, so negative numbers and the extremes of the range
            // turn up too.
            case ValueTag::Enum: return Value{tag, static_cast<std::int32_t>(rng_())};
            case ValueTag::Boolean: return Value::boolean(pick(0, 1) == 1);
            case ValueTag::OctetString: {
                // Zero bytes are allowed here, unlike in word(), because libcups returns octet
                // strings together with their length.
                std::string s(static_cast<std::size_t>(pick(0, 40)), '\0');
                for (auto& c : s) c = static_cast<char>(pick(0, 255));
                return Value::string(tag, s);
            }
            case ValueTag::DateTime: {
                // The bytes need not form a real date: they are compared only as bytes and must
                // pass through unchanged.
                DateTime d{};
                for (auto& b : d) b = static_cast<std::uint8_t>(pick(0, 255));
                return Value{tag, d};
            }
            case ValueTag::Resolution:
                return Value{tag, Resolution{pick(1, 4800), pick(1, 4800), static_cast<std::int8_t>(pick(3, 4))}};
            // The two ranges meet at 50, so the lower bound never exceeds the upper one.
            case ValueTag::RangeOfInteger: return Value{tag, RangeOfInteger{pick(-50, 50), pick(50, 5000)}};
            case ValueTag::TextWithLanguage:
            case ValueTag::NameWithLanguage: return Value{tag, StringWithLanguage{language, word(30)}};
            case ValueTag::BegCollection: {
                Collection c;
                const int members = pick(1, 4);
                // Passing depth + 1 is what brings the limit in attribute() into effect. Members
                // are numbered m0, m1 and so on, so their names are unique within the collection.
                for (int i = 0; i < members; ++i) c.members.push_back(attribute(fmt::format("m{}", i), depth + 1));
                return Value::collection(std::move(c));
            }
            default:
                if (is_out_of_band(tag)) return Value::out_of_band(tag);
                return Value::string(tag, word(60));
        }
    }

    std::mt19937 rng_;
};

// Compares one of our attributes with libcups's, recursing into collections.
void expect_same(const Attribute& ours, ipp_attribute_t* theirs, const std::string& where);

// Walks both lists in step. libcups keeps the walk's position inside the ipp_t, and a nested
// collection is an ipp_t of its own, so the recursion does not disturb the outer walk.
void expect_same_members(const std::vector<Attribute>& ours, ipp_t* theirs, const std::string& where) {
    std::size_t i = 0;
    for (ipp_attribute_t* a = ippFirstAttribute(theirs); a != nullptr; a = ippNextAttribute(theirs), ++i) {
        ASSERT_LT(i, ours.size()) << where << ": libcups has more attributes";
        expect_same(ours[i], a, where + "/" + ours[i].name);
    }
    EXPECT_EQ(i, ours.size()) << where << ": libcups has fewer attributes";
}

// Checks name, count and tag before the values, since the typed getters below are only meaningful
// when these agree. The ASSERTs leave this function alone, not the test that called it.
void expect_same(const Attribute& ours, ipp_attribute_t* theirs, const std::string& where) {
    // Comparing a std::string with a null pointer is undefined, so a missing name has to stop the
    // comparison here.
    ASSERT_NE(ippGetName(theirs), nullptr) << where;
    EXPECT_EQ(ours.name, ippGetName(theirs)) << where;
    ASSERT_EQ(static_cast<int>(ours.values.size()), ippGetCount(theirs)) << where;
    // Reading the first value is fine because attribute() makes at least one, and its tag stands
    // for all of them.
    const auto tag = ours.values[0].tag;
    ASSERT_EQ(static_cast<int>(tag), static_cast<int>(ippGetValueTag(theirs))) << where;
    for (int i = 0; i < ippGetCount(theirs); ++i) {
        const Value& v = ours.values[static_cast<std::size_t>(i)];
        const std::string at = fmt::format("{}[{}]", where, i);
        if (is_out_of_band(tag)) continue;
        switch (tag) {
            case ValueTag::Integer:
            case ValueTag::Enum: EXPECT_EQ(v.as_integer(), ippGetInteger(theirs, i)) << at; break;
            case ValueTag::Boolean: EXPECT_EQ(std::get<bool>(v.data), ippGetBoolean(theirs, i) != 0) << at; break;
            case ValueTag::DateTime: {
                const auto& d = std::get<DateTime>(v.data);
                EXPECT_EQ(0, std::memcmp(d.data(), ippGetDate(theirs, i), d.size())) << at;
                break;
            }
            case ValueTag::Resolution: {
                int feed = 0;
                ipp_res_t units{};
                // The cross-feed value is the return value, while feed and units come back through
                // the pointers; Resolution lists them in that same order.
                const int cross = ippGetResolution(theirs, i, &feed, &units);
                EXPECT_EQ(std::get<Resolution>(v.data), (Resolution{cross, feed, static_cast<std::int8_t>(units)})) << at;
                break;
            }
            case ValueTag::RangeOfInteger: {
                int upper = 0;
                const int lower = ippGetRange(theirs, i, &upper);
                EXPECT_EQ(std::get<RangeOfInteger>(v.data), (RangeOfInteger{lower, upper})) << at;
                break;
            }
            case ValueTag::OctetString: {
                int length = 0;
                const auto* data = static_cast<const char*>(ippGetOctetString(theirs, i, &length));
                // A null pointer stands for no data here, and the explicit length keeps zero bytes
                // inside the value in the comparison.
                EXPECT_EQ(v.as_string(), std::string_view(data ? data : "", static_cast<std::size_t>(length))) << at;
                break;
            }
            case ValueTag::TextWithLanguage:
            case ValueTag::NameWithLanguage: {
                const char* language = nullptr;
                const char* text = ippGetString(theirs, i, &language);
                const auto& s = std::get<StringWithLanguage>(v.data);
                // Null and empty count as equal for both the text and the language, since our side
                // has only the empty string for either.
                EXPECT_EQ(s.text, text ? text : "") << at;
                EXPECT_EQ(s.language, language ? language : "") << at;
                break;
            }
            case ValueTag::BegCollection:
                expect_same_members(std::get<Collection>(v.data).members, ippGetCollection(theirs, i), at);
                break;
            default: EXPECT_EQ(v.as_string(), ippGetString(theirs, i, nullptr)) << at;
        }
    }
}

void expect_same_message(const Message& ours, ipp_t* theirs) {
    int minor = 0;
    EXPECT_EQ(ours.version_major, ippGetVersion(theirs, &minor));
    EXPECT_EQ(ours.version_minor, minor);
    EXPECT_EQ(ours.code, static_cast<std::uint16_t>(ippGetOperation(theirs)));
    EXPECT_EQ(ours.request_id, ippGetRequestId(theirs));
    // libcups has one list of attributes, each marked with its group, so our groups are flattened
    // in order to match. The pointers refer into ours, which outlives the list.
    std::vector<std::pair<GroupTag, const Attribute*>> flat;
    for (const auto& group : ours.groups)
        for (const auto& attribute : group.attributes) flat.emplace_back(group.tag, &attribute);
    std::size_t i = 0;
    for (ipp_attribute_t* a = ippFirstAttribute(theirs); a != nullptr; a = ippNextAttribute(theirs), ++i) {
        ASSERT_LT(i, flat.size()) << "libcups has more attributes";
        EXPECT_EQ(static_cast<int>(flat[i].first), static_cast<int>(ippGetGroupTag(a))) << flat[i].second->name;
        expect_same(*flat[i].second, a, flat[i].second->name);
    }
    EXPECT_EQ(i, flat.size()) << "libcups has fewer attributes";
}

TEST(IppCodecAgainstLibcups, ReadsAndWritesTheSameBytes) {
    // A fixed seed lets a failing round be reached again in the same build by its number in the
    // trace.
    MessageMaker maker(20240229);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(fmt::format("message {}", round));
        const Message message = maker.message();
        Bytes ours;
        ASSERT_TRUE(encode(message, ours));

        CupsIpp theirs(ippNew());
        ReadSource source{&ours};
        // The arguments ask for blocking reads and no parent message. IPP_STATE_DATA means that
        // libcups reached the end tag; any other state is an incomplete or failed read.
        ASSERT_EQ(ippReadIO(&source, read_cb, 1, nullptr, theirs.get()), IPP_STATE_DATA) << cupsLastErrorString();
        EXPECT_EQ(source.pos, ours.size()) << "libcups stops at our end tag";
        expect_same_message(message, theirs.get());

        Bytes written;
        // ippWriteIO continues from the message's state, which the read left at the data stage.
        // Without going back to idle it would not write the header and attributes again.
        ippSetState(theirs.get(), IPP_STATE_IDLE);
        ASSERT_EQ(ippWriteIO(&written, write_cb, 1, nullptr, theirs.get()), IPP_STATE_DATA);
        EXPECT_EQ(written, ours) << "libcups writes our bytes";
        auto decoded = decode(written);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(decoded->message, message);
        // A failed ASSERT in the comparison helpers returns only from the helper, so the loop must
        // ask for failures itself to stop at the first bad message.
        if (::testing::Test::HasFailure()) break;
    }
}

// Inputs both codecs must refuse: libcups as a second opinion on what is broken in the wire form.
TEST(IppCodecAgainstLibcups, RefusesWhatLibcupsRefuses) {
    const Bytes header{1, 1, 0, 2, 0, 0, 0, 1};
    // Puts the tail after a complete header, so entries built with it fail in the attributes and
    // not in the header.
    const auto with = [&](Bytes tail) {
        Bytes b = header;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"a short header", {1, 1, 0}},
        {"no end tag", with({0x01})},
        {"a value past the end", with({0x01, 0x44, 0, 1, 'a', 0, 9, 'x'})},
        {"a negative value length", with({0x01, 0x44, 0, 1, 'a', 0xFF, 0xFF})},
        {"an additional value opening the message", with({0x01, 0x44, 0, 0, 0, 1, 'x', 0x03})},
        {"an unterminated collection", with({0x02, 0x34, 0, 1, 'c', 0, 0, 0x4A, 0, 0, 0, 1, 'm'})},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(decode(input));
        CupsIpp theirs(ippNew());
        ReadSource source{&input};
        // The two codecs need not agree on the reason or on the place, only on not accepting the
        // input as a complete message.
        EXPECT_NE(ippReadIO(&source, read_cb, 1, nullptr, theirs.get()), IPP_STATE_DATA);
    }
}

}  // namespace
}  // namespace jaskar::ipp
