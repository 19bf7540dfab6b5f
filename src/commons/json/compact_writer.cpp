/*
 * Builds JSON text by appending to one string, with a single flag, after_value_, deciding where
 * commas go. Values and opening brackets call separate() first and then set the flag for whatever
 * follows. Nesting is not tracked, so the caller must pair brackets and give each member a key.
 */
#include "commons/json/compact_writer.h"

#include <fmt/format.h>

namespace commons::json {

void append_string(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as a
                // control character without the cast.
                if (static_cast<unsigned char>(c) < 0x20)
                    fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
                else
                    out += c;
        }
    }
    out += '"';
}

CompactWriter& CompactWriter::key(std::string_view name) {
    separate();
    append_string(out_, name);
    out_ += ':';
    // The key's own value must not get a comma before it.
    after_value_ = false;
    return *this;
}

CompactWriter& CompactWriter::boolean(bool b) {
    separate();
    out_ += b ? "true" : "false";
    after_value_ = true;
    return *this;
}

CompactWriter& CompactWriter::number(std::uint64_t n) {
    separate();
    fmt::format_to(std::back_inserter(out_), "{}", n);
    after_value_ = true;
    return *this;
}

CompactWriter& CompactWriter::integer(std::int64_t n) {
    separate();
    fmt::format_to(std::back_inserter(out_), "{}", n);
    after_value_ = true;
    return *this;
}

CompactWriter& CompactWriter::string(std::string_view text) {
    separate();
    append_string(out_, text);
    after_value_ = true;
    return *this;
}

CompactWriter& CompactWriter::null() {
    separate();
    out_ += "null";
    after_value_ = true;
    return *this;
}

CompactWriter& CompactWriter::open(char bracket) {
    separate();
    out_ += bracket;
    // The first member or element follows its bracket directly.
    after_value_ = false;
    return *this;
}

CompactWriter& CompactWriter::close(char bracket) {
    // No separate() here: a comma before a closing bracket is not valid JSON.
    out_ += bracket;
    after_value_ = true;
    return *this;
}

void CompactWriter::separate() {
    if (after_value_) out_ += ',';
}

}  // namespace commons::json
