/*
 * Checks the rendered pages and the tr helper by looking for exact fragments of the output. The
 * first two tests go through render() and so use the embedded templates and the shared registry.
 * The last one registers tr in a registry of its own, with one-line templates that bring out the
 * helper's errors one by one, and returns to render() at its end.
 */
#include "morvik/handlebars/handlebars.h"

#include <string>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace morvik::handlebars {
namespace {
using Json = nlohmann::json;

bool contains(const std::string& page, std::string_view part) {
    return page.find(part) != std::string::npos;
}

TEST(PageTemplates, TheLoginPageCarriesTheLanguageTheEscapedErrorAndTheTranslations) {
    auto page = render("login", Json{{"lang", "fr-FR"}, {"error_text", "<b>\"x\" & 'y'</b>"}});
    ASSERT_TRUE(page) << page.error();
    EXPECT_TRUE(contains(*page, "<html lang=\"fr-FR\">"));
    // The error text comes from the context and is escaped as HTML, quotes included, whereas the
    // translations below are written as they are.
    EXPECT_TRUE(contains(*page, ">&lt;b&gt;&quot;x&quot; &amp; &#x27;y&#x27;&lt;/b&gt;</div>"));
    EXPECT_TRUE(contains(*page, "<h5 class=\"font-weight-normal mb-0\">Veuillez saisir le nom d'utilisateur</h5>"))
        << "a plain translation keeps its quote";
    EXPECT_TRUE(contains(*page, "alert('Erreur dans le nom d\\'utilisateur\u00a0: le symbole \\',\\' est interdit\u00a0!');"))
        << "a translation for a script string has its quotes escaped";
    EXPECT_TRUE(contains(*page, ">Suivant</button>"));
}

// Besides a full tag, the table holds a bare language code, "pl", and a code without translations,
// "xx", which gets the English text.
TEST(PageTemplates, TheSuccessPageInEachLanguage) {
    struct Case {
        const char* lang;
        const char* text;
    } cases[] = {
        {"ru-RU", "Теперь вы можете закрыть это окно браузера и вернуться в приложение."},
        {"pl", "Możesz teraz zamknąć to okno przeglądarki i wrócić do aplikacji."},
        {"xx", "You may now close this browser window and return to the application."},
    };
    for (const auto& c : cases) {
        auto page = render("login_ok", Json{{"lang", c.lang}});
        ASSERT_TRUE(page) << page.error();
        EXPECT_TRUE(contains(*page, std::string("role=\"alert\">") + c.text + "</h1>")) << c.lang;
    }
}

TEST(PageTemplates, TheTranslationHelperRefusesWhatItCannotUse) {
    templates::Registry registry;
    registry.register_helper("tr", tr);
    ASSERT_TRUE(registry.register_template("bare", "{{tr}}"));
    ASSERT_TRUE(registry.register_template("id", "{{tr \"label-next\"}}"));
    // Both calls translate the same label, so the two halves around the | differ by the mode
    // alone: an unknown mode such as "other" changes nothing.
    ASSERT_TRUE(registry.register_template("js", "{{tr \"label-user-name\" \"js_string_data\"}}|{{tr \"label-user-name\" \"other\"}}"));
    struct Case {
        const char* name;
        Json context;
        std::string out;
    } cases[] = {
        {"bare", Json{{"lang", "en"}}, "tr, param 0 (message_id) is required"},
        {"id", Json::array({1}), "tr, ctx is not a JSON-object"},
        {"id", Json{{"language", "en"}}, "tr, ctx has no lang param"},
        {"id", Json{{"lang", 7}}, "tr, lang param is not a string"},
        {"id", Json{{"lang", "da"}}, "Næste"},
        {"js", Json{{"lang", "fr"}}, "Veuillez saisir le nom d\\'utilisateur|Veuillez saisir le nom d'utilisateur"},
    };
    for (const auto& c : cases) {
        auto out = registry.render(c.name, c.context);
        // Success and failure share one column: the page is compared if there is one, otherwise
        // the error's text.
        EXPECT_EQ(out ? *out : out.error(), c.out) << c.name << " " << c.context.dump();
    }
    // An empty object passes the check for an object and fails at the lookup of lang, which shows
    // that a helper's error also gets out through render().
    auto without_lang = render("login_ok", Json::object());
    ASSERT_FALSE(without_lang);
    EXPECT_EQ(without_lang.error(), "tr, ctx has no lang param");
}

}  // namespace
}  // namespace morvik::handlebars
