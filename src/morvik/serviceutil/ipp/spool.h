// A print job's document written into a file of its own as it arrives, for the IPP endpoint.
//
//     auto spooling = spool_document(temp_dir, std::move(first_bytes), request.body);
//     auto path = co_await std::move(spooling);   // <temp_dir>/<random UUID>, mode 0600
//
// The body is read piece by piece and written in batches of kSpoolBatch on the blocking pool, the next batch
// read while the last is written, so a job never sits in memory whole; the file is synced to disk before it
// is handed back. A failure, and a spool that is abandoned midway (its coroutine destroyed), removes the file:
// nothing partial stays in the temp folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "morvik/websupport/http.h"

namespace morvik::serviceutil::ipp {

inline constexpr std::size_t kSpoolBatch = 1024 * 1024;

// The file's path, or the failure's display text. A file that cannot be created fails with the system's
// text; a body that cannot be read or a write that fails is logged as "I/O error: <text>" first.
boost::asio::awaitable<commons::Result<std::filesystem::path, std::string>> spool_document(
    std::filesystem::path temp_dir, websupport::Bytes first, websupport::Body& body);

// Reads and drops what is left of a body, so the client is done sending when it is answered.
boost::asio::awaitable<void> drain(websupport::Body& body);

}  // namespace morvik::serviceutil::ipp
