#include "zepclient/ui/ui.h"

#include <gtest/gtest.h>

namespace zepclient::ui {
namespace {

TEST(UiEvent, ParsedFromTheBridgesMessages) {
    struct Case {
        std::string_view message;
        std::string name;
        nlohmann::json params;
    };
    const Case cases[] = {
        {R"({"name":"menu","params":{"item_id":104}})", "menu", {{"item_id", 104}}},
        {R"({"name":"service","params":null})", "service", nullptr},
        {R"({"name":"exit"})", "exit", nullptr},
        {R"({"name":5,"params":{}})", "", nullptr},
        {R"(["init"])", "", nullptr},
        {"not json", "", nullptr},
        {"", "", nullptr},
    };
    for (const auto& c : cases) {
        const auto event = UiEvent::parse(c.message);
        EXPECT_EQ(event.name, c.name) << c.message;
        EXPECT_EQ(event.params, c.params) << c.message;
    }
}

TEST(UiEvent, SecretsNeverShowInItsDebugText) {
    const auto event =
        UiEvent::parse(R"({"name":"dialog","params":{"name":"login","model":{"user_name":"jane","password":"s3cret",)"
                       R"("remember_login":true}}})");
    EXPECT_EQ(event.debug_text(),
              R"(UiEvent { name: "dialog", params: {"model":{"password":"****","remember_login":true,)"
              R"("user_name":"jane"},"name":"login"} })");
    const auto web =
        UiEvent::parse(R"({"name":"dialog","params":{"name":"web","model":{"access_token":"a","id_token":"b",)"
                       R"("refresh_token":null,"expires_in":60,"list":[{"apiKey":"k"}]}}})");
    const std::string text = web.debug_text();
    for (const char* secret : {"\"a\"", "\"b\"", "\"k\""})
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_NE(text.find(R"("refresh_token":null)"), std::string::npos) << "an absent secret shows as absent";
    EXPECT_NE(text.find(R"("expires_in":60)"), std::string::npos);
}

// Keeps every request.
class Recording final : public Ui {
public:
    void send_request(std::string_view name, nlohmann::json params) override {
        requests.push_back({{"name", name}, {"params", std::move(params)}});
    }
    void quit() override {}
    std::string name() const override { return "Recording"; }
    std::vector<nlohmann::json> requests;
};

TEST(Ui, NotificationsAndRegistrationStepsCarryTheAppsName) {
    Recording ui;
    ui.notify("Printer synchronization finished!", kNotifyInformation);
    ui.register_step(false, "Service startup failed!");
    EXPECT_EQ(
        ui.requests[0],
        (nlohmann::json{
            {"name", "notify"},
            {"params",
             {{"title", "VORTA Vizid Client"}, {"message", "Printer synchronization finished!"}, {"flags", 2048}}}}));
    EXPECT_EQ(ui.requests[1],
              (nlohmann::json{
                  {"name", "register_step"},
                  {"params",
                   {{"success", false}, {"message", "Service startup failed!"}, {"title", "VORTA Vizid Client"}}}}));
}

}  // namespace
}  // namespace zepclient::ui
