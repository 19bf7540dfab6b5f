/*
 * Checks the template engine through its registry by rendering short literal templates and
 * comparing the whole result as text. Each test holds a table of sources with expected text and
 * passes every row through render(), which folds output, compile errors and render errors into one
 * string, so that a row can expect any of the three. Tests that need helpers or registered
 * partials fill a Registry first and let render() copy it for each row. The last test covers
 * refusals, whose compile messages end in the line and column of a tag.
 */
#include "templates/templates.h"

#include <string>

#include <gtest/gtest.h>

namespace templates {
namespace {

// The registry is taken by value, so registering "t" here changes only the copy: rows of one table
// can share a registry without seeing each other's template. The prefix tells which stage failed,
// and expected texts in the tables must carry it. Without a third argument the template runs in an
// empty Registry.
std::string render(const char* source, const Json& context, Registry registry = Registry()) {
    auto compiled = registry.register_template("t", source);
    if (!compiled) return "compile error: " + compiled.error();
    auto out = registry.render("t", context);
    return out ? *out : "render error: " + out.error();
}

// Null, an absent name and a path through an absent name all print as nothing instead of failing.
// Arrays print as their elements joined by commas, nested ones included, so [1, "b", [3, 4]]
// becomes "1,b,3,4", and an object prints as [object Object]. Escaping covers = and the backtick
// besides the usual HTML characters.
TEST(Templates, RendersValuesAsHandlebarsDoes) {
    // A brace list whose elements are all pairs led by a string becomes an object, and any other
    // list an array. So `list` is an array that ends in the array [3, 4], while `obj` holds an
    // object in an object.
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
    // Rows on layout need care with spaces and newlines. A block tag alone on its line takes the
    // whole line with it, so the <ul> row gets no blank lines from its #each tags, and ~ removes
    // the blanks on its side of the tag. A comment opened with {{!-- runs to --}}, which lets it
    // hold a }}.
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
        {"<ul>\n  {{#each list}}\n  <li>{{this}}</li>\n  {{/each}}\n</ul>\n",
         "<ul>\n  <li>1</li>\n  <li>b</li>\n  <li>3,4</li>\n</ul>\n"},
    };
    // EXPECT_EQ lets the remaining rows run after a failure, and the source printed with it tells
    // which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(render(c.source, context), c.out) << c.source;
}

// Inside {{#with obj}} a helper's context is the inner object, while its root stays the whole
// input. The flag in Output decides on escaping: `tr` passes false and its <b> comes out as it is,
// `loud` passes true and is escaped in {{loud}} but not in {{{loud}}}.
TEST(Templates, CallsHelpersWithTheirParametersAndTheRootContext) {
    Registry registry;
    // The first parameter is written as text and the rest as JSON, so that the expected output
    // shows their types: 3, true and null arrive as such, and the path lang arrives resolved, as
    // "fr" in quotes.
    registry.register_helper("tr", [](const HelperCall& call) -> HelperResult {
        // A helper's error ends the rendering and becomes its error text unchanged, which the
        // {{tr}} row checks.
        if (call.params.empty()) return commons::Err{std::string("tr, param 0 (message_id) is required")};
        std::string text = to_text(call.params[0]) + "@" + to_text(call.root["lang"]);
        for (std::size_t i = 1; i < call.params.size(); ++i)
            text += "|" + call.params[i].dump();
        return Output{text + "<b>", false};
    });
    // Reads the name from the current context, not the root, so it yields x only within {{#with
    // obj}}.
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
    for (const auto& c : cases)
        EXPECT_EQ(render(c.source, context, registry), c.out) << c.source;
}

// A sub-expression hands its JSON value to the outer call, not its printed form: (pair lang 2)
// reaches `show` as the array ["fr",2], and #each and #with can walk such a result.
TEST(Templates, SubExpressionsAndHashArgumentsReachTheHelpers) {
    Registry registry;
    // Shows what it got: its parameters and hash as JSON.
    registry.register_helper("show", [](const HelperCall& call) -> HelperResult {
        // Parameters and hash are written with nothing between them, so a call without hash
        // arguments ends in {}.
        return Output{Json(call.params).dump() + Json(call.hash).dump(), false};
    });
    // Returns an array as a value. Printed directly it follows the rule for arrays, hence "fr,1"
    // for {{pair lang 1}}. Rows must give it two parameters.
    registry.register_helper("pair", [](const HelperCall& call) -> HelperResult {
        return value_output(Json{call.params.at(0), call.params.at(1)});
    });
    // Asks for escaping, which applies when the result is printed by {{text lang}}. As a
    // sub-expression its text reaches `show` as plain <fr>.
    registry.register_helper("text", [](const HelperCall& call) -> HelperResult {
        return Output{"<" + to_text(call.params.at(0)) + ">", true};
    });
    // The result has to be the JSON value false: the text "false" is a non-empty string, which
    // Handlebars counts as true.
    registry.register_helper("falsy", [](const HelperCall&) -> HelperResult { return value_output(Json(false)); });
    const Json context = {{"lang", "fr"}, {"obj", {{"name", "x"}}}};
    // A hash argument alone makes a mustache a helper call: {{lang key=1}} fails for want of a
    // helper although the context has a lang.
    struct Case {
        const char* source;
        const char* out;
    } cases[] = {
        {"{{show 1 (pair lang 2) key=obj.name other=(pair true null)}}",
         "[1,[\"fr\",2]]{\"key\":\"x\",\"other\":[true,null]}"},
        {"{{show (pair (pair 1 2) (text lang))}}", "[[[1,2],\"<fr>\"]]{}"},
        {"{{show key=\"a b\" n=-1.5}}", "[]{\"key\":\"a b\",\"n\":-1.5}"},
        {"{{pair lang 1}}|{{text lang}}|{{{text lang}}}", "fr,1|&lt;fr&gt;|<fr>"},
        {"{{#if (falsy)}}yes{{else}}no{{/if}} {{#with (pair lang 3)}}{{this.[1]}}{{/with}}", "no 3"},
        {"{{#each (pair \"a\" \"b\")}}{{@index}}{{this}}{{/each}}", "0a1b"},
        {"{{show (nosuch 1)}}", "render error: Missing helper: \"nosuch\""},
        {"{{lang key=1}}", "render error: Missing helper: \"lang\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(c.source, context, registry), c.out) << c.source;
}

// The registered partials and the inline ones share one way of being called, and an inline partial
// wins over a registered one of the same name.
TEST(Templates, RawBlocksPartialsAndInlinePartials) {
    Registry registry;
    // The body of a raw block arrives as source text, so the {{title}} and the unclosed {{#each}}
    // in it are neither rendered nor refused. Called outside a raw block, the helper would print
    // [none].
    registry.register_helper("raw", [](const HelperCall& call) -> HelperResult {
        return Output{"[" + std::string(call.raw_block.value_or("none")) + "]", true};
    });
    // The index 0 counts as false in #if, so the first user prints without a number and the second
    // as bob#1. The partial ends in a newline, which shows up in the expected texts.
    ASSERT_TRUE(registry.register_template("item", "<li>{{name}}{{#if @index}}#{{@index}}{{/if}}</li>\n"));
    // A partial that calls itself is accepted at registration; only rendering it runs into the
    // limit of 64 levels.
    ASSERT_TRUE(registry.register_template("self", "{{> self}}"));
    const Json context = {{"title", "T&"}, {"users", {{{"name", "ann"}}, {{"name", "bob"}}}}, {"one", {{"name", "x"}}}};
    // A partial tag alone on its line puts its indentation before each line of the partial and
    // drops its own newline: two spaces and "a\nb\n" give "  a\n  b\n". An inline partial can be
    // used before its place in the same block, but one defined within an #if is unknown outside
    // it.
    struct Case {
        const char* source;
        const char* out;
    } cases[] = {
        {"{{{{raw}}}} {{title}} {{#each}} {{{{/raw}}}}|{{title}}", "[ {{title}} {{#each}} ]|T&amp;"},
        {"{{> item}}|{{> item one}}|{{> item name=\"n<\"}}|{{> item one name=title}}|{{> \"item\" one}}",
         "<li></li>\n|<li>x</li>\n|<li>n&lt;</li>\n|<li>T&amp;</li>\n|<li>x</li>\n"},
        {"<ul>\n{{#each users}}\n  {{> item}}\n{{/each}}\n</ul>\n", "<ul>\n  <li>ann</li>\n  <li>bob#1</li>\n</ul>\n"},
        {"{{#*inline \"row\"}}({{name}}){{/inline}}{{#each users}}{{> row}}{{/each}}", "(ann)(bob)"},
        {"{{> early}}{{#*inline \"early\"}}seen before its place{{/inline}}", "seen before its place"},
        {"{{#*inline \"item\"}}inline wins{{/inline}}{{> item}}", "inline wins"},
        {"{{#*inline \"lines\"}}a\nb\n{{/inline}}x\n  {{> lines}}\nend", "x\n  a\n  b\nend"},
        {"{{#if title}}{{#*inline \"p\"}}in{{/inline}}{{/if}}{{> p}}", "render error: Partial not found: p"},
        {"{{> missing}}", "render error: Partial not found: missing"},
        {"{{> self}}", "render error: Partials nested deeper than 64 at self"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(c.source, context, registry), c.out) << c.source;
}

// The place is where the tag starts, not the faulty argument in it, so {{helper a=1 b}} reports
// 1:1. Columns count from 1: {{#*inline "p"}} takes 16 characters, which puts the {{else}} after
// it at 1:17.
TEST(Templates, RefusesWhatItDoesNotSupportWithThePlace) {
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"a {{#> partial}}x{{/partial}}", "Partial blocks are not supported at 1:3"},
        {"{{* decorator}}", "Decorators other than #*inline are not supported at 1:1"},
        {"{{#*custom \"x\"}}{{/custom}}", "Decorator \"custom\" is not supported at 1:1"},
        {"{{#*inline}}{{/inline}}", "#*inline requires a partial name as its one argument at 1:1"},
        {"{{#*inline name}}{{/inline}}", "#*inline requires a partial name as its one argument at 1:1"},
        {"{{#*inline \"p\"}}{{else}}{{/inline}}", "Unexpected {{else}} at 1:17"},
        {"{{#*inline \"p\"}}x", "Unclosed block #inline at 1:1"},
        {"{{> (whichone)}}", "Expected a path or helper name at 1:1"},
        {"{{> a b c}}", "A partial takes one context at most at 1:1"},
        {"{{{{raw}}}}never closed", "Unclosed raw block raw at 1:1"},
        {"{{{{raw}}}}x{{{{/other}}}}", "Unclosed raw block raw at 1:1"},
        {"{{{{/raw}}}}", "Unexpected raw block end at 1:1"},
        {"{{{{raw", "Unclosed raw block at 1:1"},
        {"{{helper (sub x}}", "Unclosed sub-expression at 1:1"},
        {"{{helper sub x)}}", "Unexpected ) at 1:1"},
        {"{{helper ()}}", "Empty sub-expression at 1:1"},
        {"{{helper (\"x\")}}", "Expected a helper name at 1:1"},
        {"{{helper a=1 b}}", "Parameters must come before the hash arguments at 1:1"},
        {"{{helper a=1 a=2}}", "Hash argument a given twice at 1:1"},
        {"{{helper a=}}", "Expected a value at 1:1"},
        {"{{#if x y=1}}{{/if}}", "#if takes no hash arguments at 1:1"},
        {"{{#if x}}\n{{/each}}", "if doesn't match each at 2:1"},
        {"{{#if x}}open", "Unclosed block #if at 1:1"},
        {"{{/if}}", "Unexpected {{/if}} at 1:1"},
        {"{{else}}", "Unexpected {{else}} at 1:1"},
        {"{{#custom x}}{{/custom}}", "Block helper \"custom\" is not supported at 1:1"},
        {"{{#if}}{{/if}}", "#if requires exactly one argument at 1:1"},
        {"{{lang", "Unclosed mustache at 1:1"},
        {"{{!-- never closed }}", "Unclosed comment at 1:1"},
        {"{{tr \"open}}", "Unterminated string literal at 1:1"},
        {"{{a..b}}", "Invalid path: a..b at 1:1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(c.source, Json::object()), std::string("compile error: ") + c.error) << c.source;
    // An unknown template name is reported by render(), since nothing was compiled.
    EXPECT_EQ(Registry().render("none", Json::object()).error(), "Template not found: none");

    // Sub-expressions nest 32 deep, not more.
    const auto nested = [](int depth) {
        // The outer call is no sub-expression and does not count towards the depth: nested(2)
        // gives {{h (h (h x))}}.
        std::string source = "{{h ";
        for (int i = 0; i < depth; ++i)
            source += "(h ";
        source += "x";
        source += std::string(static_cast<std::size_t>(depth), ')');
        return source + "}}";
    };
    // No helper h is registered, so this error comes from rendering and proves that 32 levels
    // compiled.
    EXPECT_EQ(render(nested(32).c_str(), Json::object()), "render error: Missing helper: \"h\"");
    EXPECT_EQ(render(nested(33).c_str(), Json::object()),
              "compile error: Sub-expressions nested deeper than 32 at 1:1");
}

}  // namespace
}  // namespace templates
