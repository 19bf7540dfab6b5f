// The server side of storage: which storage belongs to a storage service, which storage service holds a
// document, and a storage work item run as a task of its own. The look-ups carry a fresh event context of
// this client; while offline the remoting proxy answers them (the offline storage, the service -10).
//
//     auto storage = co_await storageutil::find_storage_for_service(domain::ServiceId{12});
//     auto handle = storageutil::submit_storage_work(context, service, std::move(item));   // runs on its own
//     auto done = co_await std::move(handle).join();
#pragma once

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commons/uuid.h"
#include "domain/model/entities.h"
#include "domain/model/ids.h"
#include "domain/model/work.h"
#include "morvik/midlevel/channelutil.h"
#include "runtime/task.h"

namespace morvik::midlevel::storageutil {

inline constexpr std::string_view kLogTarget = "morvik::midlevel::storageutil";

// The last storage of the answer; none when it lists none.
boost::asio::awaitable<MidLevelResult<std::optional<domain::Storage>>> find_storage_for_service(
    domain::ServiceId service);
// The last service id of the answer; none when it lists none.
boost::asio::awaitable<MidLevelResult<std::optional<domain::ServiceId>>> find_storage_service_for_document(
    commons::Uuid document);

// channelutil::submit_work started at once as a task of its own on the current executor; it lives until the
// work is answered, whether or not anybody awaits the handle.
runtime::JoinHandle<MidLevelResult<domain::WorkerDoneWork>> submit_storage_work(EventContextPtr context,
                                                                               domain::ServiceId service,
                                                                               domain::WorkItem work_item);

}  // namespace morvik::midlevel::storageutil
