// The app task against a fake service: the connection step, the synchronisations with the signed session
// (and the service's refusal of it), the timer's rules on a manual clock, logout and a new installation of
// the service.
#include <algorithm>
#include <filesystem>
#include <iterator>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>

#include "zepclient/app/connect.h"
#include "zepclient/app/events.h"
#include "zepclient/app/login.h"
#include "zepclient/app/scenario_support.h"
#include "zepclient/model/config.h"

namespace zepclient::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeService;
using testing::Scenario;
using Names = std::vector<std::string>;

// The service answers every synchronisation request.
void answer_syncs(FakeService& service) {
    // GetServiceConfig is left out, since its reply decides the state and each test picks its own.
    service.answer("SyncSession", {FakeService::success()});
    service.answer("SyncDriver", {FakeService::success()});
    service.answer("SyncPrinters", {FakeService::success(json::array())});
    service.answer("DeletePrinters", {FakeService::success()});
    service.answer("DeleteSession", {FakeService::success()});
}

// Whether the app task logged the record ("level|message").
bool logged(const commons::testing::LogCapture& log, const std::string& record) {
    const auto lines = log.lines_of("zepclient::app");
    return std::find(lines.begin(), lines.end(), record) != lines.end();
}

void sign_in(Scenario& s, std::optional<session::WallTime> refresh_at = std::nullopt) {
    // Set in memory alone: no sign-in runs and no session file is written. Without `refresh_at`
    // the session carries no expiry.
    s.app.session = session::UserSession{"jane", 7, "refresh-1", refresh_at, {}};
}

// The whole way from the UI's init event to a finished synchronisation, in one step. The test sets
// no session: with the session-user kind the app derives one from the account, here "tester".
TEST(Scenario, StartConnectsSignsTheSessionAndSynchronisesThePrinters) {
    Scenario s;
    commons::testing::LogCapture log;
    // Duplex and colour are the organisation's (managed) settings.
    s.service.answer("GetServiceConfig",
                     {FakeService::success(Scenario::service_config(true, {{"duplex", true}, {"color", false}}))});
    answer_syncs(s.service);
    s.app.config.auth_type = model::AuthType::SessionUser;
    // Shows up in the driver request below as "Postscript".
    s.app.config.ps_to_pdf = true;

    s.step(event::UiExec{{s.ui, ui::UiEvent{"init", {{"dark_mode", true}}}}});

    EXPECT_EQ(s.service.names(), (Names{"GetServiceConfig", "SyncSession", "SyncDriver", "SyncPrinters"}));
    // The second request of the log, SyncSession, as the list above has just shown. Its payload is
    // an array, so the fields are checked by position.
    const auto session = s.service.requests()[1];
    EXPECT_EQ(session["payload"][0], "tester");
    EXPECT_EQ(session["payload"][3], testing::kConsoleUid);
    EXPECT_EQ(session["payload"][4], 1) << "local storage";
    EXPECT_EQ(session["payload"][5], "print.example") << "the service's address, the local one being empty";
    EXPECT_EQ(session["payload"][6], "acme");
    EXPECT_TRUE(session["signature_ok"].get<bool>()) << "verified with the public half by another Ed25519";
    EXPECT_EQ(s.service.payloads("SyncDriver")[0], json::array({"Postscript"}));
    // By position: console uid, colour, duplex, paper size, offline. Colour false and duplex true
    // come from the service's reply, not from the local configuration, which the test leaves alone
    // here.
    EXPECT_EQ(s.service.payloads("SyncPrinters")[0], json::array({testing::kConsoleUid, false, true, nullptr, false}));
    EXPECT_EQ(s.app.state, AppState::Idle);
    EXPECT_TRUE(s.app.dark_mode);
    EXPECT_FALSE(s.app.first_connection_pending);
    EXPECT_TRUE(s.app.instance_lock) << "the lock of the console user";
    EXPECT_TRUE(s.app.ipc_server) << "the app socket";
    EXPECT_TRUE(s.ui->notes().empty()) << "an automatic synchronisation tells nobody";

    const auto first = s.ui->requests();
    ASSERT_GE(first.size(), 2U);
    EXPECT_EQ(s.ui->requests("init_resources").size(), 1U);
    EXPECT_FALSE(s.ui->requests("taskbar_menu").empty()) << "the first menu";
    const auto lines = log.lines_of("zepclient::app");
    // Gives the position of a record, or lines.size() when it was not logged, so a missing line
    // sorts after all the others.
    auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    EXPECT_LT(at("debug|UI bridge connected: Recording, UI config: UiConfigModel { dark_mode: true }"),
              at("debug|Initializing UI resources"));
    EXPECT_LT(at("debug|Initializing UI resources"), at("debug|Initializing platform event listener"));
    EXPECT_LT(at("debug|Transitioning to new state: Idle"), at("debug|Starting sync"));
    EXPECT_LT(at("debug|Starting sync"), at("debug|Sync succeeded"));
    // A missing record would stand at lines.size() and still pass as the later one of a pair. This
    // last check proves that "Sync succeeded" was really logged, and with it the two records
    // compared before it.
    EXPECT_LT(at("debug|Sync succeeded"), static_cast<long>(lines.size()));
    s.app.ipc_server.reset();
}

