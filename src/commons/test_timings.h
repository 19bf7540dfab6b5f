// The shortened waits a system test hands a test build through its environment: "name=milliseconds" pairs
// separated by commas, as in VORTA_TEST_CHANNEL_TIMINGS (the service's channel) and VORTA_TEST_APP_TIMINGS
// (the app's connection step and tick). Only test builds read them; the programs as shipped never do.
//
//     commons::timing_in_text("connect=100,tick=50", "tick")   // 50 ms
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace commons {

// The value of `name`: the last pair of that name that reads as a whole number of milliseconds (others are
// passed over); nothing without one.
std::optional<std::chrono::milliseconds> timing_in_text(std::string_view text, std::string_view name);

}  // namespace commons
