// The document store: print documents kept under the data location, as a plain copy or as a ZEDF
// container (morvik/zedf/zedf.h), as the owning account asks. No actor and no state in memory: each
// operation is a coroutine that the storage service awaits, and all file work runs on the blocking pool.
//
//     <data location>/documents/<xx>/<id>.content   plain copies
//                    /private/<xx>/<id>.content     containers; private/aad holds the installation secret
//                    /temp/<xx>/<id>.content        decrypted copies, downloads, spool files of others
//
// <xx> is the first two characters of <id>, the document's UUID in lower-case hyphenated form. What the
// store creates is the service's own: directories 0700, files 0600.
//
//     docstorage::Services services{accounts, key_cache};   // the server queries it needs (queries.h)
//     auto stored = co_await docstorage::store_document(id, source, {data_location, account}, services);
//     auto plain = co_await docstorage::load_document(id, {data_location, account}, services);
//
// Containers are sealed with the account's key as the server returns it, else with the installation
// key; the additional data of every chunk is the installation secret's Base64 text. An account whose
// encryption settings cannot be read gets its documents encrypted, never stored in the clear.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "commons/uuid.h"
#include "domain/model/accounts.h"
#include "domain/model/ids.h"
#include "morvik/docstorage/queries.h"
#include "morvik/zedf/storage_error.h"

namespace morvik::docstorage {

namespace asio = boost::asio;

inline constexpr std::string_view kLogTarget = "morvik::docstorage";

inline constexpr std::string_view kDocumentsDir = "documents";
inline constexpr std::string_view kPrivateDir = "private";
inline constexpr std::string_view kTempDir = "temp";
inline constexpr std::string_view kSecretFile = "aad";
inline constexpr std::size_t kSecretSize = 32;

using zedf::StorageError;
template <class T>
using StorageResult = commons::Result<T, StorageError>;

// Where, and for whom, a document is stored.
struct StorageLocation {
    std::filesystem::path dir;  // the data location
    domain::AccountId account_id;
};

// <data location>/temp of the current configuration, which start-up has loaded.
std::filesystem::path temp_dir();
std::filesystem::path temp_dir(const std::filesystem::path& data_location);

// <dir>/<xx>/<id>.content
std::filesystem::path document_path(const std::filesystem::path& dir, const commons::Uuid& id);

// Stores the plain file `source` (left as it is) in the form the account asks for: the stored path.
// ChannelError when the account's settings or key cannot be asked for; nothing is written then.
asio::awaitable<StorageResult<std::filesystem::path>> store_document(commons::Uuid id, std::filesystem::path source,
                                                                     StorageLocation location, Services services);
// The same with the account's answer to `storage_encryption` asked already, by a caller that asks it beside its
// other look-ups.
asio::awaitable<StorageResult<std::filesystem::path>> store_document(commons::Uuid id, std::filesystem::path source,
                                                                     StorageLocation location, Services services,
                                                                     QueryResult<StorageEncryption> asked);

// A plain file with the document's content: the plain copy, else a decrypted copy in temp.
// InvalidEncryptedDocument when neither form exists or the container's header is wrong; KeyNotFound
// when the server has no key of the container's key id.
asio::awaitable<StorageResult<std::filesystem::path>> load_document(commons::Uuid id, StorageLocation location,
                                                                    Services services);

// Removes both forms of the document: the container's path, whether or not one existed.
asio::awaitable<StorageResult<std::filesystem::path>> delete_document(commons::Uuid id, StorageLocation location);

// Copies `source` to the document path of the id in `target_dir`, replacing what is there only once
// the copy is complete; nothing happens when the two are the same path. The destination's path.
asio::awaitable<StorageResult<std::filesystem::path>> store_plain(commons::Uuid id, std::filesystem::path source,
                                                                  std::filesystem::path target_dir);

// Removes the document path of the id in `dir` if anything is there: that path.
asio::awaitable<StorageResult<std::filesystem::path>> delete_file(commons::Uuid id, std::filesystem::path dir);

// The encrypted store of one data location, opened for one operation: the installation secret and the
// key it gives. Blocking; the coroutines above open it on the blocking pool.
class DocumentStore {
public:
    // Reads <data location>/private/aad, which must hold exactly 32 bytes. When it is missing or of
    // another size and no container exists yet, a new secret is written in its place (a temporary file,
    // fsync, rename); with containers present the damage is reported as IoError, since a new secret
    // would make every container unreadable. The new secret is drawn once per process.
    static StorageResult<DocumentStore> open(const std::filesystem::path& data_location);

    const std::filesystem::path& private_dir() const noexcept { return private_dir_; }
    // The secret's standard Base64 text (44 characters): the additional data of every chunk.
    const std::string& secret_text() const noexcept { return secret_text_; }
    // Key id 0: the installation key, whose key text is the secret's text.
    domain::EncryptionKey installation_key() const;

private:
    DocumentStore(std::filesystem::path private_dir, std::string secret_text)
        : private_dir_(std::move(private_dir)), secret_text_(std::move(secret_text)) {}

    std::filesystem::path private_dir_;
    std::string secret_text_;
};

// The file a path from outside (the server's chunk requests, the storage intents' sources) names,
// resolved, when it is a regular file inside <data location>/documents or <data location>/temp. Every
// other path, the private directory included, is refused with IoError. Blocking.
StorageResult<std::filesystem::path> resolve_shared_file(const std::filesystem::path& data_location,
                                                         const std::filesystem::path& path);

// A file opened for reading, closed with the value.
class SharedFile {
public:
    explicit SharedFile(int fd) noexcept : fd_(fd) {}
    SharedFile(SharedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    SharedFile& operator=(SharedFile&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    ~SharedFile();

    int fd() const noexcept { return fd_; }

private:
    int fd_;
};

// Opens for reading the regular file a path from outside (the server's chunk requests) names inside
// <data location>/documents or <data location>/temp, following no link below those directories: each
// component is opened from its parent's descriptor with O_NOFOLLOW, so a directory swapped for a link
// after any check cannot lead out. The path is taken lexically ("." and ".." applied, a relative path from
// the working directory) and must name a file below one of the two, as configured or resolved. Everything
// else is refused with IoError. Blocking.
StorageResult<SharedFile> open_shared_file(const std::filesystem::path& data_location,
                                           const std::filesystem::path& path);

// For start-up, before anything writes there: creates documents, private and temp with mode 0700 (and
// sets that mode on them when they exist) and empties temp, which holds only copies of this run, but for the
// names `kept` (the jobs of an earlier run that are taken up again, ipcsupport/job_record.h).
// Blocking; the first error met, after doing what it could.
std::error_code prepare_directories(const std::filesystem::path& data_location, std::span<const std::string> kept = {});

}  // namespace morvik::docstorage