// A session that cannot be signed stops the synchronisation at its first step: the driver and
// printer requests stay away as well, and one warn line tells why.
TEST(Scenario, WithoutTheSigningKeyNoSessionIsSent) {
    Scenario s;
    commons::testing::LogCapture log;
    answer_syncs(s.service);
    s.app.endpoints.signing_key_file = (s.home / "missing.key").string();
    sign_in(s);
    // State and service configuration are set by hand, so the synchronisation is allowed to begin
    // and the key is the one thing it lacks. Sync is handed in directly, so no connection step
    // adds a request.
    s.app.state = AppState::Idle;
    s.app.service_config = zepipc::model::ServiceConfig{};
    s.step(event::Sync{});
    EXPECT_TRUE(s.service.names().empty());
    const auto lines = log.lines_of("zepclient::app");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "warn|Sync failed: SessionSyncError"), lines.end());
}

// One long outage on the manual clock, from no service through a service without print server to
// recovery. The log is emptied before most steps, so each list shows what that one tick sent.
TEST(Scenario, TheConnectionStepRunsAtMostEveryFiveSecondsAndFollowsTheService) {
    Scenario s;
    answer_syncs(s.service);
    s.service.answer("GetServiceConfig", {FakeService::failure(500)});
    // In minutes. The ticks of this test add up to 625 s, far below the 3600 s of the interval.
    s.app.config.sync_interval = 60;
    // The scenario starts with the last attempt at 0 s. These ticks reach 4 s, and the next one
    // makes the 5 s that let the step run.
    for (int i = 0; i < 4; ++i)
        s.tick();
    EXPECT_TRUE(s.service.names().empty()) << "4 s after the last attempt";
    s.tick();
    EXPECT_EQ(s.service.names(), (Names{"GetServiceConfig"}));
    EXPECT_EQ(s.app.state, AppState::ServiceError);

    // The service comes, without a print server: Offline, and the outage is counted from now.
    s.service.forget();
    s.service.answer("GetServiceConfig", {FakeService::success(Scenario::service_config(false))});
    sign_in(s);
    // Comes 10 s into the test; offline_since is set here, and the ten minutes below count from
    // this tick.
    s.tick(5s);
    EXPECT_EQ(s.app.state, AppState::Offline);
    ASSERT_TRUE(s.app.offline_since);
    EXPECT_EQ(s.service.names(), (Names{"GetServiceConfig"})) << "no session synchronisation while offline";

    // Direct offline printing: nothing at 9 minutes, one synchronisation with the offline mark at 10.
    s.app.config.direct_offline_print = true;
    s.service.forget();
    // 540 s into the outage, 60 s short of the limit. The connection step, long due, still runs.
    s.tick(540s);
    EXPECT_EQ(s.service.names(), (Names{"GetServiceConfig"}));
    s.service.forget();
    // 540 + 60 = 600 s, exactly the limit, which already counts as reached.
    s.tick(60s);
    EXPECT_EQ(s.service.names(), (Names{"GetServiceConfig", "SyncSession", "SyncDriver", "SyncPrinters"}));
    EXPECT_EQ(s.service.payloads("SyncPrinters")[0][4], true) << "offline";
    EXPECT_EQ(s.ui->notes(), (std::vector<std::string>{"Direct offline printing activated!|2048"}));
    s.service.forget();
    // The outage is now 605 s old, so the limit alone would let it run again; the activation mark
    // is what holds it back.
    s.tick(5s);
    EXPECT_EQ(s.service.names(), (Names{"GetServiceConfig"})) << "once per outage";

    // Back online: Idle after Offline synchronises, and the outage is over.
    s.service.forget();
    s.service.answer("GetServiceConfig", {FakeService::success(Scenario::service_config(true))});
    s.app.last_auto_sync = s.clock->now();  // the timer's own synchronisation is not due
    s.tick(5s);
    EXPECT_EQ(s.app.state, AppState::Idle);
    // Both marks have to go together: a leftover activation mark would keep offline printing from
    // starting in the next outage.
    EXPECT_FALSE(s.app.offline_since || s.app.offline_printing_activated);
    EXPECT_EQ(s.service.names(), (Names{"GetServiceConfig", "SyncSession", "SyncDriver", "SyncPrinters"}));

    // The same state twice: no transition, no follow-up.
    s.service.forget();
    // The step still asks for the configuration. It is the change of state that sets off a
    // synchronisation, and Idle to Idle is none.
    s.tick(5s);
    EXPECT_EQ(s.service.names(), (Names{"GetServiceConfig"}));
}

