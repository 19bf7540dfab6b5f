/*
 * Stores, loads and deletes documents as plain copies or encrypted containers, and decides which
 * paths from outside may be read. The coroutines ask the account queries for settings and keys,
 * and hand blocking file work to the pool through on_pool, whose jobs own what they capture. The
 * encrypted paths first open a DocumentStore, because its secret serves both as the additional
 * data and as the key when the server has none. Writes made here go to a replacing file that is
 * committed last, so a failed write leaves the earlier file in place. prepare_directories has to
 * run before other work uses temp, since it empties that directory.
 */
#include "morvik/docstorage/docstorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "clientapp/core/config.h"
#include "commons/base64.h"
#include "commons/log.h"
#include "morvik/zedf/files.h"
#include "morvik/zedf/zedf.h"
#include "runtime/task.h"

namespace morvik::docstorage {
namespace fs = std::filesystem;
using Kind = StorageError::Kind;

namespace {

// Takes errno as it stands, so it must be called directly after the failed system call, before
// another call can change errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// Runs blocking work on the pool; work that does not finish is ChannelError.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_pool(F work) {
    // The work is moved into the job and may run on another thread while the coroutine is
    // suspended. The lambdas given to on_pool therefore capture by value rather than by reference.
    auto job = runtime::spawn_blocking(std::move(work));
    auto joined = co_await std::move(job).join();
    if (!joined) co_return commons::Err{StorageError(Kind::ChannelError)};
    // The work's own result, its errors included, passes through unchanged; only a job without a
    // result is turned into ChannelError above.
    co_return std::move(joined).value();
}

// A view, not a copy: the string must outlive every use of the span, which is why the sealing and
// opening jobs capture the secret text by value.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string base64(std::span<const std::uint8_t> bytes) {
    return commons::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                  commons::kBase64Standard);
}

// The secret written when a data location has none: drawn once per process, so that a secret written
// again during one run is the same.
const std::array<std::uint8_t, kSecretSize>& process_secret() {
    static std::array<std::uint8_t, kSecretSize> secret{};
    static std::once_flag drawn;
    // Pool threads may arrive here at the same time; call_once lets one of them draw while the
    // others wait. If the draw throws, the flag stays unset and the next caller tries again.
    std::call_once(drawn, [] {
        if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) throw std::runtime_error("RAND_bytes failed");
    });
    return secret;
}

// Looks exactly one directory level down, where document_path puts containers, and stops at the
// first match. The secret file lies at the top level and is no directory, so it is passed over.
bool any_container(const fs::path& private_dir) {
    std::error_code ec;
    for (fs::directory_iterator level(private_dir, ec), end; !ec && level != end; level.increment(ec)) {
        if (!level->is_directory(ec)) continue;
        std::error_code inner;
        for (fs::directory_iterator file(level->path(), inner); !inner && file != end; file.increment(inner)) {
            if (file->path().extension() == ".content") return true;
        }
    }
    return false;
}

// Returns the Base64 text of the secret just written, the same form that DocumentStore::open makes
// from an existing file, so the file need not be read back.
StorageResult<std::string> write_secret(const fs::path& path) {
    auto file = zedf::ReplacingFile::create(path);
    if (!file) return commons::Err{StorageError::io(file.error())};
    if (auto error = file->write_all(process_secret())) return commons::Err{StorageError::io(error)};
    // The secret has to be durable before a container is sealed with it: a container that outlived
    // its secret could not be opened again.
    if (auto error = file->commit(zedf::Sync::Yes)) return commons::Err{StorageError::io(error)};
    return base64(process_secret());
}

