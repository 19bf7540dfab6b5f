/*
 * Runs the document store against a temporary directory, with fake account queries and a recording
 * key cache in place of the server. The DocStorageTest fixture shares both fakes with the services
 * it passes on, so a test sets the answers, stores or loads, and then inspects the files, the
 * queries asked and the keys filed. SharedFileTest builds on it with a prepared data location, to
 * check which outside paths are served and what start-up leaves in temp. Many tests change the
 * fakes or the files step by step, so the order of their statements matters.
 */
#include "morvik/docstorage/docstorage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "morvik/docstorage/test_support.h"
#include "morvik/zedf/zedf.h"

namespace morvik::docstorage {
namespace {
namespace fs = std::filesystem;
using testing::run;
using Kind = StorageError::Kind;

// A file that cannot be opened reads as an empty string, so a comparison with a known text also
// shows that the file exists.
std::string content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces earlier content. The parent directory must exist, as a failed open is not reported; the
// temporary stream closes at the end of the statement, so the next line sees the full text.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type bits and keeps the permissions, including set-user-id, set-group-id and
    // sticky, so a stray special bit would fail the comparison too.
    return st.st_mode & 07777;
}

// The id starts with 3f, the subdirectory expected in the paths below.
const commons::Uuid kId = *commons::Uuid::parse("3f2a5c1e-0b7d-4e8a-9c61-2d4f8e0a7b13");
const domain::AccountId kAccount(5);
// The key id is not 0, so a header that names it cannot be taken for one sealed with the
// installation key.
const domain::EncryptionKey kServerKey{domain::KeyId(17), kAccount, "server key text", {}};

class DocStorageTest : public ::testing::Test {
protected:
    DocStorageTest() {
        write_text(source_, "%PDF-1.4 a document\n");
        services_.accounts = accounts_;
        services_.keys = cache_;
    }

    StorageLocation location() const { return {data_, kAccount}; }
    fs::path container() const { return document_path(data_ / "private", kId); }
    fs::path plain() const { return document_path(data_ / "documents", kId); }

    StorageResult<fs::path> store() { return run(store_document(kId, source_, location(), services_)); }
    StorageResult<fs::path> load() { return run(load_document(kId, location(), services_)); }

    // Declared before data_ and source_, whose initialisers use it. The data directory itself is
    // not created here, so the first store also shows that the missing levels are made.
    commons::testing::TempDir dir_;
    fs::path data_ = dir_ / "data";
    fs::path source_ = dir_ / "source.pdf";
    std::shared_ptr<testing::FakeAccounts> accounts_ = std::make_shared<testing::FakeAccounts>();
    std::shared_ptr<testing::RecordingKeyCache> cache_ = std::make_shared<testing::RecordingKeyCache>();
    Services services_;
};

TEST(DocumentPath, IsTwoCharactersThenTheIdText) {
    EXPECT_EQ(document_path("/d/temp", kId), fs::path("/d/temp/3f/3f2a5c1e-0b7d-4e8a-9c61-2d4f8e0a7b13.content"));
    EXPECT_EQ(temp_dir("/d"), fs::path("/d/temp"));
}

TEST_F(DocStorageTest, PlainAccountKeepsAByteIdenticalCopy) {
    // With an empty umask the modes checked below come from the store and not from the process.
    // The old mask is put back before the first assertion, because a failed ASSERT leaves the test
    // at once.
    const mode_t old_mask = ::umask(0);
    auto stored = store();
    ::umask(old_mask);
    ASSERT_TRUE(stored) << stored.error().debug_text();
    EXPECT_EQ(*stored, plain());
    EXPECT_EQ(content(plain()), content(source_));
    EXPECT_TRUE(fs::exists(source_));
    EXPECT_FALSE(fs::exists(container()));
    EXPECT_EQ(mode_of(plain()), 0600u);
    EXPECT_EQ(mode_of(plain().parent_path()), 0700u);

    // Storing the same id again must replace the copy, and the load after it must return the plain
    // path itself rather than a copy in temp.
    write_text(source_, "second version");
    ASSERT_TRUE(store());
    EXPECT_EQ(content(plain()), "second version");
    auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, plain());
}