// The app has to notice a new service process even when no connection step failed in between, and
// send it the session, but without repeating itself on a process that already has its answer.
TEST(Scenario, AServiceStartedAgainBetweenTwoConnectionStepsIsToldTheSessionAgain) {
    Scenario s;
    commons::testing::LogCapture log;
    answer_syncs(s.service);
    s.service.answer("GetServiceConfig", {FakeService::success(Scenario::service_config())});
    s.app.config.auth_type = model::AuthType::SessionUser;
    // The first connection, with its full synchronisation; after it this process holds the
    // session.
    s.step(event::UiExec{{s.ui, ui::UiEvent{"init", {{"dark_mode", false}}}}});
    ASSERT_EQ(s.service.names(), (Names{"GetServiceConfig", "SyncSession", "SyncDriver", "SyncPrinters"}));
    s.app.last_auto_sync = s.clock->now();  // the timer's own synchronisation is not due
    s.service.forget();
    s.tick(5s);
    EXPECT_EQ(s.service.names(), (Names{"GetServiceConfig"})) << "the same service holds the session";

    // Stopped and started again between two steps: no outage shows, yet the new process holds no session.
    s.service.restart();
    // The log outlives the restart, so it is emptied here to keep the earlier requests out of the
    // next list.
    s.service.forget();
    s.tick(5s);
    // The session alone is sent again; driver and printers are not synchronised, as the state
    // stayed Idle all the time.
    EXPECT_EQ(s.service.names(), (Names{"GetServiceConfig", "SyncSession"}));
    EXPECT_EQ(s.app.state, AppState::Idle);
    EXPECT_TRUE(logged(log, "debug|The service holds no session of this app, syncing session"));
    s.service.forget();
    s.tick(5s);
    EXPECT_EQ(s.service.names(), (Names{"GetServiceConfig"}));

    // A session step that gets no answer is sent again at the next step, and then no more.
    s.service.answer("SyncSession", {"close", FakeService::success()});
    s.service.restart();
    s.service.forget();
    // First tick: the script's "close" leaves SyncSession without an answer. Second tick: it is
    // sent again and succeeds. Third tick: nothing is left to send. That makes three configuration
    // requests with two session requests between them.
    for (int i = 0; i < 3; ++i)
        s.tick(5s);
    EXPECT_EQ(s.service.names(),
              (Names{"GetServiceConfig", "SyncSession", "GetServiceConfig", "SyncSession", "GetServiceConfig"}));

    // One the service refuses is not sent again to the same process: it would be refused again.
    s.service.answer("SyncSession", {FakeService::failure(403)});
    // The refusal is the script's last reply and would be given as often as asked, so the missing
    // second SyncSession below is the app's own decision.
    s.service.restart();
    s.service.forget();
    for (int i = 0; i < 2; ++i)
        s.tick(5s);
    EXPECT_EQ(s.service.names(), (Names{"GetServiceConfig", "SyncSession", "GetServiceConfig"}));
    EXPECT_TRUE(s.app.session) << "the account's own session stays";
    s.app.ipc_server.reset();
}

// Runs the real app task rather than single events, since the point is what reaches it while a
// handler is suspended. Stops travel on a channel of their own and must not wait behind the event
// at hand.
TEST(Scenario, AStopEndsTheAppWhileAHandlerStillWaitsForTheService) {
    Scenario s;
    commons::testing::LogCapture log;
    // The service takes the connection step's request and never answers; the app's clock stands still, so
    // the request's time limit never ends it either.
    s.service.answer("GetServiceConfig", {json("hold")});
    // Set by hand because the connection step that would bring it never gets its reply; the switch
    // in it decides how Terminate is treated below.
    s.app.service_config = zepipc::model::ServiceConfig{};
    s.app.service_config->client_config = json{{"disable_platform_events", true}};
    // Copies of what the test still needs: the next statements move the context and the receiving
    // end of the channel into the task, after which s.app must not be used.
    auto stops = s.app.stops.first;
    auto events = s.app.events;
    auto ui = s.ui;
    bool ended = false;
    // The task owns the context from here on. Its completion handler runs when the task returns or
    // throws, and either way sets `ended`.
    boost::asio::co_spawn(s.io, run(std::move(s.channel.second), std::make_unique<AppContext>(std::move(s.app))),
                          [&ended](std::exception_ptr) { ended = true; });
    // Runs the app's loop until `done`, or fails after a while rather than hang.
    auto run_until = [&s](const auto& done) {
        // Real time, since the manual clock moves by the test's hand alone and could never end the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // An io_context that ran out of work stays stopped, and run_for would return at once
            // without this.
            s.io.restart();
            s.io.run_for(5ms);
        }
        return done();
    };
    // Makes the connection step due, so that the Timer sent next makes a request.
    s.clock->advance(5s);
    ASSERT_TRUE(events.try_send(event::Timer{}));
    // The request in the service's log proves that the handler is now waiting for its reply;
    // before that, a stop would not test anything.
    ASSERT_TRUE(run_until([&s] { return !s.service.names().empty(); }));
    // Behind the waiting handler, events queue; stops do not.
    ASSERT_TRUE(events.try_send(event::Timer{}));

    // Terminate, with the organisation's platform events off: the debug line alone, and the app runs on.
    ASSERT_TRUE(stops.try_send(event::Stop::Terminate));
    EXPECT_TRUE(run_until([&log] { return logged(log, "debug|Platform event received: Terminate"); }));
    // The log line above shows that the stop was received; that the task still runs shows that it
    // was ignored, not merely late.
    EXPECT_FALSE(ended);
    EXPECT_EQ(ui->quits, 0);

    // The quit item ends the app at once, the handler's request still unanswered.
    ASSERT_TRUE(stops.try_send(event::Stop::QuitItem));
    EXPECT_TRUE(run_until([&ended] { return ended; }));
    EXPECT_EQ(ui->quits, 1);
    // One request alone: the second Timer, queued behind the waiting handler, was never handled.
    EXPECT_EQ(s.service.names(), (Names{"GetServiceConfig"}));
    EXPECT_FALSE(events.try_send(event::Timer{})) << "the app task is gone, and its channel with it";
}

