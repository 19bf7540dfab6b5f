/*
 * Keeps a login session in an encrypted file and builds sessions from the system's user for the
 * login kinds that need no file. A save turns the session into JSON, takes or makes the secret
 * beside the file, derives the key from it, seals the text and swaps the result in. A load goes
 * the same way backwards, but only reads the secret and fails without it. Both directions must
 * agree on the key derivation and the byte layout, so a change to either makes existing files
 * unreadable.
 */
#include "zepclient/session/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <boost/describe/class.hpp>

#include "commons/json/described.h"
#include "commons/log.h"
#include "platform/host_name.h"
#include "zepclient/platform/dirs.h"
#include "zepclient/platform/user.h"

namespace zepclient::session {

// The stored form of the four members.
struct StoredTime {
    // Whole seconds and the rest below one second: 1.5 s after the epoch is stored as 1 and
    // 500000000.
    std::uint64_t secs_since_epoch = 0;
    std::uint32_t nanos_since_epoch = 0;
};
BOOST_DESCRIBE_STRUCT(StoredTime, (), (secs_since_epoch, nanos_since_epoch))

struct StoredSession {
    // UserSession without its path, which depends on where the file was found and is set again on
    // loading.
    std::string user_name;
    std::optional<std::int32_t> provider_id;
    std::optional<std::string> refresh_token;
    std::optional<StoredTime> expiration_time;
};
// These names are the JSON keys and their order is that of the array form, so renaming or
// reordering members changes the file format.
BOOST_DESCRIBE_STRUCT(StoredSession, (), (user_name, provider_id, refresh_token, expiration_time))

}  // namespace zepclient::session

// A specialization has to stand in a namespace enclosing the template and before its first use by
// the JSON functions below, so the session namespace is closed and reopened around it.
template <>
struct commons::fields::FieldRules<zepclient::session::StoredSession> : commons::fields::Defaults {
    // Applies to every key: "{}" reads as a session with an empty user name and nothing else set.
    static constexpr bool may_be_missing(std::string_view) { return true; }
};

namespace zepclient::session {
namespace {

using commons::Err;
namespace fs = std::filesystem;

// Also the default nonce length of GCM in OpenSSL, on which seal relies by not setting a length.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr char kSeparator = ':';

// The default argument is evaluated at each call, so call this directly after the failed function,
// before another call can change errno.
SessionError os_error(int error = errno) {
    return SessionError::io(std::error_code(error, std::generic_category()));
}

// Closes the descriptor on every way out of a scope; the -1 of a failed open is skipped.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads until end of file without asking for the size first. A regular file of 10000 bytes
// typically takes three reads: 8192, 1808 and 0. A read interrupted by a signal is repeated.
commons::Result<std::vector<std::uint8_t>, SessionError> read_all(int fd) {
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err{os_error()};
        if (n == 0) return out;
        out.insert(out.end(), buffer, buffer + n);
    }
}

// One write may take fewer bytes than offered: if 20 of 60 are taken, the next call offers the 40
// from offset 20. Empty input succeeds without a call.
commons::Result<void, SessionError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err{os_error()};
        written += static_cast<std::size_t>(n);
    }
    return {};
}

// The key file's secret: a regular file of this user that nobody else may read, of exactly 32 bytes.
commons::Result<std::vector<std::uint8_t>, SessionError> read_key(const fs::path& path) {
    // O_NOFOLLOW refuses a symbolic link in the last part of the path, and O_NONBLOCK keeps the
    // open from waiting on a FIFO. The checks below use the open descriptor, so they concern the
    // very file that is read.
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (file.fd < 0) return Err{os_error()};
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) return Err{os_error()};
    // The mask 077 covers all rights of group and others: 0600 passes, while 0640 leaves 040 and
    // is refused.
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
        return Err{SessionError::io(fmt::format("the key file {} is not this user's alone", path.string()))};
    VORTA_TRY_ASSIGN(auto secret, read_all(file.fd));
    if (secret.size() != kKeySize)
        return Err{SessionError::io(fmt::format("the key file {} does not hold a key", path.string()))};
    return secret;
}

