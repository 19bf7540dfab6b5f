/*
 * Checks the escaping of strings byte by byte and the placing of commas across nested, empty and
 * mixed containers.
 */
#include "commons/json/compact_writer.h"

#include <gtest/gtest.h>

namespace commons::json {
namespace {

TEST(CompactWriter, StringEscapes) {
    // The explicit length 3 keeps the leading NUL, at which a plain literal would end. 0x7f and
    // the UTF-8 bytes must come out unchanged.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", R"("plain")"},
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x0b", R"("\u000b")"},
        {"\x7f", "\"\x7f\""},
        {"/", R"("/")"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
    };
    for (auto [text, expected] : cases) {
        std::string out;
        append_string(out, text);
        EXPECT_EQ(out, expected);
    }
}

TEST(CompactWriter, SeparatesMembersAndElements) {
    CompactWriter writer;
    // The empty object and array inside "a" show that a closed container counts as a value: a
    // comma follows {} but none stands inside it.
    writer.begin_object().key("a").begin_array().number(1).boolean(false).null().begin_object().end_object();
    writer.begin_array().end_array().end_array().key("b").string("x").key("c").begin_object().key("d").number(0);
    writer.end_object().end_object();
    EXPECT_EQ(writer.text(), R"({"a":[1,false,null,{},[]],"b":"x","c":{"d":0}})");
}

}  // namespace
}  // namespace commons::json
