/*
 * Builds a localizer from the embedded Fluent files and answers message look-ups from it.
 * negotiate collects the requested tags, filters them against the embedded locales and makes one
 * bundle per chosen locale in order of preference; Localizer::text then walks these bundles until
 * one has the message. The process-wide localizer sits next to its lock: look-ups hold the lock
 * shared, a replacement holds it exclusively. Callers need no set-up call, since the first look-up
 * creates a localizer when none has been selected.
 */
#include "zepclient/locale/locale.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commons/log.h"
#include "embedded/app_translations.h"
#include "fluent/langid.h"
#include "fluent/syntax.h"
#include "zepclient/cli/cli.h"

namespace zepclient::locale {
namespace {

constexpr std::string_view kDomain = "zepclient";

// The result is a view of the embedded bytes, not a copy. The whole path must match, case
// included: "de-DE" finds "de-DE/zepclient.ftl", "de-de" finds nothing.
std::optional<std::string_view> translation_file(std::string_view locale) {
    const std::string path = std::string(locale) + "/" + std::string(kDomain) + ".ftl";
    for (const auto& file : embedded::app_translations::files()) {
        if (file.name == path)
            return std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    }
    return std::nullopt;
}

// Keeps the part of each file name before the first slash, so "de-DE/zepclient.ftl" gives "de-DE".
// A name without a slash is kept whole.
std::vector<std::string> available_locales() {
    std::vector<std::string> out;
    for (const auto& file : embedded::app_translations::files())
        out.emplace_back(file.name.substr(0, file.name.find('/')));
    return out;
}

std::string file_path(std::string_view locale) {
    return fmt::format("{}/{}.ftl", locale, kDomain);
}

// A locale without a file gives an empty bundle, not a failure; a look-up passes over it to the
// next language. Parse errors are logged and the resource is added all the same, so whatever the
// parser kept of a damaged file stays usable.
fluent::Bundle bundle_for(const std::string& locale) {
    fluent::Bundle bundle(locale);
    bundle.set_use_isolating(false);
    const std::string path = file_path(locale);
    LOG_DEBUG("Attempting to load language file: \"{}\"", path);
    if (const auto text = translation_file(locale)) {
        const auto resource = fluent::parse(*text);
        for (const auto& error : resource.errors)
            LOG_ERROR("Error while parsing fluent language file \"{}\": \"line {}: {}\"", path, error.line,
                      error.message);
        (void)bundle.add_resource(resource);
        LOG_DEBUG("Loaded language file: \"{}\" for language: \"{}\"", path, locale);
    } else {
        LOG_DEBUG("Unable to find language file: \"{}\" for language: \"{}\"", path, locale);
    }
    return bundle;
}

// A locale value such as "de_DE.UTF-8@euro" without its encoding and modifier.
std::optional<std::string> language_of(std::string_view value) {
    value = value.substr(0, value.find_first_of(".@"));
    // Tested after the cut, so "C.UTF-8" counts as "C" and names no language.
    if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
    return std::string(value);
}

// A system locale's language as a tag in its canonical form ("de_DE" is "de-DE"); an error record for one
// that is no tag.
void add_system_language(std::string_view value, std::vector<std::string>& out) {
    const auto language = language_of(value);
    if (!language) return;
    if (const auto id = fluent::LanguageId::parse(*language))
        out.push_back(id->to_string());
    else
        LOG_ERROR("Unable to parse your locale: {}", *language);
}

struct Process {
    std::shared_mutex mutex;
    std::unique_ptr<Localizer> localizer;
};

// A function-local static is built on the first call, and that is thread-safe, so the state is
// ready however early a look-up comes.
Process& process() {
    static Process state;
    return state;
}

}  // namespace

std::string Localizer::text(std::string_view id, const fluent::Args& args) const {
    for (const auto& bundle : bundles_) {
        // A fresh list for each bundle, so that a record names only the problems of the language
        // whose text is returned.
        std::vector<std::string> problems;
        auto found = bundle.format(id, &args, &problems);
        if (!found) continue;
        if (!problems.empty())
            LOG_ERROR("Failed to format a message for language \"{}\" and id \"{}\".\nErrors\n{}.", bundle.locale(), id,
                      fmt::join(problems, "\n"));
        return std::move(*found);
    }
    // The record names the preferred language, the first bundle's, not the last one tried.
    LOG_ERROR("Unable to find localization for language \"{}\" and id \"{}\".",
              bundles_.empty() ? std::string(kFallback) : bundles_.front().locale(), id);
    return fmt::format("No localization for id: \"{}\"", id);
}

std::vector<std::string> Localizer::languages() const {
    std::vector<std::string> out;
    for (const auto& bundle : bundles_)
        out.push_back(bundle.locale());
    return out;
}

std::vector<std::string> system_languages() {
    std::vector<std::string> out;
    if (const char* list = std::getenv("LANGUAGE"); list != nullptr && *list != '\0') {
        std::string_view rest = list;
        // "de_DE:fr" takes two rounds: the first adds "de-DE" and leaves "fr"; the second finds no
        // colon, takes the rest and stops. Empty entries, as in "de::fr", are dropped by
        // language_of.
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            add_system_language(rest.substr(0, colon), out);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        // A LANGUAGE without one usable entry does not end the search; the variables below are
        // then asked.
        if (!out.empty()) {
            LOG_INFO("Current Locale: [{}]", fmt::join(out, ", "));
            return out;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        add_system_language(value, out);
        // The first variable with a value decides, even when it names no language: LC_MESSAGES=C
        // with LANG=it_IT.UTF-8 gives an empty list.
        break;
    }
    LOG_INFO("Current Locale: [{}]", fmt::join(out, ", "));
    return out;
}

Localizer negotiate(const std::optional<std::string>& tag) {
    std::vector<std::string> requested;
    if (tag) {
        if (const auto id = fluent::LanguageId::parse(*tag))
            requested.push_back(id->to_string());
        else
            LOG_ERROR("Invalid language tag: {}", *tag);
    }
    // Reached with an empty list for an absent or an unparsable tag alone. A valid tag without a
    // translation, such as "pt-PT", stays the request and ends at the fallback, not at the
    // system's languages.
    if (requested.empty()) requested = system_languages();
    const auto available = available_locales();
    LOG_DEBUG("Selecting translations for domain \"{}\"", kDomain);
    for (const auto& locale : available)
        LOG_DEBUG("Searching for available languages, found language file: \"{}\"", file_path(locale));
    auto chosen = fluent::negotiate_filtering(requested, available, kFallback);
    // Makes sure that the fallback has a bundle, and only one. Appended at the end, it is asked
    // after the languages that were requested.
    if (std::find(chosen.begin(), chosen.end(), kFallback) == chosen.end()) chosen.emplace_back(kFallback);
    LOG_DEBUG("Requested Languages: [{}]", fmt::join(requested, ", "));
    LOG_DEBUG("Available Languages: [{}]", fmt::join(available, ", "));
    LOG_DEBUG("Supported Languages: [{}]", fmt::join(chosen, ", "));
    std::vector<fluent::Bundle> bundles;
    for (const auto& locale : chosen)
        bundles.push_back(bundle_for(locale));
    return Localizer(std::move(bundles));
}

std::optional<std::string> requested_locale(std::span<const std::string> args) {
    // A variable that is set but empty still wins over the command line.
    if (const char* value = std::getenv("ZEPCLIENT_LOCALE")) return std::string(value);
    return cli::locale_option(args);
}

void select_initial_language(std::span<const std::string> args) {
    replace_language(negotiate(requested_locale(args)));
}

void set_language(const std::optional<std::string>& tag) {
    replace_language(negotiate(tag));
}

void replace_language(Localizer localizer) {
    auto next = std::make_unique<Localizer>(std::move(localizer));
    // The new localizer is complete before the lock is taken, so readers wait only for the swap.
    // The old one can be destroyed here because readers keep the shared lock until their text is
    // formatted.
    std::unique_lock lock(process().mutex);
    process().localizer = std::move(next);
}

std::string text(std::string_view id, const fluent::Args& args) {
    auto& state = process();
    {
        std::shared_lock lock(state.mutex);
        if (state.localizer) return state.localizer->text(id, args);
    }
    // Never selected (a test, a tool): the system's languages, from now on.
    {
        std::unique_lock lock(state.mutex);
        // Checked again because another thread may have set a localizer between the two locks, and
        // its choice must not be overwritten. The pointer is assigned directly: replace_language
        // would take the same lock a second time.
        if (!state.localizer) state.localizer = std::make_unique<Localizer>(negotiate(std::nullopt));
    }
    std::shared_lock lock(state.mutex);
    return state.localizer->text(id, args);
}

std::vector<std::string> current_languages() {
    (void)text("zep-client", {{"branding", std::string(kBranding)}});
    std::shared_lock lock(process().mutex);
    return process().localizer->languages();
}

std::string app_name() {
    return text("zep-client", {{"branding", std::string(kBranding)}});
}

}  // namespace zepclient::locale
