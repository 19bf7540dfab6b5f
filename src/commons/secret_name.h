// Names that say their value is a secret: the one rule of the log texts that mask such values (JSON members
// of the debug texts, options of the commands the runner starts).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "commons/ascii.h"

namespace commons {

// True for a name that contains "secret", "password", "token" or "apikey", compared in ASCII lower case
// with "_" and "-" left out ("clientSecret", "API-Key", "refresh_token", "--keystore-password").
inline bool is_secret_name(std::string_view name) {
    static constexpr std::array<std::string_view, 4> kWords = {"secret", "password", "token", "apikey"};
    std::string folded;
    folded.reserve(name.size());
    for (char c : name) {
        if (c == '_' || c == '-') continue;
        folded += ascii_lower(c);
    }
    for (auto word : kWords)
        if (folded.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace commons
