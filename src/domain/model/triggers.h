// Triggers: the rules of an account that the document-input pipeline evaluates on each document, a list
// of conditions and a list of actions to run when they hold. The service receives them in trigger
// responses, caches them in wire form and evaluates them itself.
//
// The five enumerations are 8-bit: a wire value outside a list reads as `Unknown` (negative values
// included) and `Unknown` is written back as 255.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "com/kls/trqng/domain/objects.wire.h"
#include "domain/model/ids.h"
#include "domain/model/time.h"

namespace domain {

namespace pb {
struct RTriggerResponse;
}

enum class TriggerType : std::uint8_t { Trigger = 0, Automation = 1, Unknown = 255 };
BOOST_DESCRIBE_ENUM(TriggerType, Trigger, Automation, Unknown)

enum class TriggerSubject : std::uint8_t {
    User = 0,
    UserName = 1,
    UserGroup = 2,
    DocumentStatus = 3,
    DocumentName = 4,
    DocumentType = 5,
    DocumentAttribute = 6,
    DocumentHoursReady = 7,
    InputPort = 8,
    InputPortName = 9,
    InputPortType = 10,
    OutputPort = 11,
    OutputPortName = 12,
    OutputPortType = 13,
    OutputPortAddress = 14,
    UserCardId = 15,
    UserOtp = 16,
    UserShortId = 17,
    Unknown = 255,
};
BOOST_DESCRIBE_ENUM(TriggerSubject, User, UserName, UserGroup, DocumentStatus, DocumentName, DocumentType,
                    DocumentAttribute, DocumentHoursReady, InputPort, InputPortName, InputPortType, OutputPort,
                    OutputPortName, OutputPortType, OutputPortAddress, UserCardId, UserOtp, UserShortId, Unknown)

enum class TriggerPredicate : std::uint8_t {
    Is = 0,
    IsNot = 1,
    Contains = 2,
    ContainsNot = 3,
    ContainsOneOf = 4,
    ContainsNoneOf = 5,
    Changed = 6,
    ChangedFrom = 7,
    ChangedTo = 8,
    ChangedNotFrom = 9,
    ChangedNotTo = 10,
    GreaterThan = 11,
    LessThan = 12,
    NotGreaterThan = 13,
    NotLessThan = 14,
    Unknown = 255,
};
BOOST_DESCRIBE_ENUM(TriggerPredicate, Is, IsNot, Contains, ContainsNot, ContainsOneOf, ContainsNoneOf, Changed,
                    ChangedFrom, ChangedTo, ChangedNotFrom, ChangedNotTo, GreaterThan, LessThan, NotGreaterThan,
                    NotLessThan, Unknown)

enum class TriggerActionType : std::uint8_t {
    OutputDocument = 0,
    MoveDocument = 1,
    CopyDocument = 2,
    DeleteDocument = 3,
    ConvertDocument = 4,
    SetDocumentAttribute = 5,
    StoreDocument = 6,
    AssignDocument = 7,
    GenerateOtp = 8,
    SendEmail = 9,
    GenerateShortId = 10,
    Unknown = 255,
};
BOOST_DESCRIBE_ENUM(TriggerActionType, OutputDocument, MoveDocument, CopyDocument, DeleteDocument, ConvertDocument,
                    SetDocumentAttribute, StoreDocument, AssignDocument, GenerateOtp, SendEmail, GenerateShortId,
                    Unknown)

enum class TriggerParamType : std::uint8_t {
    NoParam = 0,
    TextParam = 1,
    EnumParam = 2,
    TextEnumParam = 3,
    MultiTextParam = 4,
    IntParam = 5,
    Unknown = 255,
};
BOOST_DESCRIBE_ENUM(TriggerParamType, NoParam, TextParam, EnumParam, TextEnumParam, MultiTextParam, IntParam, Unknown)

// A condition's operand or an action's argument: always text, read as the type says.
struct TriggerParam {
    TriggerParamType param_type = TriggerParamType::NoParam;
    std::string value;

    static TriggerParam from_wire(const pb::RTriggerParam& wire);
    pb::RTriggerParam to_wire() const;

    friend bool operator==(const TriggerParam&, const TriggerParam&) = default;
};
BOOST_DESCRIBE_STRUCT(TriggerParam, (), (param_type, value))

struct TriggerCondition {
    TriggerSubject subject = TriggerSubject::User;
    TriggerPredicate predicate = TriggerPredicate::Is;
    TriggerParam param;
    bool is_and = false;  // linked to the other conditions as a conjunction

    static TriggerCondition from_wire(const pb::RTriggerCondition& wire);
    pb::RTriggerCondition to_wire() const;

    friend bool operator==(const TriggerCondition&, const TriggerCondition&) = default;
};
BOOST_DESCRIBE_STRUCT(TriggerCondition, (), (subject, predicate, param, is_and))

struct TriggerAction {
    TriggerActionType action_type = TriggerActionType::OutputDocument;
    TriggerParam param;

    static TriggerAction from_wire(const pb::RTriggerAction& wire);
    pb::RTriggerAction to_wire() const;

    friend bool operator==(const TriggerAction&, const TriggerAction&) = default;
};
BOOST_DESCRIBE_STRUCT(TriggerAction, (), (action_type, param))

struct Trigger {
    std::string name;
    TriggerType trigger_type = TriggerType::Trigger;
    std::vector<TriggerCondition> conditions;  // in wire order
    std::vector<TriggerAction> actions;        // in wire order
    bool active = false;
    AccountId account_id;
    TriggerId id;
    UnixDateTime created_date;
    UnixDateTime modified_date;

    static Trigger from_wire(const pb::RTrigger& wire);
    pb::RTrigger to_wire() const;

    friend bool operator==(const Trigger&, const Trigger&) = default;
};
BOOST_DESCRIBE_STRUCT(Trigger, (),
                      (name, trigger_type, conditions, actions, active, account_id, id, created_date, modified_date))

// The triggers of a trigger response, in its order.
std::vector<Trigger> triggers_from_wire(const pb::RTriggerResponse& response);

// The wire form of a list of triggers, in its order: what the offline cache keeps and mid-level responses
// answer.
std::vector<pb::RTrigger> triggers_to_wire(const std::vector<Trigger>& triggers);

}  // namespace domain
