/*
 * Turns bytes into base64 text and back, under a rule passed with the call. Both directions run a
 * small bit buffer: `bits` takes in 8 bits (encoding) or 6 (decoding) at a time, `held` counts
 * those not yet written out, and output is taken from the top once enough are there. Decoding then
 * judges the end of the text by its counts of digits and pads, so a caller never gets a partial
 * result.
 */
#include "commons/base64.h"

namespace commons {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of a character of the alphabet, -1 for any other.
int digit(char c, Base64Alphabet alphabet) {
    const bool url = alphabet == Base64Alphabet::UrlSafe;
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (url ? '-' : '+')) return 62;
    if (c == (url ? '_' : '/')) return 63;
    return -1;
}

bool white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Rule rule) {
    const std::string_view alphabet = rule.alphabet == Base64Alphabet::UrlSafe ? kUrlAlphabet : kAlphabet;
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : bytes) {
        // Where char is signed, a byte above 0x7F would otherwise sign-extend over the bits
        // already held.
        bits = (bits << 8) | static_cast<std::uint8_t>(c);
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += alphabet[(bits >> held) & 63];
        }
    }
    // Two or four bits remain and are filled up with zeros: "f" is 01100110, so "Z" takes 011001
    // and the remaining 10 becomes 100000, "g".
    if (held > 0) out += alphabet[(bits << (6 - held)) & 63];
    if (rule.padding == Base64Padding::Required) out.append((4 - out.size() % 4) % 4, '=');
    return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Rule rule) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int held = 0;
    std::size_t digits = 0, pads = 0;
    for (const char c : text) {
        if (rule.skips_white_space && white_space(c)) continue;
        if (c == '=') {
            if (rule.padding == Base64Padding::Refused) return std::nullopt;
            ++pads;
            continue;
        }
        if (pads > 0) return std::nullopt;  // a digit after padding
        const int d = digit(c, rule.alphabet);
        if (d < 0) return std::nullopt;
        // At most 12 bits are held at once, so the mask drops only bits already written out.
        bits = ((bits << 6) | static_cast<std::uint32_t>(d)) & 0xFFF;
        held += 6;
        ++digits;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    const std::size_t rest = digits % 4;
    if (rest == 1) return std::nullopt;  // a lone character holds no byte
    // Two digits in the last group leave room for two pads, three for one.
    const std::size_t completing = rest == 0 ? 0 : 4 - rest;
    if (rule.padding == Base64Padding::Required ? pads != completing : pads > completing) return std::nullopt;
    // "Zh==" leaves four bits over, 0001, and is refused; "Zg==" leaves 0000 and passes.
    if (rule.checks_last_bits && (bits & ((1u << held) - 1)) != 0) return std::nullopt;  // a non-canonical last one
    return out;
}

}  // namespace commons
