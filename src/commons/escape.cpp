/*
 * Turns outside text into one printable line by walking it a character at a time. The shared loop
 * asks utf8::valid_length how many bytes the next character takes, hands whole characters to
 * append_escaped and writes a stray byte as \x and two digits. Both public functions run this loop
 * and differ only in the character limit.
 */
#include "commons/escape.h"

#include <cstdint>

#include <fmt/format.h>

#include "commons/utf8.h"

namespace commons {
namespace {

void append_escaped(std::string& out, std::string_view character) {
    if (character.size() == 2 && static_cast<std::uint8_t>(character[0]) == 0xC2 &&
        static_cast<std::uint8_t>(character[1]) < 0xA0) {
        fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint8_t>(character[1]));  // C1
        return;
    }
    if (character.size() > 1) {
        out.append(character);
        return;
    }
    const char c = character[0];
    switch (c) {
        case '\\': out.append("\\\\"); return;
        case '\n': out.append("\\n"); return;
        case '\r': out.append("\\r"); return;
        case '\t': out.append("\\t"); return;
        case '\0': out.append("\\0"); return;
        default: break;
    }
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) {
        fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", byte);
    } else {
        out.push_back(c);
    }
}

std::string escaped(std::string_view text, std::size_t max_chars) {
    std::string out;
    std::size_t at = 0;
    // The limit counts input characters, not output bytes, so an escape is never cut in half.
    for (std::size_t count = 0; at < text.size() && count < max_chars; ++count) {
        const std::size_t length = utf8::valid_length(text.substr(at));
        if (length == 0) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<std::uint8_t>(text[at]));
            ++at;
        } else {
            append_escaped(out, text.substr(at, length));
            at += length;
        }
    }
    if (at < text.size()) out.append("...");
    return out;
}

}  // namespace

std::string escape_control(std::string_view text) {
    // Each pass consumes at least one byte, so a limit of text.size() can't cut anything.
    return escaped(text, text.size());
}

std::string excerpt(std::string_view text, std::size_t max_chars) {
    return escaped(text, max_chars);
}

}  // namespace commons