// Copies through a replacing file next to a descriptor that is closed on each way out. The first
// error ends the loop, and the commit then does not happen.
StorageResult<fs::path> copy_replacing(const fs::path& source, const fs::path& destination) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return commons::Err{StorageError::io(last_error())};
    auto out = zedf::ReplacingFile::create(destination);
    if (!out) {
        ::close(in);
        return commons::Err{StorageError::io(out.error())};
    }
    // One buffer of 1 MiB (1 << 20 = 1048576 bytes) serves all rounds, so memory use does not grow
    // with the document.
    std::vector<std::uint8_t> buffer(1 << 20);
    std::error_code error;
    for (;;) {
        const auto n = zedf::read_full(in, buffer);
        if (!n) {
            error = n.error();
            break;
        }
        // Zero bytes mean the end of the source. An empty source ends here in the first round and
        // is committed as an empty file.
        if (*n == 0) break;
        if ((error = out->write_all(std::span(buffer).first(*n)))) break;
    }
    ::close(in);
    // Only a copy without errors is committed; after a read or write error the old destination
    // stays as it was.
    if (!error) error = out->commit(zedf::Sync::Yes);
    if (error) return commons::Err{StorageError::io(error)};
    return destination;
}

StorageResult<fs::path> store_plain_now(const commons::Uuid& id, const fs::path& source, const fs::path& target_dir) {
    const fs::path destination = document_path(target_dir, id);
    // Compares the spelling of the paths without touching the disk: /d/temp/./3f/x equals
    // /d/temp/3f/x, but a path that leads there through a link does not. On a match the source is
    // returned without checking that it exists.
    if (destination.lexically_normal() == source.lexically_normal()) return destination;
    if (!destination.has_parent_path()) return commons::Err{StorageError::io("Invalid storage directory")};
    if (auto error = zedf::make_private_dirs(destination.parent_path())) return commons::Err{StorageError::io(error)};
    return copy_replacing(source, destination);
}

StorageResult<fs::path> delete_file_now(const commons::Uuid& id, const fs::path& dir) {
    const fs::path path = document_path(dir, id);
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // present and is removed. A missing entry is a success, which makes deleting twice harmless.
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return path;
    // remove returns false without an error when the entry vanished after the check above; only a
    // real error is a failure.
    if (!fs::remove(path, ec) && ec) return commons::Err{StorageError::io(ec)};
    return path;
}

// The cache's name for a key, account first: account 5 and key 17 give "5/17". The number is
// passed separately from the key so that the same key can also be filed under 0.
std::string key_lookup_id(const domain::EncryptionKey& key, std::int32_t key_id) {
    return fmt::format("{}/{}", key.account_id.value, key_id);
}

// True when `path` lies strictly below `root`, both resolved.
bool strictly_inside(const fs::path& path, const fs::path& root) {
    // Compares whole components, not characters. Under the root /d/temp, /d/temp/job leaves "job"
    // over and is inside; /d/temp2/job differs at the third component, and /d/temp itself leaves
    // nothing over, so both are outside.
    auto [at_root, at_path] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return at_root == root.end() && at_path != path.end();
}

// Opens the secret, asks for the key, then seals, in that order: a damaged secret ends the
// operation before the server is asked, and a failed query ends it before a container is written.
asio::awaitable<StorageResult<fs::path>> store_encrypted(commons::Uuid id, fs::path source, StorageLocation location,
                                                         Services services) {
    auto opening = [dir = location.dir] { return DocumentStore::open(dir); };
    auto store = co_await on_pool(std::move(opening));
    if (!store) co_return commons::Err{store.error()};

    const fs::path destination = document_path(store->private_dir(), id);
    // The source is already this document's container, so sealing it again would encrypt the
    // encrypted form.
    if (destination.lexically_normal() == source.lexically_normal()) co_return destination;

    // No key id is given, so the answer is the key the account is to use for new documents. A
    // failed query is an error, whereas an answer without a key selects the installation key
    // below.
    auto asked = co_await services.accounts->encryption_key(location.account_id, std::nullopt);
    if (!asked) co_return commons::Err{StorageError(Kind::ChannelError, asked.error().transient)};
    domain::EncryptionKey key;
    if (asked->has_value()) {
        key = **asked;
        LOG_DEBUG("Using online key {} for encryption", key.id.value);
        // Filed twice: under 0 as the key given when no id was named, and under its own id for
        // look-ups by the id in a container's header. Account 5 with key 17 gives "5/0" and
        // "5/17".
        services.keys->file_key(key_lookup_id(key, 0), key);
        services.keys->file_key(key_lookup_id(key, key.id.value), key);
    } else {
        LOG_DEBUG("Using built-in key for encryption");
        key = store->installation_key();
    }

    auto sealing = [key = std::move(key), aad = store->secret_text(), source, destination] {
        // The writer reports a directory that could not be made.
        (void)zedf::make_private_dirs(destination.parent_path());
        // The lambda owns the secret text, so the view made here stays valid for the whole write.
        return zedf::write(key, bytes_of(aad), source, destination);
    };
    co_return co_await on_pool(std::move(sealing));
}

}  // namespace

