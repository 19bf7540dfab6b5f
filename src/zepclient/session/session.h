// The user's session, kept encrypted between runs in "<project dir>/session".
//
// The login kinds that take the user from the system (session user, with domain, principal name) build the
// session from the current user and read no file. The others (manual, Azure, OpenID Connect) keep the
// user name, the identity provider, the refresh token and the time of the next refresh in the file:
//
//     offset 0   12 bytes   nonce, new for every save
//            12  n - 28     ciphertext of the compact JSON
//                           {"user_name":…,"provider_id":…|null,"refresh_token":…|null,
//                            "expiration_time":null|{"secs_since_epoch":…,"nanos_since_epoch":…}}
//            n-16  16       authentication tag (AES-256-GCM, no associated data)
//
// The key is SHA-256 of the 32 bytes of "session.key" beside the session file, the service's client
// identifier (36-character text; the nil UUID without a service configuration), ":" and the host name
// ("localhost" when the system has none). The key file is a random secret of this user, made with mode
// 0600 on the first save; without it no session opens. So a session opens only for its user, on the same
// machine, under the same client identifier. Saves write a temporary file (mode 0600) and rename it over
// the session, so a failed save keeps the session before it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "commons/result.h"
#include "commons/uuid.h"
#include "zepclient/model/config.h"
#include "zepclient/platform/app_error.h"

namespace zepclient::session {

inline constexpr std::string_view kLogTarget = "zepclient::session";
inline constexpr std::string_view kSessionFileName = "session";
inline constexpr std::string_view kKeyFileName = "session.key";
inline constexpr std::size_t kKeySize = 32;

using WallTime = std::chrono::system_clock::time_point;

struct UserSession {
    std::string user_name;
    std::optional<std::int32_t> provider_id;
    std::optional<std::string> refresh_token;
    std::optional<WallTime> expiration_time;  // when the token is refreshed next
    std::filesystem::path path;               // where a save writes; not stored

    // Empty, with the session file's path (empty without a project directory).
    static UserSession make_default();

    friend bool operator==(const UserSession&, const UserSession&) = default;
};

class SessionError {
public:
    enum class Kind : std::uint8_t { Io, App, Json, Aes };

    static SessionError io(std::error_code code) { return SessionError(Kind::Io, code.message(), code); }
    static SessionError io(std::string text) { return SessionError(Kind::Io, std::move(text)); }
    static SessionError app(platform::AppError error) { return SessionError(Kind::App, error.message()); }
    static SessionError json(std::string text) { return SessionError(Kind::Json, std::move(text)); }
    static SessionError aes(std::string text) { return SessionError(Kind::Aes, std::move(text)); }

    Kind kind() const noexcept { return kind_; }
    const std::error_code& code() const noexcept { return code_; }
    // The error's own text; "AES error: <text>" for Aes.
    std::string message() const;

    friend bool operator==(const SessionError&, const SessionError&) = default;

private:
    SessionError(Kind kind, std::string text, std::error_code code = {})
        : kind_(kind), text_(std::move(text)), code_(code) {}
    Kind kind_;
    std::string text_;
    std::error_code code_;
};

// The text of a failed decryption (a wrong key, a damaged file) and of a failed encryption.
inline constexpr std::string_view kDecryptFailed = "decryption failed";
inline constexpr std::string_view kEncryptFailed = "encryption failed";
// An end of file before the nonce.
inline constexpr std::string_view kUnexpectedEof = "failed to fill whole buffer";

// "<project dir>/session", or SessionError::App (NoConfig).
commons::Result<std::filesystem::path, SessionError> file_path();

// The session for the login kind: from the system's user for SessionUser (the name), SessionUserDomain and
// SessionUpn (domain_user_session); from the file for the others. Logs "Loading session information" and
// "Session loaded: <user>" at debug level for the file.
commons::Result<UserSession, SessionError> load(model::AuthType kind, const commons::Uuid& client_id);
// The session in the file at `path`.
commons::Result<UserSession, SessionError> load_file(const std::filesystem::path& path, const commons::Uuid& client_id);

// Writes the session to its path (the directory made, mode 0700, when missing). Logs "Saving session
// information" and "Session saved" at debug level.
commons::Result<void, SessionError> save(const UserSession& session, const commons::Uuid& client_id);

// Removes the session file; none there is success. The key file stays.
commons::Result<void, SessionError> remove();
commons::Result<void, SessionError> remove_file(const std::filesystem::path& path);

// The default session with the system's user name joined to its domain by "@" (the bare name without a
// domain).
UserSession domain_user_session();

// The compact JSON of the four stored members, and its reading (missing keys take the defaults; the
// array of all four is read too). A time before the Unix epoch cannot be written.
commons::Result<std::string, SessionError> session_json(const UserSession& session);
commons::Result<UserSession, SessionError> read_session_json(std::string_view text);

// The AES-256 key for the secret, the client identifier and the host name.
std::array<std::uint8_t, 32> session_key(std::span<const std::uint8_t> secret, const commons::Uuid& client_id,
                                         std::string_view host_name);

}  // namespace zepclient::session
