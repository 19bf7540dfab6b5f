/*
 * Turns a spdlog record into text, either by a layout parsed once into a tree of nodes or as one
 * JSON object per line. Parser walks the pattern with a single cursor and recurses for groups;
 * PatternEncoder then walks the resulting nodes for each record and appends to the caller's
 * buffer. A node with a width goes through a scratch buffer first, so that its finished text can
 * be cut and padded. Both encoders take their timestamps from DateFormat, which keeps the texts
 * that hold for a whole second and rebuilds them when the second changes. Formatting therefore
 * changes the encoder's state, and a clone has a DateFormat cache of its own.
 */
#include "commons/logging/encoder.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "commons/utf8.h"

namespace commons::logging {

spdlog::level::level_enum to_spdlog(log::Level level) noexcept {
    switch (level) {
        case log::Level::Off: return spdlog::level::off;
        case log::Level::Error: return spdlog::level::err;
        case log::Level::Warn: return spdlog::level::warn;
        case log::Level::Info: return spdlog::level::info;
        case log::Level::Debug: return spdlog::level::debug;
        case log::Level::Trace: return spdlog::level::trace;
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return spdlog::level::off;
}

// Not an exact inverse of to_spdlog: err and critical both become Error, so a critical record is
// labelled "ERROR". Values without a case of their own, off among them, become Off.
log::Level from_spdlog(spdlog::level::level_enum level) noexcept {
    switch (level) {
        case spdlog::level::trace: return log::Level::Trace;
        case spdlog::level::debug: return log::Level::Debug;
        case spdlog::level::info: return log::Level::Info;
        case spdlog::level::warn: return log::Level::Warn;
        case spdlog::level::err:
        case spdlog::level::critical: return log::Level::Error;
        default: return log::Level::Off;
    }
}

// The views point at string literals and stay valid for the whole run. JsonEncoder writes them
// unescaped, so a label must not hold a quote, a backslash or a control character.
std::string_view level_label(log::Level level) noexcept {
    switch (level) {
        case log::Level::Off: return "OFF";
        case log::Level::Error: return "ERROR";
        case log::Level::Warn: return "WARN";
        case log::Level::Info: return "INFO";
        case log::Level::Debug: return "DEBUG";
        case log::Level::Trace: return "TRACE";
    }
    return "OFF";
}

namespace {

void append(spdlog::memory_buf_t& out, std::string_view text) {
    out.append(text.data(), text.data() + text.size());
}

// Other digits are not taken as a fraction: "%4f" stays in the strftime text.
bool is_fraction_digits(char c) {
    return c == '3' || c == '6' || c == '9';
}

}  // namespace

// ---- DateFormat ---------------------------------------------------------------------------------

DateFormat::Piece& DateFormat::add(Kind kind) {
    pieces_.emplace_back();
    pieces_.back().kind = kind;
    // The reference points into pieces_ and may dangle after the next add(), so callers finish
    // with it first.
    return pieces_.back();
}

// Splits the format into pieces in writing order. "%H:%M:%S%.3f" becomes a Strftime piece
// "%H:%M:%S" and a Fraction piece with three digits and a dot.
DateFormat::DateFormat(std::string_view format) {
    std::string text;
    // Has to run before a Fraction or Offset piece is added, or the text read so far would land
    // behind it. With no text pending it adds nothing.
    auto flush = [&] {
        if (!text.empty()) add(Kind::Strftime).text = std::move(text);
        // A moved-from string has unspecified contents, so it is emptied before being filled
        // again.
        text.clear();
    };
    std::size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            text += c;
            ++i;
            continue;
        }
        std::string_view rest = format.substr(i + 1);
        if (rest.size() >= 3 && rest[0] == '.' && is_fraction_digits(rest[1]) && rest[2] == 'f') {
            flush();
            auto& piece = add(Kind::Fraction);
            piece.digits = rest[1] - '0';
            piece.dot = true;
            i += 4;
        } else if (rest.size() >= 2 && is_fraction_digits(rest[0]) && rest[1] == 'f') {
            flush();
            add(Kind::Fraction).digits = rest[0] - '0';
            i += 3;
        } else if (rest.size() >= 2 && rest[0] == ':' && rest[1] == 'z') {
            flush();
            add(Kind::Offset);
            i += 3;
        } else if (rest.empty()) {
            text += "%%";  // a lone trailing "%" stands for itself
            ++i;
        } else {
            // Both characters are taken together, so the second "%" of "%%" cannot start a
            // specifier: "100%%.3f" prints "100%.3f". A longer specifier such as "%Ey" still comes
            // out whole, as its last letter follows as plain text in the same piece.
            text += '%';
            text += rest[0];
            i += 2;
        }
    }
    flush();
}

