/*
 * Builds the identity-provider settings from the build's defaults and an optional TOML file.
 * load_provider_settings reads the file's text and passes it to with_overrides, which starts from
 * built_in and writes each named value through the functions of one key table. A fault anywhere
 * gives up the whole file: with_overrides returns an error text, and the loader logs it and falls
 * back to the defaults, so its caller has no error to handle.
 */
#include "morvik/oidc/settings.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "commons/log.h"

namespace morvik::oidc {
namespace {

inline constexpr std::string_view kLogTarget = "morvik::oidc::util";

// One key of the file and the setting it sets: a text, or an optional text.
struct Key {
    std::string_view table;
    std::string_view key;
    // Each row sets exactly one of the two functions. with_overrides calls optional_text unchecked
    // when text is null, so a row with neither would call a null pointer.
    std::string* (*text)(ProviderSettings&) = nullptr;
    std::optional<std::string>* (*optional_text)(ProviderSettings&) = nullptr;
};

// Both searches below read this table, so a new row is all it takes for the file to accept a new
// key.
const Key kKeys[] = {
    {"microsoft", "discover-url", [](ProviderSettings& s) { return &s.microsoft.discover_url; }},
    {"microsoft", "client-id", [](ProviderSettings& s) { return &s.microsoft.client_id; }},
    {"microsoft", "issuer", [](ProviderSettings& s) { return &s.issuers.microsoft_multitenant; }},
    {"google", "discover-url", [](ProviderSettings& s) { return &s.google.discover_url; }},
    {"google", "client-id", [](ProviderSettings& s) { return &s.google.client_id; }},
    {"google", "client-secret", nullptr, [](ProviderSettings& s) { return &s.google.client_secret; }},
    {"google", "issuer", [](ProviderSettings& s) { return &s.issuers.google; }},
    {"pingone", "host-prefix", [](ProviderSettings& s) { return &s.ping_one_host_prefix; }},
};

const Key* find_key(std::string_view table, std::string_view key) {
    for (const Key& k : kKeys)
        if (k.table == table && k.key == key) return &k;
    return nullptr;
}

bool is_table(std::string_view name) {
    for (const Key& k : kKeys)
        if (k.table == name) return true;
    return false;
}

}  // namespace

ProviderSettings ProviderSettings::built_in() {
    ProviderSettings s;
    s.microsoft = {"https://login.microsoftonline.com/common/v2.0/.well-known/openid-configuration",
                   VORTA_MICROSOFT_CLIENT_ID, std::nullopt};
    s.google = {"https://accounts.google.com/.well-known/openid-configuration", VORTA_GOOGLE_CLIENT_ID, std::nullopt};
    s.issuers = oauth2::IssuerRules{};
    // The prefix ends in a dot because the region is joined straight onto it, "eu" giving
    // auth.pingone.eu.
    s.ping_one_host_prefix = "auth.pingone.";
    return s;
}

commons::Result<ProviderSettings, std::string> ProviderSettings::with_overrides(std::string_view toml_text,
                                                                               std::string_view source) {
    toml::table root;
    try {
        root = toml::parse(toml_text, source);
    } catch (const toml::parse_error& e) {
        return commons::Err{fmt::format("{}: {} (line {}, column {})", source, e.description(), e.source().begin.line,
                                        e.source().begin.column)};
    }
    // Values are written to this local copy, so an early return discards those already set.
    ProviderSettings settings = built_in();
    for (const auto& [table_name, node] : root) {
        const toml::table* table = node.as_table();
        // A key outside any table, such as a client-id on the first line, is a root node that is
        // not a table and gets this same error.
        if (!table || !is_table(table_name.str()))
            return commons::Err{fmt::format("{}: unknown table {:?}", source, table_name.str())};
        for (const auto& [key, value] : *table) {
            const Key* known = find_key(table_name.str(), key.str());
            if (!known) return commons::Err{fmt::format("{}: unknown key {:?} in [{}]", source, key.str(), table_name.str())};
            const auto* text = value.as_string();
            if (!text)
                return commons::Err{fmt::format("{}: the value of {}.{} is not a text", source, table_name.str(), key.str())};
            if (known->text)
                *known->text(settings) = text->get();
            else
                *known->optional_text(settings) = text->get();
        }
    }
    return settings;
}

ProviderSettings load_provider_settings(const std::filesystem::path& data_location) {
    const std::filesystem::path path = data_location / kSettingsFileName;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return ProviderSettings::built_in();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open sets the fail bit without the eof bit, which is the case caught here.
    if (!in && !in.eof()) {
        LOG_ERROR("Cannot read {}, the built-in identity-provider settings are used", path.string());
        return ProviderSettings::built_in();
    }
    auto settings = ProviderSettings::with_overrides(text.str(), path.native());
    if (settings) return std::move(*settings);
    LOG_ERROR("Identity-provider settings not used: {}", settings.error());
    return ProviderSettings::built_in();
}

}  // namespace morvik::oidc
