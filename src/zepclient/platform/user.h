// The user of the session as the app sees it: login name, domain, principal name and the console user.
//
// macOS names the user from the password database and the system's domain name (getdomainname, read by
// ::platform::domain_name, where an unset domain counts as none; the service derives the same names from it).
// User principal names come from directory services we do not have, so `upn` is always absent.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zepclient::platform {

struct PlatformUser {
    std::string name;                          // the effective user's login name; may be empty
    std::optional<std::string> domain;         // the system's domain name
    std::optional<std::string> upn;            // always absent here
    std::optional<std::uint32_t> console_uid;  // the console user, when it could be read

    friend bool operator==(const PlatformUser&, const PlatformUser&) = default;
};

// The record for the current console user, built on the first call per console user and kept for the
// process. Never fails: what cannot be read is empty or absent. Any thread may call it.
PlatformUser current_user_name();

// The login name of the effective user id from the password database, else the environment variable USER,
// else the empty text; invalid UTF-8 replaced.
std::string effective_user_name();

// Records per console user, each built once (outside the lock; two first calls both build, the later
// insertion wins, the values being equal).
class UserCache {
public:
    using Builder = std::function<PlatformUser(std::optional<std::uint32_t>)>;
    PlatformUser get(std::optional<std::uint32_t> console_uid, const Builder& build);

private:
    std::mutex mutex_;
    std::unordered_map<std::int64_t, PlatformUser> users_;  // key -1 for an unknown console user
};

}  // namespace zepclient::platform
