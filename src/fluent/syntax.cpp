/*
 * Turns FTL text into entries and errors in two layers. Parser cuts the text into lines, finds
 * where each entry starts and gathers the lines of its values, and LineParser splits each of those
 * lines into text and placeables. Errors travel upwards as Failure values held in variants. Only
 * run() turns them into ParseErrors with a line number, after which it skips ahead to the next
 * possible entry. The lines are views into the caller's text, while the resulting entries own
 * their strings.
 */
#include "fluent/syntax.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "commons/hex.h"
#include "commons/utf8.h"

namespace fluent {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_id_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '_' || c == '-';
}
bool is_blank_line(std::string_view line) {
    return line.find_first_not_of(' ') == std::string_view::npos;
}
// The first column of a line that can begin an entry: where recovery resumes.
bool starts_entry(std::string_view line) {
    return !line.empty() && (is_alpha(line[0]) || line[0] == '-' || line[0] == '#');
}

// Carries no position, because the code that detects a problem may know only its own line; run()
// adds the number of the entry's first line.
struct Failure {
    std::string message;
};

// Reads one line's text and placeables; stops at the end of the line.
class LineParser {
public:
    // One parser sees one line, so a placeable has to close on the line where it opens. The text
    // is only viewed and must outlive the parser.
    explicit LineParser(std::string_view text) : text_(text) {}

    // Characters collect in `run`, which is flushed before each placeable and at the end of the
    // line. "a {$b} c" thus gives "a ", the variable b and " c", with no empty text elements.
    std::variant<std::vector<PatternElement>, Failure> elements() {
        std::vector<PatternElement> out;
        std::string run;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '}') return Failure{"Unbalanced closing brace in text"};
            if (c != '{') {
                run += c;
                ++pos_;
                continue;
            }
            if (!run.empty()) out.emplace_back(std::exchange(run, {}));
            auto expression = placeable();
            if (auto* failure = std::get_if<Failure>(&expression)) return std::move(*failure);
            out.emplace_back(std::get<Expression>(std::move(expression)));
        }
        if (!run.empty()) out.emplace_back(std::move(run));
        return out;
    }

