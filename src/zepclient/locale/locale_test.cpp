#include "zepclient/locale/locale.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace zepclient::locale {
namespace {

// Sets the variables for the test's length.
class Environment {
public:
    Environment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "ZEPCLIENT_LOCALE"}) {
            if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values)
            ::setenv(name, value, 1);
    }
    ~Environment() {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "ZEPCLIENT_LOCALE"})
            ::unsetenv(name);
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(Locale, TheSystemsLanguagesFromTheUsualVariables) {
    struct Case {
        std::initializer_list<std::pair<const char*, const char*>> env;
        std::vector<std::string> languages;
    };
    const Case cases[] = {
        {{{"LANGUAGE", "de_DE:fr"}, {"LANG", "it_IT.UTF-8"}}, {"de_DE", "fr"}},
        {{{"LC_ALL", "da_DK.UTF-8@euro"}, {"LANG", "it_IT.UTF-8"}}, {"da_DK"}},
        {{{"LC_MESSAGES", "C"}, {"LANG", "it_IT.UTF-8"}}, {}},
        {{{"LANG", "pl_PL.UTF-8"}}, {"pl_PL"}},
        {{{"LANGUAGE", ""}, {"LANG", "POSIX"}}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        Environment env(c.env);
        EXPECT_EQ(system_languages(), c.languages);
    }
}

TEST(Locale, ARequestedLanguageTheVariableFirst) {
    const std::vector<std::string> args{"vortaclient", "--locale=fr-FR"};
    {
        Environment env({{"ZEPCLIENT_LOCALE", "de-DE"}});
        EXPECT_EQ(requested_locale(args), "de-DE");
    }
    Environment env({});
    EXPECT_EQ(requested_locale(args), "fr-FR");
    EXPECT_EQ(requested_locale(std::vector<std::string>{"vortaclient"}), std::nullopt);
}

TEST(Locale, MessagesWithTheirArgumentsAndEnglishAsTheFallback) {
    Environment env({{"LANG", "xx_YY.UTF-8"}});
    const auto localizer = negotiate(std::string("de-DE"));
    EXPECT_EQ(localizer.languages().back(), "en-US");
    EXPECT_EQ(localizer.text("info-auth-succeeded-for", {{"user", "jane"}, {"provider_id", 3.0}}),
              "Authentication succeeded for user jane, provider ID 3");
    EXPECT_EQ(localizer.text("prompt-service-setup", {{"branding", std::string(kBranding)}}),
              "VORTA Vizid client wants to perform service setup");
    commons::testing::LogCapture log;
    EXPECT_EQ(localizer.text("no-such-message"), "no-such-message");
    EXPECT_EQ(log.lines_of("zepclient::locale"),
              std::vector<std::string>{"error|No localization for id: \"no-such-message\""});
}

TEST(Locale, AnInvalidTagIsLoggedAndTheSystemsLanguagesServe) {
    Environment env({{"LANG", "en_GB.UTF-8"}});
    commons::testing::LogCapture log;
    const auto localizer = negotiate(std::string("not a tag!"));
    EXPECT_EQ(log.lines_of("zepclient::locale"), std::vector<std::string>{"error|Invalid language tag: not a tag!"});
    EXPECT_EQ(localizer.languages(), std::vector<std::string>{"en-US"});
}

TEST(Locale, TheAppsName) {
    select_initial_language(std::vector<std::string>{"vortaclient"});
    EXPECT_EQ(app_name(), "VORTA Vizid Client");
}

}  // namespace
}  // namespace zepclient::locale