// With an interval of one minute the synchronisations fall at 1 s, 64 s and 124 s. The second is
// due at 61 s but held up by a token, and the third counts from when the second really ran, not
// from when it was due.
TEST(Scenario, TheAutomaticSynchronisationRunsEverySyncIntervalWhileItCan) {
    Scenario s;
    answer_syncs(s.service);
    s.service.answer("GetServiceConfig", {FakeService::success(Scenario::service_config())});
    // The scenario starts as if already connected, so no first connection and no change of state
    // adds a synchronisation to the count.
    s.app.state = AppState::Idle;
    s.app.service_config = zepipc::model::ServiceConfig{};
    s.app.first_connection_pending = false;
    s.app.config.sync_interval = 1;
    sign_in(s);
    // Each full synchronisation ends in one SyncPrinters, so these serve as the count.
    auto syncs = [&] { return s.service.payloads("SyncPrinters").size(); };
    // No earlier run is on record, so this tick synchronises at once, at 1 s. That start opens the
    // first interval.
    s.tick();
    EXPECT_EQ(syncs(), 1U) << "the first tick: no automatic synchronisation yet";
    // At 59 s, 58 s after the first one: not due.
    s.tick(58s);
    EXPECT_EQ(syncs(), 1U);
    // Due, but a web token waits: it runs at the first tick where it can.
    s.app.web_token = zepipc::model::Token{"access", std::nullopt, std::nullopt, 60};
    s.app.last_token_login = s.clock->now();
    // At 61 s, the full 60 s after the first one: due, but the waiting token holds it back.
    s.tick(2s);
    EXPECT_EQ(syncs(), 1U);
    s.app.web_token.reset();
    // At 64 s. The overdue run was not dropped, it happens once the token is gone.
    s.tick(3s);
    EXPECT_EQ(syncs(), 2U);
    // At 123 s, 59 s after the late run. Counted from the due time of 61 s, it would already have
    // run.
    s.tick(59s);
    EXPECT_EQ(syncs(), 2U) << "the interval counts from that start";
    s.tick(1s);
    EXPECT_EQ(syncs(), 3U);
    EXPECT_TRUE(s.ui->notes().empty());

    // A synchronisation or a sign-in under way: the timer does nothing.
    s.service.forget();
    s.app.state = AppState::Authenticate;
    // Twice the interval, and the connection step is overdue too, so an empty log shows that the
    // timer held back both.
    s.tick(120s);
    EXPECT_TRUE(s.service.names().empty());
}

// The same menu item twice, first with a willing service, then with one that fails the driver
// step. Automatic runs stay silent, a manual one ends in a notification either way.
TEST(Scenario, AManualSynchronisationTellsTheUserHowItWent) {
    Scenario s;
    answer_syncs(s.service);
    s.app.state = AppState::Idle;
    s.app.service_config = zepipc::model::ServiceConfig{};
    sign_in(s);
    s.step(event::UiExec{{s.ui, ui::UiEvent{"menu", {{"item_id", 101}}}}});
    s.service.answer("SyncDriver", {FakeService::failure(404)});
    // Begins after the first synchronisation, so the captured lines belong to the failing one.
    commons::testing::LogCapture log;
    s.step(event::UiExec{{s.ui, ui::UiEvent{"menu", {{"item_id", 101}}}}});
    EXPECT_EQ(s.ui->notes(), (std::vector<std::string>{"Printer synchronization finished!|2048",
                                                       "Printer synchronization failed!|256"}));
    // A failure leads back to Idle as well; staying in the synchronising state would keep the
    // timer from doing anything.
    EXPECT_EQ(s.app.state, AppState::Idle);
    const auto lines = log.lines_of("zepclient::app");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "warn|Sync failed: IpcError(NotFound)"), lines.end());
    // While the synchronisation ran, the menu showed it.
    bool busy = false;
    // By now the state is Idle again, so the busy menu can be found among the recorded ones alone.
    // One match is enough, however many menus were sent.
    for (const auto& menu : s.ui->requests("taskbar_menu"))
        busy = busy || menu["menu"]["tooltip"] == "VORTA Vizid Client\nSynchronization in progress...";
    EXPECT_TRUE(busy);
}

