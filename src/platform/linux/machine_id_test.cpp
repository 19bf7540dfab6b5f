/*
 * Checks the machine ID reader, the cache and the derivation, first on files in a temporary
 * directory and fixed vectors, then on the running system. The last test compares machine_uuid
 * with a derivation made by hand from the real files, and repeats that as an unprivileged user
 * when run as root. It skips what the system cannot offer instead of failing.
 */
#include "platform/linux/machine_id.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "platform/test_support.h"

namespace platform::linux {
namespace {

namespace fs = std::filesystem;
using commons::Uuid;
using commons::testing::TempDir;

// The dashed form of the digits the file cases below contain, so a match shows the bytes were read
// in the written order.
const Uuid kId = *Uuid::parse("3d1219c7-c4c5-404a-aa1f-6d2a48adfda4");

// The stream is a temporary: it is flushed and closed at the end of the statement, before the
// caller reads the file back. An existing file is truncated, which lets the cases reuse one path.
void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(MachineId, ReadsThirtyTwoHexDigitsAsTheSixteenBytes) {
    TempDir dir("machine-id");
    struct Case {
        std::string content;
        std::optional<Uuid> uuid;
    };
    // The accepted cases vary only the line feed and the letter case. The refused ones each break
    // one rule: other text, no content, all zero, 30 digits, 33 digits, a second line feed,
    // dashes, and a last character outside the hexadecimal range.
    const Case cases[] = {
        {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", kId},
        {"3d1219c7c4c5404aaa1f6d2a48adfda4", kId},
        {"3D1219C7C4C5404AAA1F6D2A48ADFDA4\n", kId},
        {"uninitialized\n", std::nullopt},
        {"", std::nullopt},
        {"00000000000000000000000000000000\n", std::nullopt},
        {"3d1219c7c4c5404aaa1f6d2a48adfda\n", std::nullopt},
        {"3d1219c7c4c5404aaa1f6d2a48adfda4a\n", std::nullopt},
        {"3d1219c7c4c5404aaa1f6d2a48adfda4\n\n", std::nullopt},
        {"3d1219c7-c4c5-404a-aa1f-6d2a48adfda4\n", std::nullopt},
        {"3d1219c7c4c5404aaa1f6d2a48adfdag\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write(dir / "machine-id", c.content);
        const fs::path files[] = {dir / "machine-id"};
        auto uuid = read_machine_id(files);
        if (c.uuid) {
            // Must stop the test on failure, since the next line dereferences the result.
            ASSERT_TRUE(uuid) << uuid.error().message();
            EXPECT_EQ(*uuid, *c.uuid);
        } else {
            ASSERT_FALSE(uuid);
            EXPECT_EQ(uuid.error(), std::errc::invalid_argument);
        }
    }
}

TEST(MachineId, FallsBackToTheSecondFileAndReportsTheFirstError) {
    TempDir dir("machine-id");
    write(dir / "dbus", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    write(dir / "bad", "uninitialized\n");
    // Each array puts a file that fails first, so the answer can come only from the second entry,
    // or from neither.
    const fs::path missing_then_dbus[] = {dir / "missing", dir / "dbus"};
    const fs::path bad_then_dbus[] = {dir / "bad", dir / "dbus"};
    const fs::path missing_then_bad[] = {dir / "missing", dir / "bad"};
    // A failed read becomes the nil UUID, which differs from kId, so it shows as a mismatch
    // instead of an access to a missing value.
    EXPECT_EQ(read_machine_id(missing_then_dbus).value_or(Uuid::nil()), kId);
    EXPECT_EQ(read_machine_id(bad_then_dbus).value_or(Uuid::nil()), kId);
    auto none = read_machine_id(missing_then_bad);
    ASSERT_FALSE(none);
    // The second file would give invalid_argument; seeing the missing file's error proves that the
    // first one is kept.
    EXPECT_EQ(none.error(), std::errc::no_such_file_or_directory);
}

TEST(MachineUuidCache, KeepsTheFirstSuccessOnly) {
    MachineUuidCache cache;
    int reads = 0;
    bool fail = true;
    // Captures by reference, so flipping `fail` between calls changes what the next read answers,
    // and `reads` counts how often the cache asked.
    const MachineUuidCache::Reader reader = [&]() -> MachineUuidResult {
        ++reads;
        if (fail) return commons::Err{std::make_error_code(std::errc::no_such_file_or_directory)};
        return kId;
    };
    EXPECT_FALSE(cache.get(reader));
    fail = false;
    EXPECT_EQ(cache.get(reader).value_or(Uuid::nil()), kId);
    fail = true;  // no longer asked
    EXPECT_EQ(cache.get(reader).value_or(Uuid::nil()), kId);
    // One read for the failure and one for the success; the third call was answered from the cache
    // although the reader would have failed.
    EXPECT_EQ(reads, 2);
}

// The expected values are HMAC-SHA256 computed apart (Python's hmac), cut to 16 bytes with the version-4 and
// RFC 4122 variant bits set: what sd_id128_get_machine_app_specific answers on a machine with that ID. The
// first also holds our application ID fast: another would make every installation register again.
TEST(MachineUuid, TheApplicationSpecificIdOfAMachineId) {
    struct Case {
        std::string machine_id;
        Uuid application;
        std::string derived;
    };
    // The second case changes only the machine ID and the third only the application ID, so each
    // input is shown to affect the result.
    const Case cases[] = {
        {"3d1219c7c4c5404aaa1f6d2a48adfda4", kApplicationId, "22ce3284-abfc-4f66-ab13-aba07951a3dd"},
        {"ffffffffffffffffffffffffffffffff", kApplicationId, "e77ab00e-483f-476e-aafe-16486e1e8dd1"},
        {"3d1219c7c4c5404aaa1f6d2a48adfda4", *Uuid::parse("00000000000000000000000000000001"),
         "c92b12ab-a31e-4236-a229-6560761415ec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine_id);
        EXPECT_EQ(app_specific_id(*Uuid::parse(c.machine_id), c.application).to_string(), c.derived);
    }
}

TEST(MachineUuid, IsLibsystemdsDerivationOfTheMachineIdAndTheSameForAnotherUser) {
    auto as_service = machine_uuid();
    if (!as_service) GTEST_SKIP() << "this system has no machine ID: " << as_service.error().message();
    EXPECT_EQ(machine_uuid().value_or(Uuid::nil()), *as_service);
    const auto files = machine_id_files();
    auto machine_id = read_machine_id(files);
    ASSERT_TRUE(machine_id) << machine_id.error().message();
    EXPECT_NE(*as_service, *machine_id) << "the machine ID itself is not handed on";
    // Whichever path machine_uuid took, the derivation from the files must agree with it.
    EXPECT_EQ(app_specific_id(*machine_id), *as_service);

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    auto as_user = testing::in_child([]() -> std::optional<std::string> {
        // The group goes first: once the user ID is no longer root's, the process may not change
        // its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::nullopt;
        // Reads the files anew under the other user instead of calling machine_uuid, whose cache
        // this test has already filled.
        const auto files = machine_id_files();
        auto uuid = read_machine_id(files);
        if (!uuid) return std::nullopt;
        return app_specific_id(*uuid).to_string();
    });
    ASSERT_TRUE(as_user);
    EXPECT_EQ(*as_user, as_service->to_string());
}

}  // namespace
}  // namespace platform::linux