TEST_F(DocStorageTest, EncryptedWithoutServerKeyUsesTheInstallationKey) {
    // Unknown settings must behave just like Encrypted. The second round seals over the container
    // of the first.
    for (auto setting : {StorageEncryption::Encrypted, StorageEncryption::Unknown}) {
        SCOPED_TRACE(static_cast<int>(setting));
        accounts_->encryption = setting;
        // The fake is shared by both rounds, so without this the second would still see the query
        // of the first.
        accounts_->key_queries.clear();
        auto stored = store();
        ASSERT_TRUE(stored) << stored.error().debug_text();
        EXPECT_EQ(*stored, container());
        EXPECT_FALSE(fs::exists(plain())) << "never in the clear";
        EXPECT_EQ(zedf::read_header(container())->key_id, domain::KeyId(0));
        // The installation key is made locally and must not be filed as a key from the server.
        EXPECT_TRUE(cache_->lookup_ids().empty());

        auto loaded = load();
        ASSERT_TRUE(loaded) << loaded.error().debug_text();
        EXPECT_EQ(*loaded, document_path(data_ / "temp", kId));
        EXPECT_EQ(content(*loaded), content(source_));
        // Asked once, to store; key id 0 needs no server.
        EXPECT_EQ(accounts_->key_queries, (std::vector<std::optional<std::int32_t>>{std::nullopt}));
    }
}

TEST_F(DocStorageTest, ServerKeyIsNamedInTheHeaderAndFiledInTheCache) {
    accounts_->encryption = StorageEncryption::Encrypted;
    accounts_->keys[std::nullopt] = kServerKey;
    ASSERT_TRUE(store());
    EXPECT_EQ(zedf::read_header(container())->key_id, domain::KeyId(17));
    // Storing files the key twice: as the account's key for new documents (0) and under its own id
    // (17).
    EXPECT_EQ(cache_->lookup_ids(), (std::vector<std::string>{"5/0", "5/17"}));

    // Loading asks for the header's key by its id.
    accounts_->keys.clear();
    // The fake now answers without a key. That is a successful query, hence KeyNotFound rather
    // than ChannelError.
    auto missing = load();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), StorageError(Kind::KeyNotFound));

    accounts_->keys[17] = kServerKey;
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().debug_text();
    EXPECT_EQ(content(*loaded), content(source_));
    // The failed load filed nothing; the successful one added the key under its own id only.
    EXPECT_EQ(cache_->lookup_ids(), (std::vector<std::string>{"5/0", "5/17", "5/17"}));
    // The store asks without an id, then the failed and the successful load each ask for 17.
    EXPECT_EQ(accounts_->key_queries, (std::vector<std::optional<std::int32_t>>{std::nullopt, 17, 17}));
}

TEST_F(DocStorageTest, FailedQueriesWriteNothing) {
    // One failing query per case: the encryption settings, or the key once the settings have been
    // answered.
    struct Case {
        const char* name;
        QueryResult<StorageEncryption> encryption;
        std::optional<std::string> key_failure;
    };
    // In the first case the store ends before it chooses a form. In the second the Encrypted
    // answer is accepted and the key query fails, so no container may appear.
    const Case cases[] = {
        {"settings", commons::Err{std::string("Channel is offline")}, std::nullopt},
        {"key", StorageEncryption::Encrypted, "Channel receive error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        accounts_->encryption = c.encryption;
        accounts_->key_failure = c.key_failure;
        auto stored = store();
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error(), StorageError(Kind::ChannelError));
        EXPECT_FALSE(fs::exists(plain()));
        EXPECT_FALSE(fs::exists(container()));
    }

    // The settings still say Encrypted from the last case, so this store makes a container that
    // names key 17.
    accounts_->key_failure.reset();
    accounts_->keys[std::nullopt] = kServerKey;
    ASSERT_TRUE(store());
    accounts_->key_failure = "Channel is offline";
    // The header names a key other than 0, so loading needs the server, and its failure must come
    // through as ChannelError.
    EXPECT_EQ(load().error(), StorageError(Kind::ChannelError));
}

