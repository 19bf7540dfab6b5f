// Generated records as values (defaults, unions, boxes) and the metadata emitted with them.
#include <string_view>
#include <type_traits>

#include <gtest/gtest.h>

#include "rules.wire.h"
#include "test_support.h"
#include "wire/codec.h"

namespace {

using namespace testschema;
using wire::test::bytes;
using wire::test::hex;

TEST(Records, Defaults) {
    const Status s;
    EXPECT_EQ(s.code, 1);  // a value-list field starts at the list's first value
    EXPECT_EQ(s.shade, 0);
    EXPECT_EQ(s.level, -7);  // explicit defaults
    EXPECT_EQ(s.greeting, "hi \"there\"\n");
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.class_.has_value());  // a keyword field name gets a trailing underscore
    // A required field missing from the input keeps its default.
    EXPECT_EQ(wire::decode<Status>({}).value(), s);
}

TEST(Records, NumbersOutsideTheirListAreKept) {
    const char* input = "08 07 10 ff ff ff ff ff ff ff ff ff 01";
    auto s = wire::decode<Status>(bytes(input));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->code, 7);
    EXPECT_EQ(s->shade, -1);
    EXPECT_TRUE(hex(wire::encode_to_vector(*s)).starts_with(input));
}

TEST(Records, UnionsAreValues) {
    Choice a;
    EXPECT_EQ(a.value.kind(), Choice::Value::Kind::Unset);
    EXPECT_FALSE(a.value.has_value());
    EXPECT_EQ(a.value.text(), nullptr);

    a.value.set_text("one");
    Choice b = a;  // a deep copy
    *b.value.text() = "two";
    EXPECT_EQ(*a.value.text(), "one");
    EXPECT_NE(a, b);

    b = a;
    EXPECT_EQ(a, b);
    b.value.set_details().required_point.x = 3;  // replacing frees the old payload
    EXPECT_EQ(b.value.kind(), Choice::Value::Kind::Details);
    EXPECT_EQ(b.value.text(), nullptr);

    Choice c = std::move(b);
    EXPECT_EQ(c.value.details()->required_point.x, 3);
    EXPECT_FALSE(b.value.has_value());  // NOLINT: a moved-from union is unset

    c.value.set_number(0);
    Choice d;
    d.value.set_flag(false);
    EXPECT_NE(c, d);  // same payload bits, different members
    c.value.clear();
    EXPECT_EQ(c, Choice{});

    std::vector<Choice> many(3, a);  // copies inside containers
    many.push_back(d);
    EXPECT_EQ(*many[2].value.text(), "one");
}

// An optional message is boxed unless its record is small: a list element, or a record with the
// field absent, then holds a pointer and not a whole default record.
static_assert(std::is_same_v<decltype(Nested::optional_point), std::optional<Point>>);
static_assert(std::is_same_v<decltype(Nested::scalars), wire::Box<Scalars>>);
static_assert(sizeof(Nested) < sizeof(Scalars));

TEST(Records, SelfNestingFieldsAreBoxed) {
    Tree t;
    EXPECT_FALSE(t.parent);
    t.parent.emplace().id = 2;
    Tree copy = t;
    copy.parent->id = 3;
    EXPECT_EQ(t.parent->id, 2);
    EXPECT_NE(t, copy);
    copy.parent->id = 2;
    EXPECT_EQ(t, copy);
    copy.parent.reset();
    EXPECT_NE(t, copy);
}

TEST(Metadata, MessagesAndFields) {
    const wire::MessageInfo& info = wire::message_info<Status>();
    EXPECT_STREQ(info.name, "Status");
    EXPECT_STREQ(info.full_name, "wiretest.Status");
    ASSERT_EQ(info.fields.size(), 9u);
    EXPECT_STREQ(info.fields[3].name, "type");
    EXPECT_STREQ(info.fields[3].display_name, "r#type");
    EXPECT_STREQ(info.fields[6].name, "class");
    EXPECT_EQ(info.fields[4].label, wire::FieldLabel::Repeated);
    EXPECT_EQ(info.fields[7].type, wire::FieldType::Bool);

    const wire::MessageInfo& maps = wire::message_info<Maps>();
    EXPECT_EQ(maps.fields[2].label, wire::FieldLabel::Map);
    EXPECT_EQ(maps.fields[2].key_type, wire::FieldType::Int32);
    EXPECT_EQ(maps.fields[2].type, wire::FieldType::Message);
    EXPECT_STREQ(maps.fields[2].message().name, "Point");  // a type of the other file
    EXPECT_EQ(maps.fields[0].message, nullptr);
}

TEST(Metadata, ValueNames) {
    const auto& fields = wire::message_info<Status>().fields;
    const wire::EnumInfo& code = fields[0].values();
    EXPECT_STREQ(code.name, "Code");
    EXPECT_STREQ(code.full_name, "wiretest.Status.Code");
    EXPECT_STREQ(code.name_of(1), "Ok");
    EXPECT_STREQ(code.name_of(2), "Error");
    EXPECT_EQ(code.name_of(0), nullptr);  // printed as the bare number
    EXPECT_EQ(&fields[4].values(), &code);
    EXPECT_STREQ(fields[1].values().name_of(5), "Bright");  // a list of the other file
    EXPECT_EQ(fields[1].values().name_of(2), nullptr);
    EXPECT_EQ(fields[2].values, nullptr);
    EXPECT_EQ(&wire::enum_info<Shade>(), &fields[1].values());
    EXPECT_EQ(static_cast<int>(Status::Code::Error), 2);
}

TEST(Metadata, Unions) {
    const wire::MessageInfo& info = wire::message_info<Choice>();
    ASSERT_EQ(info.oneofs.size(), 1u);
    const wire::OneofInfo& u = info.oneofs[0];
    EXPECT_STREQ(u.name, "value");
    EXPECT_STREQ(u.type_name, "Value");
    EXPECT_EQ(&u, &Choice::Value::oneof_info());
    ASSERT_EQ(u.members.size(), 8u);
    EXPECT_STREQ(u.members[0].variant, "JavaCompat");
    EXPECT_STREQ(u.members[0].name, "JavaCompat");
    EXPECT_EQ(u.members[0].label, wire::FieldLabel::Member);
    EXPECT_STREQ(u.member(1000)->variant, "None");
    EXPECT_EQ(u.member(8), nullptr);
    ASSERT_EQ(info.fields.size(), 1u);  // union members are listed under the union only
    EXPECT_STREQ(info.fields[0].name, "note");

    const wire::OneofInfo& pick = wire::message_info<Interleaved>().oneofs[0];
    EXPECT_STREQ(pick.members[1].name, "high");
    EXPECT_STREQ(pick.members[1].variant, "High");  // snake_case members get CamelCase variant names
}

}  // namespace
