// The page templates of the service, "login" and "login_ok", in one process-wide template registry with the
// translation helper `tr`, built on first use. The templates are compiled into the service.
//
//     auto html = morvik::handlebars::render("login", {{"lang", "de-DE"}, {"error_text", ""}});
//
// {{tr "id"}} writes locale::translate(lang, id) unescaped, lang being the "lang" text of the root context;
// {{tr "id" "js_string_data"}} also puts a backslash before each ', " and ` so the text fits a script's string.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commons/result.h"
#include "templates/templates.h"

namespace morvik::handlebars {

inline constexpr std::string_view kLogTarget = "morvik::handlebars";

// The registry with both templates; a template that does not compile ends the process ("invalid login
// template", "invalid login_ok template").
const templates::Registry& build_registry();

// The page, or the reason it could not be rendered (a helper's error).
commons::Result<std::string, std::string> render(std::string_view name, const nlohmann::json& context);

// The `tr` helper, for registries of other templates.
templates::HelperResult tr(const templates::HelperCall& call);

}  // namespace morvik::handlebars
