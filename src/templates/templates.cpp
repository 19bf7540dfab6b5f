/*
 * Turns Handlebars templates into text in two stages, compiling and rendering. compile() has the
 * Lexer cut the source into tokens, lets apply_whitespace_rules() trim the texts between tags, and
 * has build() nest them into a tree of Nodes, using CallParser for the inside of a tag. A Renderer
 * then walks the tree, resolving paths through a chain of Frames and calling helpers with
 * evaluated JSON. Errors travel as return values, as Failure while compiling and as commons::Err
 * after that. Helpers and partials are looked up by name while rendering, so a template may be
 * registered before the ones it uses.
 */
#include "templates/templates.h"

#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace templates {

// ---- values -------------------------------------------------------------------------------------------------

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The input is read once and the entities go to a separate string, so the & of an inserted
    // entity isn't escaped again: a<b gives a&lt;b, while an & already in the input becomes &amp;.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#x27;"; break;
            case '`': out += "&#x60;"; break;
            case '=': out += "&#x3D;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

// Prints a number as JavaScript would: 3.0 gives "3", 2.5 gives "2.5", and an integer keeps its
// digits without passing through a double.
std::string number_text(const Json& value) {
    if (value.is_number_integer()) return value.dump();
    const double d = value.get<double>();
    // NaN and the infinities are handled before dump(), which would write them as null because
    // JSON has no form for them.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    // Whole values below 1e21 are written out in full; from there on JavaScript changes to an
    // exponent too.
    if (d == std::floor(d) && std::fabs(d) < 1e21) return fmt::format("{:.0f}", d);
    return value.dump();  // shortest text that reads back, as JavaScript prints it
}

}  // namespace

// Decides #if, #unless and #with, and also the and, or and not helpers. An empty list is false but
// an empty object is true, as in Handlebars.
bool truthy(const Json& value) {
    if (value.is_null() || value.is_discarded()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_array()) return !value.empty();
    return true;
}

// The text is made before the value is moved away; the other order would describe an emptied
// value. Text serves direct output, value serves an enclosing expression.
Output value_output(Json value) {
    std::string text = to_text(value);
    return Output{std::move(text), true, std::move(value)};
}

// Nested lists are flattened by the recursion, and null leaves an empty place: [1,[2,3],null]
// gives "1,2,3,".
std::string to_text(const Json& value) {
    if (value.is_null() || value.is_discarded()) return "";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number()) return number_text(value);
    if (value.is_array()) {
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) out += ',';
            out += to_text(value[i]);
        }
        return out;
    }
    return "[object Object]";
}

// ---- syntax tree --------------------------------------------------------------------------------------------

struct Path {
    std::size_t up = 0;              // "../" segments
    bool data = false;               // @name
    std::vector<std::string> parts;  // empty for "this"
    // The path as written, kept for error messages, since the parts no longer show its separators
    // or brackets.
    std::string original;
};

// Declared ahead because a Param may hold a sub-expression, which itself holds Params. The
// shared_ptr breaks the cycle, and copies of a Param share one constant tree.
struct SubExpression;
using Param = std::variant<Json, Path, std::shared_ptr<const SubExpression>>;  // a literal, a path, (helper ...)
using Hash = std::vector<std::pair<std::string, Param>>;

struct SubExpression {
    std::string helper;
    std::vector<Param> params;
    Hash hash;
};

// Declared ahead because Block and InlinePartial contain lists of Nodes. std::vector accepts an
// element type that is completed later.
struct Node;
using Nodes = std::vector<Node>;

struct Mustache {
    Path name;  // a helper's name or the value's path
    std::vector<Param> params;
    Hash hash;
    // Cleared for {{{x}}} and {{&x}}. A helper's result is escaped only if its own Output asks for
    // it as well.
    bool escape = true;
};

// Has no hash because build() refuses hash arguments on the built-in blocks.
struct Block {
    std::string helper;
    std::vector<Param> params;
    Nodes body;
    Nodes inverse;
};

// {{{{helper params}}}}text{{{{/helper}}}}: the helper gets the text as it is written.
struct RawBlock {
    std::string helper;
    std::vector<Param> params;
    Hash hash;
    std::string text;
};

struct Partial {
    std::string name;
    std::optional<Param> context;
    Hash hash;
    std::string indent;  // the whitespace before a partial alone on its line
};

// {{#*inline "name"}}body{{/inline}}: a partial of the block it stands in.
struct InlinePartial {
    std::string name;
    Nodes body;
};

struct Node {
    std::variant<std::string, Mustache, Block, RawBlock, Partial, InlinePartial> v;
};

// While rendering, the Renderer holds pointers to these nodes and views of their names, so a tree
// must stay alive and unchanged until the rendering is over.
class Template {
public:
    explicit Template(Nodes nodes) : nodes(std::move(nodes)) {}
    Nodes nodes;
};

namespace {

// ---- tokens -------------------------------------------------------------------------------------------------

enum class TagKind { Comment, Mustache, Raw, Open, Close, Else, RawBlock, Partial, OpenInline };

// For text only text and original count, for a tag the rest. A tag's text still holds name and
// parameters in one piece, which build() takes apart.
struct Token {
    bool is_text = true;
    std::string text;  // text, or the tag's inside without its sigils
    TagKind kind = TagKind::Mustache;
    bool strip_before = false, strip_after = false;
    std::size_t line = 1, column = 1;
    std::string original;  // a text as written, before whitespace control took from it
    std::string body;      // a raw block's text
    std::string indent;    // a standalone partial's indentation
};

// A type of its own, so that a variant can hold an error beside an ordinary std::string, as word()
// returns.
struct Failure {
    std::string message;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
// True for an empty string, which lets a tag directly after a line break count as the first thing
// on its line.
bool all_space(std::string_view s) {
    for (char c : s) {
        if (!is_space(c)) return false;
    }
    return true;
}

// Reads the source once from front to back. The position moves only through advance(), which keeps
// line and column in step with it, so an instance is good for one run().
class Lexer {
public:
    explicit Lexer(std::string_view source) : src_(source) {}

