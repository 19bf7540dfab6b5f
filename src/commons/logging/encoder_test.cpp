/*
 * Checks the exact bytes both encoders produce, and the error text for patterns that do not parse.
 * Records come from a helper with a fixed local time, pass through an encoder into a memory buffer
 * and are compared as strings. Where a result depends on the machine's time zone, the tests
 * compare two encodings or check only the length. Most cases sit in tables, and several print the
 * pattern when they fail.
 */
#include "commons/logging/encoder.h"

#include <string>

#include <gtest/gtest.h>

#include "commons/logging/logging.h"
#include "commons/logging/test_support.h"

namespace commons::logging {
namespace {

using log::Level;
using testing::local_time;
using testing::record;

std::string encode(spdlog::formatter& encoder, const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t out;
    encoder.format(msg, out);
    return {out.data(), out.size()};
}

// Returns a parse failure as text, so a pattern that does not parse shows its reason in the failed
// comparison. It parses anew on each call, so no date cache carries over between calls.
std::string encode_with(std::string_view pattern, const spdlog::details::log_msg& msg) {
    auto encoder = PatternEncoder::parse(pattern);
    if (!encoder) return "parse error: " + encoder.error();
    return encode(**encoder, msg);
}

// Shows up in the expected strings as 14:03:27.512. DateFormat prints local time, so the helper
// has to build the time in the same zone for them to match.
const auto kTime = local_time(2024, 5, 2, 14, 3, 27, 512);

TEST(PatternEncoder, BuiltInPatternsForEveryLevel) {
    struct Case {
        Level level;
        std::string_view console;
        std::string_view file;
    };
    // The level column is exactly seven wide: bracketed, padded, never cut.
    const Case cases[] = {
        {Level::Error, "14:03:27.512 [ERROR] morvik::actor::remoting                  - Channel is offline\n",
         "[ERROR] 2024-05-02 14:03:27.512 {4711 } morvik::actor::remoting                  - Channel is offline\n"},
        {Level::Warn, "14:03:27.512 [WARN]  morvik::actor::remoting                  - Channel is offline\n",
         "[WARN]  2024-05-02 14:03:27.512 {4711 } morvik::actor::remoting                  - Channel is offline\n"},
        {Level::Info, "14:03:27.512 [INFO]  morvik::actor::remoting                  - Channel is offline\n",
         "[INFO]  2024-05-02 14:03:27.512 {4711 } morvik::actor::remoting                  - Channel is offline\n"},
        {Level::Debug, "14:03:27.512 [DEBUG] morvik::actor::remoting                  - Channel is offline\n",
         "[DEBUG] 2024-05-02 14:03:27.512 {4711 } morvik::actor::remoting                  - Channel is offline\n"},
        {Level::Trace, "14:03:27.512 [TRACE] morvik::actor::remoting                  - Channel is offline\n",
         "[TRACE] 2024-05-02 14:03:27.512 {4711 } morvik::actor::remoting                  - Channel is offline\n"},
    };
    for (const auto& c : cases) {
        // Thread id 4711 has four digits and fills a column of five in the file layout, hence the
        // blank in "{4711 }". The console layout does not print it.
        auto msg = record(c.level, "morvik::actor::remoting", "Channel is offline", kTime, 4711);
        EXPECT_EQ(encode_with(kConsolePattern, msg), c.console);
        EXPECT_EQ(encode_with(kFilePattern, msg), c.file);
    }
}

TEST(PatternEncoder, LongTargetsAndThreadIdsAreNeverCut) {
    // The target has 55 characters and the thread id seven digits, both wider than their columns.
    // They push the rest of the line to the right instead of being shortened.
    auto msg =
        record(Level::Info, "morvik::serviceutil::documentoutput::renderer::pipeline", "Rendered", kTime, 1234567);
    EXPECT_EQ(encode_with(kFilePattern, msg),
              "[INFO]  2024-05-02 14:03:27.512 {1234567} morvik::serviceutil::documentoutput::renderer::pipeline - "
              "Rendered\n");
    // This target is exactly 40 characters long, the width of the column, so only the separating
    // blank stands before the "-".
    auto exact = record(Level::Info, "zepmorvik::application::startup::banner1", "x", kTime, 12345);
    EXPECT_EQ(encode_with(kConsolePattern, exact),
              "14:03:27.512 [INFO]  zepmorvik::application::startup::banner1 - x\n");
}

TEST(PatternEncoder, Elements) {
    struct Case {
        std::string_view pattern;
        std::string_view expected;
    };
    auto msg = record(Level::Warn, "zepchannel::io", "Bytes: \xC3\xA4\xC3\xB6\xC3\xBC", kTime, 7);
    // In the nested group, "bWARN" is first cut to "bWA"; the outer group then holds "abWAc" and
    // is cut to "abWA". In the group with the escaped parenthesis, "WARN)" has five characters and
    // fits within the six allowed.
    const Case cases[] = {
        {"{l} {level}", "WARN WARN"},
        {"{M}|{module}|{t}|{target}", "zepchannel::io|zepchannel::io|zepchannel::io|zepchannel::io"},
        {"{m}{n}", "Bytes: \xC3\xA4\xC3\xB6\xC3\xBC\n"},
        {"{I}/{thread_id}", "7/7"},
        {"{{}} {{{I}}}", "{} {7}"},
        {"\\{l\\}", "{l}"},
        {"a(b)c", "a(b)c"},
        {"{l:>6}|", "  WARN|"},
        {"{l:<6}|", "WARN  |"},
        {"{l:.2}", "WA"},
        {"{(<{l}>):8}|", "<WARN>  |"},
        {"{(a{(b{l}):3.3}c):.4}", "abWA"},
        {"{({l}\\)):.6}", "WARN)"},
        // Widths count characters: the three umlauts are three, and a cut keeps them whole.
        {"{m:.9}|", "Bytes: \xC3\xA4\xC3\xB6|"},
        {"{m:12}|", "Bytes: \xC3\xA4\xC3\xB6\xC3\xBC  |"},
        {"{d(%Y/%m/%d)}", "2024/05/02"},
        {"{d(%H:%M:%S%3f|%.6f|%9f)}", "14:03:27512|.512000|512000000"},
        {"{d(100%%.3f)}", "100%.3f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_with(c.pattern, msg), c.expected) << c.pattern;
    // The offset depends on the machine's zone, so it is compared with strftime's own: a colon
    // inserted at index 3 turns "+0200" into "+02:00".
    EXPECT_EQ(encode_with("{d(%:z)}", msg), encode_with("{d(%z)}", msg).insert(3, ":"));
}

TEST(PatternEncoder, DefaultDateIsIsoWithOffset) {
    auto msg = record(Level::Info, "t", "m", kTime, 1);
    std::string date = encode_with("{d}", msg);
    // The first 26 characters end with the microseconds. The six behind them are the offset, of
    // which only the length is checked because its value depends on the zone.
    EXPECT_EQ(date.substr(0, 26), "2024-05-02T14:03:27.512000");
    EXPECT_EQ(date.size(), 32u) << date;  // +hh:mm
}

TEST(PatternEncoder, DateFollowsTheRecordAcrossSeconds) {
    // The per-second cache must not hold an old second.
    auto encoder = std::move(PatternEncoder::parse("{d(%H:%M:%S%.3f)}")).value();
    // The two records go through one encoder and differ in second, minute, hour and day, so any
    // cached part that was not rebuilt would show.
    EXPECT_EQ(encode(*encoder, record(Level::Info, "t", "m", local_time(2024, 5, 2, 23, 59, 59, 999), 1)),
              "23:59:59.999");
    EXPECT_EQ(encode(*encoder, record(Level::Info, "t", "m", local_time(2024, 5, 3, 0, 0, 0, 1), 1)), "00:00:00.001");
    // The copy takes over the cache filled for 00:00:00 and must still notice that its first
    // record belongs to the next second.
    auto copy = encoder->clone();
    EXPECT_EQ(encode(*copy, record(Level::Info, "t", "m", local_time(2024, 5, 3, 0, 0, 1, 0), 1)), "00:00:01.000");
}

TEST(PatternEncoder, ParseErrorsSayWhatAndWhere) {
    struct Case {
        std::string_view pattern;
        std::string_view error;
    };
    // Offsets count bytes from 0. Unknown, unterminated or unnamed elements point at their "{", a
    // bad width at the place where its digits should start, and an unterminated argument at its
    // "(". In "{d(%H}" the "}" counts as part of the argument, so it does not close the element.
    const Case cases[] = {
        {"{x}", "unknown element \"x\" at offset 0"},
        {"ab {date(%H)(%M)}", "too many arguments for element \"date\" at offset 3"},
        {"{l(x)}", "too many arguments for element \"l\" at offset 0"},
        {"{l", "unterminated element at offset 0"},
        {"{l:7", "unterminated element at offset 0"},
        {"{l:7.}", "missing width at offset 5"},
        {"{l:x}", "unterminated element at offset 0"},
        {"{m:100000}", "width too large at offset 3"},
        {"{d(%H}", "unterminated argument at offset 2"},
        {"a}", "unmatched \"}\" at offset 1"},
        {"{([{l}]", "unterminated group at offset 0"},
        {"{}", "missing element name at offset 0"},
        {"{:5}", "missing element name at offset 0"},
    };
    for (const auto& c : cases) {
        auto encoder = PatternEncoder::parse(c.pattern);
        // Ends the test here on an unexpected success, since error() below is meaningful only for
        // a failed parse.
        ASSERT_FALSE(encoder) << c.pattern;
        EXPECT_EQ(encoder.error(), c.error) << c.pattern;
    }
}

TEST(JsonEncoder, OneValidObjectPerLine) {
    JsonEncoder encoder;
    // Covers short escapes, a control character without one, valid two-byte UTF-8 and two invalid
    // bytes. The final 0xC3 would start a two-byte sequence, but the text ends there, so it is
    // replaced as well.
    auto msg = record(Level::Error, "zepipc::server",
                      "quote \" back \\ tab \t nl \n bell \x07 ok \xC3\xA4 bad \xFF\xC3", kTime, 99);
    std::string line = encode(encoder, msg);
    // JsonEncoder and "{d}" use the same default format, so the expected time is right in whatever
    // zone the test runs.
    std::string time = encode_with("{d}", msg);
    EXPECT_EQ(line,
              "{\"time\":\"" + time +
                  "\",\"level\":\"ERROR\",\"target\":\"zepipc::server\",\"thread_id\":99,\"message\":"
                  "\"quote \\\" back \\\\ tab \\t nl \\n bell \\u0007 ok \xC3\xA4 bad \xEF\xBF\xBD\xEF\xBF\xBD\"}\n");
}

TEST(JsonEncoder, RejectsMalformedUtf8Forms) {
    JsonEncoder encoder;
    struct Case {
        std::string_view bytes;
        std::string_view written;
    };
    // Malformed sequences are replaced byte by byte, so the number of U+FFFD equals the number of
    // input bytes: two for the overlong form, four for the value beyond the Unicode range.
    const Case cases[] = {
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xF0\x9F\x96\xA8", "\xF0\x9F\x96\xA8"},                                  // a printer, kept
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // cut short
    };
    for (const auto& c : cases) {
        std::string line = encode(encoder, record(Level::Info, "t", c.bytes, kTime, 1));
        std::string_view tail = "\"message\":\"";
        auto at = line.find(tail);
        ASSERT_NE(at, std::string::npos);
        // The message is the last field, so it runs from behind the tail up to the final three
        // characters: the closing quote, the brace and the line feed.
        EXPECT_EQ(line.substr(at + tail.size(), line.size() - at - tail.size() - 3), c.written);
    }
}

}  // namespace
}  // namespace commons::logging
