#include "morvik/actor/documentinput/documentinput.h"

#include <ctime>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "commons/log.h"
#include "morvik/actor/documentinput/journal.h"
#include "morvik/actor/remoting.h"
#include "morvik/documentsupport/documentsupport.h"
#include "morvik/heartbeat/heartbeat.h"
#include "morvik/ipcsupport/job_record.h"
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

// The job's record, then its file: a removal that fails leaves nothing to do, the start of the next run empties
// the temp folder of files without a record.
void remove_job(const std::optional<std::string>& path) {
    if (path) ipcsupport::remove_job(*path);
}

bool stopping(const Settings& settings) {
    return settings.stopping && settings.stopping->load();
}

// A job that did not end well while the service stops, kept whole for the next start.
bool kept_for_the_stop(const Settings& settings, const std::shared_ptr<JobJournal>& journal) {
    if (!journal || !stopping(settings)) return false;
    LOG_INFO("Job {} is kept for the next start: the service stops", journal->record().job_id);
    return true;
}

asio::awaitable<std::shared_ptr<JobJournal>> open_journal(const Settings& settings, const InputDocumentMsg& message) {
    if (!message.file_path) co_return nullptr;
    auto opening = JobJournal::open(*message.file_path, settings.stopping);
    co_return co_await std::move(opening);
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
    Sent,     // uploaded, uploaded before it was taken up again, or nothing to upload: the job goes
    Failed,   // the upload failed: the job goes, there is no retry
    Refused,  // the session's gateway is not the configured print server: nothing was sent, the job stays
};

asio::awaitable<GatewayOutcome> upload_job(SettingsPtr settings, ServicesPtr services, const InputDocumentMsg& message,
                                           std::shared_ptr<JobJournal> journal) {
    if (!message.file_path) co_return GatewayOutcome::Sent;
    if (journal && journal->uploaded()) {
        // Taken up again after a crash that came once the gateway had it: sent once is enough.
        LOG_DEBUG("Document sent to the gateway before: {}", path_text(message.file_path));
        co_return GatewayOutcome::Sent;
    }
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
    if (journal) {
        auto marking = journal->mark_uploaded();
        co_await std::move(marking);
    }
    co_return GatewayOutcome::Sent;
}

// Whether the job stays is decided here alone: a refused one keeps its file and record for the next start
// (which counts it among its takes), a failed one too while the service stops.
asio::awaitable<void> gateway_task(SettingsPtr settings, ServicesPtr services, InputDocumentMsg message) {
    auto opening = open_journal(*settings, message);
    const std::shared_ptr<JobJournal> journal = co_await std::move(opening);
    auto uploading = upload_job(settings, services, message, journal);
    const GatewayOutcome outcome = co_await std::move(uploading);
    if (outcome == GatewayOutcome::Failed && kept_for_the_stop(*settings, journal)) co_return;
    if (outcome != GatewayOutcome::Refused) remove_job(message.file_path);
    services->notifier->notify(outcome == GatewayOutcome::Sent ? Kind::PrintFinished : Kind::ServerError,
                               message.session.session_id);
}

