// The job-control header of a received print job: the job-ticket variables its "@PJL SET" lines set and
// the language of the data that follows.
//
// The print queues the service creates make the printing system put the user's job options into the
// header as "@PJL SET" lines whose names begin "TRQ" ("@PJL SET TRQDUPLEX=LONG"). The document intake
// calls parse_pjl_header on each received job and reads the variables by their exact names and the
// language ("PDF", "POSTSCRIPT", "PCLXL" or whatever the header names):
//
//     const pjl::PjlInfo info = pjl::parse_pjl_header(job_path);     // never fails
//     LOG_DEBUG("PJL header: {}", info);   // PjlInfo { vars: {"TRQDUPLEX": "SHORT"}, stripped: None, language: "PDF" }
//     if (auto it = info.vars.find("TRQCOPIES"); it != info.vars.end()) ...
//
// It blocks on file I/O: call it from a blocking worker. The render pipeline reads the ticket again
// through its own formatter; nothing here is shared with it but the reader.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "commons/result.h"
#include "pjl/reader.h"

namespace pjl {

struct PjlInfo {
    // Variable name to value, by name; the last "@PJL SET" line of a name wins.
    std::map<std::string, std::string> vars;
    // A copy of the job without its header; never made in this system, always absent.
    std::optional<std::filesystem::path> stripped;
    // The language the header enters, or the one the data starts with ("PDF", "POSTSCRIPT"); empty when
    // unknown.
    std::string language;

    friend bool operator==(const PjlInfo&, const PjlInfo&) = default;
};

// Reads the header of the job file at `path`:
// - a file that does not start with a UEL has no variables; its language is "POSTSCRIPT" when it starts
//   "%!PS-Adob", "PDF" when it starts "%PDF-", else empty;
// - after a UEL, lines are read in turn: a "@PJL SET name=value" line (spaces around "=" and double quotes
//   around the value allowed) sets a variable; a "@PJL ENTER LANGUAGE=name" line sets the language and
//   ends the header, as do the end of the file and the first line that does not begin "@PJL"; other
//   "@PJL" lines are ignored.
// Any I/O problem (a missing file, one shorter than 9 bytes), a line that is not valid UTF-8 throughout
// (the one that ends the header included, however long) and a "@PJL" line longer than kMaxHeaderLine give
// the empty record.
PjlInfo parse_pjl_header(const std::filesystem::path& path);
// The same of what `reader` reads, from where it stands (a descriptor handed over: FileReader::adopt); a
// reader that could not be had gives the empty record.
PjlInfo parse_pjl_header(commons::Result<FileReader, std::error_code> reader);

// The debug text: PjlInfo { vars: {...}, stripped: None, language: "PDF" }.
std::string debug_string(const PjlInfo& info);

}  // namespace pjl

template <>
struct fmt::formatter<pjl::PjlInfo> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const pjl::PjlInfo& info, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(pjl::debug_string(info), ctx);
    }
};
