// The printer request tests' set-up: the channel's and the offline cache's scripted answers, the fixture
// with the services a request is given, and the runner of a request's task. Included by tests alone; the
// coroutines are compiled once, in requests_test_support.cpp.
//
//     Fixture f;
//     f.channel->user_answer = std::optional<domain::User>();  // the user is unknown
//     const auto reply = f.sync(request_for(501));             // 401
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "morvik/serviceutil/printersync/requests.h"
#include "morvik/serviceutil/printersync/test_support.h"

namespace morvik::serviceutil::printersync::testing {

// Runs the request on an io_context of its own until nothing is left to run there; its reply.
IpcReply<std::vector<PrinterInfo>> run(boost::asio::awaitable<IpcReply<std::vector<PrinterInfo>>> task);
IpcReply<Unit> run(boost::asio::awaitable<IpcReply<Unit>> task);

// Session 501 of "alice@example.org" (provider 3) in the account domain "example.org".
SessionInfo session();
// Account 5 "Example".
domain::Account account();
// User 9 "alice@example.org" of account 5.
domain::User user();

// The channel's answers, scripted, and what it was asked.
class FakeChannel final : public ChannelQueries {
public:
    FakeChannel();
    ~FakeChannel() override;

    commons::Result<std::optional<domain::Account>, std::string> account_answer = std::optional(account());
    commons::Result<std::vector<domain::LocationId>, std::string> locations_answer =
        std::vector<domain::LocationId>{domain::LocationId(4)};
    commons::Result<std::optional<domain::User>, std::string> user_answer = std::optional(user());
    commons::Result<std::vector<domain::InputPort>, std::string> ports_answer =
        std::vector<domain::InputPort>{port("Floor 2/West #3", 17), port("Lobby", 18, domain::InputPortType::Pull)};
    std::optional<runtime::Duration> ports_delay;  // the ports' answer comes that much later
    std::vector<std::string> asked;
    std::vector<domain::LocationId> port_locations;

    Answer<std::optional<domain::Account>> find_account(EventContextPtr, std::string domain) override;
    Answer<std::vector<domain::LocationId>> find_locations(
        EventContextPtr, domain::AccountId a, std::vector<domain::LocationIdentifierSearch> c) override;
    Answer<std::optional<domain::User>> authenticate(EventContextPtr, domain::Account,
                                                     std::optional<domain::ProviderId> p,
                                                     domain::LoginCredentials) override;
    Answer<std::vector<domain::InputPort>> find_user_selected_input_ports(EventContextPtr, domain::AccountId,
                                                                          domain::User,
                                                                          std::vector<domain::LocationId> l) override;
};

class FakeCache final : public PortCache {
public:
    FakeCache();
    ~FakeCache() override;

    commons::Result<std::vector<domain::InputPort>, std::string> ports = std::vector<domain::InputPort>{};
    std::vector<std::string> stored;  // the keys, in order

    Answer<std::vector<domain::InputPort>> cached_ports() override;
    void cache_object(std::string key, CachedObject) override;
};

Settings settings_at(std::filesystem::path data_location);

// The scripted channel and cache, the CUPS stand-in and session 501, which the services find; the settings'
// data location is /var/lib/vortad.
struct Fixture {
    Fixture();
    ~Fixture();

    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
    std::shared_ptr<FakeCache> cache = std::make_shared<FakeCache>();
    std::shared_ptr<FakeCups> cups = std::make_shared<FakeCups>();
    std::optional<SessionInfo> known = session();
    Settings settings = settings_at("/var/lib/vortad");

    std::shared_ptr<const Services> services();

    IpcReply<std::vector<PrinterInfo>> sync(SyncPrintersRequest request);
};

SyncPrintersRequest request_for(std::uint32_t session_id);

}  // namespace morvik::serviceutil::printersync::testing