TEST_F(DocStorageTest, LoadPrefersThePlainCopyAndNeedsOneForm) {
    // With nothing stored, the plain look-up's own error is dropped and the answer comes from
    // reading the container's header.
    EXPECT_EQ(load().error(), StorageError(Kind::InvalidEncryptedDocument));

    accounts_->encryption = StorageEncryption::Encrypted;
    accounts_->keys[std::nullopt] = kServerKey;
    ASSERT_TRUE(store());
    // Changing the setting does not remove the container, so both forms now exist side by side.
    accounts_->encryption = StorageEncryption::Plain;
    ASSERT_TRUE(store());
    accounts_->key_queries.clear();
    auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, plain());
    // An empty query list shows that the container was not opened with the server's key, although
    // it is there.
    EXPECT_TRUE(accounts_->key_queries.empty()) << "nothing decrypted";

    // Three headers that must be refused: one cut off after three bytes, one with a different
    // fourth letter, and one with the right letters but a 1 in the eighth byte. The explicit
    // length of 16 is needed because the literals contain zero bytes, at the first of which the
    // string would otherwise end.
    for (const std::string& header : {std::string("ZED"), std::string("ZEDX\0\0\0\0\0\0\0\0\0\x10\0\0", 16),
                                      std::string("ZEDF\0\0\0\1\0\0\0\0\0\x10\0\0", 16)}) {
        // Without the plain copy, load has to go to the container. From the second round on there
        // is nothing left to remove, which is no error.
        fs::remove(plain());
        write_text(container(), header);
        EXPECT_EQ(load().error(), StorageError(Kind::InvalidEncryptedDocument));
    }
}

TEST_F(DocStorageTest, DeleteRemovesBothFormsAndAcceptsNeither) {
    accounts_->encryption = StorageEncryption::Encrypted;
    ASSERT_TRUE(store());
    accounts_->encryption = StorageEncryption::Plain;
    ASSERT_TRUE(store());
    // The second round deletes what is already gone and must give the same path and success.
    for (int round = 0; round < 2; ++round) {
        auto deleted = run(delete_document(kId, location()));
        ASSERT_TRUE(deleted) << deleted.error().debug_text();
        EXPECT_EQ(*deleted, container());
        EXPECT_FALSE(fs::exists(plain()));
        EXPECT_FALSE(fs::exists(container()));
    }
}

TEST_F(DocStorageTest, InstallationSecretIsThirtyTwoBytesWrittenOnce) {
    const mode_t old_mask = ::umask(0);
    auto opened = DocumentStore::open(data_);
    ::umask(old_mask);
    ASSERT_TRUE(opened) << opened.error().debug_text();
    const fs::path secret = data_ / "private" / "aad";
    EXPECT_EQ(content(secret).size(), kSecretSize);
    EXPECT_EQ(mode_of(secret), 0600u);
    EXPECT_EQ(mode_of(data_ / "private"), 0700u);
    // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups, so 44
    // characters.
    EXPECT_EQ(opened->secret_text().size(), 44u);
    EXPECT_EQ(opened->installation_key(), (domain::EncryptionKey{domain::KeyId(0), domain::AccountId(0),
                                                                  opened->secret_text(), {}}));
    // The second open finds 32 bytes in the file and must give the same text, or containers sealed
    // after the first open would be lost.
    EXPECT_EQ(DocumentStore::open(data_)->secret_text(), opened->secret_text());

    // Without containers a missing or empty secret is simply written again.
    for (const char* damage : {"remove", "empty"}) {
        if (std::string(damage) == "remove") {
            fs::remove(secret);
        } else {
            write_text(secret, "");
        }
        // A removed file has no size and an empty one has size 0. Neither is a valid secret, and
        // with no container present both lead to a fresh one.
        auto again = DocumentStore::open(data_);
        ASSERT_TRUE(again) << damage;
        EXPECT_EQ(content(secret).size(), kSecretSize);
    }
}

