/*
 * Converts audit events between their wire messages and the domain variants. Reading asks a wire
 * union for each member that has a record and otherwise falls back to a catch-all: the received
 * message itself, or std::monostate for an operation. Writing visits the variant with a function
 * object that selects and fills the matching member of the wire union. Base data and entities have
 * their own pairs of conversions, which the event conversions call.
 */
#include "domain/model/audit.h"

#include <utility>

#include "domain/model/lists.h"

namespace domain {
namespace {

// With neither member set the result is std::monostate, for which OperationToWire writes nothing,
// so an event without an operation stays without one.
AuditLogOperation operation_from_wire(const pb::RAuditLogIntentActionEvent::Operation& wire) {
    if (const auto* intent = wire.intent()) return Intent::from_wire(*intent);
    if (const auto* result = wire.intent_result()) return IntentResult::from_wire(*result);
    return std::monostate{};
}

// Writes the operation into the wire union; Other leaves it unset.
struct OperationToWire {
    // A reference, so the const call operators can still fill the caller's union, which must
    // outlive the visitor.
    pb::RAuditLogIntentActionEvent::Operation& out;

    void operator()(const Intent& intent) const { out.set_intent(intent.to_wire()); }
    void operator()(const IntentResult& result) const { out.set_intent_result(result.to_wire()); }
    void operator()(std::monostate) const {}
};

// Writes the event into the wire union.
struct EventToWire {
    pb::RAuditLogEventType::Event& out;

    void operator()(const AuditLogAddEntityEvent& e) const {
        auto& wire = out.set_add_event();
        wire.base_data = e.base_data.to_wire();
        wire.entity_type = e.entity.entity_type();
        wire.to_add_entity = e.entity.to_wire();
    }
    void operator()(const AuditLogUpdateEntityEvent& e) const {
        auto& wire = out.set_update_event();
        wire.base_data = e.base_data.to_wire();
        // Without an entity both fields keep their defaults. The type is written only together
        // with the entity it is derived from.
        if (e.entity) {
            wire.entity_type = e.entity->entity_type();
            wire.old_entity = e.entity->to_wire();
        }
    }
    void operator()(const AuditLogIntentActionEvent& e) const {
        auto& wire = out.set_action_event();
        wire.base_data = e.base_data.to_wire();
        // A second visit, into the operation union nested in the member just selected.
        std::visit(OperationToWire{wire.operation}, e.operation);
    }
    // The variant holds the whole received message for these kinds, so copying its event union
    // restores the member that was set, or none.
    void operator()(const pb::RAuditLogEventType& other) const { out = other.event; }
};

}  // namespace

AuditLogEventBaseData AuditLogEventBaseData::from_wire(const pb::RAuditLogEventBaseData& wire) {
    return AuditLogEventBaseData{EventContext::from_wire(wire.event_context),
                                 OffsetDateTime::from_wire(wire.timestamp)};
}

pb::RAuditLogEventBaseData AuditLogEventBaseData::to_wire() const {
    pb::RAuditLogEventBaseData wire;
    wire.event_context = event_context.to_wire();
    wire.timestamp = timestamp.to_wire();
    return wire;
}

AuditLogEntity AuditLogEntity::from_wire(const pb::RIdModel& wire) {
    // Only a document becomes a typed record; the return below wraps any other model, even one
    // holding no kind, without altering it.
    if (const auto* document = wire.model_type.document()) return Document::from_wire(*document);
    return wire;
}

pb::RIdModel AuditLogEntity::to_wire() const {
    if (const auto* document = std::get_if<Document>(this)) {
        pb::RIdModel wire;
        wire.model_type.set_document(document->to_wire());
        return wire;
    }
    // The variant has two alternatives and Document was handled above, so the model is the one
    // left.
    return std::get<pb::RIdModel>(*this);
}

std::string_view AuditLogEntity::entity_type() const noexcept {
    // The view refers to a string literal and therefore stays valid after the entity is gone.
    return std::holds_alternative<Document>(*this) ? "Document" : "Other";
}

AuditLogIntentActionEvent AuditLogIntentActionEvent::create(EventContext context, AuditLogOperation operation) {
    // The timestamp is taken during this call, so it marks when the event is created.
    return AuditLogIntentActionEvent{{std::move(context), OffsetDateTime::now()}, std::move(operation)};
}

AuditLogEvent AuditLogEvent::from_wire(const pb::RAuditLogEventType& wire) {
    const auto& event = wire.event;
    if (const auto* add = event.add_event())
        return AuditLogAddEntityEvent{AuditLogEventBaseData::from_wire(add->base_data),
                                      AuditLogEntity::from_wire(add->to_add_entity)};
    if (const auto* update = event.update_event()) {
        AuditLogUpdateEntityEvent read{AuditLogEventBaseData::from_wire(update->base_data), std::nullopt};
        // Tests presence, not content: a model that is present but holds no kind still becomes an
        // entity.
        if (update->old_entity) read.entity = AuditLogEntity::from_wire(*update->old_entity);
        return read;
    }
    if (const auto* action = event.action_event())
        return AuditLogIntentActionEvent{AuditLogEventBaseData::from_wire(action->base_data),
                                         operation_from_wire(action->operation)};
    return wire;
}

pb::RAuditLogEventType AuditLogEvent::to_wire() const {
    pb::RAuditLogEventType wire;
    // The cast hands std::visit the std::variant base instead of the derived type.
    std::visit(EventToWire{wire.event}, static_cast<const variant&>(*this));
    return wire;
}

std::vector<AuditLogEvent> audit_events_from_wire(const pb::RBatchSyncAuditEventMsg& batch) {
    return map_list(batch.events, &AuditLogEvent::from_wire);
}

std::vector<pb::RAuditLogEventType> audit_events_to_wire(const std::vector<AuditLogEvent>& events) {
    return map_list(events, &AuditLogEvent::to_wire);
}

// The unions' special members and comparisons, generated here once (commons/out_of_line.h).
VORTA_DEFINE_OUT_OF_LINE_UNION(AuditLogEntity)
VORTA_DEFINE_OUT_OF_LINE_UNION(AuditLogEvent)

}  // namespace domain
