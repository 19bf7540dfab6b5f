#include "felmar/compose.h"

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commons/testing/support.h"
#include "ostrel/testing/fixtures.h"

namespace felmar {
namespace {

namespace fixtures = ostrel::testing;
using voskel::OutputPageSize;
using voskel::Rotation;

// A written PDF as qpdf shows it: its pages' dictionaries and their content streams.
class PdfView {
public:
    explicit PdfView(std::filesystem::path path) : path_(std::move(path)) {
        json_ = nlohmann::json::parse(
            fixtures::run_tool("qpdf", {"--json=2", "--json-key=pages", "--json-key=qpdf", path_.string()}));
    }

    std::size_t page_count() const { return json_["pages"].size(); }
    const nlohmann::json& page(std::size_t i) const { return object(json_["pages"][i]["object"].get<std::string>()); }
    const nlohmann::json& object(const std::string& ref) const {
        const auto& entry = json_["qpdf"][1]["obj:" + ref];
        return entry.contains("value") ? entry["value"] : entry["stream"]["dict"];
    }
    // A value, or the object an indirect reference ("6 0 R") names.
    const nlohmann::json& resolved(const nlohmann::json& value) const {
        if (value.is_string() && value.get<std::string>().ends_with(" R")) return object(value.get<std::string>());
        return value;
    }
    // The page's content, decoded.
    std::string content(std::size_t i) const {
        const auto& contents = page(i)["/Contents"];
        const std::string ref = contents.is_array() ? contents[0].get<std::string>() : contents.get<std::string>();
        return fixtures::run_tool(
            "qpdf", {"--show-object=" + ref.substr(0, ref.find(' ')), "--filtered-stream-data", path_.string()});
    }
    // The names of the forms a sheet draws, in its /XObject order.
    std::vector<std::string> forms(std::size_t i) const {
        std::vector<std::string> names;
        for (const auto& [name, ref] : page(i)["/Resources"]["/XObject"].items())
            names.push_back(name);
        return names;
    }

private:
    std::filesystem::path path_;
    nlohmann::json json_;
};

void expect_checks_clean(const std::filesystem::path& pdf) {
    const std::string out = fixtures::run_tool("qpdf", {"--check", pdf.string()});
    EXPECT_NE(out.find("No syntax or stream encoding errors found"), std::string::npos) << out;
}

class ComposePass : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new commons::testing::TempDir("felmar-test");
        for (std::size_t n : {3, 5, 8})
            a4_[n] = fixtures::make_a4_pdf(*dir_ / fmt::format("a4-{}.pdf", n), n);
    }
    static void TearDownTestSuite() { delete dir_; }

    static std::filesystem::path out(const std::string& name) { return *dir_ / (name + ".pdf"); }

    static commons::testing::TempDir* dir_;
    static std::map<std::size_t, std::filesystem::path> a4_;
};
commons::testing::TempDir* ComposePass::dir_ = nullptr;
std::map<std::size_t, std::filesystem::path> ComposePass::a4_;

ComposeParams booklet_params(bool reverse_stitch = false, bool reverse_signature = false) {
    return ComposeParams::for_booklet({.reverse_stitch = reverse_stitch,
                                       .reverse_signature = reverse_signature,
                                       .upscale = true,
                                       .scale = std::nullopt});
}

TEST(PageOrder, BookletGroupsAndTheirReverse) {
    using V = std::vector<std::size_t>;
    EXPECT_EQ(page_order(SheetLayout::Booklet, 8, false), (V{7, 0, 1, 6, 5, 2, 3, 4}));
    EXPECT_EQ(page_order(SheetLayout::Booklet, 5, false), (V{7, 0, 1, 6, 5, 2, 3, 4}));
    EXPECT_EQ(page_order(SheetLayout::Booklet, 3, false), (V{3, 0, 1, 2}));
    EXPECT_EQ(page_order(SheetLayout::Booklet, 8, true), (V{5, 2, 3, 4, 7, 0, 1, 6}));
    EXPECT_EQ(page_order(SheetLayout::Booklet, 0, false), V{});
    EXPECT_EQ(page_order(SheetLayout::Single, 3, true), (V{0, 1, 2}));
}

