// The one list of a hand-written record's fields, and the exceptions of single fields beside it.
//
// A record lists its fields once, with Boost.Describe, after its definition; what one field does unlike the
// others stands in the record's FieldRules, a specialisation right below it that derives from Defaults and
// restates only what differs:
//
//     struct Token {
//         std::string access_token;
//         std::optional<std::string> refresh_token;
//         std::int32_t expires_in = 0;
//     };
//     BOOST_DESCRIBE_STRUCT(Token, (), (access_token, refresh_token, expires_in))
//
//     template <>
//     struct commons::fields::FieldRules<Token> : commons::fields::Defaults {
//         static constexpr KeyCase key_case = KeyCase::Camel;     // JSON keys accessToken, refreshToken, ...
//         static constexpr Shown shown(const Token&, std::string_view field) {
//             return field == "expires_in" ? Shown::Plain : Shown::Masked;
//         }
//     };
//
// Everything that reads, writes or prints such a record works from that description: the JSON reader and
// writer (commons/json/described.h), the MessagePack codec of the IPC (zepipc/model/described.h), the debug
// texts (wire/described_text.h) and the IPC log texts (zepipc/model/log_text.h). No second table of field
// names. JSON writes enumerations as their numbers, the IPC as their enumerators' names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/describe/enum.hpp>
#include <boost/describe/enum_to_string.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

namespace commons::fields {

template <class T>
concept Described = std::is_class_v<T> && boost::describe::has_describe_members<T>::value;

template <class T>
concept DescribedEnum = std::is_enum_v<T> && boost::describe::has_describe_enumerators<T>::value;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

// How the keys of a record's fields in JSON objects derive from the members' names.
enum class KeyCase : std::uint8_t {
    AsDeclared,  // send_username
    Camel,       // sendUsername
};

// How a field shows in debug and log texts.
enum class Shown : std::uint8_t {
    Plain,
    Masked,            // a mask in place of the value; an empty optional value still shows as empty
    Hidden,            // left out
    JsonSecretsMasked  // a JSON text, the values of its members named like a secret masked
};

// The codes an integer field may hold, both ends included.
struct Codes {
    std::int64_t min = 0;
    std::int64_t max = 0;
};

// The rules of every field that its record's FieldRules does not restate.
struct Defaults {
    static constexpr KeyCase key_case = KeyCase::AsDeclared;
    // The field's key when it is not the one key_case gives (a renamed key); empty for none.
    static constexpr std::string_view key(std::string_view /*field*/) { return {}; }
    // The codes an integer field may hold; none for every value of its type.
    static constexpr std::optional<Codes> codes(std::string_view /*field*/) { return std::nullopt; }
    // Whether the field may be left out of an object or map, keeping its default value; an optional field
    // always may.
    static constexpr bool may_be_missing(std::string_view /*field*/) { return false; }
    // Whether an optional field must still be given, as null when it holds nothing.
    static constexpr bool must_be_given(std::string_view /*field*/) { return false; }
    // The one error text of every value of the field that does not read, whatever failed inside it: a
    // field whose value may take one of several forms says that it matched none. Empty for the reader's
    // own texts; a malformed text or a nesting limit keeps them too.
    static constexpr std::string_view no_match_text(std::string_view /*field*/) { return {}; }
    // How the field shows in texts; it may depend on the record's other fields.
    template <class R>
    static constexpr Shown shown(const R& /*record*/, std::string_view /*field*/) {
        return Shown::Plain;
    }
};

template <class R>
struct FieldRules : Defaults {};

// The defaults, but keys in camel case: the rules of records whose only exception is their JSON keys.
struct CamelCaseKeys : Defaults {
    static constexpr KeyCase key_case = KeyCase::Camel;
};

// Calls f(descriptor) for each public member in declaration order; descriptor.name is the member's name and
// descriptor.pointer its pointer to member.
template <Described R, class F>
constexpr void for_each_member(F&& f) {
    boost::mp11::mp_for_each<boost::describe::describe_members<R, boost::describe::mod_public>>(std::forward<F>(f));
}

template <Described R>
inline constexpr std::size_t field_count =
    boost::mp11::mp_size<boost::describe::describe_members<R, boost::describe::mod_public>>::value;

// The name of a type as the compiler spells it ("domain::Account"), and without its namespaces ("Account").
template <class T>
constexpr std::string_view qualified_type_name() {
    std::string_view name = __PRETTY_FUNCTION__;  // "... [with T = domain::Account; ...]" or "[T = domain::Account]"
    const auto start = name.find("T = ") + 4;
    return name.substr(start, name.find_first_of(";]", start) - start);
}

template <class T>
constexpr std::string_view type_name() {
    constexpr std::string_view name = qualified_type_name<T>();
    const auto colon = name.rfind("::");
    return colon == std::string_view::npos ? name : name.substr(colon + 2);
}

// A member name in a key case: "send_username" becomes "sendUsername" in camel case.
std::string in_key_case(std::string_view name, KeyCase key_case);

// The key of a record's field: its renamed key, else its name in the record's key case.
template <Described R>
std::string key_of(std::string_view field) {
    const std::string_view renamed = FieldRules<R>::key(field);
    return renamed.empty() ? in_key_case(field, FieldRules<R>::key_case) : std::string(renamed);
}

// Whether the field must be present in an object or map.
template <Described R, class Field>
constexpr bool is_required(std::string_view field) {
    if (is_optional<Field>) return FieldRules<R>::must_be_given(field);
    return !FieldRules<R>::may_be_missing(field);
}

// The name of an enumerator, or null for a value the enumeration does not name.
template <DescribedEnum E>
const char* enumerator_name(E value) {
    return boost::describe::enum_to_string(value, nullptr);
}

template <DescribedEnum E>
inline constexpr std::size_t enumerator_count = boost::mp11::mp_size<boost::describe::describe_enumerators<E>>::value;

// The smallest and the largest enumerator.
template <DescribedEnum E>
constexpr Codes contiguous_codes() {
    using D = boost::describe::describe_enumerators<E>;
    std::int64_t min = 0, max = 0;
    std::size_t count = 0;
    boost::mp11::mp_for_each<D>([&](auto e) {
        const auto v = static_cast<std::int64_t>(e.value);
        if (count == 0 || v < min) min = v;
        if (count == 0 || v > max) max = v;
        ++count;
    });
    return {min, count == 0 ? min - 1 : max};
}

}  // namespace commons::fields
