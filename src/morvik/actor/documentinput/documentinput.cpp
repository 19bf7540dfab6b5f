#include "morvik/actor/documentinput/documentinput.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "commons/log.h"
#include "commons/test_timings.h"
#include "morvik/actor/documentinput/journal.h"
#include "morvik/documentsupport/documentsupport.h"
#include "morvik/heartbeat/heartbeat.h"
#include "morvik/ipcsupport/job_record.h"
#include "runtime/clock.h"
#include "runtime/system.h"
#include "runtime/task.h"
#include "zepipc/model/log_text.h"

namespace morvik::actor::documentinput {

struct JobState {
    std::shared_ptr<JobJournal> journal;  // none: a job without record
    bool opened = false;                  // the record was read, by the first try
    std::uint32_t retries = 0;            // in this run
    bool told_waiting = false;            // its app heard that it waits
};

namespace {
namespace asio = boost::asio;
using commons::Err;
using commons::Transient;
using Kind = zepipc::model::IpcMessage::Kind;
using Addr = runtime::Addr<DocumentInputActor>;
using SettingsPtr = std::shared_ptr<const Settings>;
using ServicesPtr = std::shared_ptr<const Services>;
using Outcome = commons::Result<void, Failure>;
using StatePtr = std::shared_ptr<JobState>;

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
    return outcome ? std::string("Ok") : fmt::format("Err({})", to_string(outcome.error().error));
}

EventContextPtr event_context(const Settings& settings, domain::RequestContext request) {
    return std::make_shared<const domain::EventContext>(
        domain::EventContext::for_request(settings.client_uuid, std::move(request)));
}

// How the gateway road ended for one try.
enum class GatewayOutcome : std::uint8_t {
    Sent,     // uploaded, uploaded before it was taken up again, or nothing to upload: the job goes
    Failed,   // the gateway refused the upload: the job goes
    Refused,  // the session's gateway is not the configured print server: nothing was sent, the job stays
    Waits,    // the upload failed for a reason that may pass: the job is tried again
};

struct GatewayTry {
    GatewayOutcome outcome;
    std::optional<Transient> reason;  // of Waits
};

asio::awaitable<GatewayTry> upload_job(SettingsPtr settings, ServicesPtr services, const InputDocumentMsg& message,
                                       std::shared_ptr<JobJournal> journal) {
    if (!message.file_path) co_return GatewayTry{GatewayOutcome::Sent, std::nullopt};
    if (journal && journal->uploaded()) {
        // Taken up again after a crash that came once the gateway had it: sent once is enough.
        LOG_DEBUG("Document sent to the gateway before: {}", path_text(message.file_path));
        co_return GatewayTry{GatewayOutcome::Sent, std::nullopt};
    }
    const auto& s = message.session;
    // The session's gateway comes from the user's app: the API key and the document go to the configured
    // server only.
    auto connector =
        heartbeat::gateway_connector(s, settings->primary_address, settings->api_key, settings->accept_invalid_certs);
    if (!connector) {
        LOG_ERROR("Document kept, not sent to the gateway {}: {}; the job file stays in {}", s.gateway,
                  connector.error(), *message.file_path);
        co_return GatewayTry{GatewayOutcome::Refused, std::nullopt};
    }
    auto uploading =
        services->gateway->upload(std::move(*connector), s.user_name, std::to_string(message.port_id.value),
                                  *message.file_path, message.document_name, s.provider_id);
    auto uploaded = co_await std::move(uploading);
    if (!uploaded) {
        LOG_WARN("Cannot send document to the gateway: {}", uploaded.error());
        if (uploaded.error().transient) co_return GatewayTry{GatewayOutcome::Waits, uploaded.error().transient};
        co_return GatewayTry{GatewayOutcome::Failed, std::nullopt};
    }
    LOG_DEBUG("Document sent to the gateway: {}", *uploaded);
    if (journal) {
        auto marking = journal->mark_uploaded();
        co_await std::move(marking);
    }
    co_return GatewayTry{GatewayOutcome::Sent, std::nullopt};
}

// Account, user and port of the job on the print server, then its document through the account's triggers.
// Every notification of an end but the channel's is sent here; a failure that may pass ends the try without
// one (the job waits, and its task tells the app).
asio::awaitable<Outcome> pipeline(SettingsPtr settings, ServicesPtr services, InputDocumentMsg message,
                                  std::shared_ptr<JobJournal> journal) {
    const auto& session = message.session;
    const auto notify = [&](Kind kind) {
        // A job failing while the service stops is taken up at the next start: not yet a failure to tell.
        if (kind == Kind::PrintFinished || !journal || !stopping(*settings))
            services->notifier->notify(kind, session.session_id);
    };
    const auto waits = [](DocumentInputError error, Transient reason) { return Err{Failure{error, reason}}; };
    const std::shared_ptr<ServerQueries> queries =
        journal ? journaled_queries(services->queries, journal) : services->queries;

    auto finding_account = queries->find_account(event_context(*settings, {}), session.account_domain);
    auto account = co_await std::move(finding_account);
    if (!account) co_return Err{Failure{DocumentInputError::ChannelError, account.error().transient}};
    if (!*account) co_return Err{Failure{DocumentInputError::AccountError, std::nullopt}};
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
    if (!user && user.error().transient) co_return waits(DocumentInputError::UserError, *user.error().transient);
    if (!user || !*user) {
        LOG_ERROR("User not found!");
        notify(Kind::UserError);
        co_return Err{Failure{DocumentInputError::UserError, std::nullopt}};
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
    if (!port && port.error().transient) co_return waits(DocumentInputError::PortError, *port.error().transient);
    if (!port || !*port) {
        LOG_ERROR("Port not found!");
        notify(Kind::ConfigurationError);
        co_return Err{Failure{DocumentInputError::PortError, std::nullopt}};
    }
    LOG_DEBUG("Found port: {}, id = {}", (*port)->port_name, (*port)->id.value);
    services->cache->cache_object(std::to_string((*port)->id.value), **port);

    std::optional<documentsupport::JobIdentity> identity;
    if (journal) identity = journal->identity();
    auto preparing = runtime::spawn_blocking([message, port = **port, user = **user, account_id, identity] {
        return documentsupport::prepare_document(message, port, user, account_id, identity);
    });
    auto context = co_await std::move(preparing).join();
    if (!context) co_return Err{Failure{DocumentInputError::DocumentError, std::nullopt}};

    auto running = services->chain->run(account_id, std::move(*context), journal);
    auto chained = co_await std::move(running);
    if (chained) {
        notify(Kind::PrintFinished);
        co_return Outcome{};
    }
    const triggers::TriggerError& error = chained.error();
    if (error.transient()) co_return waits(DocumentInputError::PrintError, *error.transient());
    notify(error.kind() == triggers::TriggerError::Kind::PrintFailed ? Kind::PrinterError : Kind::InternalError);
    if (error.kind() == triggers::TriggerError::Kind::RecursionLimit && error.trigger()) {
        LOG_WARN("Disabling trigger {} due to recursion limit", error.trigger()->value);
        auto disabling = queries->disable_trigger(user_context, *error.trigger());
        (void)co_await std::move(disabling);
    }
    co_return Err{Failure{DocumentInputError::PrintError, std::nullopt}};
}

// The job's record id, or its file for a job without record.
std::string job_name(const InputDocumentMsg& message, const std::shared_ptr<JobJournal>& journal) {
    if (journal) return journal->record().job_id.to_string();
    return message.file_path ? *message.file_path : message.document_name;
}

double mebibytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// A job that waits and is not tried again in this run: with its record, the next start's; without, its file
// goes (no start could take it up).
void leave(const InputDocumentMsg& message, const std::shared_ptr<JobJournal>& journal) {
    if (journal) {
        LOG_INFO("Job {} is kept for the next start: the service stops", journal->record().job_id);
        return;
    }
    LOG_DEBUG("Processing result: Err(Stopped), deleting temporary document: {}", path_text(message.file_path));
    remove_job(message.file_path);
}

// The space a job waiting for it needs on its disk: a stored copy of its file, and the floor that must stay
// free. Blocking.
struct SpaceWanted {
    std::filesystem::path disk;
    std::uint64_t need = 0;
};

SpaceWanted space_wanted(const Settings& settings, const InputDocumentMsg& message) {
    SpaceWanted wanted{settings.data_location, settings.min_free_space};
    if (!message.file_path) return wanted;
    const std::filesystem::path file(*message.file_path);
    if (wanted.disk.empty()) wanted.disk = file.parent_path();
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (!error) wanted.need += size;
    return wanted;
}

// One wait of a job that failed for `reason`, and its next try handed back to the actor: after the schedule's
// delay for this retry, or as soon as the reason went (the free space it needs is there; the channel, seen
// down, is up again). Leaves the job while the service stops.
asio::awaitable<void> wait_for_retry(SettingsPtr settings, ServicesPtr services, InputDocumentMsg message,
                                     StatePtr state, Transient reason, Addr self) {
    const std::shared_ptr<JobJournal> journal = state->journal;
    if (stopping(*settings)) {
        leave(message, journal);
        co_return;
    }
    const auto delay = settings->retry.delay(++state->retries);
    const double seconds = std::chrono::duration<double>(delay).count();
    const std::string job = job_name(message, journal);
    const auto conditions = services->conditions;
    SpaceWanted wanted;
    const auto free_space = [&]() -> asio::awaitable<std::optional<std::uint64_t>> {
        auto asking =
            runtime::spawn_blocking([conditions, disk = wanted.disk] { return conditions->free_space(disk); });
        auto free = co_await std::move(asking).join();
        co_return free ? *free : std::nullopt;
    };
    switch (reason) {
        case Transient::NoSpace: {
            auto sizing = runtime::spawn_blocking([settings, message] { return space_wanted(*settings, message); });
            auto sized = co_await std::move(sizing).join();
            if (sized) wanted = std::move(*sized);
            auto asking = free_space();
            const auto free = co_await std::move(asking);
            LOG_WARN("Job {} waits for {:.1f} MiB free on {} ({}), trying again in {:g} s", job, mebibytes(wanted.need),
                     wanted.disk.string(),
                     free ? fmt::format("{:.1f} MiB free", mebibytes(*free)) : std::string("free space unknown"),
                     seconds);
            break;
        }
        case Transient::Channel:
            LOG_WARN("Job {} waits for the print server's channel, trying again in {:g} s", job, seconds);
            break;
        case Transient::Unreachable:
        case Transient::ServerError:
            LOG_WARN("Job {} waits for the gateway {} to take it, trying again in {:g} s", job, message.session.gateway,
                     seconds);
            break;
    }
    if (!state->told_waiting) {
        state->told_waiting = true;
        services->notifier->notify(reason == Transient::NoSpace ? Kind::InternalError : Kind::ServerError,
                                   message.session.session_id);
    }

    const auto clock = runtime::current_clock();
    const auto deadline = clock->now() + delay;
    bool seen_offline = false;
    while (!stopping(*settings)) {
        const auto now = clock->now();
        if (now >= deadline) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        auto pausing = runtime::sleep_for(std::min(settings->retry.check, left));
        co_await std::move(pausing);
        if (stopping(*settings) || clock->now() >= deadline) break;
        if (reason == Transient::NoSpace) {
            auto asking = free_space();
            const auto free = co_await std::move(asking);
            if (free && *free >= wanted.need) break;
        } else if (reason == Transient::Channel) {
            auto asking = conditions->online();
            if (!co_await std::move(asking))
                seen_offline = true;
            else if (seen_offline)
                break;
        }
    }
    if (stopping(*settings)) {
        leave(message, journal);
        co_return;
    }
    InputDocumentMsg again = message;
    ++again.retry_count;
    auto handing_over = self.send(DocumentInputActor::Retry{std::move(again), state});
    if (co_await std::move(handing_over)) co_return;  // the retry owns the file now
    // Document input has stopped: the retry will not come.
    leave(message, journal);
}

// One try at the job, and what follows from how it went: its end (the app told, the files gone), or its wait
// for the next try. Whether the job stays is decided here alone.
asio::awaitable<void> job_task(SettingsPtr settings, ServicesPtr services, InputDocumentMsg message, StatePtr state,
                               Addr self) {
    if (!state->opened) {
        auto opening = open_journal(*settings, message);
        state->journal = co_await std::move(opening);
        state->opened = true;
    } else if (state->journal) {
        state->journal->begin_retry();
    }
    const std::shared_ptr<JobJournal> journal = state->journal;
    const auto session_id = message.session.session_id;
    std::optional<Transient> reason;
    if (settings->api_mode || message.session.storage_type == 0) {
        LOG_DEBUG("Sending document to the gateway: {}", message.session.gateway);
        auto uploading = upload_job(settings, services, message, journal);
        const GatewayTry tried = co_await std::move(uploading);
        switch (tried.outcome) {
            case GatewayOutcome::Sent:
                remove_job(message.file_path);
                services->notifier->notify(Kind::PrintFinished, session_id);
                co_return;
            case GatewayOutcome::Refused:  // kept, for the next start to take up
                services->notifier->notify(Kind::ServerError, session_id);
                co_return;
            case GatewayOutcome::Failed:
                if (kept_for_the_stop(*settings, journal)) co_return;
                remove_job(message.file_path);
                services->notifier->notify(Kind::ServerError, session_id);
                co_return;
            case GatewayOutcome::Waits: reason = tried.reason; break;
        }
    } else {
        LOG_DEBUG("Processing document locally");
        auto running = pipeline(settings, services, message, journal);
        const Outcome outcome = co_await std::move(running);
        if (outcome || !outcome.error().transient) {
            if (!outcome && kept_for_the_stop(*settings, journal)) co_return;
            if (!outcome && outcome.error().error == DocumentInputError::ChannelError)
                services->notifier->notify(Kind::ServerError, session_id);
            LOG_DEBUG("Processing result: {}, deleting temporary document: {}", outcome_text(outcome),
                      path_text(message.file_path));
            remove_job(message.file_path);
            co_return;
        }
        reason = outcome.error().transient;
    }
    auto waiting = wait_for_retry(settings, services, std::move(message), std::move(state), *reason, self);
    co_await std::move(waiting);
}

// "2024-05-01 09:30:12 UTC"
std::string utc_text(std::int64_t micros) {
    const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    std::tm parts{};
    char text[32] = "";
    if (::gmtime_r(&seconds, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// One after the other, so that they come to document input in the order they were accepted; once the print
// server's channel is up (a job that comes while it is not takes the offline road, which a start would otherwise
// give every job it takes up), or kTakeUpWait after the start when it does not come.
asio::awaitable<void> take_up_again(std::vector<ipcsupport::RecoveredJob> jobs, Addr input, ServicesPtr services) {
    const auto give_up = runtime::current_clock()->now() + kTakeUpWait;
    for (;;) {
        auto asking = services->conditions->online();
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
    (void)runtime::spawn_on(ctx.executor(), job_task(settings_, services_, std::move(message),
                                                     std::make_shared<JobState>(), ctx.address()));
}

void DocumentInputActor::handle(Retry retry, runtime::Context<DocumentInputActor>& ctx) {
    LOG_DEBUG("Trying input document again: {}", ipcsupport::debug_text(retry.message));
    (void)runtime::spawn_on(ctx.executor(), job_task(settings_, services_, std::move(retry.message),
                                                     std::move(retry.state), ctx.address()));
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

std::chrono::milliseconds RetrySchedule::delay(std::uint32_t n) const noexcept {
    std::chrono::milliseconds wait = first;
    for (std::uint32_t i = 1; i < n && wait < longest; ++i)
        wait *= 2;
    return std::min(wait, longest);
}

RetrySchedule RetrySchedule::service() {
    RetrySchedule schedule;
#ifdef VORTA_TEST_HOOKS
    if (const char* text = std::getenv("VORTA_TEST_RETRY_TIMINGS")) {
        const std::pair<std::string_view, std::chrono::milliseconds RetrySchedule::*> names[] = {
            {"first", &RetrySchedule::first},
            {"longest", &RetrySchedule::longest},
            {"check", &RetrySchedule::check},
        };
        for (const auto& [name, member] : names)
            if (auto value = commons::timing_in_text(text, name))
                schedule.*member = std::chrono::duration_cast<std::chrono::milliseconds>(*value);
    }
#endif
    return schedule;
}

dispatcher::DocumentInputStarter starter(Settings settings, std::shared_ptr<const Services> services,
                                         std::vector<ipcsupport::RecoveredJob> recovered) {
    return [settings = std::move(settings), services = std::move(services), recovered = std::move(recovered)] {
        auto input =
            runtime::System::current().new_arbiter("documentinput").start(DocumentInputActor(settings, services));
        if (!recovered.empty()) (void)runtime::spawn_local(take_up_again(recovered, input, services));
        return input;
    };
}

}  // namespace morvik::actor::documentinput

VORTA_DEFINE_ACTOR(morvik::actor::documentinput::DocumentInputActor);
