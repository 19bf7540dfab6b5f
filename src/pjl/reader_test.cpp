/*
 * Writes small job files into temporary directories and reads them back through FileReader and
 * skip_header. The header cases share one helper that consumes the UEL, skips the header and
 * collects what is left, so a case compares just the leftover bytes. The other tests drive the
 * reader directly: piece by piece over a line larger than its buffer, with a length limit, and
 * past the end of a short file.
 */
#include "pjl/reader.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace pjl {
namespace {

std::filesystem::path write_file(const commons::testing::TempDir& dir, const std::string& bytes) {
    const auto path = dir / "job";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a reader opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// What skip_header leaves for the document: the bytes after the header.
std::string rest_after_header(const std::string& after_uel) {
    commons::testing::TempDir dir;
    auto reader = FileReader::open(write_file(dir, std::string(kUel) + after_uel));
    EXPECT_TRUE(reader);
    EXPECT_TRUE(reader->read_exact(kUel.size()));
    EXPECT_TRUE(skip_header(*reader));
    std::string rest;
    // The non-empty remainders in the table below have 11 bytes or more, so they have to be put
    // together from several reads.
    char chunk[7];
    while (true) {
        auto n = reader->read(chunk);
        EXPECT_TRUE(n);
        // Zero bytes mean the end of the file. A failed read must leave the loop too, because
        // EXPECT_TRUE records a failure without returning.
        if (!n || *n == 0) break;
        rest.append(chunk, *n);
    }
    return rest;
}

TEST(SkipHeader, EndsAfterTheLanguageLineOrBeforeTheFirstLineThatIsNotPjl) {
    struct Case {
        const char* name;
        std::string after_uel;
        std::string rest;
    } cases[] = {
        {"enter language", "@PJL JOB\n@PJL SET A=1\r\n@PJL ENTER LANGUAGE = POSTSCRIPT\n%!PS-Adobe\n", "%!PS-Adobe\n"},
        {"language line without line feed", "@PJL ENTER LANGUAGE=PDF", ""},
        {"header without enter language", "@PJL JOB\n@PJL SET A=1\n%PDF-1.4\nrest", "%PDF-1.4\nrest"},
        {"lines after the language stay", "@PJL ENTER LANGUAGE=PDF\n@PJL SET B=2\n", "@PJL SET B=2\n"},
        {"lower-case pjl is not a header line", "@pjl set a=1\n%PDF-", "@pjl set a=1\n%PDF-"},
        {"only header lines", "@PJL JOB\n@PJL EOJ\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rest_after_header(c.after_uel), c.rest) << c.name;
}

TEST(FileReader, StreamsALineLongerThanItsBufferInPiecesAndKeepsWhatIsAskedFor) {
    commons::testing::TempDir dir;
    // With the line feed this makes 2 * kBufferSize + 11 bytes, which cannot fit in two pieces;
    // hence the check for more than 2.
    const std::string long_line(FileReader::kBufferSize * 2 + 10, 'x');
    auto reader = FileReader::open(write_file(dir, long_line + "\nnext"));
    ASSERT_TRUE(reader);
    std::size_t total = 0;
    std::size_t pieces = 0;
    while (true) {
        auto piece = reader->line_piece();
        ASSERT_TRUE(piece);
        ASSERT_LE(piece->size(), FileReader::kBufferSize);
        total += piece->size();
        ++pieces;
        if (piece->back() == '\n') break;
    }
    EXPECT_EQ(total, long_line.size() + 1);
    EXPECT_GT(pieces, 2U);
    std::string line;
    // The limit cuts "next" to "ne". The call after it finds no line, so the "xt" beyond the limit
    // was consumed and not kept for later.
    ASSERT_TRUE(reader->read_line(line, 2));
    EXPECT_EQ(line, "ne");
    auto more = reader->read_line(line, 10);
    ASSERT_TRUE(more);
    EXPECT_FALSE(*more);
}

TEST(FileReader, ShortFilesAndMissingFilesFail) {
    commons::testing::TempDir dir;
    auto reader = FileReader::open(write_file(dir, "%PDF"));
    ASSERT_TRUE(reader);
    auto head = reader->read_exact(9);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().message(), "failed to fill whole buffer");
    auto missing = FileReader::open(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace pjl
