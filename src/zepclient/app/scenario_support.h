// The app task's state in a test: a fake service (tests/app/fake_service.py, python3-msgpack), a recording
// UI, a manual clock with a wall clock that follows it, and a home directory of its own. Events are handled
// one at a time on the test's thread, as the app task does, so each step ends with every request it made.
// The members are compiled once, in scenario_support.cpp, rather than in each test file.
//
//     Scenario s;
//     s.service.answer("GetServiceConfig", {s.online()});
//     s.step(event::Timer{});                     // or s.tick(5s): the clock moves on, then a Timer
//     EXPECT_EQ(s.service.names(), (std::vector<std::string>{"GetServiceConfig"}));
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "commons/testing/support.h"
#include "zepclient/app/run.h"
#include "zepclient/app/state.h"
#include "zepipc/model/session_signature.h"

namespace zepclient::app::testing {

namespace fs = std::filesystem;
using nlohmann::json;

// Every request the app makes of the UI.
class RecordingUi final : public ui::Ui {
public:
    void send_request(std::string_view name, json params) override;
    void quit() override;
    std::string_view name() const override;
    void init_resources() override;

    std::vector<json> requests(std::string_view name = {}) const;
    std::vector<std::string> notes() const;
    void clear();
    int quits = 0;

private:
    mutable std::mutex mutex_;
    std::vector<json> requests_;
};

class FakeService {
public:
    FakeService();
    ~FakeService();

    // The replies to requests of that name, in turn; the last one stays. A list, not a json: a braced json of
    // one json is an array to one compiler and a copy of the element to another.
    void answer(const std::string& name, std::vector<json> replies);
    void verify_with(const zepipc::model::VerifyingKey& key);
    static json success(json value = nullptr);
    static json failure(int code);

    // Ends the service's process and starts another on the same socket, as a restart of the service does:
    // the script and the requests so far stay.
    void restart();

    std::vector<json> requests() const;
    std::vector<std::string> names() const;
    std::vector<json> payloads(std::string_view name) const;
    void forget();

    commons::testing::TempDir dir{"fake-service"};
    const fs::path socket = dir / "service.sock";
    json script = json::object();

private:
    void start();
    void stop();
    void answer_all(const json& value);
    const fs::path script_ = dir / "script.json";
    const fs::path log_ = dir / "requests.jsonl";
    pid_t pid_ = -1;
};

inline constexpr std::uint32_t kConsoleUid = 501;

// A message pushed to the app socket, as the listener hands it on (its reply channel goes unanswered).
AppEvent ipc_event(zepipc::model::IpcMessage message);
inline const std::string kClientId = "3f2504e04f8911d39a0c0305e82c3301";
inline const std::string kInstallId = "0f2504e04f8911d39a0c0305e82c33aa";

class Scenario {
public:
    Scenario();
    ~Scenario();

    // The service's configuration reply, as the service writes it.
    static json service_config(bool online = true, json client_config = nullptr,
                               const std::string& install_id = kInstallId);
    static json user_info(const std::string& name = "jane", json token = nullptr);

    void step(AppEvent event);
    void tick(std::chrono::seconds by = std::chrono::seconds(1));
    // Runs a task of the app on the test's thread until it is done.
    void run(boost::asio::awaitable<void> task);
    // What the app posted to itself (delays already passed), handled in turn.
    std::vector<std::string> posted();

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
