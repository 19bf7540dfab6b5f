// Writes the header (records and declarations) and the source (codec functions, metadata tables and
// the out-of-line members) of one checked file.
#pragma once

#include <string>

#include "model.h"

namespace wiregen {

std::string emit_header(const FileModel& file);
std::string emit_source(const FileModel& file);

}  // namespace wiregen
