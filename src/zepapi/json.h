// How the REST client reads the JSON answers of the print server: the shared strict reader
// (commons/json/strict_reader.h) under the rules of these answers. Every answer is an object (no array
// form); everything, skipped members included, nests at most 128 levels; a byte order mark is skipped; the
// error texts are worded as "missing field `errorCode`", "duplicate field `errorCode`", "invalid type: a
// string, expected a 32-bit integer", "invalid value: 2147483648, expected a 32-bit integer", "nested
// deeper than 128 levels" and, for a list, "invalid type: an object, expected a sequence". The answers
// (zepapi/records.h) read with these rules, and their errors become a ConnectorError JsonError.
#pragma once

#include "commons/json/strict_reader.h"

namespace zepapi {

inline constexpr std::size_t kMaxJsonDepth = 128;

const commons::json::Rules& json_rules();

}  // namespace zepapi
