/*
 * Checks UUID parsing, printing and generation against one another. Fixed lists cover the accepted
 * and refused forms, an exhaustive test replaces each place of two accepted forms with every byte
 * value, and random UUIDs are checked for their version and variant bits and read back from their
 * own text.
 */
#include "commons/uuid.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace commons {
namespace {

constexpr std::string_view kCanonical = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

TEST(Uuid, AcceptedFormsReadAsTheSameValue) {
    const std::string_view forms[] = {
        "3f2504e0-4f89-11d3-9a0c-0305e82c3301",   "3F2504E0-4F89-11D3-9A0C-0305E82C3301",
        "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", "urn:uuid:3f2504e0-4f89-11d3-9a0c-0305e82c3301",
        "3f2504e04f8911d39a0c0305e82c3301",       "3F2504E04F8911D39A0C0305E82C3301",
    };
    for (auto text : forms) {
        auto parsed = Uuid::parse(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(parsed->to_string(), kCanonical) << text;
    }
}

// The misplaced hyphen and the "g" keep 36 characters and the upper-case URN keeps 45, so these
// three have an accepted length and fail on their content. The rest fail on their length alone:
// braces around 32 digits make 34.
TEST(Uuid, RejectedForms) {
    const std::string_view forms[] = {
        "",
        "abc",
        "3f2504e0-4f89-11d3-9a0c-0305e82c330",    // 35 characters
        "3f2504e0-4f89-11d3-9a0c-0305e82c33011",  // 37 characters
        "3f2504e04-f89-11d3-9a0c-0305e82c3301",   // hyphen misplaced
        "3f2504e0-4f89-11d3-9a0c-0305e82c330g",   // not a digit
        "{3f2504e0-4f89-11d3-9a0c-0305e82c3301",  // one brace
        "{3f2504e04f8911d39a0c0305e82c3301}",     // braces need the hyphens
        "urn:uuid:3f2504e04f8911d39a0c0305e82c3301",
        "URN:UUID:3f2504e0-4f89-11d3-9a0c-0305e82c3301",
        " 3f2504e0-4f89-11d3-9a0c-0305e82c3301",
    };
    for (auto text : forms)
        EXPECT_FALSE(Uuid::parse(text).has_value()) << "'" << text << "'";
}

// Every byte in every place of the hyphenated form, and of the plain one: a hyphen is accepted exactly at the
// group boundaries, a digit of either case everywhere else, and nothing more.
TEST(Uuid, EveryByteInEveryPlace) {
    const std::string plain = "3f2504e04f8911d39a0c0305e82c3301";
    for (const std::string& form : {std::string(kCanonical), plain}) {
        // 36 and 32 places with 256 values each: 17408 texts.
        for (std::size_t at = 0; at < form.size(); ++at) {
            const bool hyphen_place = form[at] == '-';
            for (int c = 0; c < 256; ++c) {
                // A fresh copy each time, so at most one byte differs from a form that parses, and
                // the length stays the same.
                std::string text = form;
                text[at] = static_cast<char>(c);
                const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                const auto parsed = Uuid::parse(text);
                ASSERT_EQ(parsed.has_value(), hyphen_place ? c == '-' : digit) << form << " at " << at << ": " << c;
                if (!parsed) continue;
                // The expected digits come from the changed text itself, in lower case because
                // to_string() writes no other.
                std::string lower = text;
                for (auto& ch : lower)
                    if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
                std::erase(lower, '-');
                std::string shown = parsed->to_string();
                // Hyphens are dropped on both sides, since the plain form is also printed with
                // them.
                std::erase(shown, '-');
                ASSERT_EQ(shown, lower) << form << " at " << at << ": " << c;
            }
        }
    }
}

TEST(Uuid, NilAndRandom) {
    EXPECT_TRUE(Uuid().is_nil());
    EXPECT_EQ(Uuid::nil().to_string(), "00000000-0000-0000-0000-000000000000");

    // The set tells values apart by the ordering of Uuid, so a repeated one would leave it smaller
    // than 64.
    std::set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        Uuid u = Uuid::new_v4();
        EXPECT_EQ(u.bytes()[6] >> 4, 4) << u.to_string();       // version 4
        EXPECT_EQ(u.bytes()[8] & 0xC0, 0x80) << u.to_string();  // RFC 4122 variant
        // Printing and parsing must give back the same 16 bytes.
        EXPECT_EQ(Uuid::parse(u.to_string()), u);
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(fmt::format("{}", *Uuid::parse(kCanonical)), kCanonical);
}

}  // namespace
}  // namespace commons