    std::variant<std::vector<Token>, Failure> run() {
        std::vector<Token> tokens;
        std::string text;
        // Ends the text gathered so far and keeps an untouched copy in original. Without the test
        // for empty text, two adjacent tags would get an empty token between them, and the
        // whitespace rules look at direct neighbours.
        auto flush = [&] {
            if (text.empty()) return;
            Token t;
            t.text = std::exchange(text, {});
            t.original = t.text;
            tokens.push_back(std::move(t));
        };
        while (pos_ < src_.size()) {
            if (src_.compare(pos_, 3, "\\{{") == 0) {
                // An escaped mustache is text up to and including its closing braces.
                const std::size_t end = src_.find("}}", pos_ + 3);
                // Without closing braces the rest of the source is text. For \{{n}} the braces are
                // found at 4, stop is 6, and the five characters from index 1 are copied, which
                // drops the backslash.
                const std::size_t stop = end == std::string_view::npos ? src_.size() : end + 2;
                text.append(src_.substr(pos_ + 1, stop - pos_ - 1));
                advance(stop - pos_);
                continue;
            }
            if (src_.compare(pos_, 2, "{{") != 0) {
                text += src_[pos_];
                advance(1);
                continue;
            }
            // The text before a tag must become a token first, to keep the order of the source.
            flush();
            // Four braces are tested first, since read_tag() would take them for two braces
            // followed by a triple-brace tag.
            auto tag = src_.compare(pos_, 4, "{{{{") == 0 ? read_raw_block() : read_tag();
            if (auto* failure = std::get_if<Failure>(&tag)) return std::move(*failure);
            tokens.push_back(std::get<Token>(std::move(tag)));
        }
        flush();
        return tokens;
    }

private:
    // Stops at the end of the source even if n reaches further. Columns count bytes from 1.
    void advance(std::size_t n) {
        for (std::size_t i = 0; i < n && pos_ < src_.size(); ++i, ++pos_) {
            if (src_[pos_] == '\n') {
                ++line_;
                column_ = 1;
            } else {
                ++column_;
            }
        }
    }

    Failure fail(std::size_t line, std::size_t column, std::string_view what) const {
        return Failure{fmt::format("{} at {}:{}", what, line, column)};
    }

    // {{{{name params}}}} up to the first {{{{/name}}}}; what lies between is text, tags included.
    std::variant<Token, Failure> read_raw_block() {
        Token t;
        t.is_text = false;
        t.kind = TagKind::RawBlock;
        t.line = line_;
        t.column = column_;
        advance(4);
        const std::size_t end = src_.find("}}}}", pos_);
        if (end == std::string_view::npos) return fail(t.line, t.column, "Unclosed raw block");
        // Holds the name and the parameters; build() parses them later, but the name is needed
        // here already to find the end of the block.
        t.text = std::string(src_.substr(pos_, end - pos_));
        advance(end + 4 - pos_);
        const std::size_t first = t.text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) return fail(t.line, t.column, "Empty raw block");
        if (t.text[first] == '/') return fail(t.line, t.column, "Unexpected raw block end");
        const std::size_t last = t.text.find_first_of(" \t\r\n", first);
        const std::string name = t.text.substr(first, last == std::string::npos ? std::string::npos : last - first);
        // The closing tag must match without blanks, and its first occurrence ends the block. A
        // raw block therefore can't contain another one of the same name.
        const std::string closing = "{{{{/" + name + "}}}}";
        const std::size_t stop = src_.find(closing, pos_);
        if (stop == std::string_view::npos) return fail(t.line, t.column, fmt::format("Unclosed raw block {}", name));
        t.body = std::string(src_.substr(pos_, stop - pos_));
        advance(stop + closing.size() - pos_);
        return t;
    }

    std::variant<Token, Failure> read_tag() {
        Token t;
        t.is_text = false;
        t.line = line_;
        t.column = column_;
        advance(2);
        // The tilde stands before the sigil, as in {{~#if x}}, so it has to be taken off before
        // the switch below.
        if (pos_ < src_.size() && src_[pos_] == '~') {
            t.strip_before = true;
            advance(1);
        }
        std::string_view closing = "}}";
        // A comment of this form may contain }}, so its end is searched as --}} or --~}} and not
        // as plain braces.
        if (src_.compare(pos_, 3, "!--") == 0) {
            const std::size_t end = src_.find("--", pos_ + 3);
            std::size_t stop = end;
            while (stop != std::string_view::npos && src_.compare(stop, 4, "--}}") != 0 &&
                   src_.compare(stop, 5, "--~}}") != 0) {
                // Moves on by one character and not two, so that a run of dashes is handled: in
                // ---}} the match at the first dash fails and the one at the second succeeds.
                stop = src_.find("--", stop + 1);
            }
            if (stop == std::string_view::npos) return fail(t.line, t.column, "Unclosed comment");
            t.kind = TagKind::Comment;
            // Stops in front of the closing braces or the tilde, so the common code below reads
            // them as for any other tag.
            advance(stop + 2 - pos_);
        } else if (pos_ < src_.size()) {
            switch (src_[pos_]) {
                case '!':
                    t.kind = TagKind::Comment;
                    advance(1);
                    break;
                case '{':
                    t.kind = TagKind::Raw;
                    // Three braces have to close the tag; with two, the third would be left in the
                    // text that follows.
                    closing = "}}}";
                    advance(1);
                    break;
                case '&':
                    t.kind = TagKind::Raw;
                    advance(1);
                    break;
                case '#':
                    t.kind = TagKind::Open;
                    advance(1);
                    break;
                case '/':
                    t.kind = TagKind::Close;
                    advance(1);
                    break;
                case '>':
                    t.kind = TagKind::Partial;
                    advance(1);
                    break;
                case '^': return fail(t.line, t.column, "Inverse sections are not supported");
                case '*': return fail(t.line, t.column, "Decorators other than #*inline are not supported");
                default: t.kind = TagKind::Mustache;
            }
            if (t.kind == TagKind::Open && pos_ < src_.size() && src_[pos_] == '>') {
                return fail(t.line, t.column, "Partial blocks are not supported");
            }
            // The star is recognised only after #, and what remains of the tag is the word inline
            // with its name, which build() checks.
            if (t.kind == TagKind::Open && pos_ < src_.size() && src_[pos_] == '*') {
                t.kind = TagKind::OpenInline;
                advance(1);
            }
        }
        const std::size_t end = src_.find(closing, pos_);
        if (end == std::string_view::npos) return fail(t.line, t.column, "Unclosed mustache");
        std::string_view inside = src_.substr(pos_, end - pos_);
        if (inside.ends_with('~')) {
            t.strip_after = true;
            inside.remove_suffix(1);
        }
        // A comment's text is dropped, as nothing later reads it; its token stays because it may
        // take a line with it.
        if (t.kind != TagKind::Comment) t.text = std::string(inside);
        advance(end + closing.size() - pos_);
        if (t.kind == TagKind::Mustache) {
            const std::size_t first = t.text.find_first_not_of(" \t\r\n");
            const std::size_t last = t.text.find_last_not_of(" \t\r\n");
            // Only the bare word counts, with blanks around it allowed, as in {{ else }}.
            if (first != std::string::npos && t.text.substr(first, last - first + 1) == "else") t.kind = TagKind::Else;
        }
        return t;
    }

