/*
 * Stores parsed Fluent entries in two tables, one for messages and one for terms, and formats a
 * message by walking its pattern. format() picks the value or an attribute, then the two resolve()
 * overloads call each other: the pattern one joins text and placeables, the expression one looks
 * up variables and follows references back into patterns. A Scope travels along with the
 * arguments, the problem list and the nesting depth. Only a missing starting pattern gives
 * nullopt; failures further in leave a braced name in the text.
 */
#include "fluent/bundle.h"

#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace fluent {
namespace {

// First-strong isolate lets the inserted text take its direction from its own first strongly
// directional character, so a right-to-left argument does not reorder the text around it.
constexpr std::string_view kFirstStrongIsolate = "\u2068";
constexpr std::string_view kPopDirectionalIsolate = "\u2069";
// Deeper than any real chain of references: beyond it the chain is taken for a cycle.
constexpr int kMaxDepth = 16;

// Whole numbers go through an integer, so 3.0 gives "3" while 2.5 stays "2.5". The bound keeps the
// cast well inside the range of long long, and the finite test comes first because casting NaN or
// infinity is undefined.
std::string number_text(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
        return fmt::format("{}", static_cast<long long>(value));
    }
    return fmt::format("{}", value);
}

}  // namespace

// Both pointers are borrowed from the caller of format() and may be null. The depth counts the
// references open on the current path, not all those met so far.
struct Bundle::Scope {
    const Args* args;
    std::vector<std::string>* problems;
    int depth = 0;

    void report(std::string text) {
        if (problems != nullptr) problems->push_back(std::move(text));
    }
};

std::vector<std::string> Bundle::add_resource(const Resource& resource) {
    std::vector<std::string> errors;
    for (const Entry& entry : resource.entries) {
        auto& table = entry.term ? terms_ : messages_;
        // emplace leaves an existing entry untouched and returns false. As terms have their own
        // table, "brand" and "-brand" can exist side by side.
        if (!table.emplace(entry.id, entry).second) {
            errors.push_back(fmt::format("Attempt to override an existing {}: \"{}{}\"", entry.term ? "term" : "message",
                                         entry.term ? "-" : "", entry.id));
        }
    }
    return errors;
}

bool Bundle::has_message(std::string_view id) const {
    return messages_.find(id) != messages_.end();
}

// New problems are appended to the caller's list, which is not emptied first. The pattern is used
// in place, through a pointer into the map.
std::optional<std::string> Bundle::format(std::string_view id, const Args* args, std::vector<std::string>* problems,
                                          std::optional<std::string_view> attribute) const {
    auto found = messages_.find(id);
    if (found == messages_.end()) return std::nullopt;
    const Pattern* pattern = nullptr;
    if (attribute) {
        auto attr = found->second.attributes.find(*attribute);
        if (attr == found->second.attributes.end()) return std::nullopt;
        pattern = &attr->second;
    } else {
        if (!found->second.value) return std::nullopt;
        pattern = &*found->second.value;
    }
    Scope scope{args, problems};
    return resolve(*pattern, scope);
}

std::string Bundle::resolve(const Pattern& pattern, Scope& scope) const {
    std::string out;
    // Decided anew for each pattern: a referenced message with several elements adds its own marks
    // inside those of the placeable that refers to it.
    const bool isolate = use_isolating_ && pattern.elements.size() > 1;
    for (const PatternElement& element : pattern.elements) {
        if (const auto* text = std::get_if<std::string>(&element)) {
            out += *text;
            continue;
        }
        if (isolate) out += kFirstStrongIsolate;
        out += resolve(std::get<Expression>(element), scope);
        if (isolate) out += kPopDirectionalIsolate;
    }
    return out;
}

std::string Bundle::resolve(const Expression& expression, Scope& scope) const {
    struct Visitor {
        const Bundle& bundle;
        Scope& scope;

        std::string operator()(const StringLiteral& s) const { return s.value; }
        std::string operator()(const NumberLiteral& n) const { return n.text; }
        std::string operator()(const VariableReference& v) const {
            if (scope.args != nullptr) {
                if (auto found = scope.args->find(v.name); found != scope.args->end()) {
                    if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
                    return number_text(std::get<double>(found->second));
                }
            }
            scope.report(fmt::format("Unknown variable: ${}", v.name));
            // Doubled braces are fmt's escape for literal ones, so the name "who" comes out as
            // "{$who}".
            return fmt::format("{{${}}}", v.name);
        }
        // Shared by messages and terms; an empty prefix means a message, and it also decides the
        // wording of the report and whether arguments are passed on. A missing id, a missing
        // attribute and an entry without a value all leave the pattern null and are reported
        // alike.
        std::string reference(const std::map<std::string, Entry, std::less<>>& table, std::string_view prefix,
                              const std::string& id, const std::optional<std::string>& attribute) const {
            const std::string shown = fmt::format("{}{}{}{}", prefix, id, attribute ? "." : "", attribute.value_or(""));
            auto found = table.find(id);
            const Pattern* pattern = nullptr;
            if (found != table.end()) {
                if (attribute) {
                    auto attr = found->second.attributes.find(*attribute);
                    if (attr != found->second.attributes.end()) pattern = &attr->second;
                } else if (found->second.value) {
                    pattern = &*found->second.value;
                }
            }
            if (pattern == nullptr) {
                scope.report(fmt::format("Unknown {}: {}", prefix.empty() ? "message" : "term", shown));
                return fmt::format("{{{}}}", shown);
            }
            // The starting pattern has depth 0, so sixteen nested references are followed and the
            // seventeenth is reported. With two messages that refer to each other, formatting
            // "loop-a" ends in "{loop-b}".
            if (scope.depth >= kMaxDepth) {
                scope.report(fmt::format("Cyclic reference: {}", shown));
                return fmt::format("{{{}}}", shown);
            }
            ++scope.depth;
            // A term sees no arguments of the message that uses it.
            Scope inner{prefix.empty() ? scope.args : nullptr, scope.problems, scope.depth};
            std::string text = bundle.resolve(*pattern, inner);
            // Restores the depth for the siblings of this placeable: many references side by side
            // do not add up to the limit.
            --scope.depth;
            return text;
        }
        std::string operator()(const MessageReference& m) const { return reference(bundle.messages_, "", m.id, m.attribute); }
        std::string operator()(const TermReference& t) const { return reference(bundle.terms_, "-", t.id, t.attribute); }
    };
    return std::visit(Visitor{*this, scope}, expression);
}

}  // namespace fluent
