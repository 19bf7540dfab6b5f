// The text form of IPC records in log records: the record's name and its fields by name, in declaration
// order, as the record's FieldRules (commons/fields.h) show them: a secret masked, a hidden field left out.
//
//     AuthRequest { gateway_address: "print.example", ..., password: *** }
//
// Texts are quoted (a quote and a backslash escaped), UUIDs bare, enumerations by name, optional values bare
// or None (an absent secret too), nested records by their own text, JSON values compact. log_text_of is a
// template: a family of records instantiates it in its one source.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commons/fields.h"
#include "commons/uuid.h"

namespace zepipc::model {

// Stands in for a password or token; an absent optional secret still shows as None.
inline constexpr std::string_view kSecretMask = "***";

std::string quoted_text(std::string_view text);

// Compact JSON, invalid UTF-8 replaced.
std::string json_text(const nlohmann::json& value);

class LogText {
public:
    explicit LogText(std::string_view record_name) : text_(record_name) {}

    // A value written as it stands.
    LogText& raw(std::string_view name, std::string_view text);

    std::string str() const { return text_ + (first_ ? " {}" : " }"); }

private:
    std::string text_;
    bool first_ = true;
};

template <commons::fields::Described R>
std::string log_text_of(const R& record);

namespace detail {

template <class T>
std::string value_text(const T& v) {
    namespace fields = commons::fields;
    if constexpr (std::is_same_v<T, std::string>) {
        return quoted_text(v);
    } else if constexpr (std::is_same_v<T, commons::Uuid>) {
        return v.to_string();
    } else if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(v);
    } else if constexpr (fields::is_optional<T>) {
        return v ? value_text(*v) : std::string("None");
    } else if constexpr (fields::is_vector<T>) {
        std::string out = "[";
        for (std::size_t i = 0; i < v.size(); ++i)
            out += (i > 0 ? ", " : "") + value_text(v[i]);
        return out + "]";
    } else if constexpr (fields::DescribedEnum<T>) {
        const char* name = fields::enumerator_name(v);
        return name ? std::string(name) : std::to_string(static_cast<std::underlying_type_t<T>>(v));
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return json_text(v);
    } else {
        static_assert(fields::Described<T>, "no log text for this type");
        return log_text_of(v);
    }
}

template <class T>
std::string masked_text(const T& v) {
    if constexpr (commons::fields::is_optional<T>) {
        if (!v) return "None";
    }
    return std::string(kSecretMask);
}

}  // namespace detail

template <commons::fields::Described R>
std::string log_text_of(const R& record) {
    namespace fields = commons::fields;
    LogText text(fields::type_name<R>());
    fields::for_each_member<R>([&](auto member) {
        const auto& value = record.*member.pointer;
        switch (fields::FieldRules<R>::shown(record, member.name)) {
            case fields::Shown::Hidden: return;
            case fields::Shown::Plain: text.raw(member.name, detail::value_text(value)); return;
            case fields::Shown::Masked:
            case fields::Shown::JsonSecretsMasked: text.raw(member.name, detail::masked_text(value)); return;
        }
    });
    return text.str();
}

}  // namespace zepipc::model
