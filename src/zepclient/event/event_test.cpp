#include "zepclient/event/event.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "commons/testing/support.h"
#include "runtime/testing/support.h"

namespace zepclient::event {
namespace {

using zepipc::model::IpcMessage;

TEST(AppEvent, DebugTextsNameTheVariantAndItsContent) {
    boost::asio::io_context io;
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

TEST(UiEventSink, EachEventReachesTheChannelWithItsUi) {
    boost::asio::io_context io;
    auto [sender, receiver] = runtime::channel<AppEvent>(kAppEventCapacity);
    UiEventSink sink(io.get_executor(), sender);
    auto ui = std::make_shared<ui::NoopUi>();
    commons::testing::LogCapture log;
    // More than the channel holds: the UI thread never waits, the sending tasks do.
    for (int i = 0; i < 20; ++i)
        sink.forward_ui_event(ui, ui::UiEvent{"menu", {{"item_id", i}}});
    EXPECT_EQ(log.lines_of("zepclient::event").front(),
              R"(trace|UI event: UiEvent { name: "menu", params: {"item_id":0} })");
    std::vector<int> ids;
    for (int i = 0; i < 20; ++i) {
        auto event = runtime::testing::run_until_done(io, receiver.receive());
        ASSERT_TRUE(event);
        const auto& exec = std::get<UiExec>(*event);
        EXPECT_EQ(exec.event.ui, ui);
        ids.push_back(exec.event.event.params["item_id"].get<int>());
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 19);
}

TEST(UiEventSink, AClosedChannelDropsTheEventSilently) {
    boost::asio::io_context io;
    auto [sender, receiver] = runtime::channel<AppEvent>(1);
    UiEventSink sink(io.get_executor(), sender);
    receiver.close();
    sink.forward_ui_event(std::make_shared<ui::NoopUi>(), ui::UiEvent{"init", nullptr});
    runtime::testing::run_ready(io);
}

}  // namespace
}  // namespace zepclient::event
