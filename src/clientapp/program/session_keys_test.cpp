/*
 * Runs prepare() and commit() against real files in temporary directories and checks both the
 * results and what is left on disk. The cases cover a first pair, an abandoned one, a data
 * location that lacks passage or cannot be made, broken pairs, and the renewal of a whole one.
 * Small helpers build the configuration and read back modes, directory listings and the public
 * half of a stored seed. A prepare() result has two layers to check: the outer one is false on an
 * error, the inner one is empty when the existing pair is kept.
 */
#include "clientapp/program/session_keys.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clientapp/core/test_support.h"
#include "zepipc/model/session_signature.h"

namespace zepmorvik::session_keys {
namespace {
namespace fs = std::filesystem;
using zepipc::model::SigningKey;
using zepmorvik::test::read_file;
using zepmorvik::test::TempDir;
using zepmorvik::test::write_file;

// Two pairs of RFC 8032's test vectors 1 and 2: seed and public half.
constexpr std::string_view kSeed1 = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kPublic1 = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// Valid as a key but not the partner of kSeed1, which is what the mismatch case needs.
constexpr std::string_view kPublic2 = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// Without a key the defaults' session_verifying_key is left as it is, which the tests use as the
// missing public half.
config::CoreConfiguration configuration(const fs::path& data, std::optional<std::string_view> key) {
    auto c = config::CoreConfiguration::defaults();
    c.data_location = data;
    if (key) c.session_verifying_key = std::string(*key);
    return c;
}

// The mask leaves the permission bits and drops the file type, so results compare directly with
// values such as 0644.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Includes names that start with a dot, so a leftover temporary seed is seen. Sorted because
// directory iteration has no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The public half of the seed the file holds, as the apps read it.
std::string public_half_of_file(const fs::path& path) {
    std::string text = read_file(path);
    // 64 digits and the line end.
    EXPECT_EQ(text.size(), 65u);
    EXPECT_EQ(text.back(), '\n');
    text.pop_back();
    auto key = SigningKey::from_hex(text);
    EXPECT_TRUE(key) << text;
    return key ? key->verifying_key().to_hex() : std::string();
}

// Follows a first installation from end to end: prepare, commit, then a second prepare with the
// saved public half, which has to find the pair whole.
TEST(SessionKeys, WithNeitherHalfANewPairWaitsBesideItsPlaceUntilCommitted) {
    const TempDir dir;
    const auto data = dir / "data";  // made for the seed
    auto pair = prepare(configuration(data, std::nullopt), false);
    ASSERT_TRUE(pair) << pair.error();
    ASSERT_TRUE(*pair);
    const auto seed = data / "session-signing.key";
    EXPECT_EQ((*pair)->seed_file(), seed);
    EXPECT_FALSE(fs::exists(seed)) << "nothing in place before the configuration names the public half";
    // The one entry is the temporary seed, as the final name was just shown to be absent.
    EXPECT_EQ(names_in(data).size(), 1u);

    ASSERT_TRUE((*pair)->commit());
    EXPECT_EQ(names_in(data), std::vector<std::string>{"session-signing.key"});
    EXPECT_EQ(public_half_of_file(seed), (*pair)->public_hex());
    EXPECT_EQ(mode_of(seed), 0644u) << "every user's app reads it; nobody else writes it";
    EXPECT_EQ(mode_of(data) & 011, 011u) << "others may pass through the data location to the seed";

    // The pair is there now, and kept.
    auto again = prepare(configuration(data, (*pair)->public_hex()), false);
    ASSERT_TRUE(again) << again.error();
    // No error and no pair: there is nothing to commit.
    EXPECT_FALSE(*again);
}

TEST(SessionKeys, AnUncommittedPairLeavesNothing) {
    const TempDir dir;
    {
        // The inner scope destroys the pair before the directory is listed; its destructor is what
        // removes the temporary file.
        auto pair = prepare(configuration(dir.path(), std::nullopt), false);
        ASSERT_TRUE(pair && *pair);
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(SessionKeys, ADataLocationWithoutPassageGetsItAndOneThatCannotBeMadeIsAnError) {
    const TempDir dir;
    const auto data = dir / "private";
    fs::create_directory(data);
    ::chmod(data.c_str(), 0700);
    auto pair = prepare(configuration(data, std::nullopt), false);
    ASSERT_TRUE(pair && *pair);
    // 0700 with the two execute bits 0011 added gives 0711.
    EXPECT_EQ(mode_of(data), 0711u) << "passage, no listing";

    // A plain file in the middle of the path stops the directory from being made even for root,
    // whom missing permissions would not stop. Reading the seed there fails with ENOTDIR, which
    // counts as missing, so prepare() gets as far as creating the directory.
    write_file(dir / "file", "");
    auto blocked = prepare(configuration(dir / "file" / "data", std::nullopt), false);
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().find("cannot create the data location " + (dir / "file" / "data").string()),
              std::string::npos)
        << blocked.error();
}

// Each case is tried twice with the same configuration: first without `renew`, where it must be
// refused and the directory stay unchanged, then with it, where a new pair must replace whatever
// was there.
TEST(SessionKeys, ABrokenPairIsAnErrorThatChangesNothingUntilANewPairIsAsked) {
    struct Case {
        const char* what;
        std::optional<std::string_view> configured;
        std::optional<std::string> file;  // the seed file's text; none: no file
        std::string problem;
    };
    const std::string seed = std::string(kSeed1) + "\n";
    const Case cases[] = {
        {"the seed is missing", kPublic1, std::nullopt, "the configuration has a session-verifying-key, but "},
        {"the public half is missing", std::nullopt, seed,
         "is there, but the configuration has no session-verifying-key"},
        {"the seed is no key", kPublic1, "not a key\n", "cannot be used: it does not hold 64 hexadecimal digits"},
        {"the public half is no key", "00", seed,
         "the configuration's session-verifying-key is not an Ed25519 public key"},
        {"the halves do not match", kPublic2, seed, "the configuration's session-verifying-key is not the public half"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir dir;
        const auto path = dir / "session-signing.key";
        if (c.file) write_file(path, *c.file);
        const auto config = configuration(dir.path(), c.configured);

        auto refused = prepare(config, false);
        ASSERT_FALSE(refused);
        // Only part of the message is compared, since some of the messages also contain the
        // temporary directory's path.
        EXPECT_NE(refused.error().find(c.problem), std::string::npos) << refused.error();
        EXPECT_NE(refused.error().find("`vortad register --new-session-keys` makes a new pair"), std::string::npos);
        EXPECT_EQ(fs::exists(path), c.file.has_value());
        if (c.file) {
            EXPECT_EQ(read_file(path), *c.file);
        }
        EXPECT_EQ(names_in(dir.path()).size(), c.file ? 1u : 0u) << "no temporary file";

        auto renewed = prepare(config, true);
        ASSERT_TRUE(renewed && *renewed);
        ASSERT_TRUE((*renewed)->commit());
        EXPECT_EQ(public_half_of_file(path), (*renewed)->public_hex());
        // The renewed pair is freshly generated, not derived from the seed that lay there.
        EXPECT_NE((*renewed)->public_hex(), kPublic1);
    }
}

// The old file differs from a new one in both its line end and its mode, so the checks after the
// commit can tell a replaced file from one that was rewritten in place.
TEST(SessionKeys, AMatchingPairIsKeptAndANewOneReplacesItsSeedWhole) {
    const TempDir dir;
    const auto path = dir / "session-signing.key";
    write_file(path, std::string(kSeed1) + "\r\n");  // white space after the digits, as the apps accept it
    ::chmod(path.c_str(), 0600);

    auto kept = prepare(configuration(dir.path(), kPublic1), false);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_FALSE(*kept);

    // `renew` makes a new pair although the present one matches.
    auto renewed = prepare(configuration(dir.path(), kPublic1), true);
    ASSERT_TRUE(renewed && *renewed);
    EXPECT_EQ(read_file(path), std::string(kSeed1) + "\r\n") << "the old seed stays until the commit";
    ASSERT_TRUE((*renewed)->commit());
    EXPECT_EQ(public_half_of_file(path), (*renewed)->public_hex());
    EXPECT_EQ(mode_of(path), 0644u) << "a new file, not the old one's mode";
}

// Only computes the path, so nothing is created in the real default directory.
TEST(SessionKeys, AnEmptyDataLocationStandsForTheDefault) {
    auto c = config::CoreConfiguration::defaults();
    c.data_location.clear();
    EXPECT_EQ(seed_path(c), fs::path("/Library/vortad/session-signing.key"));
}

}  // namespace
}  // namespace zepmorvik::session_keys
