// The desktop UI's events in the app task: the menu, the dialogs it opens, the connection test, the
// language, the appearance and the UI's end.
#include "zepclient/app/ui_events.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "commons/base64.h"

#include "zepclient/app/scenario_support.h"
#include "zepclient/locale/locale.h"

namespace zepclient::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeService;
using testing::Scenario;

// Delivers one event as if s.ui had sent it and runs the app task for it, so the tests can check
// the effects straight after the call.
void send(Scenario& s, const std::string& name, json params) {
    s.step(event::UiExec{{s.ui, ui::UiEvent{name, std::move(params)}}});
}

// Compares whole lines of the form "level|text", so a part of a line does not match.
bool logged(const commons::testing::LogCapture& log, const std::string& line) {
    const auto lines = log.lines_of("zepclient::app");
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(UiEvents, MenuIdsOutsideTheKnownRangesDoNothing) {
    Scenario s;
    // The numbers next to both ends of the two ranges, a negative one, and values that are no
    // integer at all. The event without item_id below has to be just as harmless.
    for (const json& id : {json(-1), json(99), json(109), json(199), json(212), json("100"), json(nullptr), json(1.5)})
        send(s, "menu", {{"item_id", id}});
    send(s, "menu", json::object());
    EXPECT_TRUE(s.ui->requests().empty());
    EXPECT_EQ(s.ui->quits, 0);
    // The suffix makes this an unsigned JSON number, while the plain ids elsewhere are signed, so
    // both ways through natural are used.
    send(s, "menu", {{"item_id", 4294967396ULL}});
    ASSERT_EQ(s.ui->requests("dialog").size(), 1U) << "the low 32 bits: 100";
    EXPECT_EQ(s.ui->requests("dialog")[0]["name"], "config");
    // 107 is the exit item. The count was 0 above, so this one quit comes from it.
    send(s, "menu", {{"item_id", 107}});
    EXPECT_EQ(s.ui->quits, 1);
}

TEST(UiEvents, TheConfigurationDialogShowsTheLocalValuesElseTheServices) {
    Scenario s;
    // Neither side has an address yet, so the field is empty rather than absent.
    send(s, "menu", {{"item_id", 100}});
    auto model = s.ui->requests("dialog").back()["model"];
    EXPECT_EQ(model["server_address"], "");
    EXPECT_EQ(model["connection_enabled"], false) << "no service configuration";
    EXPECT_EQ(model["sync_interval"], 60);
    EXPECT_EQ(model["ps_to_pdf_visible"], true);
    EXPECT_EQ(
        model["auth_type_selection"],
        json::array({"Session user", "Session user + domain", "Manual login to VORTA Vizid server",
                     "Session user principal name", "Microsoft Azure login (deprecated)", "OpenID Connect login"}));
    EXPECT_EQ(model["prompt_type_selection"],
              json::array({"Do not prompt", "Informational popup", "Show login dialog"}));

    // The local address and domain are still empty here, so both come from the service.
    s.app.service_config = zepipc::model::ServiceConfig{};
    s.app.service_config->server_address = "service.example";
    s.app.service_config->account_domain = "svc";
    s.app.service_config->operation_mode = zepipc::model::OperationMode::Api;
    send(s, "menu", {{"item_id", 100}});
    model = s.ui->requests("dialog").back()["model"];
    EXPECT_EQ(model["server_address"], "service.example");
    EXPECT_EQ(model["account_domain"], "svc");
    EXPECT_EQ(model["connection_enabled"], true);
    // Now only the local address is set. It wins although the service's is still there, and the
    // change to Channel mode alone turns connection_enabled off.
    s.app.config.server_address = "mine.example";
    s.app.service_config->operation_mode = zepipc::model::OperationMode::Channel;
    send(s, "menu", {{"item_id", 100}});
    model = s.ui->requests("dialog").back()["model"];
    EXPECT_EQ(model["server_address"], "mine.example");
    EXPECT_EQ(model["connection_enabled"], false);
    EXPECT_TRUE(s.ui->requests("taskbar_menu").empty()) << "the menu is not rebuilt";
}

TEST(UiEvents, AboutAndSupport) {
    Scenario s;
    send(s, "menu", {{"item_id", 106}});
    auto about = s.ui->requests("dialog").back();
    EXPECT_EQ(about["name"], "about");
    EXPECT_EQ(about["model"]["title"], "About");
    EXPECT_EQ(about["model"]["name"], "VORTA Vizid Client");
    EXPECT_EQ(about["model"]["version"], "3.36.0-release");
    // No service configuration is known yet, so there is no client id to show.
    EXPECT_EQ(about["model"]["description"], "");
    // The sign-in pages' logo as drawn for the box (resources/web/make_logo.py), 200 x 100 pixels.
    const auto icon = commons::base64_decode(about["model"]["icon"].get<std::string>(), commons::kBase64Standard);
    ASSERT_TRUE(icon);
    const char* source = std::getenv("VORTA_SOURCE_DIR");
    // The variable has to be set where the tests run; a missing one fails the test here, before a
    // path is built from a null pointer.
    ASSERT_NE(source, nullptr);
    std::ifstream file(std::filesystem::path(source) / "resources/icons/about_logo.png", std::ios::binary);
    // Compared byte for byte: a picture changed in the source tree but not in the embedded copy
    // fails here.
    EXPECT_EQ(std::string(icon->begin(), icon->end()), std::string(std::istreambuf_iterator<char>(file), {}));
    // The checks below read up to byte 23, the last of the four that be32(20) takes.
    ASSERT_GT(icon->size(), 24u);
    const auto be32 = [&](std::size_t at) {
        // PNG stores numbers with the highest byte first. The step through unsigned char matters
        // where char is signed: the width 200 ends in the byte C8, which would otherwise widen to
        // FFFFFFC8.
        return static_cast<std::uint32_t>(static_cast<unsigned char>((*icon)[at])) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>((*icon)[at + 1])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>((*icon)[at + 2])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>((*icon)[at + 3]));
    };
    // A PNG starts with an 8-byte signature and a 4-byte chunk length, so the first chunk's type
    // is at 12, its width at 16 and its height at 20.
    EXPECT_EQ(std::string(icon->begin() + 12, icon->begin() + 16), "IHDR");
    EXPECT_EQ(be32(16), 200u);
    EXPECT_EQ(be32(20), 100u);
    EXPECT_EQ(s.ui->requests("taskbar_menu").size(), 1U);
    s.app.service_config = zepipc::model::ServiceConfig{};
    s.app.service_config->client_id = *commons::Uuid::parse(testing::kClientId);
    send(s, "menu", {{"item_id", 106}});
    EXPECT_EQ(s.ui->requests("dialog").back()["model"]["description"], "ID: 3f2504e0-4f89-11d3-9a0c-0305e82c3301");

    send(s, "menu", {{"item_id", 108}});
    // The whole request is compared, so a field added to the support model has to be added here
    // too.
    EXPECT_EQ(s.ui->requests("dialog").back(), json({{"name", "support"},
                                                     {"model",
                                                      {{"app_version", true},
                                                       {"os_version", true},
                                                       {"os_user", true},
                                                       {"zep_user", true},
                                                       {"client_config", true},
                                                       {"log_files", true},
                                                       {"out_file", ""}}}}));
}

