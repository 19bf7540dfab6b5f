/*
 * Wraps document and tag group operations into request values, sends them through channelutil and
 * turns the answers into typed results. The writes pass through write(), which reduces an answer
 * to done or an error, while the lookups unwrap a list with expect() and keep its last entry.
 * get_document_uri goes another way, as a work item for a named service. The coroutines take their
 * arguments by value: an asio awaitable starts only when it is awaited, so it must own what it
 * uses.
 */
#include "morvik/midlevel/documentutil.h"

#include <utility>

#include "domain/json/printer_config.h"
#include "morvik/midlevel/response.h"

namespace morvik::midlevel::documentutil {
namespace asio = boost::asio;
namespace mr = domain::midlevel_request;
namespace rs = domain::midlevel_response;

namespace {

// One data-layer request without a context of its own (channelutil stamps the caller's).
domain::MidLevelRequest request_of(domain::MidLevelRequestType type) {
    return domain::MidLevelRequest{std::move(type), std::nullopt};
}

Task<void> write(EventContextPtr context, domain::MidLevelRequestType type) {
    auto answer = channelutil::request(std::move(context), request_of(std::move(type)));
    co_return write_done(co_await std::move(answer));
}

// Replaces the storage details as a whole, so whatever the document carried there before is
// dropped; its other fields stay as they were.
domain::Document with_storage(domain::Document document, const commons::Uuid& storage) {
    document.storage_details = domain::StorageDetails{storage};
    return document;
}

}  // namespace

domain::ProviderId provider_of(const domain::Document& document) {
    return document.document_details ? document.document_details->provider_id : domain::ProviderId{0};
}

Task<void> add_document(EventContextPtr context, domain::Document document, commons::Uuid storage) {
    // Read before the document is moved into the request, since its details cannot be relied on
    // afterwards. A document without details goes out with provider 0.
    const auto provider = provider_of(document);
    domain::MidLevelRequestType type(mr::AddDocument{provider, with_storage(std::move(document), storage)});
    auto done = write(std::move(context), std::move(type));
    co_return co_await std::move(done);
}

Task<void> update_document(EventContextPtr context, domain::Document document, commons::Uuid storage) {
    const auto provider = provider_of(document);
    domain::MidLevelRequestType type(mr::UpdateDocument{provider, with_storage(std::move(document), storage)});
    auto done = write(std::move(context), std::move(type));
    co_return co_await std::move(done);
}

Task<void> save_document(EventContextPtr context, domain::Document document) {
    const auto provider = provider_of(document);
    domain::MidLevelRequestType type(mr::SaveDocument{provider, std::move(document)});
    auto done = write(std::move(context), std::move(type));
    co_return co_await std::move(done);
}

Task<void> set_document_status(EventContextPtr context, commons::Uuid document, domain::DocumentStatus status) {
    domain::MidLevelRequestType type(mr::SetDocumentStatus{document, status});
    auto done = write(std::move(context), std::move(type));
    co_return co_await std::move(done);
}

Task<void> set_document_output_port(EventContextPtr context, commons::Uuid document, domain::OutputPort port) {
    domain::MidLevelRequestType type(mr::SetDocumentOutputPort{document, std::move(port)});
    auto done = write(std::move(context), std::move(type));
    co_return co_await std::move(done);
}

Task<std::optional<domain::Document>> find_document_by_uuid(EventContextPtr context, commons::Uuid document,
                                                            bool only_active) {
    auto answer = channelutil::request(std::move(context), request_of(mr::FindDocumentByUuid{document, only_active}));
    auto documents = expect<rs::Documents>(co_await std::move(answer), kLogTarget);
    // A failed query stays distinct from an unknown document: the first is an error, the second a
    // successful result holding an empty optional.
    if (!documents) co_return commons::Err{documents.error()};
    co_return last(std::move(documents->documents));
}

Task<std::string> get_document_uri(EventContextPtr context, domain::AccountId account, commons::Uuid document,
                                   domain::ServiceId storage_service) {
    auto item = domain::WorkItem::storage(domain::Intent(domain::GetDocumentUriIntent{account, document}));
    auto answer = channelutil::submit_work(std::move(context), storage_service, std::move(item));
    auto done = co_await std::move(answer);
    if (!done) co_return commons::Err{done.error()};
    // Only a storage done item whose result is an intent result of the URI type gives a value.
    // Another kind, a null result or another intent's result falls through to the invalid response
    // at the end.
    if (done->done_item.kind() == domain::DoneItem::Kind::Storage) {
        const auto* result = done->done_item.result();
        if (const auto* intent = result ? std::get_if<domain::IntentResult>(result) : nullptr)
            if (const auto* uri = std::get_if<domain::GetDocumentUriIntentResult>(intent)) co_return uri->uri;
    }
    co_return commons::Err{MidLevelError::invalid_response()};
}

Task<std::optional<domain::TagGroup>> create_tag_group(EventContextPtr context, std::vector<domain::Tag> tags) {
    auto answer = channelutil::request(std::move(context), request_of(mr::CreateTagGroup{std::move(tags)}));
    auto groups = expect<rs::TagGroups>(co_await std::move(answer), kLogTarget);
    if (!groups) co_return commons::Err{groups.error()};
    co_return last(std::move(groups->groups));
}

// Without document details only the UUID and the status change. The copies field itself is kept,
// so applying this to its own result would multiply the counts again.
domain::Document printed_copy(const domain::Document& document, const domain::OutputPort& port) {
    domain::Document copy = document;
    copy.uuid = commons::Uuid::new_v4();
    copy.status = domain::DocumentStatus::Printed;
    if (auto& details = copy.document_details) {
        if (details->grayscale) {
            // The port's configuration is read only when the job is not already grey. Without a
            // readable configuration the colour count stays as it is.
            details->color_pages = 0;
        } else if (const auto config = domain::json::PrinterConfig::read_opt(port.configuration);
                   config && config->mono_device) {
            details->color_pages = 0;
        }
        // With 10 pages, 4 of them in colour, and 3 copies, the record gets 30 and 12; printed in
        // grey it gets 30 and 0. A copies value of 0 or 1 leaves the counts alone, so 0 cannot
        // wipe them out.
        if (details->copies > 1) {
            details->total_pages *= details->copies;
            details->color_pages *= details->copies;
        }
    }
    return copy;
}

// The port is set on the new UUID, not on the source document's, so the copy has to be saved
// first. If saving fails, its error is returned and no port request is sent. If setting the port
// fails, that error is returned although the copy is already saved.
Task<void> record_printed_copy(EventContextPtr context, domain::Document document, domain::OutputPort port) {
    auto copy = printed_copy(document, port);
    const auto uuid = copy.uuid;
    auto saving = save_document(context, std::move(copy));
    auto saved = co_await std::move(saving);
    if (!saved) co_return saved;
    auto set = set_document_output_port(std::move(context), uuid, std::move(port));
    co_return co_await std::move(set);
}

}  // namespace morvik::midlevel::documentutil
