/*
 * Checks the wrapper against real PDFs: the fixture makes a five-page A4 file and a colour file
 * once for the suite, and tests make further files beside them. The PostScript written is judged
 * by searching its text and by helpers such as ghostscript_page_count(). Paper, mode and level
 * outlast a test, so the tests that convert hold lock_settings() and set the values their checks
 * depend on.
 */
#include "ostrel/document.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "ostrel/testing/fixtures.h"
#include "ostrel/xpdf.h"

namespace ostrel {
namespace {

// The files are shared by the whole suite, so tests only read five_ and colour_ and write under
// names of their own in dir_.
class PdfKit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new commons::testing::TempDir("ostrel-test");
        five_ = testing::make_a4_pdf(*dir_ / "five.pdf", 5);
        colour_ = testing::make_colour_pdf(*dir_ / "colour.pdf");
    }
    static void TearDownTestSuite() { delete dir_; }

    static commons::testing::TempDir* dir_;
    static std::filesystem::path five_;
    static std::filesystem::path colour_;
};
commons::testing::TempDir* PdfKit::dir_ = nullptr;
std::filesystem::path PdfKit::five_;
std::filesystem::path PdfKit::colour_;

// The PostScript words that set or name a colour other than gray.
std::vector<std::string_view> colour_words(const std::string& ps) {
    std::vector<std::string_view> found;
    // A plain substring search over the whole text, so a word in the prologue counts as much as
    // one on a page. The result points at these literals, which outlive the call, and is empty
    // when none of them occurs.
    for (std::string_view word :
         {"setrgbcolor", "setcmykcolor", "sethsbcolor", "colorimage", "setcolortransfer", "/DeviceRGB", "/DeviceCMYK",
          "/Separation", "/DeviceN", "/Indexed", "/ICCBased", "/CIEBased", "/CalRGB", "/Lab"})
        if (ps.find(word) != std::string::npos) found.push_back(word);
    return found;
}

TEST_F(PdfKit, OpenFailuresCarryTheKitsCodeName) {
    const auto encrypted = testing::password_copy(five_, *dir_ / "locked.pdf");
    const auto garbage = *dir_ / "garbage.pdf";
    testing::write_text(garbage, "this is no PDF at all\n");
    // The last path needs its explicit length of 7, as a plain literal would stop at the zero byte
    // and name just "a". It has no kit code because open() refuses it before asking the kit.
    struct Case {
        std::filesystem::path path;
        std::string text;
        std::optional<std::int32_t> code;
    } cases[] = {
        {*dir_ / "missing.pdf", "ErrOpenFile", 1},
        {encrypted, "ErrEncrypted", 4},
        {garbage, "ErrDamaged", 3},
        {std::filesystem::path(std::string("a\0b.pdf", 7)), "data provided contains a nul byte", std::nullopt},
    };
    for (const auto& c : cases) {
        auto document = Document::open(c.path);
        ASSERT_FALSE(document) << c.text;
        EXPECT_EQ(document.error().to_string(), c.text);
        EXPECT_EQ(document.error().kit_code(), c.code) << c.text;
    }
    auto opened = Document::open(encrypted, "user-secret");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->page_count(), 5);
}

TEST_F(PdfKit, PageQueriesAnswerZeroOutsideTheDocument) {
    const auto mixed = testing::make_pdf(*dir_ / "mixed.pdf", {{595, 842}, {612, 792}});
    // Turns only page 2, so the two pages must answer differently; crop_width(2) stays 612, as
    // width and height aren't swapped for the rotation.
    const auto turned = testing::qpdf(mixed, *dir_ / "turned.pdf", {"--rotate=+90:2"});
    auto document = Document::open(turned);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->page_count(), 2);
    EXPECT_FLOAT_EQ(document->crop_width(1), 595);
    EXPECT_FLOAT_EQ(document->crop_height(1), 842);
    EXPECT_FLOAT_EQ(document->crop_width(2), 612);
    EXPECT_EQ(document->rotation(1), 0);
    EXPECT_EQ(document->rotation(2), 90);
    // Pages count from 1, so 0 and 3 are the nearest numbers outside a two-page document.
    for (int page : {0, 3}) {
        EXPECT_EQ(document->crop_width(page), 0) << page;
        EXPECT_EQ(document->crop_height(page), 0) << page;
        EXPECT_EQ(document->rotation(page), 0) << page;
    }
    EXPECT_EQ(xpdf_page_count(nullptr), -1);
    EXPECT_EQ(xpdf_page_crop_width(nullptr, 1), 0);
    EXPECT_EQ(xpdf_convert_to_ps(nullptr, 1, 1, "/dev/null"), 0);
}

