// The offline cache synchronisation's way to the print server: the remoting actor's Ask and Tell.
//
//     OfflineCache cache(data_location, enabled, channel_uplink());
//
// It speaks to the remoting actor itself, not through the remoting proxy: while the service is offline the
// proxy would answer a save by queueing the document again, which the synchronisation must see as what it
// is, a send that did not reach the server (the rows stay queued for the next run).
#pragma once

#include <memory>
#include <optional>

#include "morvik/actor/remotingproxy.h"
#include "morvik/offlinecache/sync.h"

namespace morvik::actor::offlinecache {

// To the registry's remoting actor, looked up for each send, unless a test names actors of its own.
std::shared_ptr<morvik::offlinecache::Uplink> channel_uplink(
    std::optional<remotingproxy::ForwardTargets> targets = std::nullopt);

}  // namespace morvik::actor::offlinecache
