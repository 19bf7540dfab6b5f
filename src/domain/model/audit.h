// Audit-log events: what happened on the client (an entity added or updated, an intent carried out), sent
// to the print server in batches and kept in the offline cache in wire form while it is unreachable. The
// add, update and intent-action events have records of their own; every other kind travels unchanged.
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>

#include "com/kls/trqng/domain/audit.wire.h"
#include "commons/out_of_line.h"
#include "domain/model/document.h"
#include "domain/model/event_context.h"
#include "domain/model/intents.h"
#include "domain/model/results.h"
#include "domain/model/time.h"

namespace domain {

// Who caused the event and when.
struct AuditLogEventBaseData {
    EventContext event_context;
    OffsetDateTime timestamp;

    static AuditLogEventBaseData from_wire(const pb::RAuditLogEventBaseData& wire);
    pb::RAuditLogEventBaseData to_wire() const;

    friend bool operator==(const AuditLogEventBaseData&, const AuditLogEventBaseData&) = default;
};
BOOST_DESCRIBE_STRUCT(AuditLogEventBaseData, (), (event_context, timestamp))

// The entity of an event: a Document, or Other, the model exactly as received (any other kind, or none).
struct AuditLogEntity : std::variant<Document, pb::RIdModel> {
    using variant::variant;
    AuditLogEntity() = default;
    VORTA_OUT_OF_LINE_UNION(AuditLogEntity);

    static AuditLogEntity from_wire(const pb::RIdModel& wire);
    pb::RIdModel to_wire() const;

    // "Document" or "Other": the entity type written with the events the service builds.
    std::string_view entity_type() const noexcept;
};

// What an intent-action event records: Intent, IntentResult or Other (std::monostate, no operation).
using AuditLogOperation = std::variant<Intent, IntentResult, std::monostate>;

struct AuditLogAddEntityEvent {
    AuditLogEventBaseData base_data;
    AuditLogEntity entity;  // the entity added

    friend bool operator==(const AuditLogAddEntityEvent&, const AuditLogAddEntityEvent&) = default;
};
BOOST_DESCRIBE_STRUCT(AuditLogAddEntityEvent, (), (base_data, entity))

struct AuditLogUpdateEntityEvent {
    AuditLogEventBaseData base_data;
    std::optional<AuditLogEntity> entity;  // the entity before the update

    friend bool operator==(const AuditLogUpdateEntityEvent&, const AuditLogUpdateEntityEvent&) = default;
};
BOOST_DESCRIBE_STRUCT(AuditLogUpdateEntityEvent, (), (base_data, entity))

struct AuditLogIntentActionEvent {
    AuditLogEventBaseData base_data;
    AuditLogOperation operation;

    // The event of an operation carried out now in the given context.
    static AuditLogIntentActionEvent create(EventContext context, AuditLogOperation operation);

    friend bool operator==(const AuditLogIntentActionEvent&, const AuditLogIntentActionEvent&) = default;
};
BOOST_DESCRIBE_STRUCT(AuditLogIntentActionEvent, (), (base_data, operation))

// Members AddEvent, UpdateEvent, ActionEvent, and OtherEvent: the wire event exactly as received (a
// delete, delete-all, custom-entity or custom-operation event, or no event at all).
//
// Reading drops what the service never echoes: the entity type, result and custom operation of add and
// update events and the error of action events. Writing derives the entity type from the entity.
struct AuditLogEvent : std::variant<AuditLogAddEntityEvent, AuditLogUpdateEntityEvent, AuditLogIntentActionEvent,
                                    pb::RAuditLogEventType> {
    using variant::variant;
    AuditLogEvent() = default;
    VORTA_OUT_OF_LINE_UNION(AuditLogEvent);

    static AuditLogEvent from_wire(const pb::RAuditLogEventType& wire);
    pb::RAuditLogEventType to_wire() const;
};

// The events of a batch, one for one and in order; and back, as a batch carries them and the offline cache
// stores them.
std::vector<AuditLogEvent> audit_events_from_wire(const pb::RBatchSyncAuditEventMsg& batch);
std::vector<pb::RAuditLogEventType> audit_events_to_wire(const std::vector<AuditLogEvent>& events);

}  // namespace domain
