// The Fluent translation-file syntax (FTL), the subset our programs use: comments, messages and terms with
// single- or multi-line values and attributes, and placeables holding a string or number literal, a variable
// ($name), or a reference to a message (id, id.attr) or term (-id, -id.attr).
//
//     auto resource = fluent::parse(file_text);        // never fails: bad entries become errors
//     for (const auto& e : resource.errors) log(e.line, e.message);
//     for (const auto& entry : resource.entries) ...   // the well-formed messages and terms
//
// Parsing recovers as Fluent's own parsers do: an entry that does not parse is skipped up to the next line
// that can start an entry (a letter, "-" or "#" in the first column), and the entries around it are kept.
// Not supported, and reported as errors of their entry: select expressions, function calls, term arguments.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fluent {

struct StringLiteral {
    std::string value;  // escapes resolved
    friend bool operator==(const StringLiteral&, const StringLiteral&) = default;
};
struct NumberLiteral {
    std::string text;  // as written: -?digits(.digits)?
    friend bool operator==(const NumberLiteral&, const NumberLiteral&) = default;
};
struct VariableReference {
    std::string name;
    friend bool operator==(const VariableReference&, const VariableReference&) = default;
};
struct MessageReference {
    std::string id;
    std::optional<std::string> attribute;
    friend bool operator==(const MessageReference&, const MessageReference&) = default;
};
struct TermReference {
    std::string id;
    std::optional<std::string> attribute;
    friend bool operator==(const TermReference&, const TermReference&) = default;
};

using Expression = std::variant<StringLiteral, NumberLiteral, VariableReference, MessageReference, TermReference>;
// Text, or a placeable.
using PatternElement = std::variant<std::string, Expression>;

struct Pattern {
    std::vector<PatternElement> elements;
    friend bool operator==(const Pattern&, const Pattern&) = default;
};

struct Entry {
    std::string id;  // without the "-" of a term
    bool term = false;
    std::optional<Pattern> value;  // a message may have attributes alone
    std::map<std::string, Pattern, std::less<>> attributes;
};

struct ParseError {
    std::size_t line;  // 1-based, where the skipped entry starts
    std::string message;
    friend bool operator==(const ParseError&, const ParseError&) = default;
};

struct Resource {
    std::vector<Entry> entries;
    std::vector<ParseError> errors;
};

// A leading UTF-8 byte-order mark is skipped; "\r\n" line ends count as "\n".
Resource parse(std::string_view text);

}  // namespace fluent
