// The storage service: the storage work items the print server sends this client, each carrying one
// intent (add, update, retrieve or delete a document, hand out a document's address, remove a temporary
// copy), done against the document store, the server's database and other storage services.
//
//     storage::Backends backends{data_location, queries, store_services, chunk_channel};
//     WorkDone done = co_await storage::handle_intent(own_service_id, intent, backends);
//     // done.item, a storage done item: the intent's result, or a WorkItemStatus StatusError with the message;
//     // done.transient: why a failure may pass (the document store's disk was full, a query's channel failed)
//
// Paths an intent names (the source of an add or update) must be the service's own documents or
// temporary files (docstorage::resolve_shared_file); any other path fails the intent. What it needs of the
// server queries is the interface StorageQueries below; the chunk transfer's channel is
// datatransfer::ChunkChannel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "clientapp/core/config.h"
#include "commons/uuid.h"
#include "domain/model/document.h"
#include "domain/model/entities.h"
#include "domain/model/ids.h"
#include "domain/model/intents.h"
#include "domain/model/work.h"
#include "morvik/docstorage/docstorage.h"
#include "morvik/serviceutil/datatransfer.h"
#include "morvik/serviceutil/work_done.h"

namespace morvik::serviceutil::storage {

namespace asio = boost::asio;

inline constexpr std::string_view kLogTarget = "morvik::serviceutil::storage";

template <class T>
using QueryResult = docstorage::QueryResult<T>;

// The server queries the storage intents ask, each with a fresh event context. Errors are the display
// text of the query's error (a MidLevelError) with why it may pass; the mid-level queries implement this
// interface.
class StorageQueries {
public:
    virtual ~StorageQueries() = default;

    // documentutil::find_document_by_uuid
    virtual asio::awaitable<QueryResult<std::optional<domain::Document>>> find_document(commons::Uuid document,
                                                                                        bool only_active) = 0;
    // storageutil::find_storage_service_for_document
    virtual asio::awaitable<QueryResult<std::optional<domain::ServiceId>>> find_storage_service_for_document(
        commons::Uuid document) = 0;
    // serverutil::find_server_uuid_for_service
    virtual asio::awaitable<QueryResult<std::optional<commons::Uuid>>> find_server_for_service(
        domain::ServiceId service) = 0;
    // documentutil::get_document_uri: the GetDocumentUri intent handed to that storage service
    virtual asio::awaitable<QueryResult<std::string>> get_document_uri(domain::AccountId account,
                                                                       commons::Uuid document,
                                                                       domain::ServiceId service) = 0;
    // The DeleteTemporaryDocument intent handed to that storage service, started and never awaited.
    virtual void request_temporary_delete(domain::ServiceId service, commons::Uuid document) = 0;
    // storageutil::find_storage_for_service
    virtual asio::awaitable<QueryResult<std::optional<domain::Storage>>> find_storage_for_service(
        domain::ServiceId service) = 0;
    // documentutil::add_document / update_document, with the storage as the primary storage
    virtual asio::awaitable<QueryResult<void>> add_document(domain::Document document, commons::Uuid storage) = 0;
    virtual asio::awaitable<QueryResult<void>> update_document(domain::Document document, commons::Uuid storage) = 0;
    // documentutil::set_document_status
    virtual asio::awaitable<QueryResult<void>> set_document_status(commons::Uuid document,
                                                                   domain::DocumentStatus status) = 0;
};

// What the intents work with; cheap to copy.
struct Backends {
    std::filesystem::path data_location;
    std::shared_ptr<StorageQueries> queries;
    docstorage::Services store;
    std::shared_ptr<datatransfer::ChunkChannel> channel;
    // The largest file a download may grow to (download-size-limit).
    std::uint64_t download_limit = zepmorvik::config::kDefaultDownloadSizeLimit;
};

// The storage done item of one intent; the variants without storage meaning fail with
// "Unsupported intent!".
asio::awaitable<WorkDone> handle_intent(domain::ServiceId own_service, domain::Intent intent, Backends backends);

asio::awaitable<WorkDone> add_document(domain::ServiceId own_service, domain::AccountId account,
                                       domain::Document document, std::optional<std::string> source, Backends backends);
asio::awaitable<WorkDone> update_document(domain::ServiceId own_service, domain::AccountId account,
                                          domain::Document document, std::string source, Backends backends);

// This service's storage as the server knows it, or the failure.
asio::awaitable<QueryResult<domain::Storage>> find_storage(domain::ServiceId own_service, Backends backends);

// "file://" and the absolute path, escaped as a URL path; a relative path as it stands.
std::string file_uri(const std::filesystem::path& path);

}  // namespace morvik::serviceutil::storage
