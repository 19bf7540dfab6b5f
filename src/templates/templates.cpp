#include "templates/templates.h"

#include <cmath>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace templates {

// ---- values -------------------------------------------------------------------------------------------------

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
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

std::string number_text(const Json& value) {
    if (value.is_number_integer()) return value.dump();
    const double d = value.get<double>();
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    if (d == std::floor(d) && std::fabs(d) < 1e21) return fmt::format("{:.0f}", d);
    return value.dump();  // shortest text that reads back, as JavaScript prints it
}

// Handlebars' truthiness of #if and #unless: false, null, missing, "", 0 and [] are false.
bool truthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_array()) return !value.empty();
    return true;
}

}  // namespace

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
    std::size_t up = 0;  // "../" segments
    bool data = false;   // @name
    std::vector<std::string> parts;  // empty for "this"
    std::string original;
};

using Param = std::variant<Json, Path>;  // a literal or a path

struct Node;
using Nodes = std::vector<Node>;

struct Mustache {
    Path name;  // a helper's name or the value's path
    std::vector<Param> params;
    bool escape = true;
};

struct Block {
    std::string helper;
    std::vector<Param> params;
    Nodes body;
    Nodes inverse;
};

struct Node {
    std::variant<std::string, Mustache, Block> v;
};

class Template {
public:
    explicit Template(Nodes nodes) : nodes(std::move(nodes)) {}
    Nodes nodes;
};

namespace {

// ---- tokens -------------------------------------------------------------------------------------------------

enum class TagKind { Comment, Mustache, Raw, Open, Close, Else };

struct Token {
    bool is_text = true;
    std::string text;  // text, or the tag's inside without its sigils
    TagKind kind = TagKind::Mustache;
    bool strip_before = false, strip_after = false;
    std::size_t line = 1, column = 1;
};

struct Failure {
    std::string message;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool all_space(std::string_view s) {
    for (char c : s) {
        if (!is_space(c)) return false;
    }
    return true;
}

class Lexer {
public:
    explicit Lexer(std::string_view source) : src_(source) {}