// Rebuilds the texts that depend only on the second. Fraction pieces are skipped here because
// format() computes them for each record.
void DateFormat::refresh(std::time_t second) {
    std::tm tm{};
    localtime_r(&second, &tm);
    for (auto& piece : pieces_) {
        if (piece.kind == Kind::Strftime) {
            // strftime reports 0 both for "too small" and for an empty result; grow a few times.
            piece.cached.clear();
            // Tries 128, 256 and so on up to 4096 bytes. If strftime still reports 0, the piece
            // stays empty and prints nothing.
            for (std::size_t size = 128; size <= 4096; size *= 2) {
                std::string buffer(size, '\0');
                std::size_t n = std::strftime(buffer.data(), buffer.size(), piece.text.c_str(), &tm);
                if (n > 0) {
                    piece.cached.assign(buffer.data(), n);
                    break;
                }
            }
        } else if (piece.kind == Kind::Offset) {
            // tm_gmtoff counts seconds east of UTC. The sign is taken off first so that the
            // divisions work on a positive number: -12600 gives 210 minutes and prints "-03:30".
            long offset = tm.tm_gmtoff;
            char sign = offset < 0 ? '-' : '+';
            offset = std::labs(offset) / 60;
            piece.cached = fmt::format("{}{:02}:{:02}", sign, offset / 60, offset % 60);
        }
    }
    cached_second_ = second;
    cache_valid_ = true;
}

void DateFormat::format(std::chrono::system_clock::time_point time, spdlog::memory_buf_t& out) {
    using namespace std::chrono;
    // Rounding down rather than towards zero keeps the remainder from 0 to 999999999 even before
    // the epoch: -0.25 s is second -1 plus 750000000 ns.
    auto second_point = floor<seconds>(time);
    auto second = static_cast<std::time_t>(second_point.time_since_epoch().count());
    // The flag is needed because cached_second_ starts at -1, which is itself a possible second.
    if (!cache_valid_ || second != cached_second_) refresh(second);
    auto nanos = duration_cast<nanoseconds>(time - second_point).count();
    for (const auto& piece : pieces_) {
        if (piece.kind != Kind::Fraction) {
            append(out, piece.cached);
            continue;
        }
        // Digits are cut off, not rounded, so 999999999 ns prints as 999 and never has to carry
        // into the cached second.
        long long value = nanos;
        for (int d = piece.digits; d < 9; ++d)
            value /= 10;
        if (piece.dot) out.push_back('.');
        // Padded with zeros to the piece's digits: 1000000 ns at three digits is 1 and prints
        // "001".
        fmt::format_to(std::back_inserter(out), "{:0{}}", value, piece.digits);
    }
}

// ---- PatternEncoder -----------------------------------------------------------------------------

