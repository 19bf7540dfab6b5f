/*
 * Renders the login pages from templates embedded in the program, through one registry shared by
 * the whole process. The first render() builds that registry: the tr helper is registered, both
 * templates are compiled, and later calls reuse the result. While a page renders, {{tr}} calls
 * back into tr(), which reads the language from the root context; an Err from it comes back as the
 * result of render().
 */
#include "morvik/handlebars/handlebars.h"

#include <cstdio>
#include <cstdlib>

#include "commons/log.h"
#include "embedded/web_templates.h"
#include "morvik/locale/locale.h"

namespace morvik::handlebars {
namespace {

// The view points into the embedded bytes without a copy; a name that matches no file gives an
// empty view.
std::string_view source_of(std::string_view file) {
    for (const auto& f : embedded::web_templates::files()) {
        if (f.name == file) return {reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size()};
    }
    return {};
}

void add_template(templates::Registry& registry, std::string_view name, const char* fatal) {
    auto compiled = registry.register_template(std::string(name), source_of(std::string(name) + ".hbs"));
    if (compiled) return;
    std::fprintf(stderr, "fatal: %s: %s\n", fatal, compiled.error().c_str());
    std::abort();
}

std::string escape_for_script(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\'' || c == '"' || c == '`') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

templates::HelperResult tr(const templates::HelperCall& call) {
    if (call.params.empty()) return commons::Err{std::string("tr, param 0 (message_id) is required")};
    const std::string id = templates::to_text(call.params[0]);
    const std::string mode = call.params.size() > 1 ? templates::to_text(call.params[1]) : std::string();
    // Tested apart because find() on a JSON array also gives end(), which would then be reported
    // as a missing lang.
    if (!call.root.is_object()) return commons::Err{std::string("tr, ctx is not a JSON-object")};
    const auto lang = call.root.find("lang");
    if (lang == call.root.end()) return commons::Err{std::string("tr, ctx has no lang param")};
    // get_ref throws on a value of another type, so a lang such as 7 has to become an Err before
    // it.
    if (!lang->is_string()) return commons::Err{std::string("tr, lang param is not a string")};
    const std::string& language = lang->get_ref<const std::string&>();
    std::string text = locale::translate(language, id);
    LOG_TRACE("tr, lang: {}, message_id: {}, text: {}", language, id, text);
    if (mode == "js_string_data") text = escape_for_script(text);
    return templates::Output{std::move(text), false};
}

const templates::Registry& build_registry() {
    // A static local is initialised once even when several threads arrive together, and the
    // registry is const from then on.
    static const templates::Registry registry = [] {
        templates::Registry r;
        r.register_helper("tr", tr);
        add_template(r, "login", "invalid login template");
        add_template(r, "login_ok", "invalid login_ok template");
        return r;
    }();
    return registry;
}

commons::Result<std::string, std::string> render(std::string_view name, const nlohmann::json& context) {
    return build_registry().render(name, context);
}

}  // namespace morvik::handlebars
