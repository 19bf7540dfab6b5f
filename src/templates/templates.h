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
// with string, number, boolean and null literals and paths as parameters; comments {{! }} and {{!-- --}};
// the built-in blocks #if, #unless, #each, #with with {{else}}; whitespace control {{~ ~}}; standalone block and
// comment lines are removed; \{{ writes "{{" literally. Non-strict: a missing value renders empty. Not supported,
// and refused when a template is compiled: partials, hash arguments, sub-expressions, other block helpers,
// decorators, raw blocks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commons/result.h"

namespace templates {

using Json = nlohmann::json;

// A helper's text; escape=false writes it as it is, as a Handlebars SafeString.
struct Output {
    std::string text;
    bool escape = true;
};
using HelperResult = commons::Result<Output, std::string>;

struct HelperCall {
    std::string_view name;
    const std::vector<Json>& params;  // evaluated; a missing path is null
    const Json& context;              // the current context
    const Json& root;                 // the context the template was rendered with
};
using Helper = std::function<HelperResult(const HelperCall&)>;

// Handlebars' escapeExpression for a text.
std::string escape_html(std::string_view text);
// A value as Handlebars writes it: strings as they are, null as nothing, numbers and booleans as JavaScript
// prints them, arrays joined by ",", objects as "[object Object]".
std::string to_text(const Json& value);

class Template;

class Registry {
public:
    void register_helper(std::string name, Helper helper);
    // Compiles the source; the error names what is wrong and where (line:column).
    commons::Result<void, std::string> register_template(std::string name, std::string_view source);
    bool has_template(std::string_view name) const;
    // The error is a helper's reason, or "Missing helper: \"name\"", or "Template not found: name".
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
