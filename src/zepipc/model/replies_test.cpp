/*
 * Pins the wire form of the reply records by comparing encoded bytes, decoding hand-written
 * MessagePack and checking exact error texts. Round trips show that encoding and decoding agree
 * with each other; the hex literals show that they agree on the intended bytes. In a literal,
 * quoted text stands for its own bytes, so the byte before it is the string header. A record may
 * arrive as an array in field order or as a map keyed by field name, and the two forms treat
 * absent fields differently.
 */
#include "zepipc/model/replies.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "zepipc/test_support.h"

namespace zepipc::model {
namespace {

using testing::decode;
using testing::decode_error;
using testing::encode;
using testing::hex;
using testing::pack;
using testing::to_hex;

// The two UUIDs differ, so swapping client_id and install_id would break the byte comparison.
// client_config mixes a string, a negative number, a fraction, a null and a nested object, so one
// round trip covers several kinds of JSON value.
ServiceConfig sample_config() {
    ServiceConfig config;
    config.client_id = commons::Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301").value();
    config.server_address = "print.example";
    config.account_domain = "acme";
    config.operation_mode = OperationMode::Channel;
    config.install_id = commons::Uuid::parse("00000000-0000-0000-0000-000000000001").value();
    config.online = true;
    config.client_config = nlohmann::json::parse(R"({"lang":"de-DE","paper":[1,-2,2.5,null],"nested":{"x":true}})");
    config.oidc_authorize_url = "http://127.0.0.1:7311/oidc/authorize";
    config.oidc_callback_url = "http://127.0.0.1:7311/oidc/callback";
    config.registered = true;
    return config;
}

TEST(ServiceConfig, ArrayFormInFieldOrder) {
    const auto config = sample_config();
    const auto bytes = encode(config);
    // 9a opens an array of 10, c4 10 a 16-byte binary for the UUID, and ad a string of 13 bytes.
    // The literal ends at 83, the header of client_config's three-entry map; what follows is
    // covered by the round trip.
    const auto head =
        hex("9a c4 10 3f 25 04 e0 4f 89 11 d3 9a 0c 03 05 e8 2c 33 01 ad 'print.example' a4 'acme' "
            "a7 'Channel' c4 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 c3 83");
    EXPECT_EQ(to_hex(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head.size()))), to_hex(head));
    EXPECT_EQ(decode<ServiceConfig>(bytes).value(), config);

    // An absent client_config still has to take its place in the array, or the fields after it
    // would shift and the length would no longer be 10.
    ServiceConfig without_settings = config;
    without_settings.client_config.reset();
    EXPECT_EQ(decode<ServiceConfig>(encode(without_settings)).value(), without_settings);
    // The header 99 announces nine elements. The array form has no names to tell which field is
    // absent, so a short array is refused rather than filled with defaults.
    EXPECT_EQ(decode_error<ServiceConfig>(hex("99 c4 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 a0 a0 a3 'Api' "
                                              "c4 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 c2 c0 a0 a0")),
              "invalid length 9, expected struct ServiceConfig with 10 elements");
}

