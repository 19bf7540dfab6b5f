/*
 * Runs the real listener on a socket in a temporary directory, with the test acting both as the
 * sending peer and as the main task. App bundles the io_context, the state and the receiving end
 * of the main channel; nothing moves until a helper runs the io_context. The last test leaves out
 * the socket and feeds the forwarder directly, to control exactly when the channels are full.
 */
#include "zepclient/app/ipc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "commons/testing/support.h"
#include "runtime/testing/support.h"
#include "zepipc/ipc/client.h"
#include "zepipc/transport/unix.h"

namespace zepclient::app {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using runtime::testing::run_ready;
using runtime::testing::run_until_done;
using zepipc::ipc::IpcEvent;
using zepipc::ipc::TrustedPeers;
using zepipc::model::IpcMessage;
using Kind = IpcMessage::Kind;

// The socket file name in App::path contains this number, so the two must change together.
constexpr std::uint32_t kConsoleUid = 501;

// The app's run time, its state and the main task's end of the main event channel.
class App {
public:
    // The capacity is a parameter so that a test can make the main channel fill up after a single
    // event.
    explicit App(std::size_t main_capacity = 16) {
        auto [sender, receiver] = runtime::channel<AppEvent>(main_capacity);
        state.emplace(io.get_executor(), std::move(sender));
        main_events.emplace(std::move(receiver));
        state->endpoints.socket_directory = dir.path().string();
        state->endpoints.console_uid = [] { return platform::ConsoleUidResult(kConsoleUid); };
    }
    // Dropping the state lets go of the listener's handle, and dropping the receiver releases a
    // forwarder that waits for room. The final run lets the tasks finish while `io` and the
    // directory still exist, since members are destroyed only after this body.
    ~App() {
        state.reset();
        main_events.reset();
        run_ready(io);
    }

    void start() { start_ipc_listener(*state); }

    // What a second instance does with its command.
    bool notify(Kind kind) {
        // The listener runs in the test's own process, so the peer to expect at the other end is
        // the test's own user.
        return bool(
            run_until_done(io, zepipc::ipc::notify(path, IpcMessage(kind), TrustedPeers::users({::geteuid()}))));
    }
    IpcMessage next_message() {
        // Runs the io_context until an event arrives, so the accept loop and the forwarder make
        // progress during this call.
        auto event = run_until_done(io, main_events->receive());
        if (!event) throw std::runtime_error("the main event channel ended");
        return std::get<IpcEvent>(*event).event_type;
    }

