// A print job's document written into a file of its own as it arrives, for the IPP endpoint.
//
//     auto spooling = spool_document(temp_dir, std::move(first_bytes), request.body, limits);
//     auto path = co_await std::move(spooling);   // <temp_dir>/<random UUID>, mode 0600
//
// The body is read piece by piece and written in batches of kSpoolBatch on the blocking pool, the next batch
// read while the last is written, so a job never sits in memory whole; the file is synced to disk before it
// is handed back. A failure, and a spool that is abandoned midway (its coroutine destroyed), removes the file:
// nothing partial stays in the temp folder.
//
// Any local user may print, so what one job takes of the data location's disk is bounded (SpoolLimits): a
// document larger than max_size is refused as soon as it grows past it, and a job is refused, before its file
// is made and before each batch is written, when the temp folder's file system has too little room for what the
// job will need there: the batch, a stored copy of everything spooled so far (the trigger chain's store writes
// one of the same size), and min_free bytes still free after both. A job that is answered had the room to be
// kept; one refused stays with its print system, which sends it again later. The rest of a refused body is left
// unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "commons/transient.h"
#include "morvik/websupport/http.h"

namespace morvik::serviceutil::ipp {

inline constexpr std::size_t kSpoolBatch = 1024 * 1024;
// Far above the largest real job, which is some hundred megabytes.
inline constexpr std::uint64_t kDefaultMaxJobSize = 2ull * 1024 * 1024 * 1024;
// What the logs, the offline cache and the renderer's output still need once a job is spooled and stored.
inline constexpr std::uint64_t kDefaultMinFreeSpace = 256ull * 1024 * 1024;

struct SpoolLimits {
    std::uint64_t max_size = kDefaultMaxJobSize;
    std::uint64_t min_free = kDefaultMinFreeSpace;
    // commons::available_space; a free space that cannot be told does not stop a job.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space = commons::available_space;
};

struct SpoolError {
    enum class Kind : std::uint8_t {
        Failed,    // the file, the body or a write failed
        TooLarge,  // the document is larger than max_size
        NoSpace,   // the disk is too full for it
    };
    Kind kind = Kind::Failed;
    std::string text;  // the display text
};

// The file's path, or why there is none. A file that cannot be created fails with the system's text; a body that
// cannot be read or a write that fails is logged as "I/O error: <text>" first; a job refused by the limits is
// logged at warn level.
boost::asio::awaitable<commons::Result<std::filesystem::path, SpoolError>> spool_document(
    std::filesystem::path temp_dir, websupport::Bytes first, websupport::Body& body, const SpoolLimits& limits = {});

// Reads and drops what is left of a body, so the client is done sending when it is answered.
boost::asio::awaitable<void> drain(websupport::Body& body);

}  // namespace morvik::serviceutil::ipp