// The secret, made on first use.
commons::Result<std::vector<std::uint8_t>, SessionError> key_for_saving(const fs::path& path) {
    // O_EXCL makes creation and the test for an existing file one step, so a key already there is
    // not overwritten. It is then read under the checks of read_key instead.
    Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (file.fd < 0) {
        if (errno == EEXIST) return read_key(path);
        return Err{os_error()};
    }
    std::vector<std::uint8_t> secret(kKeySize);
    // The file exists by now but is empty. Left behind, it would send each later save to read_key,
    // which refuses it for its size, so it is removed on failure here and below.
    if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
        ::unlink(path.c_str());
        return Err{SessionError::io("no random bytes for the session key")};
    }
    auto written = write_all(file.fd, secret);
    // The key is flushed before the caller writes a session that depends on it.
    if (written && ::fsync(file.fd) != 0) written = Err{os_error()};
    if (!written) {
        ::unlink(path.c_str());
        return Err{std::move(written).error()};
    }
    return secret;
}

// Follows the session path rather than the project directory, so a session file elsewhere uses the
// key beside it.
fs::path key_path(const fs::path& session_path) {
    return session_path.parent_path() / kKeyFileName;
}

// The context is null when the allocation fails; the callers test this first, and freeing null
// does nothing.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// nonce ‖ ciphertext ‖ tag
commons::Result<std::vector<std::uint8_t>, SessionError> seal(const std::array<std::uint8_t, 32>& key,
                                                              std::string_view plaintext) {
    // GCM ciphertext is as long as the plaintext, so the size is known in advance: 100 bytes of
    // text give 128, with the nonce at 0 to 11, the ciphertext at 12 to 111 and the tag at 112 to
    // 127.
    std::vector<std::uint8_t> out(kNonceSize + plaintext.size() + kTagSize);
    CipherContext cipher;
    int length = 0;
    // The chain stops at the first failure, and its order matters: the nonce must be drawn before
    // the initialization reads it, and the tag exists only after the final call. Using a nonce
    // twice under one key would break GCM's protection, hence the fresh random one.
    const bool ok = cipher.ctx != nullptr && RAND_bytes(out.data(), static_cast<int>(kNonceSize)) == 1 &&
                    EVP_EncryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, key.data(), out.data()) == 1 &&
                    EVP_EncryptUpdate(cipher.ctx, out.data() + kNonceSize, &length,
                                      reinterpret_cast<const unsigned char*>(plaintext.data()),
                                      static_cast<int>(plaintext.size())) == 1 &&
                    EVP_EncryptFinal_ex(cipher.ctx, out.data() + kNonceSize + length, &length) == 1 &&
                    EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                        out.data() + kNonceSize + plaintext.size()) == 1;
    if (!ok) return Err{SessionError::aes(std::string(kEncryptFailed))};
    return out;
}

commons::Result<std::string, SessionError> open_sealed(const std::array<std::uint8_t, 32>& key,
                                                       std::span<const std::uint8_t> nonce,
                                                       std::span<const std::uint8_t> rest) {
    // Guards the subtraction below, which would wrap around for a shorter input. A 20-byte file
    // leaves 8 bytes after the nonce and ends here, with the same text as a wrong key.
    if (rest.size() < kTagSize) return Err{SessionError::aes(std::string(kDecryptFailed))};
    const auto ciphertext = rest.first(rest.size() - kTagSize);
    // Copied because the OpenSSL control call takes a pointer to writable memory.
    std::array<std::uint8_t, kTagSize> tag{};
    std::copy(rest.end() - kTagSize, rest.end(), tag.begin());
    std::string plaintext(ciphertext.size(), '\0');
    CipherContext cipher;
    // The cipher is chosen first, so that the nonce length can be set before the key and nonce are
    // given. The expected tag must be in place before the final call, which checks it.
    int length = 0;
    // EVP_DecryptFinal_ex compares the tag in constant time.
    const bool ok =
        cipher.ctx != nullptr && EVP_DecryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
        EVP_DecryptInit_ex(cipher.ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
        EVP_DecryptUpdate(cipher.ctx, reinterpret_cast<unsigned char*>(plaintext.data()), &length, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(cipher.ctx, reinterpret_cast<unsigned char*>(plaintext.data()) + length, &length) == 1;
    // The text was decrypted before the tag was checked, so it must not be used unless the final
    // call succeeded.
    if (!ok) return Err{SessionError::aes(std::string(kDecryptFailed))};
    return plaintext;
}

// Writes the bytes to a new file beside `path` (mode 0600) and renames it over `path`.
commons::Result<void, SessionError> replace_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // mkostemp replaces the six X's in this buffer, which afterwards holds the real name. Staying
    // in the target's directory keeps both on one file system, as rename requires.
    std::string temporary = path.string() + ".XXXXXX";
    Fd file{::mkostemp(temporary.data(), O_CLOEXEC)};
    if (file.fd < 0) return Err{os_error()};
    // Write, flush, rename: the flush comes first so that the session's name does not come to
    // point at contents not yet written out. Each step runs only if the one before succeeded, and
    // the first error is kept.
    auto written = write_all(file.fd, bytes);
    if (written && ::fsync(file.fd) != 0) written = Err{os_error()};
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = Err{os_error()};
    // After a successful rename the temporary name is gone, so there is something to remove only
    // on failure.
    if (!written) ::unlink(temporary.c_str());
    return written;
}

}  // namespace