TEST(UiEvents, TheLanguageItemsStoreTheChoiceAndRenderTheLayoutsAgain) {
    Scenario s;
    send(s, "menu", {{"item_id", 203}});
    EXPECT_EQ(s.app.config.locale, "de");
    // Read back from the file, as the check above only shows the value in memory.
    EXPECT_EQ(model::load_config(*s.app.config_path).locale, "de") << "saved";
    EXPECT_EQ(s.ui->requests("init_resources").size(), 1U);
    EXPECT_EQ(s.ui->requests("taskbar_menu").size(), 1U);
    // 210 - 201 is 9, the last but one of the eleven tags.
    send(s, "menu", {{"item_id", 210}});
    EXPECT_EQ(s.app.config.locale, "sk");
    // The default item removes the stored choice, in memory and in the file, rather than storing
    // some tag.
    send(s, "menu", {{"item_id", 200}});
    EXPECT_FALSE(s.app.config.locale);
    EXPECT_FALSE(model::load_config(*s.app.config_path).locale);
    // The language belongs to the process, not to the scenario, so it is put back for the tests
    // that follow.
    locale::replace_language(locale::negotiate(std::string("en-US")));
}

TEST(UiEvents, TheConnectionTestAsksTheService) {
    Scenario s;
    commons::testing::LogCapture log;
    send(s, "test", {{"server_address", "print.example"}});
    EXPECT_TRUE(logged(log, "error|Invalid parameters, expected server_address and account_domain"));
    // Malformed parameters give the user no test result, only the log line.
    EXPECT_TRUE(s.ui->requests().empty());

    const json params{{"server_address", "print.example"}, {"account_domain", "acme"}};
    s.app.state = AppState::Offline;
    send(s, "test", params);
    // While offline the service is not asked, yet the user gets an answer, checked as results[0]
    // below.
    EXPECT_TRUE(s.service.names().empty());
    s.app.state = AppState::Idle;
    // Used up in this order by the three sends that follow: a found account, an unknown one and a
    // failure without a text of its own.
    s.service.answer("GetAccount", {FakeService::success(json::array({3, "Acme", 1, json::array({"acme"})})),
                                    FakeService::failure(404), FakeService::failure(500)});
    send(s, "test", params);
    send(s, "test", params);
    send(s, "test", params);
    EXPECT_EQ(s.service.payloads("GetAccount")[0], json::array({"print.example", "acme"}));
    std::vector<json> results = s.ui->requests("test_result");
    const std::string title = locale::app_name();
    // One result from the offline attempt and three from the service's answers.
    ASSERT_EQ(results.size(), 4U);
    // on_test passes only the outcome and the message; the title is added on the UI's side.
    EXPECT_EQ(results[0], json({{"success", false}, {"message", "No active connection to the server!"}, {"title", title}}));
    EXPECT_EQ(results[1], json({{"success", true}, {"message", "Connection test succeeded!"}, {"title", title}}));
    EXPECT_EQ(results[2], json({{"success", false}, {"message", "No account with this domain name!"}, {"title", title}}));
    EXPECT_EQ(results[3], json({{"success", false}, {"message", "Operation failed, code: 500"}, {"title", title}}));

    // Points the client at a path in the scenario's own directory where no service answers, so the
    // request fails before any reply.
    s.app.endpoints.service_socket = (s.home / "no-service.sock").string();
    send(s, "test", params);
    const auto down = s.ui->requests("test_result").back();
    EXPECT_EQ(down["success"], false);
    EXPECT_NE(down["message"], "") << "the connection error's own text";
    EXPECT_NE(down["message"], "Cannot connect to server!");
}

