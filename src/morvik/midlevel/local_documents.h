// The document operations that run on this client's own services rather than on the server's data layer:
// store a document in local storage, delete it, retrieve it, and output it on a printer. Each hands one work
// item to the service master (morvik/actor/servicemaster.h), which routes it to the storage service or to
// document output, and waits for the done item. Store, delete and output report intent-action audit events
// before and after the work, in the name of the user of the account; their delivery is not awaited beyond
// the proxy taking them.
//
//     auto storage = co_await documentutil::store_document(document, temp_file, account, user);  // its UUID
//     auto code = co_await documentutil::output_document(document, port, account, user);        // 0: printed
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commons/uuid.h"
#include "domain/model/accounts.h"
#include "domain/model/document.h"
#include "domain/model/ids.h"
#include "domain/model/ports.h"
#include "morvik/midlevel/documentutil.h"

namespace morvik::midlevel::documentutil {

// "file://" followed by the absolute path, each segment percent-encoded; a path that is not absolute as it
// stands.
std::string file_url_from_path(const std::filesystem::path& path);
// The local path a URI names: the decoded path of a URL without a host or with the host "localhost", the
// text itself when it is no URL with a hierarchical path. A file URL naming another host names no local
// file: none.
std::optional<std::filesystem::path> path_from_file_url(std::string_view uri);

// The primary storage id of the stored document. No done item, or a failure that may pass (the store's disk
// was full): RequestFailed "Service work failed", the latter with its reason.
Task<commons::Uuid> store_document(domain::Document document, std::optional<std::filesystem::path> file,
                                   domain::AccountId account, domain::User user);
// The document left Deleted in local storage. No done item: RequestFailed "Service work failed".
Task<void> delete_document(domain::Document document, domain::AccountId account, domain::User user);
// The local file of a stored document. A storage that answers with a status: RequestFailed "Cannot retrieve
// document".
Task<std::filesystem::path> retrieve_document(commons::Uuid document, domain::AccountId account,
                                              domain::ProviderId provider);
// The print result code: 0 Ok, 1 IoError, 2 NetworkError, 3 ConfigError, 4 DeviceError, 5 NotReady; a result
// without a code is 0. A status answer (nothing printed) is RequestFailed with its message; a failure that may
// pass (the fetch or the render ran out of disk) is RequestFailed with its reason, whatever the answer's form.
Task<std::uint16_t> output_document(domain::Document document, domain::OutputPort port, domain::AccountId account,
                                    domain::User user);

}  // namespace morvik::midlevel::documentutil
