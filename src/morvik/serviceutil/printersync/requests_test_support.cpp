#include "morvik/serviceutil/printersync/requests_test_support.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "runtime/testing/support.h"

namespace morvik::serviceutil::printersync::testing {

namespace asio = boost::asio;

namespace {

// Carries the result out through an optional, since the coroutine given to run_on_io returns
// nothing itself; T then needs no default constructor. The task and the optional are passed as
// parameters and not captured, because the closure is a temporary.
template <class T>
T run_task(asio::awaitable<T> task) {
    std::optional<T> out;
    runtime::testing::run_on_io([](asio::awaitable<T> t, std::optional<T>& o) -> asio::awaitable<void> {
        o = co_await std::move(t);
    }(std::move(task), out));
    // Relies on the task having finished by now; an empty optional must not be dereferenced.
    return std::move(*out);
}

}  // namespace

IpcReply<std::vector<PrinterInfo>> run(asio::awaitable<IpcReply<std::vector<PrinterInfo>>> task) {
    return run_task(std::move(task));
}

IpcReply<Unit> run(asio::awaitable<IpcReply<Unit>> task) {
    return run_task(std::move(task));
}

SessionInfo session() {
    SessionInfo s;
    s.session_user = "alice";
    s.user_name = "alice@example.org";
    s.provider_id = 3;
    // A request finds this session only when it asks for the same id, as request_for(501) does.
    s.session_id = 501;
    s.gateway = "print.example.org";
    s.account_domain = "example.org";
    return s;
}

domain::Account account() {
    domain::Account a;
    a.id = domain::AccountId(5);
    a.name = "Example";
    return a;
}

domain::User user() {
    domain::User u;
    u.id = domain::UserId(9);
    u.account_id = domain::AccountId(5);
    u.user_name = "alice@example.org";
    return u;
}

FakeChannel::FakeChannel() = default;
FakeChannel::~FakeChannel() = default;

Answer<std::optional<domain::Account>> FakeChannel::find_account(EventContextPtr, std::string domain) {
    asked.push_back("account " + domain);
    // The scripted answer is copied and not used up, so a sync that asks twice gets the same
    // account both times.
    co_return account_answer;
}

Answer<std::vector<domain::LocationId>> FakeChannel::find_locations(EventContextPtr, domain::AccountId a,
                                                                    std::vector<domain::LocationIdentifierSearch> c) {
    // Notes the account id and how many criteria came, not the criteria themselves.
    asked.push_back(fmt::format("locations {} {}", a.value, c.size()));
    co_return locations_answer;
}

Answer<std::optional<domain::User>> FakeChannel::authenticate(EventContextPtr, domain::Account,
                                                              std::optional<domain::ProviderId> p,
                                                              domain::LoginCredentials) {
    // A missing provider is noted as -1.
    asked.push_back(fmt::format("user {}", p ? p->value : -1));
    co_return user_answer;
}

Answer<std::vector<domain::InputPort>> FakeChannel::find_user_selected_input_ports(EventContextPtr, domain::AccountId,
                                                                                   domain::User,
                                                                                   std::vector<domain::LocationId> l) {
    asked.push_back("ports");
    port_locations = l;
    // The question and the locations are noted before the wait, so they stay on record even if the
    // request gives up meanwhile.
    if (ports_delay) {
        auto sleeping = runtime::sleep_for(*ports_delay);
        co_await std::move(sleeping);
    }
    co_return ports_answer;
}

FakeCache::FakeCache() = default;

FakeCache::~FakeCache() = default;

Answer<std::vector<domain::InputPort>> FakeCache::cached_ports() {
    co_return ports;
}

void FakeCache::cache_object(std::string key, CachedObject) {
    // Only the key is kept; the object is dropped.
    stored.push_back(std::move(key));
}

Settings settings_at(std::filesystem::path data_location) {
    Settings settings;
    settings.data_location = std::move(data_location);
    return settings;
}

Fixture::Fixture() = default;
Fixture::~Fixture() = default;

std::shared_ptr<const Services> Fixture::services() {
    return std::make_shared<const Services>(Services{
        .find_session = [this](std::uint32_t id) -> asio::awaitable<std::optional<SessionInfo>> {
            // Read when the lookup runs, so a test may reset or change the session after the
            // services were made.
            if (known && known->session_id == id) co_return known;
            co_return std::nullopt;
        },
        .network_location = []() -> asio::awaitable<domain::NetworkLocation> {
            domain::NetworkLocation facts;
            // A fixed gateway, with no networks or wifi name, keeps the result independent of the
            // computer running the tests.
            facts.gateway = std::array<std::uint8_t, 4>{10, 0, 0, 1};
            co_return facts;
        },
        .channel = channel,
        .cache = cache,
        .cups = cups,
    });
}

IpcReply<std::vector<PrinterInfo>> Fixture::sync(SyncPrintersRequest request) {
    // The settings and services are taken afresh for each call, so changes between two syncs take
    // effect.
    return run(sync_printers(std::move(request), settings, services()));
}

SyncPrintersRequest request_for(std::uint32_t session_id) {
    SyncPrintersRequest request;
    request.session_id = session_id;
    return request;
}

}  // namespace morvik::serviceutil::printersync::testing