    std::variant<std::vector<Token>, Failure> run() {
        std::vector<Token> tokens;
        std::string text;
        auto flush = [&] {
            if (!text.empty()) tokens.push_back(Token{true, std::exchange(text, {})});
        };
        while (pos_ < src_.size()) {
            if (src_.compare(pos_, 3, "\\{{") == 0) {
                // An escaped mustache is text up to and including its closing braces.
                const std::size_t end = src_.find("}}", pos_ + 3);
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
            flush();
            auto tag = read_tag();
            if (auto* failure = std::get_if<Failure>(&tag)) return std::move(*failure);
            tokens.push_back(std::get<Token>(std::move(tag)));
        }
        flush();
        return tokens;
    }

private:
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

    std::variant<Token, Failure> read_tag() {
        Token t;
        t.is_text = false;
        t.line = line_;
        t.column = column_;
        advance(2);
        if (pos_ < src_.size() && src_[pos_] == '~') {
            t.strip_before = true;
            advance(1);
        }
        std::string_view closing = "}}";
        if (src_.compare(pos_, 3, "!--") == 0) {
            const std::size_t end = src_.find("--", pos_ + 3);
            std::size_t stop = end;
            while (stop != std::string_view::npos && src_.compare(stop, 4, "--}}") != 0 &&
                   src_.compare(stop, 5, "--~}}") != 0) {
                stop = src_.find("--", stop + 1);
            }
            if (stop == std::string_view::npos) return fail(t.line, t.column, "Unclosed comment");
            t.kind = TagKind::Comment;
            advance(stop + 2 - pos_);
        } else if (pos_ < src_.size()) {
            switch (src_[pos_]) {
                case '!': t.kind = TagKind::Comment; advance(1); break;
                case '{': t.kind = TagKind::Raw; closing = "}}}"; advance(1); break;
                case '&': t.kind = TagKind::Raw; advance(1); break;
                case '#': t.kind = TagKind::Open; advance(1); break;
                case '/': t.kind = TagKind::Close; advance(1); break;
                case '>': return fail(t.line, t.column, "Partials are not supported");
                case '^': return fail(t.line, t.column, "Inverse sections are not supported");
                case '*': return fail(t.line, t.column, "Decorators are not supported");
                default: t.kind = TagKind::Mustache;
            }
            if (t.kind == TagKind::Open && pos_ < src_.size() && (src_[pos_] == '>' || src_[pos_] == '*')) {
                return fail(t.line, t.column, "Partial blocks and decorators are not supported");
            }
        }
        const std::size_t end = src_.find(closing, pos_);
        if (end == std::string_view::npos) return fail(t.line, t.column, "Unclosed mustache");
        std::string_view inside = src_.substr(pos_, end - pos_);
        if (inside.ends_with('~')) {
            t.strip_after = true;
            inside.remove_suffix(1);
        }
        if (t.kind != TagKind::Comment) t.text = std::string(inside);
        advance(end + closing.size() - pos_);
        if (t.kind == TagKind::Mustache) {
            const std::size_t first = t.text.find_first_not_of(" \t\r\n");
            const std::size_t last = t.text.find_last_not_of(" \t\r\n");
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
    const std::size_t n = tokens.size();
    for (std::size_t k = 0; k < n; ++k) {
        Token& t = tokens[k];
        if (t.is_text) continue;
        if (t.strip_before && k > 0 && tokens[k - 1].is_text) {
            auto& prev = tokens[k - 1].text;
            prev.erase(prev.find_last_not_of(" \t\r\n\f\v") + 1);
        }
        if (t.strip_after && k + 1 < n && tokens[k + 1].is_text) {
            auto& next = tokens[k + 1].text;
            next.erase(0, std::min(next.find_first_not_of(" \t\r\n\f\v"), next.size()));
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        const Token& t = tokens[k];
        if (t.is_text || t.kind == TagKind::Mustache || t.kind == TagKind::Raw) continue;
        bool prev_ok = k == 0;
        if (!prev_ok && tokens[k - 1].is_text) {
            const std::string& prev = tokens[k - 1].text;
            const std::size_t nl = prev.rfind('\n');
            prev_ok = nl == std::string::npos ? (k == 1 && all_space(prev)) : all_space(std::string_view(prev).substr(nl));
        }
        bool next_ok = k + 1 == n;
        if (!next_ok && tokens[k + 1].is_text) {
            const std::string& next = tokens[k + 1].text;
            const std::size_t nl = next.find('\n');
            next_ok = nl == std::string::npos ? (k + 2 == n && all_space(next))
                                              : all_space(std::string_view(next).substr(0, nl));
        }
        if (!prev_ok || !next_ok) continue;
        if (k > 0) {
            auto& prev = tokens[k - 1].text;
            const std::size_t keep = prev.find_last_not_of(" \t");
            prev.erase(keep == std::string::npos ? 0 : keep + 1);
        }
        if (k + 1 < n) {
            auto& next = tokens[k + 1].text;
            std::size_t cut = std::min(next.find_first_not_of(" \t"), next.size());
            if (cut < next.size() && next[cut] == '\r') ++cut;
            if (cut < next.size() && next[cut] == '\n') ++cut;
            next.erase(0, cut);
        }
    }
}

// ---- expressions --------------------------------------------------------------------------------------------

std::variant<Path, Failure> parse_path(std::string_view text) {
    Path p;
    p.original = std::string(text);
    std::string_view rest = text;
    if (rest.starts_with('@')) {
        p.data = true;
        rest.remove_prefix(1);
    }
    while (rest.starts_with("../")) {
        ++p.up;
        rest.remove_prefix(3);
    }
    if (rest.starts_with("./")) rest.remove_prefix(2);
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("./", start);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        if (part.starts_with('[') && part.ends_with(']') && part.size() >= 2) part = part.substr(1, part.size() - 2);
        if (part.empty()) return Failure{fmt::format("Invalid path: {}", text)};
        if (!(part == "this" && p.parts.empty() && !p.data)) p.parts.emplace_back(part);
        if (end == rest.size()) break;
        start = end + 1;
    }
    return p;
}

// The words of a tag: string literals kept whole with their quotes.
std::variant<std::vector<std::string>, Failure> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_space(text[i])) {
            ++i;
            continue;
        }
        std::string word;
        if (text[i] == '"' || text[i] == '\'') {
            const char quote = text[i];
            word += text[i++];
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == quote) {
                    word += quote;
                    i += 2;
                    continue;
                }
                word += text[i];
                if (text[i++] == quote) {
                    closed = true;
                    break;
                }
            }
            if (!closed) return Failure{"Unterminated string literal"};
        } else {
            while (i < text.size() && !is_space(text[i])) word += text[i++];
            if (word.find('=') != std::string::npos) return Failure{"Hash arguments are not supported"};
            if (word.starts_with('(')) return Failure{"Sub-expressions are not supported"};
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::variant<Param, Failure> parse_param(const std::string& word) {
    if (word.front() == '"' || word.front() == '\'') return Param(Json(word.substr(1, word.size() - 2)));
    if (word == "true") return Param(Json(true));
    if (word == "false") return Param(Json(false));
    if (word == "null" || word == "undefined") return Param(Json(nullptr));
    const bool numeric = (std::isdigit(static_cast<unsigned char>(word[0])) != 0) ||
                         (word.size() > 1 && word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1])) != 0);
    if (numeric) {
        Json number = Json::parse(word, nullptr, false);
        if (number.is_number()) return Param(std::move(number));
    }
    auto path = parse_path(word);
    if (auto* failure = std::get_if<Failure>(&path)) return std::move(*failure);
    return Param(std::get<Path>(std::move(path)));
}

