// Outside text put into log lines and error texts: a name a peer sent, a value read from a file.
//
// Such text may hold a line feed that would start a forged log record, terminal control sequences,
// bytes that are not UTF-8, or megabytes. escape_control() makes it one harmless line; excerpt() also
// cuts it to a length that fits a log line.
//
//     fmt::format("unknown variant `{}`", commons::excerpt(name))
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace commons {

inline constexpr std::size_t kExcerptLength = 64;

// `text` with backslashes doubled, control characters (C0, DEL and C1) escaped as \n, \r, \t, \0 or
// \u{1b}, and each byte that is not part of well-formed UTF-8 as \xff. Everything else is kept.
std::string escape_control(std::string_view text);

// The first `max_chars` characters of `text` (a byte that is not UTF-8 counts as one), escaped as
// escape_control() does, and "..." when something was cut.
std::string excerpt(std::string_view text, std::size_t max_chars = kExcerptLength);

}  // namespace commons
