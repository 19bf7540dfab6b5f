// The job ticket of a print job as the render pipeline's job formatter reads it: the variables of the
// "@PJL SET" and "@PJL DEFAULT" lines of the job's header.
//
//     VORTA_TRY_ASSIGN(pjl::Ticket ticket, pjl::read_ticket(job_path));   // {"TRQDUPLEX": "LONG", ...}
//
// Only the header is read, never the document behind it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "commons/result.h"

namespace pjl {

// Variable name (as written, case kept) to value, by byte order of the name.
using Ticket = std::map<std::string, std::string>;

// The ticket of the job file at `path`. A file that does not start with a UEL has none. After a UEL the
// header's lines are read up to the end of the file, the first line that does not begin "@PJL" or the
// first one that begins "@PJL ENTER LANGUAGE"; each is decoded as UTF-8 (invalid sequences replaced) and
// a "@PJL SET name=value" or "@PJL DEFAULT name=value" line (any Unicode white space around the words
// and "=", the value optionally in double quotes) sets the variable; the last line of a name wins.
// Fails only when the file cannot be opened or read, or is shorter than 9 bytes
// ("failed to fill whole buffer").
commons::Result<Ticket, std::error_code> read_ticket(const std::filesystem::path& path);

}  // namespace pjl