TEST(ComposeParamsFrom, ProcessingAndBooklet) {
    const auto processing = ComposeParams::for_processing({.rotation = Rotation::Rot270,
                                                           .duplex = voskel::Duplex::Short,
                                                           .collated_copies = 3,
                                                           .scale = 0.5,
                                                           .output_page_size = std::nullopt,
                                                           .fit_plot = true});
    EXPECT_EQ(processing, (ComposeParams{.scale = 0.5,
                                         .layout = SheetLayout::Single,
                                         .sheet_size = OutputPageSize{},
                                         .copies = 3,
                                         .rotation = Rotation::Rot270,
                                         .prepend_sheets = false,
                                         .reverse_signature = false,
                                         .duplex = true,
                                         .fit = true}));
    EXPECT_EQ(booklet_params(true, true), (ComposeParams{.scale = std::nullopt,
                                                         .layout = SheetLayout::Booklet,
                                                         .sheet_size = OutputPageSize{OutputPageSize::Kind::Upscale},
                                                         .copies = 0,
                                                         .rotation = Rotation::Rot180,
                                                         .prepend_sheets = true,
                                                         .reverse_signature = true,
                                                         .duplex = false,
                                                         .fit = true}));
}

TEST_F(ComposePass, BookletOfEightA4PagesMakesFourTurnedSheetsOfTwoPages) {
    const auto booklet = out("booklet-8");
    ASSERT_TRUE(compose_nup_pages(a4_[8], booklet, booklet_params()));
    expect_checks_clean(booklet);
    const PdfView view(booklet);
    ASSERT_EQ(view.page_count(), 4U);
    const std::vector<std::vector<std::string>> forms = {
        {"/X1", "/X8"}, {"/X2", "/X7"}, {"/X3", "/X6"}, {"/X4", "/X5"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(view.page(i)["/MediaBox"], nlohmann::json::parse("[0, 0, 1190, 842]")) << i;
        EXPECT_EQ(view.page(i)["/Rotate"], 270) << i;
        EXPECT_EQ(view.forms(i), forms[i]) << i;
    }
    EXPECT_EQ(view.content(0),
              "q\n"
              "q\n 1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 cm\n /X8 Do\nQ\n"
              "q\n 1.000000 0.000000 0.000000 1.000000 595.000000 0.000000 cm\n /X1 Do\nQ\n"
              "Q\n");
    EXPECT_EQ(fixtures::pdfinfo_field(booklet, "Page    1 size", {"-f", "1", "-l", "1"}), "1190 x 842 pts (A3)");
}

TEST_F(ComposePass, ReverseStitchAndReverseSignatureChangeTheSheetOrder) {
    struct Case {
        const char* name;
        ComposeParams params;
        std::vector<std::string> first_sheet;
        std::vector<std::string> last_sheet;
    } cases[] = {
        {"prepend", booklet_params(true, false), {"/X4", "/X5"}, {"/X1", "/X8"}},
        {"reverse signature", booklet_params(false, true), {"/X3", "/X6"}, {"/X2", "/X7"}},
    };
    for (const auto& c : cases) {
        const auto booklet = out(std::string("booklet-") + c.name);
        ASSERT_TRUE(compose_nup_pages(a4_[8], booklet, c.params)) << c.name;
        const PdfView view(booklet);
        ASSERT_EQ(view.page_count(), 4U) << c.name;
        EXPECT_EQ(view.forms(0), c.first_sheet) << c.name;
        EXPECT_EQ(view.forms(3), c.last_sheet) << c.name;
    }
}

// The share of dark pixels in the top and the bottom 40 % of the first sheet as pdftoppm renders it (the
// middle, where the two halves meet, left out).
std::pair<double, double> ink_by_half(const std::filesystem::path& pdf, const std::filesystem::path& image_base) {
    fixtures::run_tool("pdftoppm",
                       {"-gray", "-r", "20", "-f", "1", "-l", "1", "-singlefile", pdf.string(), image_base.string()});
    std::ifstream in(image_base.string() + ".pgm", std::ios::binary);
    std::string magic;
    int width = 0, height = 0, max = 0;
    in >> magic >> width >> height >> max;
    in.get();
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    double top = 0, bottom = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (pixels[static_cast<std::size_t>(y) * width + x] >= 128) continue;
            if (y < height * 2 / 5) top += 1;
            if (y >= height * 3 / 5) bottom += 1;
        }
    }
    const double part = static_cast<double>(width) * height * 2 / 5;
    return {top / part, bottom / part};
}

