#include "morvik/serviceutil/printersync/requests.h"

#include <gtest/gtest.h>

#include "clientapp/core/config.h"
#include "commons/testing/support.h"
#include "morvik/serviceutil/printersync/ppd.h"
#include "morvik/serviceutil/printersync/requests_test_support.h"
#include "morvik/serviceutil/printersync/test_support.h"

namespace morvik::serviceutil::printersync {
namespace {

using commons::Err;
using testing::FakeChannel;
using testing::FakeCups;
using testing::Fixture;
using testing::request_for;
using testing::run;
using testing::settings_at;

// Follows a successful sync from the channel's answers through the cache to the queues. The
// requested colour and paper size come back in both records, and the flag that differs between
// them is true for Lobby, which is also the queue made default.
TEST(SyncPrinters, TheChannelWayFillsTheCacheAndAnswersOneRecordPerPort) {
    commons::testing::LogCapture log;
    Fixture f;
    auto request = request_for(501);
    request.color = false;
    request.paper_size = "A4";
    const auto reply = f.sync(request);
    ASSERT_TRUE(reply.is_success());
    EXPECT_EQ(reply.value(),
              (std::vector<PrinterInfo>{{17, "Floor 2/West #3", "zepportmon://17", false, false, std::nullopt, "A4"},
                                        {18, "Lobby", "zepportmon://18", true, false, std::nullopt, "A4"}}));
    // The order counts. The account is asked for twice, first for the location step and again for
    // the account step; "locations 5 1" is account 5 with one search criterion, and "user 3"
    // carries the session's provider.
    EXPECT_EQ(f.channel->asked, (std::vector<std::string>{"account example.org", "locations 5 1", "account example.org",
                                                          "user 3", "ports"}));
    // Id 4 is what the location query answered, so this shows that its result reaches the ports
    // query.
    EXPECT_EQ(f.channel->port_locations, (std::vector<domain::LocationId>{domain::LocationId(4)}));
    // The keys are the account's domain, then account id and user name joined by a slash, then one
    // port id each.
    EXPECT_EQ(f.cache->stored, (std::vector<std::string>{"example.org", "5/alice@example.org", "17", "18"}));
    // The queue name is not the port name: space, slash and hash each turn into an underscore, so
    // the " #" in "Floor 2/West #3" gives two in a row.
    EXPECT_EQ(f.cups->queues.at("Floor_2_West__3"), "zepportmon://17");
    EXPECT_EQ(f.cups->default_name, "Lobby");
    const auto lines = log.lines();
    // A captured line reads level, module and message with bars between them, and is compared
    // whole.
    for (std::string_view expected : {"debug|morvik::serviceutil::printersync|Getting printers via proto channel",
                                      "debug|morvik::serviceutil::printersync|Acquired 1 location entries",
                                      "debug|morvik::serviceutil::printersync|Location ids: [4]",
                                      "debug|morvik::serviceutil::printersync|Acquired 2 ports"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
}

// A lookup that breaks gives 500, while one that succeeds but finds nothing gives 403 for the
// account and 401 for the user. A session that is not found counts as 500.
TEST(SyncPrinters, EachWayOfFailingHasItsCodeAndTouchesNoQueue) {
    struct Case {
        std::string what;
        // Changes one thing in a fresh fixture before the request runs, so a case can't influence
        // the next one.
        std::function<void(Fixture&)> arrange;
        std::uint16_t code;
    };
    const Case cases[] = {
        {"no such session", [](Fixture& f) { f.known.reset(); }, 500},
        {"account lookup fails", [](Fixture& f) { f.channel->account_answer = Err{std::string("Channel is offline")}; },
         500},
        {"no account", [](Fixture& f) { f.channel->account_answer = std::optional<domain::Account>(); }, 403},
        {"location query fails", [](Fixture& f) { f.channel->locations_answer = Err{std::string("timed out")}; }, 500},
        {"no user", [](Fixture& f) { f.channel->user_answer = std::optional<domain::User>(); }, 401},
        {"user lookup fails", [](Fixture& f) { f.channel->user_answer = Err{std::string("timed out")}; }, 500},
        {"ports query fails", [](Fixture& f) { f.channel->ports_answer = Err{std::string("timed out")}; }, 500},
        {"the ports come after the look-up's limit",
         [](Fixture& f) {
             // The ports are answered after 100 ms against a limit of 1 ms, so the limit ends the
             // request long before the answer is due.
             f.settings.lookup_limit = std::chrono::milliseconds(1);
             f.channel->ports_delay = std::chrono::milliseconds(100);
         },
         500},
    };
    for (const auto& c : cases) {
        Fixture f;
        // No scripted port matches this queue. That it survives, with no command recorded, shows
        // that the request fails before it changes any queue.
        f.cups->queues = {{"Old", "zepportmon://9"}};
        c.arrange(f);
        const auto reply = f.sync(request_for(501));
        ASSERT_FALSE(reply.is_success()) << c.what;
        EXPECT_EQ(reply.failure_code(), c.code) << c.what;
        EXPECT_TRUE(f.cups->commands.empty()) << c.what;
        EXPECT_TRUE(f.cups->queues.contains("Old")) << c.what;
    }
}

// The plain fake gives the same answer to both account lookups, so it can't reach the 403 of the
// account step by itself. A counting wrapper makes the two lookups differ.
TEST(SyncPrinters, AnAccountTheSecondLookupDoesNotFindIsForbidden) {
    commons::testing::LogCapture log;
    Fixture f;
    // The location step found the account; the account step does not.
    struct Once final : ChannelQueries {
        std::shared_ptr<FakeChannel> inner;
        int accounts = 0;
        Answer<std::optional<domain::Account>> find_account(EventContextPtr c, std::string d) override {
            // The first call raises the count to 1 and is passed on, giving account 5. The second
            // makes it 2 and returns an empty optional, which is a success without an account and
            // so ends in 403; an Err here would stand for a failed lookup.
            if (++accounts == 2) co_return std::optional<domain::Account>();
            co_return co_await inner->find_account(c, d);
        }
        Answer<std::vector<domain::LocationId>> find_locations(
            EventContextPtr c, domain::AccountId a, std::vector<domain::LocationIdentifierSearch> s) override {
            // This query and the two after it pass straight through, so the shared fake still
            // records them.
            co_return co_await inner->find_locations(c, a, s);
        }
        Answer<std::optional<domain::User>> authenticate(EventContextPtr c, domain::Account a,
                                                         std::optional<domain::ProviderId> p,
                                                         domain::LoginCredentials l) override {
            co_return co_await inner->authenticate(c, a, p, l);
        }
        Answer<std::vector<domain::InputPort>> find_user_selected_input_ports(
            EventContextPtr c, domain::AccountId a, domain::User u, std::vector<domain::LocationId> l) override {
            co_return co_await inner->find_user_selected_input_ports(c, a, u, l);
        }
    };
    auto once = std::make_shared<Once>();
    once->inner = f.channel;
    // The fixture hands out const services, so a copy is needed to replace the channel.
    auto services = std::make_shared<Services>(*f.services());
    services->channel = once;
    const auto reply = run(sync_printers(request_for(501), f.settings, services));
    ASSERT_FALSE(reply.is_success());
    EXPECT_EQ(reply.failure_code(), 403);
    const auto lines = log.lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "error|morvik::serviceutil::printersync|Account not found: example.org"),
        lines.end());
}

// The injector setting ends in success with no records, even though the scripted channel has two
// ports to offer.
TEST(SyncPrinters, InjectorModeAnswersAnEmptyListAndTouchesNoQueue) {
    Fixture f;
    f.settings.injector = true;
    const auto reply = f.sync(request_for(501));
    ASSERT_TRUE(reply.is_success());
    EXPECT_TRUE(reply.value().empty());
    EXPECT_TRUE(f.cups->commands.empty());
}

TEST(SyncPrinters, IppQueuesNameTheConfiguredWebPort) {
    Fixture f;
    // With the Ipp port type a queue's address is a local web address ending in the port's id, so
    // port 17 becomes /ipp/17 on web port 8631.
    f.settings.queues = {.port_type = domain::PrinterPortType::Ipp, .web_port = 8631};
    f.cups->web_port = 8631;
    const auto reply = f.sync(request_for(501));
    ASSERT_TRUE(reply.is_success());
    EXPECT_EQ(reply.value()[0].uri, "http://127.0.0.1:8631/ipp/17");
    EXPECT_EQ(reply.value()[1].uri, "http://127.0.0.1:8631/ipp/18");
    EXPECT_EQ(f.cups->queues.at("Lobby"), "http://127.0.0.1:8631/ipp/18");
}

// Both variants go to the same driver.ppd. After Pdf and then Postscript the file equals the
// Postscript template, so the later write replaces the earlier one entirely.
TEST(SyncDriver, WritesTheVariantAndReportsAFailedWrite) {
    commons::testing::TempDir dir;
    Settings settings = settings_at(dir.path());
    EXPECT_TRUE(sync_driver({zepipc::model::DriverType::Pdf}, settings).is_success());
    EXPECT_TRUE(sync_driver({zepipc::model::DriverType::Postscript}, settings).is_success());
    EXPECT_EQ(commons::testing::read_file(dir / "driver.ppd"), driver_template(zepipc::model::DriverType::Postscript));

    commons::testing::LogCapture log;
    // This directory is never created, so the file can't be opened for writing.
    settings.data_location = dir / "missing";
    const auto failed = sync_driver({zepipc::model::DriverType::Pdf}, settings);
    ASSERT_FALSE(failed.is_success());
    EXPECT_EQ(failed.failure_code(), 500);
    const auto errors = log.lines();
    // Only the start of the line is compared; the text after it may vary.
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& l) {
        return l.starts_with("error|morvik::serviceutil::printersync|Cannot write the printer driver");
    }));
}

