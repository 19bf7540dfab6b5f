#include "zepclient/ui/ui.h"

#include <fmt/format.h>

#include "wire/debug_text.h"
#include "zepclient/locale/locale.h"

namespace zepclient::ui {

void Ui::notify(std::string_view message, std::uint32_t flags) {
    send_request("notify", {{"title", locale::app_name()}, {"message", message}, {"flags", flags}});
}

void Ui::register_step(bool success, std::string_view message) {
    send_request("register_step", {{"success", success}, {"message", message}, {"title", locale::app_name()}});
}

void Ui::show_dialog(std::string_view name, nlohmann::json model) {
    send_request("dialog", {{"name", name}, {"model", std::move(model)}});
}

void Ui::test_result(bool success, std::string_view message) {
    send_request("test_result", {{"success", success}, {"message", message}});
}

void Ui::taskbar_menu(nlohmann::json menu) {
    send_request("taskbar_menu", {{"menu", std::move(menu)}});
}

UiEvent UiEvent::parse(std::string_view message) {
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return {};
    const auto name = parsed.find("name");
    if (name == parsed.end() || !name->is_string()) return {};
    UiEvent event{name->get<std::string>(), nullptr};
    if (const auto params = parsed.find("params"); params != parsed.end()) event.params = std::move(*params);
    return event;
}

std::string UiEvent::debug_text() const {
    return fmt::format("UiEvent {{ name: {:?}, params: {} }}", name,
                       masked(params).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

nlohmann::json masked(const nlohmann::json& value) {
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, member] : value.items())
            out[key] = wire::debug::is_secret_name(key) && !member.is_null() ? nlohmann::json("****") : masked(member);
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value)
            out.push_back(masked(element));
        return out;
    }
    return value;
}

}  // namespace zepclient::ui
