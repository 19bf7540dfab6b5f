// The offline cache: the objects of the print server kept in <data-location>/cache.db, and the documents
// and events queued while the service is offline. A system service whose state the start-up builds; the
// database and its messages come with the local stores.
#pragma once

#include <filesystem>
#include <string_view>

#include "runtime/actor.h"

namespace morvik::actor::offlinecache {

inline constexpr std::string_view kLogTarget = "morvik::actor::offlinecache";
inline constexpr std::string_view kDatabaseFile = "cache.db";

class OfflineCache {
public:
    // Keeps the database path and the flag (false in injector mode); opens nothing yet.
    OfflineCache(const std::filesystem::path& data_location, bool enabled);

    const std::filesystem::path& db_path() const noexcept { return db_path_; }
    bool enabled() const noexcept { return enabled_; }

    void started(runtime::Context<OfflineCache>& ctx);
    void stopped(runtime::Context<OfflineCache>& ctx);

private:
    std::filesystem::path db_path_;
    bool enabled_;
};

}  // namespace morvik::actor::offlinecache
