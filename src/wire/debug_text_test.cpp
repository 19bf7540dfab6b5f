// The rules every debug text follows, on the engine's own builders and on small test messages.
#include "wire/debug_text.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commons/uuid.h"
#include "rules.wire.h"
#include "text.wire.h"

namespace {

using namespace testschema;
using wire::debug::Flags;
using wire::debug::Formatter;
using wire::debug::Hex;

// Leaves hex at None, so texts written with it show decimal integers. It sets the same flags as
// the replacement field {:#}.
constexpr Flags kPretty{.alternate = true};

// The text that fn writes through a formatter with the given flags.
template <class Fn>
std::string written(Fn&& fn, Flags flags = {}) {
    // Declared before the sink, which keeps a reference to it and appends to it directly. A
    // StringSink reports success for each write, so the status check below holds unless the
    // formatter itself records a failure. That check is non-fatal: the text is still returned for
    // the caller to compare.
    std::string out;
    wire::debug::StringSink sink(out);
    Formatter f(sink, flags);
    fn(f);
    EXPECT_TRUE(f.status());
    return out;
}

// Takes a view rather than a C string, so a caller can pass text with a NUL inside it by giving
// the length.
std::string quoted(std::string_view text) {
    return written([&](Formatter& f) { f.str(text); });
}

// Most expected texts are raw literals, so a backslash sequence there stands for the characters
// the log shows, such as a backslash followed by n, and not for the control character. Inputs are
// ordinary literals, where the same sequence is the real control character.
TEST(DebugText, StringsEscapeWhatCouldMisleadAReader) {
    struct Case {
        // A C string ends at its first NUL, so no case in this table can contain one; the check
        // after the loop covers that input.
        const char* input;
        const char* text;
    } const cases[] = {
        {"line\nfeed\ttab\rcr", R"("line\nfeed\ttab\rcr")"},
        {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
        {"it's caf\u00e9, \u00c5ngstr\u00f6m, \u65e5\u672c, \U0001F600",
         "\"it's caf\u00e9, \u00c5ngstr\u00f6m, \u65e5\u672c, \U0001F600\""},
        {"zero\u200dwidth joiner", R"("zero\u{200d}width joiner")"},
        {"e\u0301", R"("e\u{301}")"},                                               // Grapheme_Extend
        {"\x1b[31m\x7f", R"("\u{1b}[31m\u{7f}")"},                                  // Cc
        {"no\u00a0break", R"("no\u{a0}break")"},                                    // Zs other than the ASCII space
        {"a\u2028b\u2029c", R"("a\u{2028}b\u{2029}c")"},                            // Zl, Zp
        {"\ufeffbom\u00ad", R"("\u{feff}bom\u{ad}")"},                              // Cf
        {"\ue000", R"("\u{e000}")"},                                                // Co
        {"\u0378", R"("\u{378}")"},                                                 // Cn
        {"\xff\xfe", R"("\xff\xfe")"},                                              // not UTF-8
        {"\xc0\x80 \xed\xa0\x80 \xe2\x82", R"("\xc0\x80 \xed\xa0\x80 \xe2\x82")"},  // overlong, surrogate, cut
        {"", R"("")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quoted(c.input), c.text) << c.input;
    // The length 5 counts n, u, l, the NUL and the exclamation mark. Without it the view would end
    // before the NUL and the escape would not be exercised.
    EXPECT_EQ(quoted(std::string_view("nul\0!", 5)), R"("nul\0!")");
}

TEST(DebugText, CharactersQuoteWithApostrophes) {
    struct Case {
        char32_t c;
        const char* text;
    } const cases[] = {
        {U'a', "'a'"},
        {U'\'', R"('\'')"},
        {U'"', R"('"')"},
        {U'\n', R"('\n')"},
        {U'\u0301', R"('\u{301}')"},
        {U'\u00e9', "'\u00e9'"},
        {0xD800, R"('\u{d800}')"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(written([&](Formatter& f) { f.character(c.c); }), c.text);
}

TEST(DebugText, IntegersByWidthAndFlags) {
    struct Case {
        // Holds the finished text, not the number, because the cases use integers of different
        // types and the type decides the result.
        std::string text;
        const char* expected;
    };
    const Flags lower{.hex = Hex::Lower};
    const Flags upper{.hex = Hex::Upper};
    const Flags alt_lower{.alternate = true, .hex = Hex::Lower};
    const Flags alt_upper{.alternate = true, .hex = Hex::Upper};
    // The parameter is generic so that each value reaches integer() with its own type. The width
    // follows from that: -1 prints as ff from eight bits, as ffffffff from 32 and as sixteen f
    // from 64. A fixed parameter type would make these the same.
    auto text = [](auto v, Flags flags = {}) { return written([&](Formatter& f) { f.integer(v); }, flags); };
    // The boundary values matter most. The smallest signed numbers have no positive counterpart in
    // their own width, so negating them naively would overflow. In hexadecimal the 64-bit minimum
    // is its sign bit alone, 8000000000000000. Zero keeps one digit although leading zeros are
    // dropped.
    const Case cases[] = {
        {text(255), "255"},
        {text(255, lower), "ff"},
        {text(255, upper), "FF"},
        {text(255, alt_lower), "0xff"},
        {text(255, alt_upper), "0xFF"},
        {text(0, lower), "0"},
        {text(std::int32_t{-1}), "-1"},
        {text(std::int32_t{-1}, lower), "ffffffff"},
        {text(std::int64_t{-1}, lower), "ffffffffffffffff"},
        {text(std::int8_t{-1}, lower), "ff"},
        {text(std::uint8_t{200}), "200"},
        {text(std::numeric_limits<std::int32_t>::min()), "-2147483648"},
        {text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {text(std::numeric_limits<std::int64_t>::min(), upper), "8000000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

TEST(DebugText, EnumeratedNumbersPrintTheirNameOrThemselves) {
    const wire::EnumInfo& codes = wire::enum_info<Status::Code>();  // 1 Ok, 2 Error
    // The hexadecimal flag affects only numbers without a name: 2 still prints as Error, while 26,
    // which the list lacks, prints as 1a. Zero gets no special treatment and prints as a bare
    // number when unnamed.
    auto text = [&](std::int32_t n, Flags flags = {}) {
        return written([&](Formatter& f) { f.enumerated(n, &codes); }, flags);
    };
    EXPECT_EQ(text(1), "Ok");
    EXPECT_EQ(text(2, {.hex = Hex::Lower}), "Error");
    EXPECT_EQ(text(0), "0");
    EXPECT_EQ(text(-1), "-1");
    EXPECT_EQ(text(26, {.hex = Hex::Lower}), "1a");
    EXPECT_EQ(written([](Formatter& f) { f.enumerated(1, nullptr); }), "1");
}

TEST(DebugText, BytesAreListedUpToALimitAndCountedBeyond) {
    const std::vector<std::uint8_t> some = {0, 255, 7};
    EXPECT_EQ(written([&](Formatter& f) { f.bytes(some); }), "[0, 255, 7]");
    // Each byte prints as an integer of its own and without leading zeros, so 0 is a single digit
    // here and not 00.
    EXPECT_EQ(written([&](Formatter& f) { f.bytes(some); }, {.hex = Hex::Upper}), "[0, FF, 7]");
    EXPECT_EQ(written([&](Formatter& f) { f.bytes({}); }), "[]");
    EXPECT_EQ(written([&](Formatter& f) { f.bytes({}); }, kPretty), "[]");
    EXPECT_EQ(written([&](Formatter& f) { f.bytes(some); }, kPretty), "[\n    0,\n    255,\n    7,\n]");

    // Exactly at the limit the bytes are still listed; the length form starts at 65.
    const std::vector<std::uint8_t> limit(Formatter::kMaxListedBytes, 1);
    const std::string listed = written([&](Formatter& f) { f.bytes(limit); });
    // Each byte is 1 and prints as a single digit, so counting that digit counts the listed
    // entries. The length form for this buffer, "<64 bytes>", would contain none.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '1'), 64);
    const std::vector<std::uint8_t> chunk(1048576, 0x25);
    EXPECT_EQ(written([&](Formatter& f) { f.bytes(chunk); }), "<1048576 bytes>");
    // Neither flag changes the length form: the count stays decimal under the hexadecimal flag,
    // and the alternate form adds no line breaks.
    EXPECT_EQ(written([&](Formatter& f) { f.bytes(chunk); }, {.alternate = true, .hex = Hex::Lower}),
              "<1048576 bytes>");
}

TEST(DebugText, UuidsPrintUnquotedInLowerCase) {
    const auto id = commons::Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    // The input is upper case and the expected text lower case, so the test shows that the printed
    // form does not depend on how the id was spelled. The fatal assertion stops the test before an
    // absent id would be dereferenced below.
    ASSERT_TRUE(id);
    EXPECT_EQ(written([&](Formatter& f) { f.uuid(*id); }), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
}

// A domain-like value driven field by field, as the domain's own texts are.
void write_sample(Formatter& f) {
    // All builders below share one formatter and its current depth. A nested container must
    // therefore be finished before the next field of its parent begins, or separators, indentation
    // and closing brackets would land in the wrong place. The inner blocks make that nesting
    // visible.
    auto s = f.debug_struct("Trigger");
    s.field("name").str("Big jobs");
    s.field("trigger_type").raw("Automation");  // a variant without payload
    {
        auto id = s.field("id").debug_tuple("TriggerId");
        id.entry().integer(7);
        id.finish();
    }
    s.field("account").none();
    {
        // Some wraps a struct, so two builders are open inside one field. They close from the
        // inside out: user first, then some.
        auto some = s.field("owner").debug_tuple("Some");
        auto user = some.entry().debug_struct("User");
        user.field("name").str("anna");
        user.field("token").mask();
        user.finish();
        some.finish();
    }
    {
        auto l = s.field("limits").debug_list();
        l.entry().integer(1);
        l.entry().integer(2);
        l.finish();
    }
    // Even a list without entries needs finish(): the opening bracket is written when the builder
    // is made, and the closing one only by finish().
    s.field("tags").debug_list().finish();
    {
        auto m = s.field("attributes").debug_map();
        // key() starts the entry and writes the separator before it; value() only adds the colon.
        // Each key() therefore needs its value() before the next entry or finish().
        m.key().str("TRQColor");
        m.value().boolean(true);
        m.finish();
    }
    s.field("empty").debug_struct("Nothing").finish();  // a struct without fields: its name alone
    s.finish();
}

// Runs the same writer as the alternate test below, so the two expected texts differ only through
// the flags.
TEST(DebugText, BuildersLayOutTheCompactForm) {
    EXPECT_EQ(written(write_sample),
              "Trigger { name: \"Big jobs\", trigger_type: Automation, id: TriggerId(7), account: None, "
              "owner: Some(User { name: \"anna\", token: **** }), limits: [1, 2], tags: [], "
              "attributes: {\"TRQColor\": true}, empty: Nothing }");
}

// A nested container opens on the line of its label, and its own entries go one step deeper: the 7
// in TriggerId sits at eight spaces, the user's name at twelve because Some adds a level. A map
// entry keeps key and value on one line.
TEST(DebugText, BuildersLayOutTheAlternateForm) {
    EXPECT_EQ(written(write_sample, kPretty),
              "Trigger {\n"
              "    name: \"Big jobs\",\n"
              "    trigger_type: Automation,\n"
              "    id: TriggerId(\n"
              "        7,\n"
              "    ),\n"
              "    account: None,\n"
              "    owner: Some(\n"
              "        User {\n"
              "            name: \"anna\",\n"
              "            token: ****,\n"
              "        },\n"
              "    ),\n"
              "    limits: [\n"
              "        1,\n"
              "        2,\n"
              "    ],\n"
              "    tags: [],\n"
              "    attributes: {\n"
              "        \"TRQColor\": true,\n"
              "    },\n"
              "    empty: Nothing,\n"
              "}");
}

// A sink that fails once it has taken `budget` bytes and counts the writes offered afterwards.
class FailingSink final : public wire::debug::Sink {
public:
    explicit FailingSink(std::size_t budget) : budget_(budget) {}
    // A piece that does not fit is refused whole, so the collected text contains only complete
    // pieces. The failure is permanent: a later, shorter piece is refused even if it would fit,
    // and is counted.
    bool write(std::string_view text) override {
        if (failed_) {
            ++after_failure_;
            return false;
        }
        if (text.size() > budget_) {
            failed_ = true;
            return false;
        }
        // The size check above guarantees that this unsigned subtraction cannot wrap.
        budget_ -= text.size();
        out += text;
        return true;
    }
    std::string out;
    int after_failure_ = 0;

private:
    std::size_t budget_;
    bool failed_ = false;
};

TEST(DebugText, AFailingSinkStopsTheTextAndIsReported) {
    const std::string whole = written(write_sample);
    // The budgets fail at different stages. With 0 the first piece is refused; with 9 the text
    // stops before the first label, since "Trigger { " alone takes 10 characters; with one byte
    // less than the whole it fails while the outermost struct closes.
    for (std::size_t budget : {std::size_t{0}, std::size_t{9}, std::size_t{40}, whole.size() - 1}) {
        FailingSink sink(budget);
        Formatter f(sink);
        // The writer never looks at the status between its calls, so it runs to its end after the
        // failure. The builders must accept those calls and send nothing more to the sink.
        write_sample(f);
        EXPECT_FALSE(f.status()) << budget;
        EXPECT_EQ(sink.after_failure_, 0) << "nothing is offered after the failure";
        EXPECT_TRUE(whole.starts_with(sink.out)) << sink.out;
        EXPECT_LE(sink.out.size(), budget);
    }
    // A budget of exactly the full length must succeed, which pins the boundary from the other
    // side.
    FailingSink enough(whole.size());
    Formatter f(enough);
    write_sample(f);
    EXPECT_TRUE(f.status());
    EXPECT_EQ(enough.out, whole);
}

// Matching looks for a word anywhere in the name, so tokenEndpoint counts as well. Pass_Word and
// tok-en_ match only because underscores and hyphens are dropped before the search; a space is not
// dropped, so "secre t" does not match. Neither key nor api is enough alone.
TEST(DebugText, SecretNamesOfJsonMembers) {
    for (const char* name : {"clientSecret", "client_secret", "API-Key", "apiKey", "refresh_token", "Pass_Word",
                             "smtpPassword", "tokenEndpoint", "SECRET", "tok-en_"})
        EXPECT_TRUE(wire::debug::is_secret_name(name)) << name;
    for (const char* name : {"name", "clientId", "passwd", "key", "api", "secre t", ""})
        EXPECT_FALSE(wire::debug::is_secret_name(name)) << name;
}

TEST(DebugText, JsonTextsHideTheValuesOfSecretMembers) {
    struct Case {
        const char* json;
        const char* text;  // inside the quotes
    } const cases[] = {
        {R"({"clientId":"app","clientSecret":"s3cr3t"})", R"({\"clientId\":\"app\",\"clientSecret\":\"****\"})"},
        {R"({ "password" : 1234 , "user": "anna" })", R"({ \"password\" : \"****\" , \"user\": \"anna\" })"},
        {R"({"ldap":{"bindPassword":null,"hosts":["a","b"]}})",
         R"({\"ldap\":{\"bindPassword\":\"****\",\"hosts\":[\"a\",\"b\"]}})"},
        {R"({"tokens":{"a":"x","b":["y"]},"n":1})", R"({\"tokens\":\"****\",\"n\":1})"},
        {R"({"api_key":["k1","k2"]})", R"({\"api_key\":\"****\"})"},
        {R"({"pass\u0077ord":"x"})", R"({\"pass\\u0077ord\":\"****\"})"},
        // A secret-looking word inside a value is no member name.
        {R"({"note":"the \"secret\": here","k":"v"})", R"({\"note\":\"the \\\"secret\\\": here\",\"k\":\"v\"})"},
        // Not JSON: printed as any string.
        {"password=abc", "password=abc"},
        {"", ""},
        // Cut short: the secret's value runs to the end and is hidden whole.
        {R"({"secret":"abc)", R"({\"secret\":\"****\")"},
        {R"({"secret":)", R"({\"secret\":)"},
        {"{\"secret\":\"a\nb\"}", R"({\"secret\":\"****\"})"},
        {"{\"name\":\"a\nb\"}", R"({\"name\":\"a\nb\"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(written([&](Formatter& f) { f.json_str(c.json); }), std::string("\"") + c.text + "\"") << c.json;
}

// IDToken differs from the other kinds: its mask has three asterisks, and the identity passed in
// is dropped because the token itself is the secret. An empty identity leaves empty parentheses.
TEST(DebugText, CredentialsShowTheKindAndIdentityOnly) {
    using wire::debug::Credentials;
    struct Case {
        Credentials kind;
        const char* identity;
        const char* text;
    } const cases[] = {
        {Credentials::Password, "anna", "Password(anna, ****)"},
        {Credentials::CardId, "anna", "CardId(anna, ****)"},
        {Credentials::ShortId, "4711", "ShortId(4711)"},
        {Credentials::UserName, "anna", "UserName(anna)"},
        {Credentials::Email, "anna@example.com", "Email(anna@example.com)"},
        {Credentials::IdToken, "eyJhbGciOi.secret.sig", "IDToken(***)"},
        {Credentials::Unknown, "dn=anna", "Unknown(dn=anna)"},
        {Credentials::UserName, "", "UserName()"},
        // Escaped, so that a user name cannot start a log line of its own.
        {Credentials::Password, "anna\n[ERROR] forged", R"(Password(anna\n[ERROR] forged, ****))"},
        {Credentials::Email, "\"a\"\\b", R"(Email(\"a\"\\b))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wire::debug::credentials_text(c.kind, c.identity), c.text);
        // The alternate flag must change nothing, as this text stays on one line. Running both
        // functions against one expected text also keeps them in agreement.
        EXPECT_EQ(written([&](Formatter& f) { wire::debug::write_credentials(f, c.kind, c.identity); }, kPretty),
                  c.text);
    }
}

// ---- Messages -------------------------------------------------------------------------------------

Point point(std::int32_t x, std::int32_t y) {
    Point p;
    p.x = x;
    p.y = y;
    return p;
}

// Accepts only generated records, because to_string finds the fields through message_info<R>().
// The tests below thus exercise the metadata path, not builders driven by hand.
template <class R>
std::string text(const R& record, Flags flags = {}) {
    return wire::debug::to_string(record, flags);
}

TEST(MessageText, AMessageWithoutFieldsPrintsItsNameAlone) {
    EXPECT_EQ(text(Empty{}), "Empty");
    EXPECT_EQ(text(Empty{}, kPretty), "Empty");
}

// An optional field that is set to zero or to an empty value must stay distinct from an absent
// one: Some(0), Some("") and Some([]) against None. The fields not assigned here, o_int32, o_bool
// and l_int64, show the absent and the empty form.
TEST(MessageText, FieldsPrintByTheirKind) {
    Scalars s;
    s.r_int32 = -5;
    s.r_int64 = 1LL << 40;
    s.r_bool = true;
    s.r_string = "x";
    s.r_bytes = {1, 200};
    s.o_int64 = 0;
    s.o_string = "";
    s.o_bytes = wire::Bytes{};
    s.l_int32 = {1, -1};
    s.l_bool = {false, true};
    s.l_string = {"a", "b"};
    s.l_bytes = {{7}, {}};
    EXPECT_EQ(text(s),
              "Scalars { r_int32: -5, r_int64: 1099511627776, r_bool: true, r_string: \"x\", r_bytes: [1, 200], "
              "o_int32: None, o_int64: Some(0), o_bool: None, o_string: Some(\"\"), o_bytes: Some([]), "
              "l_int32: [1, -1], l_int64: [], l_bool: [false, true], l_string: [\"a\", \"b\"], "
              "l_bytes: [[7], []] }");
    // Sixty characters reach just past both integers, so the cut falls after the t of true. The
    // value -5 shows its 32-bit pattern fffffffb, and 1 shifted left by 40 becomes a 1 followed by
    // ten zeros.
    EXPECT_EQ(text(s, {.hex = Hex::Lower}).substr(0, 60),
              "Scalars { r_int32: fffffffb, r_int64: 10000000000, r_bool: t");
}

// The fields level, greeting and enabled are not assigned, so their expected texts are the
// defaults a fresh record carries. In codes each element is looked up separately: 1 has a name, 7
// and -1 print bare. The member class_ prints under its display name, without the underscore.
TEST(MessageText, ValueListsNamesAndDisplayNames) {
    Status s;
    s.code = 2;
    s.shade = 3;  // not in the list
    s.type = "kind";
    s.codes = {1, 7, -1};
    s.class_ = 4;
    EXPECT_EQ(text(s),
              "Status { code: Error, shade: 3, level: -7, r#type: \"kind\", codes: [Ok, 7, -1], "
              "greeting: \"hi \\\"there\\\"\\n\", class: Some(4), enabled: true, other: None }");
}

TEST(MessageText, UnionsPrintLastAsVariantsInsideSome) {
    // An unset union prints None, whereas the variant that is itself called None prints
    // Some(None(Empty)) in the first case below. The two must not be confused.
    Choice c;
    EXPECT_EQ(text(c), "Choice { note: None, value: None }");
    struct Case {
        void (*set)(Choice&);
        const char* text;
    } const cases[] = {
        {[](Choice& c) { c.value.set_none(); }, "Choice { note: None, value: Some(None(Empty)) }"},
        {[](Choice& c) {
             c.value.set_java_compat({1, 2});
         },
         "Choice { note: None, value: Some(JavaCompat([1, 2])) }"},
        {[](Choice& c) { c.value.set_text("t"); }, "Choice { note: None, value: Some(Text(\"t\")) }"},
        {[](Choice& c) { c.value.set_number(-3); }, "Choice { note: None, value: Some(Number(-3)) }"},
        {[](Choice& c) { c.value.set_big(5); }, "Choice { note: None, value: Some(Big(5)) }"},
        {[](Choice& c) { c.value.set_flag(false); }, "Choice { note: None, value: Some(Flag(false)) }"},
        {[](Choice& c) { c.value.set_at(point(1, 2)); },
         "Choice { note: None, value: Some(At(Point { x: 1, y: 2 })) }"},
    };
    for (const auto& k : cases) {
        // A fresh record for each case, so that no variant set earlier can influence the text.
        Choice v;
        k.set(v);
        EXPECT_EQ(text(v), k.text);
    }
    Interleaved i;
    i.pick.set_high(9);
    EXPECT_EQ(text(i), "Interleaved { first: 0, middle: 0, pick: Some(High(9)) }");
}

TEST(MessageText, MapsPrintInAscendingKeyOrder) {
    Maps m;
    // The entries are given in descending order on purpose. The integer keys of points must also
    // sort as signed numbers: compared as unsigned, -2 would come after 10.
    m.labels = {{"b", "2"}, {"a", "1"}};
    m.counts = {{"z", 1}};
    m.points = {{10, point(1, 1)}, {-2, Point{}}};
    m.blobs = {{3, {9}}};
    EXPECT_EQ(text(m),
              "Maps { labels: {\"a\": \"1\", \"b\": \"2\"}, counts: {\"z\": 1}, "
              "points: {-2: Point { x: 0, y: 0 }, 10: Point { x: 1, y: 1 }}, blobs: {3: [9]} }");
    EXPECT_EQ(text(Maps{}, kPretty), "Maps {\n    labels: {},\n    counts: {},\n    points: {},\n    blobs: {},\n}");
}

TEST(MessageText, NestedValuesPrintWhole) {
    Tree t;
    t.id = 1;
    t.parent.emplace().id = 2;
    // The deepest id is 255 because 1 and 2 look alike in decimal and hexadecimal; only this one
    // can show, as ff, that the flag has passed through two optional parents.
    t.parent->parent.emplace().id = 255;
    t.children.resize(1);
    EXPECT_EQ(text(t),
              "Tree { id: 1, parent: Some(Tree { id: 2, parent: Some(Tree { id: 255, parent: None, children: [], "
              "marks: {} }), children: [], marks: {} }), children: [Tree { id: 0, parent: None, children: [], "
              "marks: {} }], marks: {} }");
    // The flags reach every level.
    EXPECT_NE(text(t, {.hex = Hex::Lower}).find("id: ff,"), std::string::npos);
}

TEST(MessageText, TheAlternateFormIndentsEachLevel) {
    Nested n;
    n.required_point = point(1, 2);
    n.points = {point(3, 4), point(5, 6)};
    // Present but without fields. Empty stays a bare name, yet Some still puts it on a line of its
    // own, since each tuple value gets one in the alternate form.
    n.empty.emplace();
    EXPECT_EQ(text(n, kPretty),
              "Nested {\n"
              "    required_point: Point {\n"
              "        x: 1,\n"
              "        y: 2,\n"
              "    },\n"
              "    optional_point: None,\n"
              "    points: [\n"
              "        Point {\n"
              "            x: 3,\n"
              "            y: 4,\n"
              "        },\n"
              "        Point {\n"
              "            x: 5,\n"
              "            y: 6,\n"
              "        },\n"
              "    ],\n"
              "    empty: Some(\n"
              "        Empty,\n"
              "    ),\n"
              "    scalars: None,\n"
              "}");
}

// The same marker goes into each field that must be hidden, so one search of the text finds a leak
// from any of them. The two bytes in key_stores are its beginning. The user and the kind are not
// secret here and are expected to print.
Login sample_login() {
    Login l;
    l.user = "anna";
    l.kind = 0;
    l.password = "S3CR3T";
    l.secret = "S3CR3T";
    l.key_stores = {{'S', '3'}, {}};
    l.params = {{"p", "S3CR3T"}};
    l.configuration = R"({"user":"anna","clientSecret":"S3CR3T"})";
    l.key = wire::Bytes{'S', '3', 'C', 'R', '3', 'T'};
    l.proof.set_pin("S3CR3T");
    return l;
}

TEST(MessageText, MaskedFieldsKeepTheirPlaceAndHideTheirValue) {
    const Login l = sample_login();
    // Masking hides the content but not the shape: an optional secret still shows whether it is
    // present, and a union still shows which variant is set. The configuration is not masked as a
    // whole; only its clientSecret value is replaced.
    EXPECT_EQ(text(l),
              "Login { user: \"anna\", kind: Password, secret: Some(****), password: ****, level: None, hint: None, "
              "key_stores: ****, params: ****, configuration: \"{\\\"user\\\":\\\"anna\\\",\\\"clientSecret\\\":"
              "\\\"****\\\"}\", key: Some(****), proof: Some(Pin(****)) }");

    // A masked field that is not optional prints the mask even when it is empty, so the text does
    // not reveal that no password, key store or parameter was set.
    Login empty;
    EXPECT_EQ(text(empty),
              "Login { user: \"\", kind: Password, secret: None, password: ****, level: None, hint: None, "
              "key_stores: ****, params: ****, configuration: \"\", key: None, proof: None }");
}

TEST(MessageText, ConditionalMasksFollowTheirDecidingField) {
    struct Case {
        std::int32_t kind;
        std::optional<std::int32_t> level;
        bool user_hidden;
        bool hint_hidden;
    } const cases[] = {
        {0, std::nullopt, false, false}, {5, std::nullopt, true, false}, {1000, 5, false, true}, {5, 0, true, true},
        {-5, 1, false, false},
    };
    // The first flag depends on kind alone: 5 hides the user, while 0, 1000 and -5 do not. The
    // second depends on level: 5 and 0 hide the hint, 1 does not. An absent level is not treated
    // as 0, so the hint stays visible in the first two cases.
    for (const auto& c : cases) {
        Login l;
        l.user = "S3CR3T-user";
        l.hint = "S3CR3T-hint";
        l.kind = c.kind;
        l.level = c.level;
        for (Flags flags : {Flags{}, kPretty}) {
            const std::string t = text(l, flags);
            // Compares absence with the expected flag, so a value that is hidden when it should be
            // shown fails just like a leak.
            EXPECT_EQ(t.find("S3CR3T-user") == std::string::npos, c.user_hidden) << t;
            EXPECT_EQ(t.find("S3CR3T-hint") == std::string::npos, c.hint_hidden) << t;
        }
    }
    Login l;
    l.kind = 5;
    // An empty user is masked as well, so the text does not tell that it was empty. The deciding
    // field itself stays readable.
    l.user = "";
    EXPECT_NE(text(l).find("user: ****, kind: Token"), std::string::npos);
}

TEST(MessageText, NoSecretReachesEitherForm) {
    const Login l = sample_login();
    for (Flags flags : {Flags{}, kPretty, Flags{.hex = Hex::Lower}}) {
        const std::string t = text(l, flags);
        EXPECT_EQ(t.find("S3CR3T"), std::string::npos) << t;
        // A leaked byte buffer would appear as a list of numbers, which the search for the marker
        // text cannot find.
        EXPECT_EQ(t.find("[83, 51"), std::string::npos) << t;  // the bytes of "S3"
    }
}

TEST(MessageText, RecordsFormatThroughFmtOnly) {
    Status s;
    s.code = 26;
    EXPECT_EQ(fmt::format("{}", point(255, -1)), "Point { x: 255, y: -1 }");
    EXPECT_EQ(fmt::format("{:x}", point(255, -1)), "Point { x: ff, y: ffffffff }");
    EXPECT_EQ(fmt::format("{:#X}", point(255, 0)), "Point {\n    x: 0xFF,\n    y: 0x0,\n}");
    EXPECT_EQ(fmt::format("{:#}", Empty{}), "Empty");
    EXPECT_EQ(fmt::format("got {}", sample_login()).find("S3CR3T"), std::string::npos);
    // The format string is passed through fmt::runtime so that it is parsed when the test runs; a
    // bad literal could be rejected during compilation instead. The parser accepts an optional #
    // and then x or X, and any other character before the closing brace raises the error. Integer
    // types, alignment and width are therefore refused.
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:d}"), Point{}), fmt::format_error);
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:>10}"), Point{}), fmt::format_error);
}

}  // namespace