TEST(Scenario, LogoutByLoginKind) {
    {
        // The blocks give each login kind a scenario of its own, so the first one's service
        // process and HOME are gone before the second begins.
        Scenario s;
        answer_syncs(s.service);
        s.app.config.auth_type = model::AuthType::SessionUser;
        sign_in(s);
        s.step(event::UiExec{{s.ui, ui::UiEvent{"menu", {{"item_id", 103}}}}});
        EXPECT_EQ(
            s.ui->notes(),
            (std::vector<std::string>{"User has been logged out, please login again to synchronize printers.|2048"}));
        // The reloaded session is to be synchronised again, but that is posted as an event and not
        // yet handled, so nothing has reached the service at this point.
        EXPECT_TRUE(s.service.names().empty()) << "the queues stay";
        EXPECT_TRUE(s.app.session) << "the system user's session again";
        EXPECT_EQ(s.posted(), (std::vector<std::string>{"Sync"}));
    }
    {
        Scenario s;
        answer_syncs(s.service);
        s.app.config.auth_type = model::AuthType::ManualLogin;
        sign_in(s);
        // A paused refresh belongs to the token of the session that ends; carried over, it would
        // hold up the refresh of the next one.
        s.app.token_refresh_attempts = 5;
        s.app.refresh_paused = true;
        // The logout comes in over the app socket here, through the menu above.
        s.step(testing::ipc_event(zepipc::model::IpcMessage(zepipc::model::IpcMessage::Kind::Logout)));
        EXPECT_EQ(s.service.names(), (Names{"DeletePrinters", "DeleteSession"}));
        EXPECT_EQ(s.service.payloads("DeleteSession")[0], json::array({testing::kConsoleUid}));
        EXPECT_FALSE(s.app.session);
        EXPECT_FALSE(s.app.refresh_paused || s.app.token_refresh_attempts);
        // No Sync follows: this login kind has no session to go back to until somebody signs in.
        EXPECT_TRUE(s.posted().empty());
    }
}

// The service's install id is what tells a new installation. The scenario starts with kInstallId,
// the reply brings another one, and the app then rebuilds its configuration from the reply and
// logs out.
TEST(Scenario, ANewInstallationOfTheServiceResetsTheConfigurationAndLogsOut) {
    Scenario s;
    answer_syncs(s.service);
    const std::string other = "1f2504e04f8911d39a0c0305e82c33bb";
    s.service.answer(
        "GetServiceConfig",
        {FakeService::success(Scenario::service_config(
            true, {{"auth_type", 2}, {"sync_interval", 15}, {"duplex", true}, {"paper_size", "A4"}}, other))});
    s.app.config.server_address = "old.example";
    s.app.config.locale = "de";
    s.app.config.ps_to_pdf = true;
    // Puts the old configuration on disk first, so the values loaded below can come from nothing
    // but the app's own save.
    ASSERT_TRUE(model::save_config_to(s.app.config, *s.app.config_path));
    sign_in(s);

    s.tick(5s);
    // Read back from the file: the equality shows that what was saved is also what the app goes on
    // with.
    const auto saved = model::load_config(*s.app.config_path);
    EXPECT_EQ(saved, s.app.config);
    EXPECT_EQ(saved.install_id, *commons::Uuid::parse(other));
    EXPECT_EQ(saved.server_address, "print.example");
    EXPECT_EQ(saved.account_domain, "acme");
    EXPECT_EQ(saved.auth_type, model::AuthType::ManualLogin);
    EXPECT_EQ(saved.sync_interval, 15);
    // The managed settings say true or false, the local configuration keeps a code: true is stored
    // as 1.
    EXPECT_EQ(saved.duplex, 1U);
    EXPECT_EQ(saved.paper_size, "A4");
    EXPECT_EQ(saved.locale, "de") << "the language stays";
    EXPECT_FALSE(saved.ps_to_pdf) << "back to the default";
    EXPECT_EQ(s.service.names(), (Names{"GetServiceConfig", "DeletePrinters", "DeleteSession"}))
        << "logged out, a manual login kind";
    EXPECT_FALSE(s.app.session);
    EXPECT_EQ(s.app.state, AppState::ServiceError) << "the state waits for the next step";

    s.service.forget();
    // The ids agree now, so this is an ordinary connection step. It reaches Idle, but with no
    // session there is nothing to synchronise.
    s.tick(5s);
    EXPECT_EQ(s.app.state, AppState::Idle);
    EXPECT_EQ(s.service.names(), (Names{"GetServiceConfig"}));
}

