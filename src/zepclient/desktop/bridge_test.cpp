#include "zepclient/desktop/bridge.h"

#include <gtest/gtest.h>

#include "zepclient/desktop/shell.h"

namespace zepclient::desktop {
namespace {

// Before the UI runs there is no application object: requests, quit and events go nowhere, from any thread.
TEST(UiBridge, CallsBeforeTheUiRunsDoNothing) {
    const char text[] = R"({"name":"notify","params":{"title":"t","message":"m","flags":512}})";
    ui_bridge_request(text, static_cast<std::int32_t>(sizeof text - 1));
    ui_bridge_request(nullptr, 0);
    ui_bridge_quit();
    ui_bridge_emit("menu", {{"item_id", 100}});
    EXPECT_FALSE(BitmapFromBase64("").IsOk());
    EXPECT_FALSE(BitmapFromBase64("AAAA AAAA").IsOk());
}

}  // namespace
}  // namespace zepclient::desktop
