/*
 * Converts login credentials between the wire record and a union with one member per way to log
 * in, and gives their display and debug texts. Reading picks the member from the type number;
 * writing takes the number from kind() and the text from identifier(), then adds a secret for
 * passwords and cards only. Both texts are built from text_kind() and identifier(). The two kind
 * tables are indexed by the member's position, so they must follow the order of the variant.
 */
#include "domain/model/credentials.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "wire/debug_text.h"

#include "domain/model/wire_values.h"

namespace domain {

namespace {

// Joins the lambdas into one callable for std::visit. A union member without a matching lambda
// does not compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Looked up and not cast from the index, because the two differ for the last member: Unknown is at
// index 6 but has the value 1000.
LoginCredentials::Kind LoginCredentials::kind() const noexcept {
    // In the order of the members.
    static constexpr Kind kKinds[] = {Kind::Password, Kind::CardId,  Kind::ShortId, Kind::UserName,
                                      Kind::Email,    Kind::IDToken, Kind::Unknown};
    // Catches a missing entry, but not two entries in the wrong order.
    static_assert(std::size(kKinds) == std::variant_size_v<credentials_detail::Variant>);
    return kKinds[index()];
}

// Each lambda names its reference return type; without it a copy would be returned and the result
// would dangle. The reference points into these credentials and is valid only while the member
// stays in place.
const std::string& LoginCredentials::identifier() const noexcept {
    return std::visit(Overloaded{
                          [](const Password& m) -> const std::string& { return m.user_name; },
                          [](const CardId& m) -> const std::string& { return m.card_id; },
                          [](const ShortId& m) -> const std::string& { return m.short_id; },
                          [](const UserName& m) -> const std::string& { return m.user_name; },
                          [](const Email& m) -> const std::string& { return m.address; },
                          [](const IDToken& m) -> const std::string& { return m.token; },
                          [](const Unknown& m) -> const std::string& { return m.text; },
                      },
                      static_cast<const credentials_detail::Variant&>(*this));
}

LoginCredentials LoginCredentials::from_wire(const pb::RUserCredentials& wire) {
    const std::string& id = wire.user_id;
    switch (enum_or(wire.creds_type, Kind::Unknown)) {
        // An absent password becomes the empty one, whereas a card keeps an absent PIN absent.
        case Kind::Password: return Password{.user_name = id, .password = wire.secret.value_or("")};
        case Kind::CardId: return CardId{.pin = wire.secret, .card_id = id};
        case Kind::ShortId: return ShortId{id};
        case Kind::UserName: return UserName{id};
        case Kind::Email: return Email{id};
        case Kind::IDToken: return IDToken{id};
        case Kind::Unknown: break;
    }
    return Unknown{id};
}

// Not always the record that was read: type 7 with a secret reads as Unknown and is written as
// type 1000 without one.
pb::RUserCredentials LoginCredentials::to_wire() const {
    pb::RUserCredentials wire;
    wire.creds_type = enum_to_wire(kind());
    wire.user_id = identifier();
    if (const auto* password = std::get_if<Password>(this))
        wire.secret = password->password;
    else if (const auto* card = std::get_if<CardId>(this))
        wire.secret = card->pin;
    return wire;
}

// The members stand in the order of the engine's kinds.
wire::debug::Credentials LoginCredentials::text_kind() const noexcept {
    static constexpr wire::debug::Credentials kKinds[] = {
        wire::debug::Credentials::Password, wire::debug::Credentials::CardId, wire::debug::Credentials::ShortId,
        wire::debug::Credentials::UserName, wire::debug::Credentials::Email,  wire::debug::Credentials::IdToken,
        wire::debug::Credentials::Unknown};
    static_assert(std::size(kKinds) == std::variant_size_v<credentials_detail::Variant>);
    return kKinds[index()];
}

std::string LoginCredentials::display_text() const {
    // A password or PIN is never handed over, but an identity token is, as the identifier; masking
    // it depends on the kind passed along.
    return wire::debug::credentials_text(text_kind(), identifier());
}

void LoginCredentials::write_debug_text(wire::debug::Formatter& f) const {
    wire::debug::write_credentials(f, text_kind(), identifier());
}

// The union's special members and comparison, generated here once (commons/out_of_line.h).
VORTA_DEFINE_OUT_OF_LINE_UNION(LoginCredentials)

}  // namespace domain
