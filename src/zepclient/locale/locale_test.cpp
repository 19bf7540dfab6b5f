/*
 * Runs the language selection and the look-ups against the translations built into the app. Tests
 * that call negotiate work on a localizer of their own, while those that call set_language or
 * select_initial_language change the one of the process and leave it changed for whatever runs
 * next. Environment has to be constructed before the call under test, since the variables are read
 * during that call. Log records are checked through a capture that is opened just ahead of the
 * calls it should see.
 */
#include "zepclient/locale/locale.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace zepclient::locale {
namespace {

// Sets the variables for the test's length.
class Environment {
public:
    // All five variables are cleared first, so that the settings of the machine running the tests
    // cannot reach a case. Only variables that were set are saved. A name outside this list would
    // be set as well, but not removed again at the end.
    Environment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "ZEPCLIENT_LOCALE"}) {
            if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values)
            ::setenv(name, value, 1);
    }
    // Clears before it restores: a variable that the test set but that did not exist before is in
    // no saved pair and would otherwise stay behind.
    ~Environment() {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "ZEPCLIENT_LOCALE"})
            ::unsetenv(name);
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    // Owns copies, because the pointer from getenv need not stay valid once the variable is unset
    // or changed.
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(Locale, TheSystemsLanguagesFromTheUsualVariables) {
    struct Case {
        std::initializer_list<std::pair<const char*, const char*>> env;
        std::vector<std::string> languages;
    };
    // The less obvious rows: "no tag" is skipped while its neighbours count; LC_MESSAGES=C ends
    // the search although LANG names Italian; "zh_hant_tw" comes back with the letter case of a
    // canonical tag; an empty LANGUAGE counts as unset, so LANG is read.
    const Case cases[] = {
        {{{"LANGUAGE", "de_DE:fr"}, {"LANG", "it_IT.UTF-8"}}, {"de-DE", "fr"}},
        {{{"LANGUAGE", "sr_RS@latin:no tag:fr"}}, {"sr-RS", "fr"}},
        {{{"LC_ALL", "da_DK.UTF-8@euro"}, {"LANG", "it_IT.UTF-8"}}, {"da-DK"}},
        {{{"LC_MESSAGES", "C"}, {"LANG", "it_IT.UTF-8"}}, {}},
        {{{"LANG", "pl_PL.UTF-8"}}, {"pl-PL"}},
        {{{"LANG", "zh_hant_tw.UTF-8"}}, {"zh-Hant-TW"}},
        {{{"LANGUAGE", ""}, {"LANG", "POSIX"}}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        // Constructed anew in each round, so one row's variables are gone before the next row sets
        // its own.
        Environment env(c.env);
        EXPECT_EQ(system_languages(), c.languages);
    }
}

// The records name the languages as tags ("de-DE"), whatever form the system or the request wrote them in.
TEST(Locale, TheRecordsOfTheNegotiationNameTheLanguagesAsTags) {
    struct Case {
        std::initializer_list<std::pair<const char*, const char*>> env;
        std::optional<std::string> requested;
        std::vector<std::string> lines;
    };
    // The first row expects no "Current Locale" record: its tag is valid, so the system's
    // languages are not looked up at all. In the last row the error comes before the list, since
    // each entry is parsed before the list is logged.
    const Case cases[] = {
        {{{"LANG", "C"}}, "de_DE", {"debug|Requested Languages: [de-DE]", "debug|Supported Languages: [de-DE, en-US]"}},
        {{{"LANG", "sk_sk.UTF-8"}},
         std::nullopt,
         {"info|Current Locale: [sk-SK]", "debug|Requested Languages: [sk-SK]",
          "debug|Supported Languages: [sk-SK, en-US]"}},
        {{{"LANGUAGE", "fr_FR:no tag:cs_CZ"}},
         std::nullopt,
         {"error|Unable to parse your locale: no tag", "info|Current Locale: [fr-FR, cs-CZ]",
          "debug|Requested Languages: [fr-FR, cs-CZ]", "debug|Supported Languages: [fr-FR, cs-CZ, en-US]"}},
    };
    for (const auto& c : cases) {
        Environment env(c.env);
        commons::testing::LogCapture log;
        (void)negotiate(c.requested);
        std::vector<std::string> seen;
        for (const auto& line : log.lines_of("zepclient::locale")) {
            // negotiate also logs each file it finds and loads; keeping these four beginnings
            // leaves the test independent of which translations are built in.
            for (const char* start : {"info|Current", "error|Unable to parse", "debug|Requested", "debug|Supported"})
                if (line.starts_with(start)) seen.push_back(line);
        }
        EXPECT_EQ(seen, c.lines) << (c.requested ? *c.requested : "the system's");
    }
}

TEST(Locale, ARequestedLanguageTheVariableFirst) {
    const std::vector<std::string> args{"vortaclient", "--locale=fr-FR"};
    {
        Environment env({{"ZEPCLIENT_LOCALE", "de-DE"}});
        EXPECT_EQ(requested_locale(args), "de-DE");
    }
    // No values given: the five variables are just cleared, and the option on the command line
    // gets its turn.
    Environment env({});
    EXPECT_EQ(requested_locale(args), "fr-FR");
    EXPECT_EQ(requested_locale(std::vector<std::string>{"vortaclient"}), std::nullopt);
}

TEST(Locale, MessagesWithTheirArgumentsAndEnglishAsTheFallback) {
    Environment env({{"LANG", "xx_YY.UTF-8"}});
    // "pt-PT" is a valid tag without a translation, so only the fallback remains. LANG is not
    // consulted, because a request was there.
    const auto localizer = negotiate(std::string("pt-PT"));
    EXPECT_EQ(localizer.languages(), std::vector<std::string>{"en-US"});
    // The number 3.0 is written as "3", without decimals.
    EXPECT_EQ(localizer.text("info-auth-succeeded-for", {{"user", "jane"}, {"provider_id", 3.0}}),
              "Authentication succeeded for user jane, provider ID 3");
    EXPECT_EQ(localizer.text("prompt-service-setup", {{"branding", std::string(kBranding)}}),
              "VORTA Vizid client wants to perform service setup");
    // Opened after the successful look-ups, so that the comparison below can demand exactly two
    // records in this order.
    commons::testing::LogCapture log;
    EXPECT_EQ(localizer.text("no-such-message"), "No localization for id: \"no-such-message\"");
    // A missing argument does not lose the message: the placeable stays in the text as written,
    // and the problem goes to the log.
    EXPECT_EQ(localizer.text("info-auth-succeeded-for", {{"user", "jane"}}),
              "Authentication succeeded for user jane, provider ID {$provider_id}");
    EXPECT_EQ(log.lines_of("zepclient::locale"),
              (std::vector<std::string>{
                  "error|Unable to find localization for language \"en-US\" and id \"no-such-message\".",
                  "error|Failed to format a message for language \"en-US\" and id \"info-auth-succeeded-for\".\n"
                  "Errors\nUnknown variable: $provider_id."}));
}

TEST(Locale, EachMenuTagSelectsItsOneLanguageAndOthersFallToEnglish) {
    Environment env({{"LANG", "C"}});
    struct Case {
        const char* tag;
        std::vector<std::string> languages;
    };
    // A bare language finds its regional translation ("da" gives "da-DK"). The "en" and "en-GB"
    // rows list en-US once, which shows that the fallback is not appended when the filter has
    // already chosen it.
    const Case cases[] = {
        {"en", {"en-US"}},          {"da", {"da-DK", "en-US"}}, {"de", {"de-DE", "en-US"}},
        {"fr", {"fr-FR", "en-US"}}, {"es", {"es-ES", "en-US"}}, {"it", {"it-IT", "en-US"}},
        {"nl", {"nl-NL", "en-US"}}, {"ru", {"ru-RU", "en-US"}}, {"cs", {"cs-CZ", "en-US"}},
        {"sk", {"sk-SK", "en-US"}}, {"pl", {"pl-PL", "en-US"}}, {"de_DE", {"de-DE", "en-US"}},
        {"pt-BR", {"en-US"}},       {"en-GB", {"en-US"}},       {"sk-SK", {"sk-SK", "en-US"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(negotiate(std::string(c.tag)).languages(), c.languages) << c.tag;
    // With LANG=C neither the request nor the system names a language, and an empty request still
    // yields the fallback.
    EXPECT_EQ(negotiate(std::nullopt).languages(), std::vector<std::string>{"en-US"}) << "no usable system language";
}

TEST(Locale, TheTranslationsAndTheirEnglishOnlyMessages) {
    Environment env({{"LANG", "C"}});
    struct Case {
        const char* tag;
        const char* id;
        const char* text;
    };
    const Case cases[] = {
        {"cs", "menu-is-connected", "Connected to the server"},
        {"cs", "menu-sync-now", "Synchronizovat tiskárny nyní"},
        {"fr", "zep-client", "Client VORTA Vizid"},
        {"de", "label-zep-user", "Anmeldename des VORTA Vizid Benutzers"},
        {"ru", "menu-authenticate", "Authentication in progress..."},
        {"en", "menu-synchronization-in-progress", "Synchronization in progress..."},
    };
    // Each round replaces the localizer of the process, so the free function text answers in that
    // row's language. The English texts expected under "cs" and "ru" come from a look-up that may
    // go on to the next bundle, message by message.
    for (const auto& c : cases) {
        set_language(std::string(c.tag));
        EXPECT_EQ(text(c.id, {{"branding", std::string(kBranding)}}), c.text) << c.tag << " " << c.id;
    }
    set_language(std::string("fr"));
    EXPECT_EQ(app_name(), "Client VORTA Vizid");
    set_language(std::string("pl"));
    EXPECT_EQ(text("info-auth-succeeded-for", {{"user", "jan"}, {"provider_id", 12.0}}),
              "Uwierzytelnienie użytkownika jan powiodło się, identyfikator dostawcy 12");
}

TEST(Locale, AnInvalidTagIsLoggedAndTheSystemsLanguagesServe) {
    Environment env({{"LANG", "en_GB.UTF-8"}});
    commons::testing::LogCapture log;
    const auto localizer = negotiate(std::string("not a tag!"));
    // The tag is parsed before anything else in negotiate, so its error is the first record.
    EXPECT_EQ(log.lines_of("zepclient::locale").front(), "error|Invalid language tag: not a tag!");
    // LANG supplies "en-GB" in place of the invalid tag, and en-US serves it.
    EXPECT_EQ(localizer.languages(), std::vector<std::string>{"en-US"});
}

TEST(Locale, TheAppsName) {
    select_initial_language(std::vector<std::string>{"vortaclient"});
    EXPECT_EQ(app_name(), "VORTA Vizid Client");
}

}  // namespace
}  // namespace zepclient::locale
