// Named paper sizes in PostScript points: the job formatter tells by them which landscape pages may be
// turned onto a portrait sheet ("A3", "A4", "A5", "LETTER").
//
//     paper_size_name(595, 842);     // "A4"
//     paper_size_name(792, 1224);    // "11X17": the later entry of two equal sizes names it
//     paper_size_name(1191, 1684);   // none: no A2 (nor B5) in the table
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace voskel::converter {

// The name of a width × height (exact, in that orientation), or none.
std::optional<std::string_view> paper_size_name(std::int32_t width, std::int32_t height);

}  // namespace voskel::converter