TEST(ServiceConfig, MapFormDefaultsEveryMissingField) {
    // Only online is sent, so each other field must equal that of a default-constructed
    // ServiceConfig.
    ServiceConfig expected;
    expected.online = true;
    EXPECT_EQ(decode<ServiceConfig>(hex("81 a6 'online' c3")).value(), expected);
    EXPECT_EQ(decode<ServiceConfig>(hex("80")).value(), ServiceConfig{});
    // The unknown key's value is an array, so the reader must skip the whole of 92 01 02, not one
    // byte, to end at the right place.
    EXPECT_EQ(decode<ServiceConfig>(hex("82 a6 'online' c3 a5 'extra' 92 01 02")).value(), expected);
    // A repeated key is an error even when both values are the same.
    EXPECT_EQ(decode_error<ServiceConfig>(hex("82 a9 'client_id' c4 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                              "a9 'client_id' c4 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")),
              "duplicate field `client_id`");
    EXPECT_EQ(decode_error<ServiceConfig>(hex("05")), "invalid type: integer `5`, expected struct ServiceConfig");
}

TEST(ServiceConfig, OperationModeByNameOrIndex) {
    // Builds a one-entry map, so the fields other than operation_mode take their defaults and the
    // result depends on the mode's encoding alone.
    auto with_mode = [](std::string_view mode) {
        return hex(std::string("81 ae 'operation_mode' ") + std::string(mode));
    };
    EXPECT_EQ(decode<ServiceConfig>(with_mode("01")).value().operation_mode, OperationMode::Channel);
    // A variant may also come as a one-entry map from its name to nil.
    EXPECT_EQ(decode<ServiceConfig>(with_mode("81 a3 'Api' c0")).value().operation_mode, OperationMode::Api);
    // Names are matched with case, so the lower-case spelling is unknown.
    EXPECT_EQ(decode_error<ServiceConfig>(with_mode("a7 'channel'")),
              "unknown variant `channel`, expected one of `Api`, `Channel`");
    EXPECT_EQ(decode_error<ServiceConfig>(with_mode("02")),
              "invalid value: integer `2`, expected variant index 0 <= i < 2");
}

TEST(ServiceConfig, ClientConfigIsAnyJsonValue) {
    // The returned level must be held in a named variable: a discarded temporary would close the
    // map before the value is written, and the depth count would be one too low.
    auto with_settings = [](const std::function<void(Writer&)>& value) {
        return pack([&](Writer& w) {
            const auto m = w.map(1);
            w.str("client_config");
            value(w);
        });
    };
    auto settings = [&](const std::function<void(Writer&)>& value) {
        return decode<ServiceConfig>(with_settings(value)).value().client_config;
    };
    // Nil at the top means that the setting is absent, whereas the nil inside the array below is
    // kept as a JSON null.
    EXPECT_EQ(settings([](Writer& w) { w.nil(); }), std::nullopt);
    EXPECT_EQ(settings([](Writer& w) {
                  const auto a = w.array(2);
                  w.nil();  // nested null stays null
                  w.sint(-7);
              }),
              nlohmann::json::parse("[null,-7]"));
    // Floats of both widths read as double; a value that is not finite becomes null.
    EXPECT_EQ(decode<ServiceConfig>(hex("81 ad 'client_config' 93 ca 3f c0 00 00 cb 7f f0 00 00 00 00 00 00 d0 03"))
                  .value()
                  .client_config,
              nlohmann::json::parse("[1.5,null,3]"));
    // MessagePack permits keys of other types, but a JSON object has only string keys.
    EXPECT_EQ(decode_error<ServiceConfig>(hex("81 ad 'client_config' 81 01 c3")),
              "invalid type: integer `1`, expected a string key");
    EXPECT_EQ(decode_error<ServiceConfig>(hex("81 ad 'client_config' 91 c4 01 00")),
              "invalid type: byte array, expected any valid JSON value");
    // d4 01 00 is an extension of type 1 holding one byte, which has no JSON counterpart.
    EXPECT_EQ(decode_error<ServiceConfig>(hex("81 ad 'client_config' d4 01 00")),
              "invalid type: extension value, expected any valid JSON value");

    // Its levels count against the reader's allowance like any other.
    Bytes deep = hex("81 ad 'client_config'");
    // Each 0x91 is an array of one element, so every byte adds a level, and the final nil closes
    // the chain as the innermost value.
    deep.insert(deep.end(), 1023, 0x91);  // with the record's own map: 1,024 levels
    deep.push_back(0xc0);
    EXPECT_TRUE(decode<ServiceConfig>(deep));
    // Inserting before the last byte keeps the nil innermost and makes 1,025 levels, one past the
    // limit.
    deep.insert(deep.end() - 1, 0x91);
    EXPECT_EQ(decode_error<ServiceConfig>(deep), "depth limit exceeded");
}

TEST(ServiceConfig, DeepOrBinaryJsonFailsTheEncoding) {
    nlohmann::json deep = nullptr;
    // Each pass wraps the previous value in a one-element array, giving 2,000 levels against the
    // writer's limit of 1,024.
    for (int i = 0; i < 2000; ++i)
        deep = nlohmann::json::array({std::move(deep)});
    Writer w;
    // write_json reports nothing here; the writer keeps the failure until finish() hands it out.
    write_json(w, deep);
    auto result = std::move(w).finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "depth limit exceeded");

    Writer binary;
    write_json(binary, nlohmann::json::binary({1, 2}));
    EXPECT_FALSE(std::move(binary).finish());
}

TEST(ReplyRecords, RequiredAndOptionalFields) {
    const PrinterInfo printer{7, "Office", "ipp://127.0.0.1:7311/ipp/7", true, std::nullopt, false, "A4"};
    // 97 is an array of seven. The absent fifth field is written as c0, and the sixth, present but
    // false, as c2, so the two stay distinct.
    EXPECT_EQ(to_hex(encode(printer)),
              to_hex(hex("97 07 a6 'Office' ba 'ipp://127.0.0.1:7311/ipp/7' c3 c0 c2 a2 'A4'")));
    EXPECT_EQ(decode<PrinterInfo>(encode(printer)).value(), printer);
    // The map leaves out the three optional fields, and they read as absent.
    EXPECT_EQ(decode<PrinterInfo>(hex("84 a2 'id' 07 a4 'name' a1 'n' a3 'uri' a1 'u' ab 'set_default' c2")).value(),
              (PrinterInfo{7, "n", "u", false, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(decode_error<PrinterInfo>(hex("83 a2 'id' 07 a4 'name' a1 'n' ab 'set_default' c2")),
              "missing field `uri`");
    // Eight elements are one too many, which has a different error text from an array that is too
    // short.
    EXPECT_EQ(decode_error<PrinterInfo>(hex("98 07 a1 'n' a1 'u' c3 c0 c0 c0 c0")),
              "array had incorrect length, expected 7");
    EXPECT_EQ(decode_error<PrinterInfo>(hex("a0")), "invalid type: string, expected struct PrinterInfo");

    const UserInfo user{1, 2, 3, "john", Token{"at", "it", "rt", 600}};
    EXPECT_EQ(decode<UserInfo>(encode(user)).value(), user);
    // A nil token reads as no token, but the element must be there: the four-element array below
    // is refused.
    EXPECT_EQ(decode<UserInfo>(hex("95 01 02 03 a4 'john' c0")).value(), (UserInfo{1, 2, 3, "john", std::nullopt}));
    EXPECT_EQ(decode_error<UserInfo>(hex("94 01 02 03 a4 'john'")),
              "invalid length 4, expected struct UserInfo with 5 elements");
    EXPECT_EQ(decode_error<UserInfo>(hex("84 a2 'id' 01 aa 'account_id' 02 ab 'provider_id' 03 a5 'token' c0")),
              "missing field `user_name`");

    const AccountInfo account{12, "Acme", 2, {"acme.example", "acme.test"}};
    EXPECT_EQ(to_hex(encode(account)), to_hex(hex("94 0c a4 'Acme' 02 92 ac 'acme.example' a9 'acme.test'")));
    EXPECT_EQ(decode<AccountInfo>(encode(account)).value(), account);
    // A list is a required field too: leaving it out is an error and does not mean an empty list.
    EXPECT_EQ(decode_error<AccountInfo>(hex("83 a2 'id' 0c a4 'name' a1 'n' ac 'account_type' 02")),
              "missing field `domain_names`");
    EXPECT_EQ(decode_error<AccountInfo>(hex("94 0c a1 'n' 02 80")), "invalid type: map, expected a sequence");

    const ServiceRecord service{"storage", 3, 5'000'000'000, -1};
    // 5,000,000,000 is 0x12a05f200, too large for 32 bits, so it takes cf and eight bytes. -1 fits
    // the single byte ff.
    EXPECT_EQ(to_hex(encode(service)), to_hex(hex("94 a7 'storage' 03 cf 00 00 00 01 2a 05 f2 00 ff")));
    EXPECT_EQ(decode<ServiceRecord>(encode(service)).value(), service);
}

TEST(ReplyRecords, PrinterListsAreArrays) {
    EXPECT_EQ(decode<std::vector<PrinterInfo>>(hex("90")).value(), std::vector<PrinterInfo>{});
    EXPECT_EQ(decode<std::vector<PrinterInfo>>(hex("91 97 07 a1 'n' a1 'u' c3 c0 c0 c0")).value().size(), 1u);
    EXPECT_EQ(decode_error<std::vector<PrinterInfo>>(hex("80")), "invalid type: map, expected a sequence");
    // The first printer is complete and the second has six elements, so one bad element fails the
    // whole list.
    EXPECT_EQ(
        decode_error<std::vector<PrinterInfo>>(hex("92 97 07 a1 'n' a1 'u' c3 c0 c0 c0 96 07 a1 'n' a1 'u' c3 c0 c0")),
        "invalid length 6, expected struct PrinterInfo with 7 elements");
}

// Present tokens print as asterisks and an absent one as None, so a log still tells whether a
// token was there. expires_in is no secret and stays readable.
TEST(ReplyRecords, LogTextShowsNoToken) {
    const UserInfo user{1, 2, 3, "john", Token{"access-secret", std::nullopt, "refresh-secret", 600}};
    EXPECT_EQ(log_text(user),
              "UserInfo { id: 1, account_id: 2, provider_id: 3, user_name: \"john\", token: Token { access_token: ***, "
              "id_token: None, refresh_token: ***, expires_in: 600 } }");
    EXPECT_NE(log_text(sample_config()).find("client_config: {\"lang\":\"de-DE\""), std::string::npos);
}

}  // namespace
}  // namespace zepipc::model
