/*
 * Builds small page dictionaries from PDF text in an empty document and compares what the page
 * functions return with exact values. The geometry tests run tables of dictionaries, from rotation
 * codes up to the form matrix. The later tests build sheets, finish source pages and wrap a page,
 * then read the resulting objects back as text.
 */
#include "felmar/page.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace felmar {
namespace {

// An empty document to build page dictionaries in.
class PageLayer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pdf_.empty()); }

    qpdf_oh parse(const char* text) { return qpdf_oh_parse(q(), text); }
    qpdf_data q() { return pdf_.get(); }

    // Returns the content with its filters undone, so that tests compare plain operators. qpdf
    // allocates the buffer with malloc, hence std::free as its deleter.
    std::string stream_data(qpdf_oh stream) {
        unsigned char* data = nullptr;
        std::size_t length = 0;
        EXPECT_EQ(qpdf_oh_get_stream_data(q(), stream, qpdf_dl_all, nullptr, &data, &length), QPDF_SUCCESS);
        std::unique_ptr<unsigned char, decltype(&std::free)> owned(data, &std::free);
        return std::string(reinterpret_cast<const char*>(data), length);
    }
    // Follows an indirect reference to the object's own text rather than giving something like "5
    // 0 R". The std::string takes a copy before a later call reuses qpdf's buffer.
    std::string unparsed(qpdf_oh object) { return qpdf_oh_unparse_resolved(q(), object); }

    Qpdf pdf_;
};

