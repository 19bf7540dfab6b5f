// Work items and done work. The server hands work to a local service as a WorkItemToService: the
// service's id and a WorkItem, which carries the intent (intents.h) to do. The service answers with a
// WorkerDoneWork: the done item, either the result of the intent (results.h) or the status of the work
// item, and the delivery information that addresses the answer.
//
// The four kinds of work the services handle (authentication, storage, document output, messages) are
// typed; every other kind of the wire unions RWorkItem.item_type and RWorkDoneItem.item_type, and a
// union with no kind, is kept as the received union in the member Other and written back as an exact
// copy. Unions are std::variant types whose nested Kind names the members in the order of the
// alternatives (see intents.h); the typed members of a union share one payload type, so they are built
// with the named functions (WorkItem::storage(intent)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "com/kls/trqng/domain/work.wire.h"
#include "commons/out_of_line.h"
#include "domain/model/ids.h"
#include "domain/model/intents.h"
#include "domain/model/remoting_info.h"
#include "domain/model/results.h"

namespace domain {

namespace work_detail {
using WorkItemVariant = std::variant<Intent, Intent, Intent, Intent, pb::RWorkItem::ItemType>;
}  // namespace work_detail

struct WorkItem : work_detail::WorkItemVariant {
    // Terminal-client, conversion and scan-workflow items, raw items, the None item and the union
    // without a member, as received.
    using Other = pb::RWorkItem::ItemType;

    enum class Kind : std::uint8_t { Authentication, Storage, DocumentOutput, Message, Other };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, Authentication, Storage, DocumentOutput, Message, Other)

    // An authentication item with an intent of no kind.
    WorkItem() = default;
    VORTA_OUT_OF_LINE_UNION(WorkItem);
    explicit WorkItem(Other other);

    static WorkItem authentication(Intent intent);
    static WorkItem storage(Intent intent);
    static WorkItem document_output(Intent intent);
    static WorkItem message(Intent intent);

    Kind kind() const noexcept { return static_cast<Kind>(index()); }
    // The intent of a typed member; nullptr for Other.
    const Intent* intent() const noexcept;

    static WorkItem from_wire(const pb::RWorkItem& wire);
    pb::RWorkItem to_wire() const;

private:
    template <std::size_t I>
    WorkItem(std::in_place_index_t<I> member, Intent intent)
        : work_detail::WorkItemVariant(member, std::move(intent)) {}
};

struct WorkItemToService {
    ServiceId service_id;  // the local service the work is for
    WorkItem work_item;

    static WorkItemToService from_wire(const pb::RWorkItemToService& wire);
    pb::RWorkItemToService to_wire() const;

    friend bool operator==(const WorkItemToService&, const WorkItemToService&) = default;
};
BOOST_DESCRIBE_STRUCT(WorkItemToService, (), (service_id, work_item))

// On the wire 1 and 2; a status without a code reads as StatusOk. Any other code reads as Unknown, which
// is written as 256.
enum class WorkItemStatusCode : std::uint16_t { StatusOk = 1, StatusError = 2, Unknown = 256 };
BOOST_DESCRIBE_ENUM(WorkItemStatusCode, StatusOk, StatusError, Unknown)

// How a work item ended when it has no intent result to report.
struct WorkItemStatus {
    WorkItemStatusCode status_code = WorkItemStatusCode::StatusOk;
    std::optional<std::string> message;  // on the wire msg

    static WorkItemStatus from_wire(const pb::RWorkItemStatus& wire);
    pb::RWorkItemStatus to_wire() const;

    friend bool operator==(const WorkItemStatus&, const WorkItemStatus&) = default;
};
BOOST_DESCRIBE_STRUCT(WorkItemStatus, (), (status_code, message))

namespace work_detail {
using DoneResultVariant = std::variant<IntentResult, WorkItemStatus>;
}  // namespace work_detail

// What a done item reports: on the wire the union `either` of each done item, Right holding the intent
// result and Left the status.
struct DoneResult : work_detail::DoneResultVariant {
    enum class Kind : std::uint8_t { IntentResult, WorkItemStatus };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, IntentResult, WorkItemStatus)

    using work_detail::DoneResultVariant::DoneResultVariant;
    DoneResult() = default;
    VORTA_OUT_OF_LINE_UNION(DoneResult);

    Kind kind() const noexcept { return static_cast<Kind>(index()); }
};

namespace work_detail {
using DoneItemVariant =
    std::variant<std::monostate, DoneResult, DoneResult, DoneResult, DoneResult, pb::RWorkDoneItem::ItemType>;
}  // namespace work_detail

struct DoneItem : work_detail::DoneItemVariant {
    // Default, terminal-client, conversion and scan-workflow done items, raw items and the union without a
    // member, as received.
    using Other = pb::RWorkDoneItem::ItemType;

    enum class Kind : std::uint8_t { Unknown, Authentication, Storage, DocumentOutput, Message, Other };
    BOOST_DESCRIBE_NESTED_ENUM(Kind, Unknown, Authentication, Storage, DocumentOutput, Message, Other)

    // Unknown: a done item that reports nothing, written as the union without a member. A typed done item
    // whose `either` is empty reads as Unknown too.
    DoneItem() = default;
    VORTA_OUT_OF_LINE_UNION(DoneItem);
    explicit DoneItem(Other other);

    static DoneItem authentication(DoneResult result);
    static DoneItem storage(DoneResult result);
    static DoneItem document_output(DoneResult result);
    static DoneItem message(DoneResult result);

    Kind kind() const noexcept { return static_cast<Kind>(index()); }
    // The report of a typed member; nullptr for Unknown and Other.
    const DoneResult* result() const noexcept;

    static DoneItem from_wire(const pb::RWorkDoneItem& wire);
    pb::RWorkDoneItem to_wire() const;

private:
    template <std::size_t I>
    DoneItem(std::in_place_index_t<I> member, DoneResult result)
        : work_detail::DoneItemVariant(member, std::move(result)) {}
};

// A service's report of a finished work item, with the address the answer goes to.
struct WorkerDoneWork {
    DoneItem done_item;  // on the wire work_done_item
    DeliveryInfo delivery_info;

    static WorkerDoneWork from_wire(const pb::RWorkerDoneWork& wire);
    pb::RWorkerDoneWork to_wire() const;

    friend bool operator==(const WorkerDoneWork&, const WorkerDoneWork&) = default;
};
BOOST_DESCRIBE_STRUCT(WorkerDoneWork, (), (done_item, delivery_info))

}  // namespace domain
