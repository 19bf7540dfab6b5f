/*
 * Checks how an event context is built from what a caller knows of the originator, and how it
 * survives the trip to the wire and back. The trace id and the time differ on every call, so they
 * are tested for form and range, then replaced by fixed values before the encoded bytes are
 * compared with hex text. The later tests start from hand-made wire messages to pin what from_wire
 * makes of missing or unlisted values.
 */
#include "domain/model/event_context.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "domain/model/wire_test_support.h"

namespace domain {
namespace {

const commons::Uuid kClient = *commons::Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301");

// The user's account is a parameter so that a case can give it a value, 5, other than the
// context's account id, 9, and show which of the two for_request picked.
User user_of_account(std::int32_t account) {
    User user;
    user.id = UserId(17);
    user.account_id = AccountId(account);
    user.user_name = "jdoe";
    user.active = true;
    return user;
}

// The context's wire bytes with the two values that differ on every call fixed.
std::string fixed_bytes(EventContext context) {
    // The context is taken by value, so the caller's own keeps its real trace id and time for the
    // round trip checked later.
    context.trace_id = "t";
    context.request_offset_date_time = OffsetDateTime{1714650207512, 7200};
    return test::hex(wire::encode_to_vector(context.to_wire()));
}

// server_id "3f25…3301", trace_id "t", source "pcclient", request_offset_date_time {1714650207512, 7200}.
constexpr std::string_view kCommonFields =
    "0a24 33663235303465302d346638392d313164332d396130632d303330356538326333333031 "
    "1201 74 "
    "1a08 7063636c69656e74 "
    "220a 0898aaf7c8f331 10a038 ";

TEST(EventContext, OneContextPerIdentityCase) {
    struct Case {
        const char* name;
        RequestContext context;
        EventRequest request;
        std::string request_bytes;  // the union's bytes after the common fields
    };
    // The authenticated cases leave request_bytes empty because they are compared by message, not
    // by bytes. For "nothing known" the empty text is a real expectation: the unset request adds
    // nothing after the common fields. In "name alone" the closing 1202 0a00 is the missing
    // domain, sent as a present but empty string.
    const Case cases[] = {
        {"user and account",
         {.user = user_of_account(5), .account_id = AccountId(9)},
         AuthenticatedRequest{user_of_account(5), AccountId(9)},
         ""},
        {"user alone", {.user = user_of_account(5)}, AuthenticatedRequest{user_of_account(5), AccountId(5)}, ""},
        {"user wins over a name",
         {.user_id = "someone", .domain = "example.org", .user = user_of_account(5)},
         AuthenticatedRequest{user_of_account(5), AccountId(5)},
         ""},
        {"name and domain",
         {.user_id = "jdoe", .domain = "example.org", .account_id = AccountId(9)},
         UnauthenticatedRequest{"jdoe", "example.org", RequestingUserType::UserName},
         // UnAuthReq: requesting_user {user_id "jdoe", type 2}, requesting_domain {domain "example.org"}
         "2a19 0a08 0a046a646f65 1002 120d 0a0b6578616d706c652e6f7267"},
        {"name alone",
         {.user_id = "jdoe"},
         UnauthenticatedRequest{"jdoe", "", RequestingUserType::UserName},
         "2a0e 0a08 0a046a646f65 1002 1202 0a00"},
        {"nothing known", {.domain = "example.org", .account_id = AccountId(9)}, std::monostate{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two clock readings around the call bracket the context's time. The bounds are inclusive
        // because all three readings can fall in the same millisecond.
        const auto before = OffsetDateTime::now().instant;
        const auto context = EventContext::for_request(kClient, c.context);
        const auto after = OffsetDateTime::now().instant;

        EXPECT_EQ(context.server_id, "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
        EXPECT_EQ(context.source, "pcclient");
        // The trace id must have the full text length of a UUID, parse, and print back to the same
        // text, which rules out any other spelling that parse might accept.
        ASSERT_EQ(context.trace_id.size(), 36u);
        const auto trace = commons::Uuid::parse(context.trace_id);
        ASSERT_TRUE(trace);
        EXPECT_EQ(trace->to_string(), context.trace_id);
        // The high half of byte 6 holds the version: kClient has 0x11 there and would give 1, a
        // random UUID gives 4.
        EXPECT_EQ(trace->bytes()[6] >> 4, 4) << "a random (version 4) UUID";
        EXPECT_GE(context.request_offset_date_time.instant, before);
        EXPECT_LE(context.request_offset_date_time.instant, after);
        EXPECT_TRUE(context.request == c.request);

        const auto wire = context.to_wire();
        if (const auto* auth = std::get_if<AuthenticatedRequest>(&c.request)) {
            ASSERT_NE(wire.request.auth_req(), nullptr);
            EXPECT_TRUE(wire.request.auth_req()->executing_user.user == auth->user.to_wire());
            EXPECT_EQ(wire.request.auth_req()->account_id, auth->account_id.value);
        } else {
            EXPECT_EQ(fixed_bytes(context), test::hex(test::unhex(std::string(kCommonFields) + c.request_bytes)));
        }
        EXPECT_TRUE(EventContext::from_wire(test::through_bytes(wire)) == context);
    }
}

TEST(EventContext, ContextsShareTheClientAndNotTheTrace) {
    const auto first = EventContext::create(kClient, std::monostate{});
    const auto second = EventContext::create(kClient, std::monostate{});
    EXPECT_EQ(first.server_id, second.server_id);
    EXPECT_NE(first.trace_id, second.trace_id);
    // The nil identifier is written out in full, not as an empty text.
    EXPECT_EQ(EventContext::create(commons::Uuid::nil(), std::monostate{}).server_id,
              "00000000-0000-0000-0000-000000000000");
}

TEST(EventContext, RequestingUserTypesOutsideTheListReadAsNone) {
    struct Case {
        std::optional<std::int32_t> wire;
        RequestingUserType read;
        std::int32_t written;
    };
    // 2 has no row because the UserName cases above already read it back. 1000 is the number of
    // None itself; 5, 7, -1 and the absent value become None as well and are written as 1000, so
    // the number that came in is not kept.
    const Case cases[] = {
        {0, RequestingUserType::CardId, 0},
        {1, RequestingUserType::ShortId, 1},
        {3, RequestingUserType::Email, 3},
        {4, RequestingUserType::ApiKey, 4},
        {5, RequestingUserType::None, 1000},
        {7, RequestingUserType::None, 1000},
        {-1, RequestingUserType::None, 1000},
        {1000, RequestingUserType::None, 1000},
        {std::nullopt, RequestingUserType::None, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire.value_or(-999));
        pb::REventContext wire;
        auto& unauth = wire.request.set_un_auth_req();
        unauth.requesting_user.user_id = "4711";
        unauth.requesting_user.requesting_user_type = c.wire;
        const auto context = EventContext::from_wire(test::through_bytes(wire));
        const auto* request = std::get_if<UnauthenticatedRequest>(&context.request);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(*request, (UnauthenticatedRequest{"4711", "", c.read}));
        EXPECT_EQ(context.to_wire().request.un_auth_req()->requesting_user.requesting_user_type, c.written);
    }
}

TEST(EventContext, WhatAReadContextLacks) {
    // No time: instant 0 at offset 0, written back present. No request: Other, written back unset.
    pb::REventContext bare;
    bare.server_id = "9b2d7e4a-1c3f-4e5d-8a6b-0f1e2d3c4b5a";
    // A trace id that was read is kept as plain text, so it need not be a UUID.
    bare.trace_id = "not even a uuid";
    bare.source = "server";
    const auto context = EventContext::from_wire(test::through_bytes(bare));
    EXPECT_EQ(context, (EventContext{"9b2d7e4a-1c3f-4e5d-8a6b-0f1e2d3c4b5a", "not even a uuid", "server",
                                     OffsetDateTime{0, 0}, std::monostate{}}));
    const auto back = context.to_wire();
    ASSERT_TRUE(back.request_offset_date_time.has_value());
    EXPECT_EQ(back.request_offset_date_time->instant, 0);
    EXPECT_EQ(back.request_offset_date_time->zone_offset_in_secs, 0);
    EXPECT_FALSE(back.request.has_value());

    // An authenticated request without its user reads as the empty user.
    pb::REventContext anonymous = bare;
    // set_auth_req returns the union's new member, so this sets the account id and leaves the user
    // at the message's default.
    anonymous.request.set_auth_req().account_id = 12;
    const auto read = EventContext::from_wire(test::through_bytes(anonymous));
    EXPECT_TRUE(read.request == EventRequest(AuthenticatedRequest{User{}, AccountId(12)}));
}

}  // namespace
}  // namespace domain