// Ownership is told by a queue's address and not by its name: the zepportmon scheme and the local
// web address on port 7311 count as ours, while the socket printer stays.
TEST(DeletePrinters, RemovesOnlyOurQueuesAndReportsThoseThatStay) {
    Fixture f;
    f.cups->queues = {{"A", "zepportmon://1"}, {"B", "http://127.0.0.1:7311/ipp/2"}, {"Mine", "socket://p:9100"}};
    EXPECT_TRUE(run(delete_printers(f.services())).is_success());
    EXPECT_EQ(f.cups->queues, (std::map<std::string, std::string>{{"Mine", "socket://p:9100"}}));

    // Refuses to delete the queue "Held" and forwards everything else to an inner fake, whose
    // queue map then shows what is left.
    struct Stubborn final : CupsTools {
        FakeCups inner;
        commons::Result<std::vector<std::string>, ExecError> list_queues() override { return inner.list_queues(); }
        commons::Result<std::string, ExecError> printer_states() override { return inner.printer_states(); }
        commons::Result<void, ExecError> delete_queue(std::string_view q) override {
            if (q == "Held") return commons::Err{ExecError::other("lpadmin: busy")};
            return inner.delete_queue(q);
        }
        commons::Result<void, ExecError> lpadmin(std::vector<std::string> a) override { return inner.lpadmin(a); }
        commons::Result<std::optional<std::string>, ExecError> default_queue() override {
            return inner.default_queue();
        }
    };
    commons::testing::LogCapture log;
    auto stubborn = std::make_shared<Stubborn>();
    stubborn->inner.queues = {{"Gone", "zepportmon://1"}, {"Held", "zepportmon://2"}};
    auto services = std::make_shared<Services>(*f.services());
    services->cups = stubborn;
    const auto reply = run(delete_printers(services));
    ASSERT_FALSE(reply.is_success());
    EXPECT_EQ(reply.failure_code(), 500);
    // Gone was deleted and Held remains. A partial success is still reported as 500, and the log
    // names the queue that stayed.
    EXPECT_EQ(stubborn->inner.queues.size(), 1u);
    const auto lines = log.lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "warn|morvik::serviceutil::printersync|Cannot delete printers: Held"),
        lines.end());

    // Without a listing there is nothing to choose from, so the request fails as a whole.
    f.cups->listing_fails = true;
    EXPECT_EQ(run(delete_printers(f.services())).failure_code(), 500);
}

