/*
 * Moves files in numbered chunks between a serving and a fetching side. The server turns the
 * request's URI into a path, reads one chunk of a shared file and answers with data or an error.
 * The fetcher asks for chunks 0, 1, 2 and so on and appends them to a new temporary file until an
 * empty chunk comes. The server keeps nothing between chunks, as each request carries the URI and
 * the number. Disk work goes through runtime::spawn_blocking, and a failed download removes its
 * file.
 */
#include "morvik/serviceutil/datatransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "clientapp/core/config.h"
#include "commons/ascii.h"
#include "commons/log.h"
#include "morvik/docstorage/docstorage.h"
#include "morvik/zedf/files.h"
#include "runtime/task.h"

namespace morvik::serviceutil::datatransfer {
namespace fs = std::filesystem;

namespace {

using Response = domain::ChunkResponse;

// errno holds the last failure, so call this right after the failing call, before another one
// changes it.
std::string last_error_text() {
    return std::error_code(errno, std::system_category()).message();
}

bool is_scheme_char(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes one segment; a malformed escape stays as it is. None when it decodes to a NUL.
std::optional<std::string> decode_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        // The bound needs both digits inside the segment: "%41" becomes "A", while "%4" at the end
        // is copied as it is.
        if (segment[i] == '%' && i + 2 < segment.size()) {
            const int high = hex_value(segment[i + 1]);
            const int low = hex_value(segment[i + 2]);
            if (high >= 0 && low >= 0) {
                const char c = static_cast<char>(high * 16 + low);
                if (c == '\0') return std::nullopt;
                out.push_back(c);
                i += 2;
                continue;
            }
        }
        out.push_back(segment[i]);
    }
    return out;
}

// The URL's path, when the text is an absolute URL with a hierarchical path on this host.
std::optional<fs::path> url_path(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    // A plain path fails here even with a colon in it: "/tmp/a:b" starts with a slash, which no
    // scheme may do. path_from_uri then uses the text unchanged.
    for (std::size_t i = 0; i < colon; ++i)
        if (!is_scheme_char(text[i], i == 0)) return std::nullopt;
    std::string_view rest = text.substr(colon + 1);
    // Cut before decoding, so an escaped "%3F" stays part of the file name while a bare "?" ends
    // the path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        // The last colon starts a port unless a "]" follows it: "[::1]:80" loses ":80", and
        // "[::1]" keeps its inner colons.
        if (const auto port = authority.rfind(':');
            port != std::string_view::npos && authority.find(']', port) == std::string_view::npos)
            authority = authority.substr(0, port);
        if (!authority.empty() && !commons::ascii_equals_lowered(authority, "localhost")) return std::nullopt;
    }
    if (!rest.starts_with('/')) return std::nullopt;

    // Segments decoded one by one, with "." and ".." applied as a URL parser does.
    std::vector<std::string> segments;
    // The bound includes rest.size() so that a final slash yields an empty last segment: "/a/"
    // gives "a" and "", joined again to "/a/".
    for (std::size_t start = 1; start <= rest.size();) {
        const auto end = std::min(rest.find('/', start), rest.size());
        auto segment = decode_segment(rest.substr(start, end - start));
        if (!segment) return std::nullopt;
        if (*segment == "..") {
            // The check keeps a ".." at the root from popping an empty vector: "/../a" gives "/a".
            if (!segments.empty()) segments.pop_back();
        } else if (*segment != ".") {
            segments.push_back(std::move(*segment));
        }
        // A final "." or ".." names a directory, so the slash is kept: "/a/b/.." pops "b" and adds
        // an empty segment, giving "/a/".
        if (end == rest.size() && (*segment == "." || *segment == "..")) segments.emplace_back();
        start = end + 1;
    }
    std::string path;
    for (const auto& segment : segments) path += "/" + segment;
    return fs::path(path.empty() ? "/" : path);
}

