// The text form of IPC records in log records: the record's name and its fields by name, secrets
// masked.
//
//     AuthRequest { gateway_address: "print.example", ..., password: *** }
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/uuid.h"

namespace zepipc::model {

// Stands in for a password or token; an absent optional secret still shows as None.
inline constexpr std::string_view kSecretMask = "***";

std::string quoted_text(std::string_view text);

class LogText {
public:
    explicit LogText(std::string_view record_name) : text_(record_name) {}

    template <class T>
    LogText& field(std::string_view name, const T& value) {
        return raw(name, value_text(value));
    }
    template <class T>
    LogText& field(std::string_view name, const std::optional<T>& value) {
        return raw(name, value ? value_text(*value) : std::string("None"));
    }
    // A value written as it stands (an enum name, a nested record's text).
    LogText& raw(std::string_view name, std::string_view text);
    LogText& secret(std::string_view name, const std::string&) { return raw(name, kSecretMask); }
    LogText& secret(std::string_view name, const std::optional<std::string>& value) {
        return raw(name, value ? kSecretMask : "None");
    }

    std::string str() const { return text_ + (first_ ? " {}" : " }"); }

private:
    static std::string value_text(const std::string& v) { return quoted_text(v); }
    static std::string value_text(const commons::Uuid& v) { return v.to_string(); }
    static std::string value_text(const std::vector<std::string>& v);
    template <std::integral T>
    static std::string value_text(T v) {
        if constexpr (std::same_as<T, bool>) {
            return v ? "true" : "false";
        } else {
            return std::to_string(v);
        }
    }

    std::string text_;
    bool first_ = true;
};

}  // namespace zepipc::model