    std::string_view src_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1, column_ = 1;
};

// {{~ and ~}} take the whitespace next to them; block, else and comment tags alone on their line take the line.
void apply_whitespace_rules(std::vector<Token>& tokens) {
    // The two passes must keep this order. Only text shrinks and no token is removed, so indices
    // stay valid throughout; texts that end up empty are passed over by build().
    const std::size_t n = tokens.size();
    for (std::size_t k = 0; k < n; ++k) {
        Token& t = tokens[k];
        if (t.is_text) continue;
        if (t.strip_before && k > 0 && tokens[k - 1].is_text) {
            auto& prev = tokens[k - 1].text;
            // If the text is blank throughout, the search gives npos, and adding 1 wraps to 0, so
            // the whole text goes.
            prev.erase(prev.find_last_not_of(" \t\r\n\f\v") + 1);
        }
        if (t.strip_after && k + 1 < n && tokens[k + 1].is_text) {
            auto& next = tokens[k + 1].text;
            // The minimum turns npos, found in a text of blanks only, into the full length.
            next.erase(0, std::min(next.find_first_not_of(" \t\r\n\f\v"), next.size()));
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        const Token& t = tokens[k];
        // Tags that print something, and raw blocks, leave their line alone even when nothing else
        // stands on it.
        if (t.is_text || t.kind == TagKind::Mustache || t.kind == TagKind::Raw || t.kind == TagKind::RawBlock) continue;
        // The first token of the source begins a line without needing a line break before it.
        bool prev_ok = k == 0;
        // Whether a tag stands alone is judged on the text as written, as Handlebars does.
        if (!prev_ok && tokens[k - 1].is_text) {
            const std::string& prev = tokens[k - 1].original;
            const std::size_t nl = prev.rfind('\n');
            // Without a line break the text before the tag must be blank and the very start of the
            // source, or some other tag stands earlier on the line. With one, the part from the
            // last break on must be blank.
            prev_ok =
                nl == std::string::npos ? (k == 1 && all_space(prev)) : all_space(std::string_view(prev).substr(nl));
        }
        bool next_ok = k + 1 == n;
        if (!next_ok && tokens[k + 1].is_text) {
            const std::string& next = tokens[k + 1].original;
            const std::size_t nl = next.find('\n');
            // The mirror image of the test above: up to the next line break, or up to the end of
            // the source if this is the last text.
            next_ok = nl == std::string::npos ? (k + 2 == n && all_space(next))
                                              : all_space(std::string_view(next).substr(0, nl));
        }
        if (!prev_ok || !next_ok) continue;
        if (k > 0) {
            // The neighbour is a text here, because prev_ok can hold for k > 0 only if it is.
            // Blanks and tabs are removed back to the line break, which itself stays.
            auto& prev = tokens[k - 1].text;
            const std::size_t keep = prev.find_last_not_of(" \t");
            const std::size_t from = keep == std::string::npos ? 0 : keep + 1;
            // Has to be read before the erase below, which removes these same characters.
            if (t.kind == TagKind::Partial) tokens[k].indent = prev.substr(from);
            prev.erase(from);
        }
        if (k + 1 < n) {
            auto& next = tokens[k + 1].text;
            // Takes the blanks and then one line ending, either \n or \r\n. Blank lines after that
            // stay: from "  \r\n\nx" four characters go and "\nx" is left.
            std::size_t cut = std::min(next.find_first_not_of(" \t"), next.size());
            if (cut < next.size() && next[cut] == '\r') ++cut;
            if (cut < next.size() && next[cut] == '\n') ++cut;
            next.erase(0, cut);
        }
    }
}

// ---- expressions --------------------------------------------------------------------------------------------

std::variant<Path, Failure> parse_path(std::string_view text) {
    // Splits a path at dots and slashes after taking off its prefixes: ../obj.inner gives up = 1
    // and the parts obj and inner, and @root.n sets data with the parts root and n.
    Path p;
    p.original = std::string(text);
    std::string_view rest = text;
    if (rest.starts_with('@')) {
        p.data = true;
        rest.remove_prefix(1);
    }
    // Comes after the @, so @../index is read as the index of an enclosing frame.
    while (rest.starts_with("../")) {
        ++p.up;
        rest.remove_prefix(3);
    }
    if (rest.starts_with("./")) rest.remove_prefix(2);
    std::size_t start = 0;
    // The loop runs once more when start equals the size, so that a trailing separator shows as an
    // empty part and is refused: a. fails, and so does ../ on its own.
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("./", start);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        // Brackets allow a name that would otherwise be read differently, such as [true] or [12].
        // Empty brackets fail the next test.
        if (part.starts_with('[') && part.ends_with(']') && part.size() >= 2) part = part.substr(1, part.size() - 2);
        if (part.empty()) return Failure{fmt::format("Invalid path: {}", text)};
        // A leading this stands for the context and adds no part, so this.n equals n and this
        // alone leaves the list empty. After @ it is an ordinary name.
        if (!(part == "this" && p.parts.empty() && !p.data)) p.parts.emplace_back(part);
        if (end == rest.size()) break;
        start = end + 1;
    }
    return p;
}

std::variant<Param, Failure> parse_word(const std::string& word) {
    // word() returns a literal with both its quotes, so cutting one character from each end is
    // valid even for "".
    if (word.front() == '"' || word.front() == '\'') return Param(Json(word.substr(1, word.size() - 2)));
    if (word == "true") return Param(Json(true));
    if (word == "false") return Param(Json(false));
    if (word == "null" || word == "undefined") return Param(Json(nullptr));
    const bool numeric = (std::isdigit(static_cast<unsigned char>(word[0])) != 0) ||
                         (word.size() > 1 && word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1])) != 0);
    if (numeric) {
        // A word that begins like a number but isn't one in JSON, such as 2nd, goes on to be read
        // as a path.
        Json number = Json::parse(word, nullptr, false);
        if (number.is_number()) return Param(std::move(number));
    }
    auto path = parse_path(word);
    if (auto* failure = std::get_if<Failure>(&path)) return std::move(*failure);
    return Param(std::get<Path>(std::move(path)));
}

