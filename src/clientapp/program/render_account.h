// The render account: the account of its own whose render children parse and convert the service's jobs
// (the configuration's `render-user`, `_vortarender` by default), so that no other local account can read a
// job's files or signal its child.
//
//     if (auto made = render_account::provide(config); !made) fail(made.error());      // register, install
//     if (auto refused = render_account::refusal(config, file)) fail(*refused);        // run, as root
//
// `register`, `install` and `run`, as root, create the default account when the system lacks it
// (platform/linux/system_account.h; `run` for an installation made before the account existed); an account of
// that name is used as it is. A command that is not root
// makes none: such a service renders as itself. A root service refuses to start when `render-user` names no
// account, root or the nobody account (voskel::sandbox::check_render_user), with a text that names the
// setting and how to mend it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clientapp/core/config.h"
#include "commons/accounts.h"
#include "commons/result.h"
#include "voskel/sandbox/sandbox.h"

namespace zepmorvik::render_account {

inline constexpr std::string_view kLogTarget = "zepmorvik::render_account";

// What the account is made with: its comment in the user database.
inline constexpr std::string_view kComment = "vortad rendering";

// Creates the account `render-user` names when it is the default and the system has none, and the process is
// root; the account made, none when nothing was to be made. The error says why it could not be made.
commons::Result<std::optional<commons::Account>, std::string> provide(const config::CoreConfiguration& config);

// Why a root service must not render as `render-user`: the text that names the setting, the account and how
// to mend it (`vortad install`, or the setting in `file`); none for an account of its own.
std::optional<std::string> refusal(const config::CoreConfiguration& config,
                                   const std::optional<std::filesystem::path>& file,
                                   const voskel::sandbox::AccountLookup& lookup = commons::account_by_name);

}  // namespace zepmorvik::render_account
