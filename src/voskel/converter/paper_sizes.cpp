/*
 * Answers exact-size queries from a map keyed by the (width, height) pair, built from the constant
 * list on the first query and only read afterwards. Orientation is part of the key: 842 × 595
 * finds nothing although 595 × 842 is A4, so a caller that accepts a page either way round has to
 * ask twice with the numbers exchanged.
 */
#include "voskel/converter/paper_sizes.h"

#include <map>
#include <utility>

namespace voskel::converter {
namespace {

struct Paper {
    std::string_view name;
    std::int32_t width;
    std::int32_t height;
};

// In insertion order: a later entry of a size already present replaces the earlier name.
constexpr Paper kPapers[] = {
    {"LETTER", 612, 792},
    {"NOTE", 540, 720},
    {"LEGAL", 612, 1008},
    {"TABLOID", 792, 1224},
    {"EXECUTIVE", 522, 756},
    {"POSTCARD", 283, 416},
    {"A0", 2384, 3370},
    {"A1", 1684, 2384},
    {"A3", 842, 1191},
    {"A4", 595, 842},
    {"A5", 420, 595},
    {"A6", 297, 420},
    {"A7", 210, 297},
    {"A8", 148, 210},
    {"A9", 105, 148},
    {"B0", 2834, 4008},
    {"B1", 2004, 2834},
    {"B2", 1417, 2004},
    {"B3", 1000, 1417},
    {"B4", 708, 1000},
    {"B6", 354, 498},
    {"B7", 249, 354},
    {"B8", 175, 249},
    {"B9", 124, 175},
    {"B10", 87, 124},
    {"ARCH_E", 2592, 3456},
    {"ARCH_C", 1296, 1728},
    {"ARCH_B", 864, 1296},
    {"ARCH_A", 648, 864},
    {"FLSA", 612, 936},
    {"FLSE", 648, 936},
    {"HALFLETTER", 396, 612},
    {"11X17", 792, 1224},
    {"ID_1", 243, 153},
    {"ID_2", 297, 210},
    {"ID_3", 354, 249},
    {"LEDGER", 1224, 792},
    {"CROWN_QUARTO", 535, 697},
    {"LARGE_CROWN_QUARTO", 569, 731},
    {"DEMY_QUARTO", 620, 782},
    {"ROYAL_QUARTO", 671, 884},
    {"CROWN_OCTAVO", 348, 527},
    {"LARGE_CROWN_OCTAVO", 365, 561},
    {"DEMY_OCTAVO", 391, 612},
    {"ROYAL_OCTAVO", 442, 663},
    {"SMALL_PAPERBACK", 314, 504},
    {"PENGUIN_SMALL_PAPERBACK", 314, 513},
    {"PENGUIN_LARGE_PAPERBACK", 365, 561},
};

const std::map<std::pair<std::int32_t, std::int32_t>, std::string_view>& table() {
    // A local static is initialised once even when several threads arrive together, and the map is
    // const from then on, so lookups take no lock.
    static const auto sizes = [] {
        std::map<std::pair<std::int32_t, std::int32_t>, std::string_view> out;
        // Filling in list order is what makes the later name win: 792 × 1224 goes in as TABLOID
        // and ends as 11X17. A plain insert would keep the first name.
        for (const auto& paper : kPapers)
            out.insert_or_assign({paper.width, paper.height}, paper.name);
        return out;
    }();
    return sizes;
}

}  // namespace

std::optional<std::string_view> paper_size_name(std::int32_t width, std::int32_t height) {
    const auto& sizes = table();
    const auto it = sizes.find({width, height});
    if (it == sizes.end()) return std::nullopt;
    return it->second;
}

}  // namespace voskel::converter
