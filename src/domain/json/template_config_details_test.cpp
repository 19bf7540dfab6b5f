/*
 * Runs a table of JSON texts through TemplateConfigDetails::read and checks each against either
 * one common record or an exact error message.
 */
#include "domain/json/template_config_details.h"

#include <gtest/gtest.h>

#include "commons/json/test_support.h"

namespace domain::json {
namespace {

using commons::json::testing::expect_outcome;

TEST(TemplateConfigDetails, ReadingRules) {
    const TemplateConfigDetails expected{"Your document", "Hello\nWorld", "<p>Hello</p>"};
    // A null error marks a text that must read. The unknown key "lang" is skipped, while a second
    // "subject" fails even though all three keys are there.
    const std::pair<std::string_view, const char*> cases[] = {
        {R"({"subject":"Your document","bodyText":"Hello\nWorld","bodyHtml":"<p>Hello</p>","lang":"en"})", nullptr},
        {R"(["Your document","Hello\nWorld","<p>Hello</p>"])", nullptr},
        {R"({"subject":"Your document","bodyText":"Hello\nWorld","bodyHtml":null})",
         "invalid type: null, expected a string"},
        {R"({"subject":"Your document","bodyText":"Hello\nWorld"})", "missing key \"bodyHtml\""},
        {R"(["Your document","Hello\nWorld"])", "wrong number of array values: 2, expected 3"},
        {R"({"subject":"a","subject":"b","bodyText":"","bodyHtml":""})", "duplicate key \"subject\""},
    };
    for (auto [text, error] : cases) {
        auto read = TemplateConfigDetails::read(text);
        expect_outcome(read, text, error);
        // A failed read holds no record to dereference; both readable texts, object and array
        // form, must give the same one.
        if (read) {
            EXPECT_EQ(*read, expected) << text;
        }
    }
}

}  // namespace
}  // namespace domain::json
