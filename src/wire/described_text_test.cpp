/*
 * Prints one described record through DescribedPrinter with no family policy and compares the text
 * with what its FieldRules ask for. Sample holds a field for each way of showing a value: plain,
 * masked, hidden and JSON with masked secrets. The text passes from the printer through a
 * Formatter and a StringSink into a string.
 */
#include "wire/described_text.h"

#include <gtest/gtest.h>
#include <boost/describe/class.hpp>

namespace wire::debug {
namespace {

// The fixed underlying type makes any std::uint8_t value a valid Colour, so the test can hold 7,
// which names no enumerator.
enum class Colour : std::uint8_t { Red, Green };
BOOST_DESCRIBE_ENUM(Colour, Red, Green)

struct Inner {
    std::int32_t n = 0;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (n))

struct Empty {};
BOOST_DESCRIBE_STRUCT(Empty, (), ())

struct Sample {
    std::string name;
    Colour colour = Colour::Red;
    std::optional<Inner> inner;
    std::vector<std::uint32_t> values;
    std::map<std::string, bool> flags;
    std::string secret;
    std::optional<std::string> optional_secret;
    std::string hidden;
    std::string config;
    Empty empty;
};
BOOST_DESCRIBE_STRUCT(Sample, (), (name, colour, inner, values, flags, secret, optional_secret, hidden, config, empty))

}  // namespace
}  // namespace wire::debug

// Stands at global scope because a specialization cannot be declared inside wire::debug, and
// before text_of, whose call instantiates the printer for Sample.
template <>
struct commons::fields::FieldRules<wire::debug::Sample> : commons::fields::Defaults {
    static constexpr Shown shown(const wire::debug::Sample&, std::string_view field) {
        if (field == "secret" || field == "optional_secret") return Shown::Masked;
        if (field == "hidden") return Shown::Hidden;
        if (field == "config") return Shown::JsonSecretsMasked;
        return Shown::Plain;
    }
};

namespace wire::debug {
namespace {

std::string text_of(const Sample& sample, Flags flags = {}) {
    std::string out;
    StringSink sink(out);
    Formatter f(sink, flags);
    DescribedPrinter<>::write(f, sample);
    return out;
}

TEST(DescribedText, FieldsPrintAsTheirRulesShowThem) {
    Sample sample{"a\tb", static_cast<Colour>(7),           Inner{-3}, {1, 2}, {{"x", true}}, "pw", std::nullopt,
                  "gone", R"({"clientSecret":"s","id":1})", {}};
    // Colour 7 has no name and prints as its number. The absent optional_secret prints None, since
    // masking covers a value and not its absence.
    EXPECT_EQ(text_of(sample),
              "Sample { name: \"a\\tb\", colour: 7, inner: Some(Inner { n: -3 }), values: [1, 2], flags: {\"x\": "
              "true}, secret: ****, optional_secret: None, config: \"{\\\"clientSecret\\\":\\\"****\\\","
              "\\\"id\\\":1}\", empty: Empty }");
    sample.colour = Colour::Green;
    sample.optional_secret = "pw";
    sample.inner.reset();
    const std::string text = text_of(sample, {.alternate = false, .hex = Hex::Lower});
    EXPECT_NE(text.find("colour: Green, inner: None"), std::string::npos) << text;
    EXPECT_NE(text.find("optional_secret: Some(****)"), std::string::npos) << text;
    EXPECT_NE(text.find("values: [1, 2]"), std::string::npos) << text;
    // A hidden field returns before s.field is called, so neither its name nor its value is
    // printed.
    EXPECT_EQ(text.find("gone"), std::string::npos) << text;
}

}  // namespace
}  // namespace wire::debug
