/*
 * Converts work items, the reports on finished ones and the envelopes around both between wire
 * unions and domain variants. Reading switches on the wire union's kind and calls the matching
 * factory, and writing switches on the domain kind and fills the matching wire member. Several
 * alternatives of a variant hold the same type, so the index chosen by the factory is what tells
 * the kinds apart. Unions of other kinds are carried along whole. A typed done item with an empty
 * report is the exception to a faithful round trip, as it loses its kind.
 */
#include "domain/model/work.h"

#include <optional>
#include <type_traits>
#include <utility>

#include "domain/model/wire_values.h"

namespace domain {

namespace {

// The report of a wire done item (each kind has its own message with the same union `either`), or
// nothing for an empty union.
template <class DoneWire>
std::optional<DoneResult> done_result_from_wire(const DoneWire& item) {
    // The left side of the union is a plain status and the right side an intent's result;
    // done_result_to_wire must keep the same sides.
    if (const auto* status = item.either.left()) return DoneResult(WorkItemStatus::from_wire(*status));
    if (const auto* result = item.either.right()) return DoneResult(IntentResult::from_wire(*result));
    return std::nullopt;
}

template <class DoneWire>
void done_result_to_wire(const DoneResult& result, DoneWire& item) {
    // One template serves the four done messages, since each has the same `either`. Whatever is
    // not a status is taken to be an IntentResult, and std::get would throw if it were neither.
    if (const auto* status = std::get_if<WorkItemStatus>(&result))
        item.either.set_left(status->to_wire());
    else
        item.either.set_right(std::get<IntentResult>(result).to_wire());
}

}  // namespace

// The union is taken by value and moved in, so a caller holding a const wire message pays for one
// copy.
WorkItem::WorkItem(Other other) : work_detail::WorkItemVariant(std::in_place_index<4>, std::move(other)) {}

WorkItem WorkItem::authentication(Intent intent) {
    // The index must match the position of this kind in WorkItemVariant. Four alternatives hold an
    // Intent, so choosing by type would be ambiguous, and a wrong index would still compile but
    // give the item another kind.
    return WorkItem(std::in_place_index<0>, std::move(intent));
}
WorkItem WorkItem::storage(Intent intent) {
    return WorkItem(std::in_place_index<1>, std::move(intent));
}
WorkItem WorkItem::document_output(Intent intent) {
    return WorkItem(std::in_place_index<2>, std::move(intent));
}
WorkItem WorkItem::message(Intent intent) {
    return WorkItem(std::in_place_index<3>, std::move(intent));
}

const Intent* WorkItem::intent() const noexcept {
    return std::visit(
        [](const auto& member) -> const Intent* {
            // The test is on the type, not the index, so one branch serves the four intent kinds,
            // and an Other item yields null. The pointer refers into this item and is valid only
            // while the item lives and keeps its alternative.
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, Intent>)
                return &member;
            else
                return nullptr;
        },
        static_cast<const work_detail::WorkItemVariant&>(*this));
}

WorkItem WorkItem::from_wire(const pb::RWorkItem& wire) {
    using K = Other::Kind;
    const Other& u = wire.item_type;
    switch (u.kind()) {
        // Each case asks only for the member that kind() has just named, which is why the pointer
        // is dereferenced without a check.
        case K::AuthItem: return authentication(Intent::from_wire(u.auth_item()->intent));
        case K::StorageItem: return storage(Intent::from_wire(u.storage_item()->intent));
        case K::DocumentOutputItem: return document_output(Intent::from_wire(u.document_output_item()->intent));
        case K::MessageItem: return message(Intent::from_wire(u.message_item()->intent));
        // Keeps a copy of the entire union, so a kind with no typed form here can be written back
        // as it came.
        default: return WorkItem(u);
    }
}

pb::RWorkItem WorkItem::to_wire() const {
    pb::RWorkItem wire;
    auto& u = wire.item_type;
    switch (kind()) {
        // set_auth_item() selects the union's member and returns it to be filled. Dereferencing
        // intent() relies on kind() agreeing with the alternative held: the four typed kinds
        // always hold an Intent.
        case Kind::Authentication: u.set_auth_item().intent = intent()->to_wire(); break;
        case Kind::Storage: u.set_storage_item().intent = intent()->to_wire(); break;
        case Kind::DocumentOutput: u.set_document_output_item().intent = intent()->to_wire(); break;
        case Kind::Message: u.set_message_item().intent = intent()->to_wire(); break;
        // Access by type works here, unlike for Intent, because Other occurs once in the variant.
        case Kind::Other: u = std::get<Other>(*this); break;
    }
    return wire;
}

WorkItemToService WorkItemToService::from_wire(const pb::RWorkItemToService& wire) {
    return WorkItemToService{
        .service_id = ServiceId(wire.service_id),
        .work_item = WorkItem::from_wire(wire.work_item),
    };
}