struct Call {
    std::string name;  // as written: a path, or a quoted literal (which only a partial takes as a name)
    std::vector<Param> params;
    Hash hash;
};

// A tag's inside: a name, then parameters, then key=value pairs; a parameter or a value may be a
// sub-expression in parentheses, nested as deep as written.
class CallParser {
public:
    // Keeps only a view, so the text must outlive the parser. The names and values in the
    // resulting Call are copies.
    explicit CallParser(std::string_view text) : text_(text) {}

    std::variant<Call, Failure> run() {
        auto call = parse(false);
        if (auto* failure = std::get_if<Failure>(&call)) return std::move(*failure);
        return call;
    }

private:
    // Reads one call, and param() calls it again for a parenthesis. A nested call ends at its )
    // and consumes it; the outermost one ends with the text, so either sign in the wrong place is
    // an error.
    std::variant<Call, Failure> parse(bool nested) {
        skip_space();
        if (at_end() || text_[i_] == ')') return Failure{nested ? "Empty sub-expression" : "Empty mustache"};
        if (text_[i_] == '(') return Failure{"Expected a path or helper name"};
        auto name = word();
        if (auto* failure = std::get_if<Failure>(&name)) return std::move(*failure);
        Call call{std::get<std::string>(std::move(name)), {}, {}};
        while (true) {
            skip_space();
            if (at_end()) {
                if (nested) return Failure{"Unclosed sub-expression"};
                return call;
            }
            if (text_[i_] == ')') {
                if (!nested) return Failure{"Unexpected )"};
                ++i_;
                return call;
            }
            // The key has to be tried before the value, since word() rejects an = in a bare word.
            std::string key = hash_key();
            auto value = param();
            if (auto* failure = std::get_if<Failure>(&value)) return std::move(*failure);
            if (!key.empty()) {
                // A repeated key is refused here because evaluate() would silently let the later
                // value win.
                for (const auto& [existing, unused] : call.hash) {
                    if (existing == key) return Failure{fmt::format("Hash argument {} given twice", key)};
                }
                call.hash.emplace_back(std::move(key), std::get<Param>(std::move(value)));
            } else if (!call.hash.empty()) {
                return Failure{"Parameters must come before the hash arguments"};
            } else {
                call.params.push_back(std::get<Param>(std::move(value)));
            }
        }
    }

    std::variant<Param, Failure> param() {
        skip_space();
        if (at_end() || text_[i_] == ')') return Failure{"Expected a value"};
        if (text_[i_] == '(') {
            // Counts the parentheses open at this moment and not the total, so many calls side by
            // side are fine: 32 levels pass and the 33rd fails.
            if (++depth_ > kSubExpressionDepth) {
                return Failure{fmt::format("Sub-expressions nested deeper than {}", kSubExpressionDepth)};
            }
            ++i_;
            auto inner = parse(true);
            --depth_;
            if (auto* failure = std::get_if<Failure>(&inner)) return std::move(*failure);
            auto& call = std::get<Call>(inner);
            // Only a partial may have a quoted name. front() is valid because word() fails instead
            // of returning an empty string.
            if (call.name.front() == '"' || call.name.front() == '\'') return Failure{"Expected a helper name"};
            return Param(std::make_shared<const SubExpression>(
                SubExpression{std::move(call.name), std::move(call.params), std::move(call.hash)}));
        }
        auto text = word();
        if (auto* failure = std::get_if<Failure>(&text)) return std::move(*failure);
        return parse_word(std::get<std::string>(text));
    }

