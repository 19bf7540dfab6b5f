/*
 * Tests the small value types that the conversions rest on: typed ids, the enumeration and UUID
 * helpers, and the two time types. The enumeration helpers run against three local enums that
 * differ in width and in whether they have an Unknown member, with the same wire numbers given to
 * each. The time tests compare with the system clock and then send OffsetDateTime through its wire
 * message.
 */
#include <cstdint>
#include <ctime>

#include <gtest/gtest.h>
#include <boost/describe/enum.hpp>

#include "com/kls/trqng/domain/accounts.wire.h"
#include "domain/model/ids.h"
#include "domain/model/time.h"
#include "domain/model/wire_test_support.h"
#include "domain/model/wire_values.h"

namespace domain {
namespace {

// Unknown is 256, above what eight bits hold, hence the 16-bit base type.
enum class Wide : std::uint16_t { Print = 0, Scan = 3, Unknown = 256 };
BOOST_DESCRIBE_ENUM(Wide, Print, Scan, Unknown)
enum class Narrow : std::uint8_t { First = 0, Second = 1, Unknown = 255 };
BOOST_DESCRIBE_ENUM(Narrow, First, Second, Unknown)
enum class Status : std::int32_t { Held = 1, Received = 5 };
// Status has no Unknown, so its fallback in the test is the ordinary member Received: wire numbers
// 5 and 12 give the same result.
BOOST_DESCRIBE_ENUM(Status, Held, Received)

TEST(Ids, DistinctTypesAndDebugText) {
    static_assert(!std::is_convertible_v<AccountId, UserId>);
    static_assert(std::is_same_v<NodeId::rep, std::int64_t>);
    EXPECT_EQ(fmt::format("{}", OutputPortId(7)), "OutputPortId(7)");
    EXPECT_EQ(fmt::format("{}", AccountId(42)), "AccountId(42)");
    EXPECT_EQ(fmt::format("{}", NodeId(-9000000000)), "NodeId(-9000000000)");
    EXPECT_LT(UserId(1), UserId(2));
}

TEST(WireValues, EnumerationFallbacks) {
    struct Case {
        std::int64_t wire;
        Wide wide;
        Narrow narrow;
        Status status;
    };
    // Numbers must be compared at full width before any cast. Cut to 8 bits, 256 would become 0
    // and match Narrow::First; cut to 32 bits, 4294967297 would become 1 and match Narrow::Second
    // and Status::Held.
    const Case cases[] = {
        {0, Wide::Print, Narrow::First, Status::Received},
        {3, Wide::Scan, Narrow::Unknown, Status::Received},
        {12, Wide::Unknown, Narrow::Unknown, Status::Received},
        {256, Wide::Unknown, Narrow::Unknown, Status::Received},
        {255, Wide::Unknown, Narrow::Unknown, Status::Received},
        {-1, Wide::Unknown, Narrow::Unknown, Status::Received},
        {1, Wide::Unknown, Narrow::Second, Status::Held},
        {4294967297, Wide::Unknown, Narrow::Unknown, Status::Received},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(enum_or(c.wire, Wide::Unknown), c.wide) << c.wire;
        EXPECT_EQ(enum_or(c.wire, Narrow::Unknown), c.narrow) << c.wire;
        EXPECT_EQ(enum_or(c.wire, Status::Received), c.status) << c.wire;
    }
    EXPECT_EQ(enum_to_wire(Wide::Unknown), 256);
    EXPECT_EQ(enum_to_wire(Narrow::Unknown), 255);
    // 4 lies between Held (1) and Received (5), so a mere range check would wrongly accept it.
    EXPECT_FALSE(enum_opt<Status>(4).has_value());
    EXPECT_STREQ(enum_name(Status::Received), "Received");
    EXPECT_EQ(enum_name(static_cast<Status>(9)), nullptr);
}

// Bad text has two outcomes: uuid_or_nil replaces it with the nil UUID, while uuid_opt returns
// nothing. Capitals and surrounding braces are accepted but not kept when the value is printed.
TEST(WireValues, UuidRules) {
    EXPECT_EQ(uuid_to_wire(uuid_or_nil("3F2504E0-4F89-11D3-9A0C-0305E82C3301")),
              "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    EXPECT_EQ(uuid_to_wire(uuid_or_nil("")), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(uuid_to_wire(uuid_or_nil("abc")), "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(uuid_opt(std::string("not a uuid")).has_value());
    EXPECT_FALSE(uuid_opt(std::nullopt).has_value());
    EXPECT_FALSE(uuid_to_wire(std::optional<commons::Uuid>()).has_value());
    EXPECT_EQ(uuid_opt(std::string("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"))->to_string(),
              "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
}

TEST(Time, NowUsesWholeMillisecondsAndTheLocalOffset) {
    // Whole seconds, rounded down, so a later reading within the same second is still not smaller.
    const auto before = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    const auto now = OffsetDateTime::now();
    EXPECT_GE(now.instant, before);
    EXPECT_LT(now.instant - before, 60'000);
    // The offset is looked up for the instant just read, not for a second clock reading, so a
    // daylight-saving change in between cannot upset the comparison.
    std::time_t seconds = static_cast<std::time_t>(now.instant / 1000);
    std::tm local{};
    ASSERT_NE(localtime_r(&seconds, &local), nullptr);
    EXPECT_EQ(now.zone_offset_in_secs, local.tm_gmtoff);
    EXPECT_GE(UnixDateTime::now().millis, before);
}

// The rows include an instant before 1970 and the smallest value of each field, so lost signs or
// narrowed fields would show.
TEST(Time, OffsetDateTimeTravelsAsItsWireMessage) {
    const OffsetDateTime cases[] = {
        {1714651407512, 7200},
        {-1, -3600},
        {0, 0},
        {INT64_MIN, INT32_MIN},
    };
    for (const auto& time : cases) {
        SCOPED_TRACE(time.instant);
        const pb::ROffsetDateTime wire = time.to_wire();
        EXPECT_EQ(wire.instant, time.instant);
        EXPECT_EQ(wire.zone_offset_in_secs, time.zone_offset_in_secs);
        EXPECT_EQ(OffsetDateTime::from_wire(test::through_bytes(wire)), time);
    }
}

}  // namespace
}  // namespace domain
