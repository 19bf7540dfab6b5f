/*
 * Runs storage intents through handle_intent against a real document store in a temporary
 * directory, with the server's answers, the account settings and the chunk channel replaced by
 * fakes. Each test arranges the fakes' fields, runs one or more intents to their end, and compares
 * the done item, the files on disk and the queries recorded in order. The fixture keeps shared
 * pointers to the same fakes that its Backends hold, so a change made between two intents takes
 * effect on the next one. A last test checks file_uri by itself, including the way back through
 * path_from_uri.
 */
#include "morvik/serviceutil/storage.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "domain/model/debug_text.h"
#include "morvik/docstorage/test_support.h"
#include "morvik/serviceutil/test_support.h"

namespace morvik::serviceutil::storage {
namespace {
namespace fs = std::filesystem;
using docstorage::testing::run;

// The numbers reappear in the recorded calls: "find_storage_for_service 12", "get_document_uri 5
// 40".
const domain::ServiceId kOwnService(12);
const domain::ServiceId kOtherService(40);
const domain::AccountId kAccount(5);
// parse gives an optional-like result that is dereferenced unchecked, so these literals have to
// stay well-formed.
const commons::Uuid kStorageUuid = *commons::Uuid::parse("11111111-2222-3333-4444-555555555555");
const commons::Uuid kOtherServer = *commons::Uuid::parse("00000008-0008-0008-0008-000000000042");

// Answers from its fields; records the writes it was asked for.
class FakeQueries final : public StorageQueries {
public:
    // Empty by default, so a test that retrieves a document has to set it; otherwise it gets
    // "Document not found!".
    QueryResult<std::optional<domain::Document>> document = std::optional<domain::Document>();
    // The default holder is the service under test, which selects the local route; tests of the
    // download route switch to kOtherService.
    QueryResult<std::optional<domain::ServiceId>> holder = std::optional(kOwnService);
    QueryResult<std::optional<commons::Uuid>> server = std::optional(kOtherServer);
    // A download succeeds only if the fake server's files have an entry under this same address.
    QueryResult<std::string> uri = std::string("file:///srv/other/doc.pdf");
    QueryResult<std::optional<domain::Storage>> storage =
        std::optional(domain::Storage{domain::StorageId(3), "local", domain::StorageType::File, kStorageUuid, "", {}, {}});
    // Shared by the three writing queries: add, update and set status.
    QueryResult<void> write_result;

    // Tests compare this list whole or by its ends. The look-ups of the holder and of a service's
    // server are left out of it, so they do not show up in the expected sequences.
    std::vector<std::string> calls;

