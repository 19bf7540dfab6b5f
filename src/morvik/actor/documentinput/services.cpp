/*
 * Connects document input to the running service through thin adapters that hold no state. A call
 * is forwarded to the mid-level queries, the offline cache, the trigger chain, the REST client,
 * the remoting actor or the disk query, and its result is reshaped into what the interface
 * promises. Failures come back as values: queries pass through with_failure, and uploads keep
 * their display text and transient flag. default_services() bundles one adapter per interface with
 * the app notifier.
 */
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "morvik/actor/documentinput/services.h"
#include "morvik/actor/offlinecache.h"
#include "morvik/actor/remoting.h"
#include "morvik/midlevel/accountutil.h"
#include "morvik/midlevel/authutil.h"
#include "morvik/midlevel/portutil.h"
#include "morvik/midlevel/triggerutil.h"
#include "morvik/triggers/channel.h"
#include "runtime/system.h"
#include "zepapi/api.h"

namespace morvik::actor::documentinput {
namespace {
using commons::Err;

// The print server's services over the mid-level queries (through the remoting proxy).
class ChannelQueries final : public ServerQueries {
public:
    // The context goes unused: the domain alone selects the account, so no signed-in user is
    // needed.
    Answer<std::optional<domain::Account>> find_account(EventContextPtr, std::string domain) override {
        auto finding = midlevel::accountutil::find_account_by_domain(std::move(domain));
        co_return midlevel::with_failure(co_await std::move(finding));
    }
    Answer<std::optional<domain::User>> authenticate(EventContextPtr context, domain::Account account,
                                                     std::optional<domain::ProviderId> provider,
                                                     domain::LoginCredentials credentials) override {
        // The mid-level call takes the credentials before the provider, the reverse of this
        // interface's order. An absent provider is passed on as absent.
        auto finding = midlevel::authutil::authenticate(std::move(context), std::move(account), std::move(credentials),
                                                        provider);
        co_return midlevel::with_failure(co_await std::move(finding));
    }
    // The port as its user sees it: the user the context names.
    Answer<std::optional<domain::InputPort>> find_input_port(EventContextPtr context, domain::AccountId account,
                                                             domain::InputPortId port) override {
        // For a request that is not an AuthenticatedRequest the user stays default-constructed and
        // the query still goes out. The user is copied because the context is shared and const.
        domain::User user;
        if (const auto* signed_in = std::get_if<domain::AuthenticatedRequest>(&context->request))
            user = signed_in->user;
        auto finding = midlevel::portutil::find_input_port(account, port, std::move(user));
        co_return midlevel::with_failure(co_await std::move(finding));
    }
    Answer<void> disable_trigger(EventContextPtr context, domain::TriggerId trigger) override {
        auto disabling = midlevel::triggerutil::disable_trigger(std::move(context), trigger);
        co_return midlevel::with_failure(co_await std::move(disabling));
    }
};

// Into the offline cache, so that the service finds the job's account, user and port while the print server
// is unreachable.
class ServiceCache final : public OfflineCacheWriter {
public:
    void cache_object(std::string key, CachedObject object) override {
        // The visit calls the lambda for exactly one alternative, so the key is moved only once.
        // The account, user or port is rewrapped because the cache has a variant of its own,
        // distinct from CachedObject.
        std::visit(
            [&](auto& o) {
                actor::offlinecache::file_object(std::move(key), actor::offlinecache::CacheObject(std::move(o)));
            },
            object);
    }
};

// The account's triggers over the service's one chain and its cache.
class ServiceChain final : public TriggerChain {
public:
    boost::asio::awaitable<commons::Result<triggers::TriggerContext, triggers::TriggerError>> run(
        domain::AccountId account, triggers::TriggerContext context,
        std::shared_ptr<triggers::RequestJournal> journal) override {
        auto running = triggers::run_trigger_chain(account, std::move(context), std::move(journal));
        co_return co_await std::move(running);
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
        // The transient flag has to survive this conversion: by it a caller tells an unreachable
        // gateway, worth a later try, from a refusal.
        if (!document) co_return Err{commons::ErrorText(document.error().display_text(), document.error().transient())};
        co_return fmt::format("{}", *document);
    }
};

// The remoting actor's answer, and the file system's.
class ServiceConditions final : public Conditions {
public:
    boost::asio::awaitable<bool> online() override {
        auto remoting = runtime::from_registry<remoting::RemotingActor>();
        // Without a registered remoting actor there is no channel to ask about, which counts as
        // offline.
        if (!remoting) co_return false;
        auto asking = remoting->send(remoting::IsOnline{});
        auto answer = co_await std::move(asking);
        // The answer has two levels: the send may fail, and only a delivered answer holds the
        // bool. A failed send therefore reads as offline, just like a delivered false.
        co_return answer&&* answer;
    }
    std::optional<std::uint64_t> free_space(const std::filesystem::path& path) override {
        return commons::available_space(path);
    }
};

}  // namespace

std::shared_ptr<const Services> default_services() {
    // Designated initialisers must follow the order in which Services declares its members. Each
    // call builds a new set, which its holders then share.
    return std::make_shared<const Services>(Services{
        .queries = std::make_shared<ChannelQueries>(),
        .cache = std::make_shared<ServiceCache>(),
        .chain = std::make_shared<ServiceChain>(),
        .gateway = std::make_shared<RestGateway>(),
        .notifier = std::make_shared<const ipcsupport::AppNotifier>(),
        .conditions = std::make_shared<ServiceConditions>(),
    });
}

}  // namespace morvik::actor::documentinput
