// The trigger definitions of an account, fetched from the print server and filed in the offline cache (type
// 6, under the account id in decimal) so that the remoting proxy can answer the same question while offline;
// and the switching off of one trigger.
//
//     auto triggers = co_await triggerutil::retrieve_triggers(context, account, domain::TriggerType::Trigger);
//     auto off = co_await triggerutil::disable_trigger(context, domain::TriggerId{7});
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/model/ids.h"
#include "domain/model/triggers.h"
#include "morvik/midlevel/channelutil.h"

namespace morvik::midlevel::triggerutil {

inline constexpr std::string_view kLogTarget = "morvik::midlevel::triggerutil";

// The account's triggers of that type in the server's order. Each successful fetch replaces the account's
// cached list (filed without waiting); a failed one caches nothing.
boost::asio::awaitable<MidLevelResult<std::vector<domain::Trigger>>> retrieve_triggers(EventContextPtr context,
                                                                                      domain::AccountId account,
                                                                                      domain::TriggerType type);

// Saves the trigger of that id (the last the server finds) as inactive, under the account it names. Nothing
// found is success. The cached lists keep it active until the next fetch.
boost::asio::awaitable<MidLevelResult<void>> disable_trigger(EventContextPtr context, domain::TriggerId trigger);

}  // namespace morvik::midlevel::triggerutil
