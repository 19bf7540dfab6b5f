/*
 * Renders the embedded layouts and small templates in several languages and compares the results.
 * The language is state of the process, so each test that renders sets it first and does not rely
 * on what an earlier test left. Failures are examined on two levels: render_dialog_template hides
 * them by returning the text, while the registry hands out the error message.
 */
#include "zepclient/locale/templates.h"

#include <gtest/gtest.h>

#include "zepclient/locale/locale.h"

namespace zepclient::locale {
namespace {

TEST(DialogTemplates, FourLayoutsInTableOrderFoundByName) {
    EXPECT_EQ(dialog_template_names(), (std::vector<std::string_view>{"configdialog.xrc", "logindialog.xrc",
                                                                      "servicedialog.xrc", "supportdialog.xrc"}));
    const auto config = dialog_template("configdialog.xrc");
    ASSERT_TRUE(config);
    EXPECT_NE(config->find("name=\"ConfigDialog\""), std::string_view::npos);
    // The backslash becomes a slash but is not removed, so the name searched for is
    // "/configdialog.xrc".
    EXPECT_EQ(dialog_template("\\configdialog.xrc"), std::nullopt);
    EXPECT_EQ(dialog_template("configdialog"), std::nullopt);
}

TEST(DialogTemplates, RenderedInTheCurrentLanguageWithNoExpressionLeft) {
    set_language(std::string("de"));
    const auto rendered = render_dialog_templates();
    ASSERT_EQ(rendered.size(), 4u);
    const auto& login = rendered.at("logindialog.xrc");
    EXPECT_NE(login.find("<title>Anmeldung am VORTA Vizid Server</title>"), std::string::npos);
    EXPECT_NE(login.find("<label>Kennwort</label>"), std::string::npos);
    // A layout that fails to render comes back with its expressions, so this check also catches a
    // failed rendering.
    for (const auto& [name, text] : rendered)
        EXPECT_EQ(text.find("{{"), std::string::npos) << name;

    // The expected texts contain &quot; here and &#x27; below, which shows that tr's result is
    // escaped on output.
    set_language(std::string("da"));
    EXPECT_NE(render_dialog_templates().at("supportdialog.xrc").find("Tryk på knappen &quot;OK&quot; for at"),
              std::string::npos);
    set_language(std::string("fr"));
    EXPECT_NE(render_dialog_templates().at("configdialog.xrc").find("<label>Type d&#x27;authentification</label>"),
              std::string::npos);
}

TEST(DialogTemplates, WhatTrCannotRenderGoesOutUnrendered) {
    set_language(std::string("en"));
    struct Case {
        const char* source;
        const char* rendered;
    };
    // An unknown id still renders, as a sentence with escaped quotes. A number, a missing
    // parameter and an unclosed block each return the source unchanged. In the last row the byte
    // ff becomes the three bytes ef bf bd, and the expression after it is rendered normally.
    const Case cases[] = {
        {"<label>{{tr \"label-ok\"}}</label>", "<label>OK</label>"},
        {"<label>{{tr \"no-such-id\"}}</label>", "<label>No localization for id: &quot;no-such-id&quot;</label>"},
        {"<label>{{tr 3}}</label>", "<label>{{tr 3}}</label>"},
        {"<label>{{tr}}</label>", "<label>{{tr}}</label>"},
        {"<label>{{#each}}</label>", "<label>{{#each}}</label>"},
        {"a\xff{{tr \"label-ok\"}}", "a\xef\xbf\xbdOK"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render_dialog_template(c.source), c.rendered) << c.source;

    // Goes to the registry directly, since render_dialog_template drops the error text.
    const auto& registry = template_registry();
    auto number = registry.render_text("{{tr 3}}", nullptr);
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error(),
              "`tr` helper: Couldn't convert parameter s to type `str`. It's 3 as JSON. Got these params: [3]");
    auto none = registry.render_text("{{tr}}", nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "`tr` helper: Couldn't read parameter s");
}

// The registry the layouts render through has the engine's standard helpers beside tr; tr's text takes part
// in them as any value does.
TEST(DialogTemplates, TheRegistryHasTheStandardHelpersBesideTr) {
    set_language(std::string("en"));
    const templates::Json data = {{"items", {"a", "b", "c"}}, {"labels", {{"ok", "label-ok"}}}, {"n", 2}};
    struct Case {
        const char* source;
        const char* out;
    };
    // The second row traced: labels.ok is "label-ok", which tr turns into "OK"; items at index 2,
    // counted from zero, is "c"; three items are more than 2, and 2 is not below 0, so "y"
    // follows. In the last row the sentence for the unknown id is not empty, hence "true".
    const Case cases[] = {
        {"{{#if (eq (tr \"label-ok\") \"OK\")}}same{{/if}} {{len (tr \"label-cancel\")}}", "same 6"},
        {"{{tr (lookup labels \"ok\")}} {{lookup items n}} {{#if (and (gt (len items) n) (not (lt n 0)))}}y{{/if}}",
         "OK c y"},
        {"{{#*inline \"button\"}}<label>{{tr id}}</label>{{/inline}}{{> button id=\"label-close\"}}",
         "<label>Close</label>"},
        {"{{{{raw}}}}{{tr \"label-ok\"}}{{{{/raw}}}}", "{{tr \"label-ok\"}}"},
        {"{{ne (tr \"no-such-id\") \"\"}}", "true"},
    };
    for (const auto& c : cases) {
        auto out = template_registry().render_text(c.source, data);
        // A failed rendering is compared as "error: ..." so that the report shows the message
        // instead of reading a result that is not there.
        EXPECT_EQ(out ? *out : "error: " + out.error(), c.out) << c.source;
    }
    // A string and an array have no order, so gt fails and its message quotes both values.
    auto wrong = template_registry().render_text("{{gt (tr \"label-ok\") items}}", data);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(),
              "`gt` helper: Couldn't compare parameter x with parameter y. They're \"OK\" and [\"a\",\"b\",\"c\"] "
              "as JSON.");
}

}  // namespace
}  // namespace zepclient::locale