namespace {

using Node = PatternEncoder::Node;

constexpr std::string_view kDefaultDate = "%Y-%m-%dT%H:%M:%S%.6f%:z";
constexpr std::size_t kMaxWidth = 10000;

struct ElementName {
    std::string_view short_name;
    std::string_view long_name;
    Node::Kind kind;
};
// Names are matched with case, so "m" is the message and "M" the target. Two rows may share a
// kind, but no name should appear in two rows.
constexpr std::array<ElementName, 7> kElements = {{
    {"d", "date", Node::Kind::Date},
    {"l", "level", Node::Kind::Level},
    {"m", "message", Node::Kind::Message},
    {"M", "module", Node::Kind::Target},
    {"t", "target", Node::Kind::Target},
    {"n", "n", Node::Kind::Newline},
    {"I", "thread_id", Node::Kind::ThreadId},
}};

// Recursive descent over one pattern, with pos_ as the only state. On success a method leaves pos_
// just behind what it has read, except that a group's sequence stops on its ")". The nodes own
// copies of their text, so the pattern need only outlive the parsing.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Result<std::vector<Node>, std::string> parse() { return sequence(false); }

private:
    Err<std::string> fail(std::string_view what, std::size_t at) const {
        return Err{fmt::format("{} at offset {}", what, at)};
    }

    static void add_literal(std::vector<Node>& nodes, char c) {
        // A default Node is a Literal, so a new one needs no further set-up. Neighbouring
        // characters gather in one node, which keeps the tree small.
        if (nodes.empty() || nodes.back().kind != Node::Kind::Literal) nodes.emplace_back();
        nodes.back().text += c;
    }

