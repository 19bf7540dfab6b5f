/*
 * Signs a user in by fetching the account's providers, narrowing and ordering that list, and
 * handing a work item to one service at a time until one returns a user. try_service reduces a
 * service's reply to a user, none or an error, and that three-way answer steers the two nested
 * loops of authenticate. Audit events go out along the way and cannot change the outcome. The
 * caller's event context is used for the provider request and for sending audit events, while each
 * work item gets a fresh one. The provider look-ups are single requests whose answers are checked
 * for kind.
 */
#include "morvik/midlevel/authutil.h"

#include <algorithm>
#include <utility>

#include "commons/ascii.h"
#include "commons/log.h"
#include "domain/model/audit.h"
#include "domain/model/intents.h"
#include "domain/model/midlevel_request.h"
#include "domain/model/midlevel_response.h"
#include "domain/model/results.h"
#include "domain/model/work.h"
#include "morvik/actor/offline_signin.h"
#include "morvik/midlevel/query_support.h"

namespace morvik::midlevel::authutil {

namespace asio = boost::asio;
namespace request = domain::midlevel_request;
namespace response = domain::midlevel_response;
using Creds = domain::LoginCredentials;

namespace {

// The lower-cased text after the first "@" of a password or user-name sign-in's name; none otherwise.
std::optional<std::string> user_domain(const Creds& credentials) {
    // Points into the credentials and stays null for the kinds that have no user name, such as a
    // card id or a token.
    const std::string* name = nullptr;
    if (auto* p = std::get_if<Creds::Password>(&credentials)) name = &p->user_name;
    if (auto* u = std::get_if<Creds::UserName>(&credentials)) name = &u->user_name;
    if (name == nullptr) return std::nullopt;
    auto at = name->find('@');
    if (at == std::string::npos) return std::nullopt;
    // ASCII lower-casing, as AuthProvider::serves_domain compares DNS names (RFC 4343).
    return commons::ascii_lower(std::string_view(*name).substr(at + 1));
}

// The order of the tests matters. An inactive provider is dropped even with a negative id, and the
// negative id is accepted before the requested provider and the token rule could exclude it.
bool passes(const domain::AuthProvider& provider, const Creds& credentials,
            const std::optional<domain::ProviderId>& provider_id, const std::optional<std::string>& domain) {
    if (!provider.active) return false;
    // The offline provider (and any other with a negative id) is always tried.
    if (provider.id.value < 0) return true;
    if (provider_id && provider.id != *provider_id) return false;
    if (credentials.kind() == Creds::Kind::IDToken) {
        return provider.provider_type == domain::AuthProviderType::Client ||
               provider.provider_type == domain::AuthProviderType::VadidDevovazerez;
    }
    if (provider.provider_type != domain::AuthProviderType::Local && domain) return provider.serves_domain(*domain);
    return true;
}

domain::RequestingUserType requesting_user_type(Creds::Kind kind) {
    // The switch has no default label, so a compiler can warn when a new kind is added and not
    // mapped here.
    switch (kind) {
        case Creds::Kind::Password:
        case Creds::Kind::UserName:
            return domain::RequestingUserType::UserName;
        case Creds::Kind::CardId:
            return domain::RequestingUserType::CardId;
        case Creds::Kind::ShortId:
            return domain::RequestingUserType::ShortId;
        case Creds::Kind::Email:
            return domain::RequestingUserType::Email;
        case Creds::Kind::IDToken:
        case Creds::Kind::Unknown:
            break;
    }
    return domain::RequestingUserType::None;
}

// One service's answer: the user, none (the service knows no such user), or why the attempt failed.
using Attempt = commons::Result<std::optional<domain::User>, MidLevelError>;

// The parameters are references held across suspensions, so the caller must keep them alive until
// the attempt is done. authenticate does so by awaiting it at once.
asio::awaitable<Attempt> try_service(const EventContextPtr& context, const domain::Account& account,
                                     const Creds& credentials, const domain::AuthProvider& provider,
                                     const domain::Service& service) {
    LOG_DEBUG("Trying auth provider {} ({}) on service {} ({})", provider.id.value, provider.name, service.id.value,
              service.name);
    domain::Intent intent = domain::AuthUserIntent{
        .account_id = account.id,
        .credentials = credentials,
        .account = account,
        .provider_id = provider.id,
    };
    // GCC 12 mishandles temporaries inside co_await expressions: every argument is a named local.
    auto work_context = support::fresh_context();
    // The intent is copied into the work item because the original is still needed for the audit
    // event after the reply.
    auto item = domain::WorkItem::authentication(intent);
    auto done = co_await channelutil::submit_work(std::move(work_context), service.id, std::move(item));
    // Leaving here, before any audit event, means that a service which could not be reached leaves
    // no trace in the audit log.
    if (!done) co_return commons::Err{std::move(done.error())};

    // Copied out of the shared pointer, which is gone at the end of this statement. Both events of
    // the attempt are built from this one value and so name the same requester.
    const domain::EventContext audit_context = *new_event_context(audit_requester(account, credentials));
    // The audit log's outcome never changes the sign-in's.
    auto intent_event = domain::AuditLogIntentActionEvent::create(audit_context, std::move(intent));
    (void)co_await channelutil::send_audit_event(context, std::move(intent_event));

    // Stays null for a done item of another kind, so even a well-formed sign-in result inside a
    // storage item is refused below.
    const domain::DoneResult* reported =
        done->done_item.kind() == domain::DoneItem::Kind::Authentication ? done->done_item.result() : nullptr;
    const auto* result = reported ? std::get_if<domain::IntentResult>(reported) : nullptr;
    if (result == nullptr) co_return commons::Err{MidLevelError::invalid_response()};

    // Sent before the result's type is checked, so an intent result of another operation is
    // audited too, and only then refused.
    auto result_event = domain::AuditLogIntentActionEvent::create(audit_context, *result);
    (void)co_await channelutil::send_audit_event(context, std::move(result_event));
    const auto* auth = std::get_if<domain::AuthUserIntentResult>(result);
    if (auth == nullptr) co_return commons::Err{support::invalid_response(kLogTarget)};
    // An empty result is an answer, not a failure. authenticate moves on to the next provider for
    // it, whereas an error moves on to the next service.
    if (!auth->result) co_return std::optional<domain::User>{};
    co_return std::optional<domain::User>(auth->result->user);
}

}  // namespace

std::vector<domain::AuthProvider> providers_to_try(std::vector<domain::AuthProvider> providers,
                                                   const Creds& credentials,
                                                   std::optional<domain::ProviderId> provider_id) {
    const auto domain = user_domain(credentials);
    std::erase_if(providers, [&](const domain::AuthProvider& p) { return !passes(p, credentials, provider_id, domain); });
    // Ids 5, 2, 9 are tried as 2, 5, 9, and a negative id comes before them. Priority counts only
    // between entries with the same id, and the stable sort keeps the server's order where both
    // are equal.
    std::stable_sort(providers.begin(), providers.end(), [](const domain::AuthProvider& a, const domain::AuthProvider& b) {
        if (a.id != b.id) return a.id < b.id;
        return a.priority < b.priority;
    });
    return providers;
}

// For a password sign-in to an account with the domains first.example and example.com, the
// requester has the type UserName and the domain example.com. The empty check is needed because
// back on an empty vector is undefined.
domain::UnauthenticatedRequest audit_requester(const domain::Account& account, const Creds& credentials) {
    const auto kind = credentials.kind();
    return domain::UnauthenticatedRequest{
        // An ID token is a secret: it never names the requester.
        .user_id = kind == Creds::Kind::IDToken ? std::string() : credentials.identifier(),
        .domain = account.domain_names.empty() ? std::string() : account.domain_names.back(),
        .requesting_user_type = requesting_user_type(kind),
    };
}

Answer<std::vector<domain::AuthProvider>> get_auth_providers(EventContextPtr context, domain::AccountId account_id) {
    domain::MidLevelRequest sent{request::GetAuthProviders{account_id}, std::nullopt};
    auto answer = co_await channelutil::request(std::move(context), std::move(sent));
    co_return support::take<response::AuthProviders>(std::move(answer), &response::AuthProviders::providers,
                                                     kLogTarget);
}

Answer<std::optional<domain::AuthProvider>> find_auth_provider_by_domain(EventContextPtr context,
                                                                         domain::AccountId account_id,
                                                                         std::string domain_name) {
    domain::MidLevelRequest sent{request::FindAuthProviderByDomainName{account_id, std::move(domain_name)}, std::nullopt};
    auto answer = co_await channelutil::request(std::move(context), std::move(sent));
    co_return support::take_last<response::AuthProviders>(std::move(answer), &response::AuthProviders::providers,
                                                          kLogTarget);
}

// The arguments are taken by value, so the coroutine owns them for as long as it is suspended and
// try_service can safely refer to them.
Answer<std::optional<domain::User>> authenticate(EventContextPtr context, domain::Account account,
                                                 domain::LoginCredentials credentials,
                                                 std::optional<domain::ProviderId> provider_id) {
    LOG_DEBUG("Authenticating for account '{}' ({}) with credentials: {}", account.name, account.id.value,
              credentials.display_text());
    // The context is copied here, not moved, because each later attempt needs it again.
    auto listed = co_await get_auth_providers(context, account.id);
    if (!listed) co_return commons::Err{std::move(listed.error())};
    LOG_DEBUG("Retrieved {} auth providers", listed->size());

    // A failure that may pass, when no service answered at all: the user may well be known once it has.
    std::optional<MidLevelError> passing;
    bool answered = false;
    // The list is moved out here, after its size was logged. The loop keeps the returned vector
    // alive, so the provider and service references stay valid across the awaits.
    for (const auto& provider : providers_to_try(std::move(*listed), credentials, provider_id)) {
        for (const auto& service : provider.services) {
            auto attempt = co_await try_service(context, account, credentials, provider, service);
            if (!attempt) {
                LOG_DEBUG("Error calling auth service {}: {}", service.name, attempt.error().text());
                // Only failures that may pass are remembered, and a later one replaces an earlier
                // one. With channel errors from 11 and 21 and a wrong answer from 22, the channel
                // error of 21 is what remains.
                if (attempt.error().transient()) passing = std::move(attempt).error();
                continue;
            }
            answered = true;
            if (!*attempt) {
                LOG_WARN("Auth failed!");
                break;  // the next provider; this one's other services are not asked
            }
            LOG_DEBUG("Auth ok: {}", (*attempt)->user_name);
            // A server service said yes: keep what an offline sign-in of these credentials is checked against.
            // The offline provider's own yes needs nothing new.
            if (provider.id.value >= 0) {
                // A copy, because the attempt's own user is still to be returned after this one
                // has been moved away.
                auto user = **attempt;
                auto remembered = credentials;
                co_await actor::offline_signin::remember(account.id, std::move(remembered), std::move(user));
            }
            co_return std::move(*attempt);
        }
    }
    // One service that answered without a user is enough to make the result none, even if another
    // could not be reached. If the failures were all of the lasting sort, such as wrong answers,
    // the result is none as well.
    if (passing && !answered) co_return commons::Err{std::move(*passing)};
    co_return std::optional<domain::User>{};
}

}  // namespace morvik::midlevel::authutil