std::string SessionError::message() const {
    return kind_ == Kind::Aes ? fmt::format("AES error: {}", text_) : text_;
}

commons::Result<fs::path, SessionError> file_path() {
    auto dirs = platform::project_dirs();
    if (!dirs) return Err{SessionError::app(dirs.error())};
    return dirs->config_dir / kSessionFileName;
}

UserSession UserSession::make_default() {
    UserSession session;
    // An error is not reported here; it leaves the path empty, which save later turns into ENOENT.
    if (auto path = file_path()) session.path = std::move(path).value();
    return session;
}

std::array<std::uint8_t, 32> session_key(std::span<const std::uint8_t> secret, const commons::Uuid& client_id,
                                         std::string_view host_name) {
    // The secret has 32 bytes and the identifier 36 characters, so the parts cannot run into each
    // other; with the host name "mac" the input is 72 bytes long.
    std::string input(secret.begin(), secret.end());
    input += client_id.to_string();
    input += kSeparator;
    input += host_name;
    std::array<std::uint8_t, 32> key{};
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), key.data());
    // The buffer still holds the secret. OPENSSL_cleanse is used because a compiler may drop an
    // ordinary fill of memory that is about to be released.
    OPENSSL_cleanse(input.data(), input.size());
    return key;
}

commons::Result<std::string, SessionError> session_json(const UserSession& session) {
    StoredSession stored{session.user_name, session.provider_id, session.refresh_token, std::nullopt};
    if (session.expiration_time) {
        const auto since = session.expiration_time->time_since_epoch();
        // The stored seconds are unsigned, so a negative time would turn into a huge one.
        if (since.count() < 0) return Err{SessionError::json("SystemTime must be later than UNIX_EPOCH")};
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
        stored.expiration_time =
            StoredTime{static_cast<std::uint64_t>(secs.count()), static_cast<std::uint32_t>(nanos.count())};
    }
    return commons::json::to_json(stored);
}

