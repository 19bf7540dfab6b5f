// Reads the values of a top-level JSON object's keys without building it: for the few places that want one or
// two keys of an outside text and leave every other rule of it alone (no strict record, any other key and
// value welcome).
//
//     std::optional<std::uint64_t> exp;
//     const bool object = commons::json::scan_top_level(text, [&](std::string_view key, const Value& v) {
//         if (key == "exp") exp = v.kind == Value::Kind::Integer ? std::optional(v.integer) : std::nullopt;
//     });
//
// A key given twice is seen twice, in text order, so "the last one wins" is the caller's assignment. A nested
// object or array arrives as a Value of kind Object or Array and is not walked.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <string_view>

#include "commons/json/strict_reader.h"

namespace commons::json {

using TopLevelVisitor = std::function<void(std::string_view key, const Value& value)>;

// False when the text is not one JSON object (a parse error, another kind of value, or nesting deeper than
// `max_depth` levels, the top-level object being the first); the visitor may have seen some keys by then.
bool scan_top_level(std::string_view text, const TopLevelVisitor& visit,
                    std::size_t max_depth = std::numeric_limits<std::size_t>::max());

}  // namespace commons::json
