/*
 * Provides document input services that need no print server, cache or gateway. Queries and
 * uploads fail with a fixed text and objects meant for the cache are dropped, so a job gets a
 * definite answer without any connection. Notifications are the exception: they use the same
 * AppNotifier as default_services().
 */
#include <utility>

#include "morvik/actor/documentinput/services.h"

namespace morvik::actor::documentinput {
namespace {
using commons::Err;

// Shared by the four queries, so that they fail with one and the same text; each failure copies it
// into a string of its own.
constexpr std::string_view kOffline = "Channel is offline";

// The server channel has no connection yet: every query fails as it does while the channel is down.
class OfflineQueries final : public ServerQueries {
public:
    // This must be a failure and not an empty optional, which would say that the server was asked
    // and knows no such account.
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
    // Dropping the object keeps to the interface, which reports no failures to its caller.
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

class NoGateway final : public GatewayUpload {
public:
    Answer<std::string> upload(zepapi::Connector, std::string, std::string, std::filesystem::path, std::string,
                               std::optional<std::int32_t>) override {
        co_return Err{std::string("Gateway upload is not available")};
    }
};

}  // namespace

std::shared_ptr<const Services> standin_services() {
    return std::make_shared<const Services>(Services{
        .queries = std::make_shared<OfflineQueries>(),
        .cache = std::make_shared<NoCache>(),
        .chain = std::make_shared<NoTriggers>(),
        .gateway = std::make_shared<NoGateway>(),
        .notifier = std::make_shared<const ipcsupport::AppNotifier>(),
    });
}

}  // namespace morvik::actor::documentinput
