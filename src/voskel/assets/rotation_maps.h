// Where a staple or punch position moves when a landscape job is turned onto the sheet.
//
// Positions are spelled as in the job ticket (the values of "TRQSTAPLE" and "TRQPUNCH") and compared
// exactly: "UpperLeft" moves to "UpperRight" with the page turned Rot270; "upperleft" and positions
// that do not move ("CenterW", "Off") have no entry.
#pragma once

#include <optional>
#include <string_view>

#include "voskel/options/render_options.h"

namespace voskel::assets {

struct RotatedPosition {
    std::string_view position;  // on the turned sheet
    Rotation rotation;          // the turn to apply to the pages

    friend bool operator==(const RotatedPosition&, const RotatedPosition&) = default;
};

std::optional<RotatedPosition> staple_rotation(std::string_view position);
std::optional<RotatedPosition> punch_rotation(std::string_view position);

}  // namespace voskel::assets
