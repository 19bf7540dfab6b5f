/*
 * Checks that a user session survives the way to JSON, onto disk in encrypted form and back again.
 * The JSON tests work on strings, while the file tests let save() create the key and session
 * files, alter one of them and then call load_file(). SessionError::Kind tells failures apart:
 * Json for text that cannot be written or parsed, Aes for a failed decryption, Io for files that
 * are missing, short or too widely readable. The remaining tests cover key derivation and the
 * sessions taken from the system user.
 */
#include "zepclient/session/session.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "zepclient/platform/user.h"

namespace zepclient::session {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const commons::Uuid kClient = *commons::Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
const commons::Uuid kOtherClient = *commons::Uuid::parse("3f2504e0-4f89-11d3-9a0c-0305e82c3302");

// The cast cuts off what the clock's own tick cannot hold, so the round trip of at(1700000000, 5)
// needs a clock that counts single nanoseconds.
WallTime at(std::int64_t secs, std::int64_t nanos = 0) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(seconds(secs) + std::chrono::nanoseconds(nanos)));
}

// Gives 0 when stat fails, so a missing file fails a comparison with 0600 or 0700.
unsigned mode_of(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

TEST(SessionJson, TheFourMembersInOrderCompactly) {
    struct Case {
        UserSession session;
        std::string json;
    };
    // The last member is the path, which has no key in the JSON and therefore stays empty, so that
    // the value read back compares equal.
    const Case cases[] = {
        {{"jane", std::nullopt, std::nullopt, std::nullopt, {}},
         R"({"user_name":"jane","provider_id":null,"refresh_token":null,"expiration_time":null})"},
        {{"j\"d", 7, "r-1", at(1700000000, 5), {}},
         R"({"user_name":"j\"d","provider_id":7,"refresh_token":"r-1",)"
         R"("expiration_time":{"secs_since_epoch":1700000000,"nanos_since_epoch":5}})"},
    };
    for (const auto& c : cases) {
        const auto json = session_json(c.session);
        ASSERT_TRUE(json);
        EXPECT_EQ(*json, c.json);
        auto back = read_session_json(*json);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, c.session);
    }
    // One second before the epoch cannot be given as an unsigned count of seconds since it, so
    // writing is refused.
    UserSession early{"jane", std::nullopt, std::nullopt, at(-1), {}};
    const auto refused = session_json(early);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), SessionError::Kind::Json);
}

TEST(SessionJson, EveryKeyMayBeMissingAndNoneMayRepeat) {
    struct Case {
        std::string_view text;
        std::optional<UserSession> session;
    };
    // A nullopt marks text that must be refused. Missing keys leave their defaults and the unknown
    // theme is skipped, but the array form goes by position and needs its four elements, so
    // ["jane",3,null] fails. A nanosecond part of 1000000000 is a full second and is refused.
    const Case cases[] = {
        {"{}", UserSession{}},
        {R"({"user_name":"jane","theme":{"x":[1,2]}})",
         UserSession{"jane", std::nullopt, std::nullopt, std::nullopt, {}}},
        {R"(["jane",3,null,[10,20]])", UserSession{"jane", 3, std::nullopt, at(10, 20), {}}},
        {R"(  {"provider_id":-4} )", UserSession{"", -4, std::nullopt, std::nullopt, {}}},
        {R"(["jane",3,null])", std::nullopt},
        {R"({"user_name":"a","user_name":"b"})", std::nullopt},
        {R"({"user_name":"a"} x)", std::nullopt},
        {R"({"provider_id":"7"})", std::nullopt},
        {R"({"expiration_time":{"secs_since_epoch":1}})", std::nullopt},
        {R"({"expiration_time":{"secs_since_epoch":1,"nanos_since_epoch":1000000000}})", std::nullopt},
        {R"({"expiration_time":5})", std::nullopt},
        {R"("jane")", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = read_session_json(c.text);
        ASSERT_EQ(read.has_value(), c.session.has_value()) << c.text;
        if (read) {
            EXPECT_EQ(*read, *c.session) << c.text;
        } else {
            EXPECT_EQ(read.error().kind(), SessionError::Kind::Json) << c.text;
        }
    }
}

class SessionFile : public ::testing::Test {
protected:
    commons::testing::TempDir dir{"session"};
    // The vortaclient directory does not exist yet, so the first save() has to create it. The
    // initializer uses dir, which must stay declared before path.
    fs::path path = dir / "vortaclient" / "session";

    UserSession session(std::string name = "jane") const {
        return UserSession{std::move(name), 3, "refresh-1", at(1800000000), path};
    }
};

TEST_F(SessionFile, SavedPrivateAndLoadedUnderTheSameClient) {
    ASSERT_TRUE(save(session(), kClient));
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path() / kKeyFileName), 0600u);
    EXPECT_EQ(fs::file_size(path.parent_path() / kKeyFileName), kKeySize);
    const auto bytes = commons::testing::read_file(path);
    const auto plaintext = session_json(session()).value();
    // The file is the 12-byte nonce, the ciphertext at the length of the JSON, and 16 more bytes,
    // so a text of 100 bytes gives 128.
    EXPECT_EQ(bytes.size(), 12 + plaintext.size() + 16);
    EXPECT_EQ(bytes.find("refresh-1"), std::string::npos);

    auto loaded = load_file(path, kClient);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, session());

    // A second save keeps the key and draws a new nonce.
    const auto key = commons::testing::read_file(path.parent_path() / kKeyFileName);
    ASSERT_TRUE(save(session("john"), kClient));
    EXPECT_EQ(commons::testing::read_file(path.parent_path() / kKeyFileName), key);
    // The key is the same for both saves, so an equal start would mean two texts encrypted under
    // one key and nonce.
    EXPECT_NE(commons::testing::read_file(path).substr(0, 12), bytes.substr(0, 12));
    EXPECT_EQ(load_file(path, kClient)->user_name, "john");
}

