/*
 * Tests the conversion layer at two depths. The paper size and Ghostscript argument tests are
 * pure: they compare names and whole argument lists and run no conversion. The fixture tests
 * convert real PDF files to PostScript, then read the result back through its header comments,
 * Ghostscript's page count, text and ink figures, and the captured log. Those tests share one
 * directory and one twelve-page A4 file, so each must write under file names of its own and leave
 * the shared source unchanged.
 */
#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "ostrel/testing/fixtures.h"
#include "voskel/converter/ghostscript.h"
#include "voskel/converter/paper_sizes.h"
#include "voskel/converter/pdf_info.h"
#include "voskel/converter/xpdf.h"

namespace voskel::converter {
namespace {

namespace fixtures = ostrel::testing;

// The cyan, magenta and yellow ink Ghostscript measures over all pages: above 0 only for colour.
double colour_coverage(const std::filesystem::path& file) {
    double ink = 0;
    // The black share is left out on purpose: a gray page may hold any amount of black and must
    // still add up to exactly 0.
    for (const auto& page : fixtures::ink_coverage(file))
        ink += page[0] + page[1] + page[2];
    return ink;
}

// Sizes are in points, width first. The order matters: 595x842 is A4, but 842x595 has no name,
// while 792x1224 and 1224x792 are listed separately as 11X17 and LEDGER.
TEST(PaperSizes, LaterEntriesNameASizeAndOnlyTheListedOrientationCounts) {
    struct Case {
        std::int32_t width, height;
        std::optional<std::string_view> name;
    } cases[] = {
        {612, 792, "LETTER"},
        {595, 842, "A4"},
        {842, 1191, "A3"},
        {420, 595, "A5"},
        {792, 1224, "11X17"},
        {1224, 792, "LEDGER"},
        {365, 561, "PENGUIN_LARGE_PAPERBACK"},
        {243, 153, "ID_1"},
        {842, 595, std::nullopt},
        {1191, 1684, std::nullopt},
        {516, 729, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paper_size_name(c.width, c.height), c.name) << c.width << "x" << c.height;
}

// Compares complete lists, so a switch that is added, dropped or moved fails here. The PCL
// settings are reused for the second list, with changes that each remove something.
TEST(GhostscriptArguments, FollowTheFixedOrder) {
    ConversionSettings pcl;
    pcl.copies = 3;
    pcl.grayscale = true;
    pcl.page_range = PageRange{2, 5};
    // Holds two words with two spaces between them: the list must get -dDuplex=true and
    // -dTumble=false with no empty word in between. The key DuplexGS does not show up in the
    // arguments.
    pcl.parameters = {{"DuplexGS", "Duplex=true  Tumble=false"}};
    EXPECT_EQ(pcl6_arguments(pcl, "/w/out", "/w/in.pdf"),
              (std::vector<std::string>{"-q", "-sstdout=%stderr", "-dCompressMode=2", "-dBATCH", "-dNOPAUSE",
                                        "-dPARANOIDSAFER", "-dSAFER", "-dNOINTERPOLATE", "-dNumCopies=3",
                                        "-dFirstPage=2", "-dLastPage=5", "-sDEVICE=pxlmono", "-dDuplex=true",
                                        "-dTumble=false", "-sOutputFile=/w/out", "/w/in.pdf"}));

    // The copies stay at 3 here. Only the collation changes, and that alone must make -dNumCopies
    // disappear.
    pcl.collation = Collation::HardwareCollated;
    pcl.grayscale = false;
    pcl.page_range.reset();
    pcl.parameters.clear();
    EXPECT_EQ(pcl6_arguments(pcl, "/w/out", "/w/in.pdf"),
              (std::vector<std::string>{"-q", "-sstdout=%stderr", "-dCompressMode=2", "-dBATCH", "-dNOPAUSE",
                                        "-dPARANOIDSAFER", "-dSAFER", "-dNOINTERPOLATE", "-sDEVICE=pxlcolor",
                                        "-sOutputFile=/w/out", "/w/in.pdf"}));

    ConversionSettings pdf;
    pdf.copies = 4;
    pdf.grayscale = true;
    // The end of the range is passed on as it stands, not cut to a page count, as building the
    // arguments does not open the document.
    pdf.page_range = PageRange{1, 9999};
    pdf.parameters = {{"X", "Y=1"}};  // never passed on this road
    EXPECT_EQ(pdf_ps_arguments(GhostscriptDevice::PdfWrite, pdf, "/w/out", "/w/in.ps"),
              (std::vector<std::string>{"-q", "-sstdout=%stderr", "-sDEVICE=pdfwrite", "-dBATCH", "-dNOPAUSE",
                                        "-dPARANOIDSAFER", "-dSAFER", "-dNOINTERPOLATE",
                                        "-sColorConversionStrategy=Gray", "-dProcessColorModel=/DeviceGray",
                                        "-dFirstPage=1", "-dLastPage=9999", "-sOutputFile=/w/out", "/w/in.ps"}));
}

// Both names would mean something else to Ghostscript if passed bare: %pipe% names a special
// device and -dNOSAFER is an option. Joined to the current directory, each becomes a plain path.
TEST(GhostscriptArguments, JobFileNamesAreAbsolute) {
    const auto cwd = std::filesystem::current_path();
    const auto args = pdf_ps_arguments(GhostscriptDevice::Ps2Write, {}, "%pipe%out", "-dNOSAFER");
    // The output file is the last but one argument and the source the last.
    EXPECT_EQ(args[args.size() - 2], "-sOutputFile=" + (cwd / "%pipe%out").string());
    EXPECT_EQ(args.back(), (cwd / "-dNOSAFER").string());
}

// One copy is the same as no request, so 1 leaves the field empty and 2 is the first number that
// is kept.
TEST(ConversionSettings, CopiesOnlyFromTwo) {
    PcdOptions pcd;
    pcd.copies = 1;
    EXPECT_FALSE(ConversionSettings::from(pcd, {}).copies);
    pcd.copies = 2;
    pcd.collation = Collation::SoftwareCollated;
    const auto settings = ConversionSettings::from(pcd, {{"A", "B=1"}});
    EXPECT_EQ(settings.copies, 2U);
    EXPECT_EQ(settings.collation, Collation::SoftwareCollated);
    EXPECT_EQ(settings.parameters.at("A"), "B=1");
}

class KitConversion : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The directory must come first, as the shared
    // PDF is written into it, and a pointer lets it be created here and deleted after the last
    // test.
    static void SetUpTestSuite() {
        dir_ = new commons::testing::TempDir("converter-test");
        twelve_ = fixtures::make_a4_pdf(*dir_ / "twelve.pdf", 12);
    }
    static void TearDownTestSuite() { delete dir_; }

    commons::Result<void, ConvertError> convert(const std::filesystem::path& source, int level,
                                                const ConversionSettings& settings, const std::filesystem::path& out) {
        return xpdf::convert_to_postscript(source, level, settings, out);
    }

    static commons::testing::TempDir* dir_;
    static std::filesystem::path twelve_;
};
// Static members that are not inline need a definition outside the class.
commons::testing::TempDir* KitConversion::dir_ = nullptr;
std::filesystem::path KitConversion::twelve_;

// Quarter-turned A4 pages measure 842x595, which has no paper name, so the comment gives
// millimetres: 595 points are 209.9 mm, written as 209. With mixed sizes the media comment shows
// the first page's size. The range 0 to 9999 is clamped to all 12 pages, and 3 to 5 gives 5 - 3 +
// 1 = 3.
TEST_F(KitConversion, PaperFollowsThePagesAndTheRangeIsClamped) {
    const auto turned = fixtures::qpdf(twelve_, *dir_ / "turned.pdf", {"--rotate=+90"});
    const auto mixed = fixtures::make_pdf(*dir_ / "mixed.pdf", {{595, 842}, {612, 792}});
    struct Case {
        const char* name;
        std::filesystem::path source;
        std::optional<PageRange> range;
        std::string media;  // the DocumentMedia comment
        int pages;
        std::string log;
    } cases[] = {
        {"turned pages", turned, std::nullopt, "%%DocumentMedia: 297x209mm 842 595", 12,
         "debug|Setting PS paper size to 842x595"},
        {"mixed sizes", mixed, std::nullopt, "%%DocumentMedia: A4 595 842", 2,
         "debug|Setting PS paper size to 'match' in the mixed page document"},
        {"whole range", twelve_, PageRange{0, 9999}, "%%DocumentMedia: A4 595 842", 12,
         "debug|Setting PS paper size to 595x842"},
        {"part of the range", twelve_, PageRange{3, 5}, "%%DocumentMedia: A4 595 842", 3,
         "debug|Setting PS paper size to 595x842"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, since two cases expect the same log line and an earlier
        // one could otherwise satisfy a later check.
        commons::testing::LogCapture log;
        ConversionSettings settings;
        settings.page_range = c.range;
        const auto out = *dir_ / (std::string(c.name) + ".ps");
        ASSERT_TRUE(convert(c.source, 3, settings, out)) << c.name;
        const std::string ps = fixtures::read_file(out);
        EXPECT_NE(ps.find(c.media), std::string::npos) << c.name;
        EXPECT_NE(ps.find("%%LanguageLevel: 3"), std::string::npos) << c.name;
        EXPECT_EQ(fixtures::ghostscript_page_count(out), c.pages) << c.name;
        const auto lines = log.lines_of(xpdf::kLogTarget);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.log), lines.end()) << c.name;
    }
}

TEST_F(KitConversion, GrayJobsAreWrittenGrayByTheKitAtTheirLevel) {
    const auto colour = *dir_ / "colour.ps";
    ASSERT_TRUE(convert(twelve_, 3, {}, colour));
    // Proves that the source has colour. Without this, the zero measured on the gray files below
    // would show nothing.
    EXPECT_GT(colour_coverage(colour), 0.0);
    // Kept as the reference: the gray files must yield the same text. Finding "Page 12" in it
    // shows that the text runs to the last page.
    const std::string text = fixtures::ghostscript_text(colour);
    EXPECT_NE(text.find("Page 12"), std::string::npos);

    ConversionSettings settings;
    settings.grayscale = true;
    for (const int level : {2, 3}) {
        commons::testing::LogCapture log;
        const auto gray = *dir_ / fmt::format("gray-{}.ps", level);
        ASSERT_TRUE(convert(twelve_, level, settings, gray)) << level;
        // The newline is part of the search, so the level must be the whole number on its line.
        EXPECT_NE(fixtures::read_file(gray).find(fmt::format("%%LanguageLevel: {}\n", level)), std::string::npos)
            << level;
        EXPECT_EQ(colour_coverage(gray), 0.0) << level;
        EXPECT_EQ(fixtures::ghostscript_page_count(gray), 12) << level;
        EXPECT_EQ(fixtures::ghostscript_text(gray), text) << level;
        const auto lines = log.lines_of(xpdf::kLogTarget);
        EXPECT_NE(std::find(lines.begin(), lines.end(), fmt::format("debug|Setting PS level: Level{}Gray", level)),
                  lines.end());
        EXPECT_EQ(log.lines_of("voskel::util"), std::vector<std::string>{}) << "no second pass: no command is run";
    }
}

// A file that is missing or needs a password fails on opening and gives an io error with the
// error's name. The copy that forbids printing gives conversion_failed instead.
TEST_F(KitConversion, OpenErrorsAndRefusals) {
    const auto locked = fixtures::password_copy(twelve_, *dir_ / "locked.pdf");
    const auto no_print = fixtures::no_print_copy(twelve_, *dir_ / "no-print.pdf");
    struct Case {
        std::filesystem::path source;
        ConvertError error;
    } cases[] = {
        {*dir_ / "missing.pdf", ConvertError::io(IoError("ErrOpenFile"))},
        {locked, ConvertError::io(IoError("ErrEncrypted"))},
        {no_print, ConvertError::conversion_failed()},
    };
    for (const auto& c : cases) {
        auto done = convert(c.source, 3, {}, *dir_ / "refused.ps");
        ASSERT_FALSE(done) << c.source;
        EXPECT_EQ(done.error(), c.error) << c.source;
    }
    ConversionSettings beyond;
    // The document has 12 pages, so a range that starts at 20 holds none of them. That must be an
    // error and not an empty output file.
    beyond.page_range = PageRange{20, 9999};
    auto nothing = convert(twelve_, 3, beyond, *dir_ / "beyond.ps");
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), ConvertError::conversion_failed());
}

TEST_F(KitConversion, PdfInfoTellsSizeOrientationAndCount) {
    // Only page 1 is turned, yet the expected size is 842x595, so the first page decides size and
    // orientation, while the count covers all 12 pages.
    const auto turned = fixtures::qpdf(twelve_, *dir_ / "info-turned.pdf", {"--rotate=+90:1"});
    const auto square = fixtures::make_pdf(*dir_ / "square.pdf", {{500, 500}});
    struct Case {
        std::filesystem::path source;
        PdfInfo info;
    } cases[] = {
        {twelve_, {Orientation::Portrait, 595, 842, 12}},
        {turned, {Orientation::Landscape, 842, 595, 12}},
        {square, {Orientation::Landscape, 500, 500, 1}},
    };
    for (const auto& c : cases) {
        auto info = read_pdf_info(c.source);
        ASSERT_TRUE(info) << c.source;
        EXPECT_EQ(*info, c.info) << c.source;
    }
    auto missing = read_pdf_info(*dir_ / "missing.pdf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "ErrOpenFile");
}

}  // namespace
}  // namespace voskel::converter
