/*
 * Checks the language look-ups against the real embedded translation files: their completeness,
 * the negotiation, the log records and the bound of the cache. The language cache lives as long as
 * the process and is shared by the tests, so the tests that check warnings use language texts that
 * no other test asks for. Log records are matched in the form "level|text".
 */
#include "morvik/locale/locale.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "fluent/syntax.h"

namespace morvik::locale {
namespace {
using commons::testing::LogCapture;

// Compared as a whole set with the ids of each file, so a missing message fails as well as a
// surplus one. A new message has to be added here and in every file.
const std::set<std::string> kIds = {"label-user-name",       "label-next",          "label-close-browser",
                                    "label-last-used",       "label-another-account", "error-symbol-prohibited",
                                    "error-server-error",    "error-identity-provider-error", "error-domain-error"};

// Counts the records of languages that could not be loaded; rfind with position 0 serves as a
// starts-with test.
std::size_t warnings(const LogCapture& log) {
    const auto lines = log.lines_of(kLogTarget);
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("warn|Language '", 0) == 0;
    }));
}

TEST(Locale, EveryShippedFileParsesCleanlyAndDefinesExactlyTheNineMessages) {
    const auto paths = translation_paths();
    EXPECT_EQ(paths.size(), 11u);
    for (auto path : paths) {
        const auto text = translation_file(path);
        ASSERT_TRUE(text) << path;
        // The store hands the bytes over unchanged, mark included, so the parse below has to
        // accept a file that begins with one.
        EXPECT_EQ(text->rfind("\xEF\xBB\xBF", 0) == 0,
                  path == "cs-CZ/morvik.ftl" || path == "pl-PL/morvik.ftl" || path == "sk-SK/morvik.ftl")
            << path << ": the byte-order mark of the files that carry one";
        const auto resource = fluent::parse(*text);
        EXPECT_TRUE(resource.errors.empty()) << path;
        std::set<std::string> ids;
        for (const auto& e : resource.entries) {
            // Only plain messages are allowed, since the pages ask for a text by its id alone.
            EXPECT_TRUE(e.attributes.empty() && !e.term) << path << " " << e.id;
            ids.insert(e.id);
        }
        EXPECT_EQ(ids, kIds) << path;
    }
    // The store matches exact paths apart from the slashes. It is the negotiation, not the store,
    // that leads de-AT to the German file.
    EXPECT_TRUE(translation_file("de-DE\\morvik.ftl"));
    EXPECT_FALSE(translation_file("de-AT/morvik.ftl"));
}

TEST(Locale, TranslatesByNegotiatedLanguageWithEnglishAsFallback) {
    LogCapture log;
    // The later rows cover negotiation: "da" and "cs" lack a region, de-AT has no file of its own,
    // sk_sk differs in separator and case, and ja-JP is a valid language that is not shipped.
    struct Case {
        const char* lang;
        const char* id;
        const char* text;
    } cases[] = {
        {"en-US", "label-user-name", "Please enter user name"},
        {"en-US", "label-next", "Next"},
        {"en-US", "label-close-browser", "You may now close this browser window and return to the application."},
        {"en-US", "label-last-used", "last used"},
        {"en-US", "label-another-account", "Use another account"},
        {"en-US", "error-symbol-prohibited", "Error in username: symbol ',' is prohibited!"},
        {"en-US", "error-server-error", "Server communication error!"},
        {"en-US", "error-identity-provider-error", "Error occurred while discovering identity provider settings!"},
        {"en-US", "error-domain-error", "No matching identity provider found for this user name!"},
        {"da-DK", "label-next", "Næste"},
        {"da", "label-next", "Næste"},
        {"cs", "label-next", "Další"},
        {"de-AT", "label-next", "Weiter"},
        {"ru-RU", "error-symbol-prohibited", "Ошибка в имени пользователя: символ ',' запрещён!"},
        {"sk_sk", "label-next", "Ďalej"},
        {"ja-JP", "label-next", "Next"},
        {"", "label-next", "Next"},
        {"not a language", "label-next", "Next"},
    };
    for (const auto& c : cases) EXPECT_EQ(translate(c.lang, c.id), c.text) << c.lang << " " << c.id;
}

// The second call finds the null entry left by the first and stays silent. That needs a free place
// in the cache, so this test has to run before the one that fills it.
TEST(Locale, WarnsOnceForATextThatIsNoLanguage) {
    LogCapture log;
    EXPECT_EQ(translate("no_such_lang!", "label-next"), "Next");
    EXPECT_EQ(translate("no_such_lang!", "label-next"), "Next");
    std::vector<std::string> warned;
    for (const auto& line : log.lines_of(kLogTarget)) {
        if (line.rfind("warn|", 0) == 0) warned.push_back(line);
    }
    EXPECT_EQ(warned, (std::vector<std::string>{"warn|Language 'no_such_lang!' not loaded, default lang will be used"}));
}

// Neither the French nor the English bundle has the id, yet only one error is logged, after the
// last bundle.
TEST(Locale, AMessageNoFileDefinesShowsItsIdAndLogsAnError) {
    LogCapture log;
    EXPECT_EQ(translate("fr-FR", "label-nothing"), "No localization for id: \"label-nothing\"");
    std::vector<std::string> errors;
    for (const auto& line : log.lines_of(kLogTarget)) {
        if (line.rfind("error|", 0) == 0) errors.push_back(line);
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"error|No localization for id: \"label-nothing\""}));
}

TEST(Locale, TheCacheOfLanguageTextsIsBounded) {
    LogCapture log;
    // 64 + 8 = 72 texts. The first pass warns 72 times; "en" holds one place, so at most 63 of
    // them are kept and at least 9 warn again, which makes 81 or more against the 80 asked for.
    // Places taken by earlier tests only raise the count.
    const std::size_t texts = kMaxCachedLanguages + 8;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < texts; ++i) {
            // The "!" makes the text no language identifier, so each one takes the warning path.
            EXPECT_EQ(translate(fmt::format("bounded-{}!", i), "label-next"), "Next");
        }
    }
    EXPECT_GE(warnings(log), texts + 8) << "texts past the bound are not kept, so they warn again";
}

}  // namespace
}  // namespace morvik::locale
