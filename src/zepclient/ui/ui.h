// The app core's side of the desktop UI: the UI object (UiBackend) that takes the core's requests, and the
// events the UI sends. Both travel as JSON {"name": …, "params": …}, the form of the UI bridge.
//
// Until the desktop UI reports `init` the core holds NoopUi, which takes every request and shows nothing; it
// holds the desktop UI's handle from `init` to `exit`, and a NoopUi again after. Every operation but run may be
// called from any thread at any time.
//
//     app.ui->notify(locale::text("info-test-succeeded"), ui::kNotifyInformation);
//     app.ui->taskbar_menu(menu::build_taskbar_menu(inputs));
//     app.ui->show_dialog("login", model);
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commons/result.h"
#include "zepclient/menu/menu.h"

namespace zepclient::ui {

// The notification flags, the toolkit's icon flags.
inline constexpr std::uint32_t kNotifyWarning = 256;
inline constexpr std::uint32_t kNotifyError = 512;
inline constexpr std::uint32_t kNotifyInformation = 2048;

// The request text: {"name":…,"params":…} compact, UTF-8 as it is, the members of params in their order;
// empty when the params cannot be written (text that is no UTF-8), which the UI drops as malformed.
std::string request_text(std::string_view name, const nlohmann::ordered_json& params);

class Ui {
public:
    virtual ~Ui() = default;
    // What the log calls this UI.
    virtual std::string_view name() const { return "UI"; }
    // The UI's loop on the calling thread, until it ends.
    virtual void run() {}
    // Ends the UI's loop, and with it the app; returns at once.
    virtual void quit() = 0;
    // One request; returns at once.
    virtual void send_request(std::string_view name, nlohmann::json params) = 0;
    // One request whose params keep the order their members were written in (a dialog's model lists its
    // fields in the order of its record). The forms that write the bridge's text keep it; the default hands
    // the params to send_request.
    virtual void send_ordered_request(std::string_view name, nlohmann::ordered_json params);
    // Renders the dialog layouts in the current language and sends them (`init_resources`); NoopUi does not.
    virtual void init_resources();

    // The requests every form shares.
    void taskbar_menu(const menu::TaskbarMenu& menu);
    // The model's members reach the UI in the order given.
    void show_dialog(std::string_view name, nlohmann::ordered_json model);
    // A desktop notification titled with the app's name.
    void notify(std::string_view message, std::uint32_t flags);
    // The configuration dialog's connection test ended.
    void test_result(bool success, std::string_view message);
    // One step of the service registration, for the service dialog.
    void register_step(bool success, std::string_view message);
};
using UiBackend = Ui;

class NoopUi final : public Ui {
public:
    std::string_view name() const override { return "No-op UI"; }
    // Returns once quit has been called, looking every 100 ms.
    void run() override;
    void send_request(std::string_view, nlohmann::json) override {}
    void init_resources() override {}
    void quit() override { quit_.exchange(true); }
    bool quit_requested() const noexcept { return quit_.load(); }

private:
    std::atomic<bool> quit_{false};
};

// An event of the desktop UI.
struct UiEvent {
    std::string name;
    nlohmann::json params;
    // Set when the text did not read as an event (parse_error is then the reader's text and name is empty).
    std::optional<std::string> parse_error = std::nullopt;

    // An object {"name": string, "params": any} (other members skipped, a repeated "name" or "params" an
    // error) or an array [name, params]; at most 128 levels deep.
    static commons::Result<UiEvent, std::string> read(std::string_view text);
    // read, with an error kept in parse_error.
    static UiEvent parse(std::string_view text);
    // "UiEvent { name: \"dialog\", params: {...} }", with the values of members named like a secret
    // (password, token, secret, API key) shown as "****"; a parse error as "Error(\"<text>\")".
    std::string debug_text() const;

    friend bool operator==(const UiEvent& a, const UiEvent& b) {
        return a.name == b.name && a.params == b.params && a.parse_error == b.parse_error;
    }
};

// The JSON value with the values of its members named like a secret replaced by "****", at any depth.
nlohmann::json masked(const nlohmann::json& value);

}  // namespace zepclient::ui