    // "key=" before a value, consumed; nothing when the next word is no key.
    std::string hash_key() {
        // Looks ahead with its own index, so i_ stays put if no = follows. For level="warn" it
        // returns level and leaves i_ at the quote; for a plain n it returns nothing, and word()
        // reads n from its start.
        std::size_t j = i_;
        while (j < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[j])) != 0 || text_[j] == '_' ||
                                    text_[j] == '-' || text_[j] == '$')) {
            ++j;
        }
        if (j == i_ || j >= text_.size() || text_[j] != '=') return {};
        std::string key(text_.substr(i_, j - i_));
        i_ = j + 1;
        return key;
    }

    // A string literal with its quotes (an escaped quote taken as the quote), or a bare word up to a blank
    // or a parenthesis.
    std::variant<std::string, Failure> word() {
        // Reads text_[i_] without a test, so callers must have checked at_end() first, as parse()
        // and param() do.
        std::string out;
        if (text_[i_] == '"' || text_[i_] == '\'') {
            const char quote = text_[i_];
            out += text_[i_++];
            while (i_ < text_.size()) {
                // Only a backslash before the literal's own quote is special; before anything else
                // it stays. From "a\"b" comes "a"b", and parse_word() then removes just the outer
                // quotes.
                if (text_[i_] == '\\' && i_ + 1 < text_.size() && text_[i_ + 1] == quote) {
                    out += quote;
                    i_ += 2;
                    continue;
                }
                out += text_[i_];
                // The index moves past the quote before the return, so reading goes on after the
                // literal.
                if (text_[i_++] == quote) return out;
            }
            return Failure{"Unterminated string literal"};
        }
        // Stopping at parentheses leaves the ) of (len list) for parse() to see.
        while (i_ < text_.size() && !is_space(text_[i_]) && text_[i_] != '(' && text_[i_] != ')') {
            if (text_[i_] == '=') return Failure{"Unexpected ="};
            out += text_[i_++];
        }
        if (out.empty()) return Failure{"Expected a value"};
        return out;
    }

    void skip_space() {
        while (i_ < text_.size() && is_space(text_[i_]))
            ++i_;
    }
    bool at_end() const { return i_ >= text_.size(); }

    // Parsing and evaluation recurse once per level: a bound keeps a template from exhausting the stack.
    static constexpr std::size_t kSubExpressionDepth = 32;

    std::string_view text_;
    std::size_t i_ = 0;
    // The number of sub-expressions now open, shared by the nested parse() calls.
    std::size_t depth_ = 0;
};

std::variant<Call, Failure> parse_call(const std::string& inside) {
    return CallParser(inside).run();
}

// ---- parser -------------------------------------------------------------------------------------------------

constexpr std::string_view kBuiltinBlocks[] = {"if", "unless", "each", "with"};

// A path parameter or the name of a helper: no literal.
std::variant<Path, Failure> name_path(const std::string& name) {
    if (name.front() == '"' || name.front() == '\'') return Failure{"Expected a path or helper name"};
    return parse_path(name);
}

// Nests the flat tokens with a stack of open blocks instead of recursion. A block gathers its
// children while it lies on the stack and joins the enclosing list when its closing tag comes.
std::variant<Nodes, Failure> build(const std::vector<Token>& tokens) {
    struct Open {
        Block block;
        bool in_else = false;
        // An inline partial shares the stack with real blocks, and this flag decides which kind of
        // node is made at its end.
        bool is_inline = false;  // #*inline: block.params holds the partial's name
        std::size_t line, column;
    };
    std::vector<Open> stack;
    Nodes root;
    // Asked anew for each node, because opening, closing and else all change the target, and a
    // growing stack moves its elements.
    auto current = [&]() -> Nodes& {
        if (stack.empty()) return root;
        return stack.back().in_else ? stack.back().block.inverse : stack.back().block.body;
    };
    auto where = [](const Token& t) { return fmt::format(" at {}:{}", t.line, t.column); };
    for (const Token& t : tokens) {
        if (t.is_text) {
            if (!t.text.empty()) current().push_back(Node{t.text});
            continue;
        }
        if (t.kind == TagKind::Comment) continue;
        if (t.kind == TagKind::Else) {
            // A block has at most one else, and an inline partial has none, since it has no second
            // list of nodes to fill.
            if (stack.empty() || stack.back().in_else || stack.back().is_inline)
                return Failure{"Unexpected {{else}}" + where(t)};
            stack.back().in_else = true;
            continue;
        }
        if (t.kind == TagKind::Close) {
            std::string name = t.text;
            // In a name of blanks only the search gives npos, and erasing that many characters
            // empties it.
            name.erase(0, name.find_first_not_of(" \t\r\n"));
            name.erase(name.find_last_not_of(" \t\r\n") + 1);
            if (stack.empty()) return Failure{fmt::format("Unexpected {{{{/{}}}}}{}", name, where(t))};
            if (stack.back().block.helper != name) {
                return Failure{fmt::format("{} doesn't match {}{}", stack.back().block.helper, name, where(t))};
            }
            // The block must leave the stack before current() is called, or it would be added to
            // itself instead of its parent.
            Open done = std::move(stack.back());
            stack.pop_back();
            if (done.is_inline) {
                // The parameter is known to be a non-empty text literal, because the OpenInline
                // case lets nothing else onto the stack.
                current().push_back(Node{InlinePartial{std::get<Json>(done.block.params[0]).get<std::string>(),
                                                       std::move(done.block.body)}});
            } else {
                current().push_back(Node{std::move(done.block)});
            }
            continue;
        }
        auto call = parse_call(t.text);
        // CallParser knows no positions, so the place where the tag starts is added here.
        if (auto* failure = std::get_if<Failure>(&call)) return Failure{failure->message + where(t)};
        auto& c = std::get<Call>(call);
        switch (t.kind) {
            case TagKind::Mustache:
            case TagKind::Raw: {
                auto name = name_path(c.name);
                if (auto* failure = std::get_if<Failure>(&name)) return Failure{failure->message + where(t)};
                current().push_back(Node{Mustache{std::get<Path>(std::move(name)), std::move(c.params),
                                                  std::move(c.hash), t.kind == TagKind::Mustache}});
                break;
            }
            case TagKind::RawBlock: {
                // The path is parsed only to reject a bad name; the node keeps the name as
                // written, since raw_block() looks it up whole.
                auto name = name_path(c.name);
                if (auto* failure = std::get_if<Failure>(&name)) return Failure{failure->message + where(t)};
                current().push_back(Node{RawBlock{c.name, std::move(c.params), std::move(c.hash), t.body}});
                break;
            }
            case TagKind::Partial: {
                std::string name = c.name;
                // The name isn't parsed as a path, so a/b, quoted or not, is looked up as the
                // single name a/b.
                if (name.front() == '"' || name.front() == '\'') name = name.substr(1, name.size() - 2);
                if (name.empty()) return Failure{"Expected a partial name" + where(t)};
                if (c.params.size() > 1) return Failure{"A partial takes one context at most" + where(t)};
                std::optional<Param> context;
                if (!c.params.empty()) context = std::move(c.params[0]);
                current().push_back(Node{Partial{std::move(name), std::move(context), std::move(c.hash), t.indent}});
                break;
            }
            case TagKind::OpenInline: {
                if (c.name != "inline") {
                    return Failure{fmt::format("Decorator \"{}\" is not supported{}", c.name, where(t))};
                }
                // The order of the tests matters: std::get would throw on a path, and get_ref on a
                // literal that is no text.
                const bool named = c.params.size() == 1 && std::holds_alternative<Json>(c.params[0]) &&
                                   std::get<Json>(c.params[0]).is_string() &&
                                   !std::get<Json>(c.params[0]).get_ref<const std::string&>().empty();
                if (!named || !c.hash.empty()) {
                    return Failure{"#*inline requires a partial name as its one argument" + where(t)};
                }
                // The name inline is stored as the helper so that the closing tag is checked like
                // that of any other block.
                stack.push_back(Open{Block{"inline", std::move(c.params), {}, {}}, false, true, t.line, t.column});
                break;
            }
            case TagKind::Open: {
                // Blocks other than the four built-in ones are refused while compiling, even if a
                // helper of that name is registered.
                bool known = false;
                for (auto b : kBuiltinBlocks)
                    known = known || b == c.name;
                if (!known) return Failure{fmt::format("Block helper \"{}\" is not supported{}", c.name, where(t))};
                if (c.params.size() != 1) {
                    return Failure{fmt::format("#{} requires exactly one argument{}", c.name, where(t))};
                }
                if (!c.hash.empty()) return Failure{fmt::format("#{} takes no hash arguments{}", c.name, where(t))};
                stack.push_back(Open{Block{c.name, std::move(c.params), {}, {}}, false, false, t.line, t.column});
                break;
            }
            default: break;
        }
    }
    if (!stack.empty()) {
        // The innermost open block is named, with the place of its opening tag.
        return Failure{fmt::format("Unclosed block #{} at {}:{}", stack.back().block.helper, stack.back().line,
                                   stack.back().column)};
    }
    return root;
}

