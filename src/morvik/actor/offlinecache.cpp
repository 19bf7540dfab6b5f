#include "morvik/actor/offlinecache.h"

#include "commons/log.h"

namespace morvik::actor::offlinecache {

OfflineCache::OfflineCache(const std::filesystem::path& data_location, bool enabled)
    : db_path_(data_location / kDatabaseFile), enabled_(enabled) {}

void OfflineCache::started(runtime::Context<OfflineCache>&) {
    LOG_DEBUG("Started offline cache service");
}

void OfflineCache::stopped(runtime::Context<OfflineCache>&) {
    LOG_DEBUG("Stopped offline cache service");
}

}  // namespace morvik::actor::offlinecache
