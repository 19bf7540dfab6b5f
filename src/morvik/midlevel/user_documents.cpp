/*
 * Sends one document search by user name and returns the document list taken from the answer. The
 * fixed filters are set here, while account, provider and user name come from the caller.
 */
#include "morvik/midlevel/user_documents.h"

#include <utility>

#include "domain/model/midlevel_request.h"
#include "domain/model/midlevel_response.h"
#include "morvik/midlevel/query_support.h"

namespace morvik::midlevel::documentutil {

boost::asio::awaitable<commons::Result<std::vector<domain::Document>, MidLevelError>> find_user_documents(
    std::shared_ptr<const domain::EventContext> context, domain::AccountId account_id,
    std::optional<domain::ProviderId> provider_id, std::string user_name) {
    // An unset provider_id is passed on unset, and no local filter is applied to the answer
    // afterwards.
    domain::SearchDocumentsByFieldRequest search{
        .account_id = account_id,
        .negate = false,
        .exact = true,
        .field = domain::SearchField::UserName,
        .value = std::move(user_name),
        .status_list = {domain::DocumentStatus::Ready},
        .max_records = std::nullopt,
        .provider_id = provider_id,
    };
    domain::MidLevelRequest request{domain::midlevel_request::SearchDocumentsByField{std::move(search)}, std::nullopt};
    auto answer = co_await channelutil::request(std::move(context), std::move(request));
    // The member pointer tells take which field of a Documents answer holds the result.
    co_return support::take<domain::midlevel_response::Documents>(
        std::move(answer), &domain::midlevel_response::Documents::documents, kUserDocumentsLogTarget);
}

}  // namespace morvik::midlevel::documentutil
