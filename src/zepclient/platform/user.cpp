/*
 * Builds the record of the session's user and hands it out from a process-wide cache.
 * current_user_name reads the console user's id, which serves as the cache key, and build_user
 * runs only on a miss. The name in the record is the effective user's, so it can belong to someone
 * other than the console user.
 */
#include "zepclient/platform/user.h"

#include <unistd.h>

#include <cstdlib>

#include "commons/accounts.h"
#include "commons/utf8.h"
#include "platform/host_name.h"
#include "zepclient/platform/console.h"

namespace zepclient::platform {
namespace {

std::optional<std::string> passwd_name(uid_t uid) {
    const auto account = commons::account_by_uid(uid);
    if (!account) return std::nullopt;
    return commons::utf8::to_text_lossy(account->name);
}

PlatformUser build_user(std::optional<std::uint32_t> console_uid) {
    PlatformUser user;
    user.name = effective_user_name();
    user.domain = ::platform::domain_name();
    user.console_uid = console_uid;
    return user;
}

}  // namespace

std::string effective_user_name() {
    if (auto name = passwd_name(::geteuid())) return std::move(*name);
    const char* user = std::getenv("USER");
    // A malformed USER is dropped for the empty text, not repaired as the account name is.
    if (user == nullptr || !commons::utf8::is_valid(user)) return {};
    return user;
}

PlatformUser UserCache::get(std::optional<std::uint32_t> console_uid, const Builder& build) {
    // Widened to 64 bits, a real id is never negative, so it cannot meet -1.
    const std::int64_t key = console_uid ? static_cast<std::int64_t>(*console_uid) : -1;
    {
        std::lock_guard lock(mutex_);
        if (auto found = users_.find(key); found != users_.end()) return found->second;
    }
    PlatformUser user = build(console_uid);
    std::lock_guard lock(mutex_);
    users_.insert_or_assign(key, user);
    return user;
}

PlatformUser current_user_name() {
    static UserCache cache;
    std::optional<std::uint32_t> uid;
    if (auto read = console_uid()) uid = *read;
    return cache.get(uid, build_user);
}

}  // namespace zepclient::platform
