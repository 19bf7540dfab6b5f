/*
 * Opens the PDF and derives its displayed size and orientation from page 1 alone.
 */
#include "voskel/converter/pdf_info.h"

#include <utility>

namespace voskel::converter {

commons::Result<PdfInfo, ostrel::OpenError> read_pdf_info(const std::filesystem::path& path) {
    VORTA_TRY_ASSIGN(ostrel::Document document, ostrel::Document::open(path));
    const int count = document.page_count();
    if (count <= 0) return PdfInfo{};
    PdfInfo info;
    info.num_pages = static_cast<std::uint32_t>(count);
    info.width = document.crop_width(1);
    info.height = document.crop_height(1);
    const int rotation = document.rotation(1);
    // The exchange has to come before the comparison below: a 595 × 842 page turned by 90 degrees
    // is shown as 842 × 595 and counts as Landscape.
    if (rotation != 0 && rotation != 180) std::swap(info.width, info.height);
    info.orientation = info.height > info.width ? Orientation::Portrait : Orientation::Landscape;
    return info;
}

}  // namespace voskel::converter
