// What a command says to the person who started it, besides its log records: the log file may be nowhere
// they look, or the logging not set up yet.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace commons {

// "ERROR: " and the text as one line on standard error. A closed standard error cannot be reported anywhere
// else, so a failed write is dropped.
inline void print_error(std::string_view text) {
    std::string line = "ERROR: ";
    line.append(text).push_back('\n');
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
}

}  // namespace commons
