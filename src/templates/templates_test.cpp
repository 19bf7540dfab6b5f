#include "templates/templates.h"

#include <string>

#include <gtest/gtest.h>

namespace templates {
namespace {

std::string render(const char* source, const Json& context, Registry registry = Registry()) {
    auto compiled = registry.register_template("t", source);
    if (!compiled) return "compile error: " + compiled.error();
    auto out = registry.render("t", context);
    return out ? *out : "render error: " + out.error();
}

TEST(Templates, RendersValuesAsHandlebarsDoes) {
    const Json context = {
        {"lang", "de-DE"},
        {"html", "<a href=\"x\">'&'</a> `=`"},
        {"n", 42},
        {"f", 1.5},
        {"big", 1e21},
        {"yes", true},
        {"no", false},
        {"nothing", nullptr},
        {"list", {1, "b", {3, 4}}},
        {"obj", {{"inner", {{"name", "deep"}}}}},
    };
    struct Case {
        const char* source;
        const char* out;
    } cases[] = {
        {"<html lang=\"{{lang}}\">", "<html lang=\"de-DE\">"},
        {"{{html}}", "&lt;a href&#x3D;&quot;x&quot;&gt;&#x27;&amp;&#x27;&lt;/a&gt; &#x60;&#x3D;&#x60;"},
        {"{{{html}}}|{{& html}}", "<a href=\"x\">'&'</a> `=`|<a href=\"x\">'&'</a> `=`"},
        {"{{n}} {{f}} {{big}} {{yes}} {{no}} [{{nothing}}] [{{absent}}] [{{absent.deeper}}]",
         "42 1.5 1e+21 true false [] [] []"},
        {"{{list}} {{obj}} {{obj.inner.name}} {{obj/inner/name}} {{list.1}} {{list.length}}",
         "1,b,3,4 [object Object] deep deep b 3"},
        {"a{{! a comment }}b{{!-- with }} inside --}}c", "abc"},
        {"\\{{lang}} {{lang}}", "{{lang}} de-DE"},
        {"x  {{~lang~}}  y", "xde-DEy"},
        {"{{#if yes}}Y{{else}}N{{/if}}{{#if no}}Y{{else}}N{{/if}}{{#unless nothing}}U{{/unless}}", "YNU"},
        {"{{#each list}}{{@index}}:{{this}}{{#unless @last}},{{/unless}}{{/each}}", "0:1,1:b,2:3,4"},
        {"{{#each obj}}{{@key}}={{inner}}{{name}}{{/each}}", "inner=deep"},
        {"{{#each absent}}x{{else}}empty{{/each}}", "empty"},
        {"{{#with obj.inner}}{{name}} in {{../lang}} {{@root.lang}}{{/with}}", "deep in de-DE de-DE"},
        {"<ul>\n  {{#each list}}\n  <li>{{this}}</li>\n  {{/each}}\n</ul>\n", "<ul>\n  <li>1</li>\n  <li>b</li>\n  <li>3,4</li>\n</ul>\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.source, context), c.out) << c.source;
}

TEST(Templates, CallsHelpersWithTheirParametersAndTheRootContext) {
    Registry registry;
    registry.register_helper("tr", [](const HelperCall& call) -> HelperResult {
        if (call.params.empty()) return commons::Err{std::string("tr, param 0 (message_id) is required")};
        std::string text = to_text(call.params[0]) + "@" + to_text(call.root["lang"]);
        for (std::size_t i = 1; i < call.params.size(); ++i) text += "|" + call.params[i].dump();
        return Output{text + "<b>", false};
    });
    registry.register_helper("loud", [](const HelperCall& call) -> HelperResult {
        return Output{"<" + to_text(call.context["name"]) + ">", true};
    });
    const Json context = {{"lang", "fr"}, {"obj", {{"name", "x"}}}};
    struct Case {
        const char* source;
        const char* out;
    } cases[] = {
        {"{{tr \"label-next\"}}", "label-next@fr<b>"},
        {"{{tr 'single' \"js_string_data\" 3 true null lang}}", "single@fr|\"js_string_data\"|3|true|null|\"fr\"<b>"},
        {"{{tr \"say \\\"hi\\\"\"}}", "say \"hi\"@fr<b>"},
        {"{{#with obj}}{{loud}} {{{loud}}}{{/with}}", "&lt;x&gt; <x>"},
        {"{{tr}}", "render error: tr, param 0 (message_id) is required"},
        {"{{nohelper \"x\"}}", "render error: Missing helper: \"nohelper\""},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.source, context, registry), c.out) << c.source;
}

TEST(Templates, RefusesWhatItDoesNotSupportWithThePlace) {
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"a {{> partial}}", "Partials are not supported at 1:3"},
        {"{{#if x}}\n{{/each}}", "if doesn't match each at 2:1"},
        {"{{#if x}}open", "Unclosed block #if at 1:1"},
        {"{{/if}}", "Unexpected {{/if}} at 1:1"},
        {"{{else}}", "Unexpected {{else}} at 1:1"},
        {"{{#custom x}}{{/custom}}", "Block helper \"custom\" is not supported at 1:1"},
        {"{{#if}}{{/if}}", "#if requires exactly one argument at 1:1"},
        {"{{helper key=value}}", "Hash arguments are not supported at 1:1"},
        {"{{helper (sub x)}}", "Sub-expressions are not supported at 1:1"},
        {"{{lang", "Unclosed mustache at 1:1"},
        {"{{!-- never closed }}", "Unclosed comment at 1:1"},
        {"{{tr \"open}}", "Unterminated string literal at 1:1"},
        {"{{a..b}}", "Invalid path: a..b at 1:1"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.source, Json::object()), std::string("compile error: ") + c.error) << c.source;
    EXPECT_EQ(Registry().render("none", Json::object()).error(), "Template not found: none");
}

}  // namespace
}  // namespace templates
