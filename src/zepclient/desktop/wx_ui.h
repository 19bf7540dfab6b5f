// The app core's UI object for the desktop UI: requests become JSON texts handed to ui_bridge_request, events
// come back through on_ui_event and go to the app core's sink.
//
//     desktop::run_ui_loop(sink);   // main thread, for the UI's whole life
#pragma once

#include <memory>

#include "zepclient/desktop/bridge.h"
#include "zepclient/event/event.h"
#include "zepclient/ui/ui.h"

namespace zepclient::desktop {

inline constexpr std::string_view kLogTarget = "zepclient::ui::wx";

class WxUi final : public ui::Ui, public std::enable_shared_from_this<WxUi> {
public:
    // Where a request's text goes: the desktop UI's entry point, or what a test keeps.
    using RequestWriter = void (*)(const char* text, std::int32_t length);

    explicit WxUi(std::shared_ptr<event::UiEventSink> sink, RequestWriter write_request = ui_bridge_request)
        : sink_(std::move(sink)), write_request_(write_request) {}

    std::string_view name() const override { return "wxWidgets"; }
    void run() override;
    void quit() override;
    void send_request(std::string_view name, nlohmann::json params) override;
    void send_ordered_request(std::string_view name, nlohmann::ordered_json params) override;

    const std::shared_ptr<event::UiEventSink>& sink() const { return sink_; }

private:
    std::shared_ptr<event::UiEventSink> sink_;
    RequestWriter write_request_;
};

// Runs the desktop UI on the calling thread until its main loop has ended; every event goes to the sink with
// the one WxUi of this run.
void run_ui_loop(std::shared_ptr<event::UiEventSink> sink);

// Whether a desktop session is there to show the UI in (DISPLAY or WAYLAND_DISPLAY).
bool display_available();

}  // namespace zepclient::desktop
