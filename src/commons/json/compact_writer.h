// Compact JSON text: no spaces or line breaks, members in the order they are written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace commons::json {

// Appends `text` as a JSON string: the quote, the backslash, backspace, form feed, line feed, carriage return
// and tab as two-character escapes, every other character below 32 as \u00 and two lower-case hexadecimal
// digits, all other bytes (non-ASCII UTF-8 and 127 included) unchanged.
void append_string(std::string& out, std::string_view text);

class CompactWriter {
public:
    CompactWriter& begin_object() { return open('{'); }
    CompactWriter& end_object() { return close('}'); }
    CompactWriter& begin_array() { return open('['); }
    CompactWriter& end_array() { return close(']'); }

    // The member's key; its value follows.
    CompactWriter& key(std::string_view name);

    CompactWriter& boolean(bool b);
    CompactWriter& number(std::uint64_t n);
    CompactWriter& integer(std::int64_t n);
    CompactWriter& string(std::string_view text);
    CompactWriter& null();

    const std::string& text() const& { return out_; }
    std::string text() && { return std::move(out_); }

private:
    CompactWriter& open(char bracket);
    CompactWriter& close(char bracket);
    void separate();

    std::string out_;
    bool after_value_ = false;  // a "," goes before the next member or element
};

}  // namespace commons::json