// ---- rendering ----------------------------------------------------------------------------------------------

struct Frame {
    // Points to a value owned elsewhere. Frames live on the call stack and refer to their parents
    // there, so none may be kept beyond the rendering of its block.
    const Json* context;
    const Frame* parent;
    Json data;  // @index, @first, @last, @key
};

// A permanent null, so that lookup() can return a reference even when there is nothing to refer
// to.
const Json& missing() {
    static const Json none;
    return none;
}

// How deep partials may call partials: a partial that calls itself without end fails here, not on the stack.
constexpr std::size_t kPartialDepth = 64;

using Templates = std::map<std::string, std::shared_ptr<const Template>, std::less<>>;

// Serves a single rendering. It keeps references to the registry's maps and to the root context,
// while inline_ and depth_ describe the point the walk has reached and are restored on the way
// out.
class Renderer {
public:
    Renderer(const std::map<std::string, Helper, std::less<>>& helpers, const Templates& templates, const Json& root)
        : helpers_(helpers), templates_(templates), root_(root) {}

    commons::Result<void, std::string> nodes(const Nodes& list, const Frame& frame, std::string& out) {
        // The inline partials of a block serve the whole block, before their place too, and what it calls.
        std::size_t scopes = 0;
        for (const Node& node : list) {
            if (const auto* inline_partial = std::get_if<InlinePartial>(&node.v)) {
                inline_.emplace_back(inline_partial->name, &inline_partial->body);
                ++scopes;
            }
        }
        // The result is held instead of returned at once, so the scopes opened above are removed
        // after a failure too.
        auto result = render_list(list, frame, out);
        inline_.resize(inline_.size() - scopes);
        return result;
    }

private:
    commons::Result<void, std::string> render_list(const Nodes& list, const Frame& frame, std::string& out) {
        // An InlinePartial matches none of the branches: nodes() has already brought it into
        // scope, and its place prints nothing.
        for (const Node& node : list) {
            if (const auto* text = std::get_if<std::string>(&node.v)) {
                out += *text;
            } else if (const auto* m = std::get_if<Mustache>(&node.v)) {
                VORTA_TRY(mustache(*m, frame, out));
            } else if (const auto* b = std::get_if<Block>(&node.v)) {
                VORTA_TRY(block(*b, frame, out));
            } else if (const auto* raw = std::get_if<RawBlock>(&node.v)) {
                VORTA_TRY(raw_block(*raw, frame, out));
            } else if (const auto* partial = std::get_if<Partial>(&node.v)) {
                VORTA_TRY(render_partial(*partial, frame, out));
            }
        }
        return {};
    }

    // Returns a reference into the context, a frame's data, length_ or the shared null, so nothing
    // is copied here. A path that leads nowhere is no error but gives null.
    const Json& lookup(const Path& path, const Frame& frame) const {
        const Frame* f = &frame;
        // More ../ than there are frames stops at the outermost one. Inside {{#each list}}, ../at
        // goes one frame up and reads at from the context around the loop.
        for (std::size_t i = 0; i < path.up && f->parent != nullptr; ++i)
            f = f->parent;
        const Json* value = nullptr;
        std::size_t first = 0;
        if (path.data) {
            if (path.parts.empty()) return missing();
            // @root is the context the rendering was started with, whatever blocks or partials lie
            // between.
            if (path.parts[0] == "root") {
                value = &root_;
            } else {
                if (!f->data.is_object() || !f->data.contains(path.parts[0])) return missing();
                value = &f->data[path.parts[0]];
            }
            first = 1;
        } else {
            value = f->context;
        }
        for (std::size_t i = first; i < path.parts.size(); ++i) {
            const std::string& part = path.parts[i];
            // Objects come first, so a member of theirs called length or 7 is found as a member.
            // Only for lists and texts does length mean the size.
            if (value->is_object()) {
                auto it = value->find(part);
                if (it == value->end()) return missing();
                value = &*it;
            } else if (value->is_array() && !part.empty() &&
                       part.find_first_not_of("0123456789") == std::string::npos) {
                const std::size_t index = std::stoul(part);
                if (index >= value->size()) return missing();
                value = &(*value)[index];
            } else if (value->is_string() && part == "length") {
                // The length exists nowhere in the context, so it is stored in a member to have
                // something to refer to. The next such lookup overwrites it, so callers must use
                // or copy the result at once, as value_of() and mustache() do.
                length_ = Json(value->get_ref<const std::string&>().size());
                return length_;
            } else if (value->is_array() && part == "length") {
                length_ = Json(value->size());
                return length_;
            } else {
                return missing();
            }
        }
        return *value;
    }

