/*
 * Decodes, checks, repairs, encodes and cuts UTF-8 byte strings. next() judges one sequence, and
 * first_error() and to_text_lossy() walk their input by its length, which is at least 1, so both
 * loops end. append() goes the other way, from a code point to bytes, and cut() looks at byte
 * patterns alone, without decoding.
 */
#include "commons/utf8.h"

namespace commons::utf8 {

Sequence next(std::string_view s) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {Status::Valid, 1, lead};
    std::size_t length = 0;
    char32_t code_point = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        // 0x80 to 0xC1 and 0xF5 to 0xFF: continuation bytes and leads that could only begin an
        // overlong or too large form.
        return {Status::Invalid, 1, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= s.size()) return {Status::Truncated, i, 0};
        const std::uint8_t b = byte(i);
        const std::uint8_t lo = i == 1 ? low : 0x80;
        const std::uint8_t hi = i == 1 ? high : 0xBF;
        // The offending byte is not counted, so the caller resumes at it: E2 82 41 gives length 2
        // and the 41 is then read as "A".
        if (b < lo || b > hi) return {Status::Invalid, i, 0};
        // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (b & 0x3F);
    }
    return {Status::Valid, length, code_point};
}

std::optional<Error> first_error(std::string_view bytes) noexcept {
    for (std::size_t i = 0; i < bytes.size();) {
        const Sequence s = next(bytes.substr(i));
        if (s.status != Status::Valid) return Error{i, s.status == Status::Truncated};
        i += s.length;
    }
    return std::nullopt;
}

bool is_valid(std::string_view bytes) noexcept {
    return !first_error(bytes);
}

std::string to_text_lossy(std::string_view bytes) {
    std::string out;
    // Only a first guess: a single bad byte becomes three.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Sequence s = next(bytes);
        if (s.status == Status::Valid)
            out.append(bytes.substr(0, s.length));
        else
            out.append("\xEF\xBF\xBD");
        bytes.remove_prefix(s.length);
    }
    return out;
}

void append(std::string& out, char32_t code_point) {
    const auto cp = static_cast<std::uint32_t>(code_point);
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string cut(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // text[end] is the first byte dropped. For "a\xC3\xA9" and limit 2 it is A9, a continuation
    // byte, so end goes back to 1 and "a" is left.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

}  // namespace commons::utf8
