/*
 * Fetches e-mail templates and messaging configurations from the server and hands e-mails to a
 * message service. The two configuration queries wrap their request in ask and take the last entry
 * of the reply, so an answer with no entry is an empty optional and not an error. Sending goes
 * through up to two round trips: a finder query when no service is named, then the work item,
 * whose done item handed_over turns into success or an error. No state is held between calls.
 */
#include "morvik/midlevel/messageutil.h"

#include <string>
#include <utility>

#include "commons/log.h"
#include "domain/model/midlevel_request.h"
#include "domain/model/midlevel_response.h"
#include "domain/model/object_tree.h"
#include "domain/model/work.h"
#include "morvik/midlevel/query_support.h"

namespace morvik::midlevel::messageutil {

namespace request = domain::midlevel_request;
namespace response = domain::midlevel_response;

namespace {

// The code of the message service type in the server's service-type list.
constexpr std::int32_t kMessageServiceType = 8;

// GCC 12 mishandles temporaries inside co_await expressions: every argument below is a named local.
template <class Type>
boost::asio::awaitable<support::QueryResult<domain::MidLevelResponse>> ask(EventContextPtr context, Type type) {
    domain::MidLevelRequest request{domain::MidLevelRequestType(std::move(type)), std::nullopt};
    auto answer = co_await channelutil::request(std::move(context), std::move(request));
    co_return answer;
}

// Whether the done item says the message was taken.
commons::Result<void, MidLevelError> handed_over(const domain::DoneItem& done) {
    // A done item of another kind and a message done item without a result both end as null here,
    // so the single check below rejects the two cases alike.
    const domain::DoneResult* reported =
        done.kind() == domain::DoneItem::Kind::Message ? done.result() : nullptr;
    if (reported == nullptr) return commons::Err{support::invalid_response(kLogTarget)};
    // Only a status can report failure: StatusOk is success, any other code becomes an error with
    // the service's text, or with the fixed text when the status has none.
    if (const auto* status = std::get_if<domain::WorkItemStatus>(reported)) {
        if (status->status_code == domain::WorkItemStatusCode::StatusOk) return {};
        return commons::Err{MidLevelError::request_failed(status->message.value_or("Service work failed"))};
    }
    // Reached when the result holds something other than a status; its presence alone counts as
    // the hand-over.
    return {};
}

}  // namespace

Answer<std::optional<domain::TemplateConfig>> find_template_config(EventContextPtr context,
                                                                   domain::TemplateConfigId template_id) {
    request::FindTemplateConfigById sent{template_id};
    auto answer = co_await ask(std::move(context), std::move(sent));
    co_return support::take_last<response::TemplateConfigs>(std::move(answer), &response::TemplateConfigs::configs,
                                                            kLogTarget);
}

Answer<std::optional<domain::MessagingConfig>> find_messaging_config(EventContextPtr context,
                                                                     domain::MessagingConfigId config_id) {
    request::FindMessagingConfigById sent{config_id};
    auto answer = co_await ask(std::move(context), std::move(sent));
    co_return support::take_last<response::MessagingConfigs>(std::move(answer), &response::MessagingConfigs::configs,
                                                             kLogTarget);
}

Answer<void> send_message(EventContextPtr context, domain::AccountId account_id,
                          std::optional<domain::ServiceId> service_id, domain::EmailMessageSendIntent intent) {
    // A service id from the caller skips the look-up, and account_id is then not used at all.
    if (!service_id) {
        LOG_DEBUG("Looking up for message service...");
        domain::ObjectTreeFinderRequest finder{
            .method = "findServicesOfType",
            .account_id = account_id,
            .user = std::nullopt,
            .permissions = {},
            .arguments = {domain::finder_argument::Int{kMessageServiceType}},
            .location_ids = {},
        };
        // The context is copied here, not moved, because the submission further down still needs
        // it.
        auto answer = co_await channelutil::find_objects(context, std::move(finder));
        auto found = support::take_last<domain::finder_response::Services>(
            std::move(answer), &domain::finder_response::Services::services, kLogTarget);
        // Two layers are checked in turn: the outer result fails when the query failed, the inner
        // optional is empty when the query worked but named no service.
        if (!found) co_return commons::Err{std::move(found.error())};
        if (!*found) co_return commons::Err{MidLevelError::request_failed(std::string(kServiceNotFound))};
        LOG_DEBUG("Message service id: {}", (*found)->id.value);
        service_id = (*found)->id;
    }
    auto item = domain::WorkItem::message(domain::Intent(std::move(intent)));
    auto done = co_await channelutil::submit_work(std::move(context), *service_id, std::move(item));
    // A failed submission has no done item to read, so its error is returned before handed_over
    // looks at one.
    if (!done) co_return commons::Err{std::move(done.error())};
    co_return handed_over(done->done_item);
}

}  // namespace morvik::midlevel::messageutil
