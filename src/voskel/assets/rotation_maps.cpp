/*
 * Finds a staple or punch position in a fixed table and returns where it moves, with the turn for
 * the pages. Each public function builds its table on its first call, then both search through one
 * shared helper. The returned position views a string literal, so it outlives the call.
 */
#include "voskel/assets/rotation_maps.h"

#include <string>
#include <unordered_map>

namespace voskel::assets {
namespace {

using RotationMap = std::unordered_map<std::string_view, RotatedPosition>;

std::optional<RotatedPosition> look_up(const RotationMap& map, std::string_view position) {
    const auto found = map.find(position);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

}  // namespace

std::optional<RotatedPosition> staple_rotation(std::string_view position) {
    // The moves are not all reversible: "LeftW" and "RightW" both go to "UpperW", by Rot270 and
    // Rot90, but "UpperW" goes back to "LeftW" alone.
    static const RotationMap map = {
        {"UpperLeft", {"UpperRight", Rotation::Rot270}}, {"LeftW", {"UpperW", Rotation::Rot270}},
        {"UpperW", {"LeftW", Rotation::Rot90}},          {"UpperRight", {"UpperLeft", Rotation::Rot90}},
        {"RightW", {"UpperW", Rotation::Rot90}},
    };
    return look_up(map, position);
}

std::optional<RotatedPosition> punch_rotation(std::string_view position) {
    static const RotationMap map = {
        {"Left2", {"Top2", Rotation::Rot270}}, {"Left3", {"Top3", Rotation::Rot270}},
        {"Left4", {"Top4", Rotation::Rot270}}, {"Top2", {"Left2", Rotation::Rot90}},
        {"Top3", {"Left3", Rotation::Rot90}},  {"Top4", {"Left4", Rotation::Rot90}},
        {"Right2", {"Top2", Rotation::Rot90}}, {"Right3", {"Top3", Rotation::Rot90}},
        {"Right4", {"Top4", Rotation::Rot90}},
    };
    return look_up(map, position);
}

}  // namespace voskel::assets
