// SyncSession and DeleteSession: the sessions the apps register, kept by the session cache.

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "morvik/serviceutil/ipc/handler.h"

namespace morvik::serviceutil::ipc {

namespace asio = boost::asio;
namespace model = zepipc::model;

asio::awaitable<Outcome> sync_session(HandlerServices& services, model::SessionInfo session) {
    const HandlerSettings settings = services.settings();
    if (!settings.injector) {
        // Without a verifying key no session can be shown genuine. A refusal is not logged: any local
        // user may send sessions.
        if (!settings.session_key || !model::verify_session(session, *settings.session_key)) co_return failure(403);
    }
    auto storing = services.update_session(std::move(session));
    co_await std::move(storing);
    co_return success();
}

asio::awaitable<Outcome> delete_session(HandlerServices& services, std::uint32_t session_id) {
    auto deleting = services.delete_session(session_id);
    co_await std::move(deleting);
    // A logout: the account's app may register no session of that sign-in any more.
    auto forgetting = services.forget_sign_in(session_id);
    co_await std::move(forgetting);
    co_return success();
}

asio::awaitable<std::optional<model::SessionInfo>> session_by_id(HandlerServices& services, std::uint32_t session_id) {
    auto finding = services.find_session(session_id);
    co_return co_await std::move(finding);
}

}  // namespace morvik::serviceutil::ipc