    asio::awaitable<QueryResult<std::optional<domain::Document>>> find_document(commons::Uuid, bool only_active) override {
        calls.push_back(fmt::format("find_document only_active={}", only_active));
        co_return document;
    }
    asio::awaitable<QueryResult<std::optional<domain::ServiceId>>> find_storage_service_for_document(commons::Uuid) override {
        co_return holder;
    }
    asio::awaitable<QueryResult<std::optional<commons::Uuid>>> find_server_for_service(domain::ServiceId) override {
        co_return server;
    }
    // Records the account and the service but not the document, hence "get_document_uri 5 40".
    asio::awaitable<QueryResult<std::string>> get_document_uri(domain::AccountId account, commons::Uuid,
                                                               domain::ServiceId service) override {
        calls.push_back(fmt::format("get_document_uri {} {}", account.value, service.value));
        co_return uri;
    }
    void request_temporary_delete(domain::ServiceId service, commons::Uuid document) override {
        calls.push_back(fmt::format("request_temporary_delete {} {}", service.value, document));
    }
    asio::awaitable<QueryResult<std::optional<domain::Storage>>> find_storage_for_service(domain::ServiceId service) override {
        calls.push_back(fmt::format("find_storage_for_service {}", service.value));
        co_return storage;
    }
    asio::awaitable<QueryResult<void>> add_document(domain::Document document, commons::Uuid storage_id) override {
        calls.push_back(fmt::format("add_document {} {}", document.uuid, storage_id));
        co_return write_result;
    }
    asio::awaitable<QueryResult<void>> update_document(domain::Document document, commons::Uuid storage_id) override {
        calls.push_back(fmt::format("update_document {} {}", document.uuid, storage_id));
        co_return write_result;
    }
    // The status is recorded as its number; DocumentStatus::Deleted shows up as 2.
    asio::awaitable<QueryResult<void>> set_document_status(commons::Uuid document, domain::DocumentStatus status) override {
        calls.push_back(fmt::format("set_document_status {} {}", document, static_cast<int>(status)));
        co_return write_result;
    }
};

// A file that cannot be opened reads as an empty string, so a test that cares about the difference
// has to check for existence as well.
std::string content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces earlier content. The stream is a temporary that closes at the end of the statement, so
// the file is complete when the function returns.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The complete expected item, so a comparison covers the status code as well as the message. The
// transient reason is not part of it and needs handle_done.
domain::DoneItem failed(std::string message) {
    return domain::DoneItem::storage(
        domain::DoneResult(domain::WorkItemStatus{domain::WorkItemStatusCode::StatusError, std::move(message)}));
}

domain::DoneItem succeeded(domain::IntentResult result) {
    return domain::DoneItem::storage(domain::DoneResult(std::move(result)));
}

// Gives each test its own data directory with a job file in temp that serves as the source of adds
// and updates. Member order matters: data_ and temp_ are initialised from dir_, and the
// constructor body uses all of them.
class StorageServiceTest : public ::testing::Test {
protected:
    StorageServiceTest() {
        // A false value here means that no error came back. This has to precede the job file,
        // because an ofstream does not create missing directories.
        EXPECT_FALSE(docstorage::prepare_directories(data_));
        document_.uuid = commons::Uuid::new_v4();
        document_.document_name = "report.pdf";
        write_text(temp_ / "job", "%PDF job bytes");
        backends_.data_location = data_;
        backends_.queries = queries_;
        // Shares accounts_, so a test can change the encryption setting or make the query fail
        // after the fixture is built.
        backends_.store = {accounts_, std::make_shared<docstorage::testing::RecordingKeyCache>()};
        backends_.channel = server_;
    }

    // Blocks until the intent is done and keeps the transient reason, which handle drops.
    WorkDone handle_done(domain::Intent intent) {
        return run(handle_intent(kOwnService, std::move(intent), backends_));
    }
    domain::DoneItem handle(domain::Intent intent) { return handle_done(std::move(intent)).item; }

    // These three name where one document may lie: as a plain file, as an encrypted container, and
    // as a copy in temp. All are laid out by document_path from the same id, so they differ in the
    // root directory alone.
    fs::path stored_plain() const { return docstorage::document_path(data_ / "documents", document_.uuid); }
    fs::path stored_container() const { return docstorage::document_path(data_ / "private", document_.uuid); }
    fs::path temp_copy() const { return docstorage::document_path(temp_, document_.uuid); }

    // Puts the job file into the store directly, without going through an intent, so no query is
    // recorded. The encryption setting stays in force afterwards. A failed ASSERT_TRUE leaves this
    // helper only; the calling test carries on.
    void store_locally(docstorage::StorageEncryption encryption) {
        accounts_->encryption = encryption;
        ASSERT_TRUE(run(docstorage::store_document(document_.uuid, temp_ / "job", {data_, kAccount}, backends_.store)));
    }

    // The last field is only_active, which the tests expect to see passed on to find_document.
    domain::Intent retrieve() const {
        return domain::RetrieveDocumentIntent{kAccount, domain::ProviderId(1), document_.uuid, true};
    }
    // Needs an item that holds a retrieve or get-uri result: std::get throws on anything else,
    // which is why callers first assert the kind. The reference points into item, so item has to
    // outlive it.
    const std::string& uri_of(const domain::DoneItem& item) const {
        const auto& result = std::get<domain::IntentResult>(*item.result());
        if (const auto* r = std::get_if<domain::RetrieveDocumentIntentResult>(&result)) return r->uri;
        return std::get<domain::GetDocumentUriIntentResult>(result).uri;
    }

