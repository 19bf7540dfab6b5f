/*
 * Checks the upload body byte for byte against multipart text written out by hand, and the errors
 * and names that are settled before sending. The streaming tests write a file to a temporary
 * directory, open it with a fixed boundary so that the expected text is known, and let drain()
 * read it to the end. The sizes drain() records show how well each buffer was filled.
 */
#include "zepapi/multipart.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace zepapi {
namespace {

// The temporary stream closes at the end of the statement, so the content is written out before a
// test opens the file.
void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Everything the body yields, read with buffers of `room` bytes; each read's size in `pieces`.
std::string drain(BodyStream& body, std::size_t room, std::vector<std::size_t>& pieces) {
    std::string out;
    std::vector<char> buffer(room);
    for (;;) {
        auto read = body.read(buffer);
        EXPECT_TRUE(read) << read.error();
        // A read of 0 is the end of the body and not a piece, so it is not recorded.
        if (!read || *read == 0) return out;
        pieces.push_back(*read);
        out.append(buffer.data(), *read);
    }
}

TEST(MultipartUpload, StreamsTheTextPartsAndTheFileFillingEachRead) {
    const commons::testing::TempDir dir;
    // Grows by eight digits a round until it reaches 82,020 bytes, so it ends at 82,024: twenty
    // whole pieces and 104 bytes. The odd multiplier keeps the groups distinct, so a lost,
    // repeated or swapped piece shows.
    std::string content;
    for (int i = 0; content.size() < 20 * kUploadPiece + 100; ++i)
        content += fmt::format("{:08x}", i * 2654435761u);
    write_file(dir / "job", content);

    const FormPairs fields = {{"username", "anna"}, {"portname", "17"}, {"title", "a\r\nb"}, {"providerid", "0"}};
    const std::string expected =
        "--b0undary\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\nanna\r\n"
        "--b0undary\r\nContent-Disposition: form-data; name=\"portname\"\r\n\r\n17\r\n"
        "--b0undary\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\na\r\nb\r\n"
        "--b0undary\r\nContent-Disposition: form-data; name=\"providerid\"\r\n\r\n0\r\n"
        "--b0undary\r\nContent-Disposition: form-data; name=\"data\"; filename=\"job\"\r\n\r\n" +
        content + "\r\n--b0undary--\r\n";
    // libcurl's buffer for a chunked body (64 KiB less the chunk's framing), a piece, and odd sizes.
    for (const std::size_t room : {std::size_t{65524}, kUploadPiece, std::size_t{10000}, std::size_t{7}}) {
        // A body can be read through once, so each buffer size gets a fresh one.
        auto body = MultipartUpload::open(fields, "data", dir / "job", "b0undary");
        ASSERT_TRUE(body) << body.error();
        EXPECT_EQ((*body)->content_type(), "multipart/form-data; boundary=b0undary");
        std::vector<std::size_t> pieces;
        EXPECT_EQ(drain(**body, room, pieces), expected) << room;
        // Each read but the last leaves less room than a piece: the chunks go out full.
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
            EXPECT_LT(room - pieces[i], kUploadPiece) << room << " read " << i;
    }
}

TEST(MultipartUpload, SendsAnEmptyFileAndEscapesQuotesAndLineBreaksInNames) {
    const commons::testing::TempDir dir;
    write_file(dir / "a \"b\"\r\nc", "");
    auto body = MultipartUpload::open({{"x\"y", "v"}}, "data", dir / "a \"b\"\r\nc", "B");
    ASSERT_TRUE(body) << body.error();
    std::vector<std::size_t> pieces;
    // With 4,096 bytes the head leaves less than a piece free and goes out alone; the next read
    // meets the end of the empty file and sends the tail.
    EXPECT_EQ(drain(**body, 4096, pieces),
              "--B\r\nContent-Disposition: form-data; name=\"x%22y\"\r\n\r\nv\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"data\"; filename=\"a %22b%22%0D%0Ac\"\r\n\r\n"
              "\r\n--B--\r\n");
}

TEST(MultipartUpload, RefusesWhatCannotBeReadBeforeSending) {
    const commons::testing::TempDir dir;
    const std::pair<std::filesystem::path, std::string_view> cases[] = {
        {dir / "missing", "No such file or directory"},
        {dir.path(), "Is a directory"},
    };
    // The missing file fails in the system's open; the directory opens read-only and is refused by
    // the type check after it.
    for (const auto& [path, error] : cases) {
        auto body = MultipartUpload::open({}, "data", path, "B");
        ASSERT_FALSE(body) << path;
        EXPECT_EQ(body.error(), error);
    }
}

TEST(MultipartUpload, NamesTheFileByThePathsLastComponent) {
    const std::pair<std::string, std::string_view> cases[] = {
        {"/tmp/x/job", "job"},
        {"job.pdf", "job.pdf"},
        {"/tmp/x/job/", "job"},
        {"/tmp/x/job/.", "job"},
        {"/tmp/x/..", ""},
        {"..", ""},
        {"/", ""},
        {".", ""},
        {"", ""},
        {"/tmp/Gr\xC3\xBC\xC3\x9F\xFF.ps", "Gr\xC3\xBC\xC3\x9F\xEF\xBF\xBD.ps"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(upload_file_name(path), name) << path;
    const auto boundary = MultipartUpload::new_boundary();
    EXPECT_EQ(boundary.size(), 32u);
    // Two draws of 128 random bits are equal with a chance too small to matter.
    EXPECT_NE(boundary, MultipartUpload::new_boundary());
}

}  // namespace
}  // namespace zepapi
