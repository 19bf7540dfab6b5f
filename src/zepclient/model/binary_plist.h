// Binary property lists ("bplist00"), read with libplist into the value tree of the XML reader, so one set
// of checks serves both forms. Dictionary entries keep their file order and their duplicates (libplist keeps
// them too), so a repeated key is found as in the XML form.
#pragma once

#include <string_view>

#include "commons/result.h"
#include "platform/plist/plist.h"

namespace zepclient::model {

inline constexpr std::string_view kBinaryPlistMagic = "bplist00";

// The root value of a binary property list, or why it does not read.
commons::Result<::platform::plist::PlistValue, std::string> parse_binary_plist(std::string_view bytes);

}  // namespace zepclient::model
