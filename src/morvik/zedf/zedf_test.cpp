/*
 * Tests the container format end to end: the exact header bytes, the chunk sizes, the reaction to
 * damage, and what is left on disk. The fixture seals through files in a fresh temporary directory
 * and hands containers around as byte vectors, so a test can alter bytes before opening them.
 * Fixed expected bytes and sizes pin the stored layout, which a round trip alone would not do.
 */
#include "morvik/zedf/zedf.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace morvik::zedf {
namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
Bytes random_bytes(std::size_t n, unsigned seed = 7) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

const domain::EncryptionKey kKey{domain::KeyId(17), domain::AccountId(5), "account key text", {}};
const std::string kAadText = "c2VjcmV0IHNlY3JldCBzZWNyZXQgc2VjcmV0IHNlY3I=";
// Views the characters of kAadText, which is defined above it and so is initialized first.
const std::span<const std::uint8_t> kAad(reinterpret_cast<const std::uint8_t*>(kAadText.data()), kAadText.size());

class ZedfTest : public ::testing::Test {
protected:
    fs::path path(const char* name) const { return dir_.path() / name; }

    // Seals `plain` and returns the container's bytes.
    Bytes seal(const Bytes& plain) {
        write_file(path("plain"), plain);
        auto written = write(kKey, kAad, path("plain"), path("container"));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper must
        // return bytes.
        EXPECT_TRUE(written) << written.error().debug_text();
        return read_file(path("container"));
    }

    // The output goes two levels down in "out/ab", which the fixture does not make, so a
    // successful open also shows that read() creates missing directories.
    commons::Result<fs::path, StorageError> open_bytes(const Bytes& container,
                                                       const domain::EncryptionKey& key = kKey,
                                                       std::span<const std::uint8_t> aad = kAad) {
        write_file(path("opened"), container);
        return read(key, aad, path("opened"), path("out") / "ab" / "doc.content");
    }

    commons::testing::TempDir dir_;
};

// Uses the well-known SHA-256 test value for "abc", which shows that the text's bytes are hashed
// as they are.
TEST(ZedfKey, IsSha256OfTheKeyText) {
    const auto key = derive_key("abc");
    const Bytes expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                            0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(Bytes(key.begin(), key.end()), expected);
}

TEST_F(ZedfTest, HeaderCarriesMagicVersionKeyIdAndChunkSize) {
    const Bytes container = seal({});
    // The key id 17 appears as 0x11 and the chunk size 1048576 as 00 10 00 00. The plain file is
    // empty, so no chunk follows.
    const Bytes expected = {'Z', 'E', 'D', 'F', 0, 0, 0, 0, 0, 0, 0, 0x11, 0x00, 0x10, 0x00, 0x00};
    EXPECT_EQ(container, expected);

    domain::EncryptionKey negative = kKey;
    // A negative id must survive the trip through the unsigned header field.
    negative.id = domain::KeyId(-2);
    write_file(path("plain"), {1, 2, 3});
    ASSERT_TRUE(write(negative, kAad, path("plain"), path("negative")));
    auto header = read_header(path("negative"));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->key_id, domain::KeyId(-2));
    EXPECT_EQ(header->chunk_size, kChunkSize);
}

