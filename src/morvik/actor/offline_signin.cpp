#include "morvik/actor/offline_signin.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "commons/log.h"
#include "morvik/actor/offline_lookup.h"
#include "morvik/offlinecache/verifier.h"
#include "runtime/task.h"

namespace morvik::actor::offline_signin {
namespace {
// The offline sign-in is an offline answer of the proxy, and logs as one.
constexpr std::string_view kLogTarget = "morvik::actor::remotingproxy";
namespace asio = boost::asio;
namespace oc = morvik::offlinecache;
using Credentials = domain::LoginCredentials;
using zepchannel::ChannelError;

// The secret a verifier is made of: a password, or a card's PIN; none for the other kinds.
std::optional<std::string> secret_of(const Credentials& credentials) {
    if (const auto* password = std::get_if<Credentials::Password>(&credentials)) return password->password;
    if (const auto* card = std::get_if<Credentials::CardId>(&credentials)) return card->pin;
    return std::nullopt;
}

bool is_id_token(const Credentials& credentials) {
    return credentials.kind() == Credentials::Kind::IDToken;
}

// A bare user name is how the service finds a user it already serves, and the print server answers it so: a
// look-up, not a proof of anything.
bool is_user_look_up(const Credentials& credentials) {
    return credentials.kind() == Credentials::Kind::UserName;
}

}  // namespace

std::string user_key(domain::AccountId account, const Credentials& credentials) {
    return fmt::format("{}/{}", account.value, credentials.identifier());
}

asio::awaitable<void> remember(domain::AccountId account, Credentials credentials, domain::User user) {
    // A token is a secret of its own and cannot be checked offline: it is never a key of the cache.
    if (is_id_token(credentials)) co_return;
    std::string key = user_key(account, credentials);
    if (auto secret = secret_of(credentials)) {
        auto making = runtime::spawn_blocking([s = std::move(*secret)] { return oc::make_verifier(s); });
        auto made = co_await std::move(making).join();
        if (!made) {
            LOG_ERROR("Cannot make the offline sign-in verifier; the user is not kept for offline sign-in");
            co_return;
        }
        auto filing = offline_lookup::store(key, oc::CacheObject(std::move(*made)));
        if (auto filed = co_await std::move(filing); !filed) {
            LOG_WARN("Cannot keep the offline sign-in verifier: {}", filed.error());
            co_return;
        }
    }
    auto filing = offline_lookup::store(std::move(key), oc::CacheObject(std::move(user)));
    if (auto filed = co_await std::move(filing); !filed)
        LOG_WARN("Cannot keep the user for offline sign-in: {}", filed.error());
}

asio::awaitable<commons::Result<std::optional<domain::User>, ChannelError>> check(domain::AccountId account,
                                                                                  Credentials credentials) {
    using Answer = commons::Result<std::optional<domain::User>, ChannelError>;
    if (is_id_token(credentials)) {
        LOG_DEBUG("Looking up for user {}/*** in offline cache", account.value);
        co_return Answer(std::nullopt);
    }
    const std::string key = user_key(account, credentials);
    LOG_DEBUG("Looking up for user {} in offline cache", key);
    auto finding = offline_lookup::find(oc::CacheIndex(oc::EntryType::User, key));
    auto found = co_await std::move(finding);
    if (!found) co_return commons::Err{std::move(found).error()};
    auto* user = *found ? std::get_if<domain::User>(&**found) : nullptr;
    if (user == nullptr) co_return Answer(std::nullopt);
    // The user and a password's verifier share the key (the name is a password's identifying text): the verifier
    // guards sign-ins, and a look-up of the user is no sign-in.
    if (is_user_look_up(credentials)) co_return Answer(std::move(*user));

    auto verifier_finding = offline_lookup::find(oc::CacheIndex(oc::EntryType::SignInVerifier, key));
    auto verifier_found = co_await std::move(verifier_finding);
    if (!verifier_found) co_return commons::Err{std::move(verifier_found).error()};
    const auto* verifier = *verifier_found ? std::get_if<oc::SignInVerifier>(&**verifier_found) : nullptr;

    auto secret = secret_of(credentials);
    if (!secret) {
        // Without a secret the card, short id or address is the credential, unless a secret was filed for this
        // key: a card alone must not open what the PIN filed with it protects.
        if (verifier != nullptr) co_return Answer(std::nullopt);
        co_return Answer(std::move(*user));
    }
    if (verifier == nullptr) co_return Answer(std::nullopt);
    auto checking = runtime::spawn_blocking([s = std::move(*secret), v = *verifier] { return oc::matches(s, v); });
    auto matched = co_await std::move(checking).join();
    if (!matched || !*matched) co_return Answer(std::nullopt);
    co_return Answer(std::move(*user));
}

}  // namespace morvik::actor::offline_signin