struct Call {
    std::string name;
    std::vector<Param> params;
};

std::variant<Call, Failure> parse_call(const std::string& inside) {
    auto words = split_words(inside);
    if (auto* failure = std::get_if<Failure>(&words)) return std::move(*failure);
    auto& list = std::get<std::vector<std::string>>(words);
    if (list.empty()) return Failure{"Empty mustache"};
    Call call{list[0], {}};
    for (std::size_t i = 1; i < list.size(); ++i) {
        auto param = parse_param(list[i]);
        if (auto* failure = std::get_if<Failure>(&param)) return std::move(*failure);
        call.params.push_back(std::get<Param>(std::move(param)));
    }
    return call;
}

// ---- parser -------------------------------------------------------------------------------------------------

constexpr std::string_view kBuiltinBlocks[] = {"if", "unless", "each", "with"};

std::variant<Nodes, Failure> build(const std::vector<Token>& tokens) {
    struct Open {
        Block block;
        bool in_else = false;
        std::size_t line, column;
    };
    std::vector<Open> stack;
    Nodes root;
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
        switch (t.kind) {
            case TagKind::Comment: break;
            case TagKind::Else:
                if (stack.empty() || stack.back().in_else) return Failure{"Unexpected {{else}}" + where(t)};
                stack.back().in_else = true;
                break;
            case TagKind::Mustache:
            case TagKind::Raw: {
                auto call = parse_call(t.text);
                if (auto* failure = std::get_if<Failure>(&call)) return Failure{failure->message + where(t)};
                auto& c = std::get<Call>(call);
                if (c.name.front() == '"' || c.name.front() == '\'') {
                    return Failure{"Expected a path or helper name" + where(t)};
                }
                auto name = parse_path(c.name);
                if (auto* failure = std::get_if<Failure>(&name)) return Failure{failure->message + where(t)};
                current().push_back(
                    Node{Mustache{std::get<Path>(std::move(name)), std::move(c.params), t.kind == TagKind::Mustache}});
                break;
            }
            case TagKind::Open: {
                auto call = parse_call(t.text);
                if (auto* failure = std::get_if<Failure>(&call)) return Failure{failure->message + where(t)};
                auto& c = std::get<Call>(call);
                bool known = false;
                for (auto b : kBuiltinBlocks) known = known || b == c.name;
                if (!known) return Failure{fmt::format("Block helper \"{}\" is not supported{}", c.name, where(t))};
                if (c.params.size() != 1) {
                    return Failure{fmt::format("#{} requires exactly one argument{}", c.name, where(t))};
                }
                stack.push_back(Open{Block{c.name, std::move(c.params), {}, {}}, false, t.line, t.column});
                break;
            }
            case TagKind::Close: {
                std::string name = t.text;
                name.erase(0, name.find_first_not_of(" \t\r\n"));
                name.erase(name.find_last_not_of(" \t\r\n") + 1);
                if (stack.empty()) return Failure{fmt::format("Unexpected {{{{/{}}}}}{}", name, where(t))};
                if (stack.back().block.helper != name) {
                    return Failure{fmt::format("{} doesn't match {}{}", stack.back().block.helper, name, where(t))};
                }
                Block done = std::move(stack.back().block);
                stack.pop_back();
                current().push_back(Node{std::move(done)});
                break;
            }
        }
    }
    if (!stack.empty()) {
        return Failure{fmt::format("Unclosed block #{} at {}:{}", stack.back().block.helper, stack.back().line,
                                   stack.back().column)};
    }
    return root;
}

