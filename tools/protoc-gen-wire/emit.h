// Writes the header (records and declarations), the source of the codec functions and metadata,
// and the source of the records' own members, of one checked file.
#pragma once

#include <string>

#include "model.h"

namespace wiregen {

std::string emit_header(const FileModel& file);
std::string emit_source(const FileModel& file);
std::string emit_records_source(const FileModel& file);

}  // namespace wiregen