private:
    void skip_blank() {
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    }
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    // Returns an empty string without moving when the next character is not a letter; the callers
    // turn that into their own error.
    std::string identifier() {
        std::string id;
        if (pos_ < text_.size() && is_alpha(text_[pos_])) {
            while (pos_ < text_.size() && is_id_char(text_[pos_])) id += text_[pos_++];
        }
        return id;
    }

    // Expects pos_ on the opening brace and, on success, leaves it just past the closing one.
    std::variant<Expression, Failure> placeable() {
        ++pos_;  // "{"
        skip_blank();
        auto expression = inline_expression();
        if (std::holds_alternative<Failure>(expression)) return expression;
        skip_blank();
        // Has to come before the brace check, which would otherwise report a select expression as
        // a missing brace.
        if (text_.substr(pos_).starts_with("->")) return Failure{"Select expressions are not supported"};
        if (!at('}')) return Failure{"Expected a closing brace"};
        ++pos_;
        return expression;
    }

    // nullopt means there is no dot, while an empty string means a dot without a name after it,
    // which the caller rejects.
    std::optional<std::string> attribute_accessor() {
        if (!at('.')) return std::nullopt;
        ++pos_;
        return identifier();
    }

    std::variant<Expression, Failure> inline_expression() {
        if (pos_ >= text_.size()) return Failure{"Expected an expression"};
        const char c = text_[pos_];
        if (c == '"') return string_literal();
        // Tested before the term case because both can begin with "-": "-3" is a number, "-brand"
        // a term.
        if (is_digit(c) || (c == '-' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1]))) return number();
        if (c == '$') {
            ++pos_;
            auto name = identifier();
            if (name.empty()) return Failure{"Expected a variable name"};
            return VariableReference{std::move(name)};
        }
        // A nested placeable leaves no trace in the result: "{ { $x } }" gives the same expression
        // as "{ $x }".
        if (c == '{') {
            auto inner = placeable();
            return inner;
        }
        const bool term = c == '-';
        if (term) ++pos_;
        auto id = identifier();
        if (id.empty()) return Failure{"Expected an expression"};
        // The dot must follow the identifier directly. In "{ msg .attr }" no attribute is found,
        // and placeable() then fails on the dot where it expects the closing brace.
        auto attribute = attribute_accessor();
        if (attribute && attribute->empty()) return Failure{"Expected an attribute name"};
        skip_blank();
        if (at('(')) return Failure{term ? "Term arguments are not supported" : "Function calls are not supported"};
        if (term) return TermReference{std::move(id), std::move(attribute)};
        return MessageReference{std::move(id), std::move(attribute)};
    }

    // Called only on a digit or on "-" with a digit behind it, so there is at least one digit
    // before any point. The text is kept as written, so "3.50" keeps its zero.
    std::variant<Expression, Failure> number() {
        std::string digits;
        if (at('-')) digits += text_[pos_++];
        while (pos_ < text_.size() && is_digit(text_[pos_])) digits += text_[pos_++];
        if (at('.')) {
            digits += text_[pos_++];
            const std::size_t before = digits.size();
            while (pos_ < text_.size() && is_digit(text_[pos_])) digits += text_[pos_++];
            if (digits.size() == before) return Failure{"Expected digits after the decimal point"};
        }
        return NumberLiteral{std::move(digits)};
    }

    // Braces have no meaning in here, which is how a value can hold a literal one: {"{"}. In plain
    // text, elements() would take it as the start of a placeable or reject it.
    std::variant<Expression, Failure> string_literal() {
        ++pos_;  // opening quote
        std::string value;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char c = text_[pos_++];
            if (c != '\\') {
                value += c;
                continue;
            }
            // A backslash at the very end of the line leaves the loop and is reported below as an
            // unterminated literal.
            if (pos_ >= text_.size()) break;
            c = text_[pos_++];
            if (c == '\\' || c == '"') {
                value += c;
                continue;
            }
            // Width 0 marks an unknown escape. Checking the full width here also lets the digit
            // loop read without a bounds check of its own.
            const std::size_t width = c == 'u' ? 4 : c == 'U' ? 6 : 0;
            if (width == 0 || pos_ + width > text_.size()) return Failure{"Unknown escape sequence in a string literal"};
            std::uint32_t cp = 0;
            for (std::size_t k = 0; k < width; ++k) {
                const char h = text_[pos_++];
                const int digit = commons::hex::value_of(h);
                if (digit < 0) return Failure{"Invalid Unicode escape in a string literal"};
                cp = cp * 16 + static_cast<std::uint32_t>(digit);
            }
            // Surrogates and values above 0x10FFFF are not characters UTF-8 can encode, so they
            // become U+FFFD instead of failing the entry.
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
            commons::utf8::append(value, cp);
        }
        if (!at('"')) return Failure{"Unterminated string literal"};
        ++pos_;
        return StringLiteral{std::move(value)};
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

class Parser {
public:
    explicit Parser(std::string_view text) {
        if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
        std::size_t start = 0;
        // With "<=", empty text or text ending in "\n" yields a last empty line, which run() skips
        // as blank.
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(start, end - start);
            // A "\r" left in place would make an empty line count as non-blank, since only spaces
            // are blank here.
            if (line.ends_with('\r')) line.remove_suffix(1);
            lines_.push_back(line);
            start = end + 1;
        }
    }

    Resource run() {
        Resource resource;
        std::size_t i = 0;
        while (i < lines_.size()) {
            const std::string_view line = lines_[i];
            if (is_blank_line(line)) {
                ++i;
                continue;
            }
            // This failure stands when the line starts with anything else, such as a digit, "=" or
            // a space.
            std::variant<Entry, Failure> outcome = Failure{"Expected an entry start"};
            std::size_t next = i + 1;
            if (line[0] == '#') {
                if (is_comment(line)) {
                    ++i;
                    continue;
                }
                outcome = Failure{"Expected a blank after the comment sign"};
            } else if (is_alpha(line[0]) || line[0] == '-') {
                outcome = entry(i, next);
            }
            if (auto* parsed = std::get_if<Entry>(&outcome)) {
                resource.entries.push_back(std::move(*parsed));
                i = next;
                continue;
            }
            resource.errors.push_back({i + 1, std::get<Failure>(std::move(outcome)).message});
            // `next` may already be past the continuation lines and attributes that entry()
            // consumed. The lines after it that cannot start an entry are dropped too, so a broken
            // entry of several lines gives a single error.
            i = std::max(i + 1, next);
            while (i < lines_.size() && !starts_entry(lines_[i])) ++i;
        }
        return resource;
    }

