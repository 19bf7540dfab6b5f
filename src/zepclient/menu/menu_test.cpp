/*
 * Checks the tray menu by building it from chosen inputs and comparing the layout, flags, titles,
 * JSON form, tooltip and icon bytes. The helper ids reduces a menu to its numbers so that a whole
 * layout fits in one table row, and find fetches a single item whose flags are then examined. The
 * tests share a fixture that fixes the language, because titles and tooltips are looked up at the
 * time of each call.
 */
#include "zepclient/menu/menu.h"

#include <gtest/gtest.h>

#include "commons/base64.h"
#include "zepclient/locale/locale.h"

namespace zepclient::menu {
namespace {

// The top-level ids in order, 0 for separators and the language entry.
std::vector<std::uint32_t> ids(const std::vector<MenuItem>& items) {
    std::vector<std::uint32_t> out;
    for (const auto& item : items)
        out.push_back(static_cast<std::uint32_t>(item.id));
    return out;
}

// Returns a reference into the vector, so the vector must outlive its use. Where an id occurs more
// than once, as None does, the first item is returned.
const MenuItem& find(const std::vector<MenuItem>& items, MenuId id) {
    for (const auto& item : items)
        if (item.id == id) return item;
    // Throwing makes the test fail at once when an item is missing, with no need for a null check
    // in the callers.
    throw std::runtime_error("no such item");
}

class TrayMenu : public ::testing::Test {
protected:
    // Runs before every test, so the German that one test switches to does not reach another,
    // whatever order they run in.
    void SetUp() override { locale::set_language(std::string("en")); }
};

TEST_F(TrayMenu, LayoutsBySignInKindServiceModeAndPolicy) {
    struct Case {
        const char* name;
        MenuInputs in;
        std::vector<std::uint32_t> ids;
    };
    MenuInputs base;  // ServiceError, no service configuration, auth type 0
    // Works on a copy of base, so a change made for one row does not leak into the next.
    auto with = [&](auto change) {
        MenuInputs in = base;
        change(in);
        return in;
    };
    // Two zeros in a row are the separator before the language entry and that entry itself; a
    // single zero before 102 is the separator of the login group. In the azure row channel mode is
    // on, yet 105 and 104 are absent because the storage items also need allow_configuration.
    const Case cases[] = {
        {"first start", base, {100, 101, 0, 0, 108, 106}},
        {"manual, channel", with([](auto& in) { in.auth_type = 2, in.service_known = in.channel_mode = true; }),
         {100, 101, 0, 102, 103, 105, 104, 0, 0, 108, 106}},
        {"session user, channel", with([](auto& in) { in.service_known = in.channel_mode = true; }),
         {100, 101, 105, 104, 0, 0, 108, 106}},
        {"oidc, api", with([](auto& in) { in.auth_type = 5, in.service_known = true; }),
         {100, 101, 0, 102, 103, 0, 0, 108, 106}},
        {"azure, no configuration allowed, channel",
         with([](auto& in) { in.auth_type = 4, in.allow_configuration = false, in.service_known = in.channel_mode = true; }),
         {101, 0, 102, 103, 0, 0, 108, 106}},
        {"upn", with([](auto& in) { in.auth_type = 3; }), {100, 101, 0, 0, 108, 106}},
    };
    for (const auto& c : cases) {
        const auto items = menu_items(c.in);
        EXPECT_EQ(ids(items), c.ids) << c.name;
        // Exit has a title and a valid number but is not offered in any of these layouts.
        for (const auto& item : items)
            EXPECT_NE(item.id, MenuId::Exit) << c.name;
    }
    // The default inputs give four leading items: Configuration, SyncNow, a separator and the
    // language entry, hence the fixed indexes 1 to 3.
    const auto first = menu_items(base);
    EXPECT_EQ(first[1].title, "No connection to the client service!");
    EXPECT_FALSE(first[1].enabled);
    EXPECT_EQ(first[2].item_type, kSeparator);
    EXPECT_EQ(first[3].title, "Language");
    // ASSERT rather than EXPECT, since the next line dereferences the optional.
    ASSERT_TRUE(first[3].sub_menu);
    EXPECT_EQ(first[3].sub_menu->size(), 12u);
}

TEST_F(TrayMenu, SyncLoginAndLogoutByStateAndSignIn) {
    struct Case {
        State state;
        bool signed_in;
        std::int32_t auth_type;
        bool service_known, registered;
        const char* sync_title;
        bool sync, login, logout;
    };
    // The rows with auth type 5 and an unregistered service show Login enabled outside Idle. The
    // two Offline rows after the first each take away one condition, the auth type or the known
    // service, and Login is disabled again. Logout follows signed_in alone, even in ServiceError.
    const Case cases[] = {
        {State::Idle, true, 2, true, true, "Synchronize printers now", true, true, true},
        {State::Idle, false, 2, true, true, "Synchronize printers now", false, true, false},
        {State::ManualSync, true, 2, true, true, "Synchronize printers now", false, false, true},
        {State::AutoSync, false, 5, true, false, "Synchronize printers now", false, true, false},
        {State::Offline, false, 5, true, false, "Synchronize printers now", false, true, false},
        {State::Offline, false, 2, true, false, "Synchronize printers now", false, false, false},
        {State::Offline, false, 5, false, false, "Synchronize printers now", false, false, false},
        {State::Authenticate, true, 5, true, true, "Synchronize printers now", false, false, true},
        {State::ServiceError, true, 5, true, false, "No connection to the client service!", false, true, true},
    };
    for (const auto& c : cases) {
        MenuInputs in;
        in.state = c.state;
        in.signed_in = c.signed_in;
        in.auth_type = c.auth_type;
        in.service_known = c.service_known;
        in.service_registered = c.registered;
        const auto items = menu_items(in);
        // All rows use auth type 2 or 5, so Login and Logout are present and find does not throw.
        const auto& sync = find(items, MenuId::SyncNow);
        EXPECT_EQ(sync.title, c.sync_title);
        EXPECT_EQ(sync.enabled, c.sync) << static_cast<int>(c.state);
        EXPECT_EQ(find(items, MenuId::Login).enabled, c.login) << static_cast<int>(c.state);
        EXPECT_EQ(find(items, MenuId::Logout).enabled, c.logout) << static_cast<int>(c.state);
    }
}

TEST_F(TrayMenu, StorageAndLanguageChecks) {
    MenuInputs in;
    in.service_known = in.channel_mode = true;
    in.storage_type = 1;
    auto items = menu_items(in);
    EXPECT_TRUE(find(items, MenuId::LocalStorage).checked);
    EXPECT_FALSE(find(items, MenuId::GatewayStorage).checked);
    EXPECT_EQ(find(items, MenuId::LocalStorage).item_type, kRadio);
    in.storage_type = 0;
    // Assigning new items would leave earlier references from find dangling, so each check looks
    // its item up again.
    items = menu_items(in);
    EXPECT_FALSE(find(items, MenuId::LocalStorage).checked);
    EXPECT_TRUE(find(items, MenuId::GatewayStorage).checked);

    const std::pair<std::optional<std::string>, std::vector<std::uint32_t>> cases[] = {
        {std::nullopt, {200}}, {"sk", {210}}, {"en", {201}}, {"SK", {}}, {"sk-SK", {}}, {"", {}},
    };
    for (const auto& [locale, checked] : cases) {
        in.locale = locale;
        const auto built = menu_items(in);
        // The menu ends with language, Support and About, so the language entry is third from the
        // end whatever comes before it. Here there are 8 items and it is at index 5. The menu is
        // held in a named variable because this reference points into it.
        const auto& languages = *built[built.size() - 3].sub_menu;
        std::vector<std::uint32_t> got;
        for (const auto& item : languages) {
            EXPECT_TRUE(item.enabled);
            EXPECT_EQ(item.item_type, kRadio);
            if (item.checked) got.push_back(static_cast<std::uint32_t>(item.id));
        }
        // Comparing the whole list also proves that no second language is checked.
        EXPECT_EQ(got, checked) << locale.value_or("(none)");
    }
    EXPECT_EQ(language_code(MenuId::LanguageCzech), "cs");
    EXPECT_EQ(language_code(MenuId::LanguageDefault), std::nullopt);
    // This is 2^32 + 100, which would pass as Configuration if the number were cut to 32 bits
    // before the range check.
    EXPECT_EQ(menu_id(4294967396LL), std::nullopt);
    EXPECT_EQ(menu_id(107), MenuId::Exit);
    // These are the neighbours of both ranges, 100 to 108 and 200 to 211, along with zero and a
    // negative number.
    for (std::int64_t bad : {-1, 0, 99, 109, 199, 212})
        EXPECT_EQ(menu_id(bad), std::nullopt) << bad;
}

TEST_F(TrayMenu, JsonFormWithSortedKeys) {
    // Comparing the dumped text pins the key order and the null submenu, which a comparison of
    // JSON values would not do for the order.
    EXPECT_EQ(to_json(MenuItem::normal(MenuId::Configuration, "Configuration...")).dump(),
              R"({"checked":false,"enabled":true,"id":100,"item_type":0,"sub_menu":null,"title":"Configuration..."})");
    EXPECT_EQ(to_json(MenuItem::separator()).dump(),
              R"({"checked":false,"enabled":true,"id":0,"item_type":-1,"sub_menu":null,"title":""})");
    const auto params = build_taskbar_menu(MenuInputs{}).to_params();
    // at() throws when the key is missing, whereas operator[] on a const value requires the key to
    // exist, so the safer access comes first.
    ASSERT_TRUE(params.at("menu").is_object());
    EXPECT_EQ(params["menu"].size(), 3u);
    EXPECT_EQ(params["menu"]["items"][3]["sub_menu"].size(), 12u);
    EXPECT_EQ(params["menu"]["items"][3]["id"], 0);
}

TEST_F(TrayMenu, TooltipAndIconByStateAndAppearance) {
    EXPECT_EQ(tooltip(State::ManualSync), "VORTA Vizid Client\nSynchronization in progress...");
    EXPECT_EQ(tooltip(State::Idle), "VORTA Vizid Client\nConnected to the server");
    EXPECT_EQ(tooltip(State::Offline), "VORTA Vizid Client\nNo active connection to the server!");
    EXPECT_EQ(tooltip(State::ServiceError), "VORTA Vizid Client\nNo connection to the client service!");
    EXPECT_EQ(tooltip(State::Authenticate), "VORTA Vizid Client\nAuthentication in progress...");
    // Changes the language in the middle of the test to show that tooltip looks its text up on
    // each call.
    locale::set_language(std::string("de"));
    EXPECT_EQ(tooltip(State::Idle), "VORTA Vizid Client\nConnected to the server") << "English only";
    EXPECT_EQ(tooltip(State::Offline), "VORTA Vizid Client\nKeine aktive Verbindung zum Server!");

    // PNG, 8-bit RGBA, 256 wide; 256 high but the black busy icon, 255.
    auto size = [](std::string_view png) {
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        // Reads four bytes with the highest first: 00 00 01 00 gives 256. The casts to unsigned
        // char matter where char is signed, since a byte such as 0xFF would otherwise spread ones
        // over the upper bits.
        auto be32 = [&](std::size_t at) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8 |
                   static_cast<unsigned char>(png[at + 3]);
        };
        EXPECT_EQ(png[24], 8);  // bit depth
        EXPECT_EQ(png[25], 6);  // RGBA
        // The width starts at byte 16, after the 8-byte signature and the 4-byte length and 4-byte
        // type of the first chunk; the height follows at byte 20.
        return std::pair{be32(16), be32(20)};
    };
    const State states[] = {State::Idle, State::ManualSync, State::AutoSync, State::ServiceError, State::Offline,
                            State::Authenticate};
    for (const auto state : states) {
        for (const bool dark : {false, true}) {
            const auto [w, h] = size(icon_png(state, dark));
            // These three states share one icon pair, and its black variant is the one that is 255
            // high.
            const bool busy = state == State::ManualSync || state == State::AutoSync || state == State::Authenticate;
            EXPECT_EQ(w, 256u);
            EXPECT_EQ(h, busy && !dark ? 255u : 256u);
        }
    }
    // Size checks alone would not notice a swapped file, so the bytes are compared across
    // appearances and states.
    EXPECT_NE(icon_png(State::Offline, true), icon_png(State::Offline, false));
    EXPECT_NE(icon_png(State::Idle, true), icon_png(State::Offline, true));
    EXPECT_EQ(icon_png(State::ManualSync, true), icon_png(State::Authenticate, true));
    MenuInputs in;
    in.state = State::Offline;
    in.dark_mode = true;
    const auto dark = build_taskbar_menu(in);
    // Decoding the icon must give back the exact PNG bytes, which also shows that dark_mode
    // reaches the icon choice.
    EXPECT_EQ(commons::base64_decode(dark.icon, commons::kBase64Standard), std::string(icon_png(State::Offline, true)));
    in.dark_mode = false;
    const auto light = build_taskbar_menu(in);
    EXPECT_EQ(commons::base64_decode(light.icon, commons::kBase64Standard),
              std::string(icon_png(State::Offline, false)));
    // Appearance affects the icon only. The defaulted comparison covers titles, flags and the
    // nested language list.
    EXPECT_EQ(light.items, dark.items);
}

}  // namespace
}  // namespace zepclient::menu
