/*
 * Builds the tray menu from one MenuInputs value: the items, a tooltip and a PNG icon in base64,
 * which to_params turns into the JSON for the UI. kEntries ties every id but None to its title
 * message and, for a language, to its tag. build_taskbar_menu joins the results of icon_png,
 * menu_items and tooltip, and nothing is kept between calls. menu_id goes the other way and turns
 * an event's number back into an id.
 */
#include "zepclient/menu/menu.h"

#include <array>
#include <utility>

#include "commons/base64.h"
#include "embedded/tray_icons.h"
#include "zepclient/locale/locale.h"

namespace zepclient::menu {
namespace {

struct Entry {
    MenuId id;
    std::string_view message;
    std::string_view code;
};

// Lookups compare ids, so the order of rows is free. The array size must follow the number of
// rows: too many rows do not compile, and too few leave zeroed entries at the end whose id is
// None.
constexpr std::array<Entry, 21> kEntries{{
    {MenuId::Configuration, "menu-configuration", ""},
    {MenuId::SyncNow, "menu-sync-now", ""},
    {MenuId::Login, "menu-login", ""},
    {MenuId::Logout, "menu-logout", ""},
    {MenuId::GatewayStorage, "menu-gateway-storage", ""},
    {MenuId::LocalStorage, "menu-local-storage", ""},
    {MenuId::About, "menu-about", ""},
    {MenuId::Exit, "menu-exit", ""},
    {MenuId::Support, "menu-support", ""},
    {MenuId::LanguageDefault, "lang-default", ""},
    {MenuId::LanguageEnglish, "lang-english", "en"},
    {MenuId::LanguageDanish, "lang-danish", "da"},
    {MenuId::LanguageGerman, "lang-german", "de"},
    {MenuId::LanguageFrench, "lang-french", "fr"},
    {MenuId::LanguageSpanish, "lang-spanish", "es"},
    {MenuId::LanguageItalian, "lang-italian", "it"},
    {MenuId::LanguageDutch, "lang-dutch", "nl"},
    {MenuId::LanguageRussian, "lang-russian", "ru"},
    {MenuId::LanguageCzech, "lang-czech", "cs"},
    {MenuId::LanguageSlovak, "lang-slovak", "sk"},
    {MenuId::LanguagePolish, "lang-polish", "pl"},
}};

// The pointer leads into the static table and stays valid. It is null for None and for any cast
// number that has no row, so callers must test it.
const Entry* entry(MenuId id) {
    for (const auto& e : kEntries)
        if (e.id == id) return &e;
    return nullptr;
}

std::string title(MenuId id) {
    return locale::text(title_message(id));
}

// Offline leaves the switch for the last return, which also covers a value outside the enum, so
// there is a file name for every input.
std::string_view icon_file(State state, bool dark_mode) {
    switch (state) {
        case State::Idle: return dark_mode ? "connected_white.png" : "connected_black.png";
        case State::ManualSync:
        case State::AutoSync:
        case State::Authenticate: return dark_mode ? "busy_white.png" : "busy_black.png";
        case State::ServiceError: return dark_mode ? "noservice_white.png" : "noservice_black.png";
        case State::Offline: break;
    }
    return dark_mode ? "offline_white.png" : "offline_black.png";
}

}  // namespace

std::string_view title_message(MenuId id) {
    const auto* e = entry(id);
    return e ? e->message : std::string_view();
}

std::optional<std::string_view> language_code(MenuId id) {
    const auto* e = entry(id);
    if (!e || e->code.empty()) return std::nullopt;
    return e->code;
}

// The ranges are checked on the 64-bit number before it is cast to a 32-bit id. 4294967396 is 2^32
// + 100 and would turn into 100, Configuration, if it were narrowed first; here it gives none.
std::optional<MenuId> menu_id(std::int64_t number) {
    if ((number >= 100 && number <= 108) || (number >= 200 && number <= 211)) return static_cast<MenuId>(number);
    return std::nullopt;
}

MenuItem MenuItem::normal(MenuId id, std::string title) {
    return MenuItem{id, std::move(title), kNormal, true, false, std::nullopt};
}

MenuItem MenuItem::radio(MenuId id, std::string title) {
    return MenuItem{id, std::move(title), kRadio, true, false, std::nullopt};
}

MenuItem MenuItem::separator() {
    return MenuItem{MenuId::None, std::string(), kSeparator, true, false, std::nullopt};
}

nlohmann::json to_json(const MenuItem& item) {
    // nlohmann::json keeps an object's members sorted by key.
    nlohmann::json out = nlohmann::json::object();
    out["id"] = static_cast<std::uint32_t>(item.id);
    out["title"] = item.title;
    out["item_type"] = item.item_type;
    out["enabled"] = item.enabled;
    out["checked"] = item.checked;
    // Goes through the vector overload, which calls back here for each nested item. An absent
    // submenu becomes null, while a present but empty one would become [].
    out["sub_menu"] = item.sub_menu ? to_json(*item.sub_menu) : nlohmann::json(nullptr);
    return out;
}

nlohmann::json to_json(const std::vector<MenuItem>& items) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : items)
        out.push_back(to_json(item));
    return out;
}

