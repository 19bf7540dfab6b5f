// The dialog results in the app task, against the fake service: which settings are saved, when the user is
// logged out or the printers synchronised, the sign-in result and the support package read back by
// python3's zipfile.
#include "zepclient/app/dialogs.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "zepclient/app/scenario_support.h"
#include "zepclient/model/dialogs.h"

namespace zepclient::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeService;
using testing::Scenario;
using Names = std::vector<std::string>;

// Runs the dialog result through the scenario's step as a UI event, so the app's event handling is
// tested along with on_dialog_result. params holds the dialog's name and model.
void send(Scenario& s, json params) {
    s.step(event::UiExec{{s.ui, ui::UiEvent{"dialog", std::move(params)}}});
}

// The whole line must match, level and bar included, as in "debug|Settings changed, logging out".
bool logged(const commons::testing::LogCapture& log, const std::string& target, const std::string& line) {
    const auto lines = log.lines_of(target);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Scripts the answers that a synchronisation or a logout needs, and gives the app a session and
// settings. Address, domain and login kind are the same as in config_result, so an unedited result
// changes no connection setting and does not log out.
void signed_in_and_idle(Scenario& s) {
    for (const char* name : {"SyncSession", "SyncDriver", "DeletePrinters", "DeleteSession"})
        s.service.answer(name, {FakeService::success()});
    s.service.answer("SyncPrinters", {FakeService::success(json::array())});
    s.app.session = session::UserSession{"jane", 7, "refresh-1", std::nullopt, {}};
    s.app.state = AppState::Idle;
    s.app.service_config = zepipc::model::ServiceConfig{};
    s.app.config.server_address = "print.example";
    s.app.config.account_domain = "acme";
    s.app.config.auth_type = model::AuthType::ManualLogin;
    s.app.config.sync_interval = 60;
}

// The edit runs last and so can override any preset. sync_interval is left at the model's default;
// the case "nothing changed" expects no timer restart, which holds only while that default equals
// the 60 of signed_in_and_idle.
json config_result(const std::function<void(model::ConfigDialogModel&)>& edit) {
    auto model = model::ConfigDialogModel::make_default();
    model.server_address = "print.example";
    model.account_domain = "acme";
    model.auth_type = model::AuthType::ManualLogin;
    edit(model);
    return json(model::to_json(model));
}

// Each case edits one result and states the requests expected, in order. A changed interval alone
// still synchronises; a changed address, domain or login kind logs out instead. Addresses are
// compared as plain strings, so "Print.example" is a change from "print.example".
TEST(DialogResults, TheConfigurationResultSavesThenLogsOutOrSynchronises) {
    const struct {
        const char* what;
        std::function<void(model::ConfigDialogModel&)> edit;
        Names requests;
        bool interval_restarted;
        bool logged_out;
    } cases[] = {
        {"only the interval", [](auto& m) { m.sync_interval = 15; }, {"SyncSession", "SyncDriver", "SyncPrinters"},
         true, false},
        {"nothing changed", [](auto&) {}, {"SyncSession", "SyncDriver", "SyncPrinters"}, false, false},
        {"the address in other letter case", [](auto& m) { m.server_address = "Print.example"; },
         {"DeletePrinters", "DeleteSession"}, false, true},
        {"another account domain", [](auto& m) { m.account_domain = "acme2"; }, {"DeletePrinters", "DeleteSession"},
         false, true},
        {"another login kind", [](auto& m) { m.auth_type = model::AuthType::OpenidConnect; },
         {"DeletePrinters", "DeleteSession"}, false, true},
        {"the display-only fields",
         [](auto& m) {
             // on_config copies none of these fields into the configuration, so the result acts as
             // an unchanged one.
             m.connection_enabled = false;
             m.ps_to_pdf_visible = false;
             m.auth_type_selection.clear();
             m.prompt_type_selection.clear();
         },
         {"SyncSession", "SyncDriver", "SyncPrinters"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s;
        commons::testing::LogCapture log;
        signed_in_and_idle(s);
        // Moves the clock on, so that the comparison with now below can tell a restarted count
        // from an untouched one: on_config sets last_auto_sync to now only when the interval
        // changed.
        s.clock->advance(100s);
        const auto result = config_result(c.edit);
        send(s, {{"name", "config"}, {"model", result}});
        EXPECT_EQ(s.service.names(), c.requests);
        EXPECT_EQ(s.app.last_auto_sync == s.clock->now(), c.interval_restarted);
        EXPECT_EQ(logged(log, "zepclient::app", "debug|Rescheduling sync timer to 15"), c.interval_restarted);
        EXPECT_EQ(logged(log, "zepclient::app", "debug|Settings changed, logging out"), c.logged_out);
        EXPECT_EQ(static_cast<bool>(s.app.session), !c.logged_out);
        // Read back from disk and compared with the sent result, not with the app's memory, so a
        // value that was applied but not saved is noticed.
        const auto saved = model::load_config(commons::Result<std::filesystem::path, platform::AppError>(*s.app.config_path));
        EXPECT_EQ(saved.server_address, result["server_address"]);
        EXPECT_EQ(saved.account_domain, result["account_domain"]);
        EXPECT_EQ(static_cast<int>(saved.auth_type), result["auth_type"]);
        EXPECT_EQ(saved.sync_interval, result["sync_interval"]);
        EXPECT_FALSE(s.ui->requests("taskbar_menu").empty());
    }
}

TEST(DialogResults, ResultsThatDoNotReadAndUnknownDialogs) {
    Scenario s;
    commons::testing::LogCapture log;
    signed_in_and_idle(s);
    // on_config gives up before it assigns or saves anything. The file does not exist at all
    // afterwards, since this scenario has saved nothing yet.
    send(s, {{"name", "config"}, {"model", {{"auth_type", 6}, {"server_address", "elsewhere"}}}});
    EXPECT_EQ(s.app.config.server_address, "print.example") << "an unreadable result changes nothing";
    EXPECT_FALSE(std::filesystem::exists(*s.app.config_path));
    for (const char* name : {"service", "about", "Config"}) {
        const auto menus = s.ui->requests("taskbar_menu").size();
        send(s, {{"name", name}, {"model", json::object()}});
        EXPECT_TRUE(logged(log, "zepclient::app", std::string("error|Unknown dialog: ") + name));
        EXPECT_EQ(s.ui->requests("taskbar_menu").size(), menus + 1) << "the menu is built again";
    }
    // An empty out_file ends on_support before it creates a folder, fetches logs or notifies. The
    // two checks below cover the earlier sends as well.
    send(s, {{"name", "support"}, {"model", {{"out_file", ""}}}});
    EXPECT_TRUE(s.service.names().empty());
    EXPECT_TRUE(s.ui->requests("notify").empty());
}

// Without a project directory nothing can be saved: the user is told so, and the result takes effect in
// memory all the same.
TEST(DialogResults, WithoutAProjectDirectoryTheSaveFailsVisiblyAndTheResultStands) {
    const struct {
        const char* what;
        json result;
        Names requests;
    } cases[] = {
        {"configuration",
         {{"name", "config"}, {"model", config_result([](auto& m) { m.sync_interval = 15; })}},
         {"SyncSession", "SyncDriver", "SyncPrinters"}},
        {"sign-in",
         {{"name", "login"},
          {"model",
           {{"user_name", "jane"}, {"password", "pw"}, {"remember_login", true}, {"remember_login_visible", true}}}},
         {"Authenticate", "SyncSession", "SyncDriver", "SyncPrinters"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s;
        commons::testing::LogCapture log;
        signed_in_and_idle(s);
        s.service.answer("Authenticate", {FakeService::success(Scenario::user_info("jane"))});
        // Without a path save_local_config does not try to write; it produces the error logged
        // below.
        s.app.config_path.reset();
        send(s, c.result);
        EXPECT_TRUE(logged(log, "zepclient::app",
                           "error|Unable to save configuration: Cannot get project configuration directory"));
        ASSERT_FALSE(s.ui->notes().empty());
        // The save error is the first note because on_config and on_login save before they send
        // anything. A note reads as text, bar and flags; 512 is the error flag.
        EXPECT_EQ(s.ui->notes().front(), "Unable to save client configuration!|512");
        EXPECT_EQ(s.service.names(), c.requests);
    }
}

// The token login sends the id token as the password when there is one and the access token
// otherwise: ["a", "i", null, 60] sends "i", ["a", null, "r", 60] sends "a". An array of three
// values or a lifetime in quotes does not read, so web_token returns an empty token and on_web
// drops it.
TEST(DialogResults, TheWebResultReadsAsATokenObjectOrItsArrayOfValues) {
    const struct {
        const char* what;
        json model;
        std::optional<std::string> password;  // what the token login sends; nothing for a dropped result
    } cases[] = {
        {"the callback page's object",
         {{"access_token", "a"}, {"token_type", "Bearer"}, {"id_token", "i"}, {"expires_in", 60}},
         "i"},
        {"the array form", json::array({"a", "i", nullptr, 60}), "i"},
        {"the array form without an id token", json::array({"a", nullptr, "r", 60}), "a"},
        {"an array one value short", json::array({"a", "i", nullptr}), std::nullopt},
        {"a lifetime as text", {{"access_token", "a"}, {"id_token", "i"}, {"expires_in", "60"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s;
        signed_in_and_idle(s);
        s.app.session.reset();
        s.clock->advance(10s);
        s.service.answer("Authenticate", {FakeService::success(Scenario::user_info("jane"))});
        send(s, {{"name", "web"}, {"model", c.model}});
        const auto sent = s.service.payloads("Authenticate");
        if (!c.password) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        // Index 4 of the Authenticate payload is the password; the user name is at 3.
        EXPECT_EQ(sent[0][4], *c.password);
    }
}

TEST(DialogResults, TheSignInResultStoresTheChoiceWhateverTheOutcome) {
    Scenario s;
    signed_in_and_idle(s);
    s.app.session.reset();
    // Answers are used up in order: the first sign-in is refused, the second succeeds.
    s.service.answer("Authenticate", {FakeService::failure(401), FakeService::success(Scenario::user_info("jane"))});
    const json model{{"user_name", "jane"}, {"password", "pw"}, {"remember_login", true},
                     {"remember_login_visible", true}};
    send(s, {{"name", "login"}, {"model", model}});
    EXPECT_EQ(s.service.payloads("Authenticate").at(0)[3], "jane");
    EXPECT_EQ(s.service.payloads("Authenticate").at(0)[4], "pw");
    // on_login returns to Idle before it looks at the reply, so a refusal does not leave the app
    // in Authenticate.
    EXPECT_EQ(s.app.state, AppState::Idle);
    EXPECT_EQ(s.ui->notes().back(), "Authentication failed!|512");
    // The choice is on disk even after the refused attempt, because on_login saves it before it
    // asks the service.
    EXPECT_TRUE(model::load_config(commons::Result<std::filesystem::path, platform::AppError>(*s.app.config_path))
                    .remember_login);

    send(s, {{"name", "login"}, {"model", model}});
    ASSERT_TRUE(s.app.session);
    EXPECT_EQ(s.app.session->user_name, "jane");
}

// python3's zipfile on the archive: every entry's name, date, mode, creator and method, and the members of
// info.json.
json read_back(const std::filesystem::path& zip) {
    // testzip returns None when every entry's checksum is right; a failed assertion leaves the
    // output empty. The upper 16 bits of external_attr hold the Unix mode. The member order is
    // listed in Python because nlohmann::json sorts object members by name, which would hide the
    // order in the file.
    const std::string script =
        "import json,sys,zipfile\n"
        "z=zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "out={'entries':[[i.filename,list(i.date_time),oct(i.external_attr>>16),i.create_system,i.create_version,"
        "i.compress_type] for i in z.infolist()],'comment':z.comment.decode()}\n"
        "out['info_text']=z.read('info.json').decode()\n"
        "out['info']=json.loads(out['info_text'])\n"
        "out['info_order']=list(out['info'])\n"
        "if 'service.log' in z.namelist(): out['log']=z.read('service.log').decode()\n"
        "print(json.dumps(out))\n";
    const auto script_path = zip.parent_path() / "read_back.py";
    // The temporary stream is closed at the end of the statement, so the script is complete on
    // disk before python3 starts.
    std::ofstream(script_path) << script;
    const std::string command = "/usr/bin/python3 " + script_path.string() + " " + zip.string();
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    if (pipe) ::pclose(pipe);
    // With exceptions turned off, empty or broken output gives a discarded value, for which
    // is_object() is false; callers check that first.
    return json::parse(text, nullptr, false);
}

// Builds a package with everything, then one with the service down, then tries a missing folder.
// TMPDIR points into the scenario's home, so that the last loop can search it for leftovers.
TEST(DialogResults, TheSupportPackageReadsBackWithZipfile) {
    Scenario s;
    signed_in_and_idle(s);
    ::setenv("TMPDIR", s.home.path().c_str(), 1);
    // Characters become numbers in nlohmann::json, so the service answers with the bytes 108, 111,
    // 103 and 10, which must come out as "log\n".
    s.service.answer("GetLogs", {FakeService::success(json::array({'l', 'o', 'g', '\n'}))});
    const auto out = s.home / "support_info.zip";
    auto everything = json(model::to_json(model::SupportDialogModel::make_default()));
    everything["out_file"] = out.string();
    send(s, {{"name", "support"}, {"model", everything}});
    EXPECT_EQ(s.service.names(), Names{"GetLogs"});
    ASSERT_EQ(s.ui->requests("notify").size(), 1U);
    EXPECT_EQ(s.ui->requests("notify")[0]["message"], "Zip archive created: " + out.string());
    EXPECT_EQ(s.ui->requests("notify")[0]["flags"], 2048);
    auto read = read_back(out);
    ASSERT_TRUE(read.is_object()) << "zipfile could not read the archive";
    // In the order read_back lists them after the name: date, mode, creating system 3 (Unix),
    // version 46 (4.6), method 8 (deflate). 1980-01-01 is the earliest date a zip entry can hold.
    const json file_attributes = {json::array({1980, 1, 1, 0, 0, 0}), "0o100644", 3, 46, 8};
    ASSERT_EQ(read["entries"].size(), 2U);
    for (const auto& entry : read["entries"]) {
        EXPECT_TRUE(entry[0] == "info.json" || entry[0] == "service.log") << entry;
        EXPECT_EQ(json(std::vector<json>(entry.begin() + 1, entry.end())), file_attributes) << entry;
    }
    EXPECT_EQ(read["comment"], "");
    EXPECT_EQ(read["log"], "log\n");
    EXPECT_EQ(read["info_order"],
              json::array({"app_version", "os_version", "os_user", "zep_user", "client_config", "log_files"}));
    EXPECT_EQ(read["info"]["app_version"], "3.36.0-release");
    EXPECT_EQ(read["info"]["zep_user"], "jane");
    EXPECT_EQ(read["info"]["log_files"], "service.log");
    EXPECT_EQ(read["info"]["client_config"]["server_address"], "print.example");
    const std::string info_text = read["info_text"];
    // Checked on the raw text, since parsing loses the two-space indentation and the absence of a
    // final newline.
    EXPECT_TRUE(info_text.starts_with("{\n  \"app_version\": \"3.36.0-release\",\n")) << info_text;
    EXPECT_TRUE(info_text.ends_with("\n}")) << info_text;

    // The service down: no service.log, the error's text in info.json, and still a package.
    s.app.endpoints.service_socket = (s.home / "no-service.sock").string();
    s.app.session.reset();
    auto version_and_logs = json(model::to_json(model::SupportDialogModel{true, false, false, true, false, true, ""}));
    const auto second = s.home / "second.zip";
    version_and_logs["out_file"] = second.string();
    send(s, {{"name", "support"}, {"model", version_and_logs}});
    EXPECT_EQ(s.ui->requests("notify").back()["flags"], 2048);
    read = read_back(second);
    ASSERT_TRUE(read.is_object());
    ASSERT_EQ(read["entries"].size(), 1U);
    EXPECT_EQ(read["entries"][0][0], "info.json");
    // read is not const, so indexing a missing member adds a null: the check passes both for a
    // null member and for one left out.
    EXPECT_EQ(read["info"]["os_version"], nullptr);
    EXPECT_EQ(read["info"]["zep_user"], "") << "nobody signed in";
    // on_support passes on the text of the failed GetLogs call, which stands here in place of the
    // file name.
    EXPECT_TRUE(read["info"]["log_files"].is_string() && read["info"]["log_files"] != "service.log");

    // A folder that does not exist.
    auto nowhere = everything;
    // The service is still unreachable, but on_support goes on to write the package all the same,
    // so the error shown is the one about the folder.
    nowhere["out_file"] = (s.home / "missing" / "s.zip").string();
    send(s, {{"name", "support"}, {"model", nowhere}});
    EXPECT_EQ(s.ui->requests("notify").back()["flags"], 512);
    EXPECT_EQ(s.ui->requests("notify").back()["message"],
              "Unable to create zip archive: " + nowhere["out_file"].get<std::string>() +
                  ", error: No such file or directory");
    // Nothing is left behind in the temporary folder.
    for (const auto& entry : std::filesystem::directory_iterator(s.home.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("zep_support_dir")) << entry.path();
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace zepclient::app
