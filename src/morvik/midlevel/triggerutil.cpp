/*
 * Reads an account's trigger definitions and switches single triggers off, both by mid-level
 * requests through channelutil. A fetch files its list in the offline cache before returning it.
 * Switching off is a read followed by a write: the trigger is found by id, changed locally and
 * sent back whole, so the second request depends on the first one's answer.
 */
#include "morvik/midlevel/triggerutil.h"

#include <utility>

#include "morvik/actor/offlinecache.h"
#include "morvik/midlevel/response.h"

namespace morvik::midlevel::triggerutil {
namespace asio = boost::asio;
namespace mr = domain::midlevel_request;
namespace rs = domain::midlevel_response;

asio::awaitable<MidLevelResult<std::vector<domain::Trigger>>> retrieve_triggers(EventContextPtr context,
                                                                               domain::AccountId account,
                                                                               domain::TriggerType type) {
    domain::MidLevelRequest request{domain::MidLevelRequestType(mr::RetrieveTriggers{account, type}), std::nullopt};
    auto answer = channelutil::request(std::move(context), std::move(request));
    auto triggers = expect<rs::Triggers>(co_await std::move(answer), kLogTarget);
    if (!triggers) co_return commons::Err{triggers.error()};
    // The list is copied into the cache object, since the original is moved out to the caller
    // below.
    actor::offlinecache::file_object(std::to_string(account.value),
                                     actor::offlinecache::CacheObject(
                                         actor::offlinecache::TriggerResponse{triggers->triggers}));
    co_return std::move(triggers->triggers);
}

asio::awaitable<MidLevelResult<void>> disable_trigger(EventContextPtr context, domain::TriggerId trigger) {
    domain::MidLevelRequest find{domain::MidLevelRequestType(mr::FindTriggerById{trigger}), std::nullopt};
    // The context is copied here because the save needs it again; the save, being its last use,
    // moves it.
    auto answer = channelutil::request(context, std::move(find));
    auto found = expect<rs::Triggers>(co_await std::move(answer), kLogTarget);
    if (!found) co_return commons::Err{found.error()};
    auto last_found = last(std::move(found->triggers));
    // With nothing to switch off, no save is sent.
    if (!last_found) co_return MidLevelResult<void>{};
    last_found->active = false;
    // The account is read before the trigger is moved into the request. A trigger of account 3 is
    // saved as SaveTrigger with account 3 and active false.
    const auto account = last_found->account_id;
    domain::MidLevelRequest save{domain::MidLevelRequestType(mr::SaveTrigger{account, std::move(*last_found)}),
                                 std::nullopt};
    auto saved = channelutil::request(std::move(context), std::move(save));
    co_return write_done(co_await std::move(saved));
}

}  // namespace morvik::midlevel::triggerutil
