/*
 * Checks formatting, isolation marks and duplicate handling of Bundle on small Fluent sources
 * passed through the real parser. The first test compares both the text and the exact list of
 * problems, so the order of reports is fixed too. The other two look at the marks around
 * placeables and at which definition of an id survives.
 */
#include "fluent/bundle.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fluent {
namespace {

// Isolation is off by default here, so expected texts need no invisible marks. Parse errors or
// duplicate ids in a source fail the calling test.
Bundle bundle_of(const char* source, bool isolating = false) {
    Bundle b("en-US");
    b.set_use_isolating(isolating);
    auto resource = parse(source);
    EXPECT_TRUE(resource.errors.empty());
    EXPECT_TRUE(b.add_resource(resource).empty());
    return b;
}

TEST(FluentBundle, FormatsPlaceablesAndReportsWhatItCannotResolve) {
    const Bundle b = bundle_of(
        "-brand = VORTA Vizid\n"
        "setup = { -brand } needs { $who } ({ $count } times)\n"
        "ref = See: { setup }\n"
        "attr = x\n    .label = Label of { -brand }\n"
        "only-attr =\n    .label = A\n"
        "loop-a = { loop-b }\nloop-b = { loop-a }\n"
        "unknown = { missing } and { -gone } and { $nobody }\n");
    const Args args{{"who", std::string("root")}, {"count", 3.0}};
    struct Case {
        const char* id;
        const char* attribute;
        std::string text;
        std::vector<std::string> problems;
    } cases[] = {
        {"setup", nullptr, "VORTA Vizid needs root (3 times)", {}},
        {"ref", nullptr, "See: VORTA Vizid needs root (3 times)", {}},
        {"attr", "label", "Label of VORTA Vizid", {}},
        {"only-attr", "label", "A", {}},
        {"unknown", nullptr, "{missing} and {-gone} and {$nobody}",
         {"Unknown message: missing", "Unknown term: -gone", "Unknown variable: $nobody"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> problems;
        // Two calls are needed because a null attribute pointer must not be turned into a
        // string_view; leaving the argument out selects the message's value.
        auto text = c.attribute ? b.format(c.id, &args, &problems, c.attribute) : b.format(c.id, &args, &problems);
        ASSERT_TRUE(text) << c.id;
        EXPECT_EQ(*text, c.text) << c.id;
        EXPECT_EQ(problems, c.problems) << c.id;
    }
    std::vector<std::string> problems;
    ASSERT_TRUE(b.format("loop-a", nullptr, &problems));
    ASSERT_FALSE(problems.empty());
    // Only the start of the first report is compared, so the test does not depend on the depth
    // limit or on which message of the loop is named.
    EXPECT_EQ(problems[0].rfind("Cyclic reference: ", 0), 0u) << problems[0];

    EXPECT_FALSE(b.format("only-attr")) << "a message without value has no text";
    EXPECT_FALSE(b.format("absent"));
    EXPECT_FALSE(b.format("attr", nullptr, nullptr, "nope"));
    EXPECT_TRUE(b.has_message("attr"));
    EXPECT_FALSE(b.has_message("brand")) << "terms are not messages";
}

TEST(FluentBundle, IsolatesPlaceablesOnlyBesideOtherElements) {
    // The first pattern is a lone placeable and gets no marks. The second has four elements, "a ",
    // the variable, " " and the literal, and both placeables are wrapped, the quoted literal
    // included.
    const Bundle b = bundle_of("one = { $x }\ntwo = a { $x } { \"lit\" }\n", true);
    const Args args{{"x", std::string("X")}, {"n", 2.5}};
    EXPECT_EQ(*b.format("one", &args), "X");
    EXPECT_EQ(*b.format("two", &args), "a \u2068X\u2069 \u2068lit\u2069");
}

TEST(FluentBundle, KeepsTheFirstDefinitionOfAnId) {
    Bundle b("en-US");
    EXPECT_TRUE(b.add_resource(parse("m = first\n")).empty());
    // The second resource brings both kinds of clash: "m" against an earlier resource, and "-t"
    // against an entry of the same resource.
    EXPECT_EQ(b.add_resource(parse("m = second\n-t = a\n-t = b\n")),
              (std::vector<std::string>{"Attempt to override an existing message: \"m\"",
                                        "Attempt to override an existing term: \"-t\""}));
    EXPECT_EQ(*b.format("m"), "first");
}

}  // namespace
}  // namespace fluent
