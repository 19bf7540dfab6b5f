// The app core's side of the desktop UI: the UI object that takes the core's requests, and the events the
// UI sends. Both travel as JSON {"name": …, "params": …}, the form of the UI bridge.
//
// Until the desktop UI reports `init` the core holds NoopUi, which takes every request and shows nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zepclient::ui {

// The flag of an information notification.
inline constexpr std::uint32_t kNotifyInformation = 2048;
// The flag of an error notification.
inline constexpr std::uint32_t kNotifyError = 512;
// The flag of a warning notification.
inline constexpr std::uint32_t kNotifyWarning = 256;

class Ui {
public:
    virtual ~Ui() = default;
    // One request; returns at once. Any thread may call it.
    virtual void send_request(std::string_view name, nlohmann::json params) = 0;
    // Ends the UI's loop, and with it the app; returns at once.
    virtual void quit() = 0;
    // The UI's name for the log ("wxWidgets" for the desktop UI).
    virtual std::string name() const = 0;
    // Sends the dialog layouts, rendered in the current language (init_resources); a UI without dialogs
    // has nothing to send.
    virtual void init_resources() {}

    // A desktop notification titled with the app's name.
    void notify(std::string_view message, std::uint32_t flags);
    // One step of the service registration, for the service dialog.
    void register_step(bool success, std::string_view message);
    // Opens the dialog `name` with its model.
    void show_dialog(std::string_view name, nlohmann::json model);
    // The answer to the configuration dialog's connection test.
    void test_result(bool success, std::string_view message);
    // The tray menu: {"icon": …, "items": […], "tooltip": …}.
    void taskbar_menu(nlohmann::json menu);
};

class NoopUi final : public Ui {
public:
    void send_request(std::string_view, nlohmann::json) override {}
    std::string name() const override { return "No-op UI"; }
    void quit() override { quit_ = true; }
    bool quit_requested() const noexcept { return quit_; }

private:
    std::atomic<bool> quit_{false};
};

// An event of the desktop UI. A message that is not valid JSON (or not an object with a string "name") is an
// event with an empty name and null parameters.
struct UiEvent {
    std::string name;
    nlohmann::json params;

    static UiEvent parse(std::string_view message);
    // "UiEvent { name: \"dialog\", params: {...} }", with the values of members named like a secret
    // (password, token, secret, API key) shown as "****".
    std::string debug_text() const;
};

// The JSON value with the values of its members named like a secret replaced by "****", at any depth.
nlohmann::json masked(const nlohmann::json& value);

}  // namespace zepclient::ui