    // Up to the end of the text, or in a group up to its ")" (left for the caller).
    Result<std::vector<Node>, std::string> sequence(bool in_group) {
        std::vector<Node> nodes;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
            // A backslash makes the next character literal, which is the way to write ")" inside a
            // group. A backslash at the very end of the pattern falls through and stands for
            // itself.
            if (c == '\\' && pos_ + 1 < text_.size()) {
                add_literal(nodes, next);
                pos_ += 2;
            } else if ((c == '{' && next == '{') || (c == '}' && next == '}')) {
                // Doubled braces are tested before single ones, so "{{{I}}}" reads as a literal
                // "{", the element "{I}" and a literal "}".
                add_literal(nodes, c);
                pos_ += 2;
            } else if (c == '{') {
                auto node = element();
                if (!node) return Err{std::move(node).error()};
                nodes.push_back(std::move(*node));
            } else if (c == '}') {
                return fail("unmatched \"}\"", pos_);
            } else if (c == ')' && in_group) {
                return nodes;
            } else {
                add_literal(nodes, c);
                ++pos_;
            }
        }
        return nodes;
    }

    Result<Node, std::string> element() {
        // Kept so that errors found far behind it can still point at the opening brace.
        const std::size_t start = pos_++;  // the "{"
        Node node;
        if (pos_ < text_.size() && text_[pos_] == '(') {
            ++pos_;
            auto children = sequence(true);
            if (!children) return Err{std::move(children).error()};
            // sequence(true) also returns normally when the text runs out; only the cursor tells
            // that case from a ")" that was found.
            if (pos_ >= text_.size()) return fail("unterminated group", start);
            ++pos_;  // the ")"
            node.kind = Node::Kind::Group;
            node.children = std::move(*children);
        } else {
            std::size_t name_start = pos_;
            // The cast matters: isalnum has undefined behaviour for a negative char, which a byte
            // of UTF-8 text can be.
            while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
                ++pos_;
            std::string_view name = text_.substr(name_start, pos_ - name_start);
            if (name.empty()) return fail("missing element name", start);
            const ElementName* known = nullptr;
            for (const auto& e : kElements)
                if (name == e.short_name || name == e.long_name) known = &e;
            if (!known) return fail(fmt::format("unknown element \"{}\"", name), start);
            node.kind = known->kind;
            std::vector<std::string> args;
            while (pos_ < text_.size() && text_[pos_] == '(') {
                auto arg = argument();
                if (!arg) return Err{std::move(arg).error()};
                args.push_back(std::move(*arg));
            }
            // Arguments are read for whichever element is named and counted afterwards, so
            // "{l(x)}" is reported as too many arguments rather than as unterminated.
            std::size_t allowed = node.kind == Node::Kind::Date ? 1 : 0;
            if (args.size() > allowed) return fail(fmt::format("too many arguments for element \"{}\"", name), start);
            // "{d}" takes the default format, whereas "{d()}" has one empty argument and prints
            // nothing.
            if (node.kind == Node::Kind::Date) node.date.emplace(args.empty() ? kDefaultDate : args[0]);
        }
        if (pos_ < text_.size() && text_[pos_] == ':') {
            ++pos_;
            if (auto spec = width_spec(node); !spec) return Err{std::move(spec).error()};
        }
        // Also catches leftovers behind a width: in "{l:x}" the spec reads as empty and the "x"
        // ends up here.
        if (pos_ >= text_.size() || text_[pos_] != '}') return fail("unterminated element", start);
        ++pos_;
        return node;
    }

    // "(...)" with nested parentheses kept; returns the text between the outer ones.
    Result<std::string, std::string> argument() {
        const std::size_t start = pos_++;
        int depth = 1;
        std::string arg;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '(') ++depth;
            // The closing ")" of the argument is dropped, while inner pairs are kept: "(a(b)c)"
            // yields "a(b)c". A backslash has no special meaning here.
            if (c == ')' && --depth == 0) return arg;
            arg += c;
        }
        return fail("unterminated argument", start);
    }

    Result<void, std::string> width_spec(Node& node) {
        // Set even when no number follows. "{l:}" is accepted and changes nothing, since min stays
        // 0 and max has no limit.
        node.padded = true;
        if (pos_ < text_.size() && (text_[pos_] == '<' || text_[pos_] == '>')) node.right_align = text_[pos_++] == '>';
        auto number = [&](std::size_t& out, bool required) -> Result<void, std::string> {
            std::size_t digits_start = pos_;
            std::size_t value = 0;
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
                value = value * 10 + static_cast<std::size_t>(text_[pos_++] - '0');
                // Checked after each digit, so value cannot overflow however many digits follow.
                if (value > kMaxWidth) return fail("width too large", digits_start);
            }
            if (pos_ == digits_start) {
                if (required) return fail("missing width", digits_start);
                return {};
            }
            // Written only when digits were read, so in "{l:.2}" the minimum keeps its default of
            // 0.
            out = value;
            return {};
        };
        VORTA_TRY(number(node.min, false));
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            VORTA_TRY(number(node.max, true));
        }
        return {};
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Widths count characters, not bytes, and a cut never splits a UTF-8 sequence.
bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Cuts to max first and then fills up to min, both counted in code points. With a max of 9,
// "Bytes: äöü" is cut at byte 11, where the ninth character has ended and the lead byte of "ü"
// begins.
void pad(std::string_view text, const Node& node, spdlog::memory_buf_t& dest) {
    std::size_t chars = 0;
    std::size_t cut = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(text[i])) continue;
        // Tested only at the start of a character, so the continuation bytes of the last one kept
        // are kept too. The default max is never reached.
        if (chars == node.max) {
            cut = i;
            break;
        }
        ++chars;
    }
    text = text.substr(0, cut);
    std::size_t blanks = chars < node.min ? node.min - chars : 0;
    if (node.right_align)
        for (std::size_t i = 0; i < blanks; ++i)
            dest.push_back(' ');
    append(dest, text);
    if (!node.right_align)
        for (std::size_t i = 0; i < blanks; ++i)
            dest.push_back(' ');
}

}  // namespace

Result<std::unique_ptr<PatternEncoder>, std::string> PatternEncoder::parse(std::string_view pattern) {
    auto nodes = Parser(pattern).parse();
    if (!nodes) return Err{std::move(nodes).error()};
    // The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<PatternEncoder> encoder(new PatternEncoder());
    encoder->nodes_ = std::move(*nodes);
    return encoder;
}

