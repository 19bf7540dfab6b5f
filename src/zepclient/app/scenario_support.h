// The app task's state in a test: a fake service (tests/app/fake_service.py, python3-msgpack), a recording
// UI, a manual clock with a wall clock that follows it, and a home directory of its own. Events are handled
// one at a time on the test's thread, as the app task does, so each step ends with every request it made.
//
//     Scenario s;
//     s.service.answer("GetServiceConfig", {s.online()});
//     s.step(event::Timer{});                     // or s.tick(5s): the clock moves on, then a Timer
//     EXPECT_EQ(s.service.names(), (std::vector<std::string>{"GetServiceConfig"}));
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "commons/testing/support.h"
#include "runtime/testing/support.h"
#include "zepclient/app/run.h"
#include "zepclient/app/state.h"
#include "zepipc/model/session_signature.h"

extern char** environ;

namespace zepclient::app::testing {

namespace fs = std::filesystem;
using nlohmann::json;

// Every request the app makes of the UI.
class RecordingUi final : public ui::Ui {
public:
    void send_request(std::string_view name, json params) override {
        std::lock_guard lock(mutex_);
        requests_.push_back({{"name", name}, {"params", std::move(params)}});
    }
    void quit() override { ++quits; }
    std::string_view name() const override { return "Recording"; }
    void init_resources() override { send_request("init_resources", json::object()); }

    std::vector<json> requests(std::string_view name = {}) const {
        std::lock_guard lock(mutex_);
        std::vector<json> out;
        for (const auto& r : requests_)
            if (name.empty() || r["name"] == name) out.push_back(r["params"]);
        return out;
    }
    std::vector<std::string> notes() const {
        std::vector<std::string> out;
        for (const auto& n : requests("notify"))
            out.push_back(n["message"].get<std::string>() + "|" + std::to_string(n["flags"].get<int>()));
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }
    int quits = 0;

private:
    mutable std::mutex mutex_;
    std::vector<json> requests_;
};

class FakeService {
public:
    FakeService() {
        answer_all(json::object());
        const char* source = std::getenv("VORTA_SOURCE_DIR");
        const std::string script_path = std::string(source ? source : ".") + "/tests/app/fake_service.py";
        std::vector<std::string> args{"/usr/bin/python3", script_path, socket.string(), script_.string(),
                                      log_.string()};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, "/usr/bin/python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        for (int i = 0; i < 3000 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(fs::exists(socket)) << "the fake service did not start";
    }
    ~FakeService() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The replies to requests of that name, in turn; the last one stays.
    void answer(const std::string& name, json replies) {
        script[name] = std::move(replies);
        answer_all(script);
    }
    void verify_with(const zepipc::model::VerifyingKey& key) {
        script["$verify_key"] = key.to_hex();
        answer_all(script);
    }
    static json success(json value = nullptr) { return {{"Success", std::move(value)}}; }
    static json failure(int code) { return {{"Failure", code}}; }

    std::vector<json> requests() const {
        std::vector<json> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(json::parse(line));
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& r : requests())
            out.push_back(r["name"]);
        return out;
    }
    std::vector<json> payloads(std::string_view name) const {
        std::vector<json> out;
        for (const auto& r : requests())
            if (r["name"] == name) out.push_back(r["payload"]);
        return out;
    }
    void forget() { std::ofstream(log_, std::ios::trunc); }

    commons::testing::TempDir dir{"fake-service"};
    const fs::path socket = dir / "service.sock";
    json script = json::object();

private:
    void answer_all(const json& value) {
        const auto temporary = dir / "script.json.new";
        std::ofstream(temporary) << value.dump();
        fs::rename(temporary, script_);
    }
    const fs::path script_ = dir / "script.json";
    const fs::path log_ = dir / "requests.jsonl";
    pid_t pid_ = -1;
};

inline constexpr std::uint32_t kConsoleUid = 501;

// A message pushed to the app socket, as the listener hands it on (its reply channel goes unanswered).
inline AppEvent ipc_event(zepipc::model::IpcMessage message) {
    return AppEvent(zepipc::ipc::IpcEvent{std::move(message), runtime::channel<zepipc::Bytes>(1).first});
}
inline const std::string kClientId = "3f2504e04f8911d39a0c0305e82c3301";
inline const std::string kInstallId = "0f2504e04f8911d39a0c0305e82c33aa";

class Scenario {
public:
    Scenario() {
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
        app.last_connect = app.last_token_login = app.last_network_change = clock->now();
        service.verify_with(key.verifying_key());
    }
    ~Scenario() {
        if (old_home_)
            ::setenv("HOME", old_home_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

    // The service's configuration reply, as the service writes it.
    static json service_config(bool online = true, json client_config = nullptr,
                               const std::string& install_id = kInstallId) {
        return json::array({json{{"$bin", kClientId}}, "print.example", "acme", "Channel", json{{"$bin", install_id}},
                            online, std::move(client_config), "http://127.0.0.1:7311/oidc/authorize",
                            "http://127.0.0.1:7311/oidc/callback", true});
    }
    static json user_info(const std::string& name = "jane", json token = nullptr) {
        return json::array({1, 12, 7, name, std::move(token)});
    }

    void step(AppEvent event) { runtime::testing::run_until_done(io, handle_event(app, std::move(event))); }
    void tick(std::chrono::seconds by = std::chrono::seconds(1)) {
        clock->advance(by);
        step(event::Timer{});
    }
    // What the app posted to itself (delays already passed), handled in turn.
    std::vector<std::string> posted() {
        runtime::testing::run_ready(io);
        std::vector<std::string> out;
        while (auto event = channel.second.try_receive())
            out.push_back(event::debug_text(*event));
        return out;
    }

    commons::testing::TempDir home{"scenario-home"};
    FakeService service;
    boost::asio::io_context io;
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::pair<AppEventSender, AppEventReceiver> channel = runtime::channel<AppEvent>(event::kAppEventCapacity);
    AppContext app{io.get_executor(), channel.first};
    std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>();
    zepipc::model::SigningKey key = *zepipc::model::SigningKey::generate();
    std::vector<std::string> opened;

private:
    std::optional<std::string> old_home_;
};

}  // namespace zepclient::app::testing