TEST_F(ComposePass, AThreePageBookletLeavesTheFirstHalfOfItsFirstSheetEmpty) {
    const auto booklet = out("booklet-3");
    ASSERT_TRUE(compose_nup_pages(a4_[3], booklet, booklet_params()));
    const PdfView view(booklet);
    ASSERT_EQ(view.page_count(), 2U);
    EXPECT_EQ(view.forms(0), std::vector<std::string>{"/X1"});
    EXPECT_EQ(view.forms(1), (std::vector<std::string>{"/X2", "/X3"}));
    // Turned by /Rotate 270, the left half of the sheet is shown at the bottom.
    const auto [top, bottom] = ink_by_half(booklet, *dir_ / "booklet-3-sheet");
    EXPECT_GT(top, 0.005);
    EXPECT_EQ(bottom, 0.0);
}

TEST_F(ComposePass, TurningWithoutFitOrScaleKeepsEveryPageAndAddsToItsRotate) {
    const auto turned = fixtures::qpdf(a4_[3], out("rotate-90"), {"--rotate=+90:1"});
    const auto processed = out("turned-back");
    ComposeParams params;
    params.rotation = Rotation::Rot90;  // /Rotate 270
    ASSERT_TRUE(compose_nup_pages(turned, processed, params));
    expect_checks_clean(processed);
    const PdfView view(processed);
    ASSERT_EQ(view.page_count(), 3U);
    EXPECT_FALSE(view.page(0).contains("/Rotate"));
    EXPECT_EQ(view.page(1)["/Rotate"], 270);
    EXPECT_EQ(view.page(2)["/MediaBox"], nlohmann::json::parse("[0, 0, 595, 842]"));
    EXPECT_EQ(view.content(1), PdfView(a4_[3]).content(1));
}

TEST_F(ComposePass, FittingTurnsLandscapePagesOntoTheSheet) {
    const auto landscape = fixtures::make_pdf(*dir_ / "landscape.pdf", {{842, 595}, {842, 595}});
    const auto processed = out("fit-270");
    ComposeParams params;
    params.rotation = Rotation::Rot270;
    params.fit = true;
    ASSERT_TRUE(compose_nup_pages(landscape, processed, params));
    const PdfView view(processed);
    ASSERT_EQ(view.page_count(), 2U);
    EXPECT_EQ(view.page(0)["/MediaBox"], nlohmann::json::parse("[0, 0, 842, 595]"));
    EXPECT_EQ(view.page(0)["/Rotate"], 90);
    EXPECT_EQ(view.content(0), "q\nq\n 1.000000 0.000000 0.000000 1.000000 0.000000 0.000000 cm\n /X1 Do\nQ\nQ\n");
    EXPECT_EQ(fixtures::pdfinfo_field(processed, "Page    1 size", {"-f", "1", "-l", "1"}), "842 x 595 pts (A4)");
}

TEST_F(ComposePass, FittingScalesLargerAndSmallerPagesToTheSheetAndCentresThem) {
    const auto mixed = fixtures::make_pdf(*dir_ / "a4-a3-a5.pdf", {{595, 842}, {842, 1191}, {420, 595}});
    const auto processed = out("fit-mixed");
    ComposeParams params;
    params.fit = true;
    ASSERT_TRUE(compose_nup_pages(mixed, processed, params));
    const PdfView view(processed);
    ASSERT_EQ(view.page_count(), 3U);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(view.page(i)["/MediaBox"], nlohmann::json::parse("[0, 0, 595, 842]")) << i;
    // A3 down by the width ratio 595/842, centred up and down; A5 up by the height ratio 842/595 (the
    // width ratio 595/420 would overflow the height), centred across.
    EXPECT_EQ(view.content(1), "q\nq\n 0.706651 0.000000 0.000000 0.706651 0.000000 0.189430 cm\n /X2 Do\nQ\nQ\n");
    EXPECT_EQ(view.content(2), "q\nq\n 1.415126 0.000000 0.000000 1.415126 0.323529 0.000000 cm\n /X3 Do\nQ\nQ\n");
}

