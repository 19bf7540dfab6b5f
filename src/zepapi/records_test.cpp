/*
 * Feeds literal JSON bodies to read_answer and compares the outcome with a whole expected record
 * or with an error text, so a change in the wording of an error fails here as well as a change in
 * what is accepted. The ErrorCodeInfo tests call read_answer directly and work through number
 * ranges, repeats and nesting. Reads in the Answers tests go through expect_answer and
 * expect_refused, which cover the other records and the lists. The last test formats records and
 * compares the full text, masks included.
 */
#include "zepapi/records.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zepapi {
namespace {
using Kind = ConnectorError::Kind;

// Reads `body` as T and expects the record, or (with a text) a JsonError of exactly that text.
template <class T>
void expect_answer(std::string_view body, const std::optional<T>& expected, std::string_view error = {}) {
    auto read = read_answer<T>(body);
    if (expected) {
        // A failed ASSERT returns from this helper alone, so the calling test goes on with its
        // next body, and the dereference below is not reached without a value.
        ASSERT_TRUE(read) << body << ": " << read.error().display_text();
        EXPECT_EQ(*read, *expected) << body;
        return;
    }
    ASSERT_FALSE(read) << body;
    EXPECT_EQ(read.error().kind(), Kind::JsonError) << body;
    // An empty text leaves the wording open: the case then passes with any JsonError.
    if (!error.empty()) {
        EXPECT_EQ(read.error().display_text(), error) << body;
    }
}

template <class T>
void expect_refused(std::string_view body, std::string_view error = {}) {
    // T has to be named by the caller, since neither the body nor nullopt lets the compiler deduce
    // it.
    expect_answer<T>(body, std::nullopt, error);
}

TEST(ErrorCodeInfo, ReadsOneObjectStrictly) {
    struct Case {
        std::string_view body;
        std::optional<std::int32_t> code;  // none: JsonError
    };
    // The range cases sit on both edges of a signed 32-bit integer: 2147483647 and -2147483648
    // read, and one step beyond either is refused. 1.0 and 1e2 are whole in value but refused for
    // their notation. The last body is well-formed JSON except for the byte 0xff, which cannot
    // occur in UTF-8.
    const Case cases[] = {
        {R"({"errorCode":0})", 0},
        {" \r\n\t{\"errorCode\": 5} \n", 5},
        {R"({"message":"taken","errorCode":-3})", -3},
        {R"({"errorCode":2147483647,"extra":[{"errorCode":"x"},[1,2]],"more":null})", 2147483647},
        {R"({"errorCode":-2147483648})", -2147483648},
        {R"({"errorCode":2147483648})", std::nullopt},
        {R"({"errorCode":-2147483649})", std::nullopt},
        {R"({"errorCode":-9223372036854775808})", std::nullopt},
        {R"({"errorCode":1.0})", std::nullopt},
        {R"({"errorCode":1e2})", std::nullopt},
        {R"({"errorCode":"0"})", std::nullopt},
        {R"({"errorCode":null})", std::nullopt},
        {R"({"errorCode":[0]})", std::nullopt},
        {R"({"errorCode":0,"errorCode":0})", std::nullopt},
        {R"({"code":0})", std::nullopt},
        {R"({"errorCode":0}x)", std::nullopt},
        {R"({"errorCode":0} {})", std::nullopt},
        {R"([0])", std::nullopt},
        {R"(0)", std::nullopt},
        {"", std::nullopt},
        {"{\"errorCode\":0,\"name\":\"\xff\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = read_answer<ErrorCodeInfo>(c.body);
        if (c.code) {
            ASSERT_TRUE(read) << c.body << ": " << read.error().display_text();
            EXPECT_EQ(read->error_code, *c.code) << c.body;
        } else {
            ASSERT_FALSE(read) << c.body;
            EXPECT_EQ(read.error().kind(), Kind::JsonError) << c.body;
            EXPECT_FALSE(read.error().display_text().empty());
        }
    }
    // The two values differ here while the table above repeats an equal one, so a repeat is
    // refused whatever it holds.
    EXPECT_EQ(read_answer<ErrorCodeInfo>(R"({"errorCode":0,"errorCode":1})").error().display_text(),
              "duplicate field `errorCode`");
    EXPECT_EQ(read_answer<ErrorCodeInfo>(R"({"code":0})").error().display_text(), "missing field `errorCode`");
    // Only the start is compared, which fixes the position and leaves the rest of the parser's
    // message free.
    EXPECT_TRUE(read_answer<ErrorCodeInfo>("").error().display_text().starts_with("parse error at line 1, column 1"));
    // The answers' own wording of type and range errors, and a byte order mark skipped.
    const std::pair<std::string_view, std::string_view> texts[] = {
        {R"({"errorCode":"0"})", "invalid type: a string, expected a 32-bit integer"},
        {R"({"errorCode":1.5})", "invalid type: the number 1.5, expected a 32-bit integer"},
        {R"({"errorCode":[0]})", "invalid type: an array, expected a 32-bit integer"},
        {R"({"errorCode":-2147483649})", "invalid value: -2147483649, expected a 32-bit integer"},
        {R"({"errorCode":99999999999999999999})",
         "invalid type: the number 99999999999999999999, expected a 32-bit integer"},
        {R"([0])", "invalid type: an array, expected an object"},
        {R"(true)", "invalid type: a boolean, expected an object"},
    };
    // An integer too large for the field is an "invalid value" as long as it fits 64 bits, as
    // -2147483649 does. 99999999999999999999 lies above 18446744073709551615, the unsigned 64-bit
    // maximum, and is reported as a number of the wrong type instead.
    for (const auto& [body, text] : texts)
        EXPECT_EQ(read_answer<ErrorCodeInfo>(body).error().display_text(), text) << body;
    EXPECT_EQ(read_answer<ErrorCodeInfo>("\xEF\xBB\xBF{\"errorCode\":4}").value().error_code, 4);
}

TEST(ErrorCodeInfo, LimitsTheNestingOfSkippedMembers) {
    // Needs at least one level: levels - 1 is unsigned and would wrap at zero.
    const auto nested = [](std::size_t levels) {
        // The record is the first level.
        return "{\"errorCode\":0,\"deep\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    // 128 levels are the record plus 127 arrays and still read; 129 puts one more array inside and
    // crosses the limit. The limit holds even though the deep member is unknown and its value is
    // thrown away.
    EXPECT_TRUE(read_answer<ErrorCodeInfo>(nested(128)));
    auto too_deep = read_answer<ErrorCodeInfo>(nested(129));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().display_text(), "nested deeper than 128 levels");
    EXPECT_FALSE(read_answer<ErrorCodeInfo>(nested(100000))) << "refused, not a stack overflow";
}

TEST(Answers, SkipUnknownMembersButNotStrayTextOrRepeats) {
    // The inner id belongs to a skipped member, so it neither replaces the outer 5 nor counts as a
    // repeat of it.
    expect_answer<LocationInfo>(R"({"id":5,"seen":[{"id":6,"x":[]}]})", LocationInfo{5});
    expect_refused<LocationInfo>(R"({"id":5,"seen":[{"id":6}]} x)");
    expect_refused<LocationInfo>(R"({"id":5,"id":5})", "duplicate field `id`");
    expect_refused<LocationInfo>("", {});
    expect_refused<LocationInfo>(R"({"id":-1})", "invalid value: -1, expected an unsigned 32-bit integer");
    // 4294967296 is one more than an unsigned 32-bit integer can hold.
    expect_refused<LocationInfo>(R"({"id":4294967296})",
                                 "invalid value: 4294967296, expected an unsigned 32-bit integer");
}

TEST(Answers, VersionAndUser) {
    // The time stamp is the largest unsigned 64-bit value, so a reader that went through a signed
    // integer or a double would not return it exactly. The u suffix is needed because the literal
    // fits no signed 64-bit type.
    expect_answer<VersionInfo>(R"({"version":"9.2.1","buildDate":"2024-05-02","buildTimeStamp":18446744073709551615})",
                               VersionInfo{"9.2.1", "2024-05-02", 18446744073709551615u});
    // The exponent alone is the reason for the refusal: 1.7e12 is a whole number well within 64
    // bits.
    expect_refused<VersionInfo>(R"({"version":"9.2.1","buildDate":"2024-05-02","buildTimeStamp":1.7e12})",
                                "invalid type: the number 1.7e12, expected an unsigned 64-bit integer");
    expect_refused<VersionInfo>(R"({"version":9,"buildDate":"2024-05-02","buildTimeStamp":1})",
                                "invalid type: an integer, expected a string");

    // The members come without braces so that each case can append its own token before closing
    // the object.
    const std::string user = R"("id":7,"providerId":2,"userName":"anna","fullName":"Anna Berg","email":"a@example.com")";
    const UserInfo anna{7, 2, "anna", "Anna Berg", "a@example.com", std::nullopt};
    expect_answer<UserInfo>("{" + user + "}", anna);
    // A null token and a missing one give equal records; the difference is not kept.
    expect_answer<UserInfo>("{" + user + R"(,"token":null})", anna);
    UserInfo with_token = anna;
    // The lifetime is signed and taken as it stands, so -1 reads like any other number.
    with_token.token = TokenInfo{"at", -1, "rt"};
    expect_answer<UserInfo>("{" + user + R"(,"token":{"access_token":"at","expires_in":-1,"refresh_token":"rt"}})",
                            with_token);
    expect_refused<UserInfo>("{" + user + R"(,"token":{"access_token":"at","refresh_token":"rt"}})",
                             "missing field `expires_in`");
    // TokenInfo keeps its keys as declared, unlike UserInfo around it. accessToken is therefore an
    // unknown member and is skipped, and the error names the key that was not found.
    expect_refused<UserInfo>("{" + user + R"(,"token":{"accessToken":"at","expires_in":1,"refresh_token":"rt"}})",
                             "missing field `access_token`");
    expect_refused<UserInfo>("{" + user + R"(,"token":"at"})", "invalid type: a string, expected an object");
    expect_refused<UserInfo>(R"({"id":7,"providerId":2,"userName":"anna","fullName":"Anna Berg"})",
                             "missing field `email`");
}

TEST(Answers, AccountsPortsAndLocations) {
    expect_answer<AccountInfo>(R"({"id":1,"name":"Acme","accountType":2,"domainNames":["acme.example","acme.test"]})",
                               AccountInfo{1, "Acme", 2, {"acme.example", "acme.test"}});
    expect_answer<AccountInfo>(R"({"id":1,"name":"Acme","accountType":2,"domainNames":[]})", AccountInfo{1, "Acme", 2, {}});
    expect_refused<AccountInfo>(R"({"id":1,"name":"Acme","domainNames":[]})", "missing field `accountType`");
    expect_refused<AccountInfo>(R"({"id":1,"name":"Acme","accountType":2,"domainNames":"acme.example"})",
                                "invalid type: a string, expected a sequence");
    // One bad element refuses the whole record, and the message describes the element without its
    // position in the list.
    expect_refused<AccountInfo>(R"({"id":1,"name":"Acme","accountType":2,"domainNames":["a",null]})",
                                "invalid type: null, expected a string");

    using Ports = std::vector<InputPortInfo>;
    // The three ports have their output port given, null and absent; the last two both read as
    // nullopt.
    expect_answer<Ports>(R"([{"id":3,"name":"Floor 2","portType":1,"outputPort":"hp-2"},)"
                         R"({"id":4,"name":"Floor 3","portType":0,"outputPort":null},{"id":5,"name":"x","portType":0}])",
                         Ports{{3, "Floor 2", 1, "hp-2"}, {4, "Floor 3", 0, std::nullopt}, {5, "x", 0, std::nullopt}});
    expect_answer<Ports>(" [] ", Ports{});
    expect_refused<Ports>(R"([{"id":-1,"name":"x","portType":0}])");
    expect_refused<Ports>(R"([{"id":4294967296,"name":"x","portType":0}])");
    // A single object is not taken as a list of one.
    expect_refused<Ports>(R"({"id":3,"name":"x","portType":0})", "invalid type: an object, expected a sequence");
    expect_refused<Ports>(R"([{"id":3,"name":"x","portType":0}] [])");

    using Locations = std::vector<LocationInfo>;
    expect_answer<Locations>(R"([{"id":12},{"id":15,"name":"HQ"}])", Locations{{12}, {15}});
    // The first location reads, yet the result is an error and not a list of one.
    expect_refused<Locations>(R"([{"id":12},{}])", "missing field `id`");
    // Null is no substitute for an empty list, which has to be written as [].
    expect_refused<Locations>("null", "invalid type: null, expected a sequence");
}

TEST(Answers, UploadedDocument) {
    // dateTime is left out so that each case can add its own value or test its absence.
    const std::string members =
        R"("providerId":2,"uuid":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","documentName":"report","documentType":1,)"
        R"("userName":"anna","totalPages":12,"colorPages":3,"duplex":1,"copies":2,"grayscale":false,"paperSize":"A4")";
    const DocumentInfo document{2, "3f2504e0-4f89-11d3-9a0c-0305e82c3301", "report", 1, "anna", 12, 3, 1, 2, false,
                                "A4", 1714651200000};
    expect_answer<DocumentInfo>("{" + members + R"(,"dateTime":1714651200000})", document);
    expect_refused<DocumentInfo>("{" + members + "}", "missing field `dateTime`");
    std::string text_duplex = members;
    // The count is the length of the text searched for: "duplex":1 has 10 characters with its
    // quotes, and "grayscale":false further down has 17. If the members above are reworded so that
    // find fails, replace throws std::out_of_range.
    text_duplex.replace(text_duplex.find(R"("duplex":1)"), 10, R"("duplex":"1")");
    expect_refused<DocumentInfo>("{" + text_duplex + R"(,"dateTime":1})", "invalid type: a string, expected an unsigned 32-bit integer");
    std::string no_copies = members;
    no_copies.replace(no_copies.find(R"("copies":2)"), 10, R"("copies":-1)");
    expect_refused<DocumentInfo>("{" + no_copies + R"(,"dateTime":1})",
                                 "invalid value: -1, expected an unsigned 32-bit integer");
    std::string number_gray = members;
    number_gray.replace(number_gray.find(R"("grayscale":false)"), 17, R"("grayscale":0)");
    // Numbers do not stand in for booleans, so 0 is not read as false.
    expect_refused<DocumentInfo>("{" + number_gray + R"(,"dateTime":1})", "invalid type: an integer, expected a boolean");
    expect_refused<DocumentInfo>("{" + members + R"(,"dateTime":-5})");
}

TEST(Answers, IdentityConfigurationIsAnOidcObjectOrNull) {
    const OidcConfig oidc{"https://idp.example/.well-known/openid-configuration", "client-1", "secret-1"};
    const std::string discover = R"("discoverUrl":"https://idp.example/.well-known/openid-configuration")";
    expect_answer<IdentityAuthConfig>(R"({"method":"oidc","params":{)" + discover +
                                          R"(,"clientId":"client-1","clientSecret":"secret-1"}})",
                                      IdentityAuthConfig{"oidc", oidc});
    // A missing secret leaves the object valid, so params still holds an OidcConfig.
    expect_answer<IdentityAuthConfig>(R"({"method":"oidc","params":{)" + discover + R"(,"clientId":"client-1"}})",
                                      IdentityAuthConfig{"oidc", OidcConfig{oidc.discover_url, "client-1", std::nullopt}});
    expect_answer<IdentityAuthConfig>(R"({"params":null,"method":"password"})", IdentityAuthConfig{"password", std::nullopt});

    const std::string_view untagged = kAuthConfigParamsMismatch;
    // Each value fails for a different reason, such as a missing member, a wrong type or a repeat,
    // but all end in the same text: the specific error from inside params is replaced by the
    // mismatch. The last one lists the fields' values in order, which does not count as an object.
    const std::string_view not_params[] = {
        R"({"clientId":"client-1"})",
        R"({"discoverUrl":7,"clientId":"client-1"})",
        R"({"discoverUrl":"u","clientId":"c","clientId":"c"})",
        R"({"discoverUrl":"u","clientId":"c","clientSecret":false})",
        R"("oidc")",
        R"(0)",
        R"([])",
        R"(["u","c",null])",
    };
    for (const auto params : not_params)
        expect_refused<IdentityAuthConfig>(R"({"method":"oidc","params":)" + std::string(params) + "}", untagged);
    expect_refused<IdentityAuthConfig>(R"({"params":null})", "missing field `method`");
    // Although params is an optional type, leaving it out is an error, because its FieldRules name
    // it in must_be_given. Null is the way to say None.
    expect_refused<IdentityAuthConfig>(R"({"method":"oidc"})", "missing field `params`");
    // Errors of method keep their own wording, since no_match_text supplies the mismatch for
    // params alone.
    expect_refused<IdentityAuthConfig>(R"({"method":null,"params":null})", "invalid type: null, expected a string");
}

TEST(Answers, PrintWithoutTheirSecrets) {
    const DocumentInfo document{2, "3f2504e0-4f89-11d3-9a0c-0305e82c3301", "report", 1, "anna", 12, 3, 1, 2, false,
                                "A4", 1714651200000};
    EXPECT_EQ(fmt::format("{}", document),
              "DocumentInfo { provider_id: 2, uuid: \"3f2504e0-4f89-11d3-9a0c-0305e82c3301\", document_name: \"report\", "
              "document_type: 1, user_name: \"anna\", total_pages: 12, color_pages: 3, duplex: 1, copies: 2, "
              "grayscale: false, paper_size: \"A4\", date_time: 1714651200000 }");
    // The token is masked inside another record too: UserInfo has no masking rule, so the rules of
    // the nested TokenInfo are the ones that apply.
    const UserInfo user{7, 2, "anna", "Anna", "a@example.com", TokenInfo{"at-secret", 3600, "rt-secret"}};
    EXPECT_EQ(fmt::format("{}", user),
              "UserInfo { id: 7, provider_id: 2, user_name: \"anna\", full_name: \"Anna\", email: \"a@example.com\", "
              "token: Some(TokenInfo { access_token: ****, expires_in: 3600, refresh_token: **** }) }");
    const IdentityAuthConfig config{"oidc", OidcConfig{"https://idp.example", "client-1", "secret-1"}};
    // The mask replaces the secret inside Some, so the text still tells whether a secret is set.
    EXPECT_EQ(fmt::format("{}", config),
              "IdentityAuthConfig { method: \"oidc\", params: Some(OidcConfig { discover_url: \"https://idp.example\", "
              "client_id: \"client-1\", client_secret: Some(****) }) }");
}

}  // namespace
}  // namespace zepapi
