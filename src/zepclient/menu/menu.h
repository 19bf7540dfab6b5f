// The tray menu model: what the status icon shows, built from scratch from the app's state each time
// anything changes and sent to the UI as one `taskbar_menu` request.
//
//     menu::MenuInputs in;                       // the app's state, read by app::build_taskbar_menu
//     in.state = menu::State::Idle;
//     in.signed_in = true;
//     ui->taskbar_menu(menu::build_taskbar_menu(in));
//
// Titles and the tooltip are looked up in the current language at the time of the call. The icon is one of
// four built-in PNG pairs, white while the UI reports a dark appearance, black otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zepclient::menu {

// What an item stands for; the `menu` event carries it back.
enum class MenuId : std::uint32_t {
    None = 0,  // separators and the language entry
    Configuration = 100,
    SyncNow = 101,
    Login = 102,
    Logout = 103,
    GatewayStorage = 104,
    LocalStorage = 105,
    About = 106,
    Exit = 107,
    Support = 108,
    LanguageDefault = 200,
    LanguageEnglish = 201,
    LanguageDanish = 202,
    LanguageGerman = 203,
    LanguageFrench = 204,
    LanguageSpanish = 205,
    LanguageItalian = 206,
    LanguageDutch = 207,
    LanguageRussian = 208,
    LanguageCzech = 209,
    LanguageSlovak = 210,
    LanguagePolish = 211,
};

// The Fluent message of an item's title; empty for None.
std::string_view title_message(MenuId id);
// The language tag a language item stands for ("en" … "pl"); none for 200 and every other id.
std::optional<std::string_view> language_code(MenuId id);
// The id of a `menu` event's number; none outside 100–108 and 200–211.
std::optional<MenuId> menu_id(std::int64_t number);

inline constexpr std::int32_t kSeparator = -1;
inline constexpr std::int32_t kNormal = 0;
inline constexpr std::int32_t kRadio = 2;  // shown as a check item; the tray menu has no radio groups

struct MenuItem {
    MenuId id = MenuId::None;
    std::string title;
    std::int32_t item_type = kNormal;
    bool enabled = true;
    bool checked = false;
    std::optional<std::vector<MenuItem>> sub_menu;

    static MenuItem normal(MenuId id, std::string title);
    static MenuItem radio(MenuId id, std::string title);
    static MenuItem separator();

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// An item as the UI reads it: "checked", "enabled", "id", "item_type", "sub_menu" (null or an array), "title",
// in that (sorted) order.
nlohmann::json to_json(const MenuItem& item);
nlohmann::json to_json(const std::vector<MenuItem>& items);

// The app's activity as the tray shows it (the values of app::AppState).
enum class State : std::uint8_t {
    Idle = 0,
    ManualSync = 1,
    AutoSync = 2,
    ServiceError = 3,
    Offline = 4,
    Authenticate = 5,
};

struct MenuInputs {
    State state = State::ServiceError;
    bool signed_in = false;
    bool service_known = false;         // a service configuration has been received
    bool channel_mode = false;          // its operation mode is Channel
    bool service_registered = false;    // its `registered`
    bool allow_configuration = true;
    std::int32_t auth_type = 0;         // model::AuthType's value
    std::uint8_t storage_type = 1;
    std::optional<std::string> locale;  // the configuration's language
    bool dark_mode = false;
};

// The params record of the `taskbar_menu` request.
struct TaskbarMenu {
    std::string icon;  // a PNG in standard base64
    std::vector<MenuItem> items;
    std::string tooltip;

    // {"menu": {"icon": …, "items": […], "tooltip": …}}
    nlohmann::json to_params() const;
};

std::vector<MenuItem> menu_items(const MenuInputs& in);
std::string tooltip(State state);
// The PNG bytes of the state's icon in the variant for the appearance.
std::string_view icon_png(State state, bool dark_mode);

TaskbarMenu build_taskbar_menu(const MenuInputs& in);

}  // namespace zepclient::menu
