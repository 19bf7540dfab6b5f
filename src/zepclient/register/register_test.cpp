/*
 * Tests the registration from its pure parts up to the whole run. The argument, settings and
 * configuration-file tests compare results with tables of cases, while two tests use the real
 * steps: one starts a shell script as the service program, the other opens TCP connections on the
 * loopback address. The run itself is driven with scripted steps: Script chooses each outcome and
 * records what ran, Recording keeps the messages sent to the dialog, and run() joins both into an
 * Outcome. Since the first failure ends a registration, the expected records are prefixes of the
 * full sequences.
 */
#include "zepclient/register/register.h"

#include <fstream>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "commons/testing/support.h"
#include "runtime/testing/support.h"

namespace zepclient::register_ {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Kind = RegisterError::Kind;

// Only the text of these paths matters: they feed register_arguments, and no test opens or starts
// anything at them.
const ServicePaths kPaths{"/Library/vortad", "/usr/bin/vortad"};

// The baseline that the cases change: local storage is on, so the port check takes part, and there
// is neither an API key nor a system certificate.
Settings settings() {
    return Settings{"print.example.com", "acme.example", model::AuthType::ManualLogin, std::nullopt, true, false,
                    std::nullopt};
}

TEST(RegisterArguments, TheDialogsValuesAsOptionValues) {
    struct Case {
        std::string name;
        Settings settings;
        std::vector<std::string> args;
    };
    // Applies a change to a fresh copy of the baseline, so that no case sees the changes of
    // another.
    auto with = [](auto change) {
        auto s = settings();
        change(s);
        return s;
    };
    // The arguments that open the list in every case. The vectors are compared whole, so the order
    // of the arguments is checked along with their text.
    const std::vector<std::string> head{"register", "--account-domain=acme.example", "--data-location=/Library/vortad",
                                        "--config=/Library/vortad/vortad.conf"};
    auto args = [&](std::initializer_list<std::string> rest) {
        auto all = head;
        all.insert(all.end(), rest);
        return all;
    };
    // Local storage alone decides between "channel" and "api". The own identity brings
    // "--identity" and "--keystore"; a system certificate drops both and adds "--alias" only when
    // a subject is given.
    const Case cases[] = {
        {"local storage, no key, own identity", settings(),
         args({"--operation-mode=channel", "--identity", "--keystore=/Library/vortad/identity.p12",
               "--address=print.example.com"})},
        {"gateway storage with an API key", with([](Settings& s) {
             // Two settings change, but the expected list differs from the first case in the
             // operation mode alone: the key must leave no trace among the arguments.
             s.local_storage = false;
             s.api_key = "k-1";
         }),
         args({"--operation-mode=api", "--identity", "--keystore=/Library/vortad/identity.p12",
               "--address=print.example.com"})},
        {"a system certificate by its subject", with([](Settings& s) {
             // The leading dash and the space are deliberate: the subject must stay inside the
             // single element "--alias=-CN=Acme Print" and neither split nor pass for an option.
             s.use_system_certificate = true;
             s.certificate_subject = "-CN=Acme Print";
         }),
         args({"--operation-mode=channel", "--alias=-CN=Acme Print", "--address=print.example.com"})},
        {"a system certificate without a subject", with([](Settings& s) { s.use_system_certificate = true; }),
         args({"--operation-mode=channel", "--address=print.example.com"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(register_arguments(c.settings, kPaths), c.args) << c.name;
        // The key travels in the environment, which only root may read; the command line every user may.
        const auto environment = register_environment(c.settings);
        // Without a key the variable must be absent, not present with an empty value.
        if (c.settings.api_key) {
            EXPECT_EQ(environment, (commons::spawn::Environment{{"VORTA_API_KEY", *c.settings.api_key}})) << c.name;
        } else {
            EXPECT_TRUE(environment.empty()) << c.name;
        }
    }
}

// Starts a real process through Steps::real(), with a shell script in place of the service
// program, to see what a child process receives and what the spawn log says about it.
TEST(RegisterArguments, TheServiceProgramGetsTheKeyInItsEnvironmentAndTheLogNeverHasIt) {
    commons::testing::TempDir dir("program");
    const auto program = dir / "vortad";
    // The script writes each argument on its own line, then the variable, into "seen". The stream
    // is a temporary, so the file is flushed and closed at the end of the statement, before
    // anything tries to execute it.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" \"key=$VORTA_API_KEY\" > " << (dir / "seen").string()
                           << "\n";
    // A file made by a stream has no execute bit, and without one the script could not be started.
    fs::permissions(program, fs::perms::owner_all);
    auto s = settings();
    s.api_key = "k-secret-1";
    // Must exist before the program starts, so that the record of the start is captured.
    commons::testing::LogCapture log;
    asio::io_context io;
    auto run = Steps::real().run_service_program;
    EXPECT_TRUE(
        runtime::testing::run_until_done(io, run(program, register_arguments(s, kPaths), register_environment(s))));
    const std::string seen = commons::testing::read_file(dir / "seen");
    EXPECT_EQ(seen.find("--api-key"), std::string::npos) << seen;
    // The newline belongs to the searched text: it proves that the value ends there and nothing
    // was appended to the key.
    EXPECT_NE(seen.find("key=k-secret-1\n"), std::string::npos) << seen;
    const auto records = log.lines_of(commons::spawn::kLogTarget);
    // An assertion that ends the test, because front() on an empty vector is undefined.
    ASSERT_FALSE(records.empty());
    // rfind with position 0 matches only at the start, which makes this a prefix test: the record
    // must show the program and its first argument, so the key's absence is checked on a log that
    // does list arguments.
    EXPECT_EQ(records.front().rfind("trace|Exec: " + program.string() + " [\"register\", ", 0), 0u) << records.front();
    for (const auto& record : records)
        EXPECT_EQ(record.find("k-secret-1"), std::string::npos) << record;
}

// Each refused case spoils one of the two values and keeps the other valid, so the refusal can
// come only from the spoiled one. A leading dash, a path, a space and an empty text are covered; a
// single label such as "acme" and an IPv4 address pass.
TEST(RegisterArguments, OnlyHostNamesForTheServerAndTheDomain) {
    struct Case {
        std::string server;
        std::string domain;
        bool accepted;
    };
    const Case cases[] = {
        {"print.example.com", "acme", true},
        {"10.0.0.5", "acme.example", true},
        {"-r", "acme", false},
        {"print.example.com", "--offline", false},
        {"print.example.com/api", "acme", false},
        {"print.example.com", "", false},
        {"", "acme", false},
        {"print example", "acme", false},
    };
    for (const auto& c : cases) {
        auto s = settings();
        s.server_address = c.server;
        s.account_domain = c.domain;
        EXPECT_EQ(!settings_error(s).has_value(), c.accepted) << c.server << " " << c.domain;
    }
}

// In the second case 5 becomes 2, the stored number of ManualLogin, at the same place between
// "lang" and "x", so the order of the members is kept too. An array counts as success without a
// change; truncated JSON is an error, and the file must survive it.
TEST(ClientConfigFile, TheLoginKindJoinsWhatIsThere) {
    struct Case {
        std::optional<std::string> before;
        std::optional<std::string> after;  // nothing: unchanged
        std::optional<Kind> error;
    };
    const Case cases[] = {
        {std::nullopt, "{\n  \"auth_type\": 2\n}", std::nullopt},
        {R"({"lang":"de","auth_type":5,"x":[1]})",
         "{\n  \"lang\": \"de\",\n  \"auth_type\": 2,\n  \"x\": [\n    1\n  ]\n}", std::nullopt},
        {"[1,2]", std::nullopt, std::nullopt},
        {R"({"lang":)", std::nullopt, Kind::JsonError},
    };
    for (const auto& c : cases) {
        commons::testing::TempDir dir("client-config");
        const fs::path path = dir / "client_config.json";
        // Without a text before, no file is made, and write_client_config has to create it.
        if (c.before) std::ofstream(path) << *c.before;
        const auto written = write_client_config(path, model::AuthType::ManualLogin);
        ASSERT_EQ(written.has_value(), !c.error) << c.before.value_or("none");
        if (c.error) {
            EXPECT_EQ(written.error().kind(), *c.error);
        }
        // Each case gives at least one of the two texts: where nothing is expected after, the file
        // must still hold exactly what it held before.
        EXPECT_EQ(commons::testing::read_file(path), c.after ? *c.after : *c.before);
    }
}

// The steps of a registration with every outcome chosen by the test; what ran, in order.
struct Script {
    // The defaults let every step succeed, so a case names only what goes wrong. The cases use
    // designated initializers, which must follow the order of these members.
    std::optional<zepapi::ConnectorError> account_error{};
    std::optional<RegisterError> port_error{};
    bool register_ok = true;
    bool uninstall_ok = true;
    bool install_ok = true;
    bool unload_ok = true;
    bool load_ok = true;
    std::vector<std::string> ran{};

    // The steps capture this object by pointer: it must stay in place until the registration has
    // ended, and its record is complete only then. Each step records itself before it takes its
    // outcome, so a failing step counts as run.
    Steps steps() {
        Steps s;
        s.check_account = [this](const Settings&) -> asio::awaitable<commons::Result<void, zepapi::ConnectorError>> {
            ran.emplace_back("account");
            if (account_error) co_return commons::Err{*account_error};
            co_return commons::Result<void, zepapi::ConnectorError>{};
        };
        s.check_port =
            [this](std::string host, std::uint16_t port,
                   std::chrono::steady_clock::duration) -> asio::awaitable<commons::Result<void, RegisterError>> {
            // Host and port go into the record, so the order test also proves which server and
            // port are checked.
            ran.push_back(host + ":" + std::to_string(port));
            if (port_error) co_return commons::Err{*port_error};
            co_return commons::Result<void, RegisterError>{};
        };
        s.run_service_program = [this](fs::path, std::vector<std::string> args,
                                       commons::spawn::Environment) -> asio::awaitable<bool> {
            // Only the command is recorded. Anything other than "register" and "uninstall" takes
            // the outcome of the installation.
            ran.push_back(args.front());
            if (args.front() == "register") co_return register_ok;
            if (args.front() == "uninstall") co_return uninstall_ok;
            co_return install_ok;
        };
        s.launchctl = [this](bool unload) -> asio::awaitable<bool> {
            ran.emplace_back(unload ? "unload" : "load");
            co_return unload ? unload_ok : load_ok;
        };
        return s;
    }
};

// Keeps the "register_step" requests as "ok <message>" or "failed <message>" and drops all others,
// so a failure announced to the dialog would show up in the comparison.
class Recording final : public ui::Ui {
public:
    void send_request(std::string_view name, nlohmann::json params) override {
        if (name == "register_step")
            steps.push_back((params["success"].get<bool>() ? "ok " : "failed ") + params["message"].get<std::string>());
    }
    void quit() override {}
    std::string_view name() const override { return "Recording"; }
    std::vector<std::string> steps;
};

struct Outcome {
    std::optional<Kind> error;
    std::vector<std::string> ran;
    std::vector<std::string> steps;
};

// Taking the script by value gives each run an empty record and keeps the object alive while its
// steps run. The temporary directory receives the client configuration and vanishes afterwards;
// "/bin/vortad" is not started, as the scripted step ignores the path.
Outcome run(Script script, Settings s = settings()) {
    commons::testing::TempDir dir("registration");
    asio::io_context io;
    auto ui = std::make_shared<Recording>();
    const auto result = runtime::testing::run_until_done(
        io, register_service(s, ServicePaths{dir.path(), "/bin/vortad"}, ui, script.steps()));
    return {result ? std::nullopt : std::optional(result.error().kind()), script.ran, ui->steps};
}

TEST(Registration, FiveStepsInOrderAndTheFirstFailureEndsIt) {
    const std::vector<std::string> all_steps{
        "ok Checking server connectivity", "ok Registering PC client", "ok Installing PC client core service",
        "ok Starting PC client core service", "ok Service registration and setup succeeded!"};
    const std::vector<std::string> everything{
        "account", "print.example.com:2560", "register", "unload", "uninstall", "install", "load"};
    struct Case {
        std::string name;
        Script script;
        std::optional<Kind> error;
        std::size_t ran;    // how many of `everything` ran
        std::size_t steps;  // how many of the success messages were sent
    };
    // A step is announced before its work, so the failing step's own message is still counted.
    // When the installation fails, six entries ran, up to "install", and three messages were sent;
    // when the load fails, all seven ran, but the success message is missing.
    const Case cases[] = {
        {"all succeed", {}, std::nullopt, 7, 5},
        {"an unknown account", {.account_error = zepapi::ConnectorError::not_found()}, Kind::ConnectorError, 1, 1},
        {"no channel port", {.port_error = RegisterError::timeout()}, Kind::TimeoutError, 2, 1},
        {"register fails", {.register_ok = false}, Kind::RegistrationError, 3, 2},
        {"unload and uninstall may fail", {.uninstall_ok = false, .unload_ok = false}, std::nullopt, 7, 5},
        {"install fails", {.install_ok = false}, Kind::ServiceInstallError, 6, 3},
        {"load fails", {.load_ok = false}, Kind::StartupFailed, 7, 4},
    };
    for (const auto& c : cases) {
        const auto outcome = run(c.script);
        EXPECT_EQ(outcome.error, c.error) << c.name;
        // The counts may not exceed seven and five, or the iterators would pass the end of the
        // full lists.
        EXPECT_EQ(outcome.ran, std::vector<std::string>(everything.begin(), everything.begin() + c.ran)) << c.name;
        EXPECT_EQ(outcome.steps, std::vector<std::string>(all_steps.begin(), all_steps.begin() + c.steps)) << c.name;
    }
    auto gateway = settings();
    gateway.local_storage = false;
    EXPECT_EQ(run({}, gateway).ran,
              (std::vector<std::string>{"account", "register", "unload", "uninstall", "install", "load"}))
        << "no port check without local storage";
    // An account domain that looks like an option must be refused before the account check, hence
    // the empty record.
    auto hostile = settings();
    hostile.account_domain = "--offline";
    const auto refused = run({}, hostile);
    EXPECT_EQ(refused.error, Kind::IoError);
    EXPECT_TRUE(refused.ran.empty());
}

TEST(PortCheck, ConnectsOrSaysWhyNot) {
    asio::io_context io;
    // Port 0 lets the system choose a free port. No accept is needed, since the system completes
    // the connection for a listening socket.
    asio::ip::tcp::acceptor listening(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = listening.local_endpoint().port();
    auto check = Steps::real().check_port;
    EXPECT_TRUE(runtime::testing::run_until_done(io, check("127.0.0.1", port, std::chrono::seconds(10))));
    // Closing the listener turns the same port into one that refuses, which is why its number was
    // read beforehand.
    listening.close();
    const auto refused = runtime::testing::run_until_done(io, check("127.0.0.1", port, std::chrono::seconds(10)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Kind::IoError);
    EXPECT_EQ(refused.error().display_text(), "Connection refused");
    // The top-level domain "invalid" is reserved and does not resolve, so this reaches the failure
    // of the name lookup rather than of the connection.
    const auto unknown =
        runtime::testing::run_until_done(io, check("no-such-host.invalid", port, std::chrono::seconds(10)));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), Kind::IoError);
}

}  // namespace
}  // namespace zepclient::register_
