/*
 * Drives the PDF kit through one conversion: mode and level are set first, then the document is
 * opened, the paper size is chosen from its pages, and the page range is written out as
 * PostScript. The paper size can only be chosen once the document is open, and it must be in place
 * before the conversion starts. Both failures, at opening and at converting, come back as a
 * ConvertError.
 */
#include "voskel/converter/xpdf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "commons/log.h"
#include "ostrel/document.h"

namespace voskel::converter::xpdf {
namespace {

std::uint32_t rounded_points(float value) {
    const double rounded = std::round(static_cast<double>(value));
    // Written as a negated test so that NaN gives 0 too, along with zero and negative sizes; the
    // minimum below keeps a huge value inside the range of the cast.
    if (!(rounded > 0)) return 0;
    return static_cast<std::uint32_t>(std::min<double>(rounded, std::numeric_limits<std::uint32_t>::max()));
}

// Only 2 selects level 2; other numbers are treated as level 3.
ostrel::PsLevel level_for(int level, bool grayscale) {
    if (level == 2) return grayscale ? ostrel::PsLevel::Level2Gray : ostrel::PsLevel::Level2;
    return grayscale ? ostrel::PsLevel::Level3Gray : ostrel::PsLevel::Level3;
}

// Changes a process-wide setting of the kit, so the caller must already hold the settings lock.
void set_paper(const ostrel::Document& document, int count) {
    if (count <= 0) {
        LOG_DEBUG("Setting PS paper size to 'match', no pages in the document");
        ostrel::set_paper_size("match");
        return;
    }
    const int rotation = document.rotation(1);
    std::uint32_t width = rounded_points(document.crop_width(1));
    std::uint32_t height = rounded_points(document.crop_height(1));
    // Sizes are compared after rounding, so pages of 594.96 and 595.2 points count as equal, and
    // the first page that differs ends the search.
    for (int page = 2; page <= count; ++page) {
        if (rounded_points(document.crop_width(page)) != width ||
            rounded_points(document.crop_height(page)) != height) {
            LOG_DEBUG("Setting PS paper size to 'match' in the mixed page document");
            ostrel::set_paper_size("match");
            return;
        }
    }
    // Done after the loop, because the loop compares the crop sizes as stored, before turning.
    if (rotation != 0 && rotation != 180) std::swap(width, height);
    LOG_DEBUG("Setting PS paper size to {}x{}", width, height);
    ostrel::set_paper_dimensions(width, height);
}

// Runs the kit's conversion under its settings lock.
commons::Result<void, ConvertError> convert_with_kit(const std::filesystem::path& source, ostrel::PsLevel level,
                                                     const ConversionSettings& settings,
                                                     const std::filesystem::path& output) {
    auto lock = ostrel::lock_settings();
    ostrel::set_mode(0);
    LOG_DEBUG("Setting PS level: {}", ostrel::ps_level_name(level));
    ostrel::set_level(level);
    LOG_DEBUG("Loading PDF from {}", source.string());
    auto document = ostrel::Document::open(source);
    if (!document) return commons::Err{ConvertError::io(IoError(document.error().to_string()))};
    const int count = document->page_count();
    LOG_DEBUG("Num pages: {}", count);
    set_paper(*document, count);
    LOG_DEBUG("Converting into Postscript: {}", output.string());
    int first = 1;
    int last = count;
    if (settings.page_range) {
        // Capped at the largest int so that the cast cannot turn a big unsigned number negative.
        // With 12 pages, a range of 0 to 99 becomes 1 to 12.
        first = static_cast<int>(std::min<std::uint32_t>(std::max<std::uint32_t>(settings.page_range->first, 1),
                                                         std::numeric_limits<int>::max()));
        last = static_cast<int>(std::min<std::int64_t>(settings.page_range->last, count));
    }
    if (!document->convert(first, last, output)) return commons::Err{ConvertError::conversion_failed()};
    return {};
}

}  // namespace

commons::Result<void, ConvertError> convert_to_postscript(const std::filesystem::path& source, int level,
                                                          const ConversionSettings& settings,
                                                          const std::filesystem::path& output) {
    LOG_DEBUG("Initialized xpdf library version: {}", ostrel::version());
    return convert_with_kit(source, level_for(level, settings.grayscale), settings, output);
}

}  // namespace voskel::converter::xpdf
