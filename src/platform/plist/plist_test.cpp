/*
 * Parses one dict with real, date, data and string values and checks what each becomes; plist_of
 * wraps the entries in the declaration and root element that the reader expects.
 */
#include "platform/plist/plist.h"

#include <gtest/gtest.h>

namespace platform::plist {
namespace {

std::string plist_of(std::string_view dict_body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + std::string(dict_body) +
           "</dict>\n</plist>\n";
}

TEST(Plist, ReadsEveryValueTypeOfTheDtd) {
    auto plist = parse_plist(
        plist_of("<key>r</key><real>-2.5</real><key>d</key><date>2024-01-02T03:04:05Z</date>\n"
                 "<key>b</key><data>\n\tAAEC\n\t/w==\n</data><key>c</key><string>a<![CDATA[<&>]]>b&amp;</string>\n"
                 "<key>e</key><data></data>"));
    ASSERT_TRUE(plist) << plist.error();
    const auto& dict = std::get<PlistDict>(plist->value);
    ASSERT_EQ(dict.size(), 5u);
    EXPECT_EQ(std::get<PlistReal>(dict[0].value.value).value, -2.5);
    EXPECT_EQ(std::get<PlistDate>(dict[1].value.value).text, "2024-01-02T03:04:05Z");
    // "AAEC" holds the bytes 0, 1 and 2 and "/w==" the byte 0xff; the line breaks and tabs around
    // them must not count.
    EXPECT_EQ(std::get<PlistData>(dict[2].value.value).bytes, (std::vector<std::uint8_t>{0, 1, 2, 0xff}));
    // Text, CDATA and text with a reference join into one string.
    EXPECT_EQ(std::get<std::string>(dict[3].value.value), "a<&>b&");
    EXPECT_TRUE(std::get<PlistData>(dict[4].value.value).bytes.empty());
}

}  // namespace
}  // namespace platform::plist
