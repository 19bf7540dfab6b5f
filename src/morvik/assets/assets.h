// The static files of the sign-in pages, compiled into the service: the two Bootstrap 5.0.2 distribution files,
// the pages' style sheet and the logo. Nothing is read from disk at run time.
//
//     if (auto bytes = morvik::assets::get("login.css")) serve(*bytes);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace morvik::assets {

// The file's bytes, by exact, case-sensitive name: "bootstrap_5.0.2.min.css", "bootstrap_5.0.2.min.js",
// "login.css" or "oidc_logo.png".
std::optional<std::span<const std::uint8_t>> get(std::string_view name);

// The names of every file, in table order.
std::vector<std::string_view> names();

}  // namespace morvik::assets