TEST_F(SessionFile, OpensOnlyWithItsKeyClientAndAWholeFile) {
    ASSERT_TRUE(save(session(), kClient));
    const auto whole = commons::testing::read_file(path);
    struct Case {
        std::string name;
        std::function<void()> change;
        commons::Uuid client;
        SessionError::Kind kind;
    };
    const fs::path key = path.parent_path() / kKeyFileName;
    const auto key_bytes = commons::testing::read_file(key);
    auto write = [](const fs::path& to, const std::string& bytes) { std::ofstream(to, std::ios::binary) << bytes; };
    // The cuts sit on the limits: 11 bytes cannot fill the 12-byte nonce and count as Io, while 27
    // fill it but fall one short of the 28 that an empty text would take, so decryption fails.
    // Byte 20 lies past the nonce. The other key has the right length and mode, so it fails only
    // in decryption.
    const Case cases[] = {
        {"another client identifier", [] {}, kOtherClient, SessionError::Kind::Aes},
        {"fewer than 12 bytes", [&] { write(path, whole.substr(0, 11)); }, kClient, SessionError::Kind::Io},
        {"12 to 27 bytes", [&] { write(path, whole.substr(0, 27)); }, kClient, SessionError::Kind::Aes},
        {"one byte changed", [&] { write(path, whole.substr(0, 20) + char(whole[20] ^ 1) + whole.substr(21)); },
         kClient, SessionError::Kind::Aes},
        {"another key", [&] { write(key, std::string(kKeySize, 'k')); }, kClient, SessionError::Kind::Aes},
        {"no key file", [&] { fs::remove(key); }, kClient, SessionError::Kind::Io},
        {"a key others can read", [&] { fs::permissions(key, fs::perms(0644)); }, kClient, SessionError::Kind::Io},
        {"a key of another length", [&] { write(key, key_bytes + "x"); }, kClient, SessionError::Kind::Io},
        {"no session file", [&] { fs::remove(path); }, kClient, SessionError::Kind::Io},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(path, whole);
        write(key, key_bytes);
        // Writing keeps the mode of an existing file, such as the 0644 one case leaves, and a key
        // file created anew after its removal gets its mode from the umask, so the mode must be
        // set again.
        fs::permissions(key, fs::perms(0600));
        c.change();
        const auto loaded = load_file(path, c.client);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind(), c.kind) << loaded.error().message();
    }
    write(path, whole.substr(0, 27));
    write(key, key_bytes);
    EXPECT_EQ(load_file(path, kClient).error().message(), "AES error: decryption failed");
    write(path, whole.substr(0, 11));
    EXPECT_EQ(load_file(path, kClient).error().message(), "failed to fill whole buffer");
}

TEST_F(SessionFile, AFailedSaveKeepsTheSessionBefore) {
    ASSERT_TRUE(save(session(), kClient));
    const auto before = commons::testing::read_file(path);
    auto early = session("john");
    // A time before the epoch has no JSON form, so this save must fail before it touches the file.
    early.expiration_time = at(-5);
    ASSERT_FALSE(save(early, kClient));
    fs::permissions(path.parent_path() / kKeyFileName, fs::perms(0640));
    ASSERT_FALSE(save(session("john"), kClient)) << "a key file others can read is not used";
    // Equal bytes show that nothing was written, since even the same session saved again would
    // start with another nonce.
    EXPECT_EQ(commons::testing::read_file(path), before);
}

TEST_F(SessionFile, RemovedWhenThereAndNoErrorWhenNot) {
    ASSERT_TRUE(save(session(), kClient));
    ASSERT_TRUE(remove_file(path));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(path.parent_path() / kKeyFileName));
    EXPECT_TRUE(remove_file(path)) << "nothing to remove";
    // A directory that is not empty cannot be removed like a file, which gives a real error as
    // opposed to nothing being there.
    fs::create_directories(path / "inside");
    const auto failed = remove_file(path);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), SessionError::Kind::Io);
}

// Varies one input at a time against the same base key, so an input left out of the derivation
// would show as an equal key. The final check repeats the base call, because a key that changed
// between calls could not open a saved file.
TEST(SessionKey, TheSecretTheClientAndTheHostEachChangeTheKey) {
    const std::vector<std::uint8_t> secret(kKeySize, 1);
    const auto key = session_key(secret, kClient, "mac-42");
    EXPECT_NE(session_key(secret, kOtherClient, "mac-42"), key);
    EXPECT_NE(session_key(secret, kClient, "mac-43"), key);
    EXPECT_NE(session_key(std::vector<std::uint8_t>(kKeySize, 2), kClient, "mac-42"), key);
    EXPECT_EQ(session_key(secret, kClient, "mac-42"), key);
}

TEST(SessionKinds, TheSystemUsersKindsNeedNoFile) {
    const auto user = platform::current_user_name();
    const auto plain = load(model::AuthType::SessionUser, kClient);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->user_name, user.name);
    const std::string joined = user.domain ? user.name + "@" + *user.domain : user.name;
    EXPECT_EQ(load(model::AuthType::SessionUserDomain, kClient)->user_name, joined);
    EXPECT_EQ(load(model::AuthType::SessionUpn, kClient)->user_name, joined);
    EXPECT_EQ(domain_user_session().user_name, joined);
}

}  // namespace
}  // namespace zepclient::session
