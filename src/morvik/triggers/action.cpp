/*
 * Runs one trigger action on a context and answers with the context for the next step of the
 * chain, or with an error. execute picks a coroutine by the action's type; the coroutine checks
 * that the context holds what it needs, asks the TriggerServer, and builds its answer from the
 * reply. An action that changes the document or the user leaves the context it was given as it is:
 * it copies the object, edits the copy and puts it into a snapshot that links back to the earlier
 * context. Where there is nobody to act on, as with no e-mail address or no matching user, the
 * context goes on unchanged.
 */
#include "morvik/triggers/action.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commons/log.h"
#include "domain/json/attribute_map.h"
#include "domain/json/template_config_details.h"
#include "morvik/triggers/capture.h"
#include "morvik/triggers/eval.h"

namespace morvik::triggers {
namespace {

namespace asio = boost::asio;
using commons::Err;
using ServerPtr = std::shared_ptr<TriggerServer>;
using Kind = TriggerError::Kind;
using Token = ParamToken::Kind;

constexpr std::string_view kLogTarget = kActionLogTarget;

// For failures found here, such as a missing field or a bad parameter; no transient reason is
// handed on.
ChainResult fail(Kind kind) { return Err{TriggerError(kind)}; }
// A failure that follows a request's: it may pass when the request's failure may.
ChainResult fail(Kind kind, const commons::ErrorText& cause) {
    // The cause's text is dropped at this point, so an action that wants it in the log has to
    // write it before calling this.
    return Err{TriggerError(kind, cause.transient)};
}

// The account of the action: the context's, or else the user's own.
std::optional<domain::AccountId> account_of(const TriggerContext& context) {
    // This feeds the request context alone. Actions that need an account test context.account_id
    // itself, so a user's own account does not satisfy them.
    if (context.account_id) return context.account_id;
    if (context.user) return context.user->account_id;
    return std::nullopt;
}

// Both the user and the account may be missing here; the actions that cannot do without them check
// for that themselves.
EventContextPtr request_context(const TriggerServer& server, const TriggerContext& context) {
    domain::RequestContext request;
    if (context.user) request.user = *context.user;
    request.account_id = account_of(context);
    return server.request_context(std::move(request));
}

// The context with `previous` set to the context as it was.
TriggerContext snapshot(const TriggerContext& context) {
    // The copy still holds the old `previous`, which the next line replaces. The earlier links
    // stay reachable through the old context, so after two changes the history is two steps deep.
    TriggerContext next = context;
    next.previous = std::make_shared<const TriggerContext>(context);
    return next;
}

// Sets the document and leaves `previous` alone, so callers pass in a snapshot. The document goes
// into a new object, and the one that the earlier context refers to keeps its values.
TriggerContext with_document(TriggerContext next, domain::Document document) {
    next.document = std::make_shared<const domain::Document>(std::move(document));
    return next;
}

// The context must have a document: it is dereferenced without a test, and callers check it before
// they ask the server for anything.
TriggerContext with_status(const TriggerContext& context, domain::DocumentStatus status) {
    auto document = *context.document;
    document.status = status;
    return with_document(snapshot(context), std::move(document));
}

// The range is tested before the cast, so a parsed 2147483648, one above INT32_MAX, gives no value
// instead of wrapping round to a negative id.
std::optional<std::int32_t> parse_i32(std::string_view text) {
    const auto value = parse_decimal(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

// With several details of the same type the first one wins. The pointer leads into the user's own
// list, so it holds only as long as that user does; null means there is no such detail.
const std::string* first_detail(const domain::User& user, domain::UserDetailType type) {
    for (const auto& detail : user.details)
        if (detail.detail_type == type) return &detail.detail_data;
    return nullptr;
}

// Parameter, context and server are taken by value, so the coroutine keeps its own copies while it
// is suspended; the server object stays alive until the action has ended.
asio::awaitable<ChainResult> output_document(std::string param, TriggerContext context, ServerPtr server) {
    LOG_DEBUG("Executing output document action: {}", param);
    std::optional<domain::OutputPort> port;
    // The parameter is either the token for the port already in the context or a decimal port id.
    // Any other text fails as InvalidParameter before a request is made.
    if (parse_param_token(param).kind == Token::AssociatedOutputPort) {
        if (context.output_port) port = *context.output_port;
    } else {
        const auto id = parse_i32(param);
        if (!id) co_return fail(Kind::InvalidParameter);
        auto finding = server->find_output_port_by_id(request_context(*server, context), domain::OutputPortId(*id));
        auto found = co_await std::move(finding);
        // A lookup that failed carries on its transient reason. A lookup that worked but found
        // nothing leaves `port` empty for the test below.
        if (!found) co_return fail(Kind::MissingData, found.error());
        if (*found) port = std::move(**found);
    }
    // Catches both ways of having no port: the token was used but the context holds none, or the
    // server knows no port with that id.
    if (!port) co_return fail(Kind::MissingData);
    const auto account = context.account_id;
    if (!context.document || !account || !context.user) co_return fail(Kind::MissingData);

    const auto request = request_context(*server, context);
    auto printing = server->print_document(request, *account, *context.user, *context.document, *port);
    auto printed = co_await std::move(printing);
    // Printing can fail on two levels. Here the request itself failed, and its reason may be
    // transient; below, the request was answered, but with a non-zero print code, which brings no
    // such reason along.
    if (!printed) {
        LOG_WARN("Print error: {}", printed.error());
        co_return fail(Kind::PrintFailed, printed.error());
    }
    if (*printed != 0) {
        LOG_WARN("Print error: {}", print_result_name(*printed));
        co_return fail(Kind::PrintFailed);
    }
    LOG_DEBUG("Adding printed document to the database");
    // Recorded only after the print succeeded. A failure to record is logged and no more, because
    // the document has been printed by then and the action still counts as done.
    auto recording = server->record_printed_document(request, *context.document, *port);
    auto recorded = co_await std::move(recording);
    if (!recorded) LOG_WARN("Error storing printed document: {}", recorded.error());
    co_return with_status(context, domain::DocumentStatus::Printed);
}

// The context keeps its document afterwards, now marked Deleted, so later actions in the chain
// still find one there and have to go by its status.
asio::awaitable<ChainResult> delete_document(TriggerContext context, ServerPtr server) {
    LOG_DEBUG("Executing delete document action");
    if (!context.document || !context.account_id || !context.user) co_return fail(Kind::MissingData);
    auto deleting = server->delete_document(request_context(*server, context), *context.account_id, *context.user,
                                            *context.document);
    auto deleted = co_await std::move(deleting);
    if (!deleted) co_return fail(Kind::OperationFailed, deleted.error());
    co_return with_status(context, domain::DocumentStatus::Deleted);
}

// Needs a document but neither a user nor an account, unlike printing and deleting.
asio::awaitable<ChainResult> convert_document(TriggerContext context, ServerPtr server) {
    LOG_DEBUG("Executing convert document action (no-op)");
    if (!context.document) co_return fail(Kind::MissingData);
    // The answer changes nothing here: the document is taken as ready either way.
    auto setting = server->set_document_status(request_context(*server, context), context.document->uuid,
                                               domain::DocumentStatus::Ready);
    (void)co_await std::move(setting);
    co_return with_status(context, domain::DocumentStatus::Ready);
}

asio::awaitable<ChainResult> set_attribute(std::string param, TriggerContext context, ServerPtr server) {
    LOG_DEBUG("Executing set attribute document action: {}", param);
    if (!context.document || !context.document->document_details) co_return fail(Kind::MissingData);
    // The edits go to a copy. When saving fails the copy is dropped, and the context's document
    // still has its old settings.
    auto document = *context.document;
    auto& details = *document.document_details;
    // The token is looked for in the parameter as configured, before placeholders are filled in. A
    // captured value that happens to spell a token therefore ends up as attribute text and cannot
    // switch colour or duplex.
    switch (parse_param_token(param).kind) {
        case Token::Color: details.grayscale = false; break;
        case Token::BlackAndWhite: details.grayscale = true; break;
        case Token::DuplexLongSide: details.duplex_type = domain::DuplexType::Long; break;
        case Token::DuplexShortSide: details.duplex_type = domain::DuplexType::Short; break;
        case Token::Simplex: details.duplex_type = domain::DuplexType::Simplex; break;
        default: {
            // The value goes on as data: the attribute map's JSON writer escapes it.
            const auto text = substitute_placeholders(param, context);
            // The first equals sign divides name from value: "note=a=b" sets the attribute note to
            // "a=b", and "note=" sets it to an empty value.
            const auto equals = text.find('=');
            if (equals == std::string::npos) {
                LOG_ERROR("Invalid attribute format: {}", text);
                co_return fail(Kind::InvalidParameter);
            }
            // Metadata that cannot be read counts as an empty map, so the new text then holds this
            // one attribute. Otherwise the other attributes are kept and one of the same name is
            // overwritten.
            auto metadata = domain::json::read_attribute_map(details.metadata);
            auto attributes = metadata ? std::move(*metadata) : domain::json::AttributeMap{};
            attributes[text.substr(0, equals)] = text.substr(equals + 1);
            details.metadata = domain::json::write_attribute_map(attributes);
        }
    }
    // The document is saved before the new context is built, so the chain goes on with the changed
    // settings only once the server has accepted them.
    auto saving = server->save_document(request_context(*server, context), document);
    auto saved = co_await std::move(saving);
    if (!saved) co_return fail(Kind::OperationFailed, saved.error());
    co_return with_document(snapshot(context), std::move(document));
}

asio::awaitable<ChainResult> store_document(std::string param, TriggerContext context, ServerPtr server) {
    LOG_DEBUG("Executing store document action: {}", param);
    if (!context.document || !context.account_id || !context.user) co_return fail(Kind::MissingData);
    const auto& user = *context.user;
    // The tags are the user's department, if there is one, followed by one tag for each group in
    // the user's order. A user with neither sends an empty list.
    std::vector<domain::Tag> tags;
    if (const auto* department = first_detail(user, domain::UserDetailType::Department)) {
        domain::Tag tag;
        tag.name = *department;
        tag.tag_type = domain::TagType::Department;
        tags.push_back(std::move(tag));
    }
    for (const auto& group : user.groups) {
        domain::Tag tag;
        tag.name = group.name;
        tag.tag_type = domain::TagType::Group;
        tags.push_back(std::move(tag));
    }
    const auto request = request_context(*server, context);
    auto creating = server->create_tag_group(request, std::move(tags));
    auto tag_group = co_await std::move(creating);
    // An error ends the action, while a successful answer without a group passes this test.
    if (!tag_group) co_return fail(Kind::RequestFailed, tag_group.error());

    // No tag group is what an offline service answers: the job is still kept, without one, and queued.
    auto document = *context.document;
    if (document.document_details) document.document_details->tag_group = std::move(*tag_group);
    // Set before the call, so the document handed over for storing is already marked Stored.
    document.status = domain::DocumentStatus::Stored;
    // Stays empty when the context has no document path; the store request is made all the same.
    std::optional<std::filesystem::path> data_file;
    if (context.document_path) data_file = *context.document_path;
    auto storing = server->store_document(request, std::move(data_file), document, user, *context.account_id);
    auto stored = co_await std::move(storing);
    if (!stored) co_return fail(Kind::OperationFailed, stored.error());
    // The storage details come from the server's answer, so they can be added only now, to the
    // copy that goes into the next context.
    document.storage_details = std::move(*stored);
    co_return with_document(snapshot(context), std::move(document));
}

// The user to look for: a name and the provider to search under.
struct Target {
    std::string name;
    domain::ProviderId provider;
};

// name#provider, the provider the current user's when it is not a number.
Target split_at_hash(std::string_view text, domain::ProviderId fallback) {
    // "anna#7" gives anna at provider 7. "anna#x" gives anna at the fallback, as x is no number,
    // and plain "anna" is taken whole, also with the fallback.
    const auto hash = text.find('#');
    if (hash == std::string_view::npos) return Target{std::string(text), fallback};
    const auto provider = parse_i32(text.substr(hash + 1));
    return Target{std::string(text.substr(0, hash)), provider ? domain::ProviderId(*provider) : fallback};
}

asio::awaitable<ChainResult> assign_document(std::string param, TriggerContext context, ServerPtr server) {
    LOG_DEBUG("Executing assign document action: {}", param);
    // A captured value may come from the job's header: it names a user to look up, nothing more.
    const auto text = substitute_placeholders(param, context, Escape::NoControl);
    if (!context.user || !context.account_id || !context.document || !context.document->document_details)
        co_return fail(Kind::MissingData);
    const auto& user = *context.user;
    const auto account_id = *context.account_id;
    const auto request = request_context(*server, context);

    // Stays empty when the text leads to no provider or the user has no alias; that is tested
    // once, after all the branches.
    std::optional<Target> target;
    using Looked = commons::Result<void, commons::ErrorText>;
    // Writes its result into `target` through a captured reference, so it has to be awaited within
    // this coroutine, as both callers do. An unknown domain is no error and leaves `target` empty;
    // a failed request is returned.
    const auto by_domain = [&](std::string domain_name, std::string name) -> asio::awaitable<Looked> {
        auto finding = server->find_provider_for_domain(request, account_id, std::move(domain_name));
        auto provider = co_await std::move(finding);
        if (!provider) co_return Err{provider.error()};
        if (*provider) target = Target{std::move(name), **provider};
        co_return Looked{};
    };
    // The order of the tests decides mixed forms. "anna@corp#3" is split at the hash, giving the
    // name "anna@corp" at provider 3, and "corp\anna@x" is split at the backslash, giving the
    // domain corp and the name "anna@x". Here the token is read after substitution, unlike in
    // set_attribute.
    if (parse_param_token(text).kind == Token::Alias) {
        if (const auto* alias = first_detail(user, domain::UserDetailType::Alias))
            target = split_at_hash(*alias, user.provider_id);
    } else if (text.find('#') != std::string::npos) {
        target = split_at_hash(text, user.provider_id);
    } else if (const auto slash = text.find('\\'); slash != std::string::npos) {
        // Domain first, then name: "corp\anna" looks up corp and keeps anna.
        auto looking = by_domain(text.substr(0, slash), text.substr(slash + 1));
        if (auto looked = co_await std::move(looking); !looked) co_return fail(Kind::RequestFailed, looked.error());
    } else if (const auto at = text.find('@'); at != std::string::npos) {
        // The reverse order: "anna@corp" looks up corp, the part after the first at sign.
        auto looking = by_domain(text.substr(at + 1), text.substr(0, at));
        if (auto looked = co_await std::move(looking); !looked) co_return fail(Kind::RequestFailed, looked.error());
    } else {
        target = Target{text, user.provider_id};
    }
    // Not a failure: the chain goes on, the document keeps its user, and no snapshot is added.
    if (!target) {
        LOG_WARN("Error getting target user");
        co_return std::move(context);
    }

    // The context holds just the account's id, while find_user takes the whole account. An account
    // that is not found fails the action, whereas a user who is not found does not.
    auto finding_account = server->find_account_by_id(request, account_id);
    auto account = co_await std::move(finding_account);
    if (!account) co_return fail(Kind::RequestFailed, account.error());
    if (!*account) co_return fail(Kind::MissingData);
    auto finding_user = server->find_user(request, std::move(**account), target->name, target->provider);
    auto found = co_await std::move(finding_user);
    if (!found) co_return fail(Kind::RequestFailed, found.error());
    if (!*found) {
        LOG_WARN("Target user not found, ignoring");
        co_return std::move(context);
    }
    LOG_DEBUG("Found target user: {}", (*found)->user_name);

    auto document = *context.document;
    // The name is taken from the user record that was found, not from the parameter's text; the
    // provider is the one searched under.
    document.document_details->user_name = (*found)->user_name;
    document.document_details->provider_id = target->provider;
    auto saving = server->save_document(request, document);
    auto saved = co_await std::move(saving);
    if (!saved) co_return fail(Kind::OperationFailed, saved.error());
    auto next = with_document(snapshot(context), std::move(document));
    // The context's user changes along with the document, so later actions, such as an e-mail or
    // the tags for storing, work for the new user. The account id stays as it was.
    next.user = std::make_shared<const domain::User>(std::move(**found));
    co_return next;
}

// Both kinds take the same path and differ in the request alone: a short id must be unique and has
// at most 6 characters, a one-time password need not be unique and has at most 8.
asio::awaitable<ChainResult> generate_detail(bool short_id, TriggerContext context, ServerPtr server) {
    LOG_DEBUG("{}", short_id ? "Executing generate short ID action" : "Executing generate OTP action");
    if (!context.user) co_return fail(Kind::MissingData);
    GeneratedDetail detail;
    detail.detail_type = short_id ? domain::UserDetailType::ShortId : domain::UserDetailType::Otp;
    detail.unique = short_id;
    detail.max_length = short_id ? 6 : 8;
    auto generating = server->generate_user_detail(request_context(*server, context), *context.user, detail);
    auto generated = co_await std::move(generating);
    if (!generated) co_return fail(Kind::RequestFailed, generated.error());
    // An answer without a user counts as a failure too, but has no cause to take a transient
    // reason from.
    if (!*generated) co_return fail(Kind::RequestFailed);
    if (short_id)
        LOG_DEBUG("Short id generated successfully for {}", context.user->user_name);
    else
        LOG_DEBUG("OTP generated successfully for {}", context.user->user_name);
    auto next = snapshot(context);
    // The user in the answer replaces the context's user, so later placeholders and lookups work
    // from the updated record.
    next.user = std::make_shared<const domain::User>(std::move(**generated));
    co_return next;
}

// "template id:messaging configuration id", each a decimal number.
std::optional<std::pair<std::int32_t, std::int32_t>> email_ids(std::string_view param) {
    // Parts that are no number are left out, so the count shows whether both were valid. "12:3"
    // gives 12 and 3; "12:x" leaves one number and gives nothing, as does "12" for want of a
    // colon.
    std::vector<std::int32_t> numbers;
    const auto colon = param.find(':');
    for (auto part : {param.substr(0, colon), colon == std::string_view::npos ? std::string_view() : param.substr(colon + 1)})
        if (const auto number = parse_i32(part)) numbers.push_back(*number);
    if (colon == std::string_view::npos || numbers.size() != 2) return std::nullopt;
    return std::pair{numbers[0], numbers[1]};
}

asio::awaitable<ChainResult> send_email(std::string param, TriggerContext context, ServerPtr server) {
    LOG_DEBUG("Executing send email action: {}", param);
    if (!context.user || !context.account_id) co_return fail(Kind::MissingData);
    const auto& user = *context.user;
    const auto* address = first_detail(user, domain::UserDetailType::Email);
    // A user without an address is passed over, and this comes before the parameter is read, so a
    // malformed parameter is not reported for such a user.
    if (!address) {
        LOG_WARN("No email for user {}", user.user_name);
        co_return std::move(context);
    }
    LOG_DEBUG("User email: {}", *address);
    const auto ids = email_ids(param);
    if (!ids) {
        LOG_ERROR("Invalid trigger parameter for send email action: {}", param);
        co_return fail(Kind::InvalidParameter);
    }
    const auto request = request_context(*server, context);
    auto finding_template = server->find_template_config(request, domain::TemplateConfigId(ids->first));
    auto found_template = co_await std::move(finding_template);
    if (!found_template) co_return fail(Kind::RequestFailed, found_template.error());
    if (!*found_template) co_return fail(Kind::OperationFailed);
    // A reference into the result held by this coroutine, which stays valid across the later
    // awaits.
    const auto& email_template = **found_template;
    LOG_DEBUG("Found email template with id: {}: {}", email_template.id.value, email_template.topic);
    // The template's subject and bodies are read out of its configuration text; if that cannot be
    // read, nothing is sent and the action fails.
    auto texts = domain::json::TemplateConfigDetails::read(email_template.configuration);
    if (!texts) co_return fail(Kind::InvalidParameter);

    auto finding_config = server->find_messaging_config(request, domain::MessagingConfigId(ids->second));
    auto found_config = co_await std::move(finding_config);
    if (!found_config) co_return fail(Kind::RequestFailed, found_config.error());
    if (!*found_config) co_return fail(Kind::OperationFailed);
    const auto& config = **found_config;
    LOG_DEBUG("Found email config with id: {}: {}", config.id.value, config.config_name);
    // The first service in the configuration is used. With none listed the request still goes out,
    // with no service named.
    std::optional<domain::ServiceId> service;
    if (!config.services.empty()) service = config.services.front().id;

    domain::EmailType::Direct direct;
    // The escape mode follows the place where the text lands. Only the HTML body takes
    // Escape::Html, since there a character such as "<" in a filled-in value would be read as
    // markup.
    direct.subject = substitute_placeholders(texts->subject, context, Escape::NoControl);
    direct.body_text = substitute_placeholders(texts->body_text, context, Escape::NoControl);
    direct.body_html = substitute_placeholders(texts->body_html, context, Escape::Html);
    LOG_DEBUG("Sending email: to={}, subject={}, service_id={}", *address, direct.subject,
              service ? fmt::format("Some({})", service->value) : std::string("None"));

    domain::EmailMessageSendIntent intent;
    intent.account_id = *context.account_id;
    intent.message_config_id = config.id;
    domain::EmailAddress recipient;
    recipient.name = user.user_name;
    recipient.address = *address;
    intent.recipients.push_back(std::move(recipient));
    intent.email_type = domain::EmailType(std::move(direct));
    auto sending = server->send_email(request, service, std::move(intent));
    auto sent = co_await std::move(sending);
    // The e-mail is a side effect: its failure is for the log, the chain goes on.
    if (sent)
        LOG_DEBUG("Send email result: Ok(())");
    else
        LOG_WARN("Send email result: Err({})", sent.error());
    co_return std::move(context);
}

}  // namespace

// Gives print codes a name for the log. Zero means success and is handled before this is called; a
// code outside 1 to 5 is reported as Unknown.
std::string_view print_result_name(std::int32_t code) noexcept {
    switch (code) {
        case 1: return "IoError";
        case 2: return "NetworkError";
        case 3: return "ConfigError";
        case 4: return "DeviceError";
        case 5: return "NotReady";
        default: return "Unknown";
    }
}

asio::awaitable<ChainResult> execute(domain::TriggerAction action, TriggerContext context, ServerPtr server) {
    using Type = domain::TriggerActionType;
    // Only the parameter's text is moved out, so the action type can still be read below.
    auto param = std::move(action.param.value);
    switch (action.action_type) {
        case Type::OutputDocument: co_return co_await output_document(std::move(param), std::move(context), server);
        case Type::DeleteDocument: co_return co_await delete_document(std::move(context), server);
        case Type::ConvertDocument: co_return co_await convert_document(std::move(context), server);
        case Type::SetDocumentAttribute: co_return co_await set_attribute(std::move(param), std::move(context), server);
        case Type::StoreDocument: co_return co_await store_document(std::move(param), std::move(context), server);
        case Type::AssignDocument: co_return co_await assign_document(std::move(param), std::move(context), server);
        case Type::GenerateOtp: co_return co_await generate_detail(false, std::move(context), server);
        case Type::GenerateShortId: co_return co_await generate_detail(true, std::move(context), server);
        case Type::SendEmail: co_return co_await send_email(std::move(param), std::move(context), server);
        default: co_return std::move(context);  // move, copy and kinds this service does not know
    }
}

}  // namespace morvik::triggers