TEST_F(PageLayer, ReadsRotateModulo360AndWritesItBack) {
    // 45 and 100 are not rounded to a quarter turn: they read as code 0. -90 and 630 both reduce
    // to 270, so both give code 1.
    struct Case {
        const char* page;
        TurnCode code;
    } cases[] = {
        {"<< /Rotate -90 >>", 1},     {"<< /Rotate 270 >>", 1},
        {"<< /Rotate 630 >>", 1},     {"<< /Rotate 45 >>", 0},
        {"<< /Rotate 100 >>", 0},     {"<< /Rotate 90.0 >>", 3},
        {"<< /Rotate 180 >>", 2},     {"<< /Rotate null >>", 0},
        {"<< /Rotate /Ninety >>", 0}, {"<< >>", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_page_rotation(q(), parse(c.page)), c.code) << c.page;
    EXPECT_TRUE(pdf_.check());

    struct Written {
        TurnCode code;
        const char* page;
    } written[] = {{0, "<< >>"}, {1, "<< /Rotate 270 >>"}, {2, "<< /Rotate 180 >>"}, {3, "<< /Rotate 90 >>"}};
    for (const auto& w : written) {
        // The page starts with /Rotate 90, so code 0 has to remove a key that is there and codes 1
        // and 2 have to replace its value.
        qpdf_oh page = parse("<< /Rotate 90 >>");
        write_page_rotation(q(), page, w.code);
        EXPECT_EQ(unparsed(page), w.page) << w.code;
    }
}

TEST_F(PageLayer, BoxesUserUnitAndTheEffectiveBox) {
    // Rectangles are listed as left, top, right, bottom, unlike the PDF arrays. The /CropBox [10
    // 20 300 400] wins over the /MediaBox and is 290 wide and 380 high, the size of its effective
    // box; [0 0 595] lacks its top, so its height is 0.
    struct Case {
        const char* page;
        PageRect box;        // page_box as read
        PageRect effective;  // as displayed
    } cases[] = {
        {"<< /CropBox [10 20 300 400] /MediaBox [0 0 595 842] >>", {10, 400, 300, 20}, {0, 380, 290, 0}},
        {"<< /TrimBox [0 0 100 50] >>", {0, 50, 100, 0}, {0, 50, 100, 0}},
        {"<< /CropBox null /MediaBox [0 0 595 842] >>", {0, 842, 595, 0}, {0, 842, 595, 0}},
        {"<< >>", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"<< /MediaBox [0 0 595] >>", {0, 0, 595, 0}, {0, 0, 595, 0}},
        {"<< /MediaBox [0 0 595 842] /Rotate 90 >>", {0, 842, 595, 0}, {0, 595, 842, 0}},
        {"<< /MediaBox [0 0 595 842] /Rotate 180 >>", {0, 842, 595, 0}, {0, 842, 595, 0}},
        {"<< /MediaBox [0 0 595 842] /Rotate 270 >>", {0, 842, 595, 0}, {0, 595, 842, 0}},
        {"<< /MediaBox [0 0 595 842] /UserUnit 2 >>", {0, 842, 595, 0}, {0, 1684, 1190, 0}},
    };
    for (const auto& c : cases) {
        qpdf_oh page = parse(c.page);
        EXPECT_EQ(read_rect(q(), page_box(q(), page)), c.box) << c.page;
        EXPECT_EQ(effective_box(q(), page), c.effective) << c.page;
    }
    EXPECT_EQ(user_unit(q(), parse("<< >>")), 1.0);
    EXPECT_EQ(user_unit(q(), parse("<< /UserUnit 2.5 >>")), 2.5);
}

TEST_F(PageLayer, RotateRectTurnsWithItsFrame) {
    const PageRect r{10, 40, 30, 20};  // in a 100 × 200 frame
    EXPECT_EQ(rotate_rect(r, 0, 100, 200), r);
    // Left is 200 - 40 = 160 and right is 200 - 20 = 180, while the x range 10 to 30 becomes the y
    // range.
    EXPECT_EQ(rotate_rect(r, 1, 100, 200), (PageRect{160, 30, 180, 10}));
    EXPECT_EQ(rotate_rect(r, 2, 100, 200), (PageRect{70, 180, 90, 160}));
    EXPECT_EQ(rotate_rect(r, 3, 100, 200), (PageRect{20, 90, 40, 70}));
}

TEST_F(PageLayer, FormMatrixMapsTheBoxOntoThePageAsDisplayed) {
    // With /Rotate 90 the corner (0, 0) goes to (0, 595) and (595, 842) goes to (842, 0), which
    // fills a page 842 wide and 595 high. The box starting at (10, 20) checks that its offset is
    // subtracted.
    struct Case {
        const char* page;
        PageMatrix matrix;
    } cases[] = {
        {"<< /MediaBox [0 0 595 842] >>", {1, 0, 0, 1, 0, 0}},
        {"<< /MediaBox [0 0 595 842] /Rotate 90 >>", {0, -1, 1, 0, 0, 595}},
        {"<< /MediaBox [0 0 595 842] /Rotate 270 >>", {0, 1, -1, 0, 842, 0}},
        {"<< /MediaBox [0 0 595 842] /Rotate 180 >>", {-1, 0, 0, -1, 595, 842}},
        {"<< /MediaBox [10 20 605 862] >>", {1, 0, 0, 1, -10, -20}},
        {"<< /MediaBox [0 0 595 842] /UserUnit 2 >>", {2, 0, 0, 2, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(form_matrix(q(), parse(c.page)), c.matrix) << c.page;
}

TEST_F(PageLayer, NumbersAndMatricesHaveSixDecimals) {
    EXPECT_EQ((PageMatrix{0.5, 0, 0, 0.5, 297.5, 0}).text(), "0.500000 0.000000 0.000000 0.500000 297.500000 0.000000");
    EXPECT_EQ((PageMatrix{0, -1, 1, 0, 0, 595}).text(), "0.000000 -1.000000 1.000000 0.000000 0.000000 595.000000");
    EXPECT_EQ(number_text(1.0 / 3), "0.333333");
}

TEST_F(PageLayer, SheetsCollectPlacementsAndFinishWithTheirForms) {
    FilterPage sheet = FilterPage::create(q(), 1190, 842);
    EXPECT_EQ(sheet.content(), "q\n");
    EXPECT_EQ(sheet.number(), 0);
    EXPECT_TRUE(qpdf_oh_is_indirect(q(), sheet.object()));
    // /MediaBox holds number objects without trailing zeros, unlike the six digits used in
    // content.
    EXPECT_EQ(unparsed(qpdf_oh_get_key(q(), sheet.object(), "/MediaBox")), "[ 0 0 1190 842 ]");

    qpdf_oh form_a = qpdf_oh_new_stream(q());
    qpdf_oh form_b = qpdf_oh_new_stream(q());
    sheet.place_form(form_a, 1, PageMatrix{0.5, 0, 0, 0.5, 297.5, 0}, std::nullopt);
    sheet.place_form(form_b, 2, PageMatrix{1, 0, 0, 1, 595, 0}, std::pair{595.0, 842.0});
    EXPECT_EQ(sheet.content(),
              "q\n"
              "q\n 0.500000 0.000000 0.000000 0.500000 297.500000 0.000000 cm\n /X1 Do\nQ\n"
              "q\n 1.000000 0.000000 0.000000 1.000000 595.000000 0.000000 cm\n "
              "0 0 595.000000 842.000000 re W n\n  /X2 Do\nQ\n");
    sheet.set_rotation(1);
    qpdf_oh finished = std::move(sheet).finish(q());
    // The first q comes from create() and the second from the first placement; at the end, the
    // last Q is the one finish() adds.
    EXPECT_EQ(stream_data(qpdf_oh_get_key(q(), finished, "/Contents")).substr(0, 4), "q\nq\n");
    EXPECT_TRUE(stream_data(qpdf_oh_get_key(q(), finished, "/Contents")).ends_with("Do\nQ\nQ\n"));
    qpdf_oh forms = qpdf_oh_get_key(q(), qpdf_oh_get_key(q(), finished, "/Resources"), "/XObject");
    EXPECT_TRUE(qpdf_oh_has_key(q(), forms, "/X1"));
    EXPECT_TRUE(qpdf_oh_has_key(q(), forms, "/X2"));
    EXPECT_EQ(unparsed(qpdf_oh_get_key(q(), finished, "/Rotate")), "270");

    // A sheet with no placements still gets a balanced q and Q, and its null /XObject becomes an
    // empty dictionary. The temporary can call finish() without std::move.
    qpdf_oh empty = FilterPage::create(q(), 10, 10).finish(q());
    EXPECT_EQ(stream_data(qpdf_oh_get_key(q(), empty, "/Contents")), "q\nQ\n");
    EXPECT_EQ(unparsed(qpdf_oh_get_key(q(), qpdf_oh_get_key(q(), empty, "/Resources"), "/XObject")), "<< >>");
    EXPECT_FALSE(qpdf_oh_has_key(q(), empty, "/Rotate"));
    EXPECT_TRUE(pdf_.check());
}

TEST_F(PageLayer, SourcePagesFinishWithTheirTurnAdded) {
    // Codes add modulo 4: /Rotate 90 is code 3, so 3 + 1 gives 0 and the key goes, while 3 + 3
    // gives 2, which is 180.
    struct Case {
        const char* page;
        TurnCode added;
        const char* rotate;  // after finishing; null: none
    } cases[] = {
        {"<< /Rotate 90 >>", 1, nullptr}, {"<< /Rotate 90 >>", 3, "180"}, {"<< >>", 1, "270"}, {"<< >>", 0, nullptr}};
    for (const auto& c : cases) {
        // This constructor leaves the content empty, which sends finish() down its source page
        // branch.
        FilterPage page(parse(c.page), 1);
        page.set_rotation(c.added);
        qpdf_oh finished = std::move(page).finish(q());
        if (c.rotate) {
            EXPECT_EQ(unparsed(qpdf_oh_get_key(q(), finished, "/Rotate")), c.rotate) << c.page << " + " << c.added;
        } else {
            EXPECT_FALSE(qpdf_oh_has_key(q(), finished, "/Rotate")) << c.page << " + " << c.added;
        }
    }
}

TEST_F(PageLayer, APageBecomesAFormWithItsBoxMatrixResourcesAndGroup) {
    // Two content streams, so that the test shows both reach the form.
    qpdf_oh first = qpdf_oh_new_stream(q());
    const std::string a = "0 0 m 10 10 l S\n";
    const std::string b = "BT /F1 12 Tf (x) Tj ET\n";
    qpdf_oh_replace_stream_data(q(), first, reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                                qpdf_oh_new_null(q()), qpdf_oh_new_null(q()));
    qpdf_oh second = qpdf_oh_new_stream(q());
    qpdf_oh_replace_stream_data(q(), second, reinterpret_cast<const unsigned char*>(b.data()), b.size(),
                                qpdf_oh_new_null(q()), qpdf_oh_new_null(q()));
    qpdf_oh page = parse(
        "<< /Type /Page /MediaBox [0 0 595 842] /Rotate 90 /Resources << /Font << >> >> "
        "/Group << /S /Transparency >> >>");
    qpdf_oh contents = qpdf_oh_new_array(q());
    qpdf_oh_append_item(q(), contents, first);
    qpdf_oh_append_item(q(), contents, second);
    qpdf_oh_replace_key(q(), page, "/Contents", contents);

    auto form = wrap_page_as_form(pdf_, page);
    ASSERT_TRUE(form) << form.error().to_string();
    qpdf_oh dict = qpdf_oh_get_dict(q(), *form);
    // qpdf writes keys in sorted order. /BBox is still the unturned box, as /Matrix carries the
    // turn. /Length comes from the data itself because qpdf chooses what goes between the joined
    // streams.
    EXPECT_EQ(unparsed(dict),
              "<< /BBox [ 0 0 595 842 ] /Group << /S /Transparency >> /Length " +
                  std::to_string(stream_data(*form).size()) +
                  " /Matrix [ 0 -1 1 0 0 595 ] /Resources << /Font << >> >> /Subtype /Form /Type /XObject >>");
    EXPECT_NE(stream_data(*form).find("0 0 m 10 10 l S"), std::string::npos);
    EXPECT_NE(stream_data(*form).find("(x) Tj"), std::string::npos);

    // A page with no content streams still becomes a form, and without /Resources and /Group on
    // the page neither key is entered.
    qpdf_oh bare = parse("<< /Type /Page /MediaBox [0 0 100 100] /Contents [] >>");
    auto plain = wrap_page_as_form(pdf_, bare);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(qpdf_oh_has_key(q(), qpdf_oh_get_dict(q(), *plain), "/Resources"));
    EXPECT_FALSE(qpdf_oh_has_key(q(), qpdf_oh_get_dict(q(), *plain), "/Group"));
}

}  // namespace
}  // namespace felmar
