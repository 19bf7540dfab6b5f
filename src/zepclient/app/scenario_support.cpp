/*
 * Gives the app-task tests their surroundings: a UI that records what it is asked, a service run
 * as a python process, and a scenario that wires both to one AppContext. Test and service process
 * share nothing but files and the socket: replies go out through a script file, requests come back
 * through a log of one JSON per line. The script has to exist before the process starts, and the
 * socket before a test goes on. A step runs its handler to the end on the scenario's io context,
 * so the log can be read right after it.
 */
#include "zepclient/app/scenario_support.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/testing/support.h"

extern char** environ;

namespace zepclient::app::testing {

void RecordingUi::send_request(std::string_view name, json params) {
    std::lock_guard lock(mutex_);
    requests_.push_back({{"name", name}, {"params", std::move(params)}});
}
// Counted apart from the requests: requests() does not show a quit, and clear() leaves the count
// alone.
void RecordingUi::quit() {
    ++quits;
}
std::string_view RecordingUi::name() const {
    return "Recording";
}
void RecordingUi::init_resources() {
    send_request("init_resources", json::object());
}

// An empty name matches every request. The params come back as copies, in the order of sending, so
// a later clear() does not touch them.
std::vector<json> RecordingUi::requests(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& r : requests_)
        if (name.empty() || r["name"] == name) out.push_back(r["params"]);
    return out;
}
std::vector<std::string> RecordingUi::notes() const {
    std::vector<std::string> out;
    for (const auto& n : requests("notify"))
        out.push_back(n["message"].get<std::string>() + "|" + std::to_string(n["flags"].get<int>()));
    return out;
}
void RecordingUi::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

FakeService::FakeService() {
    // Written before start(), so the process finds a script, if an empty one, from its first
    // moment.
    answer_all(json::object());
    start();
}
FakeService::~FakeService() {
    stop();
}

void FakeService::restart() {
    stop();
    start();
}

void FakeService::start() {
    // The wait below takes the socket file as the sign that the service is up; one left by the
    // process before would end that wait at once.
    fs::remove(socket);
    const char* source = std::getenv("VORTA_SOURCE_DIR");
    const std::string script_path = std::string(source ? source : ".") + "/tests/app/fake_service.py";
    std::vector<std::string> args{"/usr/bin/python3", script_path, socket.string(), script_.string(), log_.string()};
    // The pointers lead into the strings of `args`, which therefore must neither change nor go
    // before the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, "/usr/bin/python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // At most 3000 × 10 ms = 30 s.
    for (int i = 0; i < 3000 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(socket)) << "the fake service did not start";
}

void FakeService::stop() {
    // A failed spawn leaves -1 here, and kill(-1) would signal every process the user may signal.
    // The waitpid makes sure the old process is gone before restart() starts another.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

void FakeService::answer(const std::string& name, std::vector<json> replies) {
    script[name] = json(std::move(replies));
    answer_all(script);
}
void FakeService::verify_with(const zepipc::model::VerifyingKey& key) {
    // Kept in the same object as the replies, so a later answer(), which writes the whole script
    // again, keeps the key too.
    script["$verify_key"] = key.to_hex();
    answer_all(script);
}
json FakeService::success(json value) {
    return {{"Success", std::move(value)}};
}
json FakeService::failure(int code) {
    return {{"Failure", code}};
}

std::vector<json> FakeService::requests() const {
    std::vector<json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(json::parse(line));
    return out;
}
std::vector<std::string> FakeService::names() const {
    std::vector<std::string> out;
    for (const auto& r : requests())
        out.push_back(r["name"]);
    return out;
}
std::vector<json> FakeService::payloads(std::string_view name) const {
    std::vector<json> out;
    for (const auto& r : requests())
        if (r["name"] == name) out.push_back(r["payload"]);
    return out;
}
void FakeService::forget() {
    // Opening with trunc and closing at once empties the log; the script and the process stay as
    // they are.
    std::ofstream(log_, std::ios::trunc);
}

void FakeService::answer_all(const json& value) {
    const auto temporary = dir / "script.json.new";
    // The stream is a temporary, closed and flushed at the end of this statement. The rename then
    // swaps the file in one step, so a reader finds the old script or the new one, never half of
    // one.
    std::ofstream(temporary) << value.dump();
    fs::rename(temporary, script_);
}

AppEvent ipc_event(zepipc::model::IpcMessage message) {
    // Keeps the sender alone; the receiving end is gone at once, so nobody hears a reply.
    return AppEvent(zepipc::ipc::IpcEvent{std::move(message), runtime::channel<zepipc::Bytes>(1).first});
}

Scenario::Scenario() {
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    ::setenv("HOME", home.path().c_str(), 1);
    app.clock = AppClock::following(clock, session::WallTime(std::chrono::seconds(1'700'000'000)));
    app.ui = ui;
    app.endpoints.service_socket = service.socket.string();
    app.endpoints.socket_directory = home.path().string();
    app.endpoints.console_uid = [] { return platform::ConsoleUidResult(kConsoleUid); };
    app.endpoints.current_user = [] {
        return platform::PlatformUser{"tester", std::nullopt, std::nullopt, kConsoleUid};
    };
    app.endpoints.signing_key_file = (home / "session-signing.key").string();
    app.endpoints.open_browser = [this](const std::string& url) { opened.push_back(url); };
    std::ofstream(app.endpoints.signing_key_file) << key.to_hex() << "\n";
    app.config_path = home / "Library/Application Support/vortaclient/vortaclient.plist";
    app.config.install_id = *commons::Uuid::parse(kInstallId);
    // With these at the present time, the first connection step comes due 5 s into the scenario,
    // not at the first tick.
    app.last_connect = app.last_token_login = app.last_network_change = clock->now();
    service.verify_with(key.verifying_key());
}
Scenario::~Scenario() {
    if (old_home_)
        ::setenv("HOME", old_home_->c_str(), 1);
    else
        ::unsetenv("HOME");
}

json Scenario::service_config(bool online, json client_config, const std::string& install_id) {
    return json::array({json{{"$bin", kClientId}}, "print.example", "acme", "Channel", json{{"$bin", install_id}},
                        online, std::move(client_config), "http://127.0.0.1:7311/oidc/authorize",
                        "http://127.0.0.1:7311/oidc/callback", true});
}
json Scenario::user_info(const std::string& name, json token) {
    return json::array({1, 12, 7, name, std::move(token)});
}

void Scenario::step(AppEvent event) {
    run(handle_event(app, std::move(event)));
}
void Scenario::tick(std::chrono::seconds by) {
    // One Timer after the whole jump: tick(540s) is a single tick nine minutes later, not 540 of
    // them.
    clock->advance(by);
    step(event::Timer{});
}
void Scenario::run(boost::asio::awaitable<void> task) {
    runtime::testing::run_until_done(io, std::move(task));
}
std::vector<std::string> Scenario::posted() {
    // Lets delayed sends that are due reach the channel before it is drained. The events come back
    // as text and are not run through handle_event; a second call shows newer ones alone.
    runtime::testing::run_ready(io);
    std::vector<std::string> out;
    while (auto event = channel.second.try_receive())
        out.push_back(event::debug_text(*event));
    return out;
}

}  // namespace zepclient::app::testing
