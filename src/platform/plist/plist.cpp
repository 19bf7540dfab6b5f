/*
 * Turns the text of an XML property list into a tree of PlistValue, and escapes text for writing
 * one. parse_plist makes a Reader for a single document() call, which checks the prolog and the
 * root tag and then descends through next_value() and value(). The methods share one cursor, pos_,
 * that only moves forward, and each expects it to stand where the previous one left it, so they
 * must run in document order. A failure is returned as an Err through every caller, so the first
 * one ends the parse and no partial tree comes out.
 */
#include "platform/plist/plist.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "commons/base64.h"
#include "commons/utf8.h"

namespace platform::plist {
namespace {

using commons::Err;

// Each level of nesting is a level of recursion in value(), so this bounds the stack a deep
// document can use. The root is at depth 0 and depth 32 still passes: 33 arrays inside one another
// parse, an element within the innermost does not.
constexpr int kMaxDepth = 32;

// A recursive-descent reader over the text; every error names what it found and where.
class Reader {
public:
    // Keeps a view, so the text must outlive the reader; the values handed out own their strings.
    explicit Reader(std::string_view text) : text_(text) {}

    commons::Result<PlistValue, std::string> document() {
        skip_misc();
        // The declaration is optional and its encoding is not looked at: the bytes are taken as
        // they stand.
        if (starts_with("<?xml")) {
            if (!skip_past("?>")) return fail("unterminated XML declaration");
            skip_misc();
        }
        if (starts_with("<!DOCTYPE")) {
            const auto end = text_.find('>', pos_);
            if (end == std::string_view::npos) return fail("unterminated document type declaration");
            // The search above stops at the first ">". With an internal subset that one ends a
            // declaration inside the brackets, not the document type, so a "[" before it is
            // refused.
            if (text_.substr(pos_, end - pos_).find('[') != std::string_view::npos)
                return fail("document type declarations with an internal subset are not supported");
            pos_ = end + 1;
            skip_misc();
        }
        VORTA_TRY_ASSIGN(Tag root, tag());
        // An empty <plist/> is refused too, as it has no value to read.
        if (root.name != "plist" || root.closing || root.empty) return fail("the root element must be <plist>");
        VORTA_TRY_ASSIGN(PlistValue value, next_value(0));
        VORTA_TRY(end_tag("plist"));
        skip_misc();
        if (pos_ != text_.size()) return fail("text after </plist>");
        return value;
    }

private:
    // One tag as tag() read it. closing and empty are not both set, since tag() refuses </name/>.
    struct Tag {
        std::string name;
        bool closing = false;
        bool empty = false;  // <name/>
    };

    // The line is counted from the cursor only when something fails, starting at 1. It is the line
    // of pos_, so a method that fails before moving the cursor names the start of the faulty
    // piece.
    Err<std::string> fail(std::string_view what) const {
        std::size_t line = 1;
        for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i)
            line += text_[i] == '\n';
        return Err{fmt::format("line {}: {}", line, what)};
    }