    asio::io_context io;
    commons::testing::TempDir dir{"app-ipc"};
    std::string path = (dir / "zepclient-501.local").string();
    std::optional<AppContext> state;
    std::optional<AppEventReceiver> main_events;
};

// Uses lstat so that a link is examined itself and not its target. The mask removes the file type:
// a socket with mode 0140600 gives 0600. A missing file gives 0, which matches none of the
// expected modes.
mode_t permission_bits(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(IpcListenerStart, ListensOnTheConsoleUsersSocketAndForwardsEachEvent) {
    App app;
    app.start();
    ASSERT_TRUE(app.state->ipc_server);
    EXPECT_EQ(app.state->ipc_server->path(), app.path);
    EXPECT_TRUE(fs::is_socket(app.path));
    EXPECT_EQ(permission_bits(app.path), 0600u);

    for (auto kind : {Kind::ServerOffline, Kind::DeletePrinters}) {
        ASSERT_TRUE(app.notify(kind));
        EXPECT_EQ(app.next_message(), IpcMessage(kind));
    }
    // Kill goes ahead of the queue, as a stop.
    ASSERT_TRUE(app.notify(Kind::Kill));
    EXPECT_EQ(run_until_done(app.io, app.state->stops.second.receive()), event::Stop::Kill);

    // Dropping the handle only signals the accept loop; the run that follows lets it end and
    // remove its socket file.
    app.state->ipc_server.reset();
    run_ready(app.io);
    EXPECT_FALSE(fs::exists(app.path));
    EXPECT_FALSE(app.notify(Kind::Kill));
}

TEST(IpcListenerStart, ReplacesAStaleSocketOfItsUser) {
    App app;
    {
        // A listener that crashed: its file stays, nobody listens.
        asio::io_context other;
        // Mode 0644 differs from the 0600 expected after the start, so the later check shows that
        // the file was replaced and not reused.
        auto bound = zepipc::transport::unix::listen(other.get_executor(), app.path, 0644);
        ASSERT_TRUE(bound);
    }
    ASSERT_TRUE(fs::is_socket(app.path));
    app.start();
    ASSERT_TRUE(app.state->ipc_server);
    EXPECT_EQ(permission_bits(app.path), 0600u);
    ASSERT_TRUE(app.notify(Kind::Login));
    EXPECT_EQ(app.next_message(), IpcMessage(Kind::Login));
}

TEST(IpcListenerStart, LeavesAnyOtherFileAtThePathAndRunsWithoutListener) {
    struct Case {
        std::string name;
        std::function<void(const std::string& path, const fs::path& dir)> make;
    };
    std::vector<Case> cases = {
        {"regular file", [](const std::string& path, const fs::path&) { std::ofstream(path) << "kept"; }},
        {"directory", [](const std::string& path, const fs::path&) { fs::create_directory(path); }},
        {"link to a file",
         [](const std::string& path, const fs::path& dir) {
             std::ofstream(dir / "target") << "kept";
             fs::create_symlink(dir / "target", path);
         }},
    };
    // Giving a file to another user needs root, so this case is added only when the tests run as
    // root.
    if (::geteuid() == 0) {
        cases.push_back({"socket of another user", [](const std::string& path, const fs::path&) {
                             asio::io_context other;
                             auto bound = zepipc::transport::unix::listen(other.get_executor(), path, 0666);
                             ASSERT_TRUE(bound);
                             ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        c.make(app.path, app.dir.path());
        // Taken before the start and compared after it: an equal identity shows that the file was
        // not removed and created again under the same name.
        const auto before = zepipc::transport::unix::file_identity(app.path);
        commons::testing::LogCapture log;
        app.start();
        EXPECT_FALSE(app.state->ipc_server);
        EXPECT_EQ(log.lines_of(kLogTarget),
                  std::vector<std::string>{"error|Cannot start IPC service: Address already in use"});
        EXPECT_EQ(zepipc::transport::unix::file_identity(app.path), before);
    }
}

TEST(IpcListenerStart, WithoutAConsoleUserNothingStartsAndNothingIsLogged) {
    App app;
    // The lookup yields an error in place of an id, which start_ipc_listener treats as having no
    // console user.
    app.state->endpoints.console_uid = [] {
        return platform::ConsoleUidResult(commons::Err{std::make_error_code(std::errc::io_error)});
    };
    commons::testing::LogCapture log;
    app.start();
    EXPECT_FALSE(app.state->ipc_server);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(fs::is_empty(app.dir.path()));
}

TEST(IpcListenerStart, ASecondStartKeepsTheNewSocketInPlace) {
    App app;
    app.start();
    app.start();  // drops the first handle
    // Lets the first listener finish shutting down, so the checks below would notice if it took
    // the second one's socket file with it.
    run_ready(app.io);
    ASSERT_TRUE(fs::is_socket(app.path));
    ASSERT_TRUE(app.notify(Kind::Logout));
    EXPECT_EQ(app.next_message(), IpcMessage(Kind::Logout));
}

TEST(ForwardIpcEvents, ForwardsInOrderWaitingForRoomKillAheadAndEndsWithTheIpcChannel) {
    // With room for one event, ServerOnline fills the main channel and the forwarder waits with
    // PrintFinished, leaving Kill unread behind it. Taking ServerOnline lets PrintFinished in; the
    // forwarder then reads Kill, passes it to the stop channel and waits again with ServerOffline.
    App app(1);
    auto [ipc_sender, ipc_receiver] = zepipc::ipc::event_channel(app.io.get_executor());
    for (auto kind : {Kind::ServerOnline, Kind::PrintFinished, Kind::Kill, Kind::ServerOffline}) {
        // The reply receiver goes away at the end of each round; forwarding does not need anyone
        // to listen for a reply.
        auto [reply_sender, unused] = runtime::channel<zepipc::Bytes>(1);
        ASSERT_TRUE(ipc_sender.try_send(IpcEvent{IpcMessage(kind), std::move(reply_sender)}));
    }
    { [[maybe_unused]] auto last = std::move(ipc_sender); }
    bool ended = false;
    asio::co_spawn(app.io, forward_ipc_events(std::move(ipc_receiver), app.state->events, app.state->stops.first),
                   [&ended](std::exception_ptr) { ended = true; });
    run_ready(app.io);
    EXPECT_FALSE(ended);  // the main channel holds one: the forwarder waits
    EXPECT_FALSE(app.state->stops.second.try_receive()) << "Kill comes after what waits for room";
    EXPECT_EQ(app.next_message(), IpcMessage(Kind::ServerOnline));
    run_ready(app.io);
    EXPECT_EQ(app.state->stops.second.try_receive(), event::Stop::Kill) << "not queued behind ServerOffline";
    EXPECT_EQ(app.next_message(), IpcMessage(Kind::PrintFinished));
    EXPECT_EQ(app.next_message(), IpcMessage(Kind::ServerOffline));
    // The IPC sender is already gone, so once ServerOffline has been delivered the forwarder finds
    // its channel closed and empty and ends.
    run_ready(app.io);
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace zepclient::app
