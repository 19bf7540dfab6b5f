/*
 * Checks the parser through its normalised output and the negotiation through complete result
 * lists. The parsing table mixes accepted and refused texts. The negotiation table uses a fixed
 * set of languages with one region each, and a separate case covers several regions of one
 * language.
 */
#include "fluent/langid.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fluent {
namespace {

TEST(LanguageId, ParsesAndNormalisesIdentifiers) {
    // Near misses mark the limits: "english" passes with seven letters while "engl" fails with
    // four, and "en-" fails on its empty last part.
    struct Case {
        const char* text;
        const char* normal;  // nullptr: no identifier
    } cases[] = {
        {"en", "en"},         {"EN-us", "en-US"},       {"de_at", "de-AT"},        {"sr-latn-rs", "sr-Latn-RS"},
        {"es-419", "es-419"}, {"de-CH-1996", "de-CH-1996"}, {"und", "und"},       {"sl-rozaj-biske", "sl-rozaj-biske"},
        {"", nullptr},        {"e", nullptr},           {"english", "english"},    {"engl", nullptr},
        {"en-", nullptr},     {"en--US", nullptr},      {"en-US-x-private", nullptr}, {"en-u-ca-gregory", nullptr},
        {"cs CZ", nullptr},   {"d3", nullptr},          {"toolonglanguage", nullptr},
    };
    for (const auto& c : cases) {
        auto id = LanguageId::parse(c.text);
        if (c.normal == nullptr) {
            EXPECT_FALSE(id) << c.text;
        } else {
            ASSERT_TRUE(id) << c.text;
            EXPECT_EQ(id->to_string(), c.normal) << c.text;
        }
    }
}

TEST(LanguageNegotiation, FiltersTheAvailableLanguagesWithEnglishAsDefault) {
    const std::vector<std::string> available = {"cs-CZ", "da-DK", "de-DE", "en-US", "es-ES", "fr-FR",
                                                "it-IT", "nl-NL", "pl-PL", "ru-RU", "sk-SK"};
    // "en-US" closes each list as the fallback, but appears once when the request already chose
    // it, as for "en-GB". "xx" parses and matches nothing, while "!!" does not parse; both leave
    // the fallback alone.
    struct Case {
        std::vector<std::string> requested;
        std::vector<std::string> chosen;
    } cases[] = {
        {{"cs-CZ"}, {"cs-CZ", "en-US"}},
        {{"cs"}, {"cs-CZ", "en-US"}},
        {{"CS_cz"}, {"cs-CZ", "en-US"}},
        {{"de-AT"}, {"de-DE", "en-US"}},
        {{"ru-Cyrl"}, {"ru-RU", "en-US"}},
        {{"en"}, {"en-US"}},
        {{"en-GB"}, {"en-US"}},
        {{"xx"}, {"en-US"}},
        {{"!!"}, {"en-US"}},
        {{"fr-CA", "da"}, {"fr-FR", "da-DK", "en-US"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(negotiate_filtering(c.requested, available, "en-US"), c.chosen) << c.requested[0];
    }
    // "pt" is taken first as the exact match. It has no entry in the table of likely subtags, so
    // the two regional forms come from the range step, in the order they were listed.
    EXPECT_EQ(negotiate_filtering({"pt"}, {"pt", "pt-BR", "pt-PT"}, "en-US"),
              (std::vector<std::string>{"pt", "pt-BR", "pt-PT", "en-US"}))
        << "filtering keeps every match of a bare language";
}

}  // namespace
}  // namespace fluent
