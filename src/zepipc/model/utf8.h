// The UTF-8 check of the writer and the reader, in the words of the IPC's decode errors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zepipc::model {

// Where `bytes` stop being UTF-8 (commons/utf8.h), as a short text ("invalid byte sequence at offset 3",
// "incomplete byte sequence at offset 3"); nothing when they are valid.
std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes);

inline std::optional<std::string> utf8_error(std::string_view text) {
    return utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace zepipc::model
