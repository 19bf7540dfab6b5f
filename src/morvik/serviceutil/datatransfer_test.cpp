/*
 * Checks both directions of the chunked transfer: which local path a URI names, what a data
 * directory serves, and what a download leaves in temp. ServeTest prepares a data directory and
 * runs serve_chunk against it. DownloadTest builds on that fixture and adds a fake server, which
 * records the requests and answers them from its files map unless its script supplies a reply. The
 * last test joins the two halves by letting read_chunk play the server for a download.
 */
#include "morvik/serviceutil/datatransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "clientapp/core/config.h"
#include "commons/testing/support.h"
#include "morvik/docstorage/docstorage.h"
#include "morvik/docstorage/test_support.h"
#include "morvik/serviceutil/test_support.h"

namespace morvik::serviceutil::datatransfer {
namespace {
namespace fs = std::filesystem;
using docstorage::testing::run;
using Failure = ChunkChannel::Failure;

// The fixed seed gives the same bytes on every run, and a shorter result is a prefix of a longer
// one. Each draw is cut to its low eight bits.
wire::Bytes random_bytes(std::size_t n) {
    std::mt19937 gen(11);
    wire::Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the caller goes on. A failed open or write raises nothing and shows only in a later
// comparison.
void write_file(const fs::path& path, const wire::Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The stream buffer iterators copy every byte, white space included. A file that cannot be opened
// reads as empty, so a test that expects an empty file has to check its existence separately.
wire::Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return wire::Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(PathFromUri, TakesTheLocalPathOfUrlsAndOtherTextAsItStands) {
    // Dot segments are resolved, percent-encoded ones too: /docs/%2e%2e/private/aad becomes
    // /private/aad, so confining a path is left to the serving step. A stray percent sign stays as
    // it is. A foreign host, an encoded NUL or a URL without a hierarchical path gives back the
    // whole text undecoded.
    const std::pair<const char*, const char*> cases[] = {
        {"file:///docs/a%20b", "/docs/a b"},
        {"/docs/a b", "/docs/a b"},
        {"file://localhost/docs/x", "/docs/x"},
        {"FILE://LOCALHOST/docs/x", "/docs/x"},
        {"http://localhost:8080/docs/x?q=1#part", "/docs/x"},
        {"file:/docs/x", "/docs/x"},
        {"file:///docs/%C3%A9t%C3%A9", "/docs/\xC3\xA9t\xC3\xA9"},
        {"file:///docs/a/../b/./c", "/docs/b/c"},
        {"file:///docs/%2e%2e/private/aad", "/private/aad"},
        {"file:///docs/100%", "/docs/100%"},
        {"file://printserver/docs/x", "file://printserver/docs/x"},
        {"file:///docs/x%00.pdf", "file:///docs/x%00.pdf"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"relative/name", "relative/name"},
        {"../private/aad", "../private/aad"},
    };
    for (const auto& [uri, path] : cases) EXPECT_EQ(path_from_uri(uri), fs::path(path)) << uri;
}

class ServeTest : public ::testing::Test {
protected:
    // The constructor body runs after the member initialisers below, so data_ already has its
    // value here.
    ServeTest() { EXPECT_FALSE(docstorage::prepare_directories(data_)); }

    // Runs the coroutine to its end. The id is the one that data() and io_error() put into their
    // expected responses, so comparing whole responses also proves that the id is echoed.
    domain::ChunkResponse serve(std::string uri, std::int32_t chunk) {
        return run(serve_chunk(domain::ChunkRequest{"transfer-1", chunk, std::move(uri)}, data_));
    }

    static domain::ChunkResponse data(std::int32_t num, wire::Bytes bytes) {
        return {"transfer-1", domain::chunk_result::Data{num, std::move(bytes)}};
    }
    static domain::ChunkResponse io_error() { return {"transfer-1", domain::chunk_result::Error{domain::ChunkError::IoError}}; }

    // Members are initialised in the order of declaration and each path is built from the one
    // before, so these three lines must keep their order.
    commons::testing::TempDir dir_;
    fs::path data_ = dir_ / "data";
    fs::path temp_ = data_ / "temp";
};

TEST_F(ServeTest, ChunksAreMebibytesFromTheirOffset) {
    // One byte more than a chunk gives all three shapes: chunk 0 is full, chunk 1 holds the last
    // byte, and chunk 2 starts at 2097152, past the end, and is empty.
    const wire::Bytes big = random_bytes(kChunkSize + 1);
    write_file(temp_ / "big", big);
    write_file(temp_ / "empty", {});
    write_file(temp_ / "a b", {'x', 'y'});
    struct Case {
        std::string uri;
        std::int32_t chunk;
        domain::ChunkResponse expected;
    };
    // The same file is reached by plain path, by file URL and by a localhost URL of another
    // scheme. With the host "elsewhere" the text is not turned into a local path and names no
    // file. A negative chunk number is an error, not an empty chunk.
    const Case cases[] = {
        {(temp_ / "empty").native(), 0, data(0, {})},
        {(temp_ / "big").native(), 0, data(0, wire::Bytes(big.begin(), big.begin() + kChunkSize))},
        {(temp_ / "big").native(), 1, data(1, {big.back()})},
        {(temp_ / "big").native(), 2, data(2, {})},
        {"file://" + (temp_ / "a%20b").native(), 0, data(0, {'x', 'y'})},
        {(temp_ / "a b").native(), 0, data(0, {'x', 'y'})},
        {"http://localhost" + (temp_ / "a b").native(), 0, data(0, {'x', 'y'})},
        {"file://elsewhere" + (temp_ / "a b").native(), 0, io_error()},
        {(temp_ / "big").native(), -1, io_error()},
    };
    for (const auto& c : cases) EXPECT_EQ(serve(c.uri, c.chunk), c.expected) << c.uri << " #" << c.chunk;
}

TEST_F(ServeTest, OffsetsBeyondTwoAndFourGibibytes) {
    // A sparse file with a marker at the start of each chunk: a 32-bit offset would read another place.
    const fs::path sparse = temp_ / "sparse";
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Chunk 3000 starts at 3145728000, above the signed 32-bit limit of 2147483647. Chunk 4096
    // starts at exactly 4294967296, which 32 bits would wrap to 0, while 4095 is the last chunk
    // below that border.
    const off_t chunks[] = {3000, 4095, 4096, 5000, 8191};
    for (const off_t chunk : chunks) {
        const std::string marker = "marker " + std::to_string(chunk);
        // Writing past the end leaves a hole that reads as zeros, so the file has a large size but
        // takes little disk space. The cast keeps the multiplication in off_t instead of mixing
        // signed and unsigned operands.
        ASSERT_EQ(::pwrite(fd, marker.data(), marker.size(), chunk * static_cast<off_t>(kChunkSize)),
                  static_cast<ssize_t>(marker.size()));
    }
    ::close(fd);
    for (const off_t chunk : chunks) {
        const auto response = serve(sparse.native(), static_cast<std::int32_t>(chunk));
        const auto* got = std::get_if<domain::chunk_result::Data>(&response.result);
        ASSERT_NE(got, nullptr) << chunk;
        EXPECT_EQ(got->num, chunk);
        // The file ends with the marker of chunk 8191, "marker 8191", which is 11 bytes long. The
        // earlier chunks are filled up to a full mebibyte by the zeros of the holes.
        ASSERT_EQ(got->data.size(), chunk == 8191 ? std::size_t{11} : kChunkSize) << chunk;
        const std::string marker = "marker " + std::to_string(chunk);
        EXPECT_EQ(std::string(got->data.begin(), got->data.begin() + static_cast<std::ptrdiff_t>(marker.size())),
                  marker)
            << chunk;
    }
    // Past the end of an 8 GiB file.
    const auto past = serve(sparse.native(), 8192);
    EXPECT_EQ(past, data(8192, {}));
}

TEST_F(ServeTest, OnlyTheServicesOwnDocumentsAreServed) {
    ASSERT_TRUE(docstorage::DocumentStore::open(data_));
    write_file(dir_ / "outside", {'s'});
    fs::create_symlink(dir_ / "outside", temp_ / "link-out");
    // Links that stay inside the shared directories are refused too: no link below them is followed.
    write_file(temp_ / "job", {'j'});
    fs::create_symlink(temp_ / "job", data_ / "documents" / "link-in");
    fs::create_symlink(temp_, data_ / "documents" / "dir-link");
    commons::testing::LogCapture log;
    // Each path is asked for both as plain text and as a file URL, because the URL form resolves
    // ".." before the file is opened and the plain form does not. A missing file gets the same
    // IoError as a refused one, so the reply does not tell them apart.
    for (const fs::path& path : {data_ / "private" / "aad", temp_ / ".." / "private" / "aad", temp_ / "link-out",
                                 dir_ / "outside", fs::path("/etc/passwd"), temp_ / "missing",
                                 data_ / "documents" / "link-in", data_ / "documents" / "dir-link" / "job"}) {
        EXPECT_EQ(serve(path.native(), 0), io_error()) << path;
        EXPECT_EQ(serve("file://" + path.native(), 0), io_error()) << path;
    }
    // Only the first line is checked for its reason, and it belongs to private/aad, the first path
    // in the list.
    const auto lines = log.lines_of(kLogTarget);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with("error|Read chunk error: Access refused: ")) << lines.front();
}

class DownloadTest : public ServeTest {
protected:
    commons::Result<fs::path, DownloadError> download(
        std::string uri, std::uint64_t limit = zepmorvik::config::kDefaultDownloadSizeLimit) {
        return run(download_file(target_, std::move(uri), temp_, server_, limit));
    }
    bool temp_is_empty() const { return fs::is_empty(temp_); }

    const commons::Uuid target_ = commons::Uuid::new_v4();
    std::shared_ptr<testing::FakeServer> server_ = std::make_shared<testing::FakeServer>();
};

TEST_F(DownloadTest, FetchesChunkByChunkIntoItsOwnFile) {
    // Two and a half chunks take four requests: two full chunks, one of 524288 bytes, and the
    // empty one that ends the transfer. A short chunk alone does not end it.
    const wire::Bytes doc = random_bytes(2 * kChunkSize + kChunkSize / 2);
    server_->files["file:///srv/doc.pdf"] = doc;
    auto downloaded = download("file:///srv/doc.pdf");
    ASSERT_TRUE(downloaded) << downloaded.error().text();
    EXPECT_EQ(read_file(*downloaded), doc);
    EXPECT_EQ(downloaded->parent_path(), temp_);
    struct stat st {};
    ASSERT_EQ(::stat(downloaded->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(server_->requests.size(), 4u);
    // The numbers must run from 0 without gap or repeat. The id sent in each request is also the
    // name of the file written, which ties the path returned to this transfer.
    for (std::size_t n = 0; n < 4; ++n) {
        const auto& request = server_->requests[n];
        EXPECT_EQ(request.target_host, target_);
        EXPECT_EQ(request.target_actor_path, "");
        EXPECT_FALSE(request.is_response);
        const auto& chunk = std::get<domain::ChunkRequest>(request.message);
        EXPECT_EQ(chunk.chunk_num, static_cast<std::int32_t>(n));
        EXPECT_EQ(chunk.uri, "file:///srv/doc.pdf");
        EXPECT_EQ(chunk.id, downloaded->filename().native());
    }
}

TEST_F(DownloadTest, AnEmptyFileDownloadsAsAnEmptyFile) {
    server_->files["empty"] = {};
    auto downloaded = download("empty");
    ASSERT_TRUE(downloaded);
    // read_file would return the same empty bytes for a missing file, so existence and size are
    // checked directly.
    EXPECT_TRUE(fs::is_regular_file(*downloaded));
    EXPECT_EQ(fs::file_size(*downloaded), 0u);
}

TEST_F(DownloadTest, TheServerCannotNameTheFileWritten) {
    server_->files["doc"] = {'a', 'b', 'c'};
    // The reply carries another id than the request, and one shaped like a path out of temp. The
    // download still succeeds, and the file keeps the name taken from its own id.
    server_->script = [this](const domain::ChunkRequest& chunk)
        -> std::optional<commons::Result<domain::RemoteDelivery, Failure>> {
        const wire::Bytes bytes = chunk.chunk_num == 0 ? wire::Bytes{'a', 'b', 'c'} : wire::Bytes{};
        return testing::FakeServer::answer(
            server_->requests.back(),
            domain::ChunkResponse{"../private/planted", domain::chunk_result::Data{chunk.chunk_num, bytes}});
    };
    auto downloaded = download("doc");
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(read_file(*downloaded), (wire::Bytes{'a', 'b', 'c'}));
    EXPECT_FALSE(fs::exists(data_ / "private" / "planted"));
}

TEST_F(DownloadTest, FailuresRemoveThePartialFile) {
    struct Case {
        const char* name;
        std::function<std::optional<commons::Result<domain::RemoteDelivery, Failure>>(const domain::ChunkRequest&)>
            second_chunk;
        DownloadError error;
    };
    // requests.back() is the request being answered, which relies on the fake server recording a
    // request before it runs the script.
    const auto reply = [this](domain::RemoteMessage message) {
        return testing::FakeServer::answer(server_->requests.back(), std::move(message));
    };
    // The cases cover each kind of DownloadError: a closed mailbox is a send error, a channel
    // error a receive error, a reply of another message type a protocol error, and an error chunk
    // an IoError whose text is the name of its code.
    const Case cases[] = {
        {"remoting actor gone", [](auto&) { return commons::Err{Failure::MailboxClosed}; },
         DownloadError(DownloadError::Kind::SendError)},
        {"no answer", [](auto&) { return commons::Err{Failure::ChannelError}; },
         DownloadError(DownloadError::Kind::ReceiveError)},
        {"refused", [&](auto&) { return reply(domain::remote_message::UnsupportedRemoteMessage{"Not implemented yet!"}); },
         DownloadError(DownloadError::Kind::ProtocolError)},
        {"error chunk",
         [&](const domain::ChunkRequest& c) { return reply(testing::FakeServer::error(c, domain::ChunkError::NotFound)); },
         DownloadError::io("NotFound")},
        {"unknown code",
         [&](const domain::ChunkRequest& c) { return reply(testing::FakeServer::error(c, domain::ChunkError::Unknown)); },
         DownloadError::io("Unknown")},
    };
    // Ten bytes more than a chunk, so a second request is due and the failure comes after a full
    // mebibyte was received. There is then a partial file to remove.
    server_->files["doc"] = random_bytes(kChunkSize + 10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->script = [&c](const domain::ChunkRequest& chunk)
            -> std::optional<commons::Result<domain::RemoteDelivery, Failure>> {
            // No value lets the fake server answer from its files, so the first chunk always
            // arrives and only the later request fails.
            if (chunk.chunk_num == 0) return std::nullopt;
            return c.second_chunk(chunk);
        };
        commons::testing::LogCapture log;
        auto downloaded = download("doc");
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error(), c.error);
        EXPECT_TRUE(temp_is_empty());
        const auto lines = log.lines_of(kLogTarget);
        EXPECT_NE(std::find(lines.begin(), lines.end(), fmt::format("error|Download error: {}", c.error.text())),
                  lines.end());
    }
}

// A server that never ends a transfer, or a file above the limit, stops the download before the chunk that
// would pass the limit is written; a file of exactly the limit comes whole.
TEST_F(DownloadTest, StopsAtTheSizeLimitAndRemovesThePartialFile) {
    // The limit is 2097252 bytes, not a multiple of the chunk size, so it is crossed inside the
    // third chunk.
    constexpr std::uint64_t kLimit = 2 * kChunkSize + 100;
    const wire::Bytes chunk = random_bytes(kChunkSize);
    server_->files["limit"] = random_bytes(kLimit);
    server_->files["limit+1"] = random_bytes(kLimit + 1);
    struct Case {
        const char* uri;
        bool endless;  // every chunk full, never the empty last one
        bool whole;
        std::size_t requests;
    };
    // At the limit, chunks of 1048576, 1048576 and 100 bytes and the empty one make four requests.
    // One byte more makes the third chunk 101 bytes, and the endless server's third chunk would
    // bring the total to 3145728, so both stop after three.
    const Case cases[] = {
        {"limit", false, true, 4},
        {"limit+1", false, false, 3},
        {"endless", true, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        // The cases share one server, so the recorded requests are cleared to keep the count per
        // case.
        server_->requests.clear();
        server_->script =
            [&](const domain::ChunkRequest& asked) -> std::optional<commons::Result<domain::RemoteDelivery, Failure>> {
            if (!c.endless) return std::nullopt;
            return testing::FakeServer::answer(
                server_->requests.back(),
                domain::ChunkResponse{asked.id, domain::chunk_result::Data{asked.chunk_num, chunk}});
        };
        commons::testing::LogCapture log;
        auto downloaded = download(c.uri, kLimit);
        EXPECT_EQ(server_->requests.size(), c.requests);
        if (c.whole) {
            ASSERT_TRUE(downloaded) << downloaded.error().text();
            EXPECT_EQ(read_file(*downloaded), server_->files[c.uri]);
            // Removes the complete file, because the later cases expect temp to be empty.
            fs::remove(*downloaded);
            continue;
        }
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error(), DownloadError::io("File too large"));
        EXPECT_TRUE(temp_is_empty()) << "the partial file is removed";
        const auto lines = log.lines_of(kLogTarget);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "error|Download error: File too large"), lines.end());
    }
}

// What one side stores and serves, the other downloads and reopens, byte for byte.
TEST_F(DownloadTest, StoredServedDownloadedAndReopenedIsIdentical) {
    // Two data locations stand for the two sides: holder stores and serves, data_ receives. Both
    // store the document under the same id, with encryption switched on, so the comparison at the
    // end covers both stores as well as the transfer.
    auto accounts = std::make_shared<docstorage::testing::FakeAccounts>();
    accounts->encryption = docstorage::StorageEncryption::Encrypted;
    const docstorage::Services services{accounts, std::make_shared<docstorage::testing::RecordingKeyCache>()};
    const fs::path holder = dir_ / "holder";
    ASSERT_FALSE(docstorage::prepare_directories(holder));
    const wire::Bytes doc = random_bytes(3 * kChunkSize + 77);
    write_file(dir_ / "job.pdf", doc);
    const auto id = commons::Uuid::new_v4();
    ASSERT_TRUE(run(docstorage::store_document(id, dir_ / "job.pdf", {holder, domain::AccountId(3)}, services)));
    auto opened = run(docstorage::load_document(id, {holder, domain::AccountId(3)}, services));
    ASSERT_TRUE(opened);

    server_->script = [&](const domain::ChunkRequest& chunk)
        -> std::optional<commons::Result<domain::RemoteDelivery, Failure>> {
        // The script must return its reply at once and cannot await, so it calls the blocking step
        // instead of serve_chunk. Passing holder makes that side's directories the ones served
        // from.
        return testing::FakeServer::answer(server_->requests.back(), read_chunk(chunk, holder));
    };
    // The path opened by load_document is what the other side asks for, so it has to lie where
    // read_chunk may serve it. With 77 bytes beyond three chunks, the last data chunk is a short
    // one.
    auto downloaded = download("file://" + opened->native());
    ASSERT_TRUE(downloaded) << downloaded.error().text();
    ASSERT_TRUE(run(docstorage::store_document(id, *downloaded, {data_, domain::AccountId(3)}, services)));
    auto reopened = run(docstorage::load_document(id, {data_, domain::AccountId(3)}, services));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(read_file(*reopened), doc);
}

}  // namespace
}  // namespace morvik::serviceutil::datatransfer
