// The service's operations on print documents that involve the print server's data layer or a server's
// storage service: add, update and save a document record, set its status or output port, find it, create a
// tag group, record a printed copy, and ask a storage service for a document's URI. Each sends one request
// through channelutil; while the service is offline the remoting proxy answers from the offline cache (the
// document writes are then queued there for the synchronisation).
//
//     auto found = co_await documentutil::find_document_by_uuid(context, uuid, true);   // optional<Document>
//     auto saved = co_await documentutil::save_document(context, document);           // done or the error
//
// A write counts as done only when the answer does not say otherwise (response.h: write_done). The
// operations on this client's own services (store, delete, retrieve, output) are in local_documents.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/uuid.h"
#include "domain/model/document.h"
#include "domain/model/ids.h"
#include "domain/model/ports.h"
#include "morvik/midlevel/channelutil.h"

namespace morvik::midlevel::documentutil {

inline constexpr std::string_view kLogTarget = "morvik::midlevel::documentutil";

template <class T>
using Task = boost::asio::awaitable<MidLevelResult<T>>;

// The provider id of a document: its details' provider id, 0 when it has no details.
domain::ProviderId provider_of(const domain::Document& document);

// The document as recorded: a copy whose storage details name `storage`.
Task<void> add_document(EventContextPtr context, domain::Document document, commons::Uuid storage);
Task<void> update_document(EventContextPtr context, domain::Document document, commons::Uuid storage);
// The document as it stands.
Task<void> save_document(EventContextPtr context, domain::Document document);
Task<void> set_document_status(EventContextPtr context, commons::Uuid document, domain::DocumentStatus status);
Task<void> set_document_output_port(EventContextPtr context, commons::Uuid document, domain::OutputPort port);

// The last document of the answer; none when the server knows none.
Task<std::optional<domain::Document>> find_document_by_uuid(EventContextPtr context, commons::Uuid document,
                                                            bool only_active);
// The URI under which the storage service `storage_service` serves the document.
Task<std::string> get_document_uri(EventContextPtr context, domain::AccountId account, commons::Uuid document,
                                   domain::ServiceId storage_service);
// The last tag group of the answer; none when the answer holds none.
Task<std::optional<domain::TagGroup>> create_tag_group(EventContextPtr context, std::vector<domain::Tag> tags);

// The copy of a document printed on `port`, as a record of its own: a new UUID, the status Printed, the page
// counts of what was printed (no colour pages when the job was grey or the device prints in monochrome, the
// counts times the copies).
domain::Document printed_copy(const domain::Document& document, const domain::OutputPort& port);
// Saves printed_copy() and then sets its output port.
Task<void> record_printed_copy(EventContextPtr context, domain::Document document, domain::OutputPort port);

}  // namespace morvik::midlevel::documentutil