commons::Result<UserSession, SessionError> read_session_json(std::string_view text) {
    auto stored = commons::json::read<StoredSession>(text);
    if (!stored) return Err{SessionError::json(std::move(stored).error().message)};
    UserSession session;
    session.user_name = std::move(stored->user_name);
    session.provider_id = stored->provider_id;
    session.refresh_token = std::move(stored->refresh_token);
    if (const auto& time = stored->expiration_time) {
        // The nanoseconds must stay below one full second: 999999999 is accepted, 1000000000 is
        // not.
        if (time->nanos_since_epoch >= 1'000'000'000)
            return Err{SessionError::json(fmt::format("invalid nanoseconds: {}", time->nanos_since_epoch))};
        const auto since =
            std::chrono::seconds(time->secs_since_epoch) + std::chrono::nanoseconds(time->nanos_since_epoch);
        // The cast cuts off what the system clock cannot hold: with a clock in microseconds, 1999
        // ns become 1 µs.
        session.expiration_time = WallTime(std::chrono::duration_cast<WallTime::duration>(since));
    }
    return session;
}

commons::Result<UserSession, SessionError> load_file(const fs::path& path, const commons::Uuid& client_id) {
    LOG_DEBUG("Loading session information");
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return Err{os_error()};
    VORTA_TRY_ASSIGN(auto bytes, read_all(file.fd));
    // Needed before the split below, since taking the first 12 bytes of a shorter span is
    // undefined.
    if (bytes.size() < kNonceSize) return Err{SessionError::io(std::string(kUnexpectedEof))};
    VORTA_TRY_ASSIGN(auto secret, read_key(key_path(path)));
    // The leading "::" is needed because "platform" alone would find zepclient::platform here.
    const auto key = session_key(secret, client_id, ::platform::host_name());
    OPENSSL_cleanse(secret.data(), secret.size());
    const std::span<const std::uint8_t> all(bytes);
    VORTA_TRY_ASSIGN(std::string plaintext, open_sealed(key, all.first(kNonceSize), all.subspan(kNonceSize)));
    VORTA_TRY_ASSIGN(UserSession session, read_session_json(plaintext));
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    // The path is not part of the JSON; set here, it makes a later save go back to the same file.
    session.path = path;
    LOG_DEBUG("Session loaded: {}", session.user_name);
    return session;
}

commons::Result<UserSession, SessionError> load(model::AuthType kind, const commons::Uuid& client_id) {
    using model::AuthType;
    // There is no default branch, so compilers can warn about a login kind added without a case.
    // The kinds that break out continue with the file.
    switch (kind) {
        case AuthType::SessionUser: {
            auto session = UserSession::make_default();
            session.user_name = platform::current_user_name().name;
            return session;
        }
        case AuthType::SessionUserDomain: return domain_user_session();
        case AuthType::SessionUpn: {
            auto user = platform::current_user_name();
            // Not every user has a principal name; without one the name joined to the domain takes
            // its place.
            if (!user.upn) return domain_user_session();
            auto session = UserSession::make_default();
            session.user_name = *user.upn;
            return session;
        }
        case AuthType::ManualLogin:
        case AuthType::OAuth2Azure:
        case AuthType::OpenidConnect: break;
    }
    VORTA_TRY_ASSIGN(auto path, file_path());
    return load_file(path, client_id);
}

commons::Result<void, SessionError> save(const UserSession& session, const commons::Uuid& client_id) {
    LOG_DEBUG("Saving session information");
    // Comes before any change on disk, so a session that cannot be written as JSON leaves
    // directory, key and old file as they were.
    VORTA_TRY_ASSIGN(std::string plaintext, session_json(session));
    if (session.path.empty()) return Err{SessionError::io(std::error_code(ENOENT, std::generic_category()))};
    // The app's own directory: made private when the session is the first to need it.
    const fs::path dir = session.path.parent_path();
    // The ignored errors surface at mkdir, which decides the result. Missing parents get the
    // default rights and only the last directory is made with 0700; EEXIST is fine, as another
    // process may have made it meanwhile. The directory must exist before the key is created in
    // it.
    if (std::error_code ignored; !dir.empty() && !fs::exists(dir, ignored)) {
        fs::create_directories(dir.parent_path(), ignored);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Err{os_error()};
    }
    VORTA_TRY_ASSIGN(auto secret, key_for_saving(key_path(session.path)));
    const auto key = session_key(secret, client_id, ::platform::host_name());
    OPENSSL_cleanse(secret.data(), secret.size());
    auto sealed = seal(key, plaintext);
    // Wiped before the result is looked at, so the plain text with the refresh token is cleared
    // after a failed encryption too.
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    if (!sealed) return Err{std::move(sealed).error()};
    VORTA_TRY(replace_file(session.path, *sealed));
    LOG_DEBUG("Session saved");
    return {};
}

commons::Result<void, SessionError> remove_file(const fs::path& path) {
    struct stat status {};
    // lstat looks at the entry itself, so a symbolic link with a missing target still counts as
    // present, and the link is what gets removed.
    if (::lstat(path.c_str(), &status) != 0) return {};
    if (::unlink(path.c_str()) != 0) return Err{os_error()};
    return {};
}

commons::Result<void, SessionError> remove() {
    VORTA_TRY_ASSIGN(auto path, file_path());
    return remove_file(path);
}

// Also the fallback of load for a user without a principal name. It reports no error: without a
// project directory the session merely has an empty path.
UserSession domain_user_session() {
    auto session = UserSession::make_default();
    const auto user = platform::current_user_name();
    session.user_name = user.domain ? fmt::format("{}@{}", user.name, *user.domain) : user.name;
    return session;
}

}  // namespace zepclient::session