fs::path temp_dir() {
    return temp_dir(zepmorvik::config::current()->data_location);
}

fs::path temp_dir(const fs::path& data_location) {
    return data_location / kTempDir;
}

// The id's text begins with two hexadecimal digits, so the documents spread over at most 256
// subdirectories. Storing, loading and deleting all build their paths here, so a change of layout
// would lose sight of documents already stored.
fs::path document_path(const fs::path& dir, const commons::Uuid& id) {
    const std::string text = id.to_string();
    return dir / text.substr(0, 2) / (text + ".content");
}

asio::awaitable<StorageResult<fs::path>> store_document(commons::Uuid id, fs::path source, StorageLocation location,
                                                        Services services) {
    // A failed query is not handled here but passed on, so both overloads report it in the same
    // way.
    auto asked = co_await services.accounts->storage_encryption(location.account_id);
    co_return co_await store_document(id, std::move(source), std::move(location), std::move(services),
                                      std::move(asked));
}

asio::awaitable<StorageResult<fs::path>> store_document(commons::Uuid id, fs::path source, StorageLocation location,
                                                        Services services, QueryResult<StorageEncryption> asked) {
    if (!asked) co_return commons::Err{StorageError(Kind::ChannelError, asked.error().transient)};
    // Only an explicit Plain answer leads to an unencrypted copy. Unknown gets a warning and then
    // takes the encrypted path, so a new enum value would also end up encrypted.
    if (*asked == StorageEncryption::Plain) {
        LOG_DEBUG("Using plain document storage");
        co_return co_await store_plain(id, std::move(source), location.dir / kDocumentsDir);
    }
    if (*asked == StorageEncryption::Unknown)
        LOG_WARN("The encryption settings of account {} cannot be read; storing the document encrypted",
                 location.account_id.value);
    LOG_DEBUG("Using encrypted document storage");
    co_return co_await store_encrypted(id, std::move(source), std::move(location), std::move(services));
}