TEST_F(ComposePass, ScaleShrinksAroundTheCentreAndIsChecked) {
    const auto scaled = out("scale-half");
    ComposeParams params;
    params.scale = 0.5;
    ASSERT_TRUE(compose_nup_pages(a4_[3], scaled, params));
    EXPECT_EQ(PdfView(scaled).content(0),
              "q\nq\n 0.500000 0.000000 0.000000 0.500000 148.750000 210.500000 cm\n "
              "0 0 595.000000 842.000000 re W n\n  /X1 Do\nQ\nQ\n");
    params.scale = 0.0;
    EXPECT_TRUE(compose_nup_pages(a4_[3], out("scale-zero"), params));
    for (double bad : {1.5, -0.1, std::nan("")}) {
        params.scale = bad;
        auto failed = compose_nup_pages(a4_[3], out("scale-bad"), params);
        ASSERT_FALSE(failed) << bad;
        EXPECT_EQ(failed.error().to_string(), "Invalid scale parameter, must be between 0.0 and 1.0");
    }
    EXPECT_FALSE(std::filesystem::exists(out("scale-bad")));
}

TEST_F(ComposePass, CopiesRepeatTheDocumentAndStartEachDuplexCopyOnAFrontSide) {
    struct Case {
        const char* name;
        bool fit;
        std::int32_t copies;
        bool duplex;
        std::size_t pages;
    } cases[] = {
        {"composed duplex", true, 3, true, 12},  {"kept pages duplex", false, 3, true, 12},
        {"simplex", true, 3, false, 9},          {"one copy duplex", true, 1, true, 3},
        {"no copies duplex", false, 0, true, 3},
    };
    for (const auto& c : cases) {
        ComposeParams params;
        params.fit = c.fit;
        params.copies = c.copies;
        params.duplex = c.duplex;
        const auto copies = out(std::string("copies-") + c.name);
        ASSERT_TRUE(compose_nup_pages(a4_[3], copies, params)) << c.name;
        expect_checks_clean(copies);
        const PdfView view(copies);
        EXPECT_EQ(view.page_count(), c.pages) << c.name;
        if (c.pages == 12) {
            EXPECT_EQ(view.content(3), "q\nQ\n") << c.name;  // the blank back of copy one
        }
    }
}

TEST_F(ComposePass, InheritedBoxesAndTurnsReachTheWrittenPages) {
    const auto source = *dir_ / "inherited-source.pdf";
    fixtures::write_text(
        source,
        "%PDF-1.4\n"
        "1 0 obj << /Type /Catalog /Pages 2 0 R /PageMode /UseOutlines >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 842 595] /Rotate 90 >> endobj\n"
        "3 0 obj << /Type /Page /Parent 2 0 R /Contents 5 0 R >> endobj\n"
        "4 0 obj << /Type /Page /Parent 2 0 R /Contents 5 0 R >> endobj\n"
        "5 0 obj << /Length 18 >> stream\n0 0 m 100 100 l S\nendstream endobj\n"
        "trailer << /Root 1 0 R /Size 6 >>\n%%EOF\n");
    const auto processed = out("inherited");
    ComposeParams params;
    params.rotation = Rotation::Rot90;
    ASSERT_TRUE(compose_nup_pages(source, processed, params));
    const PdfView view(processed);
    ASSERT_EQ(view.page_count(), 2U);
    EXPECT_EQ(view.resolved(view.page(1)["/MediaBox"]), nlohmann::json::parse("[0, 0, 842, 595]"));
    EXPECT_FALSE(view.page(1).contains("/Rotate"));  // 90 inherited, turned back by 270
    EXPECT_FALSE(view.object(view.page(0)["/Parent"].get<std::string>()).contains("/Rotate"));
    EXPECT_EQ(fixtures::pdfinfo_field(processed, "Page    2 rot", {"-f", "2", "-l", "2"}), "0");
}

