/*
 * Reads a page's box, turn and user unit from its dictionary, derives its displayed size and
 * matrix from them, wraps its content as a form and writes sheets that draw such forms. The
 * readers supply a default for a missing key, so the geometry functions work on plain numbers. A
 * sheet is created, takes placements and is then finished, which writes the collected content and
 * forms into the page object; a source page goes straight to finishing, which changes only its
 * /Rotate.
 */
#include "felmar/page.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace felmar {
namespace {

qpdf_oh new_real(qpdf_data q, double value) {
    return qpdf_oh_new_real_from_double(q, value, 0);
}

qpdf_oh real_array(qpdf_data q, std::initializer_list<double> values) {
    qpdf_oh array = qpdf_oh_new_array(q);
    for (double value : values)
        qpdf_oh_append_item(q, array, new_real(q, value));
    return array;
}

void replace_stream_data(qpdf_data q, qpdf_oh stream, std::string_view data) {
    qpdf_oh null = qpdf_oh_new_null(q);
    qpdf_oh_replace_stream_data(q, stream, reinterpret_cast<const unsigned char*>(data.data()), data.size(), null,
                                null);
}

}  // namespace

std::string number_text(double value) {
    // Fixed notation matters because PDF numbers have no exponent form; 0.0000001 comes out as
    // 0.000000.
    return fmt::format("{:.6f}", value);
}

std::string PageMatrix::text() const {
    return fmt::format("{} {} {} {} {} {}", number_text(a), number_text(b), number_text(c), number_text(d),
                       number_text(e), number_text(f));
}

double number_value(qpdf_data q, qpdf_oh value) {
    return qpdf_oh_is_number(q, value) ? qpdf_oh_get_numeric_value(q, value) : 0.0;
}

std::optional<qpdf_oh> present_key(qpdf_data q, qpdf_oh dict, const char* key) {
    if (!qpdf_oh_is_dictionary(q, dict) || !qpdf_oh_has_key(q, dict, key)) return std::nullopt;
    qpdf_oh value = qpdf_oh_get_key(q, dict, key);
    if (qpdf_oh_is_null(q, value)) return std::nullopt;
    return value;
}

TurnCode read_page_rotation(qpdf_data q, qpdf_oh page) {
    const auto rotate = present_key(q, page, "/Rotate");
    if (!rotate) return 0;
    // fmod keeps the sign of its first operand: -90 stays -90 and needs the 360 added below to
    // become 270, while 630 gives 270 directly.
    double degrees = std::fmod(number_value(q, *rotate), 360.0);
    if (degrees < 0) degrees += 360.0;
    switch (static_cast<int>(degrees)) {
        case 90: return 3;
        case 180: return 2;
        case 270: return 1;
        default: return 0;
    }
}

void write_page_rotation(qpdf_data q, qpdf_oh page, TurnCode code) {
    // Indexed by code, which must not be negative, since % would then give a negative index.
    static constexpr long long kRotate[] = {0, 270, 180, 90};
    if (code % 4 == 0) {
        qpdf_oh_remove_key(q, page, "/Rotate");
    } else {
        qpdf_oh_replace_key(q, page, "/Rotate", qpdf_oh_new_integer(q, kRotate[code % 4]));
    }
}

qpdf_oh page_box(qpdf_data q, qpdf_oh page) {
    for (const char* key : {"/CropBox", "/MediaBox", "/TrimBox"}) {
        if (auto box = present_key(q, page, key)) return *box;
    }
    return qpdf_oh_parse(q, "[0 0 0 0]");
}

double user_unit(qpdf_data q, qpdf_oh page) {
    const auto unit = present_key(q, page, "/UserUnit");
    return unit ? number_value(q, *unit) : 1.0;
}

PageRect read_rect(qpdf_data q, qpdf_oh array) {
    const int n = qpdf_oh_is_array(q, array) ? qpdf_oh_get_array_n_items(q, array) : 0;
    auto item = [&](int i) { return i < n ? number_value(q, qpdf_oh_get_array_item(q, array, i)) : 0.0; };
    // The array runs left, bottom, right, top, hence the indexes 0, 3, 2, 1. Corners are not
    // sorted, so a reversed array gives a negative width or height.
    return PageRect{.left = item(0), .top = item(3), .right = item(2), .bottom = item(1)};
}

PageRect rotate_rect(const PageRect& r, TurnCode code, double width, double height) {
    // width and height measure the frame before the turn. Code 1 takes (x, y) to (height - y, x)
    // and code 3 takes it to (y, width - x).
    switch (code % 4) {
        case 1: return {.left = height - r.top, .top = r.right, .right = height - r.bottom, .bottom = r.left};
        case 2:
            return {
                .left = width - r.right, .top = height - r.bottom, .right = width - r.left, .bottom = height - r.top};
        case 3: return {.left = r.bottom, .top = width - r.left, .right = r.top, .bottom = width - r.right};
        default: return r;
    }
}

PageRect effective_box(qpdf_data q, qpdf_oh page) {
    const PageRect box = read_rect(q, page_box(q, page));
    const double width = box.width();
    const double height = box.height();
    const PageRect at_origin{.left = 0, .top = height, .right = width, .bottom = 0};
    PageRect turned = rotate_rect(at_origin, read_page_rotation(q, page), width, height);
    const double unit = user_unit(q, page);
    turned.left *= unit;
    turned.top *= unit;
    turned.right *= unit;
    turned.bottom *= unit;
    return turned;
}