// Tries the plain copy, then reads the container's header for its key id, gets that key and
// decrypts into temp. The key query sits between two pool jobs because the id is known only after
// the header has been read.
asio::awaitable<StorageResult<fs::path>> load_document(commons::Uuid id, StorageLocation location, Services services) {
    auto plain_lookup = [plain = document_path(location.dir / kDocumentsDir, id)]() -> StorageResult<fs::path> {
        std::error_code ec;
        // Only an entry whose status could be read counts as the plain copy. Its content is not
        // looked at.
        if (fs::symlink_status(plain, ec).type() != fs::file_type::not_found && !ec) return plain;
        return commons::Err{StorageError(Kind::DocumentNotFound)};
    };
    // Any failure of the look-up, even that of the pool job, moves on to the container, so
    // DocumentNotFound never reaches the caller.
    if (auto plain = co_await on_pool(std::move(plain_lookup))) co_return plain;

    // Carries the results of the first pool job over the key query to the second; the store is
    // kept because its secret is needed for decryption whichever key is used.
    struct Opened {
        DocumentStore store;
        fs::path container;
        domain::KeyId key_id;
    };
    auto opening = [dir = location.dir, id]() -> commons::Result<Opened, StorageError> {
        auto store = DocumentStore::open(dir);
        if (!store) return commons::Err{store.error()};
        fs::path container = document_path(store->private_dir(), id);
        auto header = zedf::read_header(container);
        // A container that is absent and one with a bad header give the same error here.
        if (!header) return commons::Err{StorageError(Kind::InvalidEncryptedDocument)};
        return Opened{std::move(*store), std::move(container), header->key_id};
    };
    auto opened = co_await on_pool(std::move(opening));
    if (!opened) co_return commons::Err{opened.error()};

    domain::EncryptionKey key;
    // Key id 0 stands for the installation key, so these documents load without the server being
    // asked.
    if (opened->key_id.value == 0) {
        LOG_DEBUG("Using built-in key for decryption");
        key = opened->store.installation_key();
    } else {
        // Asks for the key the container names, not the one for new documents, which may be a
        // different key by now.
        auto asked = co_await services.accounts->encryption_key(location.account_id, opened->key_id);
        if (!asked) co_return commons::Err{StorageError(Kind::ChannelError, asked.error().transient)};
        // The server answered but has no such key, which is kept apart from a query that failed.
        if (!asked->has_value()) co_return commons::Err{StorageError(Kind::KeyNotFound)};
        key = **asked;
        LOG_DEBUG("Using online key {} for decryption", key.id.value);
        // Filed under its own id only, since a key fetched for an existing container need not be
        // the one used for new documents.
        services.keys->file_key(key_lookup_id(key, key.id.value), key);
    }

    // The decrypted copy gets the document's usual two-level path below temp, so loading the same
    // document again targets the same file.
    auto opening_container = [key = std::move(key), aad = opened->store.secret_text(), container = opened->container,
                              destination = document_path(temp_dir(location.dir), id)] {
        return zedf::read(key, bytes_of(aad), container, destination);
    };
    co_return co_await on_pool(std::move(opening_container));
}

asio::awaitable<StorageResult<fs::path>> delete_document(commons::Uuid id, StorageLocation location) {
    // The plain copy's removal is best effort; the container's result is the answer.
    [[maybe_unused]] auto plain = co_await delete_file(id, location.dir / kDocumentsDir);
    co_return co_await delete_file(id, location.dir / kPrivateDir);
}

asio::awaitable<StorageResult<fs::path>> store_plain(commons::Uuid id, fs::path source, fs::path target_dir) {
    auto copying = [id, source = std::move(source), target_dir = std::move(target_dir)] {
        return store_plain_now(id, source, target_dir);
    };
    co_return co_await on_pool(std::move(copying));
}

asio::awaitable<StorageResult<fs::path>> delete_file(commons::Uuid id, fs::path dir) {
    auto removing = [id, dir = std::move(dir)] { return delete_file_now(id, dir); };
    co_return co_await on_pool(std::move(removing));
}

