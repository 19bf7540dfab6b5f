// The app's translations: the Fluent files built into the app, the language the app runs in, and look-ups.
//
//     locale::text("info-starting-service");                                  // in the current language
//     locale::text("info-auth-succeeded-for", {{"user", "jane"}, {"provider_id", 3.0}});
//
// One localizer serves the process, behind a reader-writer lock: the start of the app picks the language
// from ZEPCLIENT_LOCALE or "--locale=" (select_initial_language); App start replaces it with the
// configuration's choice (replace_language); look-ups read it. The language negotiation and the message
// look-up work as for the service's pages (fluent/), with en-US as the fallback and without Unicode
// isolation marks around placeables.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fluent/bundle.h"

namespace zepclient::locale {

inline constexpr std::string_view kLogTarget = "zepclient::locale";
inline constexpr std::string_view kBranding = "VORTA Vizid";
inline constexpr std::string_view kFallback = "en-US";

// The negotiated languages' bundles, the current language first and en-US always among them.
class Localizer {
public:
    explicit Localizer(std::vector<fluent::Bundle> bundles) : bundles_(std::move(bundles)) {}
    // The message formatted in the first language that has it (a formatting problem is logged, the text
    // still returned); `No localization for id: "<id>"` and an error record when none has.
    std::string text(std::string_view id, const fluent::Args& args = {}) const;
    std::vector<std::string> languages() const;

private:
    std::vector<fluent::Bundle> bundles_;
};

// The languages the system prefers as language tags ("de_DE.UTF-8" gives "de-DE"): LANGUAGE (a
// colon-separated list), else LC_ALL, LC_MESSAGES, LANG, each without its encoding and modifier; "C" and
// "POSIX" name none, and an entry that is no tag is logged and skipped.
std::vector<std::string> system_languages();

// The localizer for a language tag, taken in its canonical form ("de_DE" is "de-DE"). A tag that is no
// language identifier is logged at error level and counts as absent; an absent tag means the system's
// languages.
Localizer negotiate(const std::optional<std::string>& tag);

// ZEPCLIENT_LOCALE when set, else the rest of the first argument that begins with "--locale=".
std::optional<std::string> requested_locale(std::span<const std::string> args);

// The process-wide localizer.
void select_initial_language(std::span<const std::string> args);
// negotiate(tag), then replace_language: the language menu's and App start's choice.
void set_language(const std::optional<std::string>& tag);
void replace_language(Localizer localizer);
std::string text(std::string_view id, const fluent::Args& args = {});
std::vector<std::string> current_languages();

// The app's display name: "zep-client" with branding = "VORTA Vizid".
std::string app_name();

}  // namespace zepclient::locale