TEST_F(ZedfTest, RoundTripsEverySizeWithTheExpectedChunkLayout) {
    struct Case {
        std::size_t plain;
        std::size_t container;
    };
    // Each chunk adds 28 bytes, a 12-byte nonce and a 16-byte tag. One byte over a full chunk
    // starts a second: 16 + 28 + 1048576 + 28 + 1 = 1048649.
    const Case cases[] = {
        {0, 16},
        {1, 16 + 28 + 1},
        {1048576, 16 + 28 + 1048576},
        {1048577, 16 + 28 + 1048576 + 28 + 1},
        {3 * 1048576 + 5, 16 + 3 * (28 + 1048576) + 28 + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        const Bytes plain = random_bytes(c.plain);
        const Bytes container = seal(plain);
        EXPECT_EQ(container.size(), c.container);
        auto opened = open_bytes(container);
        ASSERT_TRUE(opened) << opened.error().debug_text();
        EXPECT_EQ(read_file(*opened), plain);
    }
}

TEST_F(ZedfTest, EachContainerHasFreshNonces) {
    const Bytes plain = random_bytes(5000);
    const Bytes first = seal(plain);
    const Bytes second = seal(plain);
    EXPECT_NE(first, second);
    // The headers are equal, so the difference found above lies in the chunks.
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + kHeaderSize, second.begin()));
    for (const Bytes& container : {first, second}) {
        auto opened = open_bytes(container);
        ASSERT_TRUE(opened);
        EXPECT_EQ(read_file(*opened), plain);
    }
}

TEST_F(ZedfTest, DamagedContainersFailAndLeaveNoPlaintext) {
    const Bytes good = seal(random_bytes(1048576 + 100));
    // Offset where the second chunk starts: 16 + 12 + 1048576 + 16 = 1048620.
    const std::size_t second_chunk = kHeaderSize + kNonceSize + kChunkSize + kTagSize;
    struct Case {
        const char* name;
        std::size_t offset;  // the byte flipped
    };
    // Flipping 0x40 turns the version at byte 7 from 0 into 64, and at byte 12 the chunk size into
    // 0x40100000, far above the limit. The later cases reach the tag check.
    const Case flips[] = {
        {"magic", 0},
        {"version", 7},
        {"chunk size above the limit", 12},
        {"first nonce", kHeaderSize},
        {"first ciphertext", kHeaderSize + kNonceSize + 1000},
        {"first tag", second_chunk - 1},
        {"second nonce", second_chunk + 3},
        {"last byte of the last tag", good.size() - 1},
    };
    for (const auto& c : flips) {
        SCOPED_TRACE(c.name);
        Bytes damaged = good;
        damaged[c.offset] ^= 0x40;
        auto opened = open_bytes(damaged);
        ASSERT_FALSE(opened);
        // Equality also compares the transient reason, so damage must not be reported as something
        // a later try could cure.
        EXPECT_EQ(opened.error(), StorageError(StorageError::Kind::DecryptionFailed));
        // When the second chunk is damaged, the first has already been written to the temporary
        // file; the destination must still not appear.
        EXPECT_FALSE(fs::exists(path("out") / "ab" / "doc.content"));
    }

    // Leaves 27 bytes of the second chunk, one less than a nonce and a tag need.
    const Bytes cut_in_last_chunk(good.begin(), good.begin() + second_chunk + 27);
    EXPECT_FALSE(open_bytes(cut_in_last_chunk));
    // The last chunk is now 127 bytes, so the reader takes 99 as data and the final 16 as the tag,
    // which cannot match.
    const Bytes cut_in_tag(good.begin(), good.end() - 1);
    EXPECT_FALSE(open_bytes(cut_in_tag));

    domain::EncryptionKey other_key = kKey;
    other_key.key = "another text";
    EXPECT_FALSE(open_bytes(good, other_key));
    const std::string other_aad = "another installation";
    EXPECT_FALSE(open_bytes(good, kKey,
                            std::span(reinterpret_cast<const std::uint8_t*>(other_aad.data()), other_aad.size())));
    EXPECT_FALSE(fs::exists(path("out") / "ab" / "doc.content"));
}

