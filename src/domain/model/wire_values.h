// The rules by which the conversions between wire messages and domain records treat UUID texts and
// enumerations.
//
// Enumerations are described with BOOST_DESCRIBE_ENUM (or BOOST_DESCRIBE_NESTED_ENUM) next to their
// declaration, which gives the debug texts their member names and these helpers their member lists. A
// member's value is its wire value. Reading a number that is no member takes the enumeration's fallback:
//   - an `Unknown` member written back as 256 (16-bit enumerations) or 255 (8-bit ones): give `Unknown`
//     the value 256 or 255 and read with enum_or(value, E::Unknown);
//   - a named ordinary member (DocumentStatus reads as Received): enum_or(value, E::Received);
//   - an absent optional field: enum_opt(value).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>

#include "commons/uuid.h"

namespace domain {

// The member whose value is `value`, or nothing.
template <class E>
requires std::is_enum_v<E>
constexpr std::optional<E> enum_opt(std::int64_t value) noexcept {
    std::optional<E> found;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto d) {
        if (!found && static_cast<std::int64_t>(d.value) == value) found = d.value;
    });
    return found;
}

template <class E>
requires std::is_enum_v<E>
constexpr E enum_or(std::int64_t value, E fallback) noexcept {
    return enum_opt<E>(value).value_or(fallback);
}

template <class E>
requires std::is_enum_v<E>
constexpr std::int32_t enum_to_wire(E e) noexcept {
    return static_cast<std::int32_t>(e);
}

// The member's name as declared, or nullptr for a value that is no member.
template <class E>
requires std::is_enum_v<E>
constexpr const char* enum_name(E e) noexcept {
    const char* name = nullptr;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto d) {
        if (!name && d.value == e) name = d.name;
    });
    return name;
}

// UUID texts from the wire: rule 1, the nil UUID when the text does not parse.
inline commons::Uuid uuid_or_nil(std::string_view text) noexcept {
    return commons::Uuid::parse(text).value_or(commons::Uuid::nil());
}

// Rule 2: absent when the text is absent or does not parse.
inline std::optional<commons::Uuid> uuid_opt(const std::optional<std::string>& text) noexcept {
    if (!text) return std::nullopt;
    return commons::Uuid::parse(*text);
}

// Rule 3, to the wire: always the 36-character lower-case form.
inline std::string uuid_to_wire(const commons::Uuid& uuid) {
    return uuid.to_string();
}
inline std::optional<std::string> uuid_to_wire(const std::optional<commons::Uuid>& uuid) {
    if (!uuid) return std::nullopt;
    return uuid->to_string();
}

}  // namespace domain