pb::RWorkItemToService WorkItemToService::to_wire() const {
    pb::RWorkItemToService wire;
    wire.service_id = service_id.value;
    wire.work_item = work_item.to_wire();
    return wire;
}

WorkItemStatus WorkItemStatus::from_wire(const pb::RWorkItemStatus& wire) {
    // The message text is kept even when the code is not a known one.
    return WorkItemStatus{
        .status_code = enum_or(wire.status_code, WorkItemStatusCode::Unknown),
        .message = wire.msg,
    };
}

pb::RWorkItemStatus WorkItemStatus::to_wire() const {
    pb::RWorkItemStatus wire;
    wire.status_code = enum_to_wire(status_code);
    wire.msg = message;
    return wire;
}

DoneItem::DoneItem(Other other) : work_detail::DoneItemVariant(std::in_place_index<5>, std::move(other)) {}

DoneItem DoneItem::authentication(DoneResult result) {
    // Typed kinds start at index 1 here, not 0 as in WorkItem, because index 0 belongs to the item
    // without a report. The indices must follow the order of DoneItemVariant, as four alternatives
    // share the type DoneResult.
    return DoneItem(std::in_place_index<1>, std::move(result));
}
DoneItem DoneItem::storage(DoneResult result) {
    return DoneItem(std::in_place_index<2>, std::move(result));
}
DoneItem DoneItem::document_output(DoneResult result) {
    return DoneItem(std::in_place_index<3>, std::move(result));
}
DoneItem DoneItem::message(DoneResult result) {
    return DoneItem(std::in_place_index<4>, std::move(result));
}

// Null for an Unknown or Other item, so callers have to test the result unless they have checked
// the kind first.
const DoneResult* DoneItem::result() const noexcept {
    return std::visit(
        [](const auto& member) -> const DoneResult* {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, DoneResult>)
                return &member;
            else
                return nullptr;
        },
        static_cast<const work_detail::DoneItemVariant&>(*this));
}

DoneItem DoneItem::from_wire(const pb::RWorkDoneItem& wire) {
    using K = Other::Kind;
    const Other& u = wire.item_type;
    // A typed done item that reports nothing is Unknown as a whole.
    const auto typed = [](DoneItem (*make)(DoneResult), std::optional<DoneResult> result) {
        // The factory runs only when there is a report. An authentication item whose `either` is
        // empty gives a default DoneItem, and the fact that it was an authentication item is
        // dropped.
        return result ? make(*std::move(result)) : DoneItem();
    };
    switch (u.kind()) {
        case K::AuthItem: return typed(&authentication, done_result_from_wire(*u.auth_item()));
        case K::StorageItem: return typed(&storage, done_result_from_wire(*u.storage_item()));
        case K::DocumentOutputItem: return typed(&document_output, done_result_from_wire(*u.document_output_item()));
        case K::MessageItem: return typed(&message, done_result_from_wire(*u.message_item()));
        // Unlike the empty typed items above, other kinds keep their union unchanged.
        default: return DoneItem(u);
    }
}

pb::RWorkDoneItem DoneItem::to_wire() const {
    pb::RWorkDoneItem wire;
    auto& u = wire.item_type;
    switch (kind()) {
        // Nothing is set, so the message goes out with its union as default-constructed. A typed
        // item read without a report therefore does not return to its former kind.
        case Kind::Unknown: break;
        // The setter's returned member gives the template its message type, and result() is not
        // null for the four typed kinds.
        case Kind::Authentication: done_result_to_wire(*result(), u.set_auth_item()); break;
        case Kind::Storage: done_result_to_wire(*result(), u.set_storage_item()); break;
        case Kind::DocumentOutput: done_result_to_wire(*result(), u.set_document_output_item()); break;
        case Kind::Message: done_result_to_wire(*result(), u.set_message_item()); break;
        case Kind::Other: u = std::get<Other>(*this); break;
    }
    return wire;
}

WorkerDoneWork WorkerDoneWork::from_wire(const pb::RWorkerDoneWork& wire) {
    // The delivery info is read whatever the done item turned out to be, so it remains available
    // even for an Unknown one.
    return WorkerDoneWork{
        .done_item = DoneItem::from_wire(wire.work_done_item),
        .delivery_info = DeliveryInfo::from_wire(wire.delivery_info),
    };
}

pb::RWorkerDoneWork WorkerDoneWork::to_wire() const {
    pb::RWorkerDoneWork wire;
    wire.work_done_item = done_item.to_wire();
    wire.delivery_info = delivery_info.to_wire();
    return wire;
}

// The unions' special members and comparisons, generated here once (commons/out_of_line.h).
VORTA_DEFINE_OUT_OF_LINE_UNION(WorkItem)
VORTA_DEFINE_OUT_OF_LINE_UNION(DoneResult)
VORTA_DEFINE_OUT_OF_LINE_UNION(DoneItem)

}  // namespace domain
