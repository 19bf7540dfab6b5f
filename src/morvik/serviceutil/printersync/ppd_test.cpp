/*
 * Tests the two built-in driver descriptions as text, and the writing of driver.ppd in a temporary
 * directory. The template tests split a description into lines and look for exact matches, so even
 * one changed space shows up as a missing line. The file tests take the template itself as the
 * expected content, which ties write_driver to driver_template: what the template tests establish
 * then holds for the written file too.
 */
#include "morvik/serviceutil/printersync/ppd.h"

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace morvik::serviceutil::printersync {
namespace {

// std::getline drops the newline and yields nothing after a final one, so a text ending in "\n\n"
// gives one empty string at the end: "a\n\n" becomes "a" and "". A carriage return would stay in
// its line and break the exact comparisons.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Compares whole lines, so text that is merely part of a longer line does not count. Where the
// line stands is not checked.
bool has_line(std::string_view text, std::string_view line) {
    const auto lines = lines_of(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(DriverTemplates, TheVariantsDifferOnlyInTheirInterpreterAndFilterLines) {
    const std::string_view pdf = driver_template(DriverType::Pdf);
    const std::string_view postscript = driver_template(DriverType::Postscript);
    EXPECT_EQ(lines_of(postscript).size(), 393u);
    EXPECT_TRUE(postscript.ends_with("\n\n")) << "the last line is empty";
    EXPECT_EQ(postscript.find('\r'), std::string_view::npos);
    // The parameter is unsigned because plain char may be signed: a byte above 0x7F would then be
    // negative and pass the comparison.
    EXPECT_TRUE(std::all_of(postscript.begin(), postscript.end(), [](unsigned char c) { return c < 0x80; }));

    // Drops the lines in which the variants may differ, by keyword alone; their contents are
    // checked one by one below.
    auto strip = [](std::string_view text) {
        std::vector<std::string> kept;
        for (auto& line : lines_of(text))
            if (!line.starts_with("*JCLToPSInterpreter:") && !line.starts_with("*JCLToPDFInterpreter:") &&
                !line.starts_with("*cupsFilter:"))
                kept.push_back(line);
        return kept;
    };
    EXPECT_EQ(strip(pdf), strip(postscript));
    EXPECT_TRUE(has_line(pdf, R"(*JCLToPSInterpreter:  "@PJL ENTER LANGUAGE=PDF<0A>")"));
    EXPECT_TRUE(has_line(pdf, R"(*JCLToPDFInterpreter: "@PJL ENTER LANGUAGE=PDF<0A>")"));
    EXPECT_TRUE(has_line(pdf, R"(*cupsFilter:          "application/vnd.cups-pdf 0 -")"));
    EXPECT_TRUE(has_line(postscript, R"(*JCLToPSInterpreter:  "@PJL ENTER LANGUAGE=POSTSCRIPT<0A>")"));
    EXPECT_TRUE(has_line(postscript, R"(*cupsFilter:          "application/vnd.cups-postscript 0 -")"));
    EXPECT_EQ(postscript.find("JCLToPDFInterpreter"), std::string_view::npos);
    // Without the line only Linux's PDF filter needs, the PostScript variant is 14 bytes longer.
    const std::string linux_line = "*JCLToPDFInterpreter: \"@PJL ENTER LANGUAGE=PDF<0A>\"\n";
    // The 14 bytes are two replacements of a 3-letter "PDF" by a 10-letter "POSTSCRIPT", one in
    // *JCLToPSInterpreter and one in *cupsFilter, 7 bytes each.
    EXPECT_EQ(postscript.size(), pdf.size() - linux_line.size() + 14);
}

TEST(DriverTemplates, TheJobTicketOptionsAreThePjlVariablesTheIntakeReads) {
    // Sequences such as <0A> stand in the description as these four characters, the hexadecimal
    // notation of PPD strings, so the raw strings below match them literally.
    for (DriverType type : {DriverType::Pdf, DriverType::Postscript}) {
        const std::string_view ppd = driver_template(type);
        for (
            std::string_view line : {
                R"(*PCFileName:          "ZEPDRIV.PPD")",
                R"(*Product:             (ZEP))",
                R"(*JCLBegin:            "<1B>%-12345X@PJL COMMENT <22>Quorvane Universal Print Driver<22><0A>@PJL SET TRQDRIVER=ON<0A>")",
                R"(*JCLEnd:              "<1B>%-12345X")",
                R"(*OutputBin Bin3/Bin 3: "@PJL SET TRQOUTPUTTRAY=Bin3<0A>")",
                R"(*OutputBin StandardBin/Standard Bin: "@PJL SET TRQOUTPUTTRAY=AutoSelect<0A>")",
                R"(*Duplex None/Off: "")",
                R"(*Booklet off/Off: "")",
                R"(*Booklet left/Bind of left edge: "@PJL SET TRQBOOKLET=ON<0A>@PJL SET TRQBOOKLETBINDING=BindLeft<0A>")",
                R"(*OpenUI *PageSize:  PickOne)",
                R"(*PageSize A4/A4: ")",
                R"( << /PageSize [595 842] /ImagingBBox null >> setpagedevice")",
                R"(*ImageableArea A4: "9.60 12.00 583.20 829.68")",
                R"(*PaperDimension Letter: "612 792")",
                R"(*DefaultPageSize: A4)",
                R"(*UIConstraints: *Option2 False *UniPunch)",
                R"(*CloseGroup: InstallableOptions)",
            })
            EXPECT_TRUE(has_line(ppd, line)) << line;
        // The output bin's default line comes before its order line, every other block's after.
        const auto lines = lines_of(ppd);
        const auto open = std::find(lines.begin(), lines.end(), "*OpenUI *OutputBin/Output Bin: PickOne");
        // Ends the test when the block is missing, since open[1] and open[2] would then read past
        // the end.
        ASSERT_NE(open, lines.end());
        EXPECT_EQ(open[1], "*DefaultOutputBin: StandardBin");
        EXPECT_EQ(open[2], "*OrderDependency: 220 JCLSetup *OutputBin");
    }
}

TEST(DriverFile, AWriteReplacesTheFileWhole) {
    commons::testing::TempDir dir;
    ASSERT_TRUE(write_driver(dir.path(), DriverType::Pdf));
    EXPECT_EQ(commons::testing::read_file(dir.path() / "driver.ppd"), driver_template(DriverType::Pdf));
    // The PostScript text is 38 bytes shorter (the 52-byte Linux line less the 14), so writing
    // over the old file without cutting it would leave a tail of the PDF text and fail the
    // comparison.
    ASSERT_TRUE(write_driver(dir.path(), DriverType::Postscript));
    EXPECT_EQ(commons::testing::read_file(dir.path() / "driver.ppd"), driver_template(DriverType::Postscript));
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "driver.ppd").c_str(), &st), 0);
    // The mask removes the file type but keeps the set-ID and sticky bits, so the mode must be
    // exactly 0644: other accounts can read the description, the owner alone can write it.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Nothing but the file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(DriverFile, AFailedWriteIsTheSystemsErrorAndLeavesNothingBehind) {
    commons::testing::TempDir dir;
    auto missing = write_driver(dir.path() / "missing", DriverType::Pdf);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

    // A folder in the file's place (root writes anywhere else): the write fails and leaves nothing behind.
    std::filesystem::create_directory(dir.path() / "driver.ppd");
    // A file cannot be renamed over a directory, which gives EISDIR. The count of 1 below is the
    // directory itself; a temporary file left beside it would make it 2.
    auto refused = write_driver(dir.path(), DriverType::Postscript);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::is_a_directory);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace morvik::serviceutil::printersync