// Each value is set to something recognisable, so a field that is dropped or mixed up on the way
// shows. The end covers the two fallbacks.
TEST(PrinterSettings, ComeFromTheConfigurationAndItsRunSettings) {
    auto config = zepmorvik::config::CoreConfiguration::defaults();
    config.data_location = "/srv/vortad";
    config.operation_mode = zepmorvik::config::OperationMode::Api;
    config.port_type = domain::PrinterPortType::Ipp;
    config.primary_address = "print.example.org";
    config.api_key = "key";
    config.accept_invalid_certs = true;
    config.injector = true;
    config.web_port = 8631;
    const Settings settings = settings_from(config);
    EXPECT_EQ(settings.data_location, "/srv/vortad");
    EXPECT_TRUE(settings.api_mode);
    EXPECT_TRUE(settings.injector);
    EXPECT_TRUE(settings.accept_invalid_certs);
    EXPECT_EQ(settings.primary_address, "print.example.org");
    EXPECT_EQ(settings.api_key, "key");
    EXPECT_EQ(settings.queues.port_type, domain::PrinterPortType::Ipp);
    EXPECT_EQ(settings.queues.web_port, 8631);
    // An unset web port and an empty data location are the two cases with a default; settings_from
    // is called again because Settings made earlier don't follow the configuration.
    config.web_port.reset();
    config.data_location.clear();
    EXPECT_EQ(settings_from(config).queues.web_port, 7311);
    EXPECT_EQ(settings_from(config).data_location, zepmorvik::config::default_data_location());
}

}  // namespace
}  // namespace morvik::serviceutil::printersync
