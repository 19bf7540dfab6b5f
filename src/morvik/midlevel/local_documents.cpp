/*
 * Carries out document work by handing work items to the service master found in the runtime's
 * registry, and sorts the done items that come back into values or errors. Storing and deleting
 * share storage_work(), which sends an audit event before the work and another after it succeeds;
 * printing follows the same pattern with its own reading of the result, and retrieving sends no
 * audit events. Audit events leave through channelutil, unlike the work itself. The file URL
 * helpers translate between paths and the URIs that intents carry.
 */
#include "morvik/midlevel/local_documents.h"

#include <utility>

#include "clientapp/core/init.h"
#include "commons/log.h"
#include "commons/ascii.h"
#include "domain/model/debug_text.h"
#include "morvik/actor/servicemaster.h"
#include "morvik/serviceutil/datatransfer.h"
#include "morvik/serviceutil/storage.h"
#include "runtime/system.h"

namespace morvik::midlevel::documentutil {
namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace servicemaster = actor::servicemaster;

namespace {

// The work item's done item from the service master: none when it reported none; a master that cannot be
// reached is a MailboxError.
Task<std::optional<serviceutil::WorkDone>> hand_over(domain::WorkItem item) {
    // The answer has three layers for callers to check in order: an error when the master was not
    // reached, an empty optional when it reported nothing, and otherwise the done item with its
    // transient reason.
    auto master = runtime::from_registry<servicemaster::ServiceMaster>();
    if (!master) co_return commons::Err{MidLevelError::mailbox(master.error())};
    servicemaster::WorkItemToService work{domain::ServiceId(0), std::move(item)};
    auto sent = master->send(std::move(work));
    auto reply = co_await std::move(sent);
    if (!reply) co_return commons::Err{MidLevelError::mailbox(reply.error())};
    co_return std::move(*reply);
}

// An intent-action event in the name of the user of the account; its own request carries a fresh context.
asio::awaitable<void> audit(domain::User user, domain::AccountId account, domain::AuditLogOperation operation) {
    auto context = domain::EventContext::create(zepmorvik::init::process_context().event_client_uuid(),
                                                domain::AuthenticatedRequest{std::move(user), account});
    auto event = domain::AuditLogIntentActionEvent::create(std::move(context), std::move(operation));
    // The result of the send is dropped, so an error it returns does not stop the document work.
    // The send is still awaited, which keeps the first event ahead of the work.
    auto sent = channelutil::send_audit_event(new_event_context(), std::move(event));
    (void)co_await std::move(sent);
}

// The intent result a done item of kind `kind` carries, or nullptr.
const domain::IntentResult* result_of(const domain::DoneItem& item, domain::DoneItem::Kind kind) {
    // The kind is compared first, so a result of the right type from another sort of work is not
    // accepted. The pointer refers into the item and is valid only as long as the item lives.
    if (item.kind() != kind) return nullptr;
    const auto* result = item.result();
    return result ? std::get_if<domain::IntentResult>(result) : nullptr;
}

// Store and delete: a storage work item audited before and after; R is the intent result that means done.
template <class R>
Task<R> storage_work(domain::Intent intent, domain::AccountId account, domain::User user) {
    // The operation is built from the intent here because the intent is moved into the work item
    // below. The user is copied, as the second event needs it again.
    auto before = audit(user, account, domain::AuditLogOperation(intent));
    co_await std::move(before);
    auto handed = hand_over(domain::WorkItem::storage(std::move(intent)));
    auto done = co_await std::move(handed);
    if (!done) co_return commons::Err{done.error()};
    if (!*done) co_return commons::Err{MidLevelError::request_failed("Service work failed")};
    // Work that failed for a reason that may pass says so: the caller may keep its job for a later try.
    if ((*done)->transient)
        co_return commons::Err{MidLevelError::request_failed("Service work failed", (*done)->transient)};
    // Checked only after the transient reason, so work that failed for a passing reason is
    // reported as such even if it also carries a result.
    const auto* result = result_of((*done)->item, domain::DoneItem::Kind::Storage);
    const R* typed = result ? std::get_if<R>(result) : nullptr;
    if (!typed) co_return commons::Err{MidLevelError::invalid_response()};
    // A copy, since typed points into the done item held by this coroutine.
    R kept = *typed;
    // Reached only on success: work that fails leaves the first event without a second.
    auto after = audit(std::move(user), account, domain::AuditLogOperation(*result));
    co_await std::move(after);
    co_return kept;
}

bool names_another_host(std::string_view uri) {
    if (uri.size() < 7 || !commons::ascii_equals_lowered(uri.substr(0, 7), "file://")) return false;
    std::string_view authority = uri.substr(7);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (const auto port = authority.rfind(':'); port != std::string_view::npos) authority = authority.substr(0, port);
    return !authority.empty() && !commons::ascii_equals_lowered(authority, "localhost");
}

}  // namespace

std::string file_url_from_path(const fs::path& path) {
    return serviceutil::storage::file_uri(path);
}

std::optional<fs::path> path_from_file_url(std::string_view uri) {
    // Tested before the conversion, so that a path on another machine is not mistaken for a local
    // one of the same name.
    if (names_another_host(uri)) return std::nullopt;
    return serviceutil::datatransfer::path_from_uri(uri);
}

Task<commons::Uuid> store_document(domain::Document document, std::optional<fs::path> file, domain::AccountId account,
                                   domain::User user) {
    // Stays empty when there is no file, and the intent then carries no source URI.
    std::optional<std::string> source;
    if (file) source = file_url_from_path(*file);
    domain::Intent intent(domain::AddDocumentIntent{account, std::move(document), std::move(source)});
    auto work = storage_work<domain::AddDocumentIntentResult>(std::move(intent), account, user);
    auto done = co_await std::move(work);
    if (!done) co_return commons::Err{done.error()};
    // The id of the storage that took the document, not the document's own UUID.
    co_return done->primary_storage_id;
}

Task<void> delete_document(domain::Document document, domain::AccountId account, domain::User user) {
    domain::Intent intent(domain::DeleteDocumentIntent{account, std::move(document), domain::DocumentStatus::Deleted});
    auto work = storage_work<domain::DeleteDocumentIntentResult>(std::move(intent), account, user);
    auto done = co_await std::move(work);
    // Only the type of the result matters here, and storage_work() has already checked it; its
    // content is not passed on.
    if (!done) co_return commons::Err{done.error()};
    co_return MidLevelResult<void>{};
}

Task<fs::path> retrieve_document(commons::Uuid document, domain::AccountId account, domain::ProviderId provider) {
    domain::Intent intent(domain::RetrieveDocumentIntent{account, provider, document, true});
    auto handed = hand_over(domain::WorkItem::storage(std::move(intent)));
    auto done = co_await std::move(handed);
    if (!done) co_return commons::Err{done.error()};
    // An empty report ends in the invalid response at the bottom, whereas storage_work() turns the
    // same case into a failed request.
    if (*done && (*done)->item.kind() == domain::DoneItem::Kind::Storage && (*done)->item.result()) {
        const domain::DoneResult& reported = *(*done)->item.result();
        // A status in place of an intent result means the retrieval failed. Its text goes to the
        // log only, while the transient reason travels with the error so the caller can tell
        // whether a later try makes sense.
        if (const auto* status = std::get_if<domain::WorkItemStatus>(&reported)) {
            LOG_ERROR("Cannot retrieve document from storage: {}!", domain::debug_string(*status));
            co_return commons::Err{MidLevelError::request_failed("Cannot retrieve document", (*done)->transient)};
        }
        const auto* result = std::get_if<domain::IntentResult>(&reported);
        if (const auto* retrieved = result ? std::get_if<domain::RetrieveDocumentIntentResult>(result) : nullptr) {
            auto path = path_from_file_url(retrieved->uri);
            if (!path) {
                // A file on another machine is nothing this service can open.
                LOG_ERROR("Cannot retrieve document from storage: {} names another host!", retrieved->uri);
                co_return commons::Err{MidLevelError::request_failed("Cannot retrieve document")};
            }
            LOG_DEBUG("Retrieved document: {}", path->string());
            co_return std::move(*path);
        }
    }
    LOG_ERROR("Bad response!");
    co_return commons::Err{MidLevelError::invalid_response()};
}

Task<std::uint16_t> output_document(domain::Document document, domain::OutputPort port, domain::AccountId account,
                                    domain::User user) {
    domain::Intent intent(domain::PrintOutputIntent{account, std::move(document), std::move(port), {}, true});
    // As in storage_work(), the event is built before the intent is moved away, and the user is
    // copied for the second event.
    auto before = audit(user, account, domain::AuditLogOperation(intent));
    co_await std::move(before);
    auto handed = hand_over(domain::WorkItem::document_output(std::move(intent)));
    auto done = co_await std::move(handed);
    if (!done) co_return commons::Err{done.error()};
    // Document output answers with a status what failed before any print ("Cannot retrieve document!"): the
    // caller's error names it.
    const std::optional<commons::Transient> transient = *done ? (*done)->transient : std::nullopt;
    if (*done && (*done)->item.kind() == domain::DoneItem::Kind::DocumentOutput && (*done)->item.result())
        if (const auto* status = std::get_if<domain::WorkItemStatus>((*done)->item.result()))
            co_return commons::Err{MidLevelError::request_failed(status->message.value_or("Print failed"), transient)};
    // An empty report or an item of another kind leaves a null pointer here and ends as an invalid
    // response. The status was handled above because it is not an intent result and its message
    // would be lost.
    const auto* result = *done ? result_of((*done)->item, domain::DoneItem::Kind::DocumentOutput) : nullptr;
    const auto* printed = result ? std::get_if<domain::PrintOutputIntentResult>(result) : nullptr;
    if (!printed) co_return commons::Err{MidLevelError::invalid_response()};
    // Nothing printed, for a reason that may pass (the render ran out of disk): an error, not a printer's code.
    if (transient) co_return commons::Err{MidLevelError::request_failed("Print failed", transient)};
    // A missing result counts as code 0. Any other code is returned as a value too, not as an
    // error, so the caller has to look at it; the second audit event is sent either way.
    const std::uint16_t code = printed->result ? static_cast<std::uint16_t>(*printed->result) : 0;
    auto after = audit(std::move(user), account, domain::AuditLogOperation(*result));
    co_await std::move(after);
    co_return code;
}

}  // namespace morvik::midlevel::documentutil
