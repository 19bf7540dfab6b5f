/*
 * Checks the reading of callback pages on literal markup, with no dialog or web view. One table
 * pairs each page with the outcome and token that ReadTokenPage must give, covering where the text
 * area may sit, what its text may hold and which markup counts as having no token.
 */
#include "zepclient/desktop/web_dialog.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

namespace zepclient::desktop {
namespace {

// The callback page's markup as the web view returns it, read for its token.
TEST(WebLoginDialog, TheTokenComesFromTheFirstZeptokenTextArea) {
    // Sets up wxWidgets without an application object and must outlive the wx calls below.
    wxInitializer toolkit;
    ASSERT_TRUE(toolkit.IsOk());
    wxLogNull quiet;  // the XML reader reports what it cannot read
    using Kind = TokenOutcome::Kind;
    // Rows without a token expect JSON null, which is also what Cancel and NotFound outcomes
    // carry. In the row with `<br>`, the text area is well formed, but the unclosed element makes
    // the whole document fail to load, hence NotFound rather than Token.
    const struct {
        const char* what;
        std::string markup;
        Kind kind;
        nlohmann::json token = nullptr;
    } cases[] = {
        {"the service's page",
         R"(<html><head><title>t</title></head><body><textarea style="display:none" id="zeptoken">{"access_token":"a","expires_in":60}</textarea></body></html>)",
         Kind::Token, {{"access_token", "a"}, {"expires_in", 60}}},
        {"nested in a form, the first of two",
         R"(<html><body><div><form><p><textarea id="zeptoken">{"n":1}</textarea></p></form></div><textarea id="zeptoken">{"n":2}</textarea></body></html>)",
         Kind::Token, {{"n", 1}}},
        {"escaped markup in the text", R"(<html><body><textarea id="zeptoken">{"a":"&lt;b&gt; &amp;"}</textarea></body></html>)",
         Kind::Token, {{"a", "<b> &"}}},
        {"any JSON value", R"(<html><body><textarea id="zeptoken">[1]</textarea></body></html>)", Kind::Token,
         nlohmann::json::array({1})},
        {"the XML serialisation of the service's cancelled page",
         R"(<html xmlns="http://www.w3.org/1999/xhtml"><head><meta charset="utf-8" /></head><body><script></script><textarea style="display:none" id="zeptoken"></textarea></body></html>)",
         Kind::Cancel},
        {"empty: a cancelled sign-in", R"(<html><body><textarea id="zeptoken"></textarea></body></html>)", Kind::Cancel},
        {"not JSON", R"(<html><body><textarea id="zeptoken">{</textarea></body></html>)", Kind::Cancel},
        {"JSON with a comment", R"(<html><body><textarea id="zeptoken">{} // x</textarea></body></html>)", Kind::Cancel},
        {"no text area", R"(<html><body><p>done</p></body></html>)", Kind::NotFound},
        {"the id in capitals", R"(<html><body><textarea id="ZEPTOKEN">{}</textarea></body></html>)", Kind::NotFound},
        {"another element with the id", R"(<html><body><div id="zeptoken">{}</div></body></html>)", Kind::NotFound},
        {"the root itself is not searched", R"(<textarea id="zeptoken">{}</textarea>)", Kind::NotFound},
        {"markup that is no XML", R"(<html><body><br><textarea id="zeptoken">{}</textarea></body></html>)",
         Kind::NotFound},
        {"nothing", "", Kind::NotFound},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share the same two expectations.
        SCOPED_TRACE(c.what);
        const auto outcome = ReadTokenPage(c.markup);
        EXPECT_EQ(outcome.kind, c.kind);
        // Checked for every row, so a Cancel or NotFound that carried a token would fail too.
        EXPECT_EQ(outcome.token, c.token);
    }
    // A null start is allowed, which lets callers pass a document's root unchecked.
    EXPECT_EQ(FindTokenNode(nullptr), nullptr);
}

}  // namespace
}  // namespace zepclient::desktop
