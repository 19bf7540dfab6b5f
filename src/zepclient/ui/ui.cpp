#include "zepclient/ui/ui.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "wire/debug_text.h"
#include "zepclient/locale/locale.h"
#include "zepclient/locale/templates.h"

namespace zepclient::ui {
namespace {

constexpr std::size_t kMaxEventDepth = 128;

}  // namespace

std::string request_text(std::string_view name, const nlohmann::ordered_json& params) {
    // nlohmann's ordered form keeps "name" before "params".
    nlohmann::ordered_json request;
    request["name"] = name;
    request["params"] = params;
    try {
        return request.dump();
    } catch (const nlohmann::json::exception&) {
        return std::string();
    }
}

void Ui::init_resources() {
    nlohmann::json files = nlohmann::json::object();
    for (auto& [name, text] : locale::render_dialog_templates())
        files[name] = std::move(text);
    send_request("init_resources", std::move(files));
}

void Ui::taskbar_menu(const menu::TaskbarMenu& menu) {
    send_request("taskbar_menu", menu.to_params());
}

void Ui::send_ordered_request(std::string_view name, nlohmann::ordered_json params) {
    send_request(name, nlohmann::json(std::move(params)));
}

void Ui::show_dialog(std::string_view name, nlohmann::ordered_json model) {
    nlohmann::ordered_json params;
    params["name"] = name;
    params["model"] = std::move(model);
    send_ordered_request("dialog", std::move(params));
}

void Ui::notify(std::string_view message, std::uint32_t flags) {
    send_request("notify", {{"title", locale::app_name()}, {"message", message}, {"flags", flags}});
}

void Ui::test_result(bool success, std::string_view message) {
    send_request("test_result", {{"success", success}, {"message", message}, {"title", locale::app_name()}});
}

void Ui::register_step(bool success, std::string_view message) {
    send_request("register_step", {{"success", success}, {"message", message}, {"title", locale::app_name()}});
}

void NoopUi::run() {
    while (!quit_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

commons::Result<UiEvent, std::string> UiEvent::read(std::string_view text) {
    bool too_deep = false;
    int names = 0, params = 0;
    // The callback sees every key of the outermost object at depth 1; deeper levels only count.
    const nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event,
                                                        nlohmann::json& value) {
        if (static_cast<std::size_t>(depth) > kMaxEventDepth) too_deep = true;
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && value.is_string()) {
            names += value == "name";
            params += value == "params";
        }
        return true;
    };
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text, watch);
    } catch (const nlohmann::json::exception& e) {
        return commons::Err{std::string(e.what())};
    }
    if (too_deep) return commons::Err{fmt::format("nesting deeper than {} levels", kMaxEventDepth)};
    if (parsed.is_array()) {
        if (parsed.size() != 2) return commons::Err{fmt::format("an array of {} elements, expected 2", parsed.size())};
        if (!parsed[0].is_string()) return commons::Err{std::string("the name is not a string")};
        return UiEvent{parsed[0].get<std::string>(), std::move(parsed[1]), std::nullopt};
    }
    if (!parsed.is_object()) return commons::Err{std::string("an event is an object or an array")};
    if (names > 1) return commons::Err{std::string("duplicate field `name`")};
    if (params > 1) return commons::Err{std::string("duplicate field `params`")};
    const auto name = parsed.find("name");
    if (name == parsed.end()) return commons::Err{std::string("missing field `name`")};
    if (!name->is_string()) return commons::Err{std::string("the name is not a string")};
    const auto found = parsed.find("params");
    if (found == parsed.end()) return commons::Err{std::string("missing field `params`")};
    return UiEvent{name->get<std::string>(), std::move(*found), std::nullopt};
}

UiEvent UiEvent::parse(std::string_view text) {
    auto event = read(text);
    if (event) return std::move(event).value();
    return UiEvent{std::string(), nullptr, std::move(event).error()};
}

std::string UiEvent::debug_text() const {
    if (parse_error) return fmt::format("Error({:?})", *parse_error);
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
