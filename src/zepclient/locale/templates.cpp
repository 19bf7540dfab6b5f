/*
 * Renders the embedded dialog layouts through a registry whose tr helper turns a message id into
 * text of the current language. The message is looked up anew at each rendering, so a change of
 * language shows in the next rendering and leaves strings already returned as they were.
 */
#include "zepclient/locale/templates.h"

#include <algorithm>

#include <fmt/format.h>

#include "commons/utf8.h"
#include "embedded/app_dialogs.h"
#include "templates/standard_helpers.h"
#include "zepclient/locale/locale.h"

namespace zepclient::locale {
namespace {

// Fails only when the first parameter is missing or no string; further parameters are ignored. An
// unknown id is no error: text returns its "No localization" sentence, which is rendered like a
// message.
templates::HelperResult tr(const templates::HelperCall& call) {
    if (call.params.empty()) return commons::Err{std::string("`tr` helper: Couldn't read parameter s")};
    const auto& id = call.params.front();
    if (!id.is_string()) {
        return commons::Err{
            fmt::format("`tr` helper: Couldn't convert parameter s to type `str`. It's {} as JSON. "
                        "Got these params: {}",
                        id.dump(), templates::Json(call.params).dump())};
    }
    return templates::Output{text(id.get<std::string>(), {{"branding", std::string(kBranding)}}), true};
}

}  // namespace

const templates::Registry& template_registry() {
    // The lambda fills the registry before the reference can be seen, once even with several
    // threads calling.
    static const templates::Registry registry = [] {
        templates::Registry r;
        templates::add_standard_helpers(r);
        r.register_helper("tr", tr);
        return r;
    }();
    return registry;
}

std::vector<std::string_view> dialog_template_names() {
    std::vector<std::string_view> out;
    for (const auto& file : embedded::app_dialogs::files())
        out.push_back(file.name);
    return out;
}

std::optional<std::string_view> dialog_template(std::string_view name) {
    std::string wanted(name);
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    for (const auto& file : embedded::app_dialogs::files()) {
        if (file.name == wanted)
            return std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    }
    return std::nullopt;
}

std::string render_dialog_template(std::string_view source) {
    const std::string text = commons::utf8::to_text_lossy(source);
    auto rendered = template_registry().render_text(text, nullptr, 8192);
    // The fallback is the converted text, so it is valid UTF-8 too.
    if (!rendered) return text;
    return std::move(rendered).value();
}

std::map<std::string, std::string> render_dialog_templates() {
    std::map<std::string, std::string> out;
    // The dereference relies on the name coming from the same table that dialog_template searches.
    // A table name with a backslash would not be found again.
    for (const auto name : dialog_template_names())
        out.emplace(std::string(name), render_dialog_template(*dialog_template(name)));
    return out;
}

}  // namespace zepclient::locale