TEST_F(DocStorageTest, DamagedSecretIsReportedWhileContainersExist) {
    accounts_->encryption = StorageEncryption::Encrypted;
    // The container made here is what forbids a new secret in the cases below. No server key is
    // set, so it is sealed with the installation key.
    ASSERT_TRUE(store());
    const fs::path secret = data_ / "private" / "aad";
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: removed
        const char* text;
    };
    // The sizes lie on both sides of the 32 bytes required. For the 40-byte file the message says
    // only "more than 32", because reading stops at 33.
    const Case cases[] = {
        {"missing", std::nullopt, "is missing while encrypted documents exist"},
        {"empty", "", "is damaged (0 bytes instead of 32)"},
        {"short", std::string(31, 'x'), "is damaged (31 bytes instead of 32)"},
        {"long", std::string(40, 'x'), "is damaged (more than 32 bytes instead of 32)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes) write_text(secret, *c.bytes);
        else fs::remove(secret);
        auto opened = DocumentStore::open(data_);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind(), Kind::IoError);
        EXPECT_NE(opened.error().text().find(c.text), std::string_view::npos) << opened.error().text();
        // A refused open must neither create a missing secret nor remove a damaged one.
        EXPECT_EQ(fs::exists(secret), c.bytes.has_value());
        if (c.bytes) {
            EXPECT_EQ(content(secret), *c.bytes) << "left as it was";
        }
        // Both operations need the store: storing because the account is set to Encrypted, loading
        // because there is no plain copy to fall back on.
        EXPECT_FALSE(store());
        EXPECT_FALSE(load());
    }

    // Another valid secret: the additional data differs, so the container no longer opens.
    write_text(secret, std::string(32, 'k'));
    // Opening checks only the length, so these 32 bytes pass. The header still names key id 0, and
    // since the installation key is the secret's text, the key differs as well; the mismatch shows
    // only on decryption.
    auto loaded = load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), StorageError(Kind::DecryptionFailed));
}

TEST_F(DocStorageTest, StorePlainIntoTempAndDeleteFile) {
    const fs::path temp = data_ / "temp";
    // The target directory does not exist yet; store_plain makes it together with the 3f level.
    auto copied = run(store_plain(kId, source_, temp));
    ASSERT_TRUE(copied);
    EXPECT_EQ(content(*copied), content(source_));
    // Its own copy is left alone.
    auto same = run(store_plain(kId, *copied, temp));
    ASSERT_TRUE(same);
    EXPECT_EQ(content(*same), content(source_));

    // The source fails to open before a replacing file is created, so the copy from before must
    // still be there afterwards.
    EXPECT_EQ(run(store_plain(kId, dir_ / "missing", temp)).error().kind(), Kind::IoError);
    EXPECT_EQ(content(*copied), content(source_)) << "a failed copy replaces nothing";

    // The first round removes the copy and the second finds nothing; both return the path.
    for (int round = 0; round < 2; ++round) {
        auto removed = run(delete_file(kId, temp));
        ASSERT_TRUE(removed);
        EXPECT_EQ(*removed, document_path(temp, kId));
        EXPECT_FALSE(fs::exists(*removed));
    }
}

class SharedFileTest : public DocStorageTest {
protected:
    SharedFileTest() {
        // An error_code converts to true on failure, so false means success here. This must come
        // first, because write_text does not create directories.
        EXPECT_FALSE(prepare_directories(data_));
        // Writes private/aad, so that the paths and links to it below are refused for where they
        // lead and not because the file is missing.
        EXPECT_TRUE(DocumentStore::open(data_));
        fs::create_directories(data_ / "documents" / "3f");
        write_text(data_ / "documents" / "3f" / "doc.content", "stored");
        write_text(data_ / "temp" / "job", "spooled");
        write_text(dir_ / "outside", "not ours");
    }
    // Tests move into the data location. This destructor runs before the base fixture's members
    // are destroyed, so the process has left the directory by the time it is removed.
    ~SharedFileTest() override { fs::current_path(cwd_); }

    fs::path cwd_ = fs::current_path();
};

