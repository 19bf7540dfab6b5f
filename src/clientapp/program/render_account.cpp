/*
 * Makes the account a root service renders as, and words the refusal when the configured one will
 * not do. The two functions share no state, and their order matters at start-up: provide goes
 * first, so that a missing default account exists by the time refusal looks the name up. What
 * provide leaves alone, such as a setting that names another account, is judged by refusal alone.
 */
#include "clientapp/program/render_account.h"

#include <unistd.h>

#include <fmt/format.h>

#include "commons/log.h"
#include "platform/linux/system_account.h"

namespace zepmorvik::render_account {

using voskel::sandbox::RenderUserFault;

commons::Result<std::optional<commons::Account>, std::string> provide(const config::CoreConfiguration& config) {
    // Another name is the administrator's own account; a service that is not root renders as itself.
    if (::geteuid() != 0 || config.render_user != config::kDefaultRenderUser) return std::optional<commons::Account>();
    // An account of that name is kept whatever its uid; one with uid 0 is caught later by refusal.
    if (commons::account_by_name(config.render_user)) return std::optional<commons::Account>();
    auto made = platform::linux::create_system_account(config.render_user, std::string(kComment));
    if (!made)
        return commons::Err{fmt::format("cannot create the render account {}: {}", config.render_user, made.error())};
    LOG_INFO("Created the render account {} (uid {})", made->name, made->uid);
    return std::optional<commons::Account>(std::move(*made));
}

std::optional<std::string> refusal(const config::CoreConfiguration& config,
                                   const std::optional<std::filesystem::path>& file,
                                   const voskel::sandbox::AccountLookup& lookup) {
    const std::string& name = config.render_user;
    const auto checked = voskel::sandbox::check_render_user(name, lookup);
    if (checked) return std::nullopt;
    const RenderUserFault fault = checked.error();
    std::string what;
    // There is no default case: a fault added to the enumeration needs its own text here, or
    // `what` stays empty.
    switch (fault) {
        case RenderUserFault::Missing: what = "names no account"; break;
        case RenderUserFault::Root: what = "is root (uid 0): a document's renderer would have every privilege"; break;
        case RenderUserFault::Nobody:
            what = fmt::format(
                "is the nobody account (uid {}): its other processes could read the jobs and end their render children",
                lookup(name)->uid);
            break;
    }
    constexpr std::string_view other = "or set render-user to another account of its own";
    // `vortad install` makes the default account only: a setting that names another must go for it.
    const std::string install =
        fmt::format("render-user from {} and run \"vortad install\", which creates the account {}",
                    file ? file->string() : std::string("the configuration"), config::kDefaultRenderUser);
    std::string mend;
    // Installing helps the default account only when it is missing, since provide skips a name
    // that exists; with uid 0 or nobody's uid the account itself has to change.
    if (name == config::kDefaultRenderUser) {
        mend = fault == RenderUserFault::Missing ? fmt::format("Run \"vortad install\", which creates it, {}", other)
                                                 : fmt::format("Give {} a uid of its own, {}", name, other);
    } else if (fault == RenderUserFault::Missing) {
        mend = fmt::format("Create it, or remove {}", install);
    } else {
        mend = fmt::format("Remove {}, {}", install, other);
    }
    return fmt::format("render-user \"{}\" {}. {}", name, what, mend);
}

}  // namespace zepmorvik::render_account
