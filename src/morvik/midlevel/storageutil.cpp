/*
 * Each look-up here turns its question into one mid-level request, awaits channelutil for the
 * answer and reduces the returned list to its last element. The answer passes through expect
 * before its list is touched, so a failure leaves as an error, while an empty list leaves as a
 * success without a value. Storage work takes another path: it is handed to channelutil's
 * coroutine, which runs as a local task.
 */
#include "morvik/midlevel/storageutil.h"

#include <utility>

#include "morvik/midlevel/response.h"

namespace morvik::midlevel::storageutil {
namespace asio = boost::asio;
namespace mr = domain::midlevel_request;
namespace rs = domain::midlevel_response;

asio::awaitable<MidLevelResult<std::optional<domain::Storage>>> find_storage_for_service(domain::ServiceId service) {
    domain::MidLevelRequest request{domain::MidLevelRequestType(mr::FindStorageForService{service}), std::nullopt};
    auto answer = channelutil::request(new_event_context(), std::move(request));
    auto storages = expect<rs::Storages>(co_await std::move(answer), kLogTarget);
    if (!storages) co_return commons::Err{storages.error()};
    co_return last(std::move(storages->storages));
}

asio::awaitable<MidLevelResult<std::optional<domain::ServiceId>>> find_storage_service_for_document(
    commons::Uuid document) {
    // The provider id is not set: the server looks the document up by its UUID alone.
    domain::MidLevelRequest request{
        domain::MidLevelRequestType(mr::FindStorageServiceForDocumentUuid{domain::ProviderId{}, document}),
        std::nullopt};
    auto answer = channelutil::request(new_event_context(), std::move(request));
    auto ids = expect<rs::Ids>(co_await std::move(answer), kLogTarget);
    if (!ids) co_return commons::Err{ids.error()};
    // The answer carries bare ids, so the chosen one is wrapped below: ids 4 and 9 give ServiceId
    // 9.
    auto id = last(std::move(ids->ids));
    // An empty list has to leave here, because dereferencing the empty optional below would be
    // undefined.
    if (!id) co_return std::optional<domain::ServiceId>{};
    co_return std::optional<domain::ServiceId>(domain::ServiceId{*id});
}

runtime::JoinHandle<MidLevelResult<domain::WorkerDoneWork>> submit_storage_work(EventContextPtr context,
                                                                               domain::ServiceId service,
                                                                               domain::WorkItem work_item) {
    return runtime::spawn_local(channelutil::submit_work(std::move(context), service, std::move(work_item)));
}

}  // namespace morvik::midlevel::storageutil
