/*
 * Looks files up by name in a table compiled into the program, walking it from the front and
 * handing out views of its entries rather than copies.
 */
#include "morvik/assets/assets.h"

#include "embedded/web_static.h"

namespace morvik::assets {

std::optional<std::span<const std::uint8_t>> get(std::string_view name) {
    for (const auto& file : embedded::web_static::files()) {
        if (file.name == name) return file.bytes;
    }
    return std::nullopt;
}

std::vector<std::string_view> names() {
    std::vector<std::string_view> out;
    for (const auto& file : embedded::web_static::files()) out.push_back(file.name);
    return out;
}

}  // namespace morvik::assets