// Account, user and port of the job on the print server, then its document through the account's triggers.
// Every notification of the outcome but the channel's is sent here.
asio::awaitable<Outcome> pipeline(SettingsPtr settings, ServicesPtr services, InputDocumentMsg message,
                                  std::shared_ptr<JobJournal> journal) {
    const auto& session = message.session;
    const auto notify = [&](Kind kind) {
        // A job failing while the service stops is taken up at the next start: not yet a failure to tell.
        if (kind == Kind::PrintFinished || !journal || !stopping(*settings))
            services->notifier->notify(kind, session.session_id);
    };
    const std::shared_ptr<ServerQueries> queries =
        journal ? journaled_queries(services->queries, journal) : services->queries;

    auto finding_account = queries->find_account(event_context(*settings, {}), session.account_domain);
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
    auto finding_user = queries->authenticate(event_context(*settings, std::move(anonymous)), **account, provider,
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
    auto finding_port = queries->find_input_port(user_context, account_id, message.port_id);
    auto port = co_await std::move(finding_port);
    if (!port || !*port) {
        LOG_ERROR("Port not found!");
        notify(Kind::ConfigurationError);
        co_return Err{DocumentInputError::PortError};
    }
    LOG_DEBUG("Found port: {}, id = {}", (*port)->port_name, (*port)->id.value);
    services->cache->cache_object(std::to_string((*port)->id.value), **port);

    std::optional<documentsupport::JobIdentity> identity;
    if (journal) identity = journal->identity();
    auto preparing = runtime::spawn_blocking([message, port = **port, user = **user, account_id, identity] {
        return documentsupport::prepare_document(message, port, user, account_id, identity);
    });
    auto context = co_await std::move(preparing).join();
    if (!context) co_return Err{DocumentInputError::DocumentError};

    auto running = services->chain->run(account_id, std::move(*context), journal);
    auto chained = co_await std::move(running);
    if (chained) {
        notify(Kind::PrintFinished);
        co_return Outcome{};
    }
    const triggers::TriggerError& error = chained.error();
    notify(error.kind() == triggers::TriggerError::Kind::PrintFailed ? Kind::PrinterError : Kind::InternalError);
    if (error.kind() == triggers::TriggerError::Kind::RecursionLimit && error.trigger()) {
        LOG_WARN("Disabling trigger {} due to recursion limit", error.trigger()->value);
        auto disabling = queries->disable_trigger(user_context, *error.trigger());
        (void)co_await std::move(disabling);
    }
    co_return Err{DocumentInputError::PrintError};
}

asio::awaitable<void> processing_task(SettingsPtr settings, ServicesPtr services, InputDocumentMsg message,
                                      InputDocumentMsg retry, Addr self) {
    auto opening = open_journal(*settings, message);
    const std::shared_ptr<JobJournal> journal = co_await std::move(opening);
    auto running = pipeline(settings, services, message, journal);
    const Outcome outcome = co_await std::move(running);
    const bool channel_failed = !outcome && outcome.error() == DocumentInputError::ChannelError;
    if (channel_failed && retry.retry_count == 1) {
        LOG_ERROR("Channel error while processing document, retrying in {} sec", kRetryDelay.count());
        // Counted first: a job taken up again after a crash during the wait is that retry.
        if (journal) {
            auto counting = journal->set_retry_count(retry.retry_count);
            co_await std::move(counting);
        }
        auto waiting = runtime::sleep_for(kRetryDelay);
        co_await std::move(waiting);
        auto handing_over = self.send(std::move(retry));
        if (co_await std::move(handing_over)) co_return;  // the retry owns the file now
        // Document input has stopped: the retry will not come. A job with its record is the next start's;
        // the file of one without must not stay behind.
        if (journal) {
            LOG_INFO("Job {} is kept for the next start: the service stops", journal->record().job_id);
            co_return;
        }
    }
    if (!outcome && kept_for_the_stop(*settings, journal)) co_return;
    if (channel_failed) services->notifier->notify(Kind::ServerError, message.session.session_id);
    LOG_DEBUG("Processing result: {}, deleting temporary document: {}", outcome_text(outcome),
              path_text(message.file_path));
    remove_job(message.file_path);
}

// "2024-05-01 09:30:12 UTC"
std::string utc_text(std::int64_t micros) {
    const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    std::tm parts{};
    char text[32] = "";
    if (::gmtime_r(&seconds, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

asio::awaitable<bool> online() {
    auto remoting = runtime::from_registry<remoting::RemotingActor>();
    if (!remoting) co_return false;
    auto asking = remoting->send(remoting::IsOnline{});
    auto answer = co_await std::move(asking);
    co_return answer&&* answer;
}

// One after the other, so that they come to document input in the order they were accepted; once the print
// server's channel is up (a job that comes while it is not takes the offline road, which a start would otherwise
// give every job it takes up), or kTakeUpWait after the start when it does not come.
asio::awaitable<void> take_up_again(std::vector<ipcsupport::RecoveredJob> jobs, Addr input) {
    const auto give_up = runtime::current_clock()->now() + kTakeUpWait;
    for (;;) {
        auto asking = online();
        if (co_await std::move(asking) || runtime::current_clock()->now() >= give_up) break;
        auto pausing = runtime::sleep_for(std::chrono::milliseconds(250));
        co_await std::move(pausing);
    }
    for (const auto& job : jobs) {
        const auto& record = job.record;
        LOG_INFO("Taking up job {} of input port {} again, accepted {} (start {} of at most {})", record.job_id,
                 record.port_id, utc_text(record.accepted_at_us), record.recoveries, ipcsupport::kMaxRecoveries);
        auto handing_over = input.send(ipcsupport::message_of(record, job.spooled));
        // Document input has stopped already: the record stays for the next start.
        if (!co_await std::move(handing_over)) co_return;
    }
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

dispatcher::DocumentInputStarter starter(Settings settings, std::shared_ptr<const Services> services,
                                         std::vector<ipcsupport::RecoveredJob> recovered) {
    return [settings = std::move(settings), services = std::move(services), recovered = std::move(recovered)] {
        auto input =
            runtime::System::current().new_arbiter("documentinput").start(DocumentInputActor(settings, services));
        if (!recovered.empty()) (void)runtime::spawn_local(take_up_again(recovered, input));
        return input;
    };
}

}  // namespace morvik::actor::documentinput

VORTA_DEFINE_ACTOR(morvik::actor::documentinput::DocumentInputActor);
