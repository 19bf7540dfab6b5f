// Apple's XML property lists, for the two readers of them: our launchctl (its job descriptions, of the shape
// `vortad install` writes) and the app's configuration file. The reader knows every element of Apple's
// property-list DTD (dict, key, array, string, integer, real, date, data, true, false) and refuses any other
// with a clear error, rather than guess.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commons/result.h"

namespace platform::plist {

struct PlistValue;
struct PlistEntry;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::vector<PlistEntry>;  // in file order

// <real>: the number as written; <date>: the ISO 8601 text as written; <data>: the decoded bytes.
struct PlistReal {
    double value = 0;
};
struct PlistDate {
    std::string text;
};
struct PlistData {
    std::vector<std::uint8_t> bytes;
};

struct PlistValue {
    std::variant<std::string, bool, std::int64_t, PlistArray, PlistDict, PlistReal, PlistDate, PlistData> value;
};

struct PlistEntry {
    std::string key;
    PlistValue value;
};

// A text as the character data of an XML property list: "&", "<" and ">" escaped, nothing else changed.
std::string xml_text(std::string_view value);

// The root value of a property list, or what makes the text unreadable.
commons::Result<PlistValue, std::string> parse_plist(std::string_view text);

}  // namespace platform::plist
