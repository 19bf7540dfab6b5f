/*
 * Runs parse_pjl_header, the debug text and read_ticket on job files written to disk, so that the
 * buffered reader underneath is exercised too. The two large tests walk tables of cases: a case's
 * bytes go into the job file, the file is parsed, and the result is compared with the expected
 * variables, language or ticket. A further test hands over an open descriptor in place of a path.
 * The tables also show where the two parsers differ on the same kind of input.
 */
#include "pjl/header.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "pjl/reader.h"
#include "pjl/ticket.h"

namespace pjl {
namespace {

// A std::string because the cases build their bytes with +, which C++20 does not define between a
// string_view and a literal.
const std::string kUelText(kUel);

// Supplies the directory and the one job file in it that the tests rewrite for each input.
class HeaderFile : public ::testing::Test {
protected:
    // Every call replaces the same file, so a path returned earlier then names the new bytes. The
    // stream is a temporary: it is flushed and closed at the end of its statement, before the
    // caller opens the path.
    std::filesystem::path write(const std::string& bytes) {
        const auto path = dir_ / "job";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
    // GoogleTest builds a new fixture for each test, so this member is not carried from one test
    // to the next.
    commons::testing::TempDir dir_;
};

// The length cases sit on both sides of kMaxHeaderLine. "@PJL SET A=" has 11 bytes and the line
// feed one, so 4096 - 12 = 4084 value bytes make a line of exactly 4096, which is accepted. One
// more value byte makes 4097, and the whole record comes back empty, A=1 from the line before
// included.
TEST_F(HeaderFile, ParsesVariablesAndLanguage) {
    struct Case {
        const char* name;
        // In the case of a character across the limit and the buffer, the data line starts at
        // offset 9 + 13 = 22. Its first euro sign starts at byte 4095 of the line, so the
        // 4096-byte limit cuts it. The second starts at file offset 22 + 4095 + 3 + 61415 = 65535,
        // so a full first buffer of 65536 bytes ends after one of its three bytes.
        std::string bytes;
        std::map<std::string, std::string> vars;
        std::string language;
    } cases[] = {
        {"quotes, spaces and carriage return",
         kUelText + "@PJL SET TRQDUPLEX = \"SHORT\"\r\n",
         {{"TRQDUPLEX", "SHORT"}},
         ""},
        {"bare value", kUelText + "@PJL SET TRQDUPLEX=SHORT\n", {{"TRQDUPLEX", "SHORT"}}, ""},
        {"Unicode white space", kUelText + "@PJL\u00a0SET\u2003TRQA\u3000=\u00a0B\n", {{"TRQA", "B"}}, ""},
        {"last line wins", kUelText + "@PJL SET TRQCOPIES=2\n@PJL SET TRQCOPIES=3\n", {{"TRQCOPIES", "3"}}, ""},
        {"enter language ends the header",
         kUelText + "@PJL SET A=1\n@PJL ENTER LANGUAGE=PDF\n@PJL SET B=2\n%PDF-1.4",
         {{"A", "1"}},
         "PDF"},
        {"enter language with spaces", kUelText + "@PJL ENTER LANGUAGE = PCLXL\n", {}, "PCLXL"},
        {"no enter language, then PostScript",
         kUelText + "@PJL JOB NAME=\"x\"\n@PJL SET A=1\n%!PS-Adobe-3.0\n@PJL SET B=2\n",
         {{"A", "1"}},
         ""},
        {"comments and DEFAULT lines are ignored",
         kUelText + "@PJL COMMENT hello\n@PJL DEFAULT C=3\n@PJL SET D=4\n",
         {{"D", "4"}},
         ""},
        {"lower-case set ends the header", kUelText + "@pjl set a=1\n@PJL SET B=2\n", {}, ""},
        {"PostScript without header", "%!PS-Adobe-3.0\n", {}, "POSTSCRIPT"},
        {"other PostScript comment", "%!PS-Other stuff\n", {}, ""},
        {"PDF without header", "%PDF-1.7\n%....", {}, "PDF"},
        {"five bytes", "%PDF-", {}, ""},
        {"invalid UTF-8 discards the variables", kUelText + "@PJL SET A=1\n@PJL SET B=\xff\n@PJL SET C=3\n", {}, ""},
        {"no enter language, then data that is no text",
         kUelText + "@PJL SET A=1\n\x89PNG\r\n\x1a\n\xff\xd8\n",
         {},
         ""},
        {"a line of the longest length",
         kUelText + "@PJL SET A=" + std::string(kMaxHeaderLine - 12, 'x') + "\n",
         {{"A", std::string(kMaxHeaderLine - 12, 'x')}},
         ""},
        {"a line one byte longer is not read on",
         kUelText + "@PJL SET A=1\n@PJL SET B=" + std::string(kMaxHeaderLine - 11, 'x') + "\n@PJL SET C=3\n",
         {},
         ""},
        {"no enter language, then a text data line over the limit",
         kUelText + "@PJL SET A=1\n%!PS " + std::string(2 * FileReader::kBufferSize, ' ') + "\n",
         {{"A", "1"}},
         ""},
        {"no enter language, then a data line that stops being text past the limit",
         kUelText + "@PJL SET A=1\n%!PS " + std::string(2 * FileReader::kBufferSize, ' ') + "\xff\n",
         {},
         ""},
        // A character cut by the limit, by a buffer's end, and one that the file ends inside.
        {"a character across the limit and the buffer",
         kUelText + "@PJL SET A=1\n%!" + std::string(kMaxHeaderLine - 3, ' ') + "\u20ac" +
             std::string(FileReader::kBufferSize - kMaxHeaderLine - kUelText.size() - 16, ' ') + "\u20ac\n",
         {{"A", "1"}},
         ""},
        {"a file that ends inside a character of a long line",
         kUelText + "@PJL SET A=1\n%!" + std::string(kMaxHeaderLine, ' ') + "\xe2\x82",
         {},
         ""},
    };
    for (const auto& c : cases) {
        const PjlInfo info = parse_pjl_header(write(c.bytes));
        // These do not stop the test, so one failing case is reported by name and the remaining
        // ones still run.
        EXPECT_EQ(info.vars, c.vars) << c.name;
        EXPECT_EQ(info.language, c.language) << c.name;
        EXPECT_FALSE(info.stripped) << c.name;
    }
    // A file that cannot be opened gives the default record, not an error.
    EXPECT_EQ(parse_pjl_header(dir_ / "missing"), PjlInfo{});
}

// A descriptor handed over is read from where it stands, as the file itself would be from its start.
TEST_F(HeaderFile, ReadsAnAdoptedDescriptorFromWhereItStands) {
    const std::string header = kUelText + "@PJL SET TRQCOPIES=2\n@PJL ENTER LANGUAGE=PDF\n%PDF-1.7\n";
    const auto path = write("skipped" + header);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Seven is the length of "skipped", so the descriptor stands at the UEL.
    ASSERT_EQ(::lseek(fd, 7, SEEK_SET), 7);
    const PjlInfo info = parse_pjl_header(FileReader::adopt(fd));
    // The reference result comes from rewriting the same file, which must wait until the
    // descriptor has been read.
    EXPECT_EQ(info, parse_pjl_header(write(header)));
    EXPECT_EQ(info.language, "PDF");
    // F_GETFD fails on a closed descriptor. The second parse may have been given the same number
    // again, but its reader has closed it by now as well.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the reader closes the descriptor";
}

// Formats through fmt, so the formatter specialization is covered along with debug_string. The
// unset stripped field must still appear, as None.
TEST_F(HeaderFile, DebugTextNamesTheFieldsInOrder) {
    PjlInfo info;
    info.vars = {{"TRQDUPLEX", "SHORT"}};
    info.language = "PDF";
    EXPECT_EQ(fmt::format("{}", info), R"(PjlInfo { vars: {"TRQDUPLEX": "SHORT"}, stripped: None, language: "PDF" })");
}

// Unlike parse_pjl_header, the ticket takes DEFAULT lines as well as SET lines, and a byte that is
// not UTF-8 costs only itself: \xff becomes U+FFFD, the bytes ef bf bd, and the variable is kept.
TEST_F(HeaderFile, TicketReadsSetAndDefaultLinesUpToTheFirstNonPjlLine) {
    struct Case {
        const char* name;
        std::string bytes;
        Ticket ticket;
    } cases[] = {
        {"two duplex lines",
         kUelText + "@PJL SET TRQDUPLEX=LONG\n@PJL SET TRQDUPLEX=SHORT\n",
         {{"TRQDUPLEX", "SHORT"}}},
        {"quoted value with spaces", kUelText + "@PJL SET TRQMEDIATYPE = \"Plain\"\r\n", {{"TRQMEDIATYPE", "Plain"}}},
        {"default lines count", kUelText + "@PJL DEFAULT TRQDPI=600\n", {{"TRQDPI", "600"}}},
        {"comment adds nothing", kUelText + "@PJL COMMENT x=y\n@PJL SET A=1\n", {{"A", "1"}}},
        {"lower-case set ends the header", kUelText + "@pjl set a=1\n@PJL SET B=2\n", {}},
        {"enter language ends the header", kUelText + "@PJL ENTER LANGUAGE=PCLXL\n@PJL SET B=2\n", {}},
        {"invalid UTF-8 is replaced", kUelText + "@PJL SET A=x\xffy\n", {{"A", "x\xef\xbf\xbdy"}}},
        {"no header", "%PDF-1.4\n", {}},
    };
    for (const auto& c : cases) {
        auto ticket = read_ticket(write(c.bytes));
        // Must stop the test on failure, since the next line dereferences the result.
        ASSERT_TRUE(ticket) << c.name;
        EXPECT_EQ(*ticket, c.ticket) << c.name;
    }
    // Five bytes cannot hold the nine of a UEL. Here that is an error the caller sees, where
    // parse_pjl_header returns an empty record.
    auto short_file = read_ticket(write("%PDF-"));
    ASSERT_FALSE(short_file);
    EXPECT_EQ(short_file.error().message(), "failed to fill whole buffer");
    EXPECT_FALSE(read_ticket(dir_ / "missing"));
}

}  // namespace
}  // namespace pjl
