// The debug-text engine: leaves, escapes, the JSON secret scan, the builders and the credentials text.
#include "wire/debug_text.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <unicode/uchar.h>

#include "commons/ascii.h"
#include "commons/hex.h"
#include "commons/secret_name.h"
#include "commons/utf8.h"
#include "commons/uuid.h"

namespace wire::debug {

namespace {

constexpr std::string_view kSpaces = "                                                                ";

// Decides which characters would be invisible or misleading in a log line. ASCII is settled first,
// so the ordinary space stays as it is while other space separators, such as U+00A0, are escaped.
bool needs_unicode_escape(char32_t cp) {
    if (cp < 0x80) return cp < 0x20 || cp == 0x7F;
    const auto c = static_cast<UChar32>(cp);
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR: return true;
        // Combining marks such as U+0301 would attach to the character or quote before them.
        default: return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
    }
}

// "\u{301}" into buf; returns the length.
std::size_t unicode_escape(char32_t cp, char (&buf)[16]) {
    buf[0] = '\\';
    buf[1] = 'u';
    buf[2] = '{';
    // Eight hex digits at most, so with the three characters before and the brace after at most 12
    // of the 16 are used.
    auto r = std::to_chars(buf + 3, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16);
    *r.ptr++ = '}';
    return static_cast<std::size_t>(r.ptr - buf);
}

// ---- The JSON scan ------------------------------------------------------------------------------
//
// A lexical pass: it knows strings, brackets and the member-name position (a string followed by a
// colon), which is all it takes to find the values of secret members, also in texts that are not
// well-formed JSON.

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view t, std::size_t i) {
    while (i < t.size() && is_json_space(t[i]))
        ++i;
    return i;
}

// From the opening quote at t[i]: the index after the closing quote, or npos when it is missing.
std::size_t string_end(std::string_view t, std::size_t i) {
    for (std::size_t k = i + 1; k < t.size(); ++k) {
        if (t[k] == '\\') {
            ++k;
        } else if (t[k] == '"') {
            return k + 1;
        }
    }
    return std::string_view::npos;
}

// From the value's first character at t[i]: the index after the value. A value that does not end
// runs to the end of the text.
std::size_t value_end(std::string_view t, std::size_t i) {
    if (i >= t.size()) return i;
    if (t[i] == '"') {
        const std::size_t end = string_end(t, i);
        return end == std::string_view::npos ? t.size() : end;
    }
    if (t[i] == '{' || t[i] == '[') {
        // One depth serves both kinds of bracket; they are not matched against each other. For
        // {"a":[1,2]} it goes 1, 2, 1, 0 and the result is 11, the index after the last brace.
        int depth = 0;
        for (std::size_t k = i; k < t.size(); ++k) {
            const char c = t[k];
            if (c == '"') {
                const std::size_t end = string_end(t, k);
                if (end == std::string_view::npos) return t.size();
                // Brackets inside a string do not count, so the scan jumps over it; the loop's own
                // step then moves to the character after the closing quote.
                k = end - 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return k + 1;
            }
        }
        return t.size();
    }
    std::size_t k = i;
    // A number or word ends at a comma, a closing bracket or white space. When one of these comes
    // first, the value is empty and the index returned is i itself.
    while (k < t.size() && t[k] != ',' && t[k] != '}' && t[k] != ']' && !is_json_space(t[k]))
        ++k;
    return k;
}

// The text of a JSON string's contents with its escapes resolved as far as the name test needs: a
// \uXXXX escape of an ASCII character gives that character, any other escape the escaped character.
std::string json_name(std::string_view quoted_contents) {
    std::string name;
    for (std::size_t k = 0; k < quoted_contents.size(); ++k) {
        char c = quoted_contents[k];
        if (c == '\\' && k + 1 < quoted_contents.size()) {
            c = quoted_contents[++k];
            // k stands on the u, so the four digits reach up to k + 4, which must still lie inside
            // the text.
            if (c == 'u' && k + 4 < quoted_contents.size()) {
                unsigned value = 0;
                const auto* first = quoted_contents.data() + k + 1;
                auto r = std::from_chars(first, first + 4, value, 16);
                // All four characters must be hex digits. Otherwise the u is kept as an ordinary
                // escaped character and the rest follows as plain text.
                if (r.ec == std::errc() && r.ptr == first + 4) {
                    k += 4;
                    // A character outside ASCII adds nothing to the name.
                    if (value >= 0x80) continue;
                    c = static_cast<char>(value);
                }
            }
        }
        name += c;
    }
    return name;
}

}  // namespace

