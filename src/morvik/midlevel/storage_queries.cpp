/*
 * Adapts the free functions of the document, storage and server modules to the interface through
 * which the storage service asks its questions. Each awaited method starts one query, awaits it
 * and passes the result through with_failure, which keeps a value and turns an error into the text
 * the service reports. The temporary delete is the exception: it is started and its outcome is
 * dropped.
 */
#include "morvik/midlevel/storage_queries.h"

#include <utility>

#include "morvik/midlevel/documentutil.h"
#include "morvik/midlevel/serverutil.h"
#include "morvik/midlevel/storageutil.h"

namespace morvik::midlevel {
namespace {
namespace asio = boost::asio;
using serviceutil::storage::QueryResult;

// Holds no fields, so calls share nothing through the object and need no order among themselves.
class MidLevelStorageQueries final : public serviceutil::storage::StorageQueries {
public:
    asio::awaitable<QueryResult<std::optional<domain::Document>>> find_document(commons::Uuid document,
                                                                                bool only_active) override {
        // The event context is made per call, so two look-ups never share one.
        auto found = documentutil::find_document_by_uuid(new_event_context(), document, only_active);
        co_return with_failure(co_await std::move(found));
    }
    asio::awaitable<QueryResult<std::optional<domain::ServiceId>>> find_storage_service_for_document(
        commons::Uuid document) override {
        auto found = storageutil::find_storage_service_for_document(document);
        co_return with_failure(co_await std::move(found));
    }
    asio::awaitable<QueryResult<std::optional<commons::Uuid>>> find_server_for_service(
        domain::ServiceId service) override {
        // This look-up takes no context argument, unlike the document calls; the same holds for
        // the two storage look-ups.
        auto found = serverutil::find_server_uuid_for_service(service);
        co_return with_failure(co_await std::move(found));
    }
    asio::awaitable<QueryResult<std::string>> get_document_uri(domain::AccountId account, commons::Uuid document,
                                                               domain::ServiceId service) override {
        auto uri = documentutil::get_document_uri(new_event_context(), account, document, service);
        co_return with_failure(co_await std::move(uri));
    }
    // An ordinary function, not a coroutine: the work is submitted before it returns, with no
    // await by the caller. Dropping the returned handle leaves the task running, and a failure
    // reaches nobody.
    void request_temporary_delete(domain::ServiceId service, commons::Uuid document) override {
        // Started and left to run: the copy is the other storage's to clear, and nobody waits for it.
        auto item = domain::WorkItem::storage(domain::Intent(domain::DeleteTemporaryDocumentIntent{document}));
        (void)storageutil::submit_storage_work(new_event_context(), service, std::move(item));
    }
    asio::awaitable<QueryResult<std::optional<domain::Storage>>> find_storage_for_service(
        domain::ServiceId service) override {
        auto found = storageutil::find_storage_for_service(service);
        co_return with_failure(co_await std::move(found));
    }
    asio::awaitable<QueryResult<void>> add_document(domain::Document document, commons::Uuid storage) override {
        // The document is moved on into the query, so it must not be read after this statement.
        auto added = documentutil::add_document(new_event_context(), std::move(document), storage);
        co_return with_failure(co_await std::move(added));
    }
    asio::awaitable<QueryResult<void>> update_document(domain::Document document, commons::Uuid storage) override {
        auto updated = documentutil::update_document(new_event_context(), std::move(document), storage);
        // A refusal by the server arrives as its bare text, for example "disk full", without the
        // name of the error kind around it.
        co_return with_failure(co_await std::move(updated));
    }
    asio::awaitable<QueryResult<void>> set_document_status(commons::Uuid document,
                                                           domain::DocumentStatus status) override {
        auto set = documentutil::set_document_status(new_event_context(), document, status);
        co_return with_failure(co_await std::move(set));
    }
};

}  // namespace

// Each call makes a new object that the caller shares; as it has no state, one instance serves as
// well as another.
std::shared_ptr<serviceutil::storage::StorageQueries> storage_queries() {
    return std::make_shared<MidLevelStorageQueries>();
}

}  // namespace morvik::midlevel
