// The remoting proxy's answers while the service is offline: requests of the data layer answered from the
// offline cache in the very shape of the server's answers, documents and audit events queued for the later
// synchronisation, fixed placeholders where the server would name real objects. Kept apart from the proxy's
// header: the visits over the request unions are costly to compile and live in offline_answers.cpp alone.
//
//     request kind                 offline answer
//     ObjectTreeFinderRequest      "findInputPort" (text argument), "findAccountForNode" (64-bit argument)
//                                  from the cache; a missing or wrong argument ProtocolError; other methods
//                                  OfflineError after a warning
//     MidLevelRequest              keys, accounts, triggers and documents from the cache; documents, their
//                                  status and output port queued; the offline provider (-100, service -30),
//                                  the offline storage (11111111-...) and storage service -10; the rest
//                                  OfflineError
//     WorkItemToService            an authentication work item: the offline sign-in check, or for a bare user
//                                  name the look-up of the cached user (offline_signin.h)
//     BatchAuditEvents             each event queued under a fresh UUID
//     anything else                OfflineError
//
// SendError when the offline cache cannot be reached. What is queued is written before the answer: an
// answer that reports a document or event as taken means the cache holds it (a failed write answers
// OfflineError).
#pragma once

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "domain/model/remoting.h"
#include "zepchannel/error.h"

namespace morvik::actor::remotingproxy {

inline constexpr std::int32_t kOfflineStorageServiceId = -10;
inline constexpr std::int32_t kOfflineAuthServiceId = -30;
inline constexpr std::int32_t kOfflineAuthProviderId = -100;

boost::asio::awaitable<commons::Result<domain::RemoteDelivery, zepchannel::ChannelError>> answer_offline(
    domain::RemoteDelivery request);

}  // namespace morvik::actor::remotingproxy