    // At the very end substr gives an empty view and the answer is false; a pos_ beyond the size
    // would make substr throw.
    bool starts_with(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

    // On a miss the cursor stays, so the caller's error names the line where the unterminated
    // piece begins.
    bool skip_past(std::string_view s) {
        const auto at = text_.find(s, pos_);
        if (at == std::string_view::npos) return false;
        pos_ = at + s.size();
        return true;
    }

    // White space and comments between elements.
    void skip_misc() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++pos_;
            } else if (starts_with("<!--")) {
                // An unterminated comment takes the rest of the text, so a tag() that follows
                // finds no element.
                if (!skip_past("-->")) pos_ = text_.size();
            } else {
                return;
            }
        }
    }

    // Moves past the ">" only once the tag is known to be well formed. </dict> gives the name
    // "dict" with closing set, <plist version="1.0"> gives "plist", and character data where a tag
    // belongs is an error.
    commons::Result<Tag, std::string> tag() {
        skip_misc();
        if (pos_ >= text_.size() || text_[pos_] != '<') return fail("an element was expected");
        const auto end = text_.find('>', pos_);
        if (end == std::string_view::npos) return fail("unterminated tag");
        std::string_view inside = text_.substr(pos_ + 1, end - pos_ - 1);
        Tag t;
        if (!inside.empty() && inside.front() == '/') {
            t.closing = true;
            inside.remove_prefix(1);
        }
        // The slash goes before the name is cut, or <true/> would be named "true/".
        if (!inside.empty() && inside.back() == '/') {
            t.empty = true;
            inside.remove_suffix(1);
        }
        // Attributes (the plist version) are not needed.
        const auto name_end = inside.find_first_of(" \t\r\n");
        t.name = std::string(inside.substr(0, name_end));
        if (t.name.empty() || (t.closing && t.empty)) return fail("malformed tag");
        pos_ = end + 1;
        return t;
    }

    // tag() skips white space and comments first, so <true> </true> passes as <true></true> does.
    commons::Result<void, std::string> end_tag(std::string_view name) {
        VORTA_TRY_ASSIGN(Tag t, tag());
        if (!t.closing || t.name != name) return fail(fmt::format("</{}> was expected", name));
        return {};
    }

    // Character data up to the next tag, with its references resolved.
    commons::Result<std::string, std::string> text() {
        std::string out;
        // Stops at "<" without consuming it: it belongs to the end tag, or to a CDATA section,
        // which is still text. White space is kept.
        while (pos_ < text_.size() && text_[pos_] != '<') {
            const char c = text_[pos_];
            if (c != '&') {
                out += c;
                ++pos_;
                continue;
            }
            const auto end = text_.find(';', pos_);
            if (end == std::string_view::npos) return fail("unterminated reference");
            const std::string_view name = text_.substr(pos_ + 1, end - pos_ - 1);
            if (name == "amp") {
                out += '&';
            } else if (name == "lt") {
                out += '<';
            } else if (name == "gt") {
                out += '>';
            } else if (name == "quot") {
                out += '"';
            } else if (name == "apos") {
                out += '\'';
            } else if (name.size() > 1 && name[0] == '#') {
                // &#65; hands over "65" and &#x41; hands over "x41"; both append "A".
                VORTA_TRY(append_code_point(name.substr(1), out));
            } else {
                return fail(fmt::format("unknown reference &{};", name));
            }
            pos_ = end + 1;
        }
        if (starts_with("<![CDATA[")) {
            VORTA_TRY(cdata(out));
            return text_rest(std::move(out));
        }
        return out;
    }

    // A CDATA section's characters, as they stand.
    commons::Result<void, std::string> cdata(std::string& out) {
        // text() has checked that the cursor stands on the opening mark.
        pos_ += std::string_view("<![CDATA[").size();
        const auto end = text_.find("]]>", pos_);
        if (end == std::string_view::npos) return fail("unterminated CDATA section");
        out += text_.substr(pos_, end - pos_);
        pos_ = end + 3;
        return {};
    }

    // Character data that goes on after a CDATA section.
    commons::Result<std::string, std::string> text_rest(std::string out) {
        // text() runs again, so references and further CDATA sections after this one are resolved
        // as well.
        VORTA_TRY_ASSIGN(std::string more, text());
        return out + more;
    }

    commons::Result<void, std::string> append_code_point(std::string_view digits, std::string& out) {
        int base = 10;
        if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        std::uint32_t cp = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
        // from_chars reports success when it stops at a foreign character, so the end must be
        // compared too, or "65z" would pass as 65. Zero, the surrogates and numbers above 0x10FFFF
        // are no characters of XML.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || cp == 0 || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return fail("invalid character reference");
        commons::utf8::append(out, cp);
        return {};
    }

    // An empty tag has no end tag to read: <string/> and <string></string> both give the empty
    // string.
    commons::Result<std::string, std::string> text_element(const Tag& t) {
        if (t.empty) return std::string();
        VORTA_TRY_ASSIGN(std::string s, text());
        VORTA_TRY(end_tag(t.name));
        return s;
    }

    commons::Result<PlistValue, std::string> next_value(int depth) {
        VORTA_TRY_ASSIGN(Tag t, tag());
        return value(t, depth);
    }

    // Takes a tag already read, because an array must look at the next tag to learn whether it
    // opens an item or ends the array. On success the cursor is past the element's end.
    commons::Result<PlistValue, std::string> value(const Tag& t, int depth) {
        if (t.closing) return fail(fmt::format("unexpected </{}>", t.name));
        if (depth > kMaxDepth) return fail("values nested too deeply");
        if (t.name == "string") {
            VORTA_TRY_ASSIGN(std::string s, text_element(t));
            return PlistValue{std::move(s)};
        }
        if (t.name == "true" || t.name == "false") {
            if (!t.empty) VORTA_TRY(end_tag(t.name));
            return PlistValue{t.name == "true"};
        }
        if (t.name == "integer") {
            VORTA_TRY_ASSIGN(std::string s, text_element(t));
            std::int64_t n = 0;
            // Takes a leading "-", but no "+" and no white space; a number beyond 64 bits sets ec
            // and is refused as well.
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
            if (s.empty() || ec != std::errc() || end != s.data() + s.size())
                return fail(fmt::format("\"{}\" is not an integer", s));
            return PlistValue{n};
        }
        if (t.name == "real") {
            VORTA_TRY_ASSIGN(std::string s, text_element(t));
            return real(s);
        }
        if (t.name == "date") {
            VORTA_TRY_ASSIGN(std::string s, text_element(t));
            return PlistValue{PlistDate{std::move(s)}};
        }
        if (t.name == "data") {
            VORTA_TRY_ASSIGN(std::string s, text_element(t));
            return data(s);
        }
        if (t.name == "array") {
            PlistArray items;
            if (t.empty) return PlistValue{std::move(items)};
            // Ends at </array> or at the first error. A wrong end tag goes to value(), which
            // refuses it, and at the end of the text tag() fails.
            while (true) {
                VORTA_TRY_ASSIGN(Tag item, tag());
                if (item.closing && item.name == "array") return PlistValue{std::move(items)};
                VORTA_TRY_ASSIGN(PlistValue v, value(item, depth + 1));
                items.push_back(std::move(v));
            }
        }
        if (t.name == "dict") {
            PlistDict entries;
            if (t.empty) return PlistValue{std::move(entries)};
            while (true) {
                // Read in place: a Tag moved out of the result makes GCC 12 at -O2 warn of an uninitialised name.
                const auto key = tag();
                if (!key) return Err{key.error()};
                // The end is accepted only where a key may stand: after <key>a</key>, </dict>
                // reaches value() as a value and is refused.
                if (key->closing && key->name == "dict") return PlistValue{std::move(entries)};
                if (key->name != "key" || key->closing) return fail("<key> was expected in <dict>");
                VORTA_TRY_ASSIGN(std::string name, text_element(*key));
                VORTA_TRY_ASSIGN(PlistValue v, next_value(depth + 1));
                // Keys are not compared: a repeated one gives a second entry, in file order.
                entries.push_back({std::move(name), std::move(v)});
            }
        }
        return fail(fmt::format("<{}> is not supported", t.name));
    }

    commons::Result<PlistValue, std::string> real(std::string_view s) {
        // strtod skips white space in front but stops before any behind, which the end check would
        // refuse; trimmed, "\n1.5\n" passes. The copy gives strtod the terminating null that a
        // view lacks.
        const auto trimmed = trim(s);
        // Apple writes the specials as "nan", "inf" and "-inf"; strtod takes those and the decimal forms.
        const std::string copy(trimmed);
        char* end = nullptr;
        const double value = std::strtod(copy.c_str(), &end);
        if (copy.empty() || end != copy.c_str() + copy.size()) return fail(fmt::format("\"{}\" is not a real", copy));
        return PlistValue{PlistReal{value}};
    }

    // Base64 in lines, as Apple writes it: white space anywhere, the padding optional, the bits a last
    // character leaves over not looked at.
    commons::Result<PlistValue, std::string> data(std::string_view s) {
        static constexpr commons::Base64Rule kDataRule{
            .padding = commons::Base64Padding::Optional, .skips_white_space = true, .checks_last_bits = false};
        const auto decoded = commons::base64_decode(s, kDataRule);
        if (!decoded) return fail("<data> is not base64");
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(decoded->data());
        return PlistValue{PlistData{std::vector<std::uint8_t>(bytes, bytes + decoded->size())}};
    }

    static std::string_view trim(std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
            s.remove_suffix(1);
        return s;
    }

    std::string_view text_;
    // Offset of the next unread byte, from 0 up to and including text_.size().
    std::size_t pos_ = 0;
};

}  // namespace

// Every "&" is escaped, even one that begins a reference: "&lt;" becomes "&amp;lt;", which
// Reader::text() reads back as "&lt;". Quotes stay, so the result fits between tags but not inside
// a quoted attribute.
std::string xml_text(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

commons::Result<PlistValue, std::string> parse_plist(std::string_view text) {
    return Reader(text).document();
}

}  // namespace platform::plist
