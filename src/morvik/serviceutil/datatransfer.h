// Chunked file transfer with the print server: numbered chunks of 1 MiB carried by ChunkRequest and
// ChunkResponse messages, in both directions.
//
//     // Serving: the dispatcher answers each server ChunkRequest with
//     auto response = co_await datatransfer::serve_chunk(request);
//     // Downloading into <data location>/temp:
//     auto path = co_await datatransfer::download_file(server, "file:///srv/doc.pdf", temp_dir, channel, limit);
//
// Chunk n covers the bytes from n x 1048576 (in 64 bits) for up to 1048576 bytes; a chunk at or past
// the end is empty, and the first empty chunk ends a transfer. Only the service's own documents are
// served: the named file must be a regular file inside <data location>/documents or temp, reached
// through no link (docstorage::open_shared_file), so private/ and everything else answers IoError. A
// download is written to a file named by the transfer id the service draws, never by a name the server
// sends, and stops at the download limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "commons/result.h"
#include "commons/uuid.h"
#include "domain/model/remote_message.h"
#include "domain/model/remoting.h"

namespace morvik::serviceutil::datatransfer {

namespace asio = boost::asio;

inline constexpr std::string_view kLogTarget = "morvik::serviceutil::datatransfer";
inline constexpr std::size_t kChunkSize = 1048576;

// The way to the server that a download needs: one two-way request at a time, awaited. The remoting
// actor's Ask (no time-out option: 120 s, no reconnect) is the implementation the channel provides.
class ChunkChannel {
public:
    enum class Failure : std::uint8_t {
        MailboxClosed,  // the remoting actor is gone
        ChannelError,   // the Ask answered a channel error: offline, no reply in time, connection dropped
    };

    virtual ~ChunkChannel() = default;
    // Sends the request delivery and awaits the server's reply delivery.
    virtual asio::awaitable<commons::Result<domain::RemoteDelivery, Failure>> ask(domain::RemoteDelivery request) = 0;
};

// Why a download failed; the display texts are the channel error's.
class DownloadError {
public:
    enum class Kind : std::uint8_t {
        SendError,      // "Channel send error"
        ReceiveError,   // "Channel receive error"
        ProtocolError,  // "Protocol error": the reply was no chunk response
        IoError,        // its own text: an error chunk's code name, or the temporary file's error
    };

    explicit DownloadError(Kind kind) : kind_(kind) {}
    static DownloadError io(std::string text) { return DownloadError(Kind::IoError, std::move(text)); }

    Kind kind() const noexcept { return kind_; }
    std::string_view text() const noexcept;

    friend bool operator==(const DownloadError&, const DownloadError&) = default;

private:
    DownloadError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// "NotFound", "IoError", "InternalError", otherwise "Unknown".
std::string_view chunk_error_name(domain::ChunkError error) noexcept;

// The path a URI names: for an absolute URL with a hierarchical path and no host or the host
// "localhost" (whatever its scheme), its path with each segment percent-decoded; otherwise the text
// itself. Also how the storage service reads the sources of its intents.
std::filesystem::path path_from_uri(std::string_view uri);

// One chunk of the local file the request names, read on the blocking pool. Never fails: a file that is
// refused, missing or unreadable answers Error(IoError), logged "Read chunk error: " + why.
asio::awaitable<domain::ChunkResponse> serve_chunk(domain::ChunkRequest request);
asio::awaitable<domain::ChunkResponse> serve_chunk(domain::ChunkRequest request, std::filesystem::path data_location);
// The blocking step itself.
domain::ChunkResponse read_chunk(const domain::ChunkRequest& request, const std::filesystem::path& data_location);

// Fetches the file `uri` from the server, one chunk request at a time addressed to `target`, into
// <temp_dir>/<transfer id> (mode 0600, created empty first, so an empty file downloads as an empty
// file), and returns that path. A file that would grow past `size_limit` bytes (the configuration's
// download-size-limit) fails with IoError "File too large" before the chunk that crosses it is written: a
// server that never sends the last, empty chunk cannot fill the data location. On any failure the partial
// file is removed.
asio::awaitable<commons::Result<std::filesystem::path, DownloadError>> download_file(
    commons::Uuid target, std::string uri, std::filesystem::path temp_dir, std::shared_ptr<ChunkChannel> channel,
    std::uint64_t size_limit);

}  // namespace morvik::serviceutil::datatransfer

template <>
struct fmt::formatter<morvik::serviceutil::datatransfer::DownloadError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const morvik::serviceutil::datatransfer::DownloadError& error, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text(), ctx);
    }
};
