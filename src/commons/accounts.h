// The system's user database: who a user id is, and the id of a login name (getpwuid_r and getpwnam_r, so
// NSS sources count as well as /etc/passwd). The one home of these look-ups: the kernel tells a peer's user id
// (SO_PEERCRED, socket diagnostics), and these turn it into the account it is.
//
//     if (auto account = commons::account_by_uid(peer_uid)) use(account->name);
//     auto lp = commons::account_by_name("lp");   // none when the system has no such account
//
// Names are the database's bytes as they stand (not checked for UTF-8: a comparison with a peer's text is
// exact on bytes or goes through the caller's own rule).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace commons {

struct Account {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;  // the account's primary group
    std::string name;
    std::string home;   // may be empty
    std::string shell;  // may be empty

    friend bool operator==(const Account&, const Account&) = default;
};

// None when the database has no entry (or cannot be read).
std::optional<Account> account_by_uid(std::uint32_t uid);
std::optional<Account> account_by_name(const std::string& name);
// The login name of a user id's account: what a peer's uid is checked against.
std::optional<std::string> login_name(std::uint32_t uid);

}  // namespace commons
