// The sign-in register: for each local account (user id), the cloud identity its last successful
// Authenticate answered. An app may register only a session of the identity its own account signed in as, so
// that one local user cannot file print jobs under a cloud user another signed in as. Log target
// morvik::serviceutil::ipc.
//
//     SignInRegister sign_ins(data_location / kSignInFile);
//     co_await sign_ins.record(501, SignInIdentity{3, "ann"});
//     std::optional<SignInIdentity> who = co_await sign_ins.find(501);
//     co_await sign_ins.forget(501);                                // the account logged out
//
// The register outlives the service: the file is root's (mode 0600 in the data location), written whole on
// each change (a temporary file, fsync, rename over the file, fsync of the folder), so a crash leaves the old
// register or the new one. It is read once, at the first use, and kept in memory; every read and write of the
// file runs on the blocking pool, never on the caller's thread. Changes are written in the order they were
// made; record and forget return once their change (or a later one) is on disk. A file that cannot be read as a
// register is logged as an error, set aside beside it as "<file>.unreadable" (".unreadable.2" and on when taken)
// and counts as empty; a change that cannot be written is logged as an error and holds in memory.
//
// Any thread may call it; copies share one register.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"

namespace morvik::serviceutil::ipc {

inline constexpr std::string_view kSignInFile = "sign-ins.json";

// Who an account signed in as: the identity provider and the user name of the sign-in's UserInfo.
struct SignInIdentity {
    std::int32_t provider_id = 0;
    std::string user_name;

    friend bool operator==(const SignInIdentity&, const SignInIdentity&) = default;
};

using SignIns = std::map<std::uint32_t, SignInIdentity>;

class SignInRegister {
public:
    explicit SignInRegister(std::filesystem::path file);

    boost::asio::awaitable<std::optional<SignInIdentity>> find(std::uint32_t uid) const;
    boost::asio::awaitable<void> record(std::uint32_t uid, SignInIdentity identity) const;
    boost::asio::awaitable<void> forget(std::uint32_t uid) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The register's file format: {"sign_ins":[{"uid":501,"provider_id":3,"user_name":"ann"}, ...]}, one entry per
// user id, in the order of the ids. A text that is not one (malformed, a field missing or out of range, an id
// twice) is an error with the reason.
std::string sign_ins_text(const SignIns& sign_ins);
commons::Result<SignIns, std::string> read_sign_ins(std::string_view text);

}  // namespace morvik::serviceutil::ipc