// The reply's two kinds of values are treated differently: an address is taken over where the app
// has none, while managed settings follow each reply.
TEST(Scenario, AKnownLocalAddressStaysAndTheManagedSettingsApplyEachTime) {
    Scenario s;
    s.service.answer("GetServiceConfig",
                     {FakeService::success(Scenario::service_config(true, {{"allow_configuration", false}}))});
    s.app.config.server_address = "mine.example";
    // Keeps the first connection's prompt out of this test.
    s.app.first_connection_pending = false;
    s.tick(5s);
    EXPECT_EQ(s.app.config.server_address, "mine.example");
    EXPECT_FALSE(s.app.config.allow_configuration);
    s.service.answer("GetServiceConfig", {FakeService::success(Scenario::service_config())});
    s.tick(5s);
    // The second reply carries no managed settings at all, and the restriction is lifted with
    // them; it does not stick from the reply before.
    EXPECT_TRUE(s.app.config.allow_configuration);
    EXPECT_FALSE(std::filesystem::exists(*s.app.config_path)) << "not saved here";
}

// With a manual login and no session, the first connection asks the user to sign in, and
// prompt_type picks how: 0 not at all, 1 by a notification, 2 by a dialog. Deleting the print
// queues is a separate setting, tried here together with 1.
TEST(Scenario, TheFirstConnectionWithoutASessionPromptsAsConfigured) {
    struct Case {
        std::uint8_t prompt;
        bool delete_printers;
        Names requests;
        std::vector<std::string> notes;
        std::size_t dialogs;
    };
    const Case cases[] = {
        {0, false, {"GetServiceConfig"}, {}, 0},
        {1, true, {"GetServiceConfig", "DeletePrinters"}, {"Please login to synchronize printers|256"}, 0},
        {2, false, {"GetServiceConfig"}, {}, 1},
    };
    for (const auto& c : cases) {
        Scenario s;
        answer_syncs(s.service);
        // Deleting the printers is the organisation's (managed) setting.
        s.service.answer(
            "GetServiceConfig",
            {FakeService::success(Scenario::service_config(true, {{"delete_printers_on_logout", c.delete_printers}}))});
        s.app.config.auth_type = model::AuthType::ManualLogin;
        s.app.config.prompt_type = c.prompt;
        s.tick(5s);
        EXPECT_EQ(s.service.names(), c.requests) << int(c.prompt);
        EXPECT_EQ(s.ui->notes(), c.notes) << int(c.prompt);
        EXPECT_EQ(s.ui->requests("dialog").size(), c.dialogs) << int(c.prompt);
        // Cleared in the case without a prompt too, so later connection steps do not treat
        // themselves as the first.
        EXPECT_FALSE(s.app.first_connection_pending);
    }
}