bool is_secret_name(std::string_view name) {
    return commons::is_secret_name(name);
}

// ---- Formatter ----------------------------------------------------------------------------------

void Formatter::put(std::string_view text) {
    // The first failed write sticks: everything after it is dropped, so callers can go on without
    // checking each step.
    if (failed_ || text.empty()) return;
    if (!sink_.write(text)) failed_ = true;
}

void Formatter::line(int depth) {
    put("\n");
    // Four spaces a level, written in pieces no longer than kSpaces, so any depth works without
    // building a string.
    for (auto n = static_cast<std::size_t>(depth) * 4; n > 0;) {
        const std::size_t k = std::min(n, kSpaces.size());
        put(kSpaces.substr(0, k));
        n -= k;
    }
}

Formatter& Formatter::raw(std::string_view text) {
    put(text);
    return *this;
}

// Copies text with its escapes, where quote is the delimiter around it: only that kind of quote is
// escaped. Unchanged characters are not written one by one but gathered into a run, which goes out
// whole before the next escape. For a, tab, b the writes are "a", "\t" and "b".
void Formatter::escaped(std::string_view text, char quote) {
    std::size_t run = 0;  // start of the text not yet written
    std::size_t i = 0;
    // Writes the run up to i, then the replacement, and starts a new run behind the `taken` bytes
    // of input it stands for.
    auto flush_and = [&](std::string_view replacement, std::size_t taken) {
        put(text.substr(run, i - run));
        put(replacement);
        i += taken;
        run = i;
    };
    while (i < text.size() && !failed_) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '\\': flush_and("\\\\", 1); continue;
                case '\t': flush_and("\\t", 1); continue;
                case '\r': flush_and("\\r", 1); continue;
                case '\n': flush_and("\\n", 1); continue;
                case '\0': flush_and("\\0", 1); continue;
                case '"':
                    if (quote == '"') {
                        flush_and("\\\"", 1);
                        continue;
                    }
                    break;
                case '\'':
                    if (quote == '\'') {
                        flush_and("\\'", 1);
                        continue;
                    }
                    break;
                default: break;
            }
            if (needs_unicode_escape(c)) {
                char buf[16];
                flush_and(std::string_view(buf, unicode_escape(c, buf)), 1);
            } else {
                ++i;
            }
            continue;
        }
        // Each byte of an ill-formed sequence prints on its own.
        const commons::utf8::Sequence s = commons::utf8::next(text.substr(i));
        // Only one byte is taken, so decoding starts again at the next byte and a valid character
        // after a broken one is still read.
        if (s.status != commons::utf8::Status::Valid) {
            const char buf[4] = {'\\', 'x', commons::hex::digit(c >> 4), commons::hex::digit(c)};
            flush_and(std::string_view(buf, 4), 1);
        } else if (needs_unicode_escape(s.code_point)) {
            char buf[16];
            flush_and(std::string_view(buf, unicode_escape(s.code_point, buf)), s.length);
        } else {
            i += s.length;
        }
    }
    // The last run has no escape after it to flush it.
    put(text.substr(run, i - run));
}

Formatter& Formatter::str(std::string_view text) {
    put("\"");
    escaped(text, '"');
    put("\"");
    return *this;
}

Formatter& Formatter::str_unquoted(std::string_view text) {
    escaped(text, '"');
    return *this;
}

