/*
 * Checks what decides the fate of a job: the input port id in its device URI, the port file and
 * how far it is trusted, and the wait for the service. The parsers run over tables of texts, while
 * the port file cases use real files in a temporary folder, with the test's own user id as the
 * accepted owner. find_service runs against a Script, whose clock moves only when the loop sleeps,
 * so a minute's wait takes no real time and its sleeps and messages can be compared exactly. Table
 * cases do not build on one another: the files are set up again, or a new Script made, before
 * each.
 */
#include "platform/unix/zepportmon/backend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cups/backend.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "platform/unix/web_port_file.h"

namespace platform::unix::zepportmon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(DeviceUri, NamesTheInputPortWhoseEndpointTakesTheJob) {
    struct Case {
        std::string_view uri;
        std::optional<std::int32_t> id;
    };
    // The number has to reach the end of the text: "42/" and "42?waitjob=false" give no id rather
    // than 42. 2147483647 is the largest signed 32-bit value, and one more is refused instead of
    // wrapping to a negative id. The scheme is compared with its case, so "ZEPPORTMON" does not
    // match.
    const Case cases[] = {
        {"zepportmon://42", 42},
        {"zepportmon://-7", -7},
        {"zepportmon://2147483647", 2147483647},
        {"zepportmon://2147483648", std::nullopt},
        {"zepportmon://", std::nullopt},
        {"zepportmon://+42", std::nullopt},
        {"zepportmon://42/", std::nullopt},
        {"zepportmon://42?waitjob=false", std::nullopt},
        {"zepportmon://4 2", std::nullopt},
        {"zepportmon:42", std::nullopt},
        {"ZEPPORTMON://42", std::nullopt},
        {"http://127.0.0.1:7311/ipp/42", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port_id_of(c.uri), c.id) << c.uri;
    EXPECT_EQ(endpoint_uri(7311, 42), "http://127.0.0.1:7311/ipp/42");
    // A negative id keeps its sign in the path, so the URI leads back to the same port id.
    EXPECT_EQ(endpoint_uri(40123, -7), "http://127.0.0.1:40123/ipp/-7");
}

TEST(WebPortFile, HoldsThePortAndANewline) {
    EXPECT_EQ(web_port_file("/Library/vortad"), fs::path("/Library/vortad/web-port"));
    EXPECT_EQ(web_port_text(7311), "7311\n");
    struct Case {
        std::string_view text;
        std::optional<std::uint16_t> port;
    };
    // One newline at the end is optional and a second one is refused, as is a sign or a space. The
    // range is 1 to 65535. The twenty-digit number does not even fit 64 bits and has to give no
    // port, not whatever is left after an overflow.
    const Case cases[] = {
        {"7311\n", 7311},
        {"7311", 7311},
        {"1", 1},
        {"65535\n", 65535},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"7311\n\n", std::nullopt},
        {" 7311", std::nullopt},
        {"+7311", std::nullopt},
        {"-1", std::nullopt},
        {"7311 ", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"0x1f", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_web_port(c.text), c.port) << '"' << c.text << '"';
}

// A data location of the test's own in a fresh folder: <dir>/data/web-port, both folders 0755.
// The cases below set it up through a reference to it: its members are public.
class PortFileTest : public ::testing::Test {
public:
    // The modes are set with chmod because create_directory is subject to the umask: with a umask
    // of 002 the folder would come out as 0775, and its group's right to write would turn the
    // plain cases into refusals.
    PortFileTest() {
        fs::create_directory(data);
        ::chmod(dir.path().c_str(), 0755);
        ::chmod(data.c_str(), 0755);
    }
    void write(const fs::path& path, std::string_view text, mode_t mode = 0644) {
        // The stream is a temporary, so the text is written out and the file closed at the end of
        // this statement, before the mode changes. The chmod is needed because the umask also cuts
        // the mode of a new file.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
    }
    // Files made here belong to whoever runs the test. With the default owner of 0 they would be
    // refused for anyone but root.
    PortFile read(const fs::path& path) { return read_port_file(path, ::geteuid()); }

