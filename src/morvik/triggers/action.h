// The actions of a matching trigger: print the document on an output port, delete it, reset it for
// conversion, set one of its print attributes, store it, hand it to another user, give the user a one-time
// password or a short id, or mail the user.
//
//     auto next = co_await execute(action, std::move(context), server);   // Result<TriggerContext, TriggerError>
//
// An action that changes something returns a snapshot: the context with `previous` set to the context as it
// was before the action, so that Changed conditions compare against that. Move, copy and unknown actions
// return the context unchanged.
#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "domain/model/triggers.h"
#include "morvik/triggers/context.h"
#include "morvik/triggers/server.h"

namespace morvik::triggers {

inline constexpr std::string_view kActionLogTarget = "morvik::triggers::action";

using ChainResult = commons::Result<TriggerContext, TriggerError>;

// The action's effect on the server and the context it leaves behind, or its error.
boost::asio::awaitable<ChainResult> execute(domain::TriggerAction action, TriggerContext context,
                                            std::shared_ptr<TriggerServer> server);

// The display name of an output's result code: "IoError" (1), "NetworkError", "ConfigError", "DeviceError",
// "NotReady" (5), any other "Unknown".
std::string_view print_result_name(std::int32_t code) noexcept;

}  // namespace morvik::triggers