TEST_F(ComposePass, RefusesWhatWouldPrintWrong) {
    const auto empty = *dir_ / "empty.pdf";
    fixtures::run_tool("qpdf", {"--empty", empty.string()});
    const auto garbage = *dir_ / "garbage.pdf";
    fixtures::write_text(garbage, "%!PS-Adobe-3.0\nshowpage\n");
    const auto flat = *dir_ / "flat.pdf";
    fixtures::write_text(flat,
                         "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                         "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                         "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 0 842] >> endobj\n"
                         "trailer << /Root 1 0 R /Size 4 >>\n%%EOF\n");
    ComposeParams fit;
    fit.fit = true;
    struct Case {
        std::filesystem::path source;
        ComposeParams params;
        std::string error;  // the start of the text
    } cases[] = {
        {empty, ComposeParams{}, "The document has no pages"},
        {empty, booklet_params(), "The document has no pages"},
        {garbage, ComposeParams{}, "DamagedPdf: "},
        {*dir_ / "missing.pdf", ComposeParams{}, "SystemError: "},
        {flat, fit, "Page 1 has no area"},
        {std::filesystem::path(std::string("a\0b", 3)), ComposeParams{},
         "InvalidParameter: Unexpected null code in the string parameter"},
    };
    for (const auto& c : cases) {
        const auto written = out("refused");
        auto failed = compose_nup_pages(c.source, written, c.params);
        ASSERT_FALSE(failed) << c.source;
        EXPECT_TRUE(failed.error().to_string().starts_with(c.error)) << failed.error().to_string();
        EXPECT_FALSE(std::filesystem::exists(written)) << c.source;
    }
}

// Whether a job that forbids printing is printed is the converter's to say; the pass lays it out like any other.
TEST_F(ComposePass, ADocumentThatForbidsPrintingIsLaidOutLikeAnyOther) {
    const auto no_print = fixtures::no_print_copy(a4_[8], *dir_ / "no-print-8.pdf");
    ComposeParams copies;
    copies.copies = 2;
    ComposeParams turned;
    turned.rotation = Rotation::Rot90;
    turned.fit = true;
    struct Case {
        const char* name;
        ComposeParams params;
        std::size_t pages;
    } cases[] = {{"booklet", booklet_params(), 4}, {"copies", copies, 16}, {"turned and fitted", turned, 8}};
    for (const auto& c : cases) {
        const auto written = out(std::string("no-print-") + c.name);
        const auto done = compose_nup_pages(no_print, written, c.params);
        ASSERT_TRUE(done) << c.name << ": " << done.error().to_string();
        expect_checks_clean(written);
        EXPECT_EQ(PdfView(written).page_count(), c.pages) << c.name;
        EXPECT_EQ(fixtures::pdfinfo_field(written, "Encrypted"), "no") << c.name;
    }
}

TEST_F(ComposePass, SourcePageSizeAndPageCount) {
    const auto landscape = fixtures::make_pdf(*dir_ / "size-landscape.pdf", {{842, 595}});
    EXPECT_EQ(source_page_size(a4_[3], false).value(), (SourcePageSize{595, 842, false}));
    EXPECT_EQ(source_page_size(a4_[3], true).value(), (SourcePageSize{842, 1190, false}));
    EXPECT_EQ(source_page_size(landscape, false).value(), (SourcePageSize{595, 842, true}));
    EXPECT_EQ(source_page_size(landscape, true).value(), (SourcePageSize{842, 1190, true}));
    EXPECT_EQ(source_page_size(*dir_ / "missing.pdf", false).error(), "ErrOpenFile");
    EXPECT_EQ(page_count(a4_[8]).value(), 8U);
    EXPECT_FALSE(page_count(*dir_ / "missing.pdf"));
}

}  // namespace
}  // namespace felmar
