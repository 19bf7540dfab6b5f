/*
 * Converts triggers between their wire messages and domain records. The conversions nest as the
 * data does: a trigger converts its conditions and actions, and each of those converts its
 * parameter. Reading maps enumeration numbers to members and wraps ids and times in their own
 * types; writing undoes this. No combination of fields is checked here, so a trigger with unknown
 * parts is still read whole.
 */
#include "domain/model/triggers.h"

#include "com/kls/trqng/domain/responses.wire.h"
#include "domain/model/lists.h"
#include "domain/model/wire_values.h"

namespace domain {

TriggerParam TriggerParam::from_wire(const pb::RTriggerParam& wire) {
    // The text is kept even when the type reads as Unknown. A parameter of type 6 with text "x"
    // becomes Unknown with "x" and is written as 255 with "x".
    return TriggerParam{
        .param_type = enum_or(wire.param_type, TriggerParamType::Unknown),
        .value = wire.value,
    };
}

pb::RTriggerParam TriggerParam::to_wire() const {
    pb::RTriggerParam wire;
    wire.param_type = enum_to_wire(param_type);
    wire.value = value;
    return wire;
}

TriggerCondition TriggerCondition::from_wire(const pb::RTriggerCondition& wire) {
    // Subject and predicate fall back independently: subject 18 with predicate 0 gives Unknown
    // with Is. Code that evaluates conditions has to expect Unknown in either place.
    return TriggerCondition{
        .subject = enum_or(wire.subject, TriggerSubject::Unknown),
        .predicate = enum_or(wire.predicate, TriggerPredicate::Unknown),
        .param = TriggerParam::from_wire(wire.param),
        .is_and = wire.is_and,
    };
}

pb::RTriggerCondition TriggerCondition::to_wire() const {
    pb::RTriggerCondition wire;
    wire.subject = enum_to_wire(subject);
    wire.predicate = enum_to_wire(predicate);
    wire.param = param.to_wire();
    wire.is_and = is_and;
    return wire;
}

TriggerAction TriggerAction::from_wire(const pb::RTriggerAction& wire) {
    return TriggerAction{
        .action_type = enum_or(wire.action_type, TriggerActionType::Unknown),
        .param = TriggerParam::from_wire(wire.param),
    };
}

pb::RTriggerAction TriggerAction::to_wire() const {
    pb::RTriggerAction wire;
    wire.action_type = enum_to_wire(action_type);
    wire.param = param.to_wire();
    return wire;
}

Trigger Trigger::from_wire(const pb::RTrigger& wire) {
    // Times are wrapped without a range check, so a date of -1 stays -1. The initialisers must
    // follow the order in which the struct declares its members, as designated initialisers
    // require in C++.
    return Trigger{
        .name = wire.name,
        .trigger_type = enum_or(wire.trigger_type, TriggerType::Unknown),
        .conditions = map_list(wire.conditions, &TriggerCondition::from_wire),
        .actions = map_list(wire.actions, &TriggerAction::from_wire),
        .active = wire.active,
        .account_id = AccountId(wire.account_id),
        .id = TriggerId(wire.id),
        .created_date = UnixDateTime{wire.created_date},
        .modified_date = UnixDateTime{wire.modified_date},
    };
}

pb::RTrigger Trigger::to_wire() const {
    pb::RTrigger wire;
    wire.name = name;
    wire.trigger_type = enum_to_wire(trigger_type);
    // The member function pointer makes each condition write itself, its parameter included; the
    // actions below work the same way.
    wire.conditions = map_list(conditions, &TriggerCondition::to_wire);
    wire.actions = map_list(actions, &TriggerAction::to_wire);
    wire.active = active;
    wire.account_id = account_id.value;
    wire.id = id.value;
    wire.created_date = created_date.millis;
    wire.modified_date = modified_date.millis;
    return wire;
}

std::vector<Trigger> triggers_from_wire(const pb::RTriggerResponse& response) {
    // A response without triggers gives an empty list.
    return map_list(response.triggers, &Trigger::from_wire);
}

std::vector<pb::RTrigger> triggers_to_wire(const std::vector<Trigger>& triggers) {
    return map_list(triggers, &Trigger::to_wire);
}

}  // namespace domain