TEST_F(SharedFileTest, OnlyRegularFilesOfDocumentsAndTempAreServed) {
    fs::create_symlink(dir_ / "outside", data_ / "temp" / "link-out");
    fs::create_symlink(data_ / "private" / "aad", data_ / "temp" / "link-secret");
    // Its target lies inside documents, so resolve_shared_file accepts it and returns the target;
    // the other two links lead out of the allowed directories.
    fs::create_symlink(data_ / "documents" / "3f" / "doc.content", data_ / "temp" / "link-in");
    ASSERT_EQ(::mkfifo((data_ / "temp" / "fifo").c_str(), 0600), 0);
    // Relative paths are taken from the working directory, so "job" and "../private/aad" below
    // start from temp.
    fs::current_path(data_ / "temp");

    struct Case {
        fs::path path;
        std::optional<fs::path> resolved;  // none: refused
    };
    const Case cases[] = {
        {data_ / "documents" / "3f" / "doc.content", data_ / "documents" / "3f" / "doc.content"},
        {data_ / "temp" / "job", data_ / "temp" / "job"},
        {"job", data_ / "temp" / "job"},
        {data_ / "temp" / "link-in", data_ / "documents" / "3f" / "doc.content"},
        {data_ / "private" / "aad", std::nullopt},
        {"../private/aad", std::nullopt},
        {data_ / "temp" / ".." / "private" / "aad", std::nullopt},
        {data_ / "temp" / "link-out", std::nullopt},
        {data_ / "temp" / "link-secret", std::nullopt},
        {data_ / "temp" / "fifo", std::nullopt},
        {data_ / "temp", std::nullopt},
        {data_ / "documents" / "3f", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {dir_ / "outside", std::nullopt},
        {data_ / "temp" / "missing", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.native());
        auto resolved = resolve_shared_file(data_, c.path);
        // Must stop the test on a mismatch, as the lines below read the value or the error that
        // this case expects.
        ASSERT_EQ(resolved.has_value(), c.resolved.has_value());
        if (c.resolved) {
            // The temporary directory may itself be reached through a link, so the expected path
            // is resolved before the comparison.
            EXPECT_EQ(*resolved, fs::canonical(*c.resolved));
        } else {
            EXPECT_EQ(resolved.error().kind(), Kind::IoError);
        }
    }
}

// Chunk serving opens what it serves through no link below documents/ and temp/, where the service makes none:
// a link there, to a file or a directory, inside the two or out of them, is refused. The data location itself
// may be reached through a link (a configured path that passes through one, as /tmp does on macOS).
TEST_F(SharedFileTest, OpensOnlyRegularFilesOfDocumentsAndTempThroughNoLink) {
    fs::create_symlink(dir_ / "outside", data_ / "temp" / "link-out");
    fs::create_symlink(data_ / "private" / "aad", data_ / "temp" / "link-secret");
    fs::create_symlink(data_ / "documents" / "3f" / "doc.content", data_ / "temp" / "link-in");
    // Puts a link in the middle of a path instead of at its end, which a check of the last
    // component alone would miss.
    fs::create_symlink(data_ / "documents" / "3f", data_ / "temp" / "dir-link");
    fs::create_symlink(data_ / "private", data_ / "documents" / "private-link");
    fs::create_symlink(data_, dir_ / "data-link");
    ASSERT_EQ(::mkfifo((data_ / "temp" / "fifo").c_str(), 0600), 0);
    // The working directory is usually reported with its links resolved, so a relative path can
    // match the resolved root even when the configured spelling differs.
    fs::current_path(data_ / "temp");

    // The data location varies as well, because the same file may be named through the configured
    // spelling or the resolved one.
    struct Case {
        fs::path data_location;
        fs::path path;
        const char* content;  // none: refused
    };
    const fs::path linked = dir_ / "data-link";
    // The path temp/3f/../job succeeds although temp/3f does not exist, since ".." is applied to
    // the text before anything is opened. With the location set to the link, both the link's
    // spelling and the real path are accepted. The path job/more fails because "job" is not the
    // last component and must therefore open as a directory, and temp with a trailing slash leaves
    // only the root, which is no regular file.
    const Case cases[] = {
        {data_, data_ / "documents" / "3f" / "doc.content", "stored"},
        {data_, data_ / "temp" / "job", "spooled"},
        {data_, "job", "spooled"},
        {data_, data_ / "temp" / "3f" / ".." / "job", "spooled"},
        {linked, linked / "temp" / "job", "spooled"},
        {linked, fs::canonical(data_) / "temp" / "job", "spooled"},
        {data_, linked / "temp" / "job", nullptr},  // a link the configuration does not name
        {data_, data_ / "temp" / "link-in", nullptr},
        {data_, data_ / "temp" / "dir-link" / "doc.content", nullptr},
        {data_, data_ / "documents" / "private-link" / "aad", nullptr},
        {data_, data_ / "temp" / "link-out", nullptr},
        {data_, data_ / "temp" / "link-secret", nullptr},
        {data_, data_ / "private" / "aad", nullptr},
        {data_, "../private/aad", nullptr},
        {data_, data_ / "temp" / ".." / "private" / "aad", nullptr},
        {data_, data_ / "temp" / "fifo", nullptr},
        {data_, data_ / "temp", nullptr},
        {data_, data_ / "temp" / "", nullptr},
        {data_, data_ / "documents" / "3f", nullptr},
        {data_, data_ / "temp" / "job" / "more", nullptr},
        {data_, "/etc/passwd", nullptr},
        {data_, dir_ / "outside", nullptr},
        {data_, data_ / "temp" / "missing", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data_location.native() + " " + c.path.native());
        auto opened = open_shared_file(c.data_location, c.path);
        // The error text is read only when the open failed, since a successful result holds no
        // error.
        ASSERT_EQ(opened.has_value(), c.content != nullptr) << (opened ? "" : opened.error().text());
        if (!c.content) {
            EXPECT_EQ(opened.error().kind(), Kind::IoError);
            continue;
        }
        // Longer than the fixture's texts, so one read at offset 0 gets the whole file and surplus
        // content would show.
        char buffer[16] = {};
        const ssize_t n = ::pread(opened->fd(), buffer, sizeof buffer, 0);
        // A failed read gives -1, which is turned into length 0 instead of being converted to a
        // huge size.
        EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), c.content);
    }
    // The message must name the path as the caller wrote it and not the link's target.
    EXPECT_EQ(std::string(open_shared_file(data_, data_ / "temp" / "link-in").error().text()),
              "Access refused: " + (data_ / "temp" / "link-in").native() + " passes through a link");
}

