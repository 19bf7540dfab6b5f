/*
 * Tests the producers of app events against real channels on an io_context that the test itself
 * drives. Nothing runs until the context is run, so each test can fill a channel, move the manual
 * clock or close an end first, and then see exactly what arrives. The tick and forwarder tests
 * also check that the coroutines end.
 */
#include "zepclient/event/event.h"

#include <algorithm>
#include <span>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "commons/testing/support.h"
#include "runtime/testing/support.h"

namespace zepclient::event {
namespace {

using zepipc::model::IpcMessage;

TEST(AppEvent, DebugTextsNameTheVariantAndItsContent) {
    boost::asio::io_context io;
    // An IpcEvent needs a reply sender; its text shows only a fixed name for it.
    auto [reply, reply_receiver] = runtime::channel<zepipc::Bytes>(1);
    const std::pair<AppEvent, std::string> cases[] = {
        {UiExec{UiBridgeEvent{std::make_shared<ui::NoopUi>(), ui::UiEvent{"menu", {{"item_id", 1}}}}},
         "UiExec(UiBridgeEvent(menu))"},
        {zepipc::ipc::IpcEvent{IpcMessage(IpcMessage::Kind::Login), reply},
         "IpcEvent(IpcEvent { event_type: Login, reply_sender: ReplySender })"},
        {platform::PlatformEvent::NetworkChanged, "Platform(NetworkChanged)"},
        {platform::PlatformEvent::Terminate, "Platform(Terminate)"},
        {Timer{}, "Timer"},
        {Sync{}, "Sync"},
        {ResumeTokenRefresh{}, "ResumeTokenRefresh"},
    };
    for (const auto& [event, text] : cases)
        EXPECT_EQ(debug_text(event), text);
}

// Twenty events go into a channel of 16 with no stop channel, so none may be dropped and the call
// must return even though nobody is receiving yet.
TEST(UiEventSink, EachEventReachesTheChannelWithItsUi) {
    boost::asio::io_context io;
    auto [sender, receiver] = runtime::channel<AppEvent>(kAppEventCapacity);
    UiEventSink sink(io.get_executor(), sender);
    auto ui = std::make_shared<ui::NoopUi>();
    commons::testing::LogCapture log;
    // More than the channel holds: the UI thread never waits, the sending tasks do.
    for (int i = 0; i < 20; ++i)
        sink.forward_ui_event(ui, ui::UiEvent{"menu", {{"item_id", i}}});
    // The context has not run yet, so this line shows that logging happens within the call itself,
    // not in the spawned task.
    EXPECT_EQ(log.lines_of("zepclient::event").front(),
              R"(trace|UI event: UiEvent { name: "menu", params: {"item_id":0} })");
    std::vector<int> ids;
    // Each receive makes room for one of the four sends that did not fit.
    for (int i = 0; i < 20; ++i) {
        auto event = runtime::testing::run_until_done(io, receiver.receive());
        ASSERT_TRUE(event);
        const auto& exec = std::get<UiExec>(*event);
        EXPECT_EQ(exec.event.ui, ui);
        ids.push_back(exec.event.event.params["item_id"].get<int>());
    }
    // Sorted because the sends are separate tasks, and the test does not rely on their order of
    // arrival.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 19);
}

TEST(UiEventSink, TheQuitItemGoesAheadAsAStop) {
    boost::asio::io_context io;
    auto [sender, receiver] = runtime::channel<AppEvent>(kAppEventCapacity);
    auto [stops, stop_receiver] = runtime::channel<Stop>(kStopCapacity);
    UiEventSink sink(io.get_executor(), sender, stops);
    auto ui = std::make_shared<ui::NoopUi>();
    // Only the first event meets all the conditions of is_quit_item; each of the others misses
    // one, and the null params must be turned down without a throw.
    const ui::UiEvent events[] = {
        {"menu", {{"item_id", 107}}},    // the quit item
        {"menu", {{"item_id", 106}}},    // About
        {"menu", {{"item_id", "107"}}},  // not a number
        {"dialog", {{"item_id", 107}}},  // not the menu
        {"menu", nullptr},
    };
    for (const auto& event : events)
        sink.forward_ui_event(ui, event);
    runtime::testing::run_ready(io);
    EXPECT_EQ(stop_receiver.try_receive(), Stop::QuitItem);
    // A second stop here would mean that one of the near misses was taken for the quit item.
    EXPECT_FALSE(stop_receiver.try_receive());
    std::vector<std::string> queued;
    while (auto event = receiver.try_receive())
        queued.push_back(std::get<UiExec>(*event).event.event.debug_text());
    std::vector<std::string> others;
    for (const auto& event : std::span(events).subspan(1))
        others.push_back(event.debug_text());
    // Both lists are sorted, so the comparison covers which events were queued, not their order.
    std::sort(queued.begin(), queued.end());
    std::sort(others.begin(), others.end());
    EXPECT_EQ(queued, others) << "the others queue as they did";
}

TEST(UiEventSink, AClosedChannelDropsTheEventSilently) {
    boost::asio::io_context io;
    auto [sender, receiver] = runtime::channel<AppEvent>(1);
    UiEventSink sink(io.get_executor(), sender);
    // Closed before the event is forwarded, so the spawned send meets a closed channel from the
    // start.
    receiver.close();
    sink.forward_ui_event(std::make_shared<ui::NoopUi>(), ui::UiEvent{"init", nullptr});
    // There is no expectation: the test passes if the run returns without throwing.
    runtime::testing::run_ready(io);
}

// How many events wait in the channel; they are taken out.
std::size_t drain(boost::asio::io_context& io, AppEventReceiver& receiver) {
    // The context runs once, before the taking, so ticks that have come due get into the channel
    // first. The tick task cannot go on to further ticks while the loop empties it.
    runtime::testing::run_ready(io);
    std::size_t count = 0;
    while (auto event = receiver.try_receive()) {
        EXPECT_TRUE(std::holds_alternative<Timer>(*event));
        ++count;
    }
    return count;
}

TEST(TickTask, TicksAtOnceThenEverySecondAndCatchesUpBackToBack) {
    using namespace std::chrono_literals;
    boost::asio::io_context io;
    auto clock = std::make_shared<runtime::ManualClock>();
    auto [sender, receiver] = runtime::channel<AppEvent>(4);
    // The task starts only when drain first runs the context; the clock has not moved by then, so
    // the first tick is due at once.
    boost::asio::co_spawn(io, tick_task(sender, clock), boost::asio::detached);
    EXPECT_EQ(drain(io, receiver), 1U) << "the first tick at once";
    clock->advance(999ms);
    EXPECT_EQ(drain(io, receiver), 0U);
    clock->advance(1ms);
    EXPECT_EQ(drain(io, receiver), 1U);
    // Ten seconds nobody took a tick: the channel fills (4), the rest follow as room comes, one after another,
    // and the period stays anchored to the first tick.
    for (int i = 0; i < 10; ++i)
        clock->advance(1s);
    // The clock went from 1 s to 11 s without the context running, so the ticks due at 2 s up to
    // 11 s are outstanding: ten in all.
    std::size_t late = 0;
    // Each pass runs the context again, which lets the task refill the channel; a pass that takes
    // nothing means it has caught up and waits on its timer.
    for (std::size_t taken = drain(io, receiver); taken > 0; taken = drain(io, receiver)) {
        EXPECT_LE(taken, 5U) << "no more than the channel holds and the one tick waiting for room";
        late += taken;
    }
    EXPECT_EQ(late, 10U) << "every missed tick";
    // This brings the clock to 11.5 s, while the next tick is due at 12 s. Had the period
    // restarted at some other moment during the catching up, one of the next two counts could
    // differ.
    clock->advance(500ms);
    EXPECT_EQ(drain(io, receiver), 0U);
    clock->advance(500ms);
    EXPECT_EQ(drain(io, receiver), 1U) << "on the next whole second of the first tick";
    receiver.close();
    // The task notices the closed channel only when it next sends, so the tick due at 13 s has to
    // fire first.
    clock->advance(1s);
    runtime::testing::run_ready(io);
    // No wait left on the clock shows that the task returned instead of setting its timer again.
    EXPECT_EQ(clock->waiting(), 0U) << "a closed channel ends the task";
}

TEST(PlatformForwarder, ForwardsEachPlatformEventUntilItsQueueEndsTerminateAhead) {
    boost::asio::io_context io;
    auto [sender, receiver] = runtime::channel<AppEvent>(kAppEventCapacity);
    auto [stops, stop_receiver] = runtime::channel<Stop>(kStopCapacity);
    auto [platform_events, platform_receiver] =
        runtime::channel<platform::PlatformEvent>(platform::kPlatformEventCapacity);
    // A full app channel, as behind a handler that waits: Terminate does not queue behind it.
    for (std::size_t i = 0; i < kAppEventCapacity; ++i)
        ASSERT_TRUE(sender.try_send(Timer{}));
    // Set by the completion handler, so it turns true only once the forwarder has returned.
    bool ended = false;
    boost::asio::co_spawn(io, platform_forwarder(std::move(platform_receiver), sender, stops),
                          [&](std::exception_ptr) { ended = true; });
    EXPECT_TRUE(platform_events.try_send(platform::PlatformEvent::Terminate));
    EXPECT_TRUE(platform_events.try_send(platform::PlatformEvent::NetworkChanged));
    // Gives up the test's sending end, so the platform queue ends after the two events already in
    // it.
    platform_events.release();
    runtime::testing::run_ready(io);
    // Terminate got through although the app channel still holds its 16 timers.
    EXPECT_EQ(stop_receiver.try_receive(), Stop::Terminate);
    EXPECT_FALSE(ended) << "NetworkChanged waits for room";
    std::vector<std::string> got;
    while (auto event = receiver.try_receive()) {
        got.push_back(debug_text(*event));
        // Run after each take, so the forwarder can use the freed slot: NetworkChanged enters
        // behind the remaining timers, and the forwarder then finds its queue ended.
        runtime::testing::run_ready(io);
    }
    EXPECT_TRUE(ended);
    // The 16 timers and NetworkChanged make 17; Terminate must not show up here as well.
    EXPECT_EQ(got.size(), kAppEventCapacity + 1);
    EXPECT_EQ(got.back(), "Platform(NetworkChanged)");
}

}  // namespace
}  // namespace zepclient::event