nlohmann::json TaskbarMenu::to_params() const {
    // nlohmann reads a braced list as an object when each element is a pair that starts with a
    // string, which holds at both levels here.
    return {{"menu", {{"icon", icon}, {"items", to_json(items)}, {"tooltip", tooltip}}}};
}

std::vector<MenuItem> menu_items(const MenuInputs& in) {
    std::vector<MenuItem> items;
    const bool idle = in.state == State::Idle;
    if (in.allow_configuration) items.push_back(MenuItem::normal(MenuId::Configuration, title(MenuId::Configuration)));
    // Both branches add an item with the id SyncNow, so its place in the menu does not change with
    // the state; only the text and the enabled flag do.
    if (in.state == State::ServiceError) {
        auto sync = MenuItem::normal(MenuId::SyncNow, locale::text("menu-no-connection"));
        sync.enabled = false;
        items.push_back(std::move(sync));
    } else {
        auto sync = MenuItem::normal(MenuId::SyncNow, title(MenuId::SyncNow));
        sync.enabled = idle && in.signed_in;
        items.push_back(std::move(sync));
    }
    if (in.auth_type == 2 || in.auth_type == 4 || in.auth_type == 5) {
        items.push_back(MenuItem::separator());
        auto login = MenuItem::normal(MenuId::Login, title(MenuId::Login));
        // Auth type 5 can log in outside Idle while a known service is unregistered. Offline with
        // service_known true and service_registered false enables Login for type 5 but not for
        // type 2.
        login.enabled = idle || (in.service_known && !in.service_registered && in.auth_type == 5);
        items.push_back(std::move(login));
        auto logout = MenuItem::normal(MenuId::Logout, title(MenuId::Logout));
        logout.enabled = in.signed_in;
        items.push_back(std::move(logout));
    }
    // The two items act as a pair only through these checks: storage_type 1 marks local, 0 marks
    // gateway, and any other value marks neither.
    if (in.service_known && in.channel_mode && in.allow_configuration) {
        auto local = MenuItem::radio(MenuId::LocalStorage, title(MenuId::LocalStorage));
        local.checked = in.storage_type == 1;
        items.push_back(std::move(local));
        auto gateway = MenuItem::radio(MenuId::GatewayStorage, title(MenuId::GatewayStorage));
        gateway.checked = in.storage_type == 0;
        items.push_back(std::move(gateway));
    }
    items.push_back(MenuItem::separator());
    auto language = MenuItem::normal(MenuId::None, locale::text("menu-language"));
    std::vector<MenuItem> languages;
    // Relies on the language ids running from 200 to 211 without a gap, which gives 12 items. A
    // further language needs a row in kEntries, a wider range in menu_id and a new upper bound
    // here.
    for (auto number = static_cast<std::uint32_t>(MenuId::LanguageDefault);
         number <= static_cast<std::uint32_t>(MenuId::LanguagePolish); ++number) {
        const auto id = static_cast<MenuId>(number);
        auto item = MenuItem::radio(id, title(id));
        const auto code = language_code(id);
        // Without a locale only LanguageDefault, which has no code, is checked. With one, the tag
        // must match exactly: "sk" checks Slovak, while "SK" or "sk-SK" checks nothing.
        item.checked = (!code && !in.locale) || (code && in.locale && *code == *in.locale);
        languages.push_back(std::move(item));
    }
    language.sub_menu = std::move(languages);
    items.push_back(std::move(language));
    items.push_back(MenuItem::normal(MenuId::Support, title(MenuId::Support)));
    items.push_back(MenuItem::normal(MenuId::About, title(MenuId::About)));
    return items;
}

std::string tooltip(State state) {
    // Authenticate keeps this first value, as would a number outside the enum.
    std::string_view message = "menu-authenticate";
    switch (state) {
        case State::Idle: message = "menu-is-connected"; break;
        case State::ManualSync:
        case State::AutoSync: message = "menu-synchronization-in-progress"; break;
        case State::ServiceError: message = "menu-no-connection"; break;
        case State::Offline: message = "error-service-is-offline"; break;
        case State::Authenticate: break;
    }
    return locale::app_name() + "\n" + locale::text(message);
}

std::string_view icon_png(State state, bool dark_mode) {
    const auto name = icon_file(state, dark_mode);
    for (const auto& file : embedded::tray_icons::files()) {
        // The view points at the embedded bytes and copies nothing. A name that is not among the
        // files falls through to an empty view.
        if (file.name == name) return {reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()};
    }
    return {};
}

TaskbarMenu build_taskbar_menu(const MenuInputs& in) {
    return TaskbarMenu{commons::base64_encode(icon_png(in.state, in.dark_mode), commons::kBase64Standard),
                       menu_items(in), tooltip(in.state)};
}

}  // namespace zepclient::menu
