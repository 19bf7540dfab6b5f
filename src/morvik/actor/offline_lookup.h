// The offline answers' two ways into the offline cache actor, with its outcomes mapped to the channel's
// errors: an unreachable cache (mailbox closed or failed) is SendError, a cache that reports an error is
// OfflineError (its error dropped). Internal to the proxy's offline answers and the offline sign-in.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "morvik/offlinecache/entry.h"
#include "zepchannel/error.h"

namespace morvik::actor::offline_lookup {

using morvik::offlinecache::CacheIndex;
using morvik::offlinecache::CacheObject;

// The object under the key; none when there is no entry.
boost::asio::awaitable<commons::Result<std::optional<CacheObject>, zepchannel::ChannelError>> find(CacheIndex index);

// Files the object (never memory only) and waits until the cache has taken it.
boost::asio::awaitable<commons::Result<void, zepchannel::ChannelError>> store(std::string lookup_id,
                                                                              CacheObject object);

}  // namespace morvik::actor::offline_lookup
