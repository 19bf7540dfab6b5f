#include "platform/unix/zepportmon/relay.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cups/backend.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace platform::unix::zepportmon {
namespace {

namespace fs = std::filesystem;

// A connection to the relay's socket, as CUPS's ipp backend makes it.
commons::UniqueFd connect_to(const fs::path& socket) {
    commons::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    return fd;
}

// Everything until the other end shuts its side.
std::string read_all(int fd) {
    std::string all;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        all.append(buffer, static_cast<std::size_t>(got));
    return all;
}

// What the ipp backend sends on a connection the relay may have closed already: whatever goes, if anything.
void offer(int fd, std::string_view text) {
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

void write_all(int fd, std::string_view text) {
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// The relay on a socket of its own, served on a thread until `finish`. The service's ends of the first
// connections it asks for are made ahead (`services`, read by the test); `connect` answers with the owner or the
// absence the case gives.
struct RelayRun {
    static constexpr int kConnections = 2;
    RelaySocket relay;
    int done[2] = {-1, -1};
    std::vector<commons::UniqueFd> services, relay_ends;
    std::vector<std::uint16_t> asked;
    std::vector<std::string> said;
    int stops = 0;
    RelayEnd end;
    std::thread thread;

    RelayRun(const fs::path& folder, std::variant<std::uint32_t, Away> owner)
        : relay(std::move(RelaySocket::open(folder)).value()) {
        EXPECT_EQ(::pipe(done), 0);
        for (int i = 0; i < kConnections; ++i) {
            int ends[2];
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            // The relay's end non-blocking, as connect_loopback's.
            ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
            relay_ends.emplace_back(ends[0]);
            services.emplace_back(ends[1]);
        }
        thread = std::thread([this, owner] {
            end = serve(
                relay.fd(), done[0], 7311,
                [this, owner](std::uint16_t port) -> std::variant<Connected, Away> {
                    asked.push_back(port);
                    if (const auto* away = std::get_if<Away>(&owner)) return *away;
                    return Connected{std::move(relay_ends.at(asked.size() - 1)), std::get<std::uint32_t>(owner)};
                },
                [this] { ++stops; }, [this](std::string_view line) { said.emplace_back(line); });
        });
    }
    // The ipp backend has ended: the relay returns.
    void finish() {
        if (!thread.joinable()) return;
        write_all(done[1], "x");
        thread.join();
    }
    ~RelayRun() {
        finish();
        ::close(done[0]);
        ::close(done[1]);
    }
};

TEST(RelaySocket, IsInAFolderOnlyItsUserReachesAndGoesWithIt) {
    commons::testing::TempDir tmp;
    fs::path folder;
    {
        auto relay = RelaySocket::open(tmp.path());
        ASSERT_TRUE(relay) << relay.error();
        folder = relay->path().parent_path();
        EXPECT_EQ(folder.parent_path(), tmp.path());
        EXPECT_TRUE(folder.filename().native().starts_with("zepportmon-"));
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_TRUE(fs::is_socket(relay->path()));
        // CUPS takes a host that is a path, percent-encoded, as a Unix socket.
        std::string encoded = relay->path().native();
        for (std::size_t at = 0; (at = encoded.find('/', at)) != std::string::npos; at += 3)
            encoded.replace(at, 1, "%2F");
        EXPECT_EQ(relay->uri(41), "ipp://" + encoded + "/ipp/41");
    }
    EXPECT_FALSE(fs::exists(folder));

    EXPECT_EQ(percent_encoded("/var/spool/cups/tmp/zepportmon-aZ09._~"),
              "%2Fvar%2Fspool%2Fcups%2Ftmp%2Fzepportmon-aZ09._~");
    EXPECT_EQ(percent_encoded("a b%:@\xC3\xA9"), "a%20b%25%3A%40%C3%A9");
    const auto missing = RelaySocket::open(tmp.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("cannot make a folder in"), std::string::npos) << missing.error();
}

TEST(Relay, CopiesEachConnectionBothWaysToRootsListener) {
    commons::testing::TempDir tmp;
    RelayRun run(tmp.path(), std::uint32_t{0});
    // Two connections at once, as the ipp backend's job and its printer monitor hold them; the job larger than
    // what the sockets hold, so that it goes in parts, as far as the service takes it.
    std::string document = "POST /ipp/41 HTTP/1.1\r\n\r\n";
    for (int i = 0; document.size() < 3 * 1024 * 1024; ++i)
        document += std::to_string(i) + ",";
    auto job = connect_to(run.relay.path());
    auto monitor = connect_to(run.relay.path());
    std::thread sending([&] {
        write_all(job.get(), document);
        ::shutdown(job.get(), SHUT_WR);
        write_all(monitor.get(), "monitor");
        ::shutdown(monitor.get(), SHUT_WR);
    });
    // Accepted in turn, each answered by its own connection to the service.
    std::vector<std::string> got;
    for (auto& service : run.services) {
        got.push_back(read_all(service.get()));
        write_all(service.get(), "answer to " + got.back().substr(0, 20));
        ::shutdown(service.get(), SHUT_WR);
    }
    sending.join();
    EXPECT_TRUE(got.at(0) == document) << got.at(0).size() << " bytes of " << document.size();
    EXPECT_EQ(got.at(1), "monitor");
    EXPECT_EQ(read_all(job.get()), "answer to " + document.substr(0, 20));
    EXPECT_EQ(read_all(monitor.get()), "answer to monitor");
    run.finish();
    EXPECT_EQ(run.end.give_back, std::nullopt);
    EXPECT_EQ(run.asked, (std::vector<std::uint16_t>{7311, 7311}));
    EXPECT_EQ(run.stops, 0);
    EXPECT_TRUE(run.said.empty());
}

TEST(Relay, AConnectionToAListenerNotRootsOrToNoneIsClosedAndTheJobStays) {
    struct Case {
        std::variant<std::uint32_t, Away> owner;
        int give_back;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {std::uint32_t{1001},
         CUPS_BACKEND_STOP,
         {"ERROR: 127.0.0.1:7311 is held by user id 1001, not by the print service"}},
        {Away{"nothing listens on 127.0.0.1:7311: Connection refused"},
         CUPS_BACKEND_RETRY_CURRENT,
         {"DEBUG: nothing listens on 127.0.0.1:7311: Connection refused",
          "INFO: The print service went away: the job is started again"}},
    };
    for (const auto& c : cases) {
        commons::testing::TempDir tmp;
        RelayRun run(tmp.path(), c.owner);
        auto job = connect_to(run.relay.path());
        offer(job.get(), "POST /ipp/41 HTTP/1.1\r\n\r\njob");
        EXPECT_EQ(read_all(job.get()), "");
        // The ipp backend, told to end, may still try (to cancel its job): nothing goes to the service.
        auto again = connect_to(run.relay.path());
        offer(again.get(), "Cancel-Job");
        EXPECT_EQ(read_all(again.get()), "");
        run.finish();
        EXPECT_EQ(run.end.give_back, c.give_back);
        EXPECT_EQ(run.stops, 1);
        EXPECT_EQ(run.asked.size(), 1u);
        EXPECT_EQ(run.said, c.said);
        // The service's listener, when there was one, got no byte: its end is closed without any.
        if (std::holds_alternative<std::uint32_t>(c.owner)) EXPECT_EQ(read_all(run.services[0].get()), "");
    }
}

}  // namespace
}  // namespace platform::unix::zepportmon
