/*
 * Carries out one storage intent at a time: handle_intent picks the coroutine for the intent's
 * kind, and that coroutine turns each step's failure into a done item with a message. Documents
 * move between three places: the document store under the data location, its temp directory for
 * downloads and handed-out copies, and the print server's database, reached through
 * StorageQueries. Adding and updating share change_document, which writes the file before the
 * database record; the variants that fetch from another server download into temp first and then
 * take the same path. Nothing is kept between intents: what they share comes in through Backends.
 */
#include "morvik/serviceutil/storage.h"

#include <unistd.h>

#include <utility>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "commons/log.h"
#include "domain/model/debug_text.h"
#include "domain/model/results.h"
#include "runtime/task.h"

namespace morvik::serviceutil::storage {
namespace fs = std::filesystem;

namespace {

using domain::DoneItem;

// Success carries no transient reason.
WorkDone done(domain::IntentResult result) {
    return {DoneItem::storage(domain::DoneResult(std::move(result))), std::nullopt};
}

// A failure's done item, with why it may pass when it may.
WorkDone fail(std::string message, std::optional<commons::Transient> transient = std::nullopt) {
    return {DoneItem::storage(domain::DoneResult(
                domain::WorkItemStatus{domain::WorkItemStatusCode::StatusError, std::move(message)})),
            transient};
}
// Keeps the query's own text as the message, for steps where that text says more than a fixed one
// would.
WorkDone fail(commons::ErrorText error) {
    return fail(std::move(error.text), error.transient);
}

// Document store calls take the account along with the data location, so each intent has to pass
// its own account here.
docstorage::StorageLocation location_of(const Backends& backends, domain::AccountId account) {
    return {backends.data_location, account};
}

// Downloads and handed-out copies share this directory. The copies are filed by document id, which
// is how delete_temporary finds them again.
fs::path temp_of(const Backends& backends) {
    return docstorage::temp_dir(backends.data_location);
}

// Removes a downloaded file on the blocking pool; a failure is of no consequence.
asio::awaitable<void> remove_download(fs::path path) {
    // The path is moved into the job because the job runs on another thread; unlink's return value
    // is dropped on purpose.
    auto removing = [path = std::move(path)] { ::unlink(path.c_str()); };
    auto job = runtime::spawn_blocking(std::move(removing));
    // Waiting for the job means the removal has been tried before the caller's done item goes out.
    [[maybe_unused]] auto removed = co_await std::move(job).join();
}

// Answers with the document's record and the address of a local file holding its content. If this
// service is the holder, the file comes from the local store. Otherwise the holder is asked for an
// address, the file is downloaded from its server, and a copy is filed in temp under the document
// id.
asio::awaitable<WorkDone> retrieve_document(domain::ServiceId own_service, domain::RetrieveDocumentIntent intent,
                                            Backends backends) {
    using namespace asio::experimental::awaitable_operators;
    LOG_DEBUG("Retrieve document: {}", intent);
    // Neither look-up needs the other's answer: asked side by side, they cost the print server one round trip.
    auto finding = backends.queries->find_document(intent.document_id, intent.only_active);
    auto finding_holder = backends.queries->find_storage_service_for_document(intent.document_id);
    // A failed query comes back as an error value, not as an exception, so && does not cancel the
    // other one: both answers are there to be checked below.
    auto both = std::move(finding) && std::move(finding_holder);
    auto [found, holder] = co_await std::move(both);
    // The outer check is for a failed query, the inner one for a query that found nothing. The
    // document is checked first, so its message wins when both look-ups come up empty.
    if (!found || !found->has_value()) {
        LOG_ERROR("Document not found!");
        // Only a failed query can have a reason to pass; "no such document" is a complete answer
        // and carries none.
        co_return fail("Document not found!", found ? std::nullopt : found.error().transient);
    }
    // The first star opens the result, the second the optional; both were checked above.
    domain::Document document = std::move(**found);

    if (!holder || !holder->has_value()) {
        LOG_ERROR("Storage service not found!");
        co_return fail("Storage service not found!", holder ? std::nullopt : holder.error().transient);
    }
    const domain::ServiceId service = **holder;

    // A document held here needs no server look-up, no address and no download.
    if (service == own_service) {
        auto loading = docstorage::load_document(intent.document_id, location_of(backends, intent.account_id),
                                                 backends.store);
        auto loaded = co_await std::move(loading);
        if (!loaded) {
            LOG_ERROR("Cannot get document from local storage: {}", loaded.error().debug_text());
            co_return fail("Cannot get document from local storage!", loaded.error().transient());
        }
        co_return done(domain::RetrieveDocumentIntentResult{std::move(document), file_uri(*loaded)});
    }

    // Chunk requests are addressed to a server, not to a service. Looking the server up before
    // asking for the address means that an unknown server ends the intent before the holder is
    // told to prepare a copy.
    auto server = co_await backends.queries->find_server_for_service(service);
    if (!server) co_return fail(std::move(server).error());
    if (!server->has_value()) co_return fail("Cannot retrieve server for service!");
    auto uri = co_await backends.queries->get_document_uri(intent.account_id, intent.document_id, service);
    if (!uri) co_return fail("Error while retrieving document uri!", uri.error().transient);
    // The download is bounded by download_limit and lands in temp under a path that download_file
    // chooses and returns.
    auto downloading = datatransfer::download_file(**server, std::move(*uri), temp_of(backends), backends.channel,
                                                   backends.download_limit);
    auto downloaded = co_await std::move(downloading);
    if (!downloaded) co_return fail("Error downloading file!");
    // Comes after the download because it has the holder remove the very copy that was being read.
    // Nothing waits for its outcome, so it cannot change this intent's result.
    backends.queries->request_temporary_delete(service, intent.document_id);

    // The copy is filed under the document id, so a later DeleteTemporaryDocument intent, which
    // names just the id, can find it.
    auto copying = docstorage::store_plain(intent.document_id, *downloaded, temp_of(backends));
    auto copied = co_await std::move(copying);
    // Runs before copied is checked, so the download goes away whether or not the copy succeeded.
    co_await remove_download(*downloaded);
    if (!copied) {
        LOG_ERROR("Local storage error: {}", copied.error().debug_text());
        co_return fail("Cannot store document to local storage!", copied.error().transient());
    }
    co_return done(domain::RetrieveDocumentIntentResult{std::move(document), file_uri(*copied)});
}

// Tells change_document which query records the document and which result type answers the intent;
// the file handling is the same for both.
enum class Change : bool { Add, Update };

// Looks up this service's storage, stores the source file if there is one, then records the
// document with that storage. The order matters: a failure before the record leaves the database
// untouched, while a failed record leaves the newly stored file in place.
asio::awaitable<WorkDone> change_document(Change change, domain::ServiceId own_service, domain::AccountId account,
                                          domain::Document document, std::optional<std::string> source,
                                          Backends backends) {
    const bool add = change == Change::Add;
    if (add) LOG_DEBUG("Adding document {} to local storage", document.uuid);
    else LOG_DEBUG("Updating document {} in local storage", document.uuid);
    using namespace asio::experimental::awaitable_operators;
    // The storage and, for a file to store, the account's encryption setting: neither look-up needs the other's
    // answer, so they go side by side; nothing is written before both have answered.
    auto finding = find_storage(own_service, backends);
    // Just a starting value: both branches below assign it before it is read.
    QueryResult<domain::Storage> storage = commons::Err{commons::ErrorText(std::string())};
    // Set exactly when there is a source, which is also the condition under which it is
    // dereferenced further down.
    std::optional<docstorage::QueryResult<docstorage::StorageEncryption>> encryption;
    if (source) {
        // Without a file there is nothing to encrypt, so the account's setting is asked only here.
        auto asking = backends.store.accounts->storage_encryption(account);
        auto both = std::move(finding) && std::move(asking);
        auto [found, asked] = co_await std::move(both);
        storage = std::move(found);
        encryption = std::move(asked);
    } else {
        storage = co_await std::move(finding);
    }
    // Checked before any file work. A failed encryption query is not looked at here: it is handed
    // on to store_document, so it surfaces as "Cannot store document!" with its transient reason.
    if (!storage) co_return fail(std::move(storage).error());
    LOG_DEBUG("Storage id: {}", storage->uuid);

    if (source) {
        // Only the service's own files: a source elsewhere, private/ included, is refused.
        auto resolving = [data = backends.data_location, path = datatransfer::path_from_uri(*source)] {
            return docstorage::resolve_shared_file(data, path);
        };
        auto job = runtime::spawn_blocking(std::move(resolving));
        auto resolved = co_await std::move(job).join();
        // Two layers again: the outer result fails when the job itself did not finish, the inner
        // one when the path was refused. Either gives the same message; the log has the
        // difference.
        if (!resolved || !*resolved) {
            LOG_ERROR("Refused document source {}: {}", *source,
                      resolved ? std::string(resolved->error().text()) : std::string(runtime::to_string(resolved.error())));
            co_return fail("Cannot store document!");
        }
        // Stores what resolve_shared_file returned, not the path as the intent spelled it, so the
        // check and the copy concern the same file.
        auto storing = docstorage::store_document(document.uuid, std::move(**resolved), location_of(backends, account),
                                                  backends.store, std::move(*encryption));
        auto stored = co_await std::move(storing);
        if (!stored) {
            LOG_ERROR("Local storage error: {}", stored.error().debug_text());
            co_return fail("Cannot store document!", stored.error().transient());
        }
        if (add) LOG_DEBUG("Storage path: {}, adding document {} to database", stored->native(), document.uuid);
        else LOG_DEBUG("Storage path: {}, updating document {} in database", stored->native(), document.uuid);
    }

    const commons::Uuid storage_id = storage->uuid;
    // Only the chosen branch of the conditional is evaluated, so document is moved once. It must
    // not be read after this line.
    auto recording = add ? backends.queries->add_document(std::move(document), storage_id)
                         : backends.queries->update_document(std::move(document), storage_id);
    auto recorded = co_await std::move(recording);
    if (!recorded) co_return fail(std::move(recorded).error());
    // The two results differ in type alone; each names the storage the document now belongs to.
    if (add) co_return done(domain::AddDocumentIntentResult{storage_id});
    co_return done(domain::UpdateDocumentIntentResult{storage_id});
}

// Fetches the file into temp and passes its path to change_document as if the intent had named a
// local source. That works because temp is one of the places resolve_shared_file accepts.
asio::awaitable<WorkDone> change_from_server(Change change, domain::ServiceId own_service, commons::Uuid server,
                                             domain::AccountId account, domain::Document document, std::string uri,
                                             Backends backends) {
    // The chunk requests go to the server that holds the document, named by the intent.
    auto downloading = datatransfer::download_file(server, std::move(uri), temp_of(backends), backends.channel,
                                                   backends.download_limit);
    auto downloaded = co_await std::move(downloading);
    if (!downloaded) co_return fail("Download error");
    // native() is copied into the source parameter, so downloaded still holds the path for the
    // removal below.
    auto changing = change_document(change, own_service, account, std::move(document), downloaded->native(), backends);
    // The result is held back until the download has been removed, which therefore happens after a
    // failed change too.
    WorkDone result = co_await std::move(changing);
    co_await remove_download(*downloaded);
    co_return result;
}

// Hands out a copy in temp rather than the path load_document returned, so whoever receives the
// address can have it deleted by id without touching the stored document.
asio::awaitable<WorkDone> get_document_uri(domain::GetDocumentUriIntent intent, Backends backends) {
    LOG_DEBUG("Get document uri: {}", intent.document_id);
    auto loading = docstorage::load_document(intent.document_id, location_of(backends, intent.account_id), backends.store);
    auto loaded = co_await std::move(loading);
    // Every load failure gets this one message; whether it may pass is told by the transient
    // reason alone.
    if (!loaded) co_return fail("Document not found!", loaded.error().transient());
    auto copying = docstorage::store_plain(intent.document_id, *loaded, temp_of(backends));
    auto copied = co_await std::move(copying);
    if (!copied) co_return fail("Cannot store document into temporary storage!", copied.error().transient());
    co_return done(domain::GetDocumentUriIntentResult{file_uri(*copied)});
}

// The storage is looked up first because the result names it, and so that a service without a
// storage deletes nothing. The file goes before the status: if the status query fails, the intent
// fails although the file is already gone.
asio::awaitable<WorkDone> delete_document(domain::ServiceId own_service, domain::DeleteDocumentIntent intent,
                                          Backends backends) {
    LOG_DEBUG("Deleting document {} from local storage", intent.document.uuid);
    auto storage = co_await find_storage(own_service, backends);
    if (!storage) co_return fail(std::move(storage).error());
    LOG_DEBUG("Storage id: {}", storage->uuid);
    auto deleting = docstorage::delete_document(intent.document.uuid, location_of(backends, intent.account_id));
    auto deleted = co_await std::move(deleting);
    if (!deleted) co_return fail(std::string(deleted.error().text()), deleted.error().transient());
    auto updated = co_await backends.queries->set_document_status(intent.document.uuid, intent.status);
    if (!updated) co_return fail(std::move(updated).error());
    co_return done(domain::DeleteDocumentIntentResult{storage->uuid});
}

// Looks in temp alone, so the stored document with the same id is not affected.
asio::awaitable<WorkDone> delete_temporary(domain::DeleteTemporaryDocumentIntent intent, Backends backends) {
    LOG_DEBUG("Delete temporary document: {}", intent.document_id);
    auto deleting = docstorage::delete_file(intent.document_id, temp_of(backends));
    auto deleted = co_await std::move(deleting);
    if (!deleted) co_return fail(std::string(deleted.error().text()), deleted.error().transient());
    co_return done(domain::DeleteTemporaryDocumentIntentResult{true});
}

// True for control characters, space, DEL, bytes from 0x80 up and the listed punctuation. '%' has
// to be among them, or a path containing "%20" would decode to a space. '/' is not, so the
// separators stay.
bool escaped_in_path(unsigned char c) {
    if (c <= 0x20 || c >= 0x7f) return true;
    switch (c) {
    case '"': case '#': case '%': case '<': case '>': case '?': case '`': case '{': case '}': return true;
    default: return false;
    }
}

}  // namespace

// Takes the intent by value so that the cases can move documents and addresses out of it. The kind
// and the type given to std::get must agree, since std::get throws on a mismatch.
asio::awaitable<WorkDone> handle_intent(domain::ServiceId own_service, domain::Intent intent, Backends backends) {
    using Kind = domain::Intent::Kind;
    switch (intent.kind()) {
    case Kind::RetrieveDocument:
        co_return co_await retrieve_document(own_service, std::get<domain::RetrieveDocumentIntent>(std::move(intent)),
                                             std::move(backends));
    case Kind::AddDocument: {
        // A reference into this coroutine's own intent, which lives until the co_await below has
        // finished.
        auto& add = std::get<domain::AddDocumentIntent>(intent);
        auto adding = add_document(own_service, add.account_id, std::move(add.document),
                                   std::move(add.source_document_uri), std::move(backends));
        co_return co_await std::move(adding);
    }
    case Kind::UpdateDocument: {
        auto& update = std::get<domain::UpdateDocumentIntent>(intent);
        auto updating = update_document(own_service, update.account_id, std::move(update.document),
                                        std::move(update.document_uri), std::move(backends));
        co_return co_await std::move(updating);
    }
    case Kind::AddDocumentFromServer: {
        auto& add = std::get<domain::AddDocumentFromServerIntent>(intent);
        auto adding = change_from_server(Change::Add, own_service, add.server_id, add.account_id,
                                         std::move(add.document), std::move(add.document_uri), std::move(backends));
        co_return co_await std::move(adding);
    }
    case Kind::UpdateDocumentFromServer: {
        auto& update = std::get<domain::UpdateDocumentFromServerIntent>(intent);
        auto updating = change_from_server(Change::Update, own_service, update.server_id, update.account_id,
                                           std::move(update.document), std::move(update.document_uri),
                                           std::move(backends));
        co_return co_await std::move(updating);
    }
    case Kind::GetDocumentUri:
        co_return co_await get_document_uri(std::get<domain::GetDocumentUriIntent>(std::move(intent)),
                                            std::move(backends));
    case Kind::DeleteDocument:
        co_return co_await delete_document(own_service, std::get<domain::DeleteDocumentIntent>(std::move(intent)),
                                           std::move(backends));
    case Kind::DeleteTemporaryDocument:
        co_return co_await delete_temporary(std::get<domain::DeleteTemporaryDocumentIntent>(std::move(intent)),
                                            std::move(backends));
    // Also catches a kind that is added to Intent without getting a case here.
    default:
        co_return fail("Unsupported intent!");
    }
}

// With no source, only the database record is written and the store is left alone.
asio::awaitable<WorkDone> add_document(domain::ServiceId own_service, domain::AccountId account,
                                       domain::Document document, std::optional<std::string> source,
                                       Backends backends) {
    co_return co_await change_document(Change::Add, own_service, account, std::move(document), std::move(source),
                                       std::move(backends));
}

// The source is a plain string here, so the optional passed on is always filled and an update
// always stores a file.
asio::awaitable<WorkDone> update_document(domain::ServiceId own_service, domain::AccountId account,
                                          domain::Document document, std::string source, Backends backends) {
    co_return co_await change_document(Change::Update, own_service, account, std::move(document), std::move(source),
                                       std::move(backends));
}

// Folds "the query failed" and "the query found nothing" into one error, so callers have a single
// check to make. The second gets a fixed text and no transient reason.
asio::awaitable<QueryResult<domain::Storage>> find_storage(domain::ServiceId own_service, Backends backends) {
    auto found = co_await backends.queries->find_storage_for_service(own_service);
    if (!found) co_return commons::Err{std::move(found).error()};
    if (!found->has_value()) co_return commons::Err{commons::ErrorText("No storage found!")};
    co_return std::move(**found);
}

std::string file_uri(const fs::path& path) {
    // Returned without scheme or escaping, so such a path does not become a URI.
    if (!path.is_absolute()) return path.native();
    std::string uri = "file://";
    for (const char c : path.native()) {
        // char may be signed; the cast gives the 0 to 255 value that the check compares and the
        // format prints. Multi-byte characters are escaped byte by byte, so 0xC3 0xA9 becomes
        // "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if (escaped_in_path(byte)) uri += fmt::format("%{:02X}", byte);
        else uri += c;
    }
    return uri;
}

}  // namespace morvik::serviceutil::storage
