// The signed-in user's documents that wait for release, for the app's document list.
//
//     auto documents = co_await documentutil::find_user_documents(context, account, provider, "alice");
//     // Result<vector<Document>, MidLevelError>: the server's list as it came
//
// One SearchDocumentsByField request (an exact, not negated search on the user name, status Ready only, no
// record limit) with the caller's event context; an answer of another kind than Documents is logged
// "Invalid response!" and is InvalidResponse.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/model/document.h"
#include "domain/model/event_context.h"
#include "domain/model/ids.h"
#include "morvik/midlevel/channelutil.h"

namespace morvik::midlevel::documentutil {

inline constexpr std::string_view kUserDocumentsLogTarget = "morvik::midlevel::documentutil";

boost::asio::awaitable<commons::Result<std::vector<domain::Document>, MidLevelError>> find_user_documents(
    std::shared_ptr<const domain::EventContext> context, domain::AccountId account_id,
    std::optional<domain::ProviderId> provider_id, std::string user_name);

}  // namespace morvik::midlevel::documentutil
