/*
 * Finds one named duration in a comma-separated list in a single pass, where a later valid pair
 * replaces an earlier one and an unusable pair changes nothing.
 */
#include "commons/test_timings.h"

#include <charconv>
#include <system_error>

namespace commons {

std::optional<std::chrono::milliseconds> timing_in_text(std::string_view text, std::string_view name) {
    std::optional<std::chrono::milliseconds> found;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view pair = text.substr(0, comma);
        // Advances before the checks, so that each continue still makes progress.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos || pair.substr(0, equals) != name) continue;
        const std::string_view value = pair.substr(equals + 1);
        long long ms = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
        // from_chars stops quietly at the "m" of "50ms"; the end check rejects that.
        if (error != std::errc() || end != value.data() + value.size() || ms < 0) continue;
        found = std::chrono::milliseconds(ms);
    }
    return found;
}

}  // namespace commons
