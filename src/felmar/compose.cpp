#include "felmar/compose.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "felmar/page.h"
#include "voskel/converter/pdf_info.h"

namespace felmar {
namespace {

using voskel::OutputPageSize;

struct Grid {
    int columns = 1;
    int rows = 1;
    int cells() const { return columns * rows; }
};

// The state of one pass.
class Pass {
public:
    Pass(Qpdf& pdf, const ComposeParams& params) : pdf_(pdf), q_(pdf.get()), params_(params) {}

    FilterResult<void> run(const std::filesystem::path& input, const std::filesystem::path& output) {
        VORTA_TRY(pdf_.read(input));
        VORTA_TRY(take_pages());
        if (pages_.empty()) return commons::Err{FilterError::invalid_argument("The document has no pages")};
        size_sheet();
        if (params_.scale && !(*params_.scale >= 0.0 && *params_.scale <= 1.0))
            return commons::Err{FilterError::invalid_argument("Invalid scale parameter, must be between 0.0 and 1.0")};
        const TurnCode code = static_cast<TurnCode>(params_.rotation);
        if (params_.layout == SheetLayout::Single && !params_.fit && !params_.scale) {
            VORTA_TRY(keep_pages(code));
        } else {
            VORTA_TRY(compose(code));
        }
        VORTA_TRY(add_copies());
        return pdf_.write(output);
    }

private:
    // Lists the pages, takes them all out of the page tree and drops the keys of the catalog that name
    // pages by their place.
    FilterResult<void> take_pages() {
        const int count = qpdf_get_num_pages(q_);
        VORTA_TRY(pdf_.check());
        for (int i = 0; i < count; ++i) {
            qpdf_oh page = qpdf_get_page_n(q_, static_cast<std::size_t>(i));
            VORTA_TRY(pdf_.check());
            pages_.emplace(static_cast<std::size_t>(i), FilterPage(page, i + 1));
        }
        for (const auto& [index, page] : pages_) {
            (void)qpdf_remove_page(q_, page.object());
            VORTA_TRY(pdf_.check());
        }
        qpdf_oh root = qpdf_get_root(q_);
        if (!pdf_.check()) return {};
        for (const char* key : {"/PageMode", "/Outlines", "/OpenAction", "/PageLabels"})
            qpdf_oh_remove_key(q_, root, key);
        pdf_.clear();
        return {};
    }

    void size_sheet() {
        const PageRect first = effective_box(q_, pages_.begin()->second.object());
        const double short_side = std::min(first.width(), first.height());
        const double long_side = std::max(first.width(), first.height());
        switch (params_.sheet_size.kind) {
            case OutputPageSize::Kind::Original:
                width_ = short_side;
                height_ = long_side;
                break;
            case OutputPageSize::Kind::Upscale:
                width_ = long_side;
                height_ = 2 * short_side;
                break;
            case OutputPageSize::Kind::Custom:
                width_ = params_.sheet_size.width;
                height_ = params_.sheet_size.height;
                break;
        }
    }

    FilterResult<void> add_page(qpdf_oh page, bool first) {
        (void)qpdf_add_page(q_, q_, page, first ? QPDF_TRUE : QPDF_FALSE);
        return pdf_.check();
    }

    FilterResult<void> add_sheet(FilterPage sheet) {
        sheet.set_rotation(final_code_);
        VORTA_TRY(add_page(std::move(sheet).finish(q_), params_.prepend_sheets));
        ++finished_;
        return {};
    }

    // No composition: every page keeps its content and size and only turns.
    FilterResult<void> keep_pages(TurnCode code) {
        final_code_ = code;
        for (auto& [index, page] : pages_) {
            page.set_rotation(code);
            VORTA_TRY(add_page(std::move(page).finish(q_), params_.prepend_sheets));
            ++finished_;  // each kept page is a sheet of its own, for the duplex blank of the copies
        }
        pages_.clear();
        return {};
    }

    FilterResult<void> compose(TurnCode code) {
        Grid grid = params_.layout == SheetLayout::Booklet ? Grid{2, 1} : Grid{1, 1};
        const bool started_turned = params_.layout == SheetLayout::Booklet;
        bool turned = started_turned;
        if (code % 2 == 1) {
            std::swap(grid.columns, grid.rows);
            turned = !turned;
            code = add_turns(code, 1);
        }
        if (turned) {
            std::swap(width_, height_);
            final_code_ = add_turns(code, 3);
        } else {
            final_code_ = code;
        }

        const double cell_width = width_ / grid.columns;
        const double cell_height = height_ / grid.rows;
        int cell = grid.cells() - 1;
        std::optional<FilterPage> sheet;
        for (std::size_t index : page_order(params_.layout, pages_.size(), params_.reverse_signature)) {
            std::optional<FilterPage> page;
            if (auto it = pages_.find(index); it != pages_.end()) {
                page.emplace(std::move(it->second));
                pages_.erase(it);
            }
            cell = (cell + 1) % grid.cells();
            if (cell == 0) {
                if (sheet) VORTA_TRY(add_sheet(std::move(*sheet)));
                sheet.emplace(FilterPage::create(q_, width_, height_));
            }
            if (page) VORTA_TRY(place(*sheet, *page, grid, cell, cell_width, cell_height, started_turned));
        }
        if (sheet) VORTA_TRY(add_sheet(std::move(*sheet)));
        return {};
    }

