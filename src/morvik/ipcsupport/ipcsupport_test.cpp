/*
 * Runs the notifier against real local sockets in a temporary folder and compares what arrives.
 * The fixture publishes its folder, user id and result vectors through the global setup; run()
 * fills the session cache, opens two sockets, calls the test's sender and collects what both
 * receive. Session me passes the notifier's check of the peer's user, because its number is this
 * process's user id; session me + 1 has the same listener but needs another user, and so plays the
 * stranger. The last two tests need no socket: they check paths and debug text.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/testing/support.h"
#include "morvik/actor/sessioncache.h"
#include "morvik/ipcsupport/input_document.h"
#include "morvik/ipcsupport/notify.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"
#include "zepipc/framing.h"

namespace morvik::ipcsupport {
namespace {
namespace asio = boost::asio;
using zepipc::model::IpcMessage;
using Kind = IpcMessage::Kind;
using stream = asio::local::stream_protocol;

// An app's socket: what arrives on it within the wait, one message per connection ("" for a connection that
// closed without a message).
class AppSocket {
public:
    // Binding creates the socket file and needs a path not yet in use, which the fresh folder of
    // each test provides.
    AppSocket(const asio::any_io_executor& executor, const std::string& path) : acceptor_(executor, stream::endpoint(path)) {}

    asio::awaitable<std::vector<std::string>> received(std::chrono::milliseconds wait) {
        using namespace asio::experimental::awaitable_operators;
        std::vector<std::string> out;
        // Fixed once before the loop, so wait limits the time for accepting as a whole and does
        // not start anew with each connection.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
            auto accepted = co_await (acceptor_.async_accept(asio::as_tuple(asio::use_awaitable)) ||
                                      timer.async_wait(asio::as_tuple(asio::use_awaitable)));
            // Index 1 means that the timer ended first: the time is up, and this is the normal way
            // out.
            if (accepted.index() == 1) co_return out;
            auto [error, socket] = std::move(std::get<0>(accepted));
            if (error) co_return out;
            auto framed = zepipc::framed_new(std::move(socket));
            auto frame = co_await framed.read_frame();
            // The entry is kept although nothing was read, so an empty result means that nobody
            // connected at all, a stronger statement than that no message came. The checks of
            // strangers_ rest on this.
            if (!frame || !*frame) {
                out.emplace_back();
                continue;
            }
            auto message = zepipc::model::decode_message(**frame);
            if (!message) {
                out.emplace_back("undecodable");
            } else if (const auto* token = message->get_if<zepipc::model::Token>()) {
                // An absent token is written as "-", which tells it apart from an empty one.
                out.push_back(fmt::format("{}({}, {}, {}, {})", message->name(), token->access_token,
                                          token->id_token.value_or("-"), token->refresh_token.value_or("-"),
                                          token->expires_in));
            } else {
                out.emplace_back(message->name());
            }
        }
    }

private:
    stream::acceptor acceptor_;
};

struct Peers {
    std::string dir;
    std::uint32_t me;
    std::vector<std::string>* mine;
    std::vector<std::string>* strangers;
};
// Global because the senders are plain function pointers: their lambdas cannot capture the fixture
// and read me from here.
Peers* setup;

zepipc::model::SessionInfo session(std::uint32_t id) {
    zepipc::model::SessionInfo s;
    s.session_user = "user" + std::to_string(id);
    s.session_id = id;
    return s;
}

// The app of this test's user listens as session `me`; a socket of session me + 1 belongs to a process of
// another user as far as the notifier can tell. `sessions` go into the session cache first.
void run(void (*send)(const AppNotifier&), std::vector<std::uint32_t> sessions = {}) {
    // Static for the same reason as setup: the lambda given to run_system captures nothing. Both
    // are set anew by every call of run().
    static std::vector<std::uint32_t> stored;
    static void (*sending)(const AppNotifier&);
    stored = std::move(sessions);
    sending = send;
    const int code = runtime::testing::run_system([](runtime::System&) -> asio::awaitable<void> {
        auto cache = runtime::from_registry<actor::sessioncache::SessionCache>().value();
        for (std::uint32_t id : stored) {
            auto storing = cache.send(actor::sessioncache::UpdateSession{session(id)});
            (void)co_await std::move(storing);
        }
        // Both sockets have to listen before the sender runs, as a notification that finds no
        // listener is dropped and not repeated.
        const auto executor = co_await asio::this_coro::executor;
        AppSocket mine(executor, socket_path(setup->me, setup->dir));
        AppSocket stranger(executor, socket_path(setup->me + 1, setup->dir));
        // The notifier is a temporary and gone after this statement, while its tasks are still to
        // run; they hold their own copy of the folder.
        sending(AppNotifier(setup->dir));
        *setup->mine = co_await mine.received(std::chrono::milliseconds(500));
        *setup->strangers = co_await stranger.received(std::chrono::milliseconds(10));
        // Each notification is a task of its own: their order of arrival is not fixed.
        std::sort(setup->mine->begin(), setup->mine->end());
    });
    EXPECT_EQ(code, 0);
}

class Notifications : public ::testing::Test {
protected:
    // The body runs after the members are initialised, so dir_ already has its path here although
    // it is declared further down.
    Notifications() { setup = new Peers{dir_.path().string(), static_cast<std::uint32_t>(::geteuid()), &mine_, &strangers_}; }
    ~Notifications() override { delete setup; }

    commons::testing::TempDir dir_{"vorta-ipc"};
    std::vector<std::string> mine_, strangers_;
};

TEST_F(Notifications, AMessageReachesTheAppOfItsSessionAlone) {
    // The cache is empty in this test: a message for a named session goes straight to its socket
    // and needs no entry there.
    run([](const AppNotifier& notifier) {
        notifier.notify(Kind::PrintFinished, setup->me);
        notifier.notify(Kind::UserError, setup->me);
    });
    EXPECT_EQ(mine_, (std::vector<std::string>{"PrintFinished", "UserError"}));
    EXPECT_TRUE(strangers_.empty());
}

TEST_F(Notifications, NothingIsWrittenToASocketWhoseListenerRunsAsAnotherUser) {
    // The listener of me + 1 is this very process, running as user me, while the notifier demands
    // user me + 1 for that session.
    run([](const AppNotifier& notifier) { notifier.notify(Kind::ServerError, setup->me + 1); });
    EXPECT_TRUE(strangers_.empty()) << "a socket file of another user is not even connected to";
    EXPECT_TRUE(mine_.empty());
}

TEST_F(Notifications, OnlineAndOfflineGoToEverySessionOfTheCache) {
    // Sessions whose apps do not run (me + 2) are skipped without holding up the others.
    run([](const AppNotifier& notifier) {
        // The 0 is no recipient: for the two status kinds the session number has no effect, and
        // the cached sessions get the message instead.
        notifier.notify(Kind::ServerOnline, 0);
        notifier.notify(Kind::ServerOffline, 0);
    }, {setup->me + 2, setup->me, setup->me + 1});
    // In order of the alphabet, not of sending, because run() sorts what arrived.
    EXPECT_EQ(mine_, (std::vector<std::string>{"ServerOffline", "ServerOnline"}));
    EXPECT_TRUE(strangers_.empty());
}

TEST_F(Notifications, OnlineAndOfflineReachNobodyWhenTheCacheHoldsNoSession) {
    // Naming the session does not help: with an empty cache a status message has no recipients,
    // even though the app of me is listening.
    run([](const AppNotifier& notifier) { notifier.notify(Kind::ServerOnline, setup->me); });
    EXPECT_TRUE(mine_.empty());
}

zepipc::model::Token token() {
    return zepipc::model::Token{"access-1", "id-1", std::nullopt, 600};
}

TEST_F(Notifications, TheTokensGoToTheAppOfTheirSessionAndToNoStranger) {
    run([](const AppNotifier& notifier) {
        // Both events go out in one run, so the one for me proves that delivery worked while the
        // one for me + 1 was held back.
        notifier.send_event(IpcMessage::token_acquired(token()), setup->me);
        notifier.send_event(IpcMessage::token_acquired(token()), setup->me + 1);
    });
    EXPECT_EQ(mine_, (std::vector<std::string>{"TokenAcquired(access-1, id-1, -, 600)"}));
    EXPECT_TRUE(strangers_.empty());
}

TEST_F(Notifications, AnEventWithoutASessionGoesToEverySessionOfTheCache) {
    // ServerError is not a status kind; here it is the missing session number that leads to the
    // cache.
    run([](const AppNotifier& notifier) { notifier.send_event(IpcMessage(Kind::ServerError), std::nullopt); },
        {setup->me + 1, setup->me});
    EXPECT_EQ(mine_, (std::vector<std::string>{"ServerError"}));
    EXPECT_TRUE(strangers_.empty());
}

TEST(AppSockets, AreNamedBySessionInVarTmp) {
    EXPECT_EQ(app_socket_path(501), "/var/tmp/zepclient-501.local");
    EXPECT_EQ(app_socket_path(0), "/var/tmp/zepclient-0.local");
    EXPECT_EQ(socket_path(7, "/run/x"), "/run/x/zepclient-7.local");
}

// The expected text also fixes how values are written: a negative port id keeps its sign, quotes
// inside a name get a backslash, and an absent path reads None without quotes.
TEST(InputDocumentMsg, ItsDebugTextNamesEveryFieldInOrder) {
    InputDocumentMsg message;
    message.port_id = domain::InputPortId(-5);
    message.document_name = "a \"b\"";
    message.session.session_user = "jdoe";
    // Set so that its absence from the expected text means something: the signature must not show
    // up in a log.
    message.session.signature = {1, 2, 3};
    message.retry_count = 1;
    EXPECT_EQ(debug_text(message),
              "InputDocumentMsg { file_path: None, port_id: -5, document_name: \"a \\\"b\\\"\", session: SessionInfo { "
              "session_user: \"jdoe\", user_name: \"\", provider_id: None, session_id: 0, storage_type: 0, gateway: "
              "\"\", account_domain: \"\" }, retry_count: 1 }");
    message.file_path = "/data/temp/x";
    EXPECT_NE(debug_text(message).find("file_path: Some(\"/data/temp/x\"), port_id"), std::string::npos);
    // Without a directory argument, socket_path gives the same path as app_socket_path above.
    EXPECT_EQ(socket_path(501), "/var/tmp/zepclient-501.local");
}

}  // namespace
}  // namespace morvik::ipcsupport
