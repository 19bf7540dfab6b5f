// UTF-8 checks and lossy conversion for outside text: command-line values, configuration values, deciphered
// secrets, the output of child processes and the names the system reports.
#pragma once

#include <string>
#include <string_view>

namespace commons::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool is_valid(std::string_view bytes) noexcept;

// The bytes as text, each maximal ill-formed subsequence replaced by U+FFFD (the Unicode recommended practice).
std::string to_text_lossy(std::string_view bytes);

}  // namespace commons::utf8
