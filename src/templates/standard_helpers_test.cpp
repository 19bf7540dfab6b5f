/*
 * Renders small templates against one shared JSON context and compares the whole output, or the
 * whole error text, with what is expected. The helpers are reached through
 * Registry::render_text(), so the cases also exercise the parser, the escaping of output and the
 * passing of values between nested expressions. Two tests walk tables of cases, one for results
 * and one for failures; the third captures the log, because log writes nothing into the output.
 */
#include "templates/standard_helpers.h"

#include <string>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace templates {
namespace {

// One registry serves the tests, built on first use. The lambda is called on the spot so that the
// finished registry can be const.
const Registry& standard() {
    static const Registry registry = [] {
        Registry r;
        add_standard_helpers(r);
        return r;
    }();
    return registry;
}

// A failure becomes text with "error: " in front, so one string comparison covers both outcomes,
// and a case that fails unexpectedly shows its reason in the test's report.
std::string render(const char* source, const Json& context) {
    auto out = standard().render_text(source, context);
    return out ? *out : "error: " + out.error();
}

// The cases rely on details here: "absent" and "missing" are deliberately not members and resolve
// to null, "obj" has a key of digits for lookup by number, and "utf" takes five bytes for three
// characters. A new member must not take one of the unused names, and changing the size of "list"
// or "obj" changes the expected lengths.
const Json kData = {
    {"n", 3},
    {"f", 2.5},
    {"s", "10"},
    {"word", "b"},
    {"empty", ""},
    {"zero", 0},
    {"yes", true},
    {"no", false},
    {"nothing", nullptr},
    {"list", {"a", "<b>", "c"}},
    {"none", Json::array()},
    {"obj", {{"k", "v"}, {"7", "seven"}, {"inner", {{"x", 1}}}}},
    {"bare", Json::object()},
    {"name", "k"},
    {"at", 1},
    {"utf", "\xc3\xa9t\xc3\xa9"},
};

TEST(StandardHelpers, EachHelperAsHandlebarsHasIt) {
    struct Case {
        const char* source;
        const char* out;
    };
    // Several calls share one source, with their results in the same order. In the first case the
    // double braces print the element <b> as &lt;b&gt;, the triple braces print it unchanged, and
    // "at" is 1, so both forms pick the same element.
    const Case cases[] = {
        // lookup: lists by a whole number or its text, objects by name, escaped as any output
        {"{{lookup list 1}}|{{{lookup list 1}}}|{{lookup list at}}|{{lookup list \"2\"}}", "&lt;b&gt;|<b>|&lt;b&gt;|c"},
        {"[{{lookup list 3}}][{{lookup obj \"missing\"}}][{{lookup nothing 0}}][{{lookup absent \"k\"}}]", "[][][][]"},
        {"{{lookup obj name}} {{lookup obj 7}} {{lookup obj \"inner\"}} {{#with (lookup obj \"inner\")}}{{x}}{{/with}}",
         "v seven [object Object] 1"},
        {"{{#each list}}{{lookup ../list @index}}{{/each}}", "a&lt;b&gt;c"},
        // raw: the text between as it is written
        {"{{{{raw}}}}{{n}} {{#if}} {{/each}}{{{{/raw}}}} {{n}}", "{{n}} {{#if}} {{/each}} 3"},
        {"{{{{raw}}}}<a & b>{{{{/raw}}}}", "<a & b>"},
        // comparisons: numbers, texts, Booleans, a number with the text of one
        {"{{eq n 3}} {{eq n 3.0}} {{eq n \"3\"}} {{eq list list}} {{eq nothing absent}} {{eq bare obj}}",
         "true true false true true false"},
        {"{{ne n 4}} {{ne word \"b\"}} {{ne yes true}}", "true false false"},
        {"{{gt n 2}} {{gt n 3}} {{gt f n}} {{gt s 9}} {{gt 9 s}} {{gt word \"a\"}} {{gt yes no}}",
         "true false false true false true true"},
        {"{{gte n 3}} {{gte n 4}} {{gte word \"b\"}} {{gte \"3\" n}}", "true false true true"},
        {"{{lt n 4}} {{lt n 3}} {{lt \"a\" \"b\"}} {{lt \"b\" \"ab\"}} {{lt -1 zero}}", "true false true false true"},
        {"{{lte n 3}} {{lte n 2}} {{lte no yes}} {{lte utf \"z\"}}", "true false true false"},
        // and, or, not: the truthiness of #if
        {"{{and yes n}} {{and yes zero}} {{and list bare}} {{and none yes}} {{and empty yes}}",
         "true false true false false"},
        {"{{or no zero}} {{or nothing word}} {{or absent none}}", "false true false"},
        {"{{not no}} {{not zero}} {{not empty}} {{not none}} {{not absent}} {{not bare}} {{not word}}",
         "true true true true true false false"},
        // len: lists, objects, texts by character, nothing as 0
        {"{{len list}} {{len none}} {{len obj}} {{len bare}} {{len word}} {{len utf}} {{len empty}} {{len absent}}",
         "3 0 3 0 1 3 0 0"},
        // in sub-expressions and conditions
        {"{{#if (gt (len list) 2)}}many{{else}}few{{/if}} {{#unless (eq (lookup list 0) \"a\")}}x{{else}}a{{/unless}}",
         "many a"},
        {"{{#if (and (not no) (or zero (lte f n)))}}yes{{/if}}", "yes"},
        {"{{#each list}}{{#if (ne @index ../at)}}{{this}}{{/if}}{{/each}}", "ac"},
    };
    // The source is added to the message because the cases report the same place in the code.
    for (const auto& c : cases)
        EXPECT_EQ(render(c.source, kData), c.out) << c.source;
}

// An error must name the helper and the reason exactly, since a template's author has little else
// to find the mistake with.
TEST(StandardHelpers, WrongArityAndWrongTypesFailTheRenderingWithTheReason) {
    struct Case {
        const char* source;
        const char* error;
    };
    // Wrong counts are caught by check(), wrong types by the helpers themselves, and the last case
    // by the renderer, which finds no helper called "nosuch". The dump of "obj" lists its keys in
    // sorted order and not as kData writes them.
    const Case cases[] = {
        {"{{eq n}}", "`eq` helper: Couldn't read parameter y"},
        {"{{ne}}", "`ne` helper: Couldn't read parameter x"},
        {"{{gt 1 2 3}}", "`gt` helper: Takes 2 parameters, got 3"},
        {"{{not yes no}}", "`not` helper: Takes 1 parameter, got 2"},
        {"{{#if (and yes)}}x{{/if}}", "`and` helper: Couldn't read parameter y"},
        {"{{or}}", "`or` helper: Couldn't read parameter x"},
        {"{{len}}", "`len` helper: Couldn't read parameter x"},
        {"{{lookup list}}", "`lookup` helper: Couldn't read parameter key"},
        {"{{eq 1 1 strict=true}}", "`eq` helper: Takes no hash argument strict"},
        {"{{raw}}", "`raw` helper: Takes a raw block: {{{{raw}}}}...{{{{/raw}}}}"},
        {"{{{{raw n}}}}x{{{{/raw}}}}", "`raw` helper: Takes 0 parameters, got 1"},
        {"{{gt obj 1}}",
         "`gt` helper: Couldn't compare parameter x with parameter y. They're "
         "{\"7\":\"seven\",\"inner\":{\"x\":1},\"k\":\"v\"} and 1 as JSON."},
        {"{{lt word 1}}", "`lt` helper: Couldn't compare parameter x with parameter y. They're \"b\" and 1 as JSON."},
        {"{{gte absent 1}}",
         "`gte` helper: Couldn't compare parameter x with parameter y. They're null and 1 as JSON."},
        {"{{lte yes 1}}", "`lte` helper: Couldn't compare parameter x with parameter y. They're true and 1 as JSON."},
        {"{{len n}}", "`len` helper: Couldn't take the length of parameter x. It's 3 as JSON."},
        {"{{len yes}}", "`len` helper: Couldn't take the length of parameter x. It's true as JSON."},
        {"{{lookup list \"x\"}}", "`lookup` helper: Couldn't use \"x\" as an index of a list"},
        {"{{lookup list -1}}", "`lookup` helper: Couldn't use -1 as an index of a list"},
        {"{{lookup obj yes}}", "`lookup` helper: Couldn't use true as the name of a member"},
        {"{{lookup word 0}}", "`lookup` helper: Couldn't look up 0 in \"b\": only a list or an object holds values"},
        {"{{log n level=\"loud\"}}", "`log` helper: Unsupported logging level \"loud\""},
        {"{{log n level=\"off\"}}", "`log` helper: Unsupported logging level \"off\""},
        {"{{log n level=3}}", "`log` helper: Unsupported logging level 3"},
        {"{{log n lvl=\"info\"}}", "`log` helper: Takes no hash argument lvl"},
        {"{{#if (nosuch n)}}x{{/if}}", "Missing helper: \"nosuch\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(c.source, kData), std::string("error: ") + c.error) << c.source;
}

TEST(StandardHelpers, LogWritesOneRecordAtTheLevelAndNothingIntoTheOutput) {
    // The capture has to exist before the rendering, or the records would be gone by the time they
    // are compared.
    commons::testing::LogCapture log;
    // The letters a, b and c mark the places around the calls, so "abc" shows that each log call
    // left nothing between them. "WARN" shows that a level may be written in capitals.
    EXPECT_EQ(render("a{{log \"n is\" n list}}b{{log word level=\"WARN\"}}{{log level=\"debug\"}}{{log}}c", kData),
              "abc");
    // A record reads as level, bar, text. The list element <b> stays unescaped because escaping
    // belongs to the output, and a log call without values still writes a record with empty text.
    EXPECT_EQ(log.lines_of("templates"),
              (std::vector<std::string>{"info|n is 3 a,<b>,c", "warn|b", "debug|", "info|"}));
}

}  // namespace
}  // namespace templates
