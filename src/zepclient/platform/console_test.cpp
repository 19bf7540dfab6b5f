#include "zepclient/platform/console.h"

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace zepclient::platform {
namespace {

TEST(AppSocketPath, TheUserIdInDecimal) {
    EXPECT_EQ(app_socket_path(501), "/var/tmp/zepclient-501.local");
    EXPECT_EQ(app_socket_path(0), "/var/tmp/zepclient-0.local");
    EXPECT_EQ(app_socket_path(4294967295u, "/tmp/t"), "/tmp/t/zepclient-4294967295.local");
}

TEST(LockFilePath, TheUserIdInDecimalWithPid) {
    EXPECT_EQ(lock_file_path(501), "/var/tmp/zepclient-501.pid");
    EXPECT_EQ(lock_file_path(0), "/var/tmp/zepclient-0.pid");
    EXPECT_EQ(lock_file_path(42, "/tmp/t"), "/tmp/t/zepclient-42.pid");
}

TEST(ConsoleUid, WithoutLogindNobody) {
    // A bus address where nothing listens (logind's answers are tested against a fake logind in
    // tests/ipc/): the app's own user is no stand-in, since the service would not take it for the console user.
    commons::testing::TempDir dir("console-uid");
    const auto uid = console_uid("unix:path=" + (dir / "no-bus").string());
    ASSERT_FALSE(uid);
    EXPECT_EQ(uid.error(), std::errc::no_such_device_or_address);
}

}  // namespace
}  // namespace zepclient::platform
