/*
 * Connects the app core to the desktop UI's bridge: requests are serialised and written out as
 * text with a length, while events arrive through a callback whose user data is the shared WxUi
 * made for the run.
 */
#include "zepclient/desktop/wx_ui.h"

#include <cstdlib>
#include <limits>

#include "commons/log.h"
#include "zepclient/desktop/bridge.h"

namespace zepclient::desktop {
namespace {

// The bridge's callback: parse, then hand the event to the app core's sink with a new reference to the UI.
void on_ui_event(void* user_data, const char* text, std::int32_t length) {
    // The pointer is to run_ui_loop's cell, not to the WxUi itself. Passing the shared_ptr on lets
    // a queued event keep the UI object alive.
    auto& ui = *static_cast<std::shared_ptr<WxUi>*>(user_data);
    auto event = ui::UiEvent::parse(std::string_view(text, length > 0 ? static_cast<std::size_t>(length) : 0));
    ui->sink()->forward_ui_event(ui, std::move(event));
}

}  // namespace

void WxUi::run() {
    run_ui_loop(sink_);
}

void WxUi::quit() {
    ui_bridge_quit();
}

void WxUi::send_request(std::string_view name, nlohmann::json params) {
    // The plain json has already sorted its keys; the ordered form just keeps that order.
    send_ordered_request(name, nlohmann::ordered_json(std::move(params)));
}

void WxUi::send_ordered_request(std::string_view name, nlohmann::ordered_json params) {
    const std::string text = ui::request_text(name, params);
    // The bridge takes a 32-bit length, so a text above 2,147,483,647 bytes is replaced by an
    // empty one.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        write_request_("", 0);
        return;
    }
    write_request_(text.data(), static_cast<std::int32_t>(text.size()));
}

void run_ui_loop(std::shared_ptr<event::UiEventSink> sink) {
    LOG_DEBUG("Running wxWidgets UI loop");
    // The cell gives the callback a stable address and must live until ui_bridge_run returns.
    auto cell = std::make_unique<std::shared_ptr<WxUi>>(std::make_shared<WxUi>(std::move(sink)));
    ui_bridge_run(on_ui_event, cell.get());
}

bool display_available() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        // A variable set to an empty value counts as unset.
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace zepclient::desktop
