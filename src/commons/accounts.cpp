/*
 * Looks up user accounts through the reentrant passwd calls. The public functions supply the call
 * for an id or a name, and look_up() runs it with a growing buffer and copies the entry into an
 * Account.
 */
#include "commons/accounts.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace commons {
namespace {

// The entry's strings point into the look-up's buffer, so they are copied before it goes; null
// ones become empty.
Account from_entry(const passwd& entry) {
    return Account{static_cast<std::uint32_t>(entry.pw_uid), static_cast<std::uint32_t>(entry.pw_gid),
                   entry.pw_name ? entry.pw_name : "", entry.pw_dir ? entry.pw_dir : "",
                   entry.pw_shell ? entry.pw_shell : ""};
}

// One look-up, its buffer grown while the entry does not fit.
template <class Lookup>
std::optional<Account> look_up(Lookup lookup) {
    // sysconf gives -1 when it has no limit to suggest.
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    // Doubles up to 1 MiB: from 16384 that takes six steps.
    while ((error = lookup(entry, buffer, found)) == ERANGE && buffer.size() < (1U << 20))
        buffer.resize(buffer.size() * 2);
    // No error but a null `found` means there is no such entry.
    if (error != 0 || found == nullptr) return std::nullopt;
    return from_entry(entry);
}

}  // namespace

std::optional<Account> account_by_uid(std::uint32_t uid) {
    return look_up([uid](passwd& entry, std::vector<char>& buffer, passwd*& found) {
        return ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
    });
}

std::optional<Account> account_by_name(const std::string& name) {
    // c_str() would end at an inner zero byte and look up a shorter name.
    if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
    return look_up([&name](passwd& entry, std::vector<char>& buffer, passwd*& found) {
        return ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    });
}

std::optional<std::string> login_name(std::uint32_t uid) {
    auto account = account_by_uid(uid);
    if (!account) return std::nullopt;
    return std::move(account->name);
}

}  // namespace commons
