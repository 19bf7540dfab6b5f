// Debug forms of the JSON records for log lines: the record's name, then its fields by name and in order,
// in braces ("EncryptionConfig { storage_encryption: true, key_retention_period: 30, ... }"). Written by
// the shared debug-text engine (wire/debug_text.h), so texts, optional values and lists follow the same
// rules as every other debug text; enumerations and nested records print by their own debug_text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "wire/debug_text.h"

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
    explicit DebugStruct(std::string_view name) : struct_(formatter_.debug_struct(name)) {}
    DebugStruct(const DebugStruct&) = delete;
    DebugStruct& operator=(const DebugStruct&) = delete;

    template <class T>
    DebugStruct& field(std::string_view name, const T& value) {
        write(struct_.field(name), value);
        return *this;
    }

    // The finished text; the builder is spent.
    std::string finish() {
        struct_.finish();
        return std::move(text_);
    }

private:
    template <class T>
    static void write(wire::debug::Formatter& f, const T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            f.boolean(value);
        } else if constexpr (std::is_integral_v<T>) {
            f.integer(value);
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            f.str(value);
        } else if constexpr (debug_detail::is_optional<T>) {
            if (!value) {
                f.none();
                return;
            }
            auto some = f.debug_tuple("Some");
            write(some.entry(), *value);
            some.finish();
        } else if constexpr (debug_detail::is_vector<T>) {
            auto list = f.debug_list();
            for (const auto& element : value)
                write(list.entry(), element);
            list.finish();
        } else {
            f.raw(debug_text(value));  // found by argument-dependent look-up
        }
    }

    std::string text_;
    wire::debug::StringSink sink_{text_};
    wire::debug::Formatter formatter_{sink_};
    wire::debug::StructBuilder struct_;
};

}  // namespace domain::json