void PatternEncoder::format_nodes(std::vector<Node>& nodes, const spdlog::details::log_msg& msg,
                                  spdlog::memory_buf_t& dest) {
    for (auto& node : nodes) {
        spdlog::memory_buf_t scratch;
        // Width applies to the finished text of a node, and for a group to its children's combined
        // output, so that text is collected apart. Unpadded nodes write straight into dest and
        // save the copy.
        spdlog::memory_buf_t& out = node.padded ? scratch : dest;
        switch (node.kind) {
            case Node::Kind::Literal: append(out, node.text); break;
            // May rebuild the date's cache, which is why the nodes are passed as non-const.
            case Node::Kind::Date: node.date->format(msg.time, out); break;
            case Node::Kind::Level: append(out, level_label(from_spdlog(msg.level))); break;
            case Node::Kind::Message: append(out, {msg.payload.data(), msg.payload.size()}); break;
            case Node::Kind::Target: append(out, {msg.logger_name.data(), msg.logger_name.size()}); break;
            case Node::Kind::Newline: out.push_back('\n'); break;
            case Node::Kind::ThreadId: fmt::format_to(std::back_inserter(out), "{}", msg.thread_id); break;
            case Node::Kind::Group: format_nodes(node.children, msg, out); break;
        }
        if (node.padded) pad({scratch.data(), scratch.size()}, node, dest);
    }
}

void PatternEncoder::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    format_nodes(nodes_, msg, dest);
}

std::unique_ptr<spdlog::formatter> PatternEncoder::clone() const {
    std::unique_ptr<PatternEncoder> copy(new PatternEncoder());
    // A deep copy: groups and date caches are duplicated, so the two encoders share no state.
    copy->nodes_ = nodes_;
    return copy;
}

// ---- JsonEncoder --------------------------------------------------------------------------------

namespace {

void append_json_string(spdlog::memory_buf_t& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': append(out, "\\\""); break;
                case '\\': append(out, "\\\\"); break;
                case '\n': append(out, "\\n"); break;
                case '\r': append(out, "\\r"); break;
                case '\t': append(out, "\\t"); break;
                case '\b': append(out, "\\b"); break;
                case '\f': append(out, "\\f"); break;
                default:
                    if (c < 0x20)
                        fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
                    else
                        out.push_back(static_cast<char>(c));
            }
            ++i;
            continue;
        }
        // A length of 0 marks bytes that start no valid sequence. One byte is then replaced and
        // scanning resumes at the next, so three bad bytes give three U+FFFD.
        std::size_t length = utf8::valid_length(text.substr(i));
        if (length == 0) {
            append(out, "\xEF\xBF\xBD");
            ++i;
        } else {
            append(out, text.substr(i, length));
            i += length;
        }
    }
    out.push_back('"');
}

}  // namespace

JsonEncoder::JsonEncoder() : date_(kDefaultDate) {}

void JsonEncoder::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    append(dest, "{\"time\":\"");
    // Goes in unescaped, which works because the default format yields only digits, "-", ":", ".",
    // "+" and "T". Another format could need escaping.
    date_.format(msg.time, dest);
    append(dest, "\",\"level\":\"");
    append(dest, level_label(from_spdlog(msg.level)));
    append(dest, "\",\"target\":");
    append_json_string(dest, {msg.logger_name.data(), msg.logger_name.size()});
    fmt::format_to(std::back_inserter(dest), ",\"thread_id\":{},\"message\":", msg.thread_id);
    append_json_string(dest, {msg.payload.data(), msg.payload.size()});
    append(dest, "}\n");
}

std::unique_ptr<spdlog::formatter> JsonEncoder::clone() const {
    // The date format is fixed, so a fresh encoder is equivalent; it merely starts with an empty
    // cache.
    return std::make_unique<JsonEncoder>();
}

}  // namespace commons::logging
