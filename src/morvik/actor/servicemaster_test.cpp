// The service master's registration run and its routing, on routes of the test's own. The run with the
// real remoting actor and dispatcher is in dispatcher_test.cpp, the one with the print-server double in
// tests/zepchannel/test_requests.py.
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "morvik/actor/servicemaster.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/system.h"
#include "runtime/testing/support.h"

namespace morvik::actor::servicemaster {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using commons::testing::LogCapture;

const commons::Uuid kClient = commons::Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301").value();

// The upper fields are the script a test sets before the system starts; calls is the record the
// routes write while it runs. expected is the number of calls the first test waits for.
struct Routed {
    bool list_fails = false;
    bool register_fails = false;
    std::vector<std::int32_t> listed;
    std::size_t expected = 0;
    // What happened, as seen by the routes.
    std::mutex mutex;
    std::vector<std::string> calls;
    // Locked because the test's coroutine reads calls while route tasks may still be adding to it.
    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
};

// The route lambdas capture nothing and reach the current test's record through this pointer. It
// points at a local of the test, so it has to be set anew before each system starts.
Routed* run;

Routes routes() {
    Routes r;
    r.client_uuid = [] { return kClient; };
    // The client's UUID goes into the record, so a comparison of calls also shows that the id from
    // client_uuid reached the query.
    r.get_services = [](commons::Uuid client) -> Routes::Outcome<std::vector<domain::Service>> {
        run->record("list " + client.to_string());
        if (run->list_fails) co_return commons::Err{std::string("Channel receive error")};
        std::vector<domain::Service> services;
        for (auto id : run->listed) {
            domain::Service s;
            s.id = domain::ServiceId(id);
            // The parity of the id picks the type: 12 becomes a Storage service, 15 a
            // DocumentOutput one.
            s.service_type = id % 2 ? domain::ServiceType::DocumentOutput : domain::ServiceType::Storage;
            services.push_back(s);
        }
        co_return services;
    };
    r.register_services = [](std::vector<domain::ServiceId> ids, commons::Uuid) -> Routes::Outcome<void> {
        // The ids 12 and 15 give "register 12 15"; an empty list gives the bare word "register".
        std::string text = "register";
        for (auto id : ids) text += " " + std::to_string(id.value);
        run->record(text);
        if (run->register_fails) co_return commons::Err{std::string("Channel is offline")};
        co_return commons::Result<void, std::string>{};
    };
    r.set_storage_service = [](domain::ServiceId id) -> asio::awaitable<void> {
        run->record("cache " + std::to_string(id.value));
        co_return;
    };
    // Only the id is recorded, since the id an item is routed with is what these tests compare.
    r.storage = [](domain::ServiceId id, domain::Intent) -> asio::awaitable<WorkDone> {
        run->record("storage " + std::to_string(id.value));
        co_return WorkDone{domain::DoneItem::storage(domain::DoneResult(domain::WorkItemStatus{})), std::nullopt};
    };
    r.print = [](domain::PrintOutputIntent) -> asio::awaitable<WorkDone> {
        run->record("print");
        co_return WorkDone{domain::DoneItem::document_output(domain::DoneResult(domain::WorkItemStatus{})),
                           std::nullopt};
    };
    return r;
}

// Provisioning shows itself through the cache route: a provisioned 12 leaves "cache 12", while 15
// is a DocumentOutput service and leaves nothing. In the case where the registration fails, 12 was
// listed but "cache 12" must not appear.
TEST(ServiceMaster, RegistersWhatTheServerListsAndProvisionsOnlyAfterARegistration) {
    struct Case {
        const char* name;
        bool list_fails, register_fails;
        std::vector<std::int32_t> listed;
        std::vector<std::string> calls;
        // A failed registration still has its record, because the ids are logged before the server
        // is asked to register them.
        std::string logged;  // the registration record; empty: none
    };
    const std::string list = "list " + kClient.to_string();
    const std::vector<Case> cases = {
        {"two services", false, false, {12, 15}, {list, "register 12 15", "cache 12"}, "Registering services: [12, 15]"},
        {"an empty list still registers", false, false, {}, {list, "register"}, "Registering services: []"},
        {"the list fails", true, false, {12}, {list}, ""},
        {"the registration fails", false, true, {12}, {list, "register 12"}, "Registering services: [12]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Routed r;
        r.list_fails = c.list_fails;
        r.register_fails = c.register_fails;
        r.listed = c.listed;
        r.expected = c.calls.size();
        run = &r;
        const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
            auto master = system.new_arbiter("servicemaster").start(ServiceMaster(routes()));
            auto starting = master.send(RegisterLocalServices{});
            // This answer says only that the run was started; its calls come later from a task of
            // their own, hence the polling below.
            EXPECT_TRUE(co_await std::move(starting));
            // At most 6000 naps of 5 ms, about 30 s. If the calls do not come, the loop runs out
            // and the comparison after the system's end fails instead of the test hanging.
            for (int i = 0; i < 6000; ++i) {
                {
                    // The inner block drops the lock before the nap; held across the co_await, it
                    // would block the routes that are to add the calls.
                    std::lock_guard lock(run->mutex);
                    if (run->calls.size() >= run->expected) break;
                }
                auto nap = runtime::sleep_for(5ms, runtime::steady_clock());
                co_await std::move(nap);
            }
            auto after = runtime::sleep_for(50ms, runtime::steady_clock());  // room for a call too many
            co_await std::move(after);
        });
        EXPECT_EQ(code, 0);
        // The system has ended by now, so calls is read without the lock.
        EXPECT_EQ(r.calls, c.calls);
        const auto lines = log.lines_of(kLogTarget);
        // LogCapture gives a line as its level, a bar and the text, such as "debug|Registering
        // services: [12, 15]".
        const bool logged = std::find(lines.begin(), lines.end(), "debug|" + c.logged) != lines.end();
        EXPECT_EQ(logged, !c.logged.empty()) << c.logged;
    }
}

