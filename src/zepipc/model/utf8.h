// UTF-8 validation shared by the writer and the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zepipc::model {

// Where `bytes` stop being UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF), as a short text; nothing when they are valid.
std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes);

inline std::optional<std::string> utf8_error(std::string_view text) {
    return utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace zepipc::model