TEST(UiEvents, DialogResultsNamesAndTheUisEnd) {
    Scenario s;
    commons::testing::LogCapture log;
    send(s, "dialog", {{"name", "login"}});
    EXPECT_TRUE(logged(log, "error|Invalid parameters, expected name and model"));
    // Event names are case sensitive, so this is not the init event.
    send(s, "Init", json::object());
    EXPECT_TRUE(logged(log, "error|Unsupported event: Init"));
    send(s, "ui_config", {{"dark_mode", true}});
    EXPECT_TRUE(s.app.dark_mode);
    EXPECT_TRUE(logged(log, "debug|UI config change: UiConfigModel { dark_mode: true }"));
    // Dark mode was just switched on, so false shows that text is read as light and the old value
    // is not kept.
    send(s, "ui_config", {{"dark_mode", "yes"}});
    EXPECT_FALSE(s.app.dark_mode);
    // One rebuild for each of the two ui_config events, the mistyped one included.
    EXPECT_EQ(s.ui->requests("taskbar_menu").size(), 2U);
    // The number 1 is not a boolean, so no synchronisation is started.
    send(s, "wts", {{"connected", 1}});
    EXPECT_TRUE(logged(log, "debug|WTS connected: false"));

    send(s, "exit", nullptr);
    EXPECT_TRUE(dynamic_cast<ui::NoopUi*>(s.app.ui.get()));
    EXPECT_TRUE(s.app.quitting);
    // The scenario still holds its own UI, so its count shows whether anything more arrives there.
    const auto before = s.ui->requests().size();
    // The event names s.ui as its sender, but only init adopts a sender, so the app keeps the UI
    // that does nothing.
    send(s, "menu", {{"item_id", 106}});
    EXPECT_EQ(s.ui->requests().size(), before) << "requests after exit go nowhere";
}

TEST(UiEvents, TheServiceSetupCopyOnlyShowsTheServiceDialog) {
    Scenario s;
    commons::testing::LogCapture log;
    s.app.args = {"/usr/bin/vortaclient", "--service"};
    // on_init shows the dialog only to effective user 0 and quits otherwise, so the count below
    // needs the tests to run as root.
    send(s, "init", {{"dark_mode", false}});
    ASSERT_EQ(s.ui->requests("dialog").size(), 1U);
    const auto dialog = s.ui->requests("dialog")[0];
    EXPECT_EQ(dialog["name"], "service");
    EXPECT_EQ(dialog["model"]["max_steps"], 5);
    EXPECT_EQ(dialog["model"]["api_key"], nullptr);
    EXPECT_EQ(dialog["model"]["auth_type_selection"].size(), 6U);
    EXPECT_TRUE(s.ui->requests("taskbar_menu").empty());
    EXPECT_TRUE(s.service.names().empty()) << "never connects";
    // The setup run returns before the lock is taken and before the listener starts.
    EXPECT_FALSE(s.app.instance_lock || s.app.ipc_server);
    EXPECT_TRUE(logged(log, "debug|Processed command line item, exiting now"));
}

}  // namespace
}  // namespace zepclient::app
