#include "domain/model/credentials.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "domain/model/wire_values.h"

namespace domain {

namespace {

// The length of the well-formed UTF-8 sequence at the start of text and its code point, or 0 when the
// first byte begins none (stray continuation bytes, overlong forms, surrogates, values above U+10FFFF).
std::size_t decode_utf8(std::string_view text, char32_t& code_point) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    char32_t value;
    char32_t min;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    code_point = value;
    return length;
}

// Escapes text as debug texts escape the inside of a string: backslash, double quote, tab, CR, LF and NUL
// as \\ \" \t \r \n \0; the other control characters and the line and paragraph separators as \u{hex};
// a byte that is not part of well-formed UTF-8 as \xhh. What remains cannot end or fake a log line.
void append_escaped(std::string& out, std::string_view text) {
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t length = decode_utf8(text, c);
        if (length == 0) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        switch (c) {
            case U'\\': out += "\\\\"; break;
            case U'"': out += "\\\""; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else
                    out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

LoginCredentials::Kind LoginCredentials::kind() const noexcept {
    // In the order of the members.
    static constexpr Kind kKinds[] = {Kind::Password, Kind::CardId,  Kind::ShortId, Kind::UserName,
                                      Kind::Email,    Kind::IDToken, Kind::Unknown};
    static_assert(std::size(kKinds) == std::variant_size_v<credentials_detail::Variant>);
    return kKinds[index()];
}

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

std::string LoginCredentials::display_text() const {
    if (kind() == Kind::IDToken) return "IDToken(***)";
    std::string out = enum_name(kind());
    out += '(';
    append_escaped(out, identifier());
    if (kind() == Kind::Password || kind() == Kind::CardId) out += ", ****";
    out += ')';
    return out;
}

}  // namespace domain
