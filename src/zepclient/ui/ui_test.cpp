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
        {R"(["exit",null])", "exit", nullptr},
        {R"({"params":{"dark_mode":true},"extra":[1,{"name":2}],"name":"init"})", "init", {{"dark_mode", true}}},
        {R"({"name":"ui_config","params":{"name":1,"name":2}})", "ui_config", {{"name", 2}}},
        {R"( {"name":"Ünïcode","params":"é"} )", "Ünïcode", "é"},
    };
    for (const auto& c : cases) {
        const auto event = UiEvent::parse(c.message);
        EXPECT_FALSE(event.parse_error) << c.message << *event.parse_error;
        EXPECT_EQ(event.name, c.name) << c.message;
        EXPECT_EQ(event.params, c.params) << c.message;
    }
    std::string deep = R"({"name":"a","params":)";
    for (int i = 0; i < 200; ++i)
        deep += "[";
    const std::pair<std::string, std::string> errors[] = {
        {R"({"name":"exit"})", "missing field `params`"},
        {R"({"params":null})", "missing field `name`"},
        {R"({"name":5,"params":{}})", "the name is not a string"},
        {R"({"name":"a","name":"b","params":{}})", "duplicate field `name`"},
        {R"({"name":"a","params":1,"params":2})", "duplicate field `params`"},
        {R"(["init"])", "an array of 1 elements, expected 2"},
        {R"("init")", "an event is an object or an array"},
        {deep, ""},
        {"not json", ""},
        {"", ""},
    };
    for (const auto& [text, error] : errors) {
        const auto event = UiEvent::parse(text);
        ASSERT_TRUE(event.parse_error) << text;
        if (!error.empty()) {
            EXPECT_EQ(*event.parse_error, error);
        }
        EXPECT_EQ(event.name, "");
        EXPECT_TRUE(event.debug_text().starts_with("Error(\"")) << event.debug_text();
    }
    std::string ok = R"({"name":"a","params":)";
    for (int i = 0; i < 120; ++i)
        ok += "[";
    for (int i = 0; i < 120; ++i)
        ok += "]";
    EXPECT_FALSE(UiEvent::parse(ok + "}").parse_error) << "120 levels read";
}

TEST(UiBridge, RequestTextsAndTheNoopForm) {
    EXPECT_EQ(request_text("notify", {{"title", "T"}, {"message", "ä"}, {"flags", 512}}),
              R"({"name":"notify","params":{"title":"T","message":"ä","flags":512}})")
        << "the members in the order written";
    EXPECT_EQ(request_text("notify", {{"message", std::string("\xff")}}), "") << "no UTF-8: an empty text";
    NoopUi ui;
    EXPECT_EQ(ui.name(), "No-op UI");
    ui.quit();
    ui.run();  // returns at once after quit
    EXPECT_TRUE(ui.quit_requested());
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
    std::string_view name() const override { return "Recording"; }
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
    ui.test_result(true, "Connection test succeeded!");
    EXPECT_EQ(ui.requests[2]["name"], "test_result");
    EXPECT_EQ(ui.requests[2]["params"]["success"], true);
    ui.show_dialog("about", {{"version", "1"}});
    EXPECT_EQ(ui.requests[3], (nlohmann::json{{"name", "dialog"},
                                               {"params", {{"name", "about"}, {"model", {{"version", "1"}}}}}}));
    ui.init_resources();
    EXPECT_EQ(ui.requests[4]["name"], "init_resources");
    EXPECT_EQ(ui.requests[4]["params"].size(), 4u);
    EXPECT_TRUE(ui.requests[4]["params"]["logindialog.xrc"].get<std::string>().starts_with("<?xml"));
    ui.taskbar_menu(menu::TaskbarMenu{"aWNvbg==", {menu::MenuItem::separator()}, "tip"});
    EXPECT_EQ(ui.requests[5]["params"]["menu"]["tooltip"], "tip");
    EXPECT_EQ(ui.requests[5]["params"]["menu"]["items"].size(), 1u);
}

}  // namespace
}  // namespace zepclient::ui
