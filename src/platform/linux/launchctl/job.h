// The job descriptions our launchctl reads: Apple's XML property lists, of the shape `vortad install`
// writes. The reader knows every element of Apple's property-list DTD (dict, key, array, string, integer,
// real, date, data, true, false) and refuses any other with a clear error, rather than guess. The app's
// configuration file is read with it too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commons/result.h"

namespace platform::linux::launchctl {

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

// What launchctl needs of a job.
struct Job {
    std::string label;
    std::string program;                 // Program, else the first of ProgramArguments
    std::vector<std::string> arguments;  // ProgramArguments, else the program alone
    std::optional<std::string> user_name;
    bool init_groups = false;
    bool run_at_load = false;
    // Seconds between the stop request and the kill when the job is unloaded (launchd's default).
    std::int64_t exit_timeout = 20;
};

// The job a property list describes. The label names a file of launchctl's, so it may not hold "/" nor be
// "." or "..".
commons::Result<Job, std::string> job_from_plist(const PlistValue& root);

}  // namespace platform::linux::launchctl
