// The desktop form of the UI object against a bridge that keeps what it is handed: the bytes the app core
// writes for the desktop UI.
#include "zepclient/desktop/wx_ui.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zepclient/model/dialogs.h"

namespace {

// Global because RequestWriter is a plain function pointer and cannot carry a capture. The test
// clears it before use.
std::vector<std::string> g_requests;

// Copies the text, so the kept request does not depend on the caller's buffer, which is a local
// string in send_ordered_request.
void keep_request(const char* text, std::int32_t length) {
    g_requests.emplace_back(text, static_cast<std::size_t>(length));
}

}  // namespace

namespace zepclient::desktop {
namespace {

// Compares whole strings rather than parsed JSON, since parsed objects can compare equal whatever
// order their keys were written in. The config model puts server_address before account_domain,
// which is not alphabetical, so a detour through a key-sorting json would fail here.
TEST(WxUi, TheDialogModelsReachTheBridgeWithTheirKeysInTheRecordsOrder) {
    g_requests.clear();
    // The null sink is enough because sending a request never touches it.
    WxUi ui(nullptr, keep_request);
    model::ConfigDialogModel config;
    config.server_address = "print.example.com";
    config.auth_type_selection = {"a"};
    config.prompt_type_selection = {"p"};
    ui.show_dialog("config", model::to_json(config));
    model::ServiceDialogModel service;
    service.auth_type_selection = {"a"};
    service.max_steps = 5;
    ui.show_dialog("service", model::to_json(service));
    ui.show_dialog("about", {{"title", "About"}, {"name", "n"}, {"version", "1"}, {"description", ""}, {"icon", ""}});
    ui.notify("m", ui::kNotifyError);

    // Asserted before the indexing below, so a missing request stops the test instead of reading
    // past the vector's end.
    ASSERT_EQ(g_requests.size(), 4u);
    EXPECT_EQ(g_requests[0],
              R"({"name":"dialog","params":{"name":"config","model":{"server_address":"print.example.com",)"
              R"("account_domain":"","auth_type":0,"auth_type_selection":["a"],"prompt_type":0,)"
              R"("prompt_type_selection":["p"],"sync_interval":60,"direct_offline_print":false,"ps_to_pdf":false,)"
              R"("ps_to_pdf_visible":true,"connection_enabled":true}}})");
    // Fields the test left alone are still written: api_key appears as null rather than being left
    // out, and local_storage as false.
    EXPECT_EQ(g_requests[1],
              R"({"name":"dialog","params":{"name":"service","model":{"server_address":"","account_domain":"",)"
              R"("auth_type":0,"auth_type_selection":["a"],"api_key":null,"local_storage":false,)"
              R"("use_system_certificate":false,"certificate_subject":null,"certificate_visible":false,)"
              R"("max_steps":5}}})");
    EXPECT_EQ(g_requests[2], R"({"name":"dialog","params":{"name":"about","model":{"title":"About","name":"n",)"
                             R"("version":"1","description":"","icon":""}}})");
    // Here the keys are in alphabetical order, unlike those of the dialog models.
    EXPECT_EQ(g_requests[3], R"({"name":"notify","params":{"flags":512,"message":"m","title":"VORTA Vizid Client"}})");
}

}  // namespace
}  // namespace zepclient::desktop
