// The dialog layouts built into the app (XRC documents of wxWidgets) and their rendering in the current
// language.
//
//     auto rendered = locale::render_dialog_templates();   // {"configdialog.xrc": "<?xml ...", ...}
//
// Each title and label of a layout is a template call {{tr "message-id"}}; the helper tr looks the message up
// in the current language with branding = "VORTA Vizid", and the engine writes it HTML-escaped (a quote as
// &quot;, an apostrophe as &#x27;), which every XML reader turns back into the character. A layout that does
// not render goes out as it is written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "templates/templates.h"

namespace zepclient::locale {

// The one registry of the process: the engine's standard helpers (the blocks, lookup, raw, log, eq ... len;
// templates/standard_helpers.h) and tr; created on first use, never changed after. Strict mode is off (a
// missing value renders empty) and a partial alone on its line is indented as that line.
const templates::Registry& template_registry();

// The four layouts' file names, in table order: configdialog.xrc, logindialog.xrc, servicedialog.xrc,
// supportdialog.xrc.
std::vector<std::string_view> dialog_template_names();
// A layout's text by file name ("\" taken as "/"); nothing for another name.
std::optional<std::string_view> dialog_template(std::string_view name);

// One layout rendered: the text with every byte sequence that is no UTF-8 replaced by U+FFFD, rendered against
// null; the unrendered text when rendering fails.
std::string render_dialog_template(std::string_view source);
// Every layout rendered, by file name.
std::map<std::string, std::string> render_dialog_templates();

}  // namespace zepclient::locale