// ---- rendering ----------------------------------------------------------------------------------------------

struct Frame {
    const Json* context;
    const Frame* parent;
    Json data;  // @index, @first, @last, @key
};

const Json& missing() {
    static const Json none;
    return none;
}

class Renderer {
public:
    Renderer(const std::map<std::string, Helper, std::less<>>& helpers, const Json& root)
        : helpers_(helpers), root_(root) {}

    commons::Result<void, std::string> nodes(const Nodes& list, const Frame& frame, std::string& out) {
        for (const Node& node : list) {
            if (const auto* text = std::get_if<std::string>(&node.v)) {
                out += *text;
            } else if (const auto* m = std::get_if<Mustache>(&node.v)) {
                VORTA_TRY(mustache(*m, frame, out));
            } else {
                VORTA_TRY(block(std::get<Block>(node.v), frame, out));
            }
        }
        return {};
    }

private:
    const Json& lookup(const Path& path, const Frame& frame) const {
        const Frame* f = &frame;
        for (std::size_t i = 0; i < path.up && f->parent != nullptr; ++i) f = f->parent;
        const Json* value = nullptr;
        std::size_t first = 0;
        if (path.data) {
            if (path.parts.empty()) return missing();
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
            if (value->is_object()) {
                auto it = value->find(part);
                if (it == value->end()) return missing();
                value = &*it;
            } else if (value->is_array() && !part.empty() && part.find_first_not_of("0123456789") == std::string::npos) {
                const std::size_t index = std::stoul(part);
                if (index >= value->size()) return missing();
                value = &(*value)[index];
            } else if (value->is_string() && part == "length") {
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

    std::vector<Json> evaluate(const std::vector<Param>& params, const Frame& frame) const {
        std::vector<Json> out;
        out.reserve(params.size());
        for (const Param& p : params) {
            if (const auto* literal = std::get_if<Json>(&p)) {
                out.push_back(*literal);
            } else {
                out.push_back(lookup(std::get<Path>(p), frame));
            }
        }
        return out;
    }

    commons::Result<void, std::string> mustache(const Mustache& m, const Frame& frame, std::string& out) {
        const bool simple_name = !m.name.data && m.name.up == 0 && m.name.parts.size() == 1;
        if (simple_name) {
            if (auto helper = helpers_.find(m.name.parts[0]); helper != helpers_.end()) {
                const auto params = evaluate(m.params, frame);
                auto result = helper->second(HelperCall{helper->first, params, *frame.context, root_});
                if (!result) return commons::Err{std::move(result).error()};
                out += (m.escape && result->escape) ? escape_html(result->text) : result->text;
                return {};
            }
        }
        if (!m.params.empty()) return commons::Err{fmt::format("Missing helper: \"{}\"", m.name.original)};
        const std::string text = to_text(lookup(m.name, frame));
        out += m.escape ? escape_html(text) : text;
        return {};
    }

    commons::Result<void, std::string> block(const Block& b, const Frame& frame, std::string& out) {
        const std::vector<Json> params = evaluate(b.params, frame);
        const Json& value = params.empty() ? missing() : params[0];
        if (b.helper == "if" || b.helper == "unless") {
            const bool take_body = truthy(value) == (b.helper == "if");
            return nodes(take_body ? b.body : b.inverse, frame, out);
        }
        if (b.helper == "with") {
            if (!truthy(value) && !value.is_object()) return nodes(b.inverse, frame, out);
            Frame inner{&value, &frame, Json()};
            return nodes(b.body, inner, out);
        }
        // each
        if (value.is_array() && !value.empty()) {
            for (std::size_t i = 0; i < value.size(); ++i) {
                Frame inner{&value[i], &frame,
                            Json{{"index", i}, {"first", i == 0}, {"last", i + 1 == value.size()}}};
                VORTA_TRY(nodes(b.body, inner, out));
            }
            return {};
        }
        if (value.is_object() && !value.empty()) {
            std::size_t i = 0;
            for (auto it = value.begin(); it != value.end(); ++it, ++i) {
                Frame inner{&*it, &frame,
                            Json{{"index", i}, {"first", i == 0}, {"last", i + 1 == value.size()}, {"key", it.key()}}};
                VORTA_TRY(nodes(b.body, inner, out));
            }
            return {};
        }
        return nodes(b.inverse, frame, out);
    }

    const std::map<std::string, Helper, std::less<>>& helpers_;
    const Json& root_;
    mutable Json length_;
};

}  // namespace

void Registry::register_helper(std::string name, Helper helper) {
    helpers_[std::move(name)] = std::move(helper);
}

namespace {

commons::Result<std::shared_ptr<const Template>, std::string> compile(std::string_view source) {
    auto tokens = Lexer(source).run();
    if (auto* failure = std::get_if<Failure>(&tokens)) return commons::Err{std::move(failure->message)};
    auto& list = std::get<std::vector<Token>>(tokens);
    apply_whitespace_rules(list);
    auto nodes = build(list);
    if (auto* failure = std::get_if<Failure>(&nodes)) return commons::Err{std::move(failure->message)};
    return std::make_shared<const Template>(std::get<Nodes>(std::move(nodes)));
}

}  // namespace

commons::Result<void, std::string> Registry::register_template(std::string name, std::string_view source) {
    VORTA_TRY_ASSIGN(auto compiled, compile(source));
    templates_[std::move(name)] = std::move(compiled);
    return {};
}

commons::Result<std::string, std::string> Registry::render_text(std::string_view source, const Json& context,
                                                                std::size_t capacity) const {
    VORTA_TRY_ASSIGN(auto compiled, compile(source));
    std::string out;
    out.reserve(capacity);
    Renderer renderer(helpers_, context);
    const Frame frame{&context, nullptr, Json()};
    VORTA_TRY(renderer.nodes(compiled->nodes, frame, out));
    return out;
}

bool Registry::has_template(std::string_view name) const {
    return templates_.find(name) != templates_.end();
}

commons::Result<std::string, std::string> Registry::render(std::string_view name, const Json& context) const {
    auto found = templates_.find(name);
    if (found == templates_.end()) return commons::Err{fmt::format("Template not found: {}", name)};
    std::string out;
    Renderer renderer(helpers_, context);
    const Frame frame{&context, nullptr, Json()};
    VORTA_TRY(renderer.nodes(found->second->nodes, frame, out));
    return out;
}

}  // namespace templates
