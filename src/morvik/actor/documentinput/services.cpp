#include <utility>
#include <variant>

#include <fmt/format.h>

#include "morvik/actor/documentinput/services.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/midlevel/accountutil.h"
#include "morvik/midlevel/authutil.h"
#include "morvik/midlevel/portutil.h"
#include "morvik/midlevel/triggerutil.h"
#include "zepapi/api.h"

namespace morvik::actor::documentinput {
namespace {
using commons::Err;

// The server channel's queries (through the remoting proxy); their errors as display texts.
class MidLevelQueries final : public ServerQueries {
public:
    Answer<std::optional<domain::Account>> find_account(EventContextPtr, std::string domain) override {
        auto finding = midlevel::accountutil::find_account_by_domain(std::move(domain));
        auto account = co_await std::move(finding);
        if (!account) co_return Err{account.error().text()};
        co_return std::move(*account);
    }
    Answer<std::optional<domain::User>> authenticate(EventContextPtr context, domain::Account account,
                                                     std::optional<domain::ProviderId> provider,
                                                     domain::LoginCredentials credentials) override {
        auto signing_in =
            midlevel::authutil::authenticate(std::move(context), std::move(account), std::move(credentials), provider);
        auto user = co_await std::move(signing_in);
        if (!user) co_return Err{user.error().text()};
        co_return std::move(*user);
    }
    // The port is looked up for the user the context names (the job's signed-in user).
    Answer<std::optional<domain::InputPort>> find_input_port(EventContextPtr context, domain::AccountId account,
                                                             domain::InputPortId port) override {
        domain::User user;
        if (context) {
            if (const auto* known = std::get_if<domain::AuthenticatedRequest>(&context->request)) user = known->user;
        }
        auto finding = midlevel::portutil::find_input_port(account, port, std::move(user));
        auto found = co_await std::move(finding);
        if (!found) co_return Err{found.error().text()};
        co_return std::move(*found);
    }
    Answer<void> disable_trigger(EventContextPtr context, domain::TriggerId trigger) override {
        auto disabling = midlevel::triggerutil::disable_trigger(std::move(context), trigger);
        auto disabled = co_await std::move(disabling);
        if (!disabled) co_return Err{disabled.error().text()};
        co_return commons::Result<void, std::string>{};
    }
};

// The offline cache, so that the proxy can answer these look-ups while the server is unreachable.
class OfflineCacheFiling final : public OfflineCacheWriter {
public:
    void cache_object(std::string key, CachedObject object) override {
        std::visit(
            [&](auto& o) {
                actor::offlinecache::file_object(std::move(key), actor::offlinecache::CacheObject(std::move(o)));
            },
            object);
    }
};

// No trigger list to run yet: the document leaves the chain as it entered.
class NoTriggers final : public TriggerChain {
public:
    boost::asio::awaitable<commons::Result<triggers::TriggerContext, triggers::TriggerError>> run(
        domain::AccountId, triggers::TriggerContext context) override {
        co_return std::move(context);
    }
};

// The gateway's REST API: the job streamed as a multipart upload.
class RestGateway final : public GatewayUpload {
public:
    Answer<std::string> upload(zepapi::Connector connector, std::string user_name, std::string port_name,
                               std::filesystem::path file, std::string title,
                               std::optional<std::int32_t> provider_id) override {
        auto uploading = zepapi::upload_document(std::move(connector), std::move(user_name), std::move(port_name),
                                                 std::move(file), std::move(title), provider_id);
        auto document = co_await std::move(uploading);
        if (!document) co_return Err{document.error().display_text()};
        co_return fmt::format("{}", *document);
    }
};

}  // namespace

std::shared_ptr<const Services> default_services() {
    return std::make_shared<const Services>(Services{
        .queries = std::make_shared<MidLevelQueries>(),
        .cache = std::make_shared<OfflineCacheFiling>(),
        .chain = std::make_shared<NoTriggers>(),
        .gateway = std::make_shared<RestGateway>(),
        .notifier = std::make_shared<const ipcsupport::AppNotifier>(),
    });
}

}  // namespace morvik::actor::documentinput
