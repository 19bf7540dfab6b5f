// Base64: the standard form (RFC 4648 section 4: A–Z, a–z, 0–9, "+", "/", "=" padding, no line breaks) and the
// URL-safe one (section 5: "-" and "_" for "+" and "/", written without padding).
//
//     commons::base64_encode(png_bytes);           // the tray icon as the UI receives it
//     commons::base64_decode(text);                // nullopt for any character outside the alphabet
//     commons::base64url_encode(digest);           // a PKCE challenge, a token's part
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace commons {

std::string base64_encode(std::string_view bytes);
// Strict: the text's length is a multiple of four, padding only at the end, every other character of the
// alphabet (white space included is an error), and the bits that padding leaves over are zero.
std::optional<std::string> base64_decode(std::string_view text);

std::string base64url_encode(std::string_view bytes);
// Whether a URL-safe text may end in "=" padding: up to what completes its last group of four, never more.
enum class Base64Padding : bool { Refused, Tolerated };
// Strict otherwise: every character of the URL-safe alphabet, no lone character in the last group, and the
// bits the last character leaves over are zero.
std::optional<std::string> base64url_decode(std::string_view text, Base64Padding padding = Base64Padding::Refused);

}  // namespace commons