// The reason goes to the log; the asker gets just IoError.
Response io_error(const domain::ChunkRequest& request, std::string_view why) {
    LOG_ERROR("Read chunk error: {}", why);
    return Response{request.id, domain::chunk_result::Error{domain::ChunkError::IoError}};
}

}  // namespace

std::string_view DownloadError::text() const noexcept {
    switch (kind_) {
    case Kind::SendError: return "Channel send error";
    case Kind::ReceiveError: return "Channel receive error";
    case Kind::ProtocolError: return "Protocol error";
    case Kind::IoError: return text_;
    }
    return "Unknown";
}

std::string_view chunk_error_name(domain::ChunkError error) noexcept {
    switch (error) {
    case domain::ChunkError::NotFound: return "NotFound";
    case domain::ChunkError::IoError: return "IoError";
    case domain::ChunkError::InternalError: return "InternalError";
    default: return "Unknown";
    }
}

fs::path path_from_uri(std::string_view uri) {
    if (auto path = url_path(uri)) return *path;
    return fs::path(uri);
}

Response read_chunk(const domain::ChunkRequest& request, const fs::path& data_location) {
    if (request.chunk_num < 0) return io_error(request, "Invalid argument: negative chunk number");
    auto opened = docstorage::open_shared_file(data_location, path_from_uri(request.uri));
    if (!opened) return io_error(request, opened.error().text());
    const int fd = opened->fd();
    // Both factors are widened before the multiplication, so a high chunk number is not multiplied
    // as a 32-bit value.
    const off_t start = static_cast<off_t>(request.chunk_num) * static_cast<off_t>(kChunkSize);
    wire::Bytes data(kChunkSize);
    std::size_t filled = 0;
    // pread may return less than asked, so reading goes on until the chunk is full or the file
    // ends. A chunk cut short in mid-file would leave a gap, since the next chunk's offset counts
    // this one as full.
    while (filled < data.size()) {
        const ssize_t n = ::pread(fd, data.data() + filled, data.size() - filled, start + static_cast<off_t>(filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_error(request, last_error_text());
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    // Past the end of the file this leaves zero bytes, which fetch takes as the end. A file of two
    // and a half chunks thus takes four requests: two full, one half, one empty.
    data.resize(filled);
    return Response{request.id, domain::chunk_result::Data{request.chunk_num, std::move(data)}};
}

asio::awaitable<Response> serve_chunk(domain::ChunkRequest request) {
    co_return co_await serve_chunk(std::move(request), zepmorvik::config::current()->data_location);
}

asio::awaitable<Response> serve_chunk(domain::ChunkRequest request, fs::path data_location) {
    // Copied before the request moves into the job, as the error answer below still needs it.
    std::string id = request.id;
    auto reading = [request = std::move(request), data_location = std::move(data_location)] {
        return read_chunk(request, data_location);
    };
    auto job = runtime::spawn_blocking(std::move(reading));
    auto read = co_await std::move(job).join();
    if (!read) {
        LOG_ERROR("Read chunk error: {}", read.error());
        co_return Response{std::move(id), domain::chunk_result::Error{domain::ChunkError::InternalError}};
    }
    co_return std::move(read).value();
}

namespace {

using DownloadResult = commons::Result<fs::path, DownloadError>;

std::optional<DownloadError> create_empty(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, zedf::kFileMode);
    if (fd < 0) return DownloadError::io(last_error_text());
    ::close(fd);
    return std::nullopt;
}

// Opened again for each chunk, so that no handle stays open between chunks.
std::optional<DownloadError> append(const fs::path& path, const wire::Bytes& data) {
    // There is no O_CREAT: if the file has gone between chunks, the download fails instead of
    // going on with a file that lacks its start.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return DownloadError::io(last_error_text());
    const auto error = zedf::write_all(fd, data);
    if (::close(fd) != 0 && !error) return DownloadError::io(last_error_text());
    if (error) return DownloadError::io(error.message());
    return std::nullopt;
}

// Waits for a file step run as a blocking job. A job that itself fails becomes an IoError too, so
// callers have one kind of result to test.
template <class F>
asio::awaitable<std::optional<DownloadError>> blocking(F work) {
    auto job = runtime::spawn_blocking(std::move(work));
    auto done = co_await std::move(job).join();
    if (!done) co_return DownloadError::io(std::string(runtime::to_string(done.error())));
    co_return std::move(done).value();
}

asio::awaitable<DownloadResult> fetch(commons::Uuid target, std::string uri, fs::path path,
                                      std::shared_ptr<ChunkChannel> channel, std::uint64_t size_limit) {
    auto creating = [path] { return create_empty(path); };
    if (auto failed = co_await blocking(std::move(creating))) co_return commons::Err{std::move(*failed)};

    const std::string id = path.filename().native();
    std::uint64_t written = 0;
    for (std::int32_t n = 0;; ++n) {
        LOG_DEBUG("Sending chunk request #{}", n);
        auto request = domain::RemoteDelivery::create(domain::ChunkRequest{id, n, uri}, target);
        auto asking = channel->ask(std::move(request));
        auto reply = co_await std::move(asking);
        if (!reply) {
            co_return commons::Err{DownloadError(reply.error() == ChunkChannel::Failure::MailboxClosed
                                                     ? DownloadError::Kind::SendError
                                                     : DownloadError::Kind::ReceiveError)};
        }
        auto* response = std::get_if<domain::ChunkResponse>(&reply->message);
        if (response == nullptr) co_return commons::Err{DownloadError(DownloadError::Kind::ProtocolError)};
        if (const auto* error = std::get_if<domain::chunk_result::Error>(&response->result))
            co_return commons::Err{DownloadError::io(std::string(chunk_error_name(error->error)))};
        auto& chunk = std::get<domain::chunk_result::Data>(response->result);
        if (chunk.data.empty()) {
            LOG_DEBUG("End of data!");
            co_return path;
        }
        // written never exceeds size_limit, so the subtraction cannot wrap. With a limit of 100
        // and 60 written, 40 bytes pass and 41 are refused; at 100 just the empty end chunk is
        // accepted.
        if (chunk.data.size() > size_limit - written) {
            LOG_ERROR("The download of {} passes the download-size-limit of {} bytes", uri, size_limit);
            co_return commons::Err{DownloadError::io("File too large")};
        }
        // The next ++n would overflow the signed chunk number.
        if (n == std::numeric_limits<std::int32_t>::max())
            co_return commons::Err{DownloadError::io("File too large")};
        // Counted before the data is moved out below, after which its size can no longer be relied
        // on.
        written += chunk.data.size();
        LOG_DEBUG("Appending data to temp file");
        auto appending = [path, data = std::move(chunk.data)] { return append(path, data); };
        if (auto failed = co_await blocking(std::move(appending))) co_return commons::Err{std::move(*failed)};
    }
}

}  // namespace

asio::awaitable<DownloadResult> download_file(commons::Uuid target, std::string uri, fs::path temp_dir,
                                              std::shared_ptr<ChunkChannel> channel, std::uint64_t size_limit) {
    LOG_DEBUG("Download file request: {}: {}", target, uri);
    const fs::path path = temp_dir / commons::Uuid::new_v4().to_string();
    auto fetching = fetch(target, std::move(uri), path, std::move(channel), size_limit);
    auto fetched = co_await std::move(fetching);
    if (!fetched) {
        LOG_ERROR("Download error: {}", fetched.error());
        // The result of unlink is ignored: the file may not exist if creating it failed, and the
        // download's own error is the one to return.
        auto removing = [path]() -> std::optional<DownloadError> {
            ::unlink(path.c_str());
            return std::nullopt;
        };
        co_await blocking(std::move(removing));
    }
    co_return fetched;
}

}  // namespace morvik::serviceutil::datatransfer