// Crosses the four ways a session reaches the service with three login kinds, 11 runs in all, as
// the session-user kind has no token to refresh. A session from a sign-in is given up on refusal;
// one derived from the account is kept, since it would only be derived again.
TEST(Scenario, ASessionTheServiceRefusesIsForgottenAndTheLoginShownOnceWhereverItWasSent) {
    using model::AuthType;
    // Every road to SyncSession.
    struct Road {
        // `prepare` sets the state from which `send`, a single step, leads to SyncSession. Both
        // are plain function pointers, so the lambdas cannot capture and get the scenario as an
        // argument.
        const char* name;
        void (*prepare)(Scenario&);
        void (*send)(Scenario&);
        bool tokens = false;  // only for a session of a sign-in
    };
    const Road roads[] = {
        {"the synchronisation", [](Scenario&) {}, [](Scenario& s) { s.step(event::Sync{}); }},
        {"the session sync on finding the service again", [](Scenario& s) { s.app.state = AppState::ServiceError; },
         [](Scenario& s) { s.tick(5s); }},
        {"the token refresh, which then asks nothing",
         [](Scenario& s) { s.app.session->expiration_time = s.app.clock.wall_now(); }, [](Scenario& s) { s.tick(5s); },
         true},
        {"offline printing",
         [](Scenario& s) {
             s.app.state = AppState::Offline;
             s.app.offline_since = s.clock->now();
             s.app.config.direct_offline_print = true;
         },
         [](Scenario& s) { s.tick(600s); }},
    };
    struct Kind {
        AuthType auth;
        std::uint8_t prompt;
        bool delete_printers;
        bool forgets;  // else: a warn line only
        Names after;   // what reaches the service besides SyncSession
        std::vector<std::string> notes;
        std::size_t dialogs;
    };
    const Kind kinds[] = {
        {AuthType::ManualLogin, 2, false, true, {}, {}, 1},
        {AuthType::OpenidConnect, 1, true, true, {"DeletePrinters"}, {"Please login to synchronize printers|256"}, 0},
        {AuthType::SessionUser, 2, true, false, {}, {}, 0},
    };
    // Roads that go by the timer also make a connection step, the one that goes by Sync does not.
    // Without those requests one expected list fits all roads.
    auto without_connections = [](const Names& names) {
        Names out;
        std::copy_if(names.begin(), names.end(), std::back_inserter(out),
                     [](const std::string& n) { return n != "GetServiceConfig"; });
        return out;
    };
    for (const auto& road : roads) {
        for (const auto& kind : kinds) {
            if (road.tokens && !kind.forgets) continue;
            SCOPED_TRACE(std::string(road.name) + ", login kind " + std::to_string(static_cast<int>(kind.auth)));
            Scenario s;
            commons::testing::LogCapture log;
            answer_syncs(s.service);
            s.service.answer("SyncSession", {FakeService::failure(403)});
            s.app.config.auth_type = kind.auth;
            s.app.config.prompt_type = kind.prompt;
            s.app.config.delete_printers_on_logout = kind.delete_printers;
            s.app.state = AppState::Idle;
            s.app.service_config = zepipc::model::ServiceConfig{};
            s.app.first_connection_pending = false;
            // Without an earlier run on record the first tick would synchronise by itself and blur
            // which road sent the session.
            s.app.last_auto_sync = s.clock->now();
            auto stored = session::UserSession::make_default();
            if (kind.forgets) {
                stored.user_name = "jane";
                stored.provider_id = 7;
                stored.refresh_token = "refresh-1";
                // Stored on disk as after a real sign-in, so the check of stored.path below can
                // tell that the refusal deletes the file, too.
                ASSERT_TRUE(session::save(stored, session_client_id(s.app)));
            } else {
                stored.user_name = "tester";  // the account's own, as session::load derives it
            }
            // Has to come before prepare(), as the token road sets the expiry on this very
            // session.
            s.app.session = stored;
            // Has to come before the reply is scripted: its online flag is read from the state set
            // here. The offline road needs a service that still reports no print server, or the
            // tick would end the outage instead of printing offline.
            road.prepare(s);
            // Deleting the printers is the organisation's (managed) setting, which each connection step applies.
            s.service.answer(
                "GetServiceConfig",
                {FakeService::success(Scenario::service_config(
                    s.app.state != AppState::Offline, {{"delete_printers_on_logout", kind.delete_printers}}))});

            road.send(s);
            // The refused request comes first, whatever the login kind adds follows it, and no
            // driver or printer request goes out after a refusal.
            Names sent = {"SyncSession"};
            sent.insert(sent.end(), kind.after.begin(), kind.after.end());
            EXPECT_EQ(without_connections(s.service.names()), sent);
            EXPECT_EQ(s.ui->notes(), kind.notes);
            EXPECT_EQ(s.ui->requests("dialog").size(), kind.dialogs);
            const auto lines = log.lines_of("zepclient::app");
            const std::string said = kind.forgets
                                         ? "warn|The service refused the session: it is not this account's any more, "
                                           "signing out"
                                         : "warn|The service refused this account's own session";
            // Counted rather than searched for: the same refusal must not be handled twice, say by
            // the step that sent the session and again by its caller.
            EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1);
            EXPECT_EQ(s.app.session.has_value(), !kind.forgets);
            EXPECT_FALSE(std::filesystem::exists(stored.path)) << "the stored session, when there was one";

            // Once: without a session nothing is sent again; a derived session is sent and refused again,
            // with a warn line and no prompt.
            s.service.forget();
            s.ui->clear();
            // The roads end in different states, and the Sync below needs one in which a
            // synchronisation may start.
            s.app.state = AppState::Idle;
            s.step(event::Sync{});
            EXPECT_EQ(without_connections(s.service.names()), kind.forgets ? Names{} : Names{"SyncSession"});
            EXPECT_TRUE(s.ui->requests("dialog").empty());
            EXPECT_TRUE(s.ui->notes().empty());
        }
    }
}

// Network changes tend to come in bursts, so one is taken when 5 s have passed since the last, and
// its follow-ups are posted 5 s later. Here the change at 5 s counts, the one at 8 s does not, and
// by 13 s one pair of events has been posted.
TEST(Scenario, NetworkChangesResumeTheRefreshAndSynchroniseOnceTheNetworkWasQuiet) {
    Scenario s;
    commons::testing::LogCapture log;
    // The scenario starts with its last network change at 0 s; without these 5 s the first one
    // would be dropped as well.
    s.clock->advance(5s);
    s.step(platform::PlatformEvent::NetworkChanged);
    s.clock->advance(3s);
    s.step(platform::PlatformEvent::NetworkChanged);
    EXPECT_TRUE(s.posted().empty()) << "not before 5 s";
    s.clock->advance(5s);
    EXPECT_EQ(s.posted(), (std::vector<std::string>{"ResumeTokenRefresh", "Sync"})) << "the first change only";

    s.app.refresh_paused = true;
    s.app.token_refresh_attempts = 60;
    // posted() took the app's own event off the channel without handling it, so it is handed in
    // here.
    s.step(event::ResumeTokenRefresh{});
    EXPECT_FALSE(s.app.refresh_paused);
    EXPECT_EQ(s.app.token_refresh_attempts, 0U);

    // The organisation turned platform events off: only the debug line.
    s.app.service_config = zepipc::model::ServiceConfig{};
    s.app.service_config->client_config = json{{"disable_platform_events", true}};
    // Long enough for the change to count, so the switch is the one reason left for it to be
    // ignored.
    s.clock->advance(10s);
    s.step(platform::PlatformEvent::NetworkChanged);
    s.step(platform::PlatformEvent::Terminate);
    s.clock->advance(10s);
    EXPECT_TRUE(s.posted().empty());
    EXPECT_EQ(s.ui->quits, 0);
    // Without managed settings platform events are on, and the same Terminate now quits the UI.
    s.app.service_config->client_config.reset();
    s.step(platform::PlatformEvent::Terminate);
    EXPECT_EQ(s.ui->quits, 1);
    EXPECT_TRUE(s.app.quitting);
}

