/*
 * Checks the parser through parse() alone, on small FTL sources written as string literals. The
 * tests cover whole files, the joining of lines, attributes with placeables, and recovery after
 * broken entries. Two helpers flatten entries and patterns into plain strings, so that most
 * expectations compare text, while the placeable test looks at the single elements.
 */
#include "fluent/syntax.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fluent {
namespace {

// Puts the "-" back in front of term ids, so one list shows the order, the names and the kinds of
// the entries.
std::vector<std::string> ids(const Resource& r) {
    std::vector<std::string> out;
    for (const auto& e : r.entries) out.push_back((e.term ? "-" : "") + e.id);
    return out;
}

// Writes "{}" for a placeable whatever it holds, so a value's text can be compared without
// spelling out its expressions.
std::string text_of(const Pattern& p) {
    std::string out;
    for (const auto& e : p.elements) {
        if (const auto* t = std::get_if<std::string>(&e)) {
            out += *t;
        } else {
            out += "{}";
        }
    }
    return out;
}

TEST(FluentSyntax, ReadsCommentsMessagesAndTermsAfterAByteOrderMark) {
    const auto r = parse(
        "\xEF\xBB\xBF# cs-CZ\r\n## Group\n### File\n\nlabel-next = Další\r\n-brand = Vorta\nempty-line-before =    x  \n");
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(ids(r), (std::vector<std::string>{"label-next", "-brand", "empty-line-before"}));
    EXPECT_EQ(text_of(*r.entries[0].value), "Další");
    EXPECT_EQ(text_of(*r.entries[2].value), "x") << "blanks around the value are not part of it";
}

TEST(FluentSyntax, JoinsIndentedLinesAndRemovesTheirCommonIndent) {
    struct Case {
        const char* source;
        const char* text;
    } cases[] = {
        {"m = first\n    second\n", "first\nsecond"},
        {"m =\n    first\n      second\n", "first\n  second"},
        {"m =\n    first\n\n    third\n\n", "first\n\nthird"},
        {"m = one\nn = two\n", "one"},
    };
    for (const auto& c : cases) {
        const auto r = parse(c.source);
        // The streamed message is evaluated only when the assertion fails, so front() is called
        // only when there is an error.
        ASSERT_TRUE(r.errors.empty()) << c.source << r.errors.front().message;
        EXPECT_EQ(text_of(*r.entries.at(0).value), c.text) << c.source;
    }
}

TEST(FluentSyntax, ReadsAttributesAndPlaceables) {
    const auto r = parse(
        "login = Sign in as { $user } to { -brand }\n"
        "    .title = Sign in\n"
        "\n"
        "    .tooltip = {\"{\"}quoted{ \"\\u0041\\\\\" } { 42 } {-3.5} { other.attr }\n");
    ASSERT_TRUE(r.errors.empty()) << r.errors.front().message;
    const Entry& e = r.entries.at(0);
    // "Sign in as ", the user variable, " to " and the brand term; no empty text follows the last
    // placeable.
    ASSERT_EQ(e.value->elements.size(), 4u);
    EXPECT_EQ(std::get<Expression>(e.value->elements[1]), Expression(VariableReference{"user"}));
    EXPECT_EQ(std::get<Expression>(e.value->elements[3]), Expression(TermReference{"brand", std::nullopt}));
    EXPECT_EQ(text_of(e.attributes.at("title")), "Sign in");
    const auto& tooltip = e.attributes.at("tooltip").elements;
    // Five placeables with four texts between them: "quoted" and three single spaces. The
    // placeables therefore sit at the even indexes.
    ASSERT_EQ(tooltip.size(), 9u);
    EXPECT_EQ(std::get<Expression>(tooltip[0]), Expression(StringLiteral{"{"}));
    EXPECT_EQ(std::get<Expression>(tooltip[2]), Expression(StringLiteral{"A\\"}));
    EXPECT_EQ(std::get<Expression>(tooltip[4]), Expression(NumberLiteral{"42"}));
    EXPECT_EQ(std::get<Expression>(tooltip[6]), Expression(NumberLiteral{"-3.5"}));
    EXPECT_EQ(std::get<Expression>(tooltip[8]), Expression(MessageReference{"other", "attr"}));
}

TEST(FluentSyntax, SkipsABrokenEntryAndKeepsTheEntriesAroundIt) {
    struct Case {
        const char* broken;
        const char* error;
    } cases[] = {
        {"bad = { $n ->\n    [one] One\n   *[other] Many\n}\n", "Select expressions are not supported"},
        {"bad = { NUMBER($n) }\n", "Function calls are not supported"},
        {"bad = unbalanced } brace\n", "Unbalanced closing brace in text"},
        {"bad = { $n\n", "Expected a closing brace"},
        {"bad = {\"open }\n", "Unterminated string literal"},
        {"bad = {\"\\q\"}\n", "Unknown escape sequence in a string literal"},
        {"bad\n", "Expected \"=\" after the identifier"},
        {"bad =\n", "Expected a value for message bad"},
        {"-bad =\n    .attr = x\n", "Expected a value for term -bad"},
        {"#bad comment\n", "Expected a blank after the comment sign"},
        {"= x\n", "Expected an entry start"},
        {"1bad = x\n", "Expected an entry start"},
    };
    for (const auto& c : cases) {
        // Valid entries on both sides show that recovery neither loses the earlier one nor
        // swallows the later one, even when the broken one spans four lines.
        const std::string source = std::string("before = 1\n") + c.broken + "after = 2\n";
        const auto r = parse(source);
        EXPECT_EQ(ids(r), (std::vector<std::string>{"before", "after"})) << source;
        ASSERT_EQ(r.errors.size(), 1u) << source;
        EXPECT_EQ(r.errors[0], (ParseError{2, c.error})) << source;
    }
}

}  // namespace
}  // namespace fluent
