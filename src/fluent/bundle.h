// A set of Fluent messages of one language, and formatting them with arguments.
//
//     fluent::Bundle bundle("de-DE");
//     auto errors = bundle.add_resource(fluent::parse(text));   // overrides of earlier ids are refused
//     fluent::Args args{{"branding", "VORTA Vizid"}};
//     std::vector<std::string> problems;
//     auto text = bundle.format("prompt-service-setup", &args, &problems);   // nullopt: no such message
//
// As in Fluent's own libraries, a placeable that cannot be resolved (an unknown variable or message, a
// reference cycle) is written as "{$name}" or "{id}" and reported in `problems`; the rest of the text stands.
// Placeables of a pattern with more than one element are wrapped in Unicode isolation marks (U+2068 ... U+2069)
// unless set_use_isolating(false).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fluent/syntax.h"

namespace fluent {

// An argument: a text, or a number (formatted without a fraction when it has none).
using Value = std::variant<std::string, double>;
using Args = std::map<std::string, Value, std::less<>>;

class Bundle {
public:
    explicit Bundle(std::string locale) : locale_(std::move(locale)) {}

    const std::string& locale() const noexcept { return locale_; }
    void set_use_isolating(bool on) noexcept { use_isolating_ = on; }

    // Adds the resource's entries; an id that is already there keeps its first definition, and each such
    // entry gives an error text.
    std::vector<std::string> add_resource(const Resource& resource);

    bool has_message(std::string_view id) const;
    // The message's value (or the attribute's, for "id.attr" given as `attribute`), formatted.
    std::optional<std::string> format(std::string_view id, const Args* args = nullptr,
                                      std::vector<std::string>* problems = nullptr,
                                      std::optional<std::string_view> attribute = std::nullopt) const;

private:
    struct Scope;
    std::string resolve(const Pattern& pattern, Scope& scope) const;
    std::string resolve(const Expression& expression, Scope& scope) const;

    std::string locale_;
    bool use_isolating_ = true;
    std::map<std::string, Entry, std::less<>> messages_;
    std::map<std::string, Entry, std::less<>> terms_;
};

}  // namespace fluent
