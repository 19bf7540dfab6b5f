// The synchronisation of the offline cache's queues: what the service did while the print server was
// unreachable (documents to save, audit events to record) goes to the server once it is back.
//
//     auto uplink = std::make_shared<ChannelUplink>(...);   // the server channel's implementation of Uplink
//     auto outcome = co_await synchronise(db, *uplink, SyncSettings{});
//
// The rules it keeps:
// - A queued row leaves the database only after the server took what it holds: an event batch once it
//   was written to the server's connection, a document once the server answered its save (and the
//   setting of its output port). A failed send leaves the rows queued for the next synchronisation, and a
//   process killed at any moment loses no row. The price is at-least-once delivery: killed between a send
//   and the deletion of its rows, the next run sends those again.
// - Events go oldest first in batches whose BatchAuditEvents message stays below the channel's frame
//   limit of 10,000,000 bytes, with room for the envelope around it; a send that fails ends the event
//   phase, so events keep their order. An event too large for any frame is never sent, and stays queued
//   with an error record each time the queue is read.
// - Documents go oldest first, one at a time, each under the storage of the run (the storage the server
//   names for the service's own storage service, else the offline storage 11111111-...), with the output
//   port filed under the document's UUID when there is one. A document whose row was filed anew while it
//   was being sent (its status changed offline) stays queued and goes again with the new data.
// - Rows that do not decode are never sent; they leave with the batch around them, or at once.
//
// It runs on the offline cache actor's thread, as a task of the actor (morvik/actor/offlinecache.h), one
// synchronisation at a time; the database statements run between the sends, never during them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "commons/uuid.h"
#include "domain/model/audit.h"
#include "domain/model/document.h"
#include "domain/model/ids.h"
#include "domain/model/ports.h"
#include "morvik/offlinecache/database.h"

namespace morvik::offlinecache {

// The largest frame the server channel carries, and the share of it kept for the envelope, delivery and
// addresses around a batch of events.
inline constexpr std::size_t kFrameLimit = 10'000'000;
inline constexpr std::size_t kEnvelopeReserve = 64 * 1024;
// The encoded size of a BatchAuditEvents message (its RBatchSyncAuditEventMsg) that a batch stays within.
inline constexpr std::size_t kEventBatchBudget = kFrameLimit - kEnvelopeReserve;

// The storage that queued documents are saved under when the service has none of its own on the server.
commons::Uuid offline_storage_uuid();

template <class T>
using UplinkResult = commons::Result<T, std::string>;

// What the synchronisation needs of the server, as the server channel provides it. Errors are the debug
// form of the query's own error (a MidLevelError's variant name with its payload's debug form:
// "ChannelError(OfflineError)", "MailboxError(Closed)", "RequestFailed(\"...\")" ...), which is what the
// synchronisation's error records show.
class Uplink {
public:
    virtual ~Uplink() = default;

    // Sends the events, in order, as one BatchAuditEvents message to the primary server. Succeeds only once
    // the whole message is written to the server's connection; a closed connection, an offline service or
    // a message the channel refuses is an error.
    virtual boost::asio::awaitable<UplinkResult<void>> send_audit_events(std::vector<domain::AuditLogEvent> events) = 0;

    // Saves the document on the server (SaveDocument) and then, when a port is given, sets it as the
    // document's output port (SetDocumentOutputPort). Succeeds only when the server answered both; an
    // offline answer is an error, never a document queued again.
    virtual boost::asio::awaitable<UplinkResult<void>> send_document(domain::Document document,
                                                                     std::optional<domain::OutputPort> output_port) = 0;

    // The storage the server holds for the service (FindStorageForService): its UUID, none when it names
    // none.
    virtual boost::asio::awaitable<UplinkResult<std::optional<commons::Uuid>>> find_storage_for_service(
        domain::ServiceId service) = 0;
};

// An uplink with no server behind it: every call fails with "ChannelError(OfflineError)", so nothing leaves the
// queues. The offline cache uses it until the server channel provides one.
std::shared_ptr<Uplink> unconnected_uplink();

struct SyncSettings {
    // The storage to save the documents under; none: found through the storage service below.
    std::optional<commons::Uuid> storage;
    // The service's own storage service on the server, when the service master provisioned one.
    std::optional<domain::ServiceId> storage_service;
    std::size_t event_batch_budget = kEventBatchBudget;
};

// One synchronisation: the event queue, then the document queue. Without a storage in the settings the
// event queue goes first, then the storage is asked of the server, then the event queue goes again (what
// was filed meanwhile) ahead of the documents. Success when both queues went out
// whole; otherwise the first failure: DatabaseError without the file, SqlError for a statement that
// failed, ChannelError for a send the server did not take. Every failure is logged where it happens, and
// the rows it concerns stay queued.
boost::asio::awaitable<CacheResult<void>> synchronise(CacheDatabase& db, std::shared_ptr<Uplink> uplink,
                                                      SyncSettings settings);

// How the event queue splits into batches: each batch's rows (first and last id, both included) and
// events, in order. Exposed for its tests and the benchmark.
struct EventBatch {
    std::int64_t first_id = 0;
    std::int64_t last_id = 0;
    std::vector<domain::AuditLogEvent> events;
};
struct EventBatches {
    std::vector<EventBatch> batches;
    std::size_t decoded = 0;              // events that decoded
    std::vector<std::int64_t> too_large;  // ids of events no frame can carry, left queued
};
EventBatches split_event_queue(const std::vector<QueuedRow>& rows, std::size_t budget);

}  // namespace morvik::offlinecache
