/*
 * Tests the sign-in helpers against a real AppContext, with a recording UI and a temporary home
 * directory. The fixture points HOME at that directory, so session files are written and looked up
 * there and the developer's own session stays untouched. Times are passed in as fixed values,
 * which lets the refresh times be compared exactly.
 */
#include "zepclient/app/login.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "commons/testing/support.h"

namespace zepclient::app {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps the message text of each notification in order; other requests are dropped, so menu
// rebuilds do not show up in notes.
class Recording final : public ui::Ui {
public:
    void send_request(std::string_view name, nlohmann::json params) override {
        if (name == "notify") notes.push_back(params["message"].get<std::string>());
    }
    void quit() override {}
    std::string_view name() const override { return "Recording"; }
    std::vector<std::string> notes;
};

// An app context whose home is a directory of its own.
class Login : public ::testing::Test {
protected:
    // HOME belongs to the whole process, so the old value is kept here and put back by the
    // destructor. The assignment works in the body because the members, home included, are already
    // built by then.
    Login() {
        if (const char* home = std::getenv("HOME")) old_home_ = home;
        ::setenv("HOME", home.path().c_str(), 1);
        app.ui = ui;
    }
    ~Login() override {
        // An unset HOME is told apart from an empty one: without a saved value the variable is
        // removed again.
        if (old_home_)
            ::setenv("HOME", old_home_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    fs::path session_file() const { return home / "Library/Application Support/vortaclient/session"; }

    commons::testing::TempDir home{"login-home"};
    asio::io_context io;
    std::pair<AppEventSender, AppEventReceiver> channel = runtime::channel<AppEvent>(event::kAppEventCapacity);
    // Must stay below io and channel: members are built in the order of declaration, and this one
    // takes the executor and the sender from them.
    AppContext app{io.get_executor(), channel.first};
    std::shared_ptr<Recording> ui = std::make_shared<Recording>();
    const session::WallTime now = session::WallTime(std::chrono::seconds(1'700'000'000));

private:
    std::optional<std::string> old_home_;
};

// The 7 is the provider id that the tests expect back in the session and in the notification.
zepipc::model::UserInfo user(std::optional<zepipc::model::Token> token) {
    return zepipc::model::UserInfo{1, 2, 7, "jane", std::move(token)};
}

TEST_F(Login, ATokenIsStoredWithItsRefreshTimeAndTheUserIsTold) {
    // The next three lines set leftovers of an earlier attempt, so that the checks after the
    // sign-in can see them cleared.
    app.web_token = zepipc::model::Token{"waiting", std::nullopt, std::nullopt, 10};
    app.token_login_attempts = 3;
    app.refresh_paused = true;
    commons::testing::LogCapture log;
    on_login_succeeded(app, user(zepipc::model::Token{"a", std::nullopt, "r-1", 3600}), true, now);
    ASSERT_TRUE(app.session);
    EXPECT_EQ(app.session->user_name, "jane");
    EXPECT_EQ(app.session->provider_id, 7);
    EXPECT_EQ(app.session->refresh_token, "r-1");
    // The refresh falls before the token's end: 3600 s of validity give 3420 s, which is 180 s
    // early.
    EXPECT_EQ(app.session->expiration_time, now + 3420s);
    EXPECT_EQ(ui->notes, std::vector<std::string>{"Authentication succeeded for user jane, provider ID 7"});
    EXPECT_FALSE(app.web_token);
    EXPECT_EQ(app.token_login_attempts, 0u);
    EXPECT_FALSE(app.refresh_paused);
    // The fixture holds no service configuration, so session_client_id() yields the nil UUID and
    // the file must load with it.
    const auto stored = session::load_file(session_file(), commons::Uuid::nil());
    ASSERT_TRUE(stored) << stored.error().message() << " under the nil UUID without a service configuration";
    EXPECT_EQ(stored->refresh_token, "r-1");
    const auto lines = log.lines_of("zepclient::app");
    EXPECT_EQ(lines.front(), "debug|Login succeeded: jane");
    EXPECT_EQ(lines.back(), "debug|Successfully stored user session");
}

TEST_F(Login, WithoutATokenOnlyARememberedUserIsStored) {
    for (bool remember : {true, false}) {
        SCOPED_TRACE(remember);
        fs::remove(session_file());
        // Signing in with a token first puts a file in place whatever remember_login says. The
        // second sign-in, without a token, then has something to delete when the user is not
        // remembered.
        on_login_succeeded(app, user(zepipc::model::Token{"a", std::nullopt, "r-1", 3600}), false, now);
        ASSERT_TRUE(fs::exists(session_file()));
        app.config.remember_login = remember;
        on_login_succeeded(app, user(std::nullopt), false, now);
        EXPECT_EQ(fs::exists(session_file()), remember);
        ASSERT_TRUE(app.session) << "the session stays in memory";
        // The session is built anew at each sign-in, so the refresh time of the earlier token must
        // not survive.
        EXPECT_FALSE(app.session->expiration_time);
    }
    EXPECT_TRUE(ui->notes.empty()) << "notify off";
}

TEST_F(Login, AFailedSaveIsLoggedAndTheSessionKept) {
    // A directory with content at the path of the session file makes the save fail, since a file
    // can't take its place.
    fs::create_directories(session_file() / "in-the-way");
    commons::testing::LogCapture log;
    on_login_succeeded(app, user(zepipc::model::Token{"a", std::nullopt, "r-1", 3600}), false, now);
    EXPECT_TRUE(app.session);
    const auto lines = log.lines_of("zepclient::app");
    EXPECT_TRUE(lines.back().starts_with("error|Cannot store user session: ")) << lines.back();
}

TEST_F(Login, TheServicesSignInPageRegistersOnlyAnUnregisteredServiceForOpenIdConnect) {
    struct Case {
        std::optional<bool> registered;  // no service configuration when absent
        model::AuthType kind;
        bool required;
    };
    const Case cases[] = {
        {false, model::AuthType::OpenidConnect, true},
        {true, model::AuthType::OpenidConnect, false},
        {false, model::AuthType::ManualLogin, false},
        {std::nullopt, model::AuthType::OpenidConnect, false},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that the configuration of the case before doesn't leak into
        // the one that has none.
        app.service_config.reset();
        if (c.registered) {
            app.service_config.emplace();
            app.service_config->registered = *c.registered;
        }
        app.config.auth_type = c.kind;
        EXPECT_EQ(registration_required(app), c.required);
    }
}

TEST_F(Login, TheRequestTemplateAndTheSessionsName) {
    app.config.server_address = "print.example";
    app.config.account_domain = "acme";
    const auto request = auth_request_template(app);
    // The two empty strings are the user and the secret, which the template leaves to its callers.
    EXPECT_EQ(request,
              (zepipc::model::AuthRequest{"print.example", "acme", zepipc::model::CredentialsType::Password, "", ""}));
    EXPECT_EQ(session_user_name(app), std::nullopt);
    app.session = session::UserSession{"jane", std::nullopt, std::nullopt, std::nullopt, {}};
    EXPECT_EQ(session_user_name(app), "jane");
    commons::testing::LogCapture log;
    set_state(app, AppState::Idle);
    EXPECT_EQ(app.state, AppState::Idle);
    // Comparing the whole list also proves that the calls before set_state() left no line under
    // this target.
    EXPECT_EQ(log.lines_of("zepclient::app"), std::vector<std::string>{"debug|Transitioning to new state: Idle"});
}

TEST(Refresh, DueAtItsTimeAndScheduledFromNow) {
    const session::WallTime now = session::WallTime(std::chrono::seconds(1'000));
    std::optional<session::UserSession> session = session::UserSession{};
    EXPECT_FALSE(refresh_due(session, now)) << "no refresh time";
    schedule_refresh(session, 30, now);
    EXPECT_EQ(session->expiration_time, now + 30s);
    // Checks both sides of the limit: scheduled at 1000 + 30 s, the refresh is not due at 1029 and
    // is due at 1030.
    EXPECT_FALSE(refresh_due(session, now + 29s));
    EXPECT_TRUE(refresh_due(session, now + 30s));
    std::optional<session::UserSession> none;
    // Scheduling without a session must not create one.
    schedule_refresh(none, 30, now);
    EXPECT_FALSE(none);
    EXPECT_FALSE(refresh_due(none, now));
}

}  // namespace
}  // namespace zepclient::app