    // The order of these three members matters: each is initialised from the one before it.
    commons::testing::TempDir dir{"zepportmon"};
    fs::path data = dir / "data";
    fs::path file = web_port_file(data);
};

TEST_F(PortFileTest, NamesThePortAndTheTimeOfTheServicesStart) {
    write(file, "40123\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    const auto found = read(file);
    ASSERT_TRUE(std::holds_alternative<PortNamed>(found));
    EXPECT_EQ(std::get<PortNamed>(found).port, 40123);
    // Compared in whole seconds, since time_t holds no fraction and the file's time may have one.
    EXPECT_EQ(std::chrono::system_clock::to_time_t(std::get<PortNamed>(found).written), info.st_mtim.tv_sec);
}

// Each case sets the data location up from a fresh port file "7311\n" (0644, in 0755 folders) and says what
// the backend makes of it: the port, a wait for the service, or a stop with a reason that holds `why`.
TEST_F(PortFileTest, IsTrustedOnlyWhenNoOneButItsOwnerCanHaveWrittenIt) {
    // Port stands for a PortNamed result, Wait for Away and Stop for Refused.
    enum Outcome { Port, Wait, Stop };
    struct Case {
        std::string name;
        std::function<void(PortFileTest&)> setup;
        Outcome outcome;
        std::string why;
        bool as_root = false;  // gives files away, which only root may
    };
    // Taken before the cases run, for the expected messages. The setups get the fixture as their
    // argument instead and change the files through it.
    const std::string path = file.string(), folder = data.string();
    const Case cases[] = {
        {"the service's file", [](PortFileTest&) {}, Port, ""},
        {"read-only for all", [](PortFileTest& t) { ::chmod(t.file.c_str(), 0444); }, Port, ""},
        {"no service has started", [](PortFileTest& t) { fs::remove(t.file); }, Wait, "there is no " + path},
        {"no data location", [](PortFileTest& t) { fs::remove_all(t.data); }, Wait, "there is no " + path},
        {"no port in it", [](PortFileTest& t) { t.write(t.file, "port 7311\n"); }, Wait, path + " names no port"},
        {"an empty file", [](PortFileTest& t) { t.write(t.file, ""); }, Wait, "names no port"},
        {"written by all", [](PortFileTest& t) { ::chmod(t.file.c_str(), 0666); }, Stop,
         path + " can be written by users other than its owner (mode 0666)"},
        {"written by its group", [](PortFileTest& t) { ::chmod(t.file.c_str(), 0664); }, Stop, "(mode 0664)"},
        {"in a folder all may write", [](PortFileTest& t) { ::chmod(t.data.c_str(), 0777); }, Stop,
         "the folder " + folder + " can be written by users other than its owner (mode 0777)"},
        {"below a folder its group may write", [](PortFileTest& t) { ::chmod(t.dir.path().c_str(), 0775); }, Stop,
         "the folder " + dir.path().string() + " can be written by users other than its owner (mode 0775)"},
        {"in a sticky folder all may write, as /tmp", [](PortFileTest& t) { ::chmod(t.data.c_str(), 01777); }, Port,
         ""},
        {"a link into a folder all may write",
         [](PortFileTest& t) {
             // The link itself lies in a 0755 folder and its target has mode 0644. Only the
             // target's folder is open to all, without a sticky bit, so this case passes only if
             // the folders of the real path are checked and not just those of the name given.
             fs::create_directory(t.dir / "open");
             ::chmod((t.dir / "open").c_str(), 0777);
             t.write(t.dir / "open" / "web-port", "7311\n");
             fs::remove(t.file);
             fs::create_symlink(t.dir / "open" / "web-port", t.file);
         },
         Stop, "the folder " + (dir / "open").string()},
        {"a folder in its place",
         [](PortFileTest& t) {
             fs::remove(t.file);
             fs::create_directory(t.file);
         },
         Stop, path + " is not a file"},
        {"a FIFO in its place",
         [](PortFileTest& t) {
             // A plain open of a FIFO for reading waits for a writer, and none comes here. A
             // reader that opened it that way before looking at its type would hang the test
             // instead of failing it.
             fs::remove(t.file);
             ::mkfifo(t.file.c_str(), 0644);
         },
         Stop, path + " is not a file"},
        {"another account's file", [](PortFileTest& t) { ASSERT_EQ(::chown(t.file.c_str(), 65534, 65534), 0); }, Stop,
         path + " belongs to user id 65534, not to root", true},
        {"in another account's folder", [](PortFileTest& t) { ASSERT_EQ(::chown(t.data.c_str(), 65534, 65534), 0); },
         Stop, "the folder " + folder + " belongs to user id 65534", true},
    };
    for (const auto& c : cases) {
        // Without root these cases are passed over without a message, so a run as an ordinary user
        // does not cover foreign owners.
        if (c.as_root && ::geteuid() != 0) continue;
        // Undoes the case before: the folder may have been removed, or either folder left with a
        // mode that would itself cause a refusal.
        fs::create_directories(data);
        ::chmod(dir.path().c_str(), 0755);
        ::chmod(data.c_str(), 0755);
        // Whatever stands at the path has to go before the write: opening a leftover link would
        // write to its target, a FIFO would block and a folder could not be opened. For a link,
        // remove_all takes away the link and not what it points to.
        fs::remove_all(file);
        write(file, "7311\n");
        c.setup(*this);
        const PortFile found = read(file);
        switch (c.outcome) {
            case Port:
                // The alternative is asserted first because std::get throws on the wrong one. A
                // failed assertion leaves the whole test, so the cases after it do not run.
                ASSERT_TRUE(std::holds_alternative<PortNamed>(found)) << c.name;
                EXPECT_EQ(std::get<PortNamed>(found).port, 7311) << c.name;
                break;
            case Wait:
                ASSERT_TRUE(std::holds_alternative<Away>(found)) << c.name;
                EXPECT_NE(std::get<Away>(found).why.find(c.why), std::string::npos) << std::get<Away>(found).why;
                break;
            case Stop:
                ASSERT_TRUE(std::holds_alternative<Refused>(found)) << c.name;
                EXPECT_NE(std::get<Refused>(found).why.find(c.why), std::string::npos) << std::get<Refused>(found).why;
                break;
        }
        // Takes the folder back after a case that gave it away, as a foreign owner would make a
        // following case a refusal too. The folder is missing after the case that removes it, and
        // chown would fail there.
        if (fs::exists(data)) ASSERT_EQ(::chown(data.c_str(), ::geteuid(), ::getegid()), 0);
    }
}

// A scripted machine: each look for the service is one round (the last one repeats), on a clock that only
// the backend's sleeps move.
struct Round {
    PortFile file;
    // Owner 0 is the one find_service accepts, so a round that gives only a port file also has the
    // service listening.
    Listener listener = std::uint32_t{0};
};

class Script {
public:
    explicit Script(std::vector<Round> rounds) : rounds_(std::move(rounds)) {}

    // The functions hold a pointer to this Script, so it must stay in place for as long as the
    // World is used.
    World world() {
        return World{
            .port_file = [this] { return round().file; },
            .listener =
                [this](std::uint16_t port) {
                    asked_ports.push_back(port);
                    return round().listener;
                },
            .now = [this] { return now; },
            .sleep =
                [this](milliseconds duration) {
                    slept.push_back(duration);
                    now += duration;
                    // Only a sleep moves to the next round, so the port file and the listener
                    // asked for between two sleeps belong to the same one.
                    ++index_;
                },
            .say = [this](std::string_view line) { said.emplace_back(line); },
        };
    }

    std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1'700'000'000);
    std::vector<milliseconds> slept;
    std::vector<std::string> said;
    std::vector<std::uint16_t> asked_ports;

private:
    // Past the end the last round stays: with one round and an index of 30, min(30, 0) picks round
    // 0 again. There must be at least one round, since size() - 1 of an empty vector wraps to a
    // huge number.
    const Round& round() const { return rounds_[std::min(index_, rounds_.size() - 1)]; }
    std::vector<Round> rounds_;
    std::size_t index_ = 0;
};

// The instant is the one at which Script's clock begins, and both have to stay equal for the ages
// to be right. A negative `ago` gives a start that lies in the future.
PortNamed started(std::uint16_t port, std::chrono::seconds ago) {
    return {port, std::chrono::system_clock::from_time_t(1'700'000'000) - ago};
}

TEST(FindService, HandsTheJobOverWaitsForTheServiceOrGivesTheJobBack) {
    struct Case {
        std::string name;
        std::vector<Round> rounds;
        std::variant<HandOver, GiveBack> outcome;
        std::vector<milliseconds> slept;
        std::vector<std::string> said;
    };
    const Away no_file{"there is no /Library/vortad/web-port"};
    const Away refused{"nothing listens on 127.0.0.1:7311: Connection refused"};
    const std::string waiting = "INFO: Waiting for the print service";
    // 30 sleeps of 2 s make up the 60 s of the standard give_up.
    const std::vector<milliseconds> minute(30, 2s);
    // The reason is the same at every look, so its DEBUG line is expected once and not 30 times.
    const std::vector<std::string> gave_up = {waiting, "DEBUG: " + no_file.why,
                                              "INFO: The print service is not there yet: the job is started again"};
    // In the settle case the service is 7 s old: a poll of 2 s makes it 9 s, and the next sleep is
    // only the 1 s still missing from 10 s. Its reason contains the age, so it changes between the
    // looks and is said twice.
    const Case cases[] = {
        {"a service that has run for a while gets the job at once", {{started(7311, 1h)}}, HandOver{7311}, {}, {}},
        {"a service started before its port file's clock was set back", {{started(7311, -1h)}}, HandOver{7311}, {}, {}},
        {"the service is looked for again until it is there",
         {{no_file}, {no_file}, {started(7311, 1h)}},
         HandOver{7311},
         {2s, 2s},
         {waiting, "DEBUG: " + no_file.why}},
        {"the port file is read again each time: the service came back on another port",
         {{started(7311, 1h), refused}, {started(7400, 1h)}},
         HandOver{7400},
         {2s},
         {waiting, "DEBUG: " + refused.why}},
        {"a service that has just started is given the rest of its 10 s",
         {{started(7311, 7s)}},
         HandOver{7311},
         {2s, 1s},
         {waiting, "DEBUG: the print service started 7000 ms ago: its apps may not have told it their sessions",
          "DEBUG: the print service started 9000 ms ago: its apps may not have told it their sessions"}},
        {"after a minute without the service the job goes back to cupsd, which starts it again",
         {{no_file}},
         GiveBack{CUPS_BACKEND_RETRY_CURRENT},
         minute,
         gave_up},
        {"a port file someone else could have written stops the queue",
         {{Refused{"/Library/vortad/web-port can be written by users other than its owner (mode 0666)"}}},
         GiveBack{CUPS_BACKEND_STOP},
         {},
         {"ERROR: /Library/vortad/web-port can be written by users other than its owner (mode 0666)"}},
        {"so does one found so while waiting",
         {{no_file}, {Refused{"cannot read /Library/vortad/web-port: Permission denied"}}},
         GiveBack{CUPS_BACKEND_STOP},
         {2s},
         {waiting, "DEBUG: " + no_file.why, "ERROR: cannot read /Library/vortad/web-port: Permission denied"}},
        {"a port another account holds stops the queue",
         {{started(7311, 1h), std::uint32_t{1000}}},
         GiveBack{CUPS_BACKEND_STOP},
         {},
         {"ERROR: 127.0.0.1:7311 is held by user id 1000, not by the print service"}},
    };
    for (const auto& c : cases) {
        Script script(c.rounds);
        const auto outcome = find_service(script.world(), Waits{});
        // Once the kinds are known to be equal, the std::get calls below cannot meet the wrong
        // alternative.
        ASSERT_EQ(outcome.index(), c.outcome.index()) << c.name;
        if (const auto* handed = std::get_if<HandOver>(&outcome))
            EXPECT_EQ(handed->web_port, std::get<HandOver>(c.outcome).web_port) << c.name;
        else
            EXPECT_EQ(std::get<GiveBack>(outcome).exit_code, std::get<GiveBack>(c.outcome).exit_code) << c.name;
        EXPECT_EQ(script.slept, c.slept) << c.name;
        EXPECT_EQ(script.said, c.said) << c.name;
    }
}

TEST(FindService, WaitsAsTold) {
    Script script({{Away{"there is no web-port"}}});
    // "settle" has a value that is no number and "other" is an unknown name. Both are dropped,
    // while the two good pairs still count.
    const Waits waits = waits_from_text("poll=200,give_up=500,settle=x,other=1");
    EXPECT_EQ(waits.settle, Waits{}.settle) << "a value that is no number is left out";
    EXPECT_EQ(std::get<GiveBack>(find_service(script.world(), waits)).exit_code, CUPS_BACKEND_RETRY_CURRENT);
    // Give-up is looked at between sleeps and does not shorten them: after 200 and 400 ms the 500
    // ms are not yet over, so a third full sleep follows and the wait ends at 600 ms.
    EXPECT_EQ(script.slept, std::vector<milliseconds>(3, 200ms));
}

}  // namespace
}  // namespace platform::unix::zepportmon
