// The offline cache synchronisation's way to the print server: the remoting actor's Ask and Tell.
//
//     OfflineCache cache(data_location, enabled, channel_uplink());
//
// It speaks to the remoting actor itself, not through the remoting proxy: while the service is offline the
// proxy would answer a save by queueing the document again, which the synchronisation must see as what it
// is, a send that did not reach the server (the rows stay queued for the next run).
#pragma once

#include <memory>

#include "morvik/offlinecache/sync.h"

namespace morvik::actor::offlinecache {

std::shared_ptr<morvik::offlinecache::Uplink> channel_uplink();

}  // namespace morvik::actor::offlinecache