    commons::Result<Json, std::string> value_of(const Param& p, const Frame& frame) {
        if (const auto* literal = std::get_if<Json>(&p)) return *literal;
        if (const auto* path = std::get_if<Path>(&p)) return lookup(*path, frame);
        const auto& sub = *std::get<std::shared_ptr<const SubExpression>>(p);
        auto helper = helpers_.find(sub.helper);
        if (helper == helpers_.end()) return commons::Err{fmt::format("Missing helper: \"{}\"", sub.helper)};
        VORTA_TRY_ASSIGN(auto output, call(helper->first, helper->second, sub.params, sub.hash, frame, std::nullopt));
        // The JSON value is preferred to the text, so in (gt (len list) 2) the outer helper gets
        // the number 3 and not "3". A helper that sets no value passes its text, unescaped.
        if (output.value) return std::move(*output.value);
        return Json(std::move(output.text));
    }

    // Evaluates from left to right and ends at the first failure, so the error shown is that of
    // the leftmost bad parameter.
    commons::Result<std::vector<Json>, std::string> evaluate(const std::vector<Param>& params, const Frame& frame) {
        std::vector<Json> out;
        out.reserve(params.size());
        for (const Param& p : params) {
            VORTA_TRY_ASSIGN(auto value, value_of(p, frame));
            out.push_back(std::move(value));
        }
        return out;
    }

    commons::Result<Json, std::string> evaluate(const Hash& hash, const Frame& frame) {
        // Begins as an empty object and not as null, so a helper can ask for members when no hash
        // arguments were given.
        Json out = Json::object();
        for (const auto& [key, param] : hash) {
            VORTA_TRY_ASSIGN(auto value, value_of(param, frame));
            out[key] = std::move(value);
        }
        return out;
    }

    commons::Result<Output, std::string> call(std::string_view name, const Helper& helper,
                                              const std::vector<Param>& params, const Hash& hash, const Frame& frame,
                                              std::optional<std::string_view> raw) {
        // Parameters and hash arguments are fully evaluated before the helper runs, so a helper
        // can't avoid an error in an argument it doesn't need.
        VORTA_TRY_ASSIGN(const auto values, evaluate(params, frame));
        VORTA_TRY_ASSIGN(const auto arguments, evaluate(hash, frame));
        auto result = helper(HelperCall{name, values, *frame.context, root_, arguments, raw});
        if (!result) return commons::Err{std::move(result).error()};
        return std::move(result).value();
    }

    commons::Result<void, std::string> mustache(const Mustache& m, const Frame& frame, std::string& out) {
        // Only a plain single name can mean a helper, and then it hides a member of the same name.
        // Names such as ../len or a.len are always values.
        const bool simple_name = !m.name.data && m.name.up == 0 && m.name.parts.size() == 1;
        if (simple_name) {
            if (auto helper = helpers_.find(m.name.parts[0]); helper != helpers_.end()) {
                VORTA_TRY_ASSIGN(auto result,
                                 call(helper->first, helper->second, m.params, m.hash, frame, std::nullopt));
                out += (m.escape && result.escape) ? escape_html(result.text) : result.text;
                return {};
            }
        }
        // A value takes no arguments, so with arguments present the name must have been meant as a
        // helper.
        if (!m.params.empty() || !m.hash.empty())
            return commons::Err{fmt::format("Missing helper: \"{}\"", m.name.original)};
        // A missing value is null, whose text is empty, so it prints nothing instead of failing.
        const std::string text = to_text(lookup(m.name, frame));
        out += m.escape ? escape_html(text) : text;
        return {};
    }

    // As a block helper's output, the text goes out as it is.
    commons::Result<void, std::string> raw_block(const RawBlock& b, const Frame& frame, std::string& out) {
        auto helper = helpers_.find(b.helper);
        if (helper == helpers_.end()) return commons::Err{fmt::format("Missing helper: \"{}\"", b.helper)};
        VORTA_TRY_ASSIGN(auto result, call(helper->first, helper->second, b.params, b.hash, frame, b.text));
        out += result.text;
        return {};
    }

    const Nodes* find_partial(std::string_view name) const {
        // Searched from the end, so an inner definition hides an outer one of the same name, and
        // both hide a registered template.
        for (auto it = inline_.rbegin(); it != inline_.rend(); ++it) {
            if (it->first == name) return it->second;
        }
        if (auto found = templates_.find(name); found != templates_.end()) return &found->second->nodes;
        return nullptr;
    }

    commons::Result<void, std::string> render_partial(const Partial& p, const Frame& frame, std::string& out) {
        const Nodes* body = find_partial(p.name);
        if (body == nullptr) return commons::Err{fmt::format("Partial not found: {}", p.name)};
        // Tested before descending: 64 partials may be open inside each other, and the next one
        // fails.
        if (depth_ >= kPartialDepth)
            return commons::Err{fmt::format("Partials nested deeper than {} at {}", kPartialDepth, p.name)};
        // Copied because hash arguments may be added below, which must not show in the caller's
        // context.
        Json context = *frame.context;
        if (p.context) {
            VORTA_TRY_ASSIGN(context, value_of(*p.context, frame));
        }
        if (!p.hash.empty()) {
            // The arguments are evaluated in the caller's frame, so paths in them refer to the
            // caller's context and not to the one the partial gets.
            VORTA_TRY_ASSIGN(auto arguments, evaluate(p.hash, frame));
            // A text, number or list can't take members, so it gives way to an object that holds
            // just the arguments.
            if (!context.is_object()) context = Json::object();
            for (auto& [key, value] : arguments.items())
                context[key] = std::move(value);
        }
        // With a context of its own the partial is one level deeper and ../ leads back to the
        // caller; without one it stays on the caller's level. The data is passed on, so @index
        // works in a partial called from a loop.
        const Frame inner{&context, p.context ? &frame : frame.parent, frame.data};
        // Rendered apart from out so the indentation can be added afterwards. A partial called
        // inside an indented one is indented by both.
        std::string text;
        ++depth_;
        auto result = nodes(*body, inner, text);
        // Restored before the result is examined, so a failure can't leave the count too high.
        --depth_;
        VORTA_TRY(std::move(result));
        if (p.indent.empty()) {
            out += text;
            return {};
        }
        // Each line of the partial's output starts with the indentation, but for a last empty one.
        std::size_t start = 0;
        // Goes from line break to line break. With an indent of two blanks, "a\nb\n" becomes "
        // a\n  b\n", and since start then equals the size, no blanks follow the last break.
        while (start < text.size()) {
            const std::size_t nl = text.find('\n', start);
            const std::size_t stop = nl == std::string::npos ? text.size() : nl + 1;
            out += p.indent;
            out.append(text, start, stop - start);
            start = stop;
        }
        return {};
    }

