// Standard base64 (RFC 4648 section 4: A–Z, a–z, 0–9, "+", "/", "=" padding, no line breaks).
//
//     commons::base64_encode(png_bytes);           // the tray icon as the UI receives it
//     commons::base64_decode(text);                // nullopt for any character outside the alphabet
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace commons {

std::string base64_encode(std::string_view bytes);
// Strict: the text's length is a multiple of four, padding only at the end, every other character of the
// alphabet (white space included is an error), and the bits that padding leaves over are zero.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace commons
