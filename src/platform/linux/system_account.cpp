#include "platform/linux/system_account.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commons/spawn/spawn.h"

namespace platform::linux {

commons::Result<commons::Account, std::string> create_system_account(const std::string& name,
                                                                     const std::string& comment) {
    // No password given is a locked one; an account nobody logs in as has no lastlog or faillog entry to reset.
    const std::vector<std::string> args = {
        "--system",          "--user-group",  "--no-create-home", "--home-dir", "/nonexistent", "--shell",
        "/usr/sbin/nologin", "--no-log-init", "--comment",        comment,      "--",           name};
    auto made = commons::spawn::exec("/usr/sbin/useradd", args);
    if (!made) {
        const auto& error = made.error();
        if (error.is_os()) return commons::Err{fmt::format("cannot run /usr/sbin/useradd: {}", error.message())};
        // Its standard error ("useradd: ..."), else how it ended.
        std::string said = error.message();
        while (!said.empty() && (said.back() == '\n' || said.back() == ' '))
            said.pop_back();
        return commons::Err{said.starts_with("useradd") ? said : "useradd: " + said};
    }
    auto account = commons::account_by_name(name);
    if (!account) return commons::Err{fmt::format("useradd made no account {}", name)};
    return std::move(*account);
}

}  // namespace platform::linux