// No registration run is started here, so storage_pending() is false throughout and storage items
// are routed at once, even with the ids 0 and -10.
TEST(ServiceMaster, RoutesWorkItemsByTheirKindWithTheProvisionedStorageId) {
    LogCapture log;
    Routed r;
    run = &r;
    // Static so that the lambda below can fill it without a capture; cleared because a static
    // keeps its content when the test is repeated in one process.
    static std::vector<std::string> answered;
    answered.clear();
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        auto master = system.new_arbiter("servicemaster").start(ServiceMaster(routes()));
        const auto storage = domain::WorkItem::storage(domain::DeleteTemporaryDocumentIntent{});
        struct Step {
            std::optional<domain::Service> provision;
            domain::WorkItem item;
        };
        const auto service = [](std::int32_t id, domain::ServiceType type) {
            domain::Service s;
            s.id = domain::ServiceId(id);
            s.service_type = type;
            return s;
        };
        // The steps build on each other, since the master keeps the storage id from one to the
        // next: 0, then 12, then -10, and still -10 after the Conversion service.
        const std::vector<Step> steps = {
            {std::nullopt, storage},  // nothing provisioned yet: id 0
            {service(12, domain::ServiceType::Storage), storage},
            {service(-10, domain::ServiceType::Storage), storage},
            {service(7, domain::ServiceType::Conversion), storage},  // not supported: changes nothing
            {std::nullopt, domain::WorkItem::document_output(domain::PrintOutputIntent{})},
            {std::nullopt, domain::WorkItem::document_output(domain::AddDocumentIntent{})},
            {std::nullopt, domain::WorkItem::message(domain::EmailMessageSendIntent{})},
            {std::nullopt, domain::WorkItem::authentication(domain::AuthUserIntent{})},
        };
        for (const auto& step : steps) {
            if (step.provision) {
                ProvisionService p{*step.provision};
                auto provisioning = master.send(std::move(p));
                EXPECT_TRUE(co_await std::move(provisioning));
            }
            WorkItemToService item{domain::ServiceId(1), step.item};  // the id is not looked at
            auto working = master.send(std::move(item));
            auto done = co_await std::move(working);
            // The outer optional tells whether the master answered at all, the inner one whether
            // the item was done; a refusal is an answer with an empty inner value.
            CO_ASSERT_TRUE(done.has_value());
            answered.push_back(!*done                                                    ? "none"
                               : (*done)->item.kind() == domain::DoneItem::Kind::Storage ? "storage"
                                                                                         : "output");
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(answered, (std::vector<std::string>{"storage", "storage", "storage", "storage", "output", "none", "none",
                                                  "none"}));
    // There is no "cache -10", because only a positive id is passed on to the cache. The print
    // route is called once, for the print intent alone.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"storage 0", "cache 12", "storage 12", "storage -10", "storage -10",
                                                 "print"}));
    const auto lines = log.lines_of(kLogTarget);
    // The three are the add-document intent, which is document output but not a print, the message
    // item and the authentication item.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "error|Unsupported work item!"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "warn|Provisioning of service type Conversion is not supported yet"),
              1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "debug|Forwarding document output item"), 1);
}