// The format has no chunk index or count: what it cannot detect is pinned here so that a change of the
// layout is a deliberate one.
TEST_F(ZedfTest, ChunkBoundaryCutsAndSwapsGoUnnoticed) {
    const Bytes plain = random_bytes(2 * 1048576 + 10);
    const Bytes good = seal(plain);
    const std::size_t chunk = kNonceSize + kChunkSize + kTagSize;

    // The cut falls right after the first chunk, so the reader sees an ordinary end of file.
    const Bytes cut(good.begin(), good.begin() + kHeaderSize + chunk);
    auto opened = open_bytes(cut);
    ASSERT_TRUE(opened);
    EXPECT_EQ(read_file(*opened), Bytes(plain.begin(), plain.begin() + kChunkSize));

    Bytes swapped = good;
    // Both swapped chunks are full size, so the boundaries stay in place, and each brings its own
    // nonce and tag under the same additional data.
    std::swap_ranges(swapped.begin() + kHeaderSize, swapped.begin() + kHeaderSize + chunk,
                     swapped.begin() + kHeaderSize + chunk);
    opened = open_bytes(swapped);
    ASSERT_TRUE(opened);
    Bytes expected(plain.begin() + kChunkSize, plain.begin() + 2 * kChunkSize);
    expected.insert(expected.end(), plain.begin(), plain.begin() + kChunkSize);
    expected.insert(expected.end(), plain.begin() + 2 * kChunkSize, plain.end());
    EXPECT_EQ(read_file(*opened), expected);
}

TEST_F(ZedfTest, ChunkSizeLimitIsTenMebibytes) {
    for (std::uint32_t size : {kMaxChunkSize, kMaxChunkSize + 1}) {
        SCOPED_TRACE(size);
        // The first 12 header bytes; the loop appends the size, most significant byte first, so
        // 10485760 becomes 00 A0 00 00. With no chunks after it, the size check alone decides: at
        // the limit the container opens as an empty document.
        Bytes header = {'Z', 'E', 'D', 'F', 0, 0, 0, 0, 0, 0, 0, 0};
        for (int shift : {24, 16, 8, 0}) header.push_back(static_cast<std::uint8_t>(size >> shift));
        EXPECT_EQ(open_bytes(header).has_value(), size == kMaxChunkSize);
    }
}

TEST_F(ZedfTest, FailedWriteKeepsThePreviousContainer) {
    const Bytes before = seal(random_bytes(300));
    auto failed = write(kKey, kAad, path("missing source"), path("container"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), StorageError(StorageError::Kind::EncryptionFailed));
    EXPECT_EQ(read_file(path("container")), before);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) ++entries;
    // The entries are "plain" and "container" from seal(); a leftover temporary file would make a
    // third.
    EXPECT_EQ(entries, 2u) << "only the plain file and the container";

    // Unlike read(), write() does not create the destination's directory.
    EXPECT_FALSE(write(kKey, kAad, path("plain"), path("no such dir") / "container"));
}

TEST_F(ZedfTest, OutputIsReadableByTheOwnerOnly) {
    // With no umask to remove bits, the modes checked are the ones the code itself asks for.
    const mode_t old_mask = ::umask(0);
    seal(random_bytes(10));
    auto opened = open_bytes(read_file(path("container")));
    ::umask(old_mask);
    ASSERT_TRUE(opened);
    for (const fs::path& file : {path("container"), *opened}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    // The directory was made by read(), so it must have the private mode as well.
    struct stat st {};
    ASSERT_EQ(::stat((path("out") / "ab").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ZedfTest, HeaderReadingTellsWhatIsWrong) {
    struct Case {
        Bytes bytes;
        HeaderError error;
    };
    // Each case breaks one thing: 7 bytes are too few despite the right magic, then comes a wrong
    // fourth letter, then version 1.
    const Case cases[] = {
        {{'Z', 'E', 'D', 'F', 0, 0, 0}, HeaderError::Unreadable},
        {{'Z', 'E', 'D', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}, HeaderError::BadMagic},
        {{'Z', 'E', 'D', 'F', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x10, 0, 0}, HeaderError::BadVersion},
    };
    for (const auto& c : cases) {
        write_file(path("header"), c.bytes);
        auto header = read_header(path("header"));
        ASSERT_FALSE(header);
        EXPECT_EQ(header.error(), c.error);
    }
    // A missing file gives the same error as a short one.
    EXPECT_EQ(read_header(path("none")).error(), HeaderError::Unreadable);
}

}  // namespace
}  // namespace morvik::zedf
