/*
 * Words the first UTF-8 error as text: a sequence cut off by the end is "incomplete", other errors
 * are "invalid".
 */
#include "zepipc/model/utf8.h"

#include <fmt/format.h>

#include "commons/utf8.h"

namespace zepipc::model {

std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes) {
    const auto error = commons::utf8::first_error(bytes);
    if (!error) return std::nullopt;
    return fmt::format("{} byte sequence at offset {}", error->truncated ? "incomplete" : "invalid", error->offset);
}

}  // namespace zepipc::model
