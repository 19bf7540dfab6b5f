/*
 * Carries out the trigger chain's requests through the mid-level queries and runs documents
 * through one shared chain. Each request method of the server hands its arguments to a mid-level
 * coroutine, awaits it and returns either the value or a failure. The server has no state of its
 * own; what lasts between runs sits in the chain that service_chain holds. run_trigger_chain is
 * the way in, and it decides whether a run uses the chain's own server or one wrapped around a
 * journal.
 */
#include "morvik/triggers/channel.h"

#include <utility>

#include <fmt/format.h>

#include "morvik/midlevel/accountutil.h"
#include "morvik/midlevel/authutil.h"
#include "morvik/midlevel/channelutil.h"
#include "morvik/midlevel/documentutil.h"
#include "morvik/midlevel/local_documents.h"
#include "morvik/midlevel/messageutil.h"
#include "morvik/midlevel/portutil_by_id.h"
#include "morvik/midlevel/triggerutil.h"

namespace morvik::triggers {
namespace {

namespace midlevel = morvik::midlevel;
using commons::Err;

// An adapter without data members, so one instance serves as well as another. The mid-level call
// is first stored in a named local, which lives in the coroutine frame until the awaiting is over.
// Results whose type already fits go through with_failure; print_document, store_document and
// find_provider_for_domain change the value's type and so unpack the result themselves.
class ChannelServer final : public TriggerServer {
public:
    // Not a coroutine: the context is there at once, for the caller to pass to the requests that
    // follow. channel_test.cpp checks that an action's requests carry the job's user and account
    // in it.
    EventContextPtr request_context(domain::RequestContext request) const override {
        return midlevel::event_context_for(std::move(request));
    }

    // There is no context parameter here, unlike in the other requests, so each call makes a new
    // one. Only triggers of the type Trigger are asked for.
    Answer<std::vector<domain::Trigger>> retrieve_triggers(domain::AccountId account) override {
        auto fetching = midlevel::triggerutil::retrieve_triggers(midlevel::new_event_context(), account,
                                                                 domain::TriggerType::Trigger);
        co_return midlevel::with_failure(co_await std::move(fetching));
    }
    Answer<std::optional<domain::OutputPort>> find_output_port_by_id(EventContextPtr context,
                                                                     domain::OutputPortId port) override {
        auto finding = midlevel::portutil::find_output_port_by_id(std::move(context), port);
        co_return midlevel::with_failure(co_await std::move(finding));
    }
    // The context is left unused, because output_document takes the account and the user directly.
    Answer<std::int32_t> print_document(EventContextPtr, domain::AccountId account, domain::User user,
                                        domain::Document document, domain::OutputPort port) override {
        auto printing = midlevel::documentutil::output_document(std::move(document), std::move(port), account,
                                                                std::move(user));
        auto printed = co_await std::move(printing);
        if (!printed) co_return Err{printed.error().error_text()};
        // The code is returned as a value whatever it says. An Err stands only for a call that
        // failed, so the caller has to read the code as well, with print_result_name for its
        // display name (5 is "NotReady").
        co_return static_cast<std::int32_t>(*printed);
    }
    Answer<void> record_printed_document(EventContextPtr context, domain::Document document,
                                         domain::OutputPort port) override {
        auto recording = midlevel::documentutil::record_printed_copy(std::move(context), std::move(document),
                                                                     std::move(port));
        co_return midlevel::with_failure(co_await std::move(recording));
    }
    // As in print_document, the account and the user go along as arguments and the context is not
    // used.
    Answer<void> delete_document(EventContextPtr, domain::AccountId account, domain::User user,
                                 domain::Document document) override {
        auto deleting = midlevel::documentutil::delete_document(std::move(document), account, std::move(user));
        co_return midlevel::with_failure(co_await std::move(deleting));
    }
    Answer<void> set_document_status(EventContextPtr context, commons::Uuid document,
                                     domain::DocumentStatus status) override {
        auto setting = midlevel::documentutil::set_document_status(std::move(context), document, status);
        co_return midlevel::with_failure(co_await std::move(setting));
    }
    Answer<void> save_document(EventContextPtr context, domain::Document document) override {
        auto saving = midlevel::documentutil::save_document(std::move(context), std::move(document));
        co_return midlevel::with_failure(co_await std::move(saving));
    }
    Answer<std::optional<domain::TagGroup>> create_tag_group(EventContextPtr context,
                                                             std::vector<domain::Tag> tags) override {
        auto creating = midlevel::documentutil::create_tag_group(std::move(context), std::move(tags));
        co_return midlevel::with_failure(co_await std::move(creating));
    }
    Answer<domain::StorageDetails> store_document(EventContextPtr, std::optional<std::filesystem::path> file,
                                                  domain::Document document, domain::User user,
                                                  domain::AccountId account) override {
        // The mid-level call takes its arguments in another order than this method: document,
        // file, account, user. A missing file is passed on as an empty optional.
        auto storing = midlevel::documentutil::store_document(std::move(document), std::move(file), account,
                                                              std::move(user));
        auto stored = co_await std::move(storing);
        if (!stored) co_return Err{stored.error().error_text()};
        // The mid-level answer is just an id, so primary_storage_id is the one member filled in
        // and the others keep their defaults.
        domain::StorageDetails details;
        details.primary_storage_id = *stored;
        co_return details;
    }

