// The trigger chain of the service: its requests go to the print server through the mid-level queries
// (morvik/midlevel), over the remoting proxy, and one process-wide chain holds the one trigger-list cache.
//
//     auto last = co_await triggers::run_trigger_chain(account_id, first_context);
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "morvik/triggers/executor.h"
#include "morvik/triggers/journal.h"
#include "morvik/triggers/server.h"

namespace morvik::triggers {

// The service's queries behind TriggerServer.
std::shared_ptr<TriggerServer> channel_server();

// The chain over channel_server(), created on first use.
TriggerChainRunner& service_chain();

// One document through the account's triggers: service_chain().run(), its requests kept in and answered from
// `journal` when one is given (journal.h).
boost::asio::awaitable<ChainResult> run_trigger_chain(domain::AccountId account, TriggerContext context,
                                                      std::shared_ptr<RequestJournal> journal = nullptr);

}  // namespace morvik::triggers