    commons::testing::TempDir dir_;
    fs::path data_ = dir_ / "data";
    fs::path temp_ = data_ / "temp";
    domain::Document document_;
    std::shared_ptr<FakeQueries> queries_ = std::make_shared<FakeQueries>();
    std::shared_ptr<docstorage::testing::FakeAccounts> accounts_ = std::make_shared<docstorage::testing::FakeAccounts>();
    std::shared_ptr<testing::FakeServer> server_ = std::make_shared<testing::FakeServer>();
    Backends backends_;
};

// Includes a default-constructed intent besides kinds that belong to other services, so both end
// in the default case.
TEST_F(StorageServiceTest, OtherIntentsAreUnsupported) {
    const domain::Intent intents[] = {
        domain::Intent(),
        domain::PrintOutputIntent{},
        domain::AuthUserIntent{},
        domain::EmailMessageSendIntent{},
    };
    for (const auto& intent : intents) EXPECT_EQ(handle(intent), failed("Unsupported intent!"));
}

TEST_F(StorageServiceTest, RetrieveOfAnEncryptedLocalDocumentAnswersItsDecryptedCopy) {
    store_locally(docstorage::StorageEncryption::Encrypted);
    // store_locally puts only the file in place; the database answer has to be arranged
    // separately.
    queries_->document = std::optional(document_);
    const auto done = handle(retrieve());
    ASSERT_EQ(done.result()->kind(), domain::DoneResult::Kind::IntentResult) << fmt::format("{}", done);
    // Expects the path unescaped, which holds as long as the temporary directory's name contains
    // nothing that file_uri escapes.
    EXPECT_EQ(uri_of(done), "file://" + temp_copy().native());
    EXPECT_EQ(content(temp_copy()), "%PDF job bytes");
    // The record has to come back exactly as the query gave it.
    EXPECT_EQ(std::get<domain::RetrieveDocumentIntentResult>(std::get<domain::IntentResult>(*done.result())).document,
              document_);
    EXPECT_EQ(queries_->calls.front(), "find_document only_active=true");
}

TEST_F(StorageServiceTest, RetrieveFromAnotherStorageServiceDownloadsIt) {
    queries_->document = std::optional(document_);
    // This one change moves the retrieval from the local store to the download route.
    queries_->holder = std::optional(kOtherService);
    // The key equals the default of FakeQueries::uri, the address the holder is said to have
    // handed out.
    server_->files["file:///srv/other/doc.pdf"] = {'r', 'e', 'm', 'o', 't', 'e'};
    const auto done = handle(retrieve());
    ASSERT_EQ(done.result()->kind(), domain::DoneResult::Kind::IntentResult) << fmt::format("{}", done);
    EXPECT_EQ(uri_of(done), "file://" + temp_copy().native());
    EXPECT_EQ(content(temp_copy()), "remote");
    // Chunk requests must go to the server found for the holder's service, not to the service
    // under test.
    EXPECT_EQ(server_->requests.front().target_host, kOtherServer);
    // The order is part of the check: the holder is asked to drop its copy after it was asked for
    // the address. No storage look-up or write appears, since a retrieval records nothing.
    EXPECT_EQ(queries_->calls,
              (std::vector<std::string>{"find_document only_active=true", "get_document_uri 5 40",
                                        fmt::format("request_temporary_delete 40 {}", document_.uuid)}));
    // Only the copy stays: the download itself is gone.
    std::size_t files = 0;
    // Adds 1 for a regular file and 0 for a directory. The walk is recursive because document
    // copies may lie in subdirectories of temp.
    for (const auto& entry : fs::recursive_directory_iterator(temp_)) files += entry.is_regular_file();
    EXPECT_EQ(files, 2u) << "the job and the copy";
}

// The cases follow the order of the steps in retrieve_document. Each one lets the earlier steps
// succeed and breaks the next, so the message shows how far the retrieval got.
TEST_F(StorageServiceTest, RetrieveFailuresNameTheStepThatFailed) {
    struct Case {
        const char* name;
        std::function<void(FakeQueries&, testing::FakeServer&)> setup;
        const char* message;
    };
    const Case cases[] = {
        {"no document", [](FakeQueries& q, auto&) { q.document = std::optional<domain::Document>(); },
         "Document not found!"},
        {"document query failed", [](FakeQueries& q, auto&) { q.document = commons::Err{std::string("Channel is offline")}; },
         "Document not found!"},
        {"no holder", [](FakeQueries& q, auto&) { q.holder = std::optional<domain::ServiceId>(); },
         "Storage service not found!"},
        {"not stored here", [](auto&, auto&) {}, "Cannot get document from local storage!"},
        {"server query failed",
         [](FakeQueries& q, auto&) {
             // From here on the holder is the other service, since the local route would not reach
             // these steps.
             q.holder = std::optional(kOtherService);
             q.server = commons::Err{std::string("Channel receive error")};
         },
         "Channel receive error"},
        {"no server",
         [](FakeQueries& q, auto&) {
             q.holder = std::optional(kOtherService);
             q.server = std::optional<commons::Uuid>();
         },
         "Cannot retrieve server for service!"},
        {"no uri",
         [](FakeQueries& q, auto&) {
             q.holder = std::optional(kOtherService);
             q.uri = commons::Err{std::string("Service work failed")};
         },
         "Error while retrieving document uri!"},
        {"download failed", [](FakeQueries& q, auto&) { q.holder = std::optional(kOtherService); },
         "Error downloading file!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *queries_ = FakeQueries();
        // The reset assigns into the existing object, because backends_ holds a pointer to it. The
        // document is set before the case's setup runs, so that the first two cases can take it
        // away again.
        queries_->document = std::optional(document_);
        c.setup(*queries_, *server_);
        EXPECT_EQ(handle(retrieve()), failed(c.message));
    }
}

// Covers a source given as a URI and as a bare path, then an add without a source, then an update.
TEST_F(StorageServiceTest, AddStoresTheNamedLocalFileAndRecordsIt) {
    const std::optional<std::string> sources[] = {"file://" + (temp_ / "job").native(), (temp_ / "job").native()};
    for (const auto& source : sources) {
        SCOPED_TRACE(*source);
        // Without the removal, the second round would pass on the file left by the first.
        fs::remove(stored_plain());
        queries_->calls.clear();
        const auto done = handle(domain::AddDocumentIntent{kAccount, document_, source});
        EXPECT_EQ(done, succeeded(domain::AddDocumentIntentResult{kStorageUuid}));
        EXPECT_EQ(content(stored_plain()), "%PDF job bytes");
        // The whole list is compared: the storage is looked up before the document is recorded,
        // and no other recorded query is made.
        EXPECT_EQ(queries_->calls, (std::vector<std::string>{"find_storage_for_service 12",
                                                             fmt::format("add_document {} {}", document_.uuid, kStorageUuid)}));
    }

    // Removed again so that the check below proves that an add without a source stores no file.
    fs::remove(stored_plain());
    EXPECT_EQ(handle(domain::AddDocumentIntent{kAccount, document_, std::nullopt}),
              succeeded(domain::AddDocumentIntentResult{kStorageUuid}));
    EXPECT_FALSE(fs::exists(stored_plain()));

    // New content makes it visible that the update replaced the stored file.
    write_text(temp_ / "job", "updated");
    EXPECT_EQ(handle(domain::UpdateDocumentIntent{kAccount, document_, (temp_ / "job").native()}),
              succeeded(domain::UpdateDocumentIntentResult{kStorageUuid}));
    EXPECT_EQ(content(stored_plain()), "updated");
    EXPECT_EQ(queries_->calls.back(), fmt::format("update_document {} {}", document_.uuid, kStorageUuid));
}

// The sources reach outside in different ways: by a plain path, by a URI, through "..", and
// through a link that itself lies in temp. Adding and updating must refuse each of them with the
// same message.
TEST_F(StorageServiceTest, SourcesOutsideTheServicesDocumentsAreRefused) {
    ASSERT_TRUE(docstorage::DocumentStore::open(data_));
    write_text(dir_ / "outside", "secret");
    // The link's own path is inside temp and its target outside, so a check of the path's text
    // alone would accept it.
    fs::create_symlink(dir_ / "outside", temp_ / "link-out");
    const std::string sources[] = {
        "/etc/passwd",
        "file://" + (data_ / "private" / "aad").native(),
        (temp_ / ".." / "private" / "aad").native(),
        (temp_ / "link-out").native(),
        "file://" + (dir_ / "outside").native(),
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source);
        queries_->calls.clear();
        EXPECT_EQ(handle(domain::AddDocumentIntent{kAccount, document_, source}), failed("Cannot store document!"));
        EXPECT_EQ(handle(domain::UpdateDocumentIntent{kAccount, document_, source}), failed("Cannot store document!"));
        EXPECT_FALSE(fs::exists(stored_plain()));
        // The storage look-up may be recorded, as it comes before the source is checked; what must
        // not appear is a query that writes.
        for (const auto& call : queries_->calls) EXPECT_FALSE(call.starts_with("add") || call.starts_with("update"));
    }
}

// Goes through an add's failures from the first step on: no storage, a failed storage query, then
// a refused record.
TEST_F(StorageServiceTest, AddFailuresKeepWhatWasStored) {
    queries_->storage = std::optional<domain::Storage>();
    EXPECT_EQ(handle(domain::AddDocumentIntent{kAccount, document_, std::nullopt}), failed("No storage found!"));
    queries_->storage = commons::Err{std::string("Mailbox has closed")};
    EXPECT_EQ(handle(domain::AddDocumentIntent{kAccount, document_, std::nullopt}), failed("Mailbox has closed"));

    *queries_ = FakeQueries();
    queries_->write_result = commons::Err{std::string("Invalid response")};
    EXPECT_EQ(handle(domain::AddDocumentIntent{kAccount, document_, (temp_ / "job").native()}),
              failed("Invalid response"));
    // The file is stored before the record is written, and a refused record does not take it back.
    EXPECT_TRUE(fs::exists(stored_plain()));

    // The query's own text does not reach the message here: the failure travels through
    // store_document and comes out as its fixed text.
    accounts_->encryption = commons::Err{std::string("Channel is offline")};
    EXPECT_EQ(handle(domain::UpdateDocumentIntent{kAccount, document_, (temp_ / "job").native()}),
              failed("Cannot store document!"));
}

// The server's done item is the same either way; a caller in the service learns whether the failure may pass.
TEST_F(StorageServiceTest, AFailureSaysWhenItMayPass) {
    using commons::ErrorText;
    using commons::Transient;
    // The message and the transient reason are checked separately, because two cases share a
    // message and differ only in whether the failure may pass.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* message;
        std::optional<Transient> transient;
    } cases[] = {
        {"the storage look-up's channel failed",
         [this] { queries_->storage = commons::Err{ErrorText("Channel is offline", Transient::Channel)}; },
         "Channel is offline", Transient::Channel},
        {"the account's settings could not be asked",
         [this] { accounts_->encryption = commons::Err{ErrorText("Channel receive error", Transient::Channel)}; },
         "Cannot store document!", Transient::Channel},
        {"the server refused the settings", [this] { accounts_->encryption = commons::Err{ErrorText("Not allowed")}; },
         "Cannot store document!", std::nullopt},
        {"the server refused the record",
         [this] { queries_->write_result = commons::Err{ErrorText("Invalid response")}; }, "Invalid response",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *queries_ = FakeQueries();
        // accounts_ lives across the cases, so the error left by an earlier one has to be cleared
        // just as the queries are.
        accounts_->encryption = docstorage::StorageEncryption::Plain;
        c.arrange();
        // Uses handle_done because handle would drop the transient reason.
        const auto done = handle_done(domain::AddDocumentIntent{kAccount, document_, (temp_ / "job").native()});
        EXPECT_EQ(done.item, failed(c.message));
        EXPECT_EQ(done.transient, c.transient);
    }
    *queries_ = FakeQueries();
    accounts_->encryption = docstorage::StorageEncryption::Plain;
    EXPECT_EQ(handle_done(domain::AddDocumentIntent{kAccount, document_, (temp_ / "job").native()}).transient,
              std::nullopt)
        << "nor when it went well";
}

// Both kinds download into temp and then store like a local add or update. The content, the server
// that was asked and the cleaned-up temp directory are checked for each.
TEST_F(StorageServiceTest, DocumentsFromAnotherServerAreDownloadedThenStored) {
    server_->files["file:///srv/other/doc.pdf"] = {'f', 'r', 'o', 'm'};
    const domain::Intent intents[] = {
        domain::AddDocumentFromServerIntent{kOtherServer, kAccount, document_, "file:///srv/other/doc.pdf"},
        domain::UpdateDocumentFromServerIntent{kOtherServer, kAccount, document_, "file:///srv/other/doc.pdf"},
    };
    for (const auto& intent : intents) {
        // Makes sure the content read below comes from this round and not from the add before it.
        fs::remove(stored_plain());
        // handle takes its argument by value, so this copies the intent and intents[0] can be used
        // again after the loop.
        const auto done = handle(intent);
        ASSERT_EQ(done.result()->kind(), domain::DoneResult::Kind::IntentResult) << fmt::format("{}", done);
        EXPECT_EQ(content(stored_plain()), "from");
        EXPECT_EQ(server_->requests.back().target_host, kOtherServer);
        // One entry is left, the fixture's job file. The count covers the top level of temp only.
        EXPECT_EQ(std::distance(fs::directory_iterator(temp_), fs::directory_iterator()), 1) << "the download is gone";
    }
    // With the file gone from the fake server, the same intent now fails at the download.
    server_->files.clear();
    EXPECT_EQ(handle(intents[0]), failed("Download error"));
}

TEST_F(StorageServiceTest, GetDocumentUriHandsOutACopyInTemp) {
    // Asked before anything is stored, so the load fails.
    EXPECT_EQ(handle(domain::GetDocumentUriIntent{kAccount, document_.uuid}), failed("Document not found!"));
    store_locally(docstorage::StorageEncryption::Plain);
    const auto done = handle(domain::GetDocumentUriIntent{kAccount, document_.uuid});
    ASSERT_EQ(done.result()->kind(), domain::DoneResult::Kind::IntentResult) << fmt::format("{}", done);
    EXPECT_EQ(uri_of(done), "file://" + temp_copy().native());
    EXPECT_EQ(content(temp_copy()), "%PDF job bytes");
    // What was handed out is a copy: the stored document is still in its place.
    EXPECT_TRUE(fs::exists(stored_plain()));

    EXPECT_EQ(handle(domain::DeleteTemporaryDocumentIntent{document_.uuid}),
              succeeded(domain::DeleteTemporaryDocumentIntentResult{true}));
    EXPECT_FALSE(fs::exists(temp_copy()));
    // Deleting a copy that is already gone counts as success, so a repeated request does no harm.
    EXPECT_EQ(handle(domain::DeleteTemporaryDocumentIntent{document_.uuid}),
              succeeded(domain::DeleteTemporaryDocumentIntentResult{true}));
}

// The document is stored once in each form, which leaves both files on disk, as can happen when an
// account's encryption setting changes between two stores.
TEST_F(StorageServiceTest, DeleteRemovesBothFormsThenSetsTheStatus) {
    store_locally(docstorage::StorageEncryption::Plain);
    store_locally(docstorage::StorageEncryption::Encrypted);
    const domain::Intent intent = domain::DeleteDocumentIntent{kAccount, document_, domain::DocumentStatus::Deleted};

    // Without a storage the intent must stop before the files are touched; both are checked to be
    // still there.
    queries_->storage = std::optional<domain::Storage>();
    EXPECT_EQ(handle(intent), failed("No storage found!"));
    EXPECT_TRUE(fs::exists(stored_plain()));
    EXPECT_TRUE(fs::exists(stored_container()));

    *queries_ = FakeQueries();
    // One intent removes the plain file and the container, whatever the current setting is.
    EXPECT_EQ(handle(intent), succeeded(domain::DeleteDocumentIntentResult{kStorageUuid}));
    EXPECT_FALSE(fs::exists(stored_plain()));
    EXPECT_FALSE(fs::exists(stored_container()));
    // The status query is the last call recorded, and 2 is the number of DocumentStatus::Deleted.
    EXPECT_EQ(queries_->calls.back(), fmt::format("set_document_status {} 2", document_.uuid));
}

TEST(FileUri, EscapesWhatAUrlPathCannotHold) {
    const std::pair<const char*, const char*> cases[] = {
        {"/var/data/temp/3f/3f2a.content", "file:///var/data/temp/3f/3f2a.content"},
        {"/a b/c#d?e%f", "file:///a%20b/c%23d%3Fe%25f"},
        {"/\xC3\xA9t\xC3\xA9/\"<x>`{}", "file:///%C3%A9t%C3%A9/%22%3Cx%3E%60%7B%7D"},
        {"relative/path", "relative/path"},
    };
    for (const auto& [path, uri] : cases) {
        EXPECT_EQ(file_uri(path), uri);
        // A relative path is not turned into a URI, so there is no way back to check for it.
        if (fs::path(path).is_absolute()) {
            EXPECT_EQ(datatransfer::path_from_uri(uri), fs::path(path)) << "round trip";
        }
    }
}

}  // namespace
}  // namespace morvik::serviceutil::storage
