/*
 * Checks the refusal texts word for word against a made-up user database, so the result does not
 * depend on the accounts of the machine that runs the tests. Each case passes its own lookup
 * function, which is how one account name can be fine, missing or an alias of root in turn. The
 * last test ties the configuration's default to the sandbox's.
 */
#include "clientapp/program/render_account.h"

#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zepmorvik::render_account {
namespace {

// A user database of a machine with the render account, an alias of root and one of nobody.
std::optional<commons::Account> lookup(const std::string& name) {
    static const std::map<std::string, commons::Account> database = {
        {"root", {0, 0, "root", "/root", "/bin/bash"}},
        {"toor", {0, 0, "toor", "/root", "/bin/sh"}},
        {"nobody", {65534, 65534, "nobody", "/nonexistent", "/usr/sbin/nologin"}},
        {"nfsnobody", {65534, 65534, "nfsnobody", "/nonexistent", "/usr/sbin/nologin"}},
        {"_vortarender", {996, 995, "_vortarender", "/nonexistent", "/usr/sbin/nologin"}},
        {"_vortaprint", {997, 997, "_vortaprint", "/nonexistent", "/usr/sbin/nologin"}},
    };
    const auto it = database.find(name);
    return it == database.end() ? std::nullopt : std::optional(it->second);
}

// The same machine before the account was made: the other names still resolve, so a refusal here
// comes from the missing default account.
std::optional<commons::Account> without_render_account(const std::string& name) {
    return name == "_vortarender" ? std::nullopt : lookup(name);
}

TEST(RenderAccount, ARootServiceRefusesAnAccountThatIsNotOfItsOwnAndSaysHowToMendIt) {
    const std::string root = "is root (uid 0): a document's renderer would have every privilege";
    const std::string nobody =
        "is the nobody account (uid 65534): its other processes could read the jobs and end their render children";
    const std::string remove =
        "render-user from /etc/vortad.toml and run \"vortad install\", which creates the account _vortarender";
    const std::string other = "or set render-user to another account of its own";
    // Gives the default name the uid 0 entry of toor, the one way here to reach the text that asks
    // for a new uid instead of an installation.
    const auto as_root = [](const std::string& name) { return lookup(name == "_vortarender" ? "toor" : name); };
    // `refusal` holds the text after the quoted account name, which the loop puts in front;
    // nullopt means the account is accepted.
    struct Case {
        std::string user;
        voskel::sandbox::AccountLookup database;
        std::optional<std::string> refusal;
    };
    // The aliases toor and nfsnobody expect the texts of root and nobody, so a name that merely
    // looks different does not get past the check.
    const Case cases[] = {
        {"_vortarender", lookup, std::nullopt},
        {"_vortaprint", lookup, std::nullopt},
        {"_vortarender", without_render_account,
         fmt::format("names no account. Run \"vortad install\", which creates it, {}", other)},
        {"_vortarender", as_root, fmt::format("{}. Give _vortarender a uid of its own, {}", root, other)},
        {"lp-render", lookup, fmt::format("names no account. Create it, or remove {}", remove)},
        {"root", lookup, fmt::format("{}. Remove {}, {}", root, remove, other)},
        {"toor", lookup, fmt::format("{}. Remove {}, {}", root, remove, other)},
        {"nfsnobody", lookup, fmt::format("{}. Remove {}, {}", nobody, remove, other)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        config::CoreConfiguration config;
        config.render_user = c.user;
        const auto expected =
            c.refusal ? std::optional(fmt::format("render-user \"{}\" {}", c.user, *c.refusal)) : std::nullopt;
        EXPECT_EQ(refusal(config, "/etc/vortad.toml", c.database), expected);
    }
    // Without a configuration file the setting is the configuration's.
    config::CoreConfiguration config;
    // With no file given, the text says "the configuration" where it otherwise has the path.
    config.render_user = "nobody";
    EXPECT_EQ(refusal(config, std::nullopt, lookup),
              fmt::format("render-user \"nobody\" {}. Remove render-user from the configuration and run \"vortad "
                          "install\", which creates the account _vortarender, {}",
                          nobody, other));
}

TEST(RenderAccount, TheDefaultNamesTheAccountOfItsOwn) {
    EXPECT_EQ(config::CoreConfiguration{}.render_user, "_vortarender");
    // The two defaults are declared apart; if one were renamed alone, the configuration and the
    // sandbox would disagree on the account.
    EXPECT_EQ(config::CoreConfiguration{}.render_user, voskel::sandbox::SandboxSettings{}.user);
}

}  // namespace
}  // namespace zepmorvik::render_account