    Answer<std::optional<domain::ProviderId>> find_provider_for_domain(EventContextPtr context,
                                                                     domain::AccountId account,
                                                                     std::string domain_name) override {
        auto finding = midlevel::authutil::find_auth_provider_by_domain(std::move(context), account,
                                                                        std::move(domain_name));
        auto found = co_await std::move(finding);
        if (!found) co_return Err{found.error().error_text()};
        // Two layers are unpacked here: a failed query has become an Err above, while a query that
        // worked but found no provider is a success with an empty optional. This test must come
        // before the id is read.
        if (!*found) co_return std::optional<domain::ProviderId>();
        co_return std::optional<domain::ProviderId>((*found)->id);
    }
    // find_user takes the whole Account, not its id, and this request is how a caller gets from
    // one to the other.
    Answer<std::optional<domain::Account>> find_account_by_id(EventContextPtr context,
                                                              domain::AccountId account) override {
        auto finding = midlevel::accountutil::find_account_by_id(std::move(context), account);
        co_return midlevel::with_failure(co_await std::move(finding));
    }
    Answer<std::optional<domain::User>> find_user(EventContextPtr context, domain::Account account,
                                                  std::string user_name, domain::ProviderId provider) override {
        // The credentials hold the user name alone, so authenticate serves here to look up a user
        // by name at the given provider.
        domain::LoginCredentials credentials(domain::LoginCredentials::UserName{std::move(user_name)});
        auto finding = midlevel::authutil::authenticate(std::move(context), std::move(account),
                                                        std::move(credentials), provider);
        co_return midlevel::with_failure(co_await std::move(finding));
    }
    Answer<std::optional<domain::User>> generate_user_detail(EventContextPtr context, domain::User user,
                                                             GeneratedDetail detail) override {
        // The fields are copied one by one, so a field added to GeneratedDetail has no effect
        // until it gets a line here.
        midlevel::accountutil::UserDetailSpec spec;
        spec.user = std::move(user);
        spec.detail_type = detail.detail_type;
        spec.unique = detail.unique;
        spec.max_length = detail.max_length;
        spec.from_char = detail.from_char;
        spec.to_char = detail.to_char;
        auto generating = midlevel::accountutil::generate_user_detail(std::move(context), std::move(spec));
        co_return midlevel::with_failure(co_await std::move(generating));
    }
    // For the action value "3:4" the e-mail action asks for template configuration 3 here and then
    // for messaging configuration 4 through the next method; channel_test.cpp expects that order.
    Answer<std::optional<domain::TemplateConfig>> find_template_config(EventContextPtr context,
                                                                       domain::TemplateConfigId id) override {
        auto finding = midlevel::messageutil::find_template_config(std::move(context), id);
        co_return midlevel::with_failure(co_await std::move(finding));
    }
    Answer<std::optional<domain::MessagingConfig>> find_messaging_config(EventContextPtr context,
                                                                         domain::MessagingConfigId id) override {
        auto finding = midlevel::messageutil::find_messaging_config(std::move(context), id);
        co_return midlevel::with_failure(co_await std::move(finding));
    }
    Answer<void> send_email(EventContextPtr context, std::optional<domain::ServiceId> service,
                            domain::EmailMessageSendIntent intent) override {
        // Copied out before the call, because the order in which arguments are evaluated is not
        // fixed: the intent could already have been moved from when its account_id is read.
        const auto account = intent.account_id;
        auto sending = midlevel::messageutil::send_message(std::move(context), account, service, std::move(intent));
        co_return midlevel::with_failure(co_await std::move(sending));
    }
};

}  // namespace

std::shared_ptr<TriggerServer> channel_server() { return std::make_shared<ChannelServer>(); }

TriggerChainRunner& service_chain() {
    // Built on the first call, and only once even if several threads arrive together. Callers
    // share this object and must not treat it as their own.
    static TriggerChainRunner chain(channel_server());
    return chain;
}

boost::asio::awaitable<ChainResult> run_trigger_chain(domain::AccountId account, TriggerContext context,
                                                      std::shared_ptr<RequestJournal> journal) {
    // Tested before the journal is moved below. Without one, the chain is given no server and
    // works with the one it was built on.
    if (!journal) {
        auto running = service_chain().run(account, std::move(context));
        co_return co_await std::move(running);
    }
    // The wrapped server is passed for this run alone, so its journal is not tied to other
    // documents, while the chain and its trigger-list cache remain the shared ones.
    auto running =
        service_chain().run(account, std::move(context), journaled_server(channel_server(), std::move(journal)));
    co_return co_await std::move(running);
}

}  // namespace morvik::triggers
