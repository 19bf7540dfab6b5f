// The session key pair of an installation: the Ed25519 key whose signatures make the apps' sessions
// genuine. The service checks them with the public half, the configuration's `session-verifying-key`; the
// apps sign with the 32-byte seed in <data-location>/session-signing.key (64 hexadecimal digits). Any pair
// serves as long as both halves match, so the installation makes one: `register` (and `install`, for an
// installation registered before) when there is none.
//
// The seed file belongs to the user who installs (root), has mode 0644 and its directory lets others pass
// (not list): every local user's app must read it, as it would read a key built into the app. It proves the
// genuine app, not a user. A pair with a half missing, or halves that do not match, is an error that only an
// explicit new pair (`register --new-session-keys`) repairs: a new pair makes every running app's key stale.
//
//     auto pair = session_keys::prepare(config, renew);     // the seed written beside its place, or kept
//     if (!pair) return fail(pair.error());
//     if (*pair) config.session_verifying_key = (*pair)->public_hex();
//     ... save the configuration ...
//     if (*pair) (void)(*pair)->commit();                    // the seed moves into place
//
// Until commit() the seed lies in a temporary file beside its place, removed when the pair goes uncommitted:
// a configuration that could not be saved leaves no half behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clientapp/core/config.h"
#include "commons/result.h"

namespace zepmorvik::session_keys {

inline constexpr std::string_view kSeedFileName = "session-signing.key";
inline constexpr unsigned kSeedFileMode = 0644;

// <data-location>/session-signing.key; the default data directory for an empty data location.
std::filesystem::path seed_path(const config::CoreConfiguration& config);

// A new pair whose seed waits in a temporary file for the configuration that names its public half.
class PendingPair {
public:
    PendingPair(std::string public_hex, std::filesystem::path temporary, std::filesystem::path target)
        : public_hex_(std::move(public_hex)), temporary_(std::move(temporary)), target_(std::move(target)) {}
    PendingPair(PendingPair&& other) noexcept;
    PendingPair& operator=(PendingPair&& other) noexcept;
    PendingPair(const PendingPair&) = delete;
    PendingPair& operator=(const PendingPair&) = delete;
    ~PendingPair();

    // The public half in hexadecimal, for `session-verifying-key`.
    const std::string& public_hex() const noexcept { return public_hex_; }
    const std::filesystem::path& seed_file() const noexcept { return target_; }

    // Moves the seed into place, replacing whatever is there; the error says why it could not.
    commons::Result<void, std::string> commit();

private:
    std::string public_hex_;
    std::filesystem::path temporary_;  // empty once committed or moved from
    std::filesystem::path target_;
};

// Looks at the configuration's public half and the seed file. A matching pair is kept (nothing). A new pair
// is made when neither half exists, or always when `renew`; it needs the data location, which is made when
// missing. Anything else is an error that says what is wrong and how to repair it.
commons::Result<std::optional<PendingPair>, std::string> prepare(const config::CoreConfiguration& config, bool renew);

}  // namespace zepmorvik::session_keys