StorageResult<DocumentStore> DocumentStore::open(const fs::path& data_location) {
    fs::path private_dir = data_location / kPrivateDir;
    // A directory that cannot be made shows as the failure to read or write the secret.
    (void)zedf::make_private_dirs(private_dir);
    const fs::path path = private_dir / kSecretFile;

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file may lead to a new secret. After another failure, such as denied
    // permission, a valid secret may still be there and must not be replaced.
    if (fd < 0 && errno != ENOENT) return commons::Err{StorageError::io(last_error())};
    std::optional<std::size_t> size;  // none: missing
    if (fd >= 0) {
        // One byte more than a secret has, so that a longer file shows: 40 bytes on disk read as
        // 33, which is not 32.
        std::array<std::uint8_t, kSecretSize + 1> bytes{};
        const auto got = zedf::read_full(fd, bytes);
        ::close(fd);
        if (!got) return commons::Err{StorageError::io(got.error())};
        size = *got;
        if (*got == kSecretSize) {
            std::string text = base64(std::span(bytes).first(kSecretSize));
            // Wipes the raw bytes from the stack. A plain fill just before the array goes out of
            // scope could be optimised away; OPENSSL_cleanse is not.
            OPENSSL_cleanse(bytes.data(), bytes.size());
            return DocumentStore(std::move(private_dir), std::move(text));
        }
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }

    if (any_container(private_dir)) {
        if (!size)
            return commons::Err{StorageError::io(
                fmt::format("The installation secret {} is missing while encrypted documents exist", path.native()))};
        // The reported size is capped at the secret's, as no more than one extra byte was read. A
        // 31-byte file gives "31 bytes", a 40-byte file "more than 32 bytes".
        return commons::Err{StorageError::io(fmt::format(
            "The installation secret {} is damaged ({}{} bytes instead of {}) while encrypted documents exist",
            path.native(), *size > kSecretSize ? "more than " : "", std::min(*size, kSecretSize), kSecretSize))};
    }
    // A missing secret and one of the wrong size both come here when no container was found, and
    // the new file takes the place of the old.
    auto text = write_secret(path);
    if (!text) return commons::Err{text.error()};
    return DocumentStore(std::move(private_dir), std::move(*text));
}

domain::EncryptionKey DocumentStore::installation_key() const {
    return domain::EncryptionKey{domain::KeyId(0), domain::AccountId(0), secret_text_, {}};
}

StorageResult<fs::path> resolve_shared_file(const fs::path& data_location, const fs::path& path) {
    // The system would read the path only up to a NUL: refused rather than cut.
    if (path.native().find('\0') != std::string::npos) return commons::Err{StorageError::io("Invalid path")};
    std::error_code ec;
    // canonical follows links and fails when the path does not exist. The check below therefore
    // judges the target: a link in temp to a stored document is accepted, one to the private
    // directory refused.
    const fs::path resolved = fs::canonical(path, ec);
    if (ec) return commons::Err{StorageError::io(ec)};
    for (std::string_view dir : {kDocumentsDir, kTempDir}) {
        std::error_code root_error;
        const fs::path root = fs::canonical(data_location / dir, root_error);
        // A root that cannot be resolved is skipped, so a missing documents directory does not
        // block files in temp.
        if (root_error || !strictly_inside(resolved, root)) continue;
        if (!fs::is_regular_file(resolved, ec)) return commons::Err{StorageError::io("Not a regular file")};
        return resolved;
    }
    return commons::Err{StorageError::io(
        fmt::format("Access refused: {} is not a document of this service", path.native()))};
}