Formatter& Formatter::character(char32_t c) {
    put("'");
    char buf[16];
    // Surrogates and values above 0x10FFFF cannot be encoded as UTF-8, so they skip the escaper
    // and are written as escapes directly.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        put(std::string_view(buf, unicode_escape(c, buf)));  // no UTF-8 form
    } else {
        std::string utf8;
        commons::utf8::append(utf8, c);
        escaped(utf8, '\'');
    }
    put("'");
    return *this;
}

Formatter& Formatter::boolean(bool value) {
    put(value ? "true" : "false");
    return *this;
}

// Prints an integer of `width` bytes given as its bit pattern. Hex shows the pattern itself,
// without a sign, so a negative value appears in two's complement; decimal looks at the sign bit
// of that width.
Formatter& Formatter::integer_bits(std::uint64_t bits, std::size_t width, bool is_signed) {
    // The longest result has 20 characters: a 64-bit decimal, or a minus sign and 19 digits.
    char buf[24];
    char* p = buf;
    const unsigned shift = static_cast<unsigned>(width * 8 - 1);
    if (flags_.hex != Hex::None) {
        if (flags_.alternate) {
            *p++ = '0';
            *p++ = 'x';
        }
        // Upper case starts here, after the prefix, so the x of 0x stays small.
        char* digits = p;
        p = std::to_chars(p, buf + sizeof buf, bits, 16).ptr;
        if (flags_.hex == Hex::Upper)
            for (char* d = digits; d != p; ++d)
                if (*d >= 'a') *d = static_cast<char>(*d - 'a' + 'A');
    } else if (is_signed && ((bits >> shift) & 1) != 0) {
        // A mask of the value's width. Shifting by 64 is undefined, so the full width has its own
        // case.
        const std::uint64_t all = shift == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (shift + 1)) - 1;
        *p++ = '-';
        // Negating in unsigned arithmetic also covers the smallest value. For one byte, 0xFF gives
        // 1 and prints -1, and 0x80 gives 128 and prints -128.
        p = std::to_chars(p, buf + sizeof buf, (0 - bits) & all).ptr;
    } else {
        p = std::to_chars(p, buf + sizeof buf, bits).ptr;
    }
    put(std::string_view(buf, static_cast<std::size_t>(p - buf)));
    return *this;
}

Formatter& Formatter::bytes(std::span<const std::uint8_t> data) {
    // Long data is given by its size alone, which keeps the text short and the content out of it.
    if (data.size() > kMaxListedBytes) {
        char buf[40];
        // The digits start at buf + 1 and leave the first place for the bracket.
        auto r = std::to_chars(buf + 1, buf + sizeof buf, data.size());
        buf[0] = '<';
        constexpr std::string_view kTail = " bytes>";
        put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
        put(kTail);
        return *this;
    }
    auto list = debug_list();
    for (std::uint8_t b : data)
        list.entry().integer(b);
    list.finish();
    return *this;
}

Formatter& Formatter::uuid(const commons::Uuid& id) {
    put(id.to_string());
    return *this;
}

Formatter& Formatter::enumerated(std::int32_t number, const EnumInfo* names) {
    // Named values are never negative: a negative number prints with its sign.
    const char* name = names != nullptr && number >= 0 ? names->name_of(number) : nullptr;
    // Without a table, or with a number the table does not name, the number itself is printed.
    return name != nullptr ? raw(name) : integer(number);
}