PageMatrix form_matrix(qpdf_data q, qpdf_oh page) {
    const double u = user_unit(q, page);
    const TurnCode code = read_page_rotation(q, page);
    const PageRect box = read_rect(q, page_box(q, page));
    const double w = box.width();
    const double h = box.height();
    // The turning part, and the shift of the turned frame's lower-left corner.
    PageMatrix m{u, 0, 0, u, 0, 0};
    // Where the box's lower-left corner lands after the turn, before scaling: code 1 sends it to
    // the right end of a frame h wide, code 3 to the top of one w high.
    double tx = 0;
    double ty = 0;
    if (code == 1) {
        m = {0, u, -u, 0, 0, 0};
        tx = h;
    } else if (code == 2) {
        m = {-u, 0, 0, -u, 0, 0};
        tx = w;
        ty = h;
    } else if (code == 3) {
        m = {0, -u, u, 0, 0, 0};
        ty = w;
    }
    // Cancels the box's own offset. For [10 20 605 862] with /Rotate 90 and unit 1, e is 0 - 20 =
    // -20 and f is 595 + 10 = 605, so (10, 20) lands on (0, 595).
    m.e = u * tx - (m.a * box.left + m.c * box.bottom);
    m.f = u * ty - (m.b * box.left + m.d * box.bottom);
    return m;
}

FilterResult<qpdf_oh> wrap_page_as_form(Qpdf& pdf, qpdf_oh page) {
    qpdf_data q = pdf.get();
    unsigned char* data = nullptr;
    std::size_t length = 0;
    (void)qpdf_oh_get_page_content_data(q, page, &data, &length);
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(data, &std::free);
    // The status of the read is dropped above, so this check has to come before data is used.
    VORTA_TRY(pdf.check());
    qpdf_oh form = qpdf_oh_new_stream(q);
    replace_stream_data(q, form, std::string_view(reinterpret_cast<const char*>(data), length));
    owned.reset();
    const PageMatrix m = form_matrix(q, page);
    qpdf_oh dict = qpdf_oh_get_dict(q, form);
    qpdf_oh_replace_key(q, dict, "/Type", qpdf_oh_new_name(q, "/XObject"));
    qpdf_oh_replace_key(q, dict, "/Subtype", qpdf_oh_new_name(q, "/Form"));
    // /BBox stays in the page's own coordinates, since a viewer applies /Matrix to it; an already
    // turned box would be transformed twice.
    qpdf_oh_replace_key(q, dict, "/BBox", page_box(q, page));
    qpdf_oh_replace_key(q, dict, "/Matrix", real_array(q, {m.a, m.b, m.c, m.d, m.e, m.f}));
    if (auto resources = present_key(q, page, "/Resources")) qpdf_oh_replace_key(q, dict, "/Resources", *resources);
    if (auto group = present_key(q, page, "/Group")) qpdf_oh_replace_key(q, dict, "/Group", *group);
    VORTA_TRY(pdf.check());
    return form;
}

FilterPage FilterPage::create(qpdf_data q, double width, double height) {
    // The nulls are placeholders, but /Resources must be a real dictionary because finish() sets
    // /XObject inside it.
    qpdf_oh page = qpdf_oh_parse(q, "<< /Type /Page /Resources << /XObject null >> /MediaBox null /Contents null >>");
    qpdf_oh_replace_key(q, page, "/MediaBox", real_array(q, {0, 0, width, height}));
    qpdf_oh contents = qpdf_oh_new_stream(q);
    replace_stream_data(q, contents, {});
    qpdf_oh_replace_key(q, page, "/Contents", contents);
    return FilterPage(qpdf_make_indirect_object(q, page), "q\n");
}

void FilterPage::place_form(qpdf_oh form, std::int32_t n, const PageMatrix& p,
                            std::optional<std::pair<double, double>> clip) {
    const std::string name = fmt::format("/X{}", n);
    xobjects_.insert_or_assign(name, form);
    // q and Q keep this matrix and clip from reaching the next placement.
    content_ += "q\n " + p.text() + " cm\n ";
    // The path follows cm, so p scales it too: a 595 × 842 clip under a factor of 0.5 covers 297.5
    // × 421 of the sheet.
    if (clip) content_ += fmt::format("0 0 {} {} re W n\n  ", number_text(clip->first), number_text(clip->second));
    content_ += name + " Do\nQ\n";
}

qpdf_oh FilterPage::finish(qpdf_data q) && {
    // Empty content marks a source page, as create() starts a sheet with an opening q.
    if (content_.empty()) {
        write_page_rotation(q, object_, add_turns(read_page_rotation(q, object_), rotation_));
        return object_;
    }
    qpdf_oh forms = qpdf_oh_new_dictionary(q);
    for (const auto& [name, form] : xobjects_)
        qpdf_oh_replace_key(q, forms, name.c_str(), form);
    qpdf_oh_replace_key(q, qpdf_oh_get_key(q, object_, "/Resources"), "/XObject", forms);
    // The added Q closes the q that create() opened.
    replace_stream_data(q, qpdf_oh_get_key(q, object_, "/Contents"), content_ + "Q\n");
    write_page_rotation(q, object_, rotation_);
    return object_;
}

}  // namespace felmar
