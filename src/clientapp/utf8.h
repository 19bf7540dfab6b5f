// UTF-8 checks for outside text: command-line values, configuration values and deciphered secrets.
#pragma once

#include <string>
#include <string_view>

namespace zepmorvik::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool is_valid(std::string_view bytes) noexcept;

// The bytes as text, each maximal ill-formed subsequence replaced by U+FFFD (the Unicode recommended practice).
std::string to_text_lossy(std::string_view bytes);

}  // namespace zepmorvik::utf8