    FilterResult<void> place(FilterPage& sheet, const FilterPage& page, const Grid& grid, int cell, double cell_width,
                             double cell_height, bool started_turned) {
        PageRect box;
        if (params_.fit) {
            box = effective_box(q_, page.object());
        } else {
            box = started_turned ? PageRect{0, width_, height_, 0} : PageRect{0, height_, width_, 0};
        }
        const double box_width = box.width();
        const double box_height = box.height();
        if (!(box_width > 0 && box_height > 0 && std::isfinite(box_width) && std::isfinite(box_height)))
            return commons::Err{FilterError::invalid_argument(fmt::format("Page {} has no area", page.number()))};
        const int column = cell % grid.columns;
        const int row = cell / grid.columns;
        double x = column * cell_width;
        double y = (grid.rows - 1 - row) * cell_height;
        const double width_ratio = cell_width / box_width;
        const double height_ratio = cell_height / box_height;
        double s = 0;
        if (width_ratio > height_ratio) {
            s = height_ratio;
            x += (cell_width - s * box_width) / 2;
        } else {
            s = width_ratio;
            y += (cell_height - s * box_height) / 2;
        }
        if (params_.scale) {
            const double c = *params_.scale;
            x += (1 - c) * s * box_width / 2;
            y += (1 - c) * s * box_height / 2;
            s *= c;
        }
        VORTA_TRY_ASSIGN(qpdf_oh form, wrap_page_as_form(pdf_, page.object()));
        std::optional<std::pair<double, double>> clip;
        if (!params_.fit) clip = std::pair{box_width, box_height};
        sheet.place_form(form, page.number(), PageMatrix{s, 0, 0, s, x, y}, clip);
        return {};
    }

    FilterResult<void> add_copies() {
        if (params_.copies < 2) return {};
        if (params_.duplex && finished_ % 2 == 1) VORTA_TRY(add_sheet(FilterPage::create(q_, width_, height_)));
        const int count = qpdf_get_num_pages(q_);
        VORTA_TRY(pdf_.check());
        std::vector<qpdf_oh> listed;
        for (int i = 0; i < count; ++i) {
            listed.push_back(qpdf_get_page_n(q_, static_cast<std::size_t>(i)));
            VORTA_TRY(pdf_.check());
        }
        for (std::int32_t copy = 1; copy < params_.copies; ++copy) {
            for (qpdf_oh page : listed)
                VORTA_TRY(add_page(page, false));
        }
        return {};
    }

    Qpdf& pdf_;
    qpdf_data q_;
    const ComposeParams& params_;
    std::map<std::size_t, FilterPage> pages_;
    double width_ = 0;
    double height_ = 0;
    std::size_t finished_ = 0;
    TurnCode final_code_ = 0;
};

}  // namespace

ComposeParams ComposeParams::for_processing(const voskel::ProcessParams& params) {
    ComposeParams out;
    out.scale = params.scale;
    out.layout = SheetLayout::Single;
    out.sheet_size = params.output_page_size.value_or(OutputPageSize{});
    out.copies = params.collated_copies;
    out.rotation = params.rotation;
    out.duplex = params.duplex != voskel::Duplex::Simplex;
    out.fit = params.fit_plot;
    return out;
}

ComposeParams ComposeParams::for_booklet(const voskel::BookletParams& params) {
    ComposeParams out;
    out.scale = params.scale;
    out.layout = SheetLayout::Booklet;
    out.sheet_size = params.upscale ? OutputPageSize{OutputPageSize::Kind::Upscale} : OutputPageSize{};
    out.copies = 0;
    out.rotation = voskel::Rotation::Rot180;
    out.prepend_sheets = params.reverse_stitch;
    out.reverse_signature = params.reverse_signature;
    out.fit = true;
    return out;
}

std::vector<std::size_t> page_order(SheetLayout layout, std::size_t pages, bool reverse_signature) {
    std::vector<std::size_t> order;
    if (layout == SheetLayout::Single) {
        for (std::size_t i = 0; i < pages; ++i)
            order.push_back(i);
        return order;
    }
    const std::size_t rounded = (pages + 3) / 4 * 4;
    std::vector<std::array<std::size_t, 4>> groups;
    if (rounded > 0) {
        std::size_t first = 0;
        std::size_t last = rounded - 1;
        while (first < last) {
            groups.push_back({last, first, first + 1, last - 1});
            first += 2;
            last -= 2;
        }
    }
    if (reverse_signature) std::reverse(groups.begin(), groups.end());
    for (const auto& group : groups)
        order.insert(order.end(), group.begin(), group.end());
    return order;
}

FilterResult<void> compose_nup_pages(const std::filesystem::path& input, const std::filesystem::path& output,
                                     const ComposeParams& params) {
    Qpdf pdf;
    Pass pass(pdf, params);
    return pass.run(input, output);
}

commons::Result<SourcePageSize, std::string> source_page_size(const std::filesystem::path& path, bool booklet) {
    auto info = voskel::converter::read_pdf_info(path);
    if (!info) return commons::Err{info.error().to_string()};
    const float w = info->width;
    const float h = info->height;
    if (w > h) return SourcePageSize{booklet ? w : h, booklet ? 2 * h : w, true};
    return SourcePageSize{booklet ? h : w, booklet ? 2 * w : h, false};
}

FilterResult<std::uint32_t> page_count(const std::filesystem::path& path) {
    Qpdf pdf;
    VORTA_TRY(pdf.read(path));
    const int count = qpdf_get_num_pages(pdf.get());
    VORTA_TRY(pdf.check());
    return static_cast<std::uint32_t>(std::max(count, 0));
}

}  // namespace felmar