// Eleven kinds go in and seven notifications come out. ServerOffline, PrintFinished,
// PrinterSyncError and GetServiceConfig pass without a word.
TEST(Scenario, TheServicesErrorEventsBecomeNotifications) {
    Scenario s;
    using Kind = zepipc::model::IpcMessage::Kind;
    for (const auto kind : {Kind::ServerError, Kind::PrinterError, Kind::DocumentError, Kind::ConfigurationError,
                            Kind::AccountError, Kind::InternalError, Kind::UserError, Kind::ServerOffline,
                            Kind::PrintFinished, Kind::PrinterSyncError, Kind::GetServiceConfig})
        s.step(testing::ipc_event(zepipc::model::IpcMessage(kind)));
    EXPECT_EQ(s.ui->notes(),
              (std::vector<std::string>{"Server communication error!|512", "Printer error!|512", "Document error!|512",
                                        "Configuration error!|512", "Account not found!|512", "Internal error!|512",
                                        "User not found!|512"}));
    // Includes GetServiceConfig: pushed to the app as a message, it does not make the app ask the
    // service for its configuration.
    EXPECT_TRUE(s.service.names().empty());
}

// Colour runs the opposite way from duplex: local 0 is sent as true and 1 as false, while for
// duplex 0 is false and both 1 and 2 are true. An unset code stays unset rather than becoming
// false.
TEST(Sync, ThePrinterRequestMapsTheLocalCodes) {
    struct Case {
        std::optional<std::uint32_t> color, duplex;
        std::optional<bool> sent_color, sent_duplex;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {0, 0, true, false},
        {1, 1, false, true},
        {std::nullopt, 2, std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto config = model::ClientConfig::make_default();
        config.color = c.color;
        config.duplex = c.duplex;
        config.paper_size = "A4";
        const auto request = sync::printers_request(config, 501, false);
        EXPECT_EQ(request.session_id, 501U);
        EXPECT_EQ(request.color, c.sent_color);
        EXPECT_EQ(request.duplex, c.sent_duplex);
        EXPECT_EQ(request.paper_size, "A4");
        EXPECT_EQ(request.offline, false) << "always sent";
    }
}

// Builds the session record without an app or a service, signs it, and then pins down how the
// signed bytes are put together, as the service must arrive at the same digest.
TEST(Sync, TheSessionRecordAndItsSignature) {
    auto key = *zepipc::model::SigningKey::generate();
    // The snapshot holds its own copy of session and configuration, so the record is built from
    // these two and the platform user alone.
    SyncSnapshot inputs{session::UserSession{"jane", 1, std::nullopt, std::nullopt, {}},
                        model::ClientConfig::make_default()};
    inputs.config.storage_type = 0;
    inputs.config.server_address = "print.example";
    const platform::PlatformUser user{"tester", std::nullopt, std::nullopt, 501};
    auto info = sync::session_info(inputs, user);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->session_user, "tester");
    EXPECT_EQ(info->provider_id, 1);
    EXPECT_EQ(info->storage_type, 0);
    EXPECT_EQ(info->gateway, "print.example");
    // Signing writes into the record itself, which is then verified with the public half as it
    // stands.
    ASSERT_TRUE(zepipc::model::sign_session(*info, key));
    EXPECT_TRUE(zepipc::model::verify_session(*info, key.verifying_key()));
    // The provider id sits between the names as 00 00 00 01.
    const auto digest = zepipc::model::session_digest("jane", 1, "tester");
    // The length 4 is needed: taken as a C string, the literal would end at its first zero byte.
    std::string joined = std::string("jane") + std::string("\0\0\0\1", 4) + "tester";
    // Equal digests show that user name, provider id as four bytes with the highest first, and
    // session user are simply joined, with no separators or lengths between them. Changing the
    // width or the byte order of the id would break every signature check.
    EXPECT_EQ(digest, zepipc::model::session_digest(joined, std::nullopt, ""));

    EXPECT_FALSE(sync::session_info(inputs, platform::PlatformUser{"tester", std::nullopt, std::nullopt, std::nullopt}))
        << "no console user: nothing to send";
    // The other missing input: with the user complete but no session, there is no record either.
    inputs.session.reset();
    EXPECT_FALSE(sync::session_info(inputs, user));
}

}  // namespace
}  // namespace zepclient::app
