// Handlebars templates, the subset our programs use, rendered against a JSON context.
//
//     templates::Registry registry;
//     registry.register_helper("tr", [](const templates::HelperCall& call) -> templates::HelperResult {
//         return templates::Output{translate(call.root, call.params), /*escape=*/false};
//     });
//     if (auto ok = registry.register_template("login", source); !ok) fail(ok.error());
//     auto html = registry.render("login", {{"lang", "de-DE"}});   // Result<std::string, std::string>
//
// Supported, with Handlebars' own rules: text; {{path}} (HTML-escaped: & < > " ' ` = become entities),
// {{{path}}} and {{& path}} (raw); paths a.b, this, ./a, ../a, @index, @first, @last, @key, @root; helper calls
// with string, number, boolean and null literals, paths and sub-expressions (helper x y) as parameters, and
// hash arguments key=value after them; comments {{! }} and {{!-- --}}; the built-in blocks #if, #unless, #each,
// #with with {{else}}; raw blocks {{{{helper}}}}...{{{{/helper}}}} (the helper gets the text between unparsed);
// partials {{> name}} and {{> name context key=value}}, of the registry's templates and of the inline partials
// that {{#*inline "name"}}...{{/inline}} defines for the block it stands in (a partial alone on its line is
// indented as that line is); whitespace control {{~ ~}}; standalone block, partial and comment lines are
// removed; \{{ writes "{{" literally. Non-strict: a missing value renders empty. Not supported, and refused
// when a template is compiled: partial blocks, dynamic partial names, other block helpers and decorators.
// The standard helpers beyond the built-in blocks (lookup, raw, log, eq ... len) are in standard_helpers.h.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commons/result.h"

namespace templates {

using Json = nlohmann::json;

// A helper's text; escape=false writes it as it is, as a Handlebars SafeString. A helper that yields a value
// (a Boolean, a number, a looked-up object) gives it too: a sub-expression or a block's condition takes the
// value, an output the text.
struct Output {
    Output(std::string text = {}, bool escape = true, std::optional<Json> value = std::nullopt)
        : text(std::move(text)), escape(escape), value(std::move(value)) {}

    std::string text;
    bool escape = true;
    std::optional<Json> value;
};
// The output of a value: its text as to_text writes it, escaped in a {{ }} output.
Output value_output(Json value);
using HelperResult = commons::Result<Output, std::string>;

struct HelperCall {
    std::string_view name;
    const std::vector<Json>& params;  // evaluated; a missing path is null
    const Json& context;              // the current context
    const Json& root;                 // the context the template was rendered with
    const Json& hash;                 // the evaluated hash arguments, an object (empty without any)
    // The text between {{{{name}}}} and {{{{/name}}}}, unparsed, when the helper opens a raw block.
    std::optional<std::string_view> raw_block = std::nullopt;
};
using Helper = std::function<HelperResult(const HelperCall&)>;

// Handlebars' escapeExpression for a text.
std::string escape_html(std::string_view text);
// A value as Handlebars writes it: strings as they are, null as nothing, numbers and booleans as JavaScript
// prints them, arrays joined by ",", objects as "[object Object]".
std::string to_text(const Json& value);
// Handlebars' truthiness of #if and #unless: false, null, missing, "", 0 and [] are false, the rest true.
bool truthy(const Json& value);

class Template;

class Registry {
public:
    void register_helper(std::string name, Helper helper);
    // Compiles the source; the error names what is wrong and where (line:column). A registered template is
    // also a partial of the others, by its name.
    commons::Result<void, std::string> register_template(std::string name, std::string_view source);
    // The error is a helper's reason, or "Missing helper: \"name\"", or "Template not found: name", or
    // "Partial not found: name".
    commons::Result<std::string, std::string> render(std::string_view name, const Json& context) const;
    // Compiles the source and renders it at once, leaving the registry as it was; the error is the
    // compiler's or the renderer's. `capacity` is what the output's buffer starts with.
    commons::Result<std::string, std::string> render_text(std::string_view source, const Json& context,
                                                          std::size_t capacity = 0) const;

private:
    std::map<std::string, Helper, std::less<>> helpers_;
    std::map<std::string, std::shared_ptr<const Template>, std::less<>> templates_;
};

}  // namespace templates
