/*
 * Empties the queues of audit events and documents towards the server through an Uplink. Events go
 * first, in batches bounded by a byte budget, then the documents go one by one, each stamped with
 * the storage of this run. A readable row is deleted only after its send succeeded, so an
 * interrupted run leaves it queued and may send it again. A failed batch ends that pass over the
 * events, whereas a failed document does not hold up the others.
 */
#include "morvik/offlinecache/sync.h"

#include <utility>

#include "commons/log.h"
#include "wire/codec.h"

namespace morvik::offlinecache {
namespace asio = boost::asio;

namespace {

// Seven bits fit in each byte: 127 takes one byte, 128 takes two, and 300 takes two, since 300 >>
// 7 is 2.
std::size_t varint_size(std::size_t value) {
    std::size_t size = 1;
    for (; value >= 0x80; value >>= 7)
        ++size;
    return size;
}

// What one event adds to a RBatchSyncAuditEventMsg: its field key, its length and its bytes.
std::size_t batch_share(const domain::AuditLogEvent& event) {
    const std::size_t size = wire::encoded_len(event.to_wire());
    // An event of 200 bytes counts as 1 + 2 + 200 = 203.
    return 1 + varint_size(size) + size;
}

// Fails every call, so readable rows stay queued and a storage query ends in the placeholder
// storage.
class UnconnectedUplink final : public Uplink {
public:
    asio::awaitable<UplinkResult<void>> send_audit_events(std::vector<domain::AuditLogEvent>) override {
        co_return commons::Err{std::string(kOffline)};
    }
    asio::awaitable<UplinkResult<void>> send_document(domain::Document, std::optional<domain::OutputPort>) override {
        co_return commons::Err{std::string(kOffline)};
    }
    asio::awaitable<UplinkResult<std::optional<commons::Uuid>>> find_storage_for_service(domain::ServiceId) override {
        co_return commons::Err{std::string(kOffline)};
    }

private:
    static constexpr std::string_view kOffline = "ChannelError(OfflineError)";
};

asio::awaitable<CacheResult<void>> sync_events(CacheDatabase& db, std::shared_ptr<Uplink> uplink, std::size_t budget) {
    LOG_TRACE("Syncing events");
    auto rows = db.read_queue(EntryType::AuditLogEvent);
    if (!rows) {
        LOG_ERROR("{}", rows.error().text());
        co_return commons::Err{std::move(rows).error()};
    }
    auto split = split_event_queue(*rows, budget);
    // The batches hold decoded events, so the raw rows need not be kept while the sends are
    // awaited.
    rows->clear();
    LOG_DEBUG("Got {} cached events", split.decoded);
    for (const std::int64_t id : split.too_large)
        LOG_ERROR("The cached event {} is too large for any message to the server; it stays queued", id);

    for (EventBatch& batch : split.batches) {
        // A batch of unreadable rows alone has nothing to send, yet its rows are still deleted
        // below.
        if (!batch.events.empty()) {
            auto sending = uplink->send_audit_events(std::move(batch.events));
            auto sent = co_await std::move(sending);
            if (!sent) {
                LOG_ERROR("Error while syncing event to the server: {}", sent.error());
                // Returning here leaves this batch and the later ones queued for another run.
                co_return commons::Err{OfflineCacheError::channel()};
            }
        }
        if (auto deleted = db.delete_queued(EntryType::AuditLogEvent, batch.first_id, batch.last_id); !deleted) {
            LOG_ERROR("{}", deleted.error().text());
            co_return commons::Err{std::move(deleted).error()};
        }
    }
    co_return CacheResult<void>{};
}

// A failed query and an answer without a storage are treated alike: both fall back to the
// placeholder, so documents are still sent.
asio::awaitable<commons::Uuid> storage_of_run(std::shared_ptr<Uplink> uplink,
                                              std::optional<domain::ServiceId> service) {
    if (!service) co_return offline_storage_uuid();
    auto finding = uplink->find_storage_for_service(*service);
    auto found = co_await std::move(finding);
    if (found && *found) {
        LOG_DEBUG("Acquired real storage id: {}", **found);
        co_return **found;
    }
    LOG_WARN("No storage for service {} on the server!", service->value);
    co_return offline_storage_uuid();
}

struct QueuedDocument {
    QueuedRow row;
    domain::Document document;
};

asio::awaitable<CacheResult<void>> sync_documents(CacheDatabase& db, std::shared_ptr<Uplink> uplink,
                                                  commons::Uuid storage) {
    LOG_DEBUG("Syncing cache for storage {}", storage);
    auto rows = db.read_queue(EntryType::Document);
    if (!rows) {
        LOG_ERROR("{}", rows.error().text());
        co_return commons::Err{std::move(rows).error()};
    }
    std::vector<QueuedDocument> documents;
    for (QueuedRow& row : *rows) {
        auto object = decode(type_number(EntryType::Document), row.data);
        if (!object) {
            // Never sent: nobody can read it. Nothing was filed since the read, so the id is the row read.
            (void)db.delete_queued(EntryType::Document, row.id, row.id);
            continue;
        }
        auto& document = std::get<domain::Document>(*object);
        // Only the decoded copy gets the storage; row.data keeps the stored bytes, which the
        // conditional delete after the send compares.
        document.storage_details = domain::StorageDetails{storage};
        documents.push_back({std::move(row), std::move(document)});
    }
    LOG_DEBUG("Got {} cached documents", documents.size());

    CacheResult<void> outcome;
    for (QueuedDocument& queued : documents) {
        // Taken before the document is moved into the send, since the log line after it still
        // needs the id.
        const std::string uuid = queued.document.uuid.to_string();
        std::optional<domain::OutputPort> port;
        // The port is optional: a failed lookup or a missing entry does not stop the document from
        // being sent.
        if (auto found = db.find(CacheIndex(EntryType::OutputPort, uuid)); found && *found) {
            if (auto* output_port = std::get_if<domain::OutputPort>(&**found)) {
                LOG_DEBUG("Found matching output port in cache: {}", output_port->port_name);
                port = std::move(*output_port);
            }
        }
        auto sending = uplink->send_document(std::move(queued.document), std::move(port));
        auto sent = co_await std::move(sending);
        if (!sent) {
            LOG_ERROR("Error while syncing document to the server: {}", sent.error());
            // Only the first failure is kept as the result, while the loop goes on to the
            // remaining documents.
            if (outcome) outcome = commons::Err{OfflineCacheError::channel()};
            continue;
        }
        // The row may be rewritten while the send is awaited, so it is deleted only if it still
        // holds the bytes that were read; a newer version waits for another run.
        auto deleted = db.delete_queued_if_unchanged(EntryType::Document, queued.row.id, queued.row.data);
        if (!deleted) {
            LOG_ERROR("{}", deleted.error().text());
            if (outcome) outcome = commons::Err{std::move(deleted).error()};
        } else if (!*deleted) {
            LOG_DEBUG("The cached document {} changed while it was sent; it stays queued", uuid);
        }
    }
    co_return outcome;
}

}  // namespace

commons::Uuid offline_storage_uuid() {
    commons::Uuid::Bytes bytes;
    bytes.fill(0x11);
    return commons::Uuid(bytes);
}

std::shared_ptr<Uplink> unconnected_uplink() {
    return std::make_shared<UnconnectedUplink>();
}

// Groups consecutive rows while their shares fit the budget. With a budget of 100 and shares of
// 40, 50 and 30, the first two make a batch of 90 and the third opens a new one, as 120 would
// exceed it. A share equal to the budget still fits.
EventBatches split_event_queue(const std::vector<QueuedRow>& rows, std::size_t budget) {
    EventBatches out;
    std::optional<EventBatch> current;
    std::size_t size = 0;
    const auto close = [&] {
        if (current) out.batches.push_back(std::move(*current));
        current.reset();
        size = 0;
    };
    const auto extend = [&](std::int64_t id) {
        if (!current) current = EventBatch{id, id, {}};
        current->last_id = id;
    };
    for (const QueuedRow& row : rows) {
        auto object = decode(type_number(EntryType::AuditLogEvent), row.data);
        if (!object) {
            extend(row.id);  // unreadable: it leaves with the batch around it, unsent
            continue;
        }
        ++out.decoded;
        auto& event = std::get<domain::AuditLogEvent>(*object);
        const std::size_t share = batch_share(event);
        if (share > budget) {
            // Batches are deleted by id range, so the open one must end before this row. With rows
            // 1, 2 and 3 and only 2 too large, the ranges are 1 to 1 and 3 to 3, and row 2
            // survives.
            close();
            out.too_large.push_back(row.id);
            continue;
        }
        if (current && size + share > budget) close();
        extend(row.id);
        current->events.push_back(std::move(event));
        size += share;
    }
    close();
    return out;
}

// The database is held by reference and must outlive the coroutine. Documents are tried even when
// the events failed, but an event error takes precedence in the result.
asio::awaitable<CacheResult<void>> synchronise(CacheDatabase& db, std::shared_ptr<Uplink> uplink,
                                               SyncSettings settings) {
    auto events = co_await sync_events(db, uplink, settings.event_batch_budget);
    commons::Uuid storage;
    if (settings.storage) {
        storage = *settings.storage;
    } else {
        storage = co_await storage_of_run(uplink, settings.storage_service);
        // The storage query gave the service time to file more events: they go before the documents.
        auto again = co_await sync_events(db, uplink, settings.event_batch_budget);
        // A failure of the first pass is kept even if the second one succeeds.
        if (events) events = std::move(again);
    }
    auto documents = co_await sync_documents(db, uplink, storage);
    if (!events) co_return events;
    co_return documents;
}

}  // namespace morvik::offlinecache
