// Runs one operation of the OAuth 2.0 client from the command line, for the system tests in tests/signin/,
// which walk the browser part themselves. Prints one JSON line: the result, or {"error": {...}}.
//
//   oauth2_probe authorize discover=<url> client=<id> redirect=<uri> [secret=<s>] [prompt=<p>]
//       {"url": <authorization URL>, "state": ..., "verifier": ...}
//   oauth2_probe exchange discover=<url> client=<id> redirect=<uri> verifier=<v> code=<c> [secret=<s>]
//   oauth2_probe refresh discover=<url> client=<id> refresh_token=<t> [secret=<s>]
//       the token: {"access_token": ..., "token_type": ..., "expires_in": ..., ...}
#include <cstdio>
#include <map>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "commons/json/described.h"
#include "oauth2/connector.h"
#include "runtime/system.h"

namespace {
namespace asio = boost::asio;
using Args = std::map<std::string, std::string>;

// Keeps an absent key apart from an empty one: without "secret" the result is nullopt, while
// "secret=" gives an empty string.
std::optional<std::string> arg(const Args& args, const std::string& name) {
    const auto it = args.find(name);
    return it == args.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Matches the text against the wire spelling, so "select_account" is found and "SelectAccount" is
// not. Text that matches none counts as no prompt.
std::optional<oauth2::Prompt> prompt_of(const Args& args) {
    const auto text = arg(args, "prompt");
    if (!text) return std::nullopt;
    for (auto p : {oauth2::Prompt::None, oauth2::Prompt::Login, oauth2::Prompt::Consent, oauth2::Prompt::SelectAccount})
        if (oauth2::wire_value(p) == *text) return p;
    return std::nullopt;
}

nlohmann::json error_json(const oauth2::Error& error) {
    nlohmann::json out = {{"display", error.display_text()}, {"debug", error.debug_text()}};
    if (error.status()) out["status"] = *error.status();
    return {{"error", out}};
}

// Builds the provider, runs discovery, then either prints the authorization URL or asks for a
// token. Both parameters are taken by value because the coroutine frame has to own them across its
// waits.
asio::awaitable<nlohmann::json> run(std::string command, Args args) {
    oauth2::ProviderConfig config{arg(args, "discover").value_or(""), arg(args, "client").value_or(""),
                                  arg(args, "secret"), prompt_of(args)};
    auto provider = oauth2::Provider::create(config, arg(args, "redirect"));
    // This error is plain text from the URL check rather than an oauth2::Error, so it carries
    // neither "debug" nor "status".
    if (!provider) co_return nlohmann::json{{"error", {{"display", provider.error()}}}};
    std::optional<oauth2::Pkce> pkce;
    if (command == "authorize") {
        pkce = oauth2::Pkce::generate();
        // A second pair is drawn only for its verifier: 43 random URL-safe characters that serve
        // as the state, independent of the real verifier. Its challenge is dropped.
        provider->state = oauth2::Pkce::generate().code_verifier;
    } else if (auto verifier = arg(args, "verifier")) {
        pkce = oauth2::Pkce::from_verifier(*verifier);
    }
    provider->pkce = pkce;
    // Has to be copied here, as the provider is moved into discover on the next line and the
    // authorize result still prints the state.
    const std::optional<std::string> state = provider->state;
    auto discovering = oauth2::discover(std::move(*provider));
    auto discovered = co_await std::move(discovering);
    if (!discovered) co_return error_json(discovered.error());
    if (command == "authorize") {
        auto url = oauth2::authorize_url(*discovered);
        if (!url) co_return error_json(url.error());
        // Both dereferences rely on the first authorize branch above, which set the state and the
        // pair.
        co_return nlohmann::json{{"url", *url}, {"state", *state}, {"verifier", pkce->code_verifier}};
    }
    const oauth2::TokenClient client = oauth2::TokenClient::create(*discovered);
    auto granting = command == "exchange" ? oauth2::exchange_code(client, arg(args, "code").value_or(""))
                                          : oauth2::refresh_token(client, arg(args, "refresh_token").value_or(""));
    auto token = co_await std::move(granting);
    if (!token) co_return error_json(token.error());
    co_return nlohmann::json::parse(commons::json::to_json(*token));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: oauth2_probe authorize|exchange|refresh key=value...\n", stderr);
        return 2;
    }
    // command, args and result are static, so they are destroyed after main's local system and
    // outlive any coroutine it still holds.
    static std::string command = argv[1];
    static Args args;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const auto eq = a.find('=');
        if (eq != std::string::npos) args[a.substr(0, eq)] = a.substr(eq + 1);
    }
    static nlohmann::json result;
    runtime::System system;
    asio::co_spawn(
        system.arbiter().executor(),
        [&]() -> asio::awaitable<void> {
            result = co_await run(command, args);
            // Must follow the assignment: stopping lets system.run() return, and main then prints
            // result.
            runtime::System::current().stop(0);
        },
        asio::detached);
    const int code = system.run();
    std::puts(result.dump().c_str());
    return code;
}