TEST_F(PdfKit, ConvertsTheClampedPageRange) {
    auto document = Document::open(five_);
    ASSERT_TRUE(document);
    // A last page of 99 is cut to 5, so 2..99 gives 4 pages. A last page before the first counts
    // as the end, so 4..2 gives 2 pages and 0..0 all 5. A first page below 1 becomes 1, while 6
    // lies past the end and is refused.
    struct Case {
        int first, last;
        int pages;  // 0: refused
    } cases[] = {{0, 0, 5}, {2, 99, 4}, {4, 2, 2}, {-3, 5, 5}, {5, 5, 1}, {6, 9, 0}};
    auto settings = lock_settings();
    set_mode(0);
    set_level(PsLevel::Level2);
    ASSERT_TRUE(set_paper_size("match"));
    for (const auto& c : cases) {
        const auto out = *dir_ / fmt::format("range-{}-{}.ps", c.first, c.last);
        const bool converted = document->convert(c.first, c.last, out);
        EXPECT_EQ(converted, c.pages > 0) << c.first << ".." << c.last;
        if (converted) {
            EXPECT_EQ(testing::ghostscript_page_count(out), c.pages) << c.first << ".." << c.last;
        } else {
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

TEST_F(PdfKit, WritesTheLevelAndPaperSetAndNeverAsksForDuplex) {
    auto document = Document::open(five_);
    ASSERT_TRUE(document);
    auto settings = lock_settings();
    set_mode(0);

    set_level(PsLevel::Level3);
    // The A4 pages are 595 by 842, so "842 595" in the output shows that this size was used and
    // not the page's own.
    set_paper_dimensions(842, 595);
    const auto landscape = *dir_ / "level3.ps";
    ASSERT_TRUE(document->convert(1, 1, landscape));
    const std::string level3 = testing::read_file(landscape);
    EXPECT_NE(level3.find("%%LanguageLevel: 3\n"), std::string::npos);
    EXPECT_NE(level3.find(" 842 595 0 () ()\n"), std::string::npos);  // the DocumentMedia line
    EXPECT_NE(level3.find("\nfalse pdfSetup\n"), std::string::npos);  // the set-up's duplex flag

    set_level(PsLevel::Level2Gray);  // written at level 2
    ASSERT_TRUE(set_paper_size("match"));
    // A refused name must leave the paper as it was: the output below still has the page's own 595
    // by 842, from "match".
    EXPECT_FALSE(set_paper_size("no-such-paper"));
    const auto gray = *dir_ / "level2.ps";
    ASSERT_TRUE(document->convert(1, 1, gray));
    const std::string level2 = testing::read_file(gray);
    EXPECT_NE(level2.find("%%LanguageLevel: 2\n"), std::string::npos);
    EXPECT_NE(level2.find(" 595 842 0 () ()\n"), std::string::npos);
    EXPECT_EQ(level2.find("true pdfSetup"), std::string::npos);
}

TEST_F(PdfKit, GrayLevelsWriteEveryColourAsGrayAtTheirLevel) {
    auto document = Document::open(colour_);
    ASSERT_TRUE(document);
    struct Case {
        PsLevel colour, gray;
        std::string header;
    } cases[] = {{PsLevel::Level2, PsLevel::Level2Gray, "%%LanguageLevel: 2\n"},
                 {PsLevel::Level3, PsLevel::Level3Gray, "%%LanguageLevel: 3\n"}};
    auto settings = lock_settings();
    set_mode(0);
    ASSERT_TRUE(set_paper_size("match"));
    for (const auto& c : cases) {
        const std::string name(ps_level_name(c.gray));
        const auto coloured = *dir_ / (name + "-colour.ps");
        const auto gray = *dir_ / (name + ".ps");
        set_level(c.colour);
        ASSERT_TRUE(document->convert(1, 2, coloured)) << name;
        set_level(c.gray);
        ASSERT_TRUE(document->convert(1, 2, gray)) << name;

        const std::string written = testing::read_file(gray);
        EXPECT_NE(written.find(c.header), std::string::npos) << name;
        EXPECT_EQ(colour_words(written), std::vector<std::string_view>{}) << name;
        // The coloured file must hold such words, or the empty list above would prove nothing.
        EXPECT_NE(colour_words(testing::read_file(coloured)), std::vector<std::string_view>{}) << name;

        // Every page in black ink alone.
        const auto inks = testing::ink_coverage(gray);
        ASSERT_EQ(inks.size(), 2U) << name;
        for (std::size_t page = 0; page < inks.size(); ++page) {
            EXPECT_EQ(inks[page][0] + inks[page][1] + inks[page][2], 0.0) << name << " page " << page + 1;
            EXPECT_GT(inks[page][3], 0.0) << name << " page " << page + 1;
        }

        // The same pages and text; and the same picture, only its shades told apart differently: nothing is
        // lost, added or masked otherwise (a lost image or mask turns a block white or black).
        EXPECT_EQ(testing::ghostscript_text(gray), testing::ghostscript_text(coloured)) << name;
        const auto shades = testing::gray_pages(gray);
        const auto colour_shades = testing::gray_pages(coloured);
        ASSERT_EQ(shades.size(), 2U) << name;
        ASSERT_EQ(colour_shades.size(), 2U) << name;
        for (std::size_t page = 0; page < shades.size(); ++page) {
            ASSERT_EQ(shades[page].size(), colour_shades[page].size()) << name;
            int widest = 0;
            // Finds the largest difference at any one position. Without the unsigned casts a shade
            // of 200 would read as -56 where char is signed, and 200 against 100 would differ by
            // 156 instead of 100.
            for (std::size_t at = 0; at < shades[page].size(); ++at)
                widest = std::max(widest, std::abs(static_cast<unsigned char>(shades[page][at]) -
                                                   static_cast<unsigned char>(colour_shades[page][at])));
            EXPECT_LT(widest, 128) << name << " page " << page + 1;
        }
    }
}

TEST_F(PdfKit, RefusesADocumentThatMayNotBePrinted) {
    auto document = Document::open(testing::no_print_copy(five_, *dir_ / "no-print.pdf"));
    // Opening and counting still work; only convert() refuses, and it must leave no file behind.
    ASSERT_TRUE(document);
    EXPECT_EQ(document->page_count(), 5);
    auto settings = lock_settings();
    EXPECT_FALSE(document->convert(1, 5, *dir_ / "no-print.ps"));
    EXPECT_FALSE(std::filesystem::exists(*dir_ / "no-print.ps"));
}

TEST_F(PdfKit, ANamedPipeOrDashIsOnlyEverAFileName) {
    auto document = Document::open(five_);
    ASSERT_TRUE(document);
    const auto cwd = std::filesystem::current_path();
    // Relative names depend on the working directory, which is process-wide, hence the move into
    // dir_ and back. The checks from here on are EXPECTs, since a failed ASSERT would return
    // before the directory is restored.
    std::filesystem::current_path(dir_->path());
    auto settings = lock_settings();
    EXPECT_TRUE(document->convert(1, 1, "-"));
    EXPECT_TRUE(document->convert(1, 1, "|touch piped"));
    EXPECT_TRUE(std::filesystem::exists(dir_->path() / "-"));
    EXPECT_TRUE(std::filesystem::exists(dir_->path() / "|touch piped"));
    // This file would exist if the leading bar had made a shell run touch.
    EXPECT_FALSE(std::filesystem::exists(dir_->path() / "piped"));
    std::filesystem::current_path(cwd);
}

// Names need no PDF, so this uses no fixture. 11 is the first number after the kit's codes.
TEST(PdfKitNames, LevelsAndErrorCodes) {
    EXPECT_EQ(ps_level_name(PsLevel::Level2Gray), "Level2Gray");
    EXPECT_EQ(ps_level_name(PsLevel::Level3Sep), "Level3Sep");
    EXPECT_EQ(xpdf_error_name(0), "Ok");
    EXPECT_EQ(xpdf_error_name(10), "ErrFileIo");
    EXPECT_EQ(xpdf_error_name(1002), "ErrOutOfMemory");
    EXPECT_EQ(xpdf_error_name(11), "Unknown");
    EXPECT_FALSE(version().empty());
}

}  // namespace
}  // namespace ostrel
