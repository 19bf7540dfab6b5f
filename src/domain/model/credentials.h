// How a user identifies itself when the server asks a service to authenticate it: a password, a card
// (with an optional PIN), a short id, a bare user name, an e-mail address or an identity token. On the
// wire the record RUserCredentials with its type number, the identifying text and the secret.
//
// The credentials print only through their display text, which never shows a secret:
//     Password(anna, ****)   CardId(0042, ****)   ShortId(17)   UserName(anna)   Email(anna@acme.example)
//     IDToken(***)           Unknown(cn=anna)
// The texts it carries are escaped as strings are in debug texts, so that a user name cannot forge or
// break a log line. For the same reason the member records are not described for generic printing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>
#include <boost/describe/enum.hpp>

#include "com/kls/trqng/domain/accounts.wire.h"
#include "commons/out_of_line.h"

namespace wire::debug {
class Formatter;
enum class Credentials : std::uint8_t;
}  // namespace wire::debug

namespace domain {

namespace credentials_detail {
struct Password {
    std::string user_name;
    std::string password;
    friend bool operator==(const Password&, const Password&) = default;
};
struct CardId {
    std::optional<std::string> pin;
    std::string card_id;
    friend bool operator==(const CardId&, const CardId&) = default;
};
struct ShortId {
    std::string short_id;
    friend bool operator==(const ShortId&, const ShortId&) = default;
};
struct UserName {
    std::string user_name;
    friend bool operator==(const UserName&, const UserName&) = default;
};
struct Email {
    std::string address;
    friend bool operator==(const Email&, const Email&) = default;
};
struct IDToken {
    std::string token;
    friend bool operator==(const IDToken&, const IDToken&) = default;
};
// A type number this service does not know, with the identifying text it came with.
struct Unknown {
    std::string text;
    friend bool operator==(const Unknown&, const Unknown&) = default;
};
using Variant = std::variant<Password, CardId, ShortId, UserName, Email, IDToken, Unknown>;
}  // namespace credentials_detail

struct LoginCredentials : credentials_detail::Variant {
    using Password = credentials_detail::Password;
    using CardId = credentials_detail::CardId;
    using ShortId = credentials_detail::ShortId;
    using UserName = credentials_detail::UserName;
    using Email = credentials_detail::Email;
    using IDToken = credentials_detail::IDToken;
    using Unknown = credentials_detail::Unknown;

    // The members in order; a member's value is its wire type number, Unknown written as 1000.
    enum class Kind : std::int32_t {
        Password = 0,
        CardId = 1,
        ShortId = 2,
        UserName = 3,
        Email = 4,
        IDToken = 5,
        Unknown = 1000,
    };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, Password, CardId, ShortId, UserName, Email, IDToken, Unknown)

    using credentials_detail::Variant::Variant;
    LoginCredentials() = default;
    VORTA_OUT_OF_LINE_UNION(LoginCredentials);

    Kind kind() const noexcept;

    // The text that names the user: the user name, the card id (never the PIN), the short id, the
    // address, the token, or the unknown member's text. Users are looked up by it.
    const std::string& identifier() const noexcept;

    // Type numbers 0 to 5 read as their members (a missing password as the empty one), any other as
    // Unknown, whose secret is dropped.
    static LoginCredentials from_wire(const pb::RUserCredentials& wire);
    // Without provider_id, which belongs to the intent that carries the credentials.
    pb::RUserCredentials to_wire() const;

    // The display text, as above; it is also the debug text, written by the debug-text engine.
    std::string display_text() const;
    void write_debug_text(wire::debug::Formatter& f) const;

private:
    wire::debug::Credentials text_kind() const noexcept;
};

}  // namespace domain

template <>
struct fmt::formatter<domain::LoginCredentials> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const domain::LoginCredentials& credentials, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(credentials.display_text(), ctx);
    }
};
