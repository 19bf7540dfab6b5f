/*
 * Checks the timing parser against a table of texts, all asked for the name "tick".
 */
#include "commons/test_timings.h"

#include <gtest/gtest.h>

namespace commons {
namespace {

using std::chrono::milliseconds;

TEST(TimingInText, TakesTheLastWholeNumberOfItsName) {
    // An unreadable later pair leaves the earlier value standing, zero counts as a value, and
    // "ticks" shows that the whole name must match.
    const struct {
        const char* text;
        std::optional<milliseconds> tick;
    } cases[] = {
        {"connect=100,tick=50", milliseconds(50)},
        {"tick=50,tick=20", milliseconds(20)},
        {"tick=20,tick=x", milliseconds(20)},
        {"tick=0", milliseconds(0)},
        {"tick=50ms", std::nullopt},
        {"tick=-5", std::nullopt},
        {"tick=", std::nullopt},
        {"tick", std::nullopt},
        {"ticks=50,connect=100", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timing_in_text(c.text, "tick"), c.tick) << c.text;
}

}  // namespace
}  // namespace commons
