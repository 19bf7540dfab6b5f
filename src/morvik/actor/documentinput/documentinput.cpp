#include "morvik/actor/documentinput/documentinput.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "commons/log.h"
#include "morvik/documentsupport/documentsupport.h"
#include "morvik/heartbeat/heartbeat.h"
#include "runtime/clock.h"
#include "runtime/system.h"
#include "runtime/task.h"
#include "zepipc/model/log_text.h"

namespace morvik::actor::documentinput {
namespace {
namespace asio = boost::asio;
using commons::Err;
using Kind = zepipc::model::IpcMessage::Kind;
using Addr = runtime::Addr<DocumentInputActor>;
using SettingsPtr = std::shared_ptr<const Settings>;
using ServicesPtr = std::shared_ptr<const Services>;
using Outcome = commons::Result<void, DocumentInputError>;

// A removal that fails leaves nothing to do: the start of the next run empties the temp folder.
void remove_file(const std::optional<std::string>& path) {
    std::error_code ignored;
    if (path) std::filesystem::remove(*path, ignored);
}

std::string path_text(const std::optional<std::string>& path) {
    return path ? fmt::format("Some({})", zepipc::model::quoted_text(*path)) : std::string("None");
}

std::string outcome_text(const Outcome& outcome) {
    return outcome ? std::string("Ok") : fmt::format("Err({})", to_string(outcome.error()));
}

EventContextPtr event_context(const Settings& settings, domain::RequestContext request) {
    return std::make_shared<const domain::EventContext>(
        domain::EventContext::for_request(settings.client_uuid, std::move(request)));
}

// How the gateway road ended for one job.
enum class GatewayOutcome : std::uint8_t {
    Sent,     // uploaded, or nothing to upload: the file goes
    Failed,   // the upload failed: the file goes, there is no retry
    Refused,  // the session's gateway is not the configured print server: nothing was sent, the file stays
};

asio::awaitable<GatewayOutcome> upload_job(SettingsPtr settings, ServicesPtr services,
                                           const InputDocumentMsg& message) {
    if (!message.file_path) co_return GatewayOutcome::Sent;
    const auto& s = message.session;
    // The session's gateway comes from the user's app: the API key and the document go to the configured
    // server only.
    auto connector =
        heartbeat::gateway_connector(s, settings->primary_address, settings->api_key, settings->accept_invalid_certs);
    if (!connector) {
        LOG_ERROR("Document kept, not sent to the gateway {}: {}; the job file stays in {}", s.gateway,
                  connector.error(), *message.file_path);
        co_return GatewayOutcome::Refused;
    }
    auto uploading =
        services->gateway->upload(std::move(*connector), s.user_name, std::to_string(message.port_id.value),
                                  *message.file_path, message.document_name, s.provider_id);
    auto uploaded = co_await std::move(uploading);
    if (!uploaded) {
        LOG_WARN("Cannot send document to the gateway: {}", uploaded.error());
        co_return GatewayOutcome::Failed;
    }
    LOG_DEBUG("Document sent to the gateway: {}", *uploaded);
    co_return GatewayOutcome::Sent;
}

asio::awaitable<void> gateway_task(SettingsPtr settings, ServicesPtr services, InputDocumentMsg message) {
    auto uploading = upload_job(settings, services, message);
    const GatewayOutcome outcome = co_await std::move(uploading);
    if (outcome != GatewayOutcome::Refused) remove_file(message.file_path);
    services->notifier->notify(outcome == GatewayOutcome::Sent ? Kind::PrintFinished : Kind::ServerError,
                               message.session.session_id);
}

// Account, user and port of the job on the print server, then its document through the account's triggers.
// Every notification of the outcome but the channel's is sent here.
asio::awaitable<Outcome> pipeline(SettingsPtr settings, ServicesPtr services, InputDocumentMsg message) {
    const auto& session = message.session;
    const auto notify = [&](Kind kind) { services->notifier->notify(kind, session.session_id); };

    auto finding_account = services->queries->find_account(event_context(*settings, {}), session.account_domain);
    auto account = co_await std::move(finding_account);
    if (!account) co_return Err{DocumentInputError::ChannelError};
    if (!*account) co_return Err{DocumentInputError::AccountError};
    LOG_DEBUG("Found account {}, id = {}", (*account)->name, (*account)->id.value);
    services->cache->cache_object(session.account_domain, **account);
    // Under its id too: the trigger actions look the account up by id, and offline only the cache answers.
    services->cache->cache_object(std::to_string((*account)->id.value), **account);

    LOG_DEBUG("Looking up for user {}, provider {}", session.user_name,
              session.provider_id ? fmt::format("Some({})", *session.provider_id) : std::string("None"));
    std::optional<domain::ProviderId> provider;
    if (session.provider_id) provider = domain::ProviderId(*session.provider_id);
    domain::RequestContext anonymous;
    anonymous.user_id = session.user_name;
    anonymous.domain = session.account_domain;
    auto finding_user = services->queries->authenticate(event_context(*settings, std::move(anonymous)), **account,
                                                         provider,
                                                         domain::LoginCredentials::UserName{session.user_name});
    auto user = co_await std::move(finding_user);
    if (!user || !*user) {
        LOG_ERROR("User not found!");
        notify(Kind::UserError);
        co_return Err{DocumentInputError::UserError};
    }
    LOG_DEBUG("Found user: {}", (*user)->user_name);
    const domain::AccountId account_id = (*account)->id;
    services->cache->cache_object(fmt::format("{}/{}", account_id.value, session.user_name), **user);

    LOG_DEBUG("Looking up for port {} for account {} user {}", message.port_id.value, account_id.value,
              (*user)->user_name);
    domain::RequestContext signed_in;
    signed_in.user = **user;
    signed_in.account_id = account_id;
    const EventContextPtr user_context = event_context(*settings, std::move(signed_in));
    auto finding_port = services->queries->find_input_port(user_context, account_id, message.port_id);
    auto port = co_await std::move(finding_port);
    if (!port || !*port) {
        LOG_ERROR("Port not found!");
        notify(Kind::ConfigurationError);
        co_return Err{DocumentInputError::PortError};
    }
    LOG_DEBUG("Found port: {}, id = {}", (*port)->port_name, (*port)->id.value);
    services->cache->cache_object(std::to_string((*port)->id.value), **port);

    auto preparing = runtime::spawn_blocking(
        [message, port = **port, user = **user, account_id] { return documentsupport::prepare_document(message, port, user, account_id); });
    auto context = co_await std::move(preparing).join();
    if (!context) co_return Err{DocumentInputError::DocumentError};

    auto running = services->chain->run(account_id, std::move(*context));
    auto chained = co_await std::move(running);
    if (chained) {
        notify(Kind::PrintFinished);
        co_return Outcome{};
    }
    const triggers::TriggerError& error = chained.error();
    notify(error.kind() == triggers::TriggerError::Kind::PrintFailed ? Kind::PrinterError : Kind::InternalError);
    if (error.kind() == triggers::TriggerError::Kind::RecursionLimit && error.trigger()) {
        LOG_WARN("Disabling trigger {} due to recursion limit", error.trigger()->value);
        auto disabling = services->queries->disable_trigger(user_context, *error.trigger());
        (void)co_await std::move(disabling);
    }
    co_return Err{DocumentInputError::PrintError};
}

asio::awaitable<void> processing_task(SettingsPtr settings, ServicesPtr services, InputDocumentMsg message,
                                      InputDocumentMsg retry, Addr self) {
    auto running = pipeline(settings, services, message);
    const Outcome outcome = co_await std::move(running);
    const bool channel_failed = !outcome && outcome.error() == DocumentInputError::ChannelError;
    if (channel_failed && retry.retry_count == 1) {
        LOG_ERROR("Channel error while processing document, retrying in {} sec", kRetryDelay.count());
        auto waiting = runtime::sleep_for(kRetryDelay);
        co_await std::move(waiting);
        auto handing_over = self.send(std::move(retry));
        if (co_await std::move(handing_over)) co_return;  // the retry owns the file now
        // Document input has stopped: the retry will not come, and its file must not stay behind.
    }
    if (channel_failed) services->notifier->notify(Kind::ServerError, message.session.session_id);
    LOG_DEBUG("Processing result: {}, deleting temporary document: {}", outcome_text(outcome),
              path_text(message.file_path));
    remove_file(message.file_path);
}

}  // namespace

std::string_view to_string(DocumentInputError error) noexcept {
    switch (error) {
        case DocumentInputError::ChannelError: return "ChannelError";
        case DocumentInputError::AccountError: return "AccountError";
        case DocumentInputError::UserError: return "UserError";
        case DocumentInputError::PortError: return "PortError";
        case DocumentInputError::PrintError: return "PrintError";
        case DocumentInputError::DocumentError: return "DocumentError";
        case DocumentInputError::StorageError: return "StorageError";
    }
    return "Unknown";
}

DocumentInputActor::DocumentInputActor() : DocumentInputActor(Settings{}, default_services()) {}

DocumentInputActor::DocumentInputActor(Settings settings, std::shared_ptr<const Services> services)
    : settings_(std::make_shared<const Settings>(std::move(settings))), services_(std::move(services)) {}

void DocumentInputActor::handle(InputDocumentMsg message, runtime::Context<DocumentInputActor>& ctx) {
    LOG_DEBUG("Processing input document request: {}", ipcsupport::debug_text(message));
    if (settings_->api_mode || message.session.storage_type == 0) {
        LOG_DEBUG("Sending document to the gateway: {}", message.session.gateway);
        (void)runtime::spawn_on(ctx.executor(), gateway_task(settings_, services_, std::move(message)));
        return;
    }
    LOG_DEBUG("Processing document locally");
    InputDocumentMsg retry = message;
    ++retry.retry_count;
    (void)runtime::spawn_on(ctx.executor(),
                            processing_task(settings_, services_, std::move(message), std::move(retry), ctx.address()));
}

void DocumentInputActor::handle(Stop, runtime::Context<DocumentInputActor>& ctx) {
    ctx.stop();
}

void DocumentInputActor::started(runtime::Context<DocumentInputActor>&) {
    LOG_DEBUG("Started document input service");
}

void DocumentInputActor::stopped(runtime::Context<DocumentInputActor>&) {
    LOG_DEBUG("Stopped document input service");
}

dispatcher::DocumentInputStarter starter(Settings settings, std::shared_ptr<const Services> services) {
    return [settings = std::move(settings), services = std::move(services)] {
        return runtime::System::current().new_arbiter("documentinput").start(DocumentInputActor(settings, services));
    };
}

}  // namespace morvik::actor::documentinput

VORTA_DEFINE_ACTOR(morvik::actor::documentinput::DocumentInputActor);
