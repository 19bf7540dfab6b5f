/*
 * Tests the trigger conversions against one sample wire trigger. The first test checks each field
 * after reading and then the bytes after writing. The second puts numbers at and beyond the edges
 * of the five enumerations into copies of the sample, through a small table of setters and
 * getters. The last carries a response of three triggers both ways to check their order. Records
 * pass through their encoded bytes before they are read, so the codec takes part in the tests as
 * well.
 */
#include "domain/model/triggers.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "com/kls/trqng/domain/responses.wire.h"
#include "domain/model/wire_test_support.h"

namespace domain {
namespace {

pb::RTriggerParam wire_param(std::int32_t type, std::string value) {
    pb::RTriggerParam p;
    p.param_type = type;
    p.value = std::move(value);
    return p;
}

// The shared sample. Its enumeration numbers are all members, so it survives a round trip
// unchanged. It needs at least one condition and one action, because the field accessors below
// index element 0 of each list.
pb::RTrigger wire_trigger() {
    pb::RTrigger t;
    t.name = "Colour jobs to the queue";
    t.trigger_type = 1;
    pb::RTriggerCondition colour;
    colour.subject = 5;
    colour.predicate = 4;
    // Type 4 reads as MultiTextParam. The text carries two values parted by a newline and has to
    // come back as one unsplit string.
    colour.param = wire_param(4, "pdf\nps");
    colour.is_and = true;
    pb::RTriggerCondition hours;
    hours.subject = 7;
    hours.predicate = 11;
    // The number is sent as text even for an IntParam. is_and is left unset on this condition, and
    // the first test expects it to read as false.
    hours.param = wire_param(5, "24");
    t.conditions = {colour, hours};
    pb::RTriggerAction store;
    store.action_type = 6;
    store.param = wire_param(0, "");
    pb::RTriggerAction mail;
    mail.action_type = 9;
    mail.param = wire_param(1, "ops@example.org");
    t.actions = {store, mail};
    t.active = true;
    t.account_id = 42;
    t.id = 7;
    t.created_date = 1714650207512;
    // A negative time shows that the field stays signed and is not replaced by 0.
    t.modified_date = -1;
    return t;
}

TEST(Triggers, EveryFieldConvertsBothWays) {
    const auto wire = test::through_bytes(wire_trigger());
    const auto trigger = Trigger::from_wire(wire);

    EXPECT_EQ(trigger.name, "Colour jobs to the queue");
    EXPECT_EQ(trigger.trigger_type, TriggerType::Automation);
    // ASSERT ends the test here when the size is wrong, so the indexing below cannot run past the
    // list.
    ASSERT_EQ(trigger.conditions.size(), 2u);
    EXPECT_EQ(trigger.conditions[0], (TriggerCondition{TriggerSubject::DocumentType,
                                                       TriggerPredicate::ContainsOneOf,
                                                       {TriggerParamType::MultiTextParam, "pdf\nps"},
                                                       true}));
    EXPECT_EQ(trigger.conditions[1], (TriggerCondition{TriggerSubject::DocumentHoursReady,
                                                       TriggerPredicate::GreaterThan,
                                                       {TriggerParamType::IntParam, "24"},
                                                       false}));
    ASSERT_EQ(trigger.actions.size(), 2u);
    EXPECT_EQ(trigger.actions[0], (TriggerAction{TriggerActionType::StoreDocument, {TriggerParamType::NoParam, ""}}));
    EXPECT_EQ(trigger.actions[1],
              (TriggerAction{TriggerActionType::SendEmail, {TriggerParamType::TextParam, "ops@example.org"}}));
    EXPECT_TRUE(trigger.active);
    EXPECT_EQ(trigger.account_id, AccountId(42));
    EXPECT_EQ(trigger.id, TriggerId(7));
    EXPECT_EQ(trigger.created_date.millis, 1714650207512);
    EXPECT_EQ(trigger.modified_date.millis, -1);

    // Comparing the encodings as hex covers the fields of the whole record at once, and a failure
    // prints both byte strings.
    EXPECT_EQ(test::hex(wire::encode_to_vector(trigger.to_wire())), test::hex(wire::encode_to_vector(wire)));
}

// An enumeration field of a wire trigger, set and read back.
struct EnumField {
    const char* name;
    // Plain function pointers suffice because the lambdas below capture nothing and so convert to
    // them.
    void (*set)(pb::RTrigger&, std::int32_t);
    std::int32_t (*get)(const pb::RTrigger&);
};

const EnumField kTriggerType{"trigger_type", [](pb::RTrigger& t, std::int32_t v) { t.trigger_type = v; },
                             [](const pb::RTrigger& t) { return t.trigger_type; }};
const EnumField kSubject{"subject", [](pb::RTrigger& t, std::int32_t v) { t.conditions[0].subject = v; },
                         [](const pb::RTrigger& t) { return t.conditions[0].subject; }};
const EnumField kPredicate{"predicate", [](pb::RTrigger& t, std::int32_t v) { t.conditions[0].predicate = v; },
                           [](const pb::RTrigger& t) { return t.conditions[0].predicate; }};
const EnumField kActionType{"action_type", [](pb::RTrigger& t, std::int32_t v) { t.actions[0].action_type = v; },
                            [](const pb::RTrigger& t) { return t.actions[0].action_type; }};
// This goes through the first action's parameter. Conditions use the same TriggerParam conversion,
// so the enumeration is tested in one place only.
const EnumField kParamType{"param_type", [](pb::RTrigger& t, std::int32_t v) { t.actions[0].param.param_type = v; },
                           [](const pb::RTrigger& t) { return t.actions[0].param.param_type; }};

TEST(Triggers, ValuesOutsideTheListsReadAsUnknownAndAreWrittenAs255) {
    struct Case {
        // A reference is enough, since the fields are constants at namespace scope and outlive the
        // table.
        const EnumField& field;
        std::int32_t wire;
        std::int32_t written;
    };
    // Most rows pair a last member with the number after it, such as 17 kept and 18 written as
    // 255. Others catch a conversion that narrows to 8 bits before looking up the member: 273 is
    // 256 + 17 and would turn into UserShortId, and INT32_MIN has a zero low byte and would turn
    // into NoParam. 255 is a member itself, Unknown, and stays 255.
    const Case cases[] = {
        {kTriggerType, 0, 0},     {kTriggerType, 1, 1}, {kTriggerType, 2, 255}, {kTriggerType, -1, 255},
        {kTriggerType, 255, 255}, {kSubject, 17, 17},   {kSubject, 18, 255},    {kSubject, -1, 255},
        {kSubject, 273, 255},     {kPredicate, 14, 14}, {kPredicate, 15, 255},  {kActionType, 10, 10},
        {kActionType, 11, 255},   {kParamType, 5, 5},   {kParamType, 6, 255},   {kParamType, INT32_MIN, 255},
    };
    for (const auto& c : cases) {
        // Names the field and the number in a failure message, as the rows share the same checks.
        SCOPED_TRACE(testing::Message() << c.field.name << " " << c.wire);
        // A fresh sample for each row keeps one row's change out of the next.
        auto wire = wire_trigger();
        c.field.set(wire, c.wire);
        // The bytes are crossed twice: first with the raw number, so that a value such as 273 or
        // -1 reaches from_wire as a peer would send it, then with the number written back.
        const auto back = test::through_bytes(Trigger::from_wire(test::through_bytes(wire)).to_wire());
        EXPECT_EQ(c.field.get(back), c.written);
        // Nothing else of the trigger changes, the parameter's text least of all.
        auto expected = wire_trigger();
        c.field.set(expected, c.written);
        // For subject 18 the expected record is the sample with only that subject set to 255.
        EXPECT_TRUE(back == expected);
    }
}

TEST(Triggers, AResponseKeepsItsOrder) {
    EXPECT_TRUE(triggers_from_wire(pb::RTriggerResponse{}).empty());
    EXPECT_TRUE(triggers_to_wire({}).empty());

    pb::RTriggerResponse response;
    for (const char* name : {"first", "second", "third"}) {
        auto t = wire_trigger();
        // The three triggers differ in nothing but the name, so the names alone reveal a changed
        // order.
        t.name = name;
        response.triggers.push_back(t);
    }
    const auto triggers = triggers_from_wire(test::through_bytes(response));
    ASSERT_EQ(triggers.size(), 3u);
    EXPECT_EQ(triggers[0].name, "first");
    EXPECT_EQ(triggers[1].name, "second");
    EXPECT_EQ(triggers[2].name, "third");

    pb::RTriggerResponse again;
    again.triggers = triggers_to_wire(triggers);
    // The names above check the order on reading; equal bytes check it on writing, together with
    // the remaining fields.
    EXPECT_EQ(test::hex(wire::encode_to_vector(again)), test::hex(wire::encode_to_vector(response)));
}

}  // namespace
}  // namespace domain
