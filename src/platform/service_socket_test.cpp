/*
 * Checks the exact socket paths for an identifier that was read, for one that could not be, and
 * for a plain name, without asking the machine for its own.
 */
#include "platform/service_socket.h"

#include <system_error>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ServiceSocket, PathFromTheMachineIdentifierOrTheNilUuid) {
    // Given in upper case without hyphens; the path must show it in lower case with them.
    const auto id = *commons::Uuid::parse("3D1219C7C4C5404AAA1F6D2A48ADFDA4");
    EXPECT_EQ(detail::service_socket_path(id, kSocketDirectory),
              "/var/tmp/zepclient-3d1219c7-c4c5-404a-aa1f-6d2a48adfda4.local");
    const linux::MachineUuidResult unreadable = commons::Err{std::make_error_code(std::errc::permission_denied)};
    EXPECT_EQ(detail::service_socket_path(unreadable, "/tmp/x"),
              "/tmp/x/zepclient-00000000-0000-0000-0000-000000000000.local");
    EXPECT_EQ(ipc_socket_path("/run/d", "501"), "/run/d/zepclient-501.local");
}

}  // namespace
}  // namespace platform
