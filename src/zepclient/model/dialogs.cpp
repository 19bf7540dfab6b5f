/*
 * Converts the dialog records to and from JSON, renders them as debug text and builds the
 * translated labels for their selection lists. A parsed value is first turned back into text by
 * text_of, so both kinds of read function end in read_strict under the one rule set of
 * dialog_rules. Writing goes through json_of and debug output through debug_string. These
 * templates are local to the file; the overloads after them give each record type its own entry.
 */
#include "zepclient/model/dialogs.h"

#include <fmt/format.h>

#include "commons/json/described.h"
#include "wire/described_text.h"
#include "zepclient/locale/locale.h"

namespace zepclient::model {
namespace {

using commons::json::Expected;

// The reader's own texts, but a record is named as the dialogs' peers name it: "struct LoginDialogModel".
class DialogWording final : public commons::json::Wording {
public:
    std::string expected(const Expected& expected) const override {
        if (expected.kind == Expected::Kind::Record) return fmt::format("struct {}", expected.record);
        return Wording::expected(expected);
    }
};

// rules keeps a pointer to wording, so both are static and wording comes first; they are built on
// the first call and shared by later ones.
const commons::json::Rules& dialog_rules() {
    static const DialogWording wording;
    static const commons::json::Rules rules{.array_form = true, .wording = &wording};
    return rules;
}

// A parsed value as text again; a text that is not valid UTF-8 keeps its replacement characters.
std::string text_of(const nlohmann::json& value) {
    // The default error handler would throw on invalid UTF-8; replace writes U+FFFD instead. The
    // -1 gives compact output.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class R>
commons::json::ReadResult<R> read_strict(std::string_view text) {
    return commons::json::read<R>(text, dialog_rules());
}

using Printer = wire::debug::DescribedPrinter<>;

template <class R>
std::string debug_string(const R& record) {
    std::string out;
    wire::debug::StringSink sink(out);
    wire::debug::Formatter f(sink);
    Printer::write(f, record);
    return out;
}

// Writes the record as text and parses that again, so the value holds just what the text form has.
// ordered_json keeps the order of the fields, where plain json would sort the keys.
template <class R>
nlohmann::ordered_json json_of(const R& record) {
    return nlohmann::ordered_json::parse(commons::json::to_json(record));
}

}  // namespace

std::string auth_type_label(AuthType type) {
    // Without a default case, a compiler can warn about an enumerator that has no label. A number
    // outside 0 to 5 cast to AuthType ends in the empty string.
    switch (type) {
        case AuthType::SessionUser: return locale::text("login-session-user");
        case AuthType::SessionUserDomain: return locale::text("login-session-user-domain");
        case AuthType::ManualLogin:
            return locale::text("login-manual", {{"branding", std::string(locale::kBranding)}});
        case AuthType::SessionUpn: return locale::text("login-session-user-upn");
        case AuthType::OAuth2Azure: return locale::text("login-azure");
        case AuthType::OpenidConnect: return locale::text("login-oidc");
    }
    return {};
}

std::vector<std::string> auth_type_labels() {
    std::vector<std::string> labels;
    labels.reserve(6);
    // A label's index is its AuthType code, so a new enumerator needs this bound raised, and the
    // codes must stay free of gaps.
    for (std::int32_t code = 0; code <= 5; ++code)
        labels.push_back(auth_type_label(static_cast<AuthType>(code)));
    return labels;
}

// The index is the prompt_type code of ClientConfig: 0, 1 or 2.
std::vector<std::string> prompt_type_labels() {
    return {locale::text("prompt-none"), locale::text("prompt-info"), locale::text("prompt-dialog")};
}

ConfigDialogModel ConfigDialogModel::make_default() {
    ConfigDialogModel model;
    model.auth_type_selection = auth_type_labels();
    model.prompt_type_selection = prompt_type_labels();
    return model;
}

ServiceDialogModel ServiceDialogModel::make_default() {
    ServiceDialogModel model;
    model.auth_type_selection = auth_type_labels();
    model.max_steps = 5;
    return model;
}

commons::json::ReadResult<ConfigDialogModel> read_config_model_text(std::string_view text) {
    // The strict read comes first and decides on errors; the second parse only tells which keys
    // were given, which the finished record no longer shows.
    auto read = read_strict<ConfigDialogModel>(text);
    if (!read) return read;
    // Keys that were not given take the default record's values, built for this reading. (The array form
    // holds them all.)
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object()) return read;
    const auto defaults = ConfigDialogModel::make_default();
    auto model = *std::move(read);
    commons::fields::for_each_member<ConfigDialogModel>([&](auto member) {
        // contains asks for presence, not content: a selection given as an empty list stays empty,
        // while a missing one gets the labels.
        if (!value.contains(std::string_view(member.name))) model.*member.pointer = defaults.*member.pointer;
    });
    return model;
}

// Unlike the config model, this and the next three readers return the strict result as it is; the
// service model's make_default values are not merged in either.
commons::json::ReadResult<LoginDialogModel> read_login_model_text(std::string_view text) {
    return read_strict<LoginDialogModel>(text);
}
commons::json::ReadResult<SupportDialogModel> read_support_model_text(std::string_view text) {
    return read_strict<SupportDialogModel>(text);
}
commons::json::ReadResult<ServiceDialogModel> read_service_model_text(std::string_view text) {
    return read_strict<ServiceDialogModel>(text);
}
commons::json::ReadResult<UiConfigModel> read_ui_config_model_text(std::string_view text) {
    return read_strict<UiConfigModel>(text);
}

// Calls the config text reader, not read_strict, so missing keys are filled in for a parsed value
// too.
commons::json::ReadResult<ConfigDialogModel> read_config_model(const nlohmann::json& value) {
    return read_config_model_text(text_of(value));
}
commons::json::ReadResult<LoginDialogModel> read_login_model(const nlohmann::json& value) {
    return read_login_model_text(text_of(value));
}
commons::json::ReadResult<SupportDialogModel> read_support_model(const nlohmann::json& value) {
    return read_support_model_text(text_of(value));
}
commons::json::ReadResult<ServiceDialogModel> read_service_model(const nlohmann::json& value) {
    return read_service_model_text(text_of(value));
}
commons::json::ReadResult<UiConfigModel> read_ui_config_model(const nlohmann::json& value) {
    return read_ui_config_model_text(text_of(value));
}

nlohmann::ordered_json to_json(const ConfigDialogModel& model) {
    return json_of(model);
}
nlohmann::ordered_json to_json(const LoginDialogModel& model) {
    return json_of(model);
}
nlohmann::ordered_json to_json(const SupportDialogModel& model) {
    return json_of(model);
}
nlohmann::ordered_json to_json(const ServiceDialogModel& model) {
    return json_of(model);
}
nlohmann::ordered_json to_json(const UiConfigModel& model) {
    return json_of(model);
}

// debug_string is out of callers' reach, so a new record type needs its own overload here.
std::string debug_text(const ConfigDialogModel& model) {
    return debug_string(model);
}
std::string debug_text(const LoginDialogModel& model) {
    return debug_string(model);
}
std::string debug_text(const SupportDialogModel& model) {
    return debug_string(model);
}
std::string debug_text(const ServiceDialogModel& model) {
    return debug_string(model);
}
std::string debug_text(const UiConfigModel& model) {
    return debug_string(model);
}

}  // namespace zepclient::model
