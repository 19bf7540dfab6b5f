// The page layer of the page filter: the geometry of a page (its box, its turn, its user unit), a whole
// page as a form XObject, and the new sheet pages the forms are drawn onto. Everything works on the one
// qpdf document that the document pass (compose.h) keeps open, through qpdf's flat function interface.
//
// Turns are quarter-turn codes, counter-clockwise: the code of a voskel::Rotation is its value (Rot90 is
// 1). A page's /Rotate turns clockwise, so code 1 is /Rotate 270 and code 3 is /Rotate 90.
//
// clang-format off
//     FilterPage sheet = FilterPage::create(q, 1190, 842);                 // content "q\n"
//     VORTA_TRY_ASSIGN(qpdf_oh form, wrap_page_as_form(pdf, page));
//     sheet.place_form(form, 1, PageMatrix{0.5, 0, 0, 0.5, 297.5, 0}, std::nullopt);
//     qpdf_oh finished = std::move(sheet).finish(q);                        // "q\nq\n 0.500000 ... cm\n /X1 Do\nQ\nQ\n"
// clang-format on
#pragma once

#include <qpdf/qpdf-c.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "felmar/qpdf.h"

namespace felmar {

// Quarter turns, 0 to 3; combined by adding modulo 4.
using TurnCode = int;
inline TurnCode add_turns(TurnCode a, TurnCode b) {
    return (a + b) % 4;
}

// A rectangle in PDF units, y upwards.
struct PageRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    double width() const { return right - left; }
    double height() const { return top - bottom; }

    friend bool operator==(const PageRect&, const PageRect&) = default;
};

// A transformation matrix in PDF order: (x, y) goes to (a·x + c·y + e, b·x + d·y + f).
struct PageMatrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    // The six numbers with six digits after the point, separated by spaces: "1.000000 0.000000 ...".
    std::string text() const;

    friend bool operator==(const PageMatrix&, const PageMatrix&) = default;
};

// A number as content streams show it: six digits after the decimal point.
std::string number_text(double value);

// A number of the page dictionary, as a double; 0 for a value that is no number.
double number_value(qpdf_data q, qpdf_oh value);
// A key of a dictionary; none when it is absent or null.
std::optional<qpdf_oh> present_key(qpdf_data q, qpdf_oh dict, const char* key);

// /Rotate taken modulo 360 and truncated: 90 is code 3, 180 code 2, 270 code 1, anything else code 0.
TurnCode read_page_rotation(qpdf_data q, qpdf_oh page);
// Codes 1, 2, 3 set /Rotate to 270, 180, 90; code 0 removes it.
void write_page_rotation(qpdf_data q, qpdf_oh page, TurnCode code);
// The page's /CropBox, else its /MediaBox, else its /TrimBox, else a new [0 0 0 0].
qpdf_oh page_box(qpdf_data q, qpdf_oh page);
// /UserUnit, 1.0 when absent.
double user_unit(qpdf_data q, qpdf_oh page);
// A rectangle array [llx lly urx ury]; items it lacks read as 0.
PageRect read_rect(qpdf_data q, qpdf_oh array);
// Turns a rectangle lying in a width × height frame together with the frame.
PageRect rotate_rect(const PageRect& rect, TurnCode code, double width, double height);
// The page as displayed: its box moved to the origin, turned by its /Rotate, times its user unit.
PageRect effective_box(qpdf_data q, qpdf_oh page);
// The matrix that maps the page's box onto the page as displayed, lower-left corner at the origin.
PageMatrix form_matrix(qpdf_data q, qpdf_oh page);

// The page's content (all its streams, decoded and joined) as a new form XObject with the page's box,
// form matrix, /Resources and /Group.
FilterResult<qpdf_oh> wrap_page_as_form(Qpdf& pdf, qpdf_oh page);

// A source page being processed, or a sheet being built.
class FilterPage {
public:
    // A source page: its dictionary and its position in the document, from 1.
    FilterPage(qpdf_oh object, std::int32_t number) : object_(object), number_(number) {}

    // A new sheet of width × height: "<< /Type /Page /Resources << /XObject null >> /MediaBox [0 0 w h]
    // /Contents <empty stream> >>" as an indirect object, not yet in the page list; content "q\n".
    static FilterPage create(qpdf_data q, double width, double height);

    qpdf_oh object() const noexcept { return object_; }
    std::int32_t number() const noexcept { return number_; }
    const std::string& content() const noexcept { return content_; }
    const std::map<std::string, qpdf_oh>& xobjects() const noexcept { return xobjects_; }
    TurnCode rotation() const noexcept { return rotation_; }
    void set_rotation(TurnCode code) noexcept { rotation_ = code; }

    // Enters the form as "/X<n>" (replacing one of that name) and draws it with matrix p, clipped to a
    // clip.first × clip.second rectangle in the coordinates after p when a clip is given.
    void place_form(qpdf_oh form, std::int32_t n, const PageMatrix& p, std::optional<std::pair<double, double>> clip);

    // The page object, ready for the page list. A source page (no content) keeps its content and its
    // /Rotate grows by rotation(); a sheet gets its forms under /Resources /XObject, its content + "Q\n"
    // and /Rotate from rotation() alone.
    qpdf_oh finish(qpdf_data q) &&;

private:
    FilterPage(qpdf_oh object, std::string content) : object_(object), number_(0), content_(std::move(content)) {}

    std::map<std::string, qpdf_oh> xobjects_;
    qpdf_oh object_;
    std::int32_t number_;
    std::string content_;
    TurnCode rotation_ = 0;
};

}  // namespace felmar