private:
    static bool is_comment(std::string_view line) {
        // For a line of nothing but "#" the search gives npos, which min turns into the line's
        // length. "###" is therefore a comment and "####" is not.
        const std::size_t hashes = std::min(line.find_first_not_of('#'), line.size());
        return hashes <= 3 && (hashes == line.size() || line[hashes] == ' ');
    }

    // A line that continues a pattern: indented, and not the start of an attribute or a variant.
    bool continues(std::size_t i) const {
        const std::string_view line = lines_[i];
        if (line.empty() || line[0] != ' ') return false;
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string_view::npos) return false;
        const char c = line[first];
        // An indented line with one of these first ends the pattern. entry() picks up the "."
        // lines; after a value that parsed, run() reports the others as a failed entry start.
        return c != '.' && c != '[' && c != '*' && c != '}';
    }

    // The pattern that begins with `inline_text` (the rest of the line of "=") and goes on over the indented
    // lines from `i`; `i` ends on the first line after it.
    std::variant<std::optional<Pattern>, Failure> pattern(std::string_view inline_text, std::size_t& i) {
        std::vector<std::string_view> texts;  // the lines' texts, indentation removed below
        std::vector<std::size_t> indents;
        const bool has_inline = !is_blank_line(inline_text);
        std::size_t j = i;
        std::size_t end = i;  // one past the last continuation line
        // `j` runs ahead over blank lines, but `end` moves only when a continuation line follows
        // them. Blank lines between two continuation lines thus belong to the value, and those
        // after the last one do not.
        while (j < lines_.size()) {
            if (continues(j)) {
                end = ++j;
                continue;
            }
            if (is_blank_line(lines_[j])) {
                ++j;
                continue;
            }
            break;
        }
        // The smallest indentation of the non-blank continuation lines; the inline text does not
        // count. With lines indented by 4 and 6 spaces it is 4, and the second line keeps 2.
        std::size_t common = std::string_view::npos;
        for (std::size_t k = i; k < end; ++k) {
            if (is_blank_line(lines_[k])) continue;
            common = std::min(common, lines_[k].find_first_not_of(' '));
        }
        for (std::size_t k = i; k < end; ++k) {
            const std::string_view line = lines_[k];
            // A blank line can be shorter than the common indentation, and substr() throws when it
            // starts past the end.
            texts.push_back(is_blank_line(line) ? std::string_view() : line.substr(common));
        }
        i = end;
        // No value at all is not an error here: entry() decides, since a message may consist of
        // attributes alone.
        if (!has_inline && texts.empty()) return std::optional<Pattern>();

        std::vector<std::string_view> all;
        if (has_inline) all.push_back(inline_text);
        all.insert(all.end(), texts.begin(), texts.end());
        // The last line's trailing blanks end the value.
        while (!all.empty() && is_blank_line(all.back())) all.pop_back();
        // `all` still has a non-blank line here: either the inline text or the last continuation
        // line. Only this last line is trimmed; earlier lines keep their trailing blanks.
        all.back() = all.back().substr(0, all.back().find_last_not_of(' ') + 1);

        Pattern out;
        // Joins text to a preceding text element, so "first", "\n" and "second" end up as one
        // element. A new one begins only at the start or after a placeable.
        auto append_text = [&out](std::string text) {
            if (text.empty()) return;
            if (!out.elements.empty()) {
                if (auto* last = std::get_if<std::string>(&out.elements.back())) {
                    *last += text;
                    return;
                }
            }
            out.elements.emplace_back(std::move(text));
        };
        for (std::size_t k = 0; k < all.size(); ++k) {
            if (k > 0) append_text("\n");
            auto parsed = LineParser(all[k]).elements();
            if (auto* failure = std::get_if<Failure>(&parsed)) return std::move(*failure);
            for (auto& element : std::get<std::vector<PatternElement>>(parsed)) {
                if (auto* text = std::get_if<std::string>(&element)) {
                    append_text(std::move(*text));
                } else {
                    out.elements.push_back(std::move(element));
                }
            }
        }
        return std::optional<Pattern>(std::move(out));
    }

    // "id = value" from line i, with its continuation and attribute lines; `next` ends after them.
    std::variant<Entry, Failure> entry(std::size_t i, std::size_t& next) {
        std::string_view line = lines_[i];
        Entry out;
        out.term = line[0] == '-';
        std::size_t pos = out.term ? 1 : 0;
        // Line `i` must not be empty, which run() ensures. A lone "-" or "- x" fails here.
        if (pos >= line.size() || !is_alpha(line[pos])) return Failure{"Expected an identifier"};
        while (pos < line.size() && is_id_char(line[pos])) out.id += line[pos++];
        while (pos < line.size() && line[pos] == ' ') ++pos;
        if (pos >= line.size() || line[pos] != '=') return Failure{"Expected \"=\" after the identifier"};
        ++pos;
        while (pos < line.size() && line[pos] == ' ') ++pos;

        next = i + 1;
        auto value = pattern(line.substr(pos), next);
        if (auto* failure = std::get_if<Failure>(&value)) return std::move(*failure);
        out.value = std::get<std::optional<Pattern>>(std::move(value));

        while (next < lines_.size()) {
            // Looks past blank lines with `k` and moves `next` only once an attribute is found
            // there.
            std::size_t k = next;
            while (k < lines_.size() && is_blank_line(lines_[k])) ++k;
            if (k >= lines_.size()) break;
            const std::string_view attr_line = lines_[k];
            const std::size_t first = attr_line.find_first_not_of(' ');
            // The dot must be indented; in the first column it does not belong to the entry.
            if (first == 0 || first == std::string_view::npos || attr_line[first] != '.') break;
            std::size_t p = first + 1;
            std::string name;
            if (p < attr_line.size() && is_alpha(attr_line[p])) {
                while (p < attr_line.size() && is_id_char(attr_line[p])) name += attr_line[p++];
            }
            if (name.empty()) return Failure{"Expected an attribute name"};
            while (p < attr_line.size() && attr_line[p] == ' ') ++p;
            if (p >= attr_line.size() || attr_line[p] != '=') return Failure{"Expected \"=\" after the attribute name"};
            ++p;
            while (p < attr_line.size() && attr_line[p] == ' ') ++p;
            next = k + 1;
            auto attr_value = pattern(attr_line.substr(p), next);
            if (auto* failure = std::get_if<Failure>(&attr_value)) return std::move(*failure);
            auto& parsed = std::get<std::optional<Pattern>>(attr_value);
            if (!parsed) return Failure{"Expected a value for attribute ." + name};
            // emplace() does not overwrite, so of two attributes with the same name the first
            // stays.
            out.attributes.emplace(std::move(name), std::move(*parsed));
        }
        // Checked after the attributes because a message needs a value or an attribute, while a
        // term needs a value even when it has attributes.
        if (out.term && !out.value) return Failure{"Expected a value for term -" + out.id};
        if (!out.value && out.attributes.empty()) return Failure{"Expected a value for message " + out.id};
        return out;
    }

    // Views into the text given to the constructor, which must outlive the parser. Indexes are
    // 0-based, so run() adds 1 for errors.
    std::vector<std::string_view> lines_;
};

}  // namespace

Resource parse(std::string_view text) {
    return Parser(text).run();
}

}  // namespace fluent
