/*
 * Checks how the organisation's settings change a local configuration, and how the small readers
 * of single switches treat bad input. The managed test applies several records in turn to one
 * config, so each step starts from what the previous one left and shows that the reset takes
 * place.
 */
#include "zepclient/model/managed.h"

#include <gtest/gtest.h>

namespace zepclient::model {
namespace {

using nlohmann::json;

TEST(ManagedSettings, TheManagedFieldsAreResetThenTakenFromTheOrganisation) {
    auto config = ClientConfig::make_default();
    config.allow_configuration = false;
    // Managed settings write only 0 or 1 here, so 2 can only be a leftover if it survives the
    // reset.
    config.duplex = 2;
    config.paper_size = "A3";
    config.sync_interval = 15;
    apply_managed_settings(config, std::nullopt);
    EXPECT_TRUE(config.allow_configuration);
    EXPECT_FALSE(config.duplex || config.paper_size);

    apply_managed_settings(config, json{{"allow_remember_login", false},
                                        {"delete_printers_on_logout", true},
                                        {"duplex", true},
                                        {"color", true},
                                        {"paper_size", "A4"},
                                        {"sync_interval", 5}});
    EXPECT_FALSE(config.allow_remember_login);
    EXPECT_TRUE(config.delete_printers_on_logout);
    EXPECT_EQ(config.duplex, 1U);
    EXPECT_EQ(config.color, 0U);
    EXPECT_EQ(config.paper_size, "A4");
    EXPECT_EQ(config.sync_interval, 15) << "not a managed field";

    // allow_remember_login is absent this time, so the false from the previous call must return to
    // the default.
    apply_managed_settings(config, json{{"duplex", false}, {"color", false}});
    EXPECT_EQ(config.duplex, 0U);
    EXPECT_EQ(config.color, 1U);
    EXPECT_TRUE(config.allow_remember_login) << "reset again";

    config.allow_configuration = false;
    // The text for duplex fails the whole record, so the valid allow_configuration beside it is
    // not applied either. The reset has already run by then, which turns the false set above back
    // to true.
    apply_managed_settings(config, json{{"duplex", "yes"}, {"allow_configuration", false}});
    EXPECT_TRUE(config.allow_configuration) << "a record that does not read sets nothing";
    EXPECT_FALSE(config.duplex);
}

TEST(ManagedSettings, TheInitialSettingsAndTheSwitchOfPlatformEvents) {
    auto config = ClientConfig::make_default();
    // The zeros must be applied as real values, while null counts as not set and leaves
    // remember_login at its default.
    apply_initial_settings(config, json{{"auth_type", 5},
                                        {"prompt_type", 2},
                                        {"sync_interval", 0},
                                        {"ps_to_pdf", true},
                                        {"storage_type", 0},
                                        {"remember_login", nullptr}});
    EXPECT_EQ(config.auth_type, AuthType::OpenidConnect);
    EXPECT_EQ(config.prompt_type, 2);
    EXPECT_EQ(config.sync_interval, 0);
    EXPECT_TRUE(config.ps_to_pdf);
    EXPECT_EQ(config.storage_type, 0);
    EXPECT_FALSE(config.remember_login);

    auto unchanged = ClientConfig::make_default();
    const auto before = unchanged;
    // Three ways to be refused: 6 is past the last login code, 2 is outside the 0 to 1 of
    // storage_type, and an array is not an object.
    apply_initial_settings(unchanged, json{{"auth_type", 6}});
    apply_initial_settings(unchanged, json{{"storage_type", 2}});
    apply_initial_settings(unchanged, json::array({1}));
    EXPECT_EQ(unchanged, before);

    EXPECT_TRUE(platform_events_disabled(json{{"disable_platform_events", true}}));
    EXPECT_FALSE(platform_events_disabled(json{{"disable_platform_events", false}}));
    // The number 1 is not taken as true: the record fails to read, and the answer falls back to
    // false.
    EXPECT_FALSE(platform_events_disabled(json{{"disable_platform_events", 1}}));
    EXPECT_FALSE(platform_events_disabled(std::nullopt));
}

TEST(ManagedSettings, DarkModeReadsOnlyFromABoolean) {
    EXPECT_TRUE(dark_mode_from_params(json{{"dark_mode", true}}));
    EXPECT_FALSE(dark_mode_from_params(json{{"dark_mode", false}}));
    EXPECT_FALSE(dark_mode_from_params(json{{"dark_mode", "true"}}));
    // nullptr becomes a JSON null, which is no record and so gives false.
    EXPECT_FALSE(dark_mode_from_params(nullptr));
    EXPECT_EQ(ui_config_debug_text(true), "UiConfigModel { dark_mode: true }");
}

}  // namespace
}  // namespace zepclient::model
