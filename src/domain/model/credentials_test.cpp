/*
 * Checks login credentials in both directions between wire and domain record, and the text they
 * print. The first test runs a table of wire records through reading, naming, printing and
 * writing. The second feeds secrets and hostile texts to the display text and expects masking and
 * escapes. Wire records pass through their encoded bytes before they are read, so the encoding is
 * covered as well.
 */
#include "domain/model/credentials.h"

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "domain/model/wire_test_support.h"

namespace domain {
namespace {

using test::through_bytes;

// Takes the type as a plain number, so that the table can also hold numbers without a member, such
// as 7 or -1. An absent secret and an empty one stay distinct.
pb::RUserCredentials wire_credentials(std::int32_t type, std::string user_id, std::optional<std::string> secret) {
    pb::RUserCredentials wire;
    wire.creds_type = type;
    wire.user_id = std::move(user_id);
    wire.secret = std::move(secret);
    return wire;
}

// Covers each known type, passwords and cards with and without a secret, and four numbers that
// must all read as Unknown.
TEST(LoginCredentials, EachTypeReadsWritesAndNamesItsUser) {
    struct Case {
        const char* what;
        pb::RUserCredentials wire;
        LoginCredentials read;
        const char* identifier;
        const char* display;
        // Kept apart from the record received, because writing normalises: an absent password
        // comes back as an empty one, a short id loses its secret, and types 6, 7 and -1 come back
        // as 1000.
        pb::RUserCredentials written;
    };
    const Case cases[] = {
        {"password", wire_credentials(0, "anna", "s3cret"), LoginCredentials::Password{"anna", "s3cret"}, "anna",
         "Password(anna, ****)", wire_credentials(0, "anna", "s3cret")},
        {"password without secret: empty, and written so", wire_credentials(0, "anna", std::nullopt),
         LoginCredentials::Password{"anna", ""}, "anna", "Password(anna, ****)", wire_credentials(0, "anna", "")},
        {"card with PIN", wire_credentials(1, "0042", "1234"), LoginCredentials::CardId{"1234", "0042"}, "0042",
         "CardId(0042, ****)", wire_credentials(1, "0042", "1234")},
        {"card without PIN", wire_credentials(1, "0042", std::nullopt), LoginCredentials::CardId{std::nullopt, "0042"},
         "0042", "CardId(0042, ****)", wire_credentials(1, "0042", std::nullopt)},
        {"short id drops the secret", wire_credentials(2, "17", "x"), LoginCredentials::ShortId{"17"}, "17",
         "ShortId(17)", wire_credentials(2, "17", std::nullopt)},
        {"user name", wire_credentials(3, "anna", "x"), LoginCredentials::UserName{"anna"}, "anna", "UserName(anna)",
         wire_credentials(3, "anna", std::nullopt)},
        {"e-mail", wire_credentials(4, "anna@acme.example", std::nullopt), LoginCredentials::Email{"anna@acme.example"},
         "anna@acme.example", "Email(anna@acme.example)", wire_credentials(4, "anna@acme.example", std::nullopt)},
        {"identity token", wire_credentials(5, "eyJhbGciOi.x.y", std::nullopt),
         LoginCredentials::IDToken{"eyJhbGciOi.x.y"}, "eyJhbGciOi.x.y", "IDToken(***)",
         wire_credentials(5, "eyJhbGciOi.x.y", std::nullopt)},
        {"the wire's Dn type", wire_credentials(6, "cn=anna", "pw"), LoginCredentials::Unknown{"cn=anna"}, "cn=anna",
         "Unknown(cn=anna)", wire_credentials(1000, "cn=anna", std::nullopt)},
        {"type 7", wire_credentials(7, "anna", "pw"), LoginCredentials::Unknown{"anna"}, "anna", "Unknown(anna)",
         wire_credentials(1000, "anna", std::nullopt)},
        {"type 1000", wire_credentials(1000, "anna", std::nullopt), LoginCredentials::Unknown{"anna"}, "anna",
         "Unknown(anna)", wire_credentials(1000, "anna", std::nullopt)},
        {"negative type", wire_credentials(-1, "anna", std::nullopt), LoginCredentials::Unknown{"anna"}, "anna",
         "Unknown(anna)", wire_credentials(1000, "anna", std::nullopt)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LoginCredentials read = LoginCredentials::from_wire(through_bytes(c.wire));
        EXPECT_TRUE(read == c.read);
        EXPECT_EQ(read.identifier(), c.identifier);
        EXPECT_EQ(read.display_text(), c.display);
        // The fmt formatter must give the same text as display_text().
        EXPECT_EQ(fmt::format("{}", read), c.display);
        EXPECT_TRUE(read.to_wire() == c.written);
        // Even where the wire record changed, the domain record must not: type 7 reads as Unknown,
        // is written as 1000 and reads as the same Unknown again.
        EXPECT_TRUE(LoginCredentials::from_wire(through_bytes(read.to_wire())) == read) << "through the bytes";
    }
}

TEST(LoginCredentials, DisplayTextNeverShowsTheSecretAndCannotForgeALogLine) {
    // The secrets differ from the identifying texts, so finding one in the output can only mean
    // that it leaked.
    const LoginCredentials password = LoginCredentials::Password{"anna", "hunter2"};
    EXPECT_EQ(fmt::format("{}", password).find("hunter2"), std::string::npos);
    const LoginCredentials card = LoginCredentials::CardId{"9876", "0042"};
    EXPECT_EQ(card.display_text().find("9876"), std::string::npos);
    // The token is itself the identifier, so it must be masked whole; its line break and the
    // forged log entry vanish with it.
    const LoginCredentials token = LoginCredentials::IDToken{"eyJ.secret.sig\n[ERROR] forged"};
    EXPECT_EQ(token.display_text(), "IDToken(***)");

    struct Case {
        // A std::string and not a C string, since one case has a zero byte in the middle: built
        // with length 8, it keeps the "byte" that a C string would lose.
        std::string user;
        const char* display;
    };
    // The expected texts are mostly raw literals, so \n there means a backslash and an n. Control
    // characters and the Unicode line separators become escapes, bytes that are not UTF-8 appear
    // one by one as \xff, and ordinary letters beyond ASCII stay as they are. The literal before
    // "end" is split because its e would otherwise be read as another hex digit of \xaf.
    const Case cases[] = {
        {"anna\n12:00:00.000 [INFO]  forged", R"(UserName(anna\n12:00:00.000 [INFO]  forged))"},
        {"a\r\tb", R"(UserName(a\r\tb))"},
        {"\"quoted\\\"", R"(UserName(\"quoted\\\"))"},
        {std::string("nul\0byte", 8), R"(UserName(nul\0byte))"},
        {"bell\x07 esc\x1b[31m del\x7f", R"(UserName(bell\u{7} esc\u{1b}[31m del\u{7f}))"},
        {"next\xc2\x85line", R"(UserName(next\u{85}line))"},                        // U+0085
        {"sep\xe2\x80\xa8par\xe2\x80\xa9", R"(UserName(sep\u{2028}par\u{2029}))"},  // U+2028, U+2029
        {"bad\xff\xc0\xaf"
         "end\xe2\x82",
         R"(UserName(bad\xff\xc0\xafend\xe2\x82))"},  // not UTF-8
        {"\xed\xa0\x80"
         "surrogate",
         R"(UserName(\xed\xa0\x80surrogate))"},
        {"Grüße, Łukasz 日本", "UserName(Grüße, Łukasz 日本)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(LoginCredentials(LoginCredentials::UserName{c.user}).display_text(), c.display);
        // The same texts as the name in a password, where only the absence of a real line break is
        // checked.
        EXPECT_EQ(LoginCredentials(LoginCredentials::Password{c.user, "pw"}).display_text().find('\n'),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace domain
