// The storage service's server queries (serviceutil::storage::StorageQueries) as the mid-level queries make
// them, each with a fresh event context of this client; the errors as their display texts.
//
//     storage::Backends backends{data_location, midlevel::storage_queries(), store_services, chunk_channel};
#pragma once

#include <memory>

#include "morvik/serviceutil/storage.h"

namespace morvik::midlevel {

std::shared_ptr<serviceutil::storage::StorageQueries> storage_queries();

}  // namespace morvik::midlevel