// A storage item that comes while the server's service list is on its way goes with the storage service the
// list names, not with the id of no storage (0 at start, -10 after an outage).
TEST(ServiceMaster, StorageItemsWaitForTheServiceListOnItsWay) {
    // The three fates of the query: it is answered with storage service 12, it is answered with an
    // error, or it stays open for the whole test.
    enum class List { Storage12, Fails, NeverComes };
    struct Case {
        const char* name;
        std::optional<std::int32_t> before;  // a storage service provisioned before going online
        List list;
        std::vector<std::string> calls;  // after the list's request
    };
    // A failed list lets the item go through the end of the run, a missing one through the item's
    // own deadline. In the last case the id 12 is positive, so the item is not held although the
    // run never gets its list.
    const std::vector<Case> cases = {
        {"at start", std::nullopt, List::Storage12, {"register 12", "cache 12", "storage 12"}},
        {"after an outage", -10, List::Storage12, {"register 12", "cache 12", "storage 12"}},
        {"the list fails: the id of the moment", std::nullopt, List::Fails, {"storage 0"}},
        {"no list in 300 s: the id of the moment", -10, List::NeverComes, {"storage -10"}},
        {"a server storage known already: no wait", 12, List::NeverComes, {"storage 12"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Routed r;
        run = &r;
        // Static because the lambdas below use current and list_rx without capturing them; both
        // are set anew for each case.
        static const Case* current;
        current = &c;
        static std::shared_ptr<runtime::ChannelReceiver<bool>> list_rx;
        // With room for one value the test can send the list's outcome whether or not the query
        // has reached its receive yet.
        auto list = runtime::channel<bool>(1);
        runtime::ChannelSender<bool> list_tx = std::move(list.first);
        list_rx = std::make_shared<runtime::ChannelReceiver<bool>>(std::move(list.second));
        // The system runs on this clock, so the 300 s of the deadline pass only when the test
        // advances it.
        auto clock = std::make_shared<runtime::ManualClock>();
        const int code = runtime::testing::run_system(
            [&list_tx, clock](runtime::System& system) -> asio::awaitable<void> {
                Routes waiting = routes();
                // The list comes when the test sends it: true for the services, false for a failure.
                waiting.get_services = [](commons::Uuid) -> Routes::Outcome<std::vector<domain::Service>> {
                    run->record("list");
                    auto receiving = list_rx->receive();
                    auto answer = co_await std::move(receiving);
                    // A closed channel counts as a failed query, just like a false sent by the
                    // test.
                    if (!answer || !*answer) co_return commons::Err{std::string("Channel receive error")};
                    domain::Service storage;
                    storage.id = domain::ServiceId(12);
                    storage.service_type = domain::ServiceType::Storage;
                    co_return std::vector<domain::Service>{storage};
                };
                auto master = system.new_arbiter("servicemaster").start(ServiceMaster(std::move(waiting)));
                // A request answered after every message sent before it.
                const auto provision = [&master](std::int32_t id, domain::ServiceType type) {
                    domain::Service s;
                    s.id = domain::ServiceId(id);
                    s.service_type = type;
                    return master.send(ProvisionService{s});
                };
                // Done before going online, so the master already holds this id when the
                // registration run begins.
                if (current->before) {
                    auto provisioning = provision(*current->before, domain::ServiceType::Storage);
                    EXPECT_TRUE(co_await std::move(provisioning));
                }
                auto registering = master.send(RegisterLocalServices{});
                EXPECT_TRUE(co_await std::move(registering));
                WorkItemToService work{domain::ServiceId(1),
                                       domain::WorkItem::storage(domain::DeleteTemporaryDocumentIntent{})};
                // The answer is awaited only at the end: a held item gets none until the list or
                // the clock has moved, so waiting here would block the test.
                auto item = master.send(std::move(work));
                const auto routed_storage = [] {
                    std::lock_guard lock(run->mutex);
                    return std::any_of(run->calls.begin(), run->calls.end(),
                                       [](const std::string& call) { return call.starts_with("storage"); });
                };
                // Once this is answered the master has dealt with the storage item before it, so
                // the item is either held or routed by now. A DocumentOutput service is used
                // because provisioning one changes no state.
                auto barrier = provision(15, domain::ServiceType::DocumentOutput);
                EXPECT_TRUE(co_await std::move(barrier));
                // With 12 known beforehand neither branch applies, and the item has to be done
                // with no list and no passing of time.
                if (current->list != List::NeverComes) {
                    EXPECT_FALSE(routed_storage()) << "the item waits for the list";
                    EXPECT_TRUE(list_tx.try_send(current->list == List::Storage12));
                } else if (current->before != 12) {
                    // 299 s in, the deadline is not due. The round trip that follows gives the
                    // master time to act on a timer that fired too soon, and the last second then
                    // brings the clock to exactly 300 s.
                    clock->advance(kStorageItemWait - 1s);
                    auto later = provision(15, domain::ServiceType::DocumentOutput);
                    EXPECT_TRUE(co_await std::move(later));
                    EXPECT_FALSE(routed_storage()) << "still waiting at 299 s";
                    clock->advance(1s);
                }
                auto done = co_await std::move(item);
                CO_ASSERT_TRUE(done.has_value());
                EXPECT_TRUE(done->has_value());
            },
            clock);
        EXPECT_EQ(code, 0);
        std::vector<std::string> calls = r.calls;
        // The query must have been made exactly once. Its place among the calls is not compared,
        // since with 12 known the item's routing does not wait for the run.
        EXPECT_EQ(std::erase(calls, "list"), 1u);
        if (c.before == 12) std::erase(calls, "cache 12");  // from its provisioning before going online
        EXPECT_EQ(calls, c.calls);
        const auto lines = log.lines_of(kLogTarget);
        const bool waited = std::find(lines.begin(), lines.end(),
                                      "debug|Storage item waits for the server's service list") != lines.end();
        // The hold is checked by its log record as well, so an item that was merely routed late
        // does not pass for one that waited.
        EXPECT_EQ(waited, c.before != 12);
        // The static would otherwise keep the case's receiver alive after its system and sender
        // are gone.
        list_rx.reset();
    }
}

// An empty storage route is refused before any thought of holding the item, so the answer comes at
// once and is empty.
TEST(ServiceMaster, WithoutRoutesForTheWorkRefusesItAndStopsWhenAsked) {
    LogCapture log;
    const int code = runtime::testing::run_system([](runtime::System& system) -> asio::awaitable<void> {
        Routes none;
        none.client_uuid = [] { return kClient; };
        auto master = system.new_arbiter("servicemaster").start(ServiceMaster(std::move(none)));
        WorkItemToService item{domain::ServiceId(1), domain::WorkItem::storage(domain::DeleteTemporaryDocumentIntent{})};
        auto working = master.send(std::move(item));
        auto done = co_await std::move(working);
        CO_ASSERT_TRUE(done.has_value());
        EXPECT_FALSE(done->has_value());
        auto stopping = master.send(StopServiceMaster{});
        EXPECT_TRUE(co_await std::move(stopping));
        // The stop has been answered by now, and the address must already show that the actor is
        // gone.
        EXPECT_FALSE(master.connected());
    });
    EXPECT_EQ(code, 0);
    const auto lines = log.lines_of(kLogTarget);
    // The whole log is compared, so it also shows that no "Forwarding storage item" was written
    // for the refused item and that the stop ran the stopped hook once.
    EXPECT_EQ(lines, (std::vector<std::string>{"debug|Started service master", "error|Unsupported work item!",
                                               "debug|Stopped service master"}));
}

}  // namespace
}  // namespace morvik::actor::servicemaster