SharedFile::~SharedFile() {
    // A negative value marks a failed open or a descriptor moved elsewhere; neither may be closed.
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// The part of `path` below `root`, when `path` lies strictly below it; both absolute and lexically normal.
std::optional<fs::path> part_below(const fs::path& path, const fs::path& root) {
    // For /d/temp/3f/x and the root /d/temp the comparison stops at "3f", and the rest becomes
    // 3f/x.
    auto [at_root, at_path] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    if (at_root != root.end() || at_path == path.end()) return std::nullopt;
    fs::path rest;
    for (; at_path != path.end(); ++at_path)
        rest /= *at_path;
    return rest;
}

// Opens `rest` below the directory `root`, one component at a time, following no link.
StorageResult<SharedFile> open_below(const fs::path& root, const fs::path& rest, const fs::path& asked) {
    // The root is opened without O_NOFOLLOW, because the data location itself may be reached
    // through a link. The ban on links starts with the components below it.
    SharedFile current(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.fd() < 0) return commons::Err{StorageError::io(last_error())};
    const std::vector<fs::path> names(rest.begin(), rest.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i].native();
        // O_NOFOLLOW does not stop "..", which would climb out of the root. An empty name comes
        // from a trailing slash, as in 3f/, which asks for a directory.
        if (name.empty() || name == "." || name == "..") return commons::Err{StorageError::io("Not a regular file")};
        const bool last = i + 1 == names.size();
        // O_NONBLOCK: a FIFO put there must not hang the open; it is refused below as no regular file.
        const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK : O_DIRECTORY);
        SharedFile next(::openat(current.fd(), name.c_str(), flags));
        if (next.fd() < 0) {
            // errno still belongs to the openat above. ELOOP is how O_NOFOLLOW reports a link as
            // the final component; it gets its own message with the path as the caller gave it.
            if (errno == ELOOP)
                return commons::Err{
                    StorageError::io(fmt::format("Access refused: {} passes through a link", asked.native()))};
            return commons::Err{StorageError::io(last_error())};
        }
        // The move assignment swaps, so next now holds the parent's descriptor and closes it at
        // the end of this round.
        current = std::move(next);
    }
    // Checks the open descriptor rather than the path, so the file checked is the very one
    // returned. An empty rest skips the loop and is refused here, as the descriptor is then the
    // root directory.
    struct stat st {};
    if (::fstat(current.fd(), &st) != 0) return commons::Err{StorageError::io(last_error())};
    if (!S_ISREG(st.st_mode)) return commons::Err{StorageError::io("Not a regular file")};
    return current;
}

}  // namespace

StorageResult<SharedFile> open_shared_file(const fs::path& data_location, const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) return commons::Err{StorageError::io("Invalid path")};
    std::error_code ec;
    // Applies ".." to the text alone: /d/temp/../private/aad becomes /d/private/aad, which lies
    // below neither root.
    const fs::path asked = fs::absolute(path, ec).lexically_normal();
    if (ec) return commons::Err{StorageError::io(ec)};
    for (std::string_view dir : {kDocumentsDir, kTempDir}) {
        const fs::path configured = fs::absolute(data_location / dir, ec).lexically_normal();
        if (ec) continue;
        std::error_code root_error;
        const fs::path resolved = fs::canonical(configured, root_error);
        // A caller may spell the root as configured or with its links resolved, so both are tried.
        // The resolved one is empty when canonical failed, and is then skipped.
        for (const fs::path* root : {&configured, &resolved}) {
            if (root->empty()) continue;
            // The first root that contains the path decides; a failure to open below it is final
            // and no other root is tried.
            if (auto rest = part_below(asked, *root)) return open_below(*root, *rest, path);
        }
    }
    return commons::Err{
        StorageError::io(fmt::format("Access refused: {} is not a document of this service", path.native()))};
}

std::error_code prepare_directories(const fs::path& data_location, std::span<const std::string> kept) {
    std::error_code first;
    // Remembers the first error only and lets the work go on, so one bad directory does not keep
    // the others from being prepared.
    const auto keep = [&first](std::error_code ec) {
        if (ec && !first) first = ec;
    };
    for (std::string_view name : {kDocumentsDir, kPrivateDir, kTempDir}) {
        const fs::path dir = data_location / name;
        keep(zedf::make_private_dirs(dir));
        // A directory from an earlier run may have wider permissions, so the mode is set
        // explicitly even when nothing had to be created.
        if (::chmod(dir.c_str(), zedf::kDirectoryMode) != 0) keep(last_error());
    }
    std::error_code ec;
    for (fs::directory_iterator entry(temp_dir(data_location), ec), end; !ec && entry != end; entry.increment(ec)) {
        // Names are compared at the top level of temp only: a kept directory name would keep the
        // whole tree below it.
        if (std::find(kept.begin(), kept.end(), entry->path().filename().string()) != kept.end()) continue;
        std::error_code removed;
        fs::remove_all(entry->path(), removed);  // links are removed, never followed
        keep(removed);
    }
    // Reports a temp directory that could not be listed, or a listing that broke off, in which
    // case entries may be left.
    keep(ec);
    return first;
}

}  // namespace morvik::docstorage
