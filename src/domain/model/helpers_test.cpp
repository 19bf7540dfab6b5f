/*
 * Pins the edges of the small helpers with inputs and expected results: the epoch boundary of the
 * clock reading, the signs and 32-bit limits of the number reading, the accepted port type names
 * and the device addresses.
 */
#include "domain/model/helpers.h"

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

namespace domain {
namespace {

TEST(Helpers, MillisSinceEpoch) {
    using namespace std::chrono;
    const system_clock::time_point epoch{};
    EXPECT_EQ(millis_since_epoch(epoch), 0);
    EXPECT_EQ(millis_since_epoch(epoch - seconds(1)), 0);
    // A time point in nanoseconds converts implicitly to system_clock's own only if that clock
    // ticks at least as finely, so this test builds only on such platforms.
    EXPECT_EQ(millis_since_epoch(epoch - nanoseconds(1)), 0);
    EXPECT_EQ(millis_since_epoch(epoch + nanoseconds(999'999)), 0);
    EXPECT_EQ(millis_since_epoch(epoch + seconds(1714650207) + nanoseconds(512'999'999)), 1714650207512);
}

TEST(Helpers, ParseIntOrMinusOne) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // The smallest value is spelled -2147483647 - 1 because 2147483648 itself does not fit a
    // 32-bit int. One past either limit gives -1 instead of wrapping or stopping at the limit.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"007", 7},
        {"-0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", -1},
        {"-2147483649", -1},
        {"", -1},
        {"+", -1},
        {"-", -1},
        {"+-1", -1},
        {"-+1", -1},
        {"++1", -1},
        {" 1", -1},
        {"1 ", -1},
        {"1.0", -1},
        {"0x10", -1},
        {"12a", -1},
        {"\xd9\xa3", -1},  // ARABIC-INDIC DIGIT THREE is no digit here
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_int_or_minus_one(c.text), c.value) << '"' << c.text << '"';
}

TEST(Helpers, PrinterPortTypeParse) {
    struct Case {
        const char* text;
        PrinterPortType::Value type;
    };
    for (const auto& c : {Case{"zep", PrinterPortType::Zep}, Case{"Zep", PrinterPortType::Zep},
                          Case{"ipp", PrinterPortType::Ipp}, Case{"IPP", PrinterPortType::Ipp}}) {
        const auto parsed = PrinterPortType::parse(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.type) << c.text;
    }
    // Blanks and line ends are not trimmed, and "ipps", which merely begins with a valid name,
    // does not match.
    for (const char* text : {"lpr", "", "ipps", " ipp", "zep\n"}) {
        const auto parsed = PrinterPortType::parse(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), "Unsupported port type");
    }
    EXPECT_EQ(PrinterPortType(PrinterPortType::Ipp).text(), "ipp");
    EXPECT_EQ(PrinterPortType(PrinterPortType::Zep).text(), "zep");
}

TEST(Helpers, InputPortDeviceUrl) {
    EXPECT_EQ(input_port_device_url(true, InputPortId(42)), "http://127.0.0.1:7311/ipp/42");
    EXPECT_EQ(input_port_device_url(false, InputPortId(7)), "zepportmon://7");
    // The given web port shows up in the IPP address alone; the zepportmon address ignores it.
    EXPECT_EQ(input_port_device_url(true, InputPortId(42), 8631), "http://127.0.0.1:8631/ipp/42");
    EXPECT_EQ(input_port_device_url(false, InputPortId(7), 8631), "zepportmon://7");
}

}  // namespace
}  // namespace domain