TEST_F(SharedFileTest, StartUpEmptiesTempAndKeepsTheStores) {
    fs::create_directories(data_ / "temp" / "3f");
    write_text(data_ / "temp" / "3f" / "copy.content", "decrypted");
    fs::create_symlink(dir_ / "outside", data_ / "temp" / "link-out");
    // Widens the mode on purpose, so the check for 0700 at the end proves that an existing
    // directory is corrected.
    fs::permissions(data_ / "temp", fs::perms(0777));

    write_text(data_ / "temp" / "0b7c6f2e-9d41-4c55-8a3e-5f0e2d7c9b14", "a job taken up again");
    write_text(data_ / "temp" / "0b7c6f2e-9d41-4c55-8a3e-5f0e2d7c9b14.job", "its record");

    // Already in sorted order, the shorter name before the same name with ".job", so it can be
    // compared directly with the sorted listing.
    const std::vector<std::string> kept = {"0b7c6f2e-9d41-4c55-8a3e-5f0e2d7c9b14",
                                           "0b7c6f2e-9d41-4c55-8a3e-5f0e2d7c9b14.job"};
    ASSERT_FALSE(prepare_directories(data_, kept));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(data_ / "temp"))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, kept);
    // Without kept names the same two entries go as well: they survived only because they were
    // listed.
    ASSERT_FALSE(prepare_directories(data_));
    EXPECT_TRUE(fs::is_empty(data_ / "temp"));
    // The link in temp was removed as an entry; the file it pointed to must be untouched.
    EXPECT_EQ(content(dir_ / "outside"), "not ours");
    EXPECT_EQ(content(data_ / "documents" / "3f" / "doc.content"), "stored");
    EXPECT_TRUE(fs::exists(data_ / "private" / "aad"));
    for (const char* name : {"documents", "private", "temp"}) EXPECT_EQ(mode_of(data_ / name), 0700u) << name;
}

}  // namespace
}  // namespace morvik::docstorage
