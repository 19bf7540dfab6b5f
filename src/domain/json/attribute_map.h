// The document attribute map: the JSON text in the `metadata` field of the document details, an object whose
// values are all strings. Its keys are attribute names set by the server or by trigger actions.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "commons/json/read_error.h"

namespace domain::json {

// Keeps no order.
using AttributeMap = std::unordered_map<std::string, std::string>;

// One JSON object of string values. Unlike the records, a key given again replaces the earlier value. Any
// value that is not a string fails the whole map; callers treat such a text as a map without attributes.
commons::json::ReadResult<AttributeMap> read_attribute_map(std::string_view text);

// The compact JSON object, members sorted by key so that equal maps give equal texts.
std::string write_attribute_map(const AttributeMap& attributes);

}  // namespace domain::json
