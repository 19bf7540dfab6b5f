#include <utility>

#include <fmt/format.h>

#include "morvik/actor/documentinput/services.h"
#include "zepapi/api.h"

namespace morvik::actor::documentinput {
namespace {
using commons::Err;

constexpr std::string_view kOffline = "Channel is offline";

// The server channel has no connection yet: every query fails as it does while the channel is down.
class OfflineQueries final : public ServerQueries {
public:
    Answer<std::optional<domain::Account>> find_account(EventContextPtr, std::string) override {
        co_return Err{std::string(kOffline)};
    }
    Answer<std::optional<domain::User>> authenticate(EventContextPtr, domain::Account, std::optional<domain::ProviderId>,
                                                     domain::LoginCredentials) override {
        co_return Err{std::string(kOffline)};
    }
    Answer<std::optional<domain::InputPort>> find_input_port(EventContextPtr, domain::AccountId,
                                                             domain::InputPortId) override {
        co_return Err{std::string(kOffline)};
    }
    Answer<void> disable_trigger(EventContextPtr, domain::TriggerId) override { co_return Err{std::string(kOffline)}; }
};

class NoCache final : public OfflineCacheWriter {
public:
    void cache_object(std::string, CachedObject) override {}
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
        .queries = std::make_shared<OfflineQueries>(),
        .cache = std::make_shared<NoCache>(),
        .chain = std::make_shared<NoTriggers>(),
        .gateway = std::make_shared<RestGateway>(),
        .notifier = std::make_shared<const ipcsupport::AppNotifier>(),
    });
}

}  // namespace morvik::actor::documentinput
