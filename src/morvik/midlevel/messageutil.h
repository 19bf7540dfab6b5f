// What the e-mail trigger action asks of the server: the e-mail template, the messaging configuration, and
// the hand-over of an e-mail to a message service.
//
//     auto config = co_await messageutil::find_messaging_config(context, domain::MessagingConfigId(4));
//     // Result<optional<MessagingConfig>, MidLevelError>: the last of the answer
//     auto sent = co_await messageutil::send_message(context, account, std::nullopt, std::move(intent));
//     // Result<void, MidLevelError>
//
// Each takes the event context of the work it serves (the action's requester; a null context: a fresh one of
// this client); the template and configuration requests carry it, the service look-up and the work item
// have no place for one.
// send_message looks the account's message service up ("findServicesOfType" 8, the last service of the
// answer) unless the caller names one, and submits the intent to it as a message work item. The e-mail
// counts as handed over only when the service's done item says so: a message done item with an intent
// result or an OK status; a failed status is RequestFailed with the service's text, any other done item
// InvalidResponse. Nothing is remembered between calls.
#pragma once

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "domain/model/entities.h"
#include "domain/model/ids.h"
#include "domain/model/intents.h"
#include "morvik/midlevel/channelutil.h"

namespace morvik::midlevel::messageutil {

inline constexpr std::string_view kLogTarget = "morvik::midlevel::messageutil";
inline constexpr std::string_view kServiceNotFound = "Message service not found";

template <class T>
using Answer = boost::asio::awaitable<commons::Result<T, MidLevelError>>;

Answer<std::optional<domain::TemplateConfig>> find_template_config(EventContextPtr context,
                                                                   domain::TemplateConfigId template_id);
Answer<std::optional<domain::MessagingConfig>> find_messaging_config(EventContextPtr context,
                                                                     domain::MessagingConfigId config_id);

Answer<void> send_message(EventContextPtr context, domain::AccountId account_id,
                          std::optional<domain::ServiceId> service_id, domain::EmailMessageSendIntent intent);

}  // namespace morvik::midlevel::messageutil
