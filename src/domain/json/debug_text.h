// Debug forms of the JSON records for log lines: the record's name, then its fields by name and in order,
// in braces ("EncryptionConfig { storage_encryption: true, key_retention_period: 30, ... }"). An absent
// optional value prints as None, a present one as Some(value); texts print quoted, lists in brackets, and
// enumerations and nested records by their own debug_text.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "domain/json/compact_writer.h"

namespace domain::json {

namespace debug_detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
}  // namespace debug_detail

class DebugStruct {
public:
    explicit DebugStruct(std::string_view name) : text_(name) { text_ += " {"; }

    template <class T>
    DebugStruct& field(std::string_view name, const T& value) {
        text_ += first_ ? " " : ", ";
        first_ = false;
        text_ += name;
        text_ += ": ";
        append(value);
        return *this;
    }

    // The finished text; the builder is spent.
    std::string finish() {
        text_ += first_ ? "}" : " }";
        return std::move(text_);
    }

private:
    template <class T>
    void append(const T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            text_ += value ? "true" : "false";
        } else if constexpr (std::is_integral_v<T>) {
            fmt::format_to(std::back_inserter(text_), "{}", value);
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            append_string(text_, value);
        } else if constexpr (debug_detail::is_optional<T>) {
            if (!value) {
                text_ += "None";
                return;
            }
            text_ += "Some(";
            append(*value);
            text_ += ')';
        } else if constexpr (debug_detail::is_vector<T>) {
            text_ += '[';
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i > 0) text_ += ", ";
                append(value[i]);
            }
            text_ += ']';
        } else {
            text_ += debug_text(value);  // found by argument-dependent look-up
        }
    }

    std::string text_;
    bool first_ = true;
};

}  // namespace domain::json
