#include "zepclient/desktop/bridge.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>

#include "zepclient/desktop/shell.h"

extern char** environ;

// fontconfig, which GTK starts, keeps its pattern caches for the life of the process without a pointer
// LeakSanitizer can follow; what leaks of ours there may be stays reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace zepclient::desktop {
namespace {

// Before the UI runs there is no application object: requests, quit and events go nowhere, from any thread.
TEST(UiBridge, CallsBeforeTheUiRunsDoNothing) {
    const char text[] = R"({"name":"notify","params":{"title":"t","message":"m","flags":512}})";
    ui_bridge_request(text, static_cast<std::int32_t>(sizeof text - 1));
    ui_bridge_request(nullptr, 0);
    ui_bridge_quit();
    ui_bridge_emit("menu", {{"item_id", 100}});
    EXPECT_FALSE(BitmapFromBase64("").IsOk());
    EXPECT_FALSE(BitmapFromBase64("AAAA AAAA").IsOk());
}

// A private X server for the toolkit, ended with the test; DISPLAY names it while it runs.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),        const_cast<char*>("-screen"),
                        const_cast<char*>("0"),         const_cast<char*>("640x480x24"), nullptr};
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        // Xvfb writes its display number once it takes connections.
        std::string number;
        char c = 0;
        while (pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(ready[0]);
        if (!number.empty()) {
            display_ = ":" + number;
            ::setenv("DISPLAY", display_.c_str(), 1);
            ::setenv("GDK_BACKEND", "x11", 1);
            ::setenv("NO_AT_BRIDGE", "1", 1);
        }
    }
    ~PrivateDisplay() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool ok() const { return !display_.empty(); }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Every modal dialog the UI opens is refused before it shows, its title kept.
class RefusingHook final : public wxModalDialogHook {
public:
    std::vector<std::string> titles;

protected:
    int Enter(wxDialog* dialog) override {
        titles.push_back(dialog->GetTitle().utf8_string());
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

struct UiRun {
    std::vector<std::string> events;
    RefusingHook hook;
    std::thread other;
};

std::string about_request(const std::string& title) {
    return R"({"name":"dialog","params":{"name":"about","model":{"name":"n","icon":"","version":"1",)"
           R"("description":"d","title":")" +
           title + R"("}}})";
}

// From another thread, once the UI runs: two requests with a malformed one between (each text freed as soon
// as it was handed over), then quit. The quit is handled after the requests sent before it.
void send_from_another_thread() {
    for (const std::string& text : {about_request("First"), std::string("{\"name\":"), about_request("Zweite ä")}) {
        std::string copy = text;
        ui_bridge_request(copy.data(), static_cast<std::int32_t>(copy.size()));
        copy.assign(copy.size(), 'x');
    }
    ui_bridge_quit();
}

void on_event(void* user_data, const char* text, std::int32_t length) {
    auto& run = *static_cast<UiRun*>(user_data);
    run.events.emplace_back(text, static_cast<std::size_t>(length));
    if (run.events.size() != 1) return;
    run.hook.Register();
    // The application object's events go out through the same callback, whole and in order.
    ui_bridge_emit("menu", {{"item_id", 100}});
    ui_bridge_emit("ui_config", {{"note", "grün"}});
    ui_bridge_emit("ui_config", {{"note", std::string("\xff")}});  // no UTF-8: not sent
    run.other = std::thread(send_from_another_thread);
}

TEST(UiBridge, TheRunningUiTakesRequestsInOrderEmitsEventsAndEndsOnQuit) {
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    UiRun run;
    ui_bridge_run(on_event, &run);
    if (run.other.joinable()) run.other.join();
    run.hook.Unregister();

    ASSERT_EQ(run.events.size(), 4u) << ::testing::PrintToString(run.events);
    EXPECT_TRUE(run.events[0] == R"({"name":"init","params":{"dark_mode":false}})" ||
                run.events[0] == R"({"name":"init","params":{"dark_mode":true}})")
        << run.events[0];
    EXPECT_EQ(run.events[1], R"({"name":"menu","params":{"item_id":100}})");
    EXPECT_EQ(run.events[2], R"({"name":"ui_config","params":{"note":"grün"}})");
    EXPECT_EQ(run.events[3], R"({"name":"exit","params":null})");
    EXPECT_EQ(run.hook.titles, (std::vector<std::string>{"First", "Zweite ä"}))
        << "both dialogs, in order, from the bytes as they were handed over";

    // Once the UI has ended, the entry points go nowhere again.
    ui_bridge_request(run.events[0].data(), static_cast<std::int32_t>(run.events[0].size()));
    ui_bridge_quit();
    ui_bridge_emit("menu", {{"item_id", 101}});
    EXPECT_EQ(run.events.size(), 4u);
}

}  // namespace
}  // namespace zepclient::desktop