// Prints JSON text as a quoted string with the values of secret members masked. With k as a secret
// name, {"k": "v", "n": 1} has its value at 6 to 9: the text before 6 is written, then the mask,
// then the text from 9 on. Cuts fall beside ASCII characters, so no UTF-8 sequence is split
// between two calls of the escaper.
Formatter& Formatter::json_str(std::string_view text) {
    put("\"");
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        const std::size_t end = string_end(text, i);
        // No closing quote means no further member name can follow; the rest is written below.
        if (end == std::string_view::npos) break;
        const std::size_t colon = skip_space(text, end);
        // The contents lie between the quotes: for "pin" at i = 0, end is 5 and the length 5 - 0 -
        // 2 = 3. A string without a colon after it is a value and is not tested.
        if (colon < text.size() && text[colon] == ':' && is_secret_name(json_name(text.substr(i + 1, end - i - 2)))) {
            const std::size_t value = skip_space(text, colon + 1);
            const std::size_t after = value_end(text, value);
            // Nothing to mask when the text ends after the colon or a comma or closing bracket
            // comes next.
            if (after > value) {
                escaped(text.substr(written, value - written), '"');
                escaped(R"("****")", '"');
                // Jumps behind the whole value, so a masked object or array is neither printed nor
                // searched inside.
                written = i = after;
                continue;
            }
        }
        // Goes on right after this string, so the value of a member that is not secret is searched
        // too, nested objects included.
        i = end;
    }
    escaped(text.substr(written), '"');
    put("\"");
    return *this;
}

StructBuilder Formatter::debug_struct(std::string_view name) {
    return StructBuilder(*this, name);
}
TupleBuilder Formatter::debug_tuple(std::string_view name) {
    return TupleBuilder(*this, name);
}
ListBuilder Formatter::debug_list() {
    return ListBuilder(*this);
}
MapBuilder Formatter::debug_map() {
    return MapBuilder(*this);
}

// ---- Builders -----------------------------------------------------------------------------------

namespace detail {

// Raises the formatter's depth while the container is open, so a container begun inside an entry
// indents one level further. The container keeps the outer depth for its own closing line.
Container::Container(Formatter& f, std::string_view opening) : f_(f), depth_(f.depth_) {
    f_.put(opening);
    f_.depth_ = depth_ + 1;
}

// Writes what comes before an entry and returns the formatter for the entry itself. The opening
// waits for the first entry, because an empty container is written differently.
Formatter& Container::next(std::string_view open_alternate, std::string_view open_compact) {
    if (f_.alternate()) {
        f_.put(has_entries_ ? "," : open_alternate);
        f_.line(depth_ + 1);
    } else {
        f_.put(has_entries_ ? ", " : open_compact);
    }
    has_entries_ = true;
    return f_;
}

void Container::close(std::string_view alternate, std::string_view compact, std::string_view empty) {
    if (!has_entries_) {
        f_.put(empty);
    } else if (f_.alternate()) {
        // The expanded form puts a comma after the last entry too, and the closing text on a line
        // of its own at the outer depth.
        f_.put(",");
        f_.line(depth_);
        f_.put(alternate);
    } else {
        f_.put(compact);
    }
    // Needed in every case, also for an empty container: without it, whatever follows would stay
    // one level too deep.
    f_.depth_ = depth_;
}

}  // namespace detail

// ---- Credentials --------------------------------------------------------------------------------

void write_credentials(Formatter& f, Credentials kind, std::string_view identity) {
    struct Form {
        std::string_view name;
        bool masked_secret;  // ", ****" after the identity
    };
    static constexpr Form kForms[] = {
        {"Password", true}, {"CardId", true},   {"ShortId", false}, {"UserName", false},
        {"Email", false},   {"IDToken", false}, {"Unknown", false},
    };
    // The kind is used as the index, so the rows must keep the order of the enumeration, and each
    // new kind needs a row.
    const Form& form = kForms[static_cast<std::size_t>(kind)];
    f.raw(form.name).raw("(");
    // Here the identity is the token itself, so it is not printed at all.
    if (kind == Credentials::IdToken) {
        f.raw("***");
    } else {
        // Escaped but without quotes: a password login for bob reads Password(bob, ****), a user
        // name UserName(bob).
        f.str_unquoted(identity);
        if (form.masked_secret) f.raw(", ****");
    }
    f.raw(")");
}

std::string credentials_text(Credentials kind, std::string_view identity) {
    std::string out;
    StringSink sink(out);
    Formatter f(sink);
    write_credentials(f, kind, identity);
    return out;
}

}  // namespace wire::debug