    commons::Result<void, std::string> block(const Block& b, const Frame& frame, std::string& out) {
        // The evaluated parameters have to live until the block is done, because the frames below
        // point into them.
        VORTA_TRY_ASSIGN(const std::vector<Json> params, evaluate(b.params, frame));
        const Json& value = params.empty() ? missing() : params[0];
        if (b.helper == "if" || b.helper == "unless") {
            // The comparison covers both helpers: for unless the right side is false, so a falsy
            // value selects the body.
            const bool take_body = truthy(value) == (b.helper == "if");
            // The frame is passed on unchanged, so #if and #unless don't count as a level for ../.
            return nodes(take_body ? b.body : b.inverse, frame, out);
        }
        if (b.helper == "with") {
            // An empty object still opens the body; null, 0, false, an empty text and an empty
            // list go to the else part.
            if (!truthy(value) && !value.is_object()) return nodes(b.inverse, frame, out);
            Frame inner{&value, &frame, Json()};
            return nodes(b.body, inner, out);
        }
        // each
        if (value.is_array() && !value.empty()) {
            for (std::size_t i = 0; i < value.size(); ++i) {
                // Every element gets a new frame with its own data. For three elements, @first is
                // true at index 0 and @last at index 2.
                Frame inner{&value[i], &frame, Json{{"index", i}, {"first", i == 0}, {"last", i + 1 == value.size()}}};
                VORTA_TRY(nodes(b.body, inner, out));
            }
            return {};
        }
        // Members are visited in the order the JSON object keeps them, with the name in @key
        // besides what a list offers.
        if (value.is_object() && !value.empty()) {
            std::size_t i = 0;
            for (auto it = value.begin(); it != value.end(); ++it, ++i) {
                Frame inner{&*it, &frame,
                            Json{{"index", i}, {"first", i == 0}, {"last", i + 1 == value.size()}, {"key", it.key()}}};
                VORTA_TRY(nodes(b.body, inner, out));
            }
            return {};
        }
        // Reached by an empty list or object, and also by a value that is neither, such as null or
        // a number.
        return nodes(b.inverse, frame, out);
    }

    const std::map<std::string, Helper, std::less<>>& helpers_;
    const Templates& templates_;
    const Json& root_;
    std::vector<std::pair<std::string_view, const Nodes*>> inline_;  // the inline partials in scope, innermost last
    std::size_t depth_ = 0;
    // Mutable because lookup() is const but needs a place for the length it computes.
    mutable Json length_;
};

}  // namespace

void Registry::register_helper(std::string name, Helper helper) {
    // A helper registered under an existing name replaces the earlier one.
    helpers_[std::move(name)] = std::move(helper);
}

namespace {

commons::Result<std::shared_ptr<const Template>, std::string> compile(std::string_view source) {
    auto tokens = Lexer(source).run();
    if (auto* failure = std::get_if<Failure>(&tokens)) return commons::Err{std::move(failure->message)};
    auto& list = std::get<std::vector<Token>>(tokens);
    // Needs the complete list, because a tag's whitespace depends on the tokens on both sides, and
    // must come before build(), which copies the texts into the tree.
    apply_whitespace_rules(list);
    auto nodes = build(list);
    if (auto* failure = std::get_if<Failure>(&nodes)) return commons::Err{std::move(failure->message)};
    return std::make_shared<const Template>(std::get<Nodes>(std::move(nodes)));
}

}  // namespace

commons::Result<void, std::string> Registry::register_template(std::string name, std::string_view source) {
    // Compiled before the map is touched, so a faulty source leaves a template already stored
    // under that name in place.
    VORTA_TRY_ASSIGN(auto compiled, compile(source));
    templates_[std::move(name)] = std::move(compiled);
    return {};
}

commons::Result<std::string, std::string> Registry::render_text(std::string_view source, const Json& context,
                                                                std::size_t capacity) const {
    // The source is compiled on every call, unlike in render(). The local pointer keeps the tree
    // alive while the renderer refers to it.
    VORTA_TRY_ASSIGN(auto compiled, compile(source));
    std::string out;
    // Only a reservation; longer output still grows the string.
    out.reserve(capacity);
    Renderer renderer(helpers_, templates_, context);
    // The outermost frame has no parent, which is where lookup() stops climbing, and no data, so
    // @index is missing outside a loop.
    const Frame frame{&context, nullptr, Json()};
    VORTA_TRY(renderer.nodes(compiled->nodes, frame, out));
    return out;
}

commons::Result<std::string, std::string> Registry::render(std::string_view name, const Json& context) const {
    auto found = templates_.find(name);
    if (found == templates_.end()) return commons::Err{fmt::format("Template not found: {}", name)};
    std::string out;
    Renderer renderer(helpers_, templates_, context);
    const Frame frame{&context, nullptr, Json()};
    VORTA_TRY(renderer.nodes(found->second->nodes, frame, out));
    // Output exists only on success: after a failure the part already rendered is dropped with the
    // local string.
    return out;
}

}  // namespace templates
