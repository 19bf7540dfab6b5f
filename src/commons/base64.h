// Base64 (RFC 4648): one encoder and one decoder, each told the rule of the format at hand: the alphabet
// (section 4's "+" and "/", or section 5's URL-safe "-" and "_"), how "=" padding stands at the end, and for
// decoding, whether white space may stand anywhere and whether the bits a last character leaves over must be
// zero. Each caller names its format's rule:
//
//     commons::base64_encode(png_bytes, commons::kBase64Standard);   // the tray icon as the UI receives it
//     commons::base64_decode(text, commons::kBase64Standard);        // nullopt for any text the rule refuses
//     commons::base64_encode(digest, commons::kBase64Url);           // a PKCE challenge, a token's part
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace commons {

enum class Base64Alphabet : std::uint8_t { Standard, UrlSafe };

// Required: written, and a text must complete its last group of four with it. Refused: never written, and a
// text holding any is refused. Optional: never written, and a text may end in as many as complete its last
// group, never more.
enum class Base64Padding : std::uint8_t { Required, Refused, Optional };

struct Base64Rule {
    Base64Alphabet alphabet = Base64Alphabet::Standard;
    Base64Padding padding = Base64Padding::Required;
    bool skips_white_space = false;  // decoding leaves out spaces, tabs and line breaks wherever they stand
    bool checks_last_bits = true;    // decoding refuses a last character whose left-over bits are not zero
};

// Strict standard base64: padded, no white space.
inline constexpr Base64Rule kBase64Standard{};
// Strict URL-safe base64 without padding, as tokens and PKCE write it.
inline constexpr Base64Rule kBase64Url{.alphabet = Base64Alphabet::UrlSafe, .padding = Base64Padding::Refused};

// Whatever the rule, a decoded text holds only the alphabet's characters (and "=" and white space as the rule
// allows), "=" only at its end, and no lone character in its last group.
std::string base64_encode(std::string_view bytes, Base64Rule rule);
std::optional<std::string> base64_decode(std::string_view text, Base64Rule rule);

}  // namespace commons
