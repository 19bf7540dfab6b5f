// The document-input actor: takes every print job the IPP endpoint spooled and decides what happens to it.
//
//     auto input = system.new_arbiter("documentinput").start(DocumentInputActor(settings, services));
//     InputDocumentMsg job{path, port_id, "report", session, 0};
//     auto handing_over = input.send(std::move(job));   // answered at once; the job goes on in a task
//
// Two roads. The gateway road (the API operation mode, or a session of storage type 0) uploads the job file to
// the session's gateway over REST. The local road looks up the account of the session's domain, the user and
// the input port on the print server, prepares the document (documentsupport) and runs the account's trigger
// chain, whose actions print, store or route it.
//
// A job answered successful-ok is the service's alone, so its file and record go only when it reached its end:
// done, or refused for good (by a rule, or by the server's answer: no such account, user or port, a printer
// that failed, an upload the gateway refused), and its app hears how (PrintFinished, ServerError, UserError,
// ConfigurationError, PrinterError, InternalError). A try that failed for a reason that may pass (the disk full,
// the channel's error or time-out, the gateway unreachable or answering 5xx: commons::Transient, as each error
// type on the way says) keeps the job, which waits and is tried again while the service runs: after the retry
// schedule's delay, which grows from try to try, or at once when its reason goes (the channel online again, the
// free space it needs on the data location's disk). Each wait is one warn record naming the job and what it
// waits for; its app hears once that it waits (ServerError for the channel or the gateway, InternalError for
// the disk). A job taken up again, after a crash or within the run, neither uploads nor prints nor stores twice
// what it did before (journal.h). One more is kept for the next start: a session whose gateway is not the
// configured print server gets nothing sent there (its app hears ServerError). While the service stops a job
// that fails or waits is left, file and record, for the next start. Services (services.h) are the actor's
// interfaces to the rest of the service.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/transient.h"
#include "commons/uuid.h"
#include "morvik/actor/dispatcher.h"
#include "morvik/actor/documentinput/services.h"
#include "morvik/actor/stop.h"
#include "morvik/ipcsupport/input_document.h"
#include "morvik/ipcsupport/job_record.h"
#include "runtime/actor.h"
#include "runtime/actor_start.h"

namespace morvik::actor::documentinput {

inline constexpr std::string_view kLogTarget = "morvik::actor::documentinput";
// The first wait of a job that failed for a reason that may pass.
inline constexpr std::chrono::seconds kRetryDelay{20};
// How long the jobs a start takes up again wait for the print server's channel before they go on without.
inline constexpr std::chrono::seconds kTakeUpWait{30};

using ipcsupport::InputDocumentMsg;

// How local processing of a document ended, when not well.
enum class DocumentInputError : std::uint8_t {
    ChannelError,
    AccountError,
    UserError,
    PortError,
    PrintError,
    DocumentError,
    StorageError,
};
std::string_view to_string(DocumentInputError error) noexcept;  // the variant's name

// One try at a job that did not end well: what failed, and why a later try may change it. None: the job has
// reached its end (refused for good), and goes.
struct Failure {
    DocumentInputError error;
    std::optional<commons::Transient> transient;
};

// When a job that waits is tried again: `first` after its first failure, each wait after that twice the one
// before, up to `longest`; every `check` in between the job looks whether its reason has gone (the channel
// online again after it was down, the free space it needs) and is tried at once when it has.
struct RetrySchedule {
    std::chrono::milliseconds first = kRetryDelay;
    std::chrono::milliseconds longest = std::chrono::minutes(5);
    std::chrono::milliseconds check = std::chrono::seconds(2);

    // The wait before retry `n` of this run, from 1.
    std::chrono::milliseconds delay(std::uint32_t n) const noexcept;

    // The service's: the defaults above; test builds take shortened ones from VORTA_TEST_RETRY_TIMINGS ("first",
    // "longest" and "check" in milliseconds: "first=300,longest=1200,check=50").
    static RetrySchedule service();
};

struct Settings {
    bool api_mode = false;        // every job goes to the gateway
    std::string primary_address;  // the configured print server, the only gateway a job goes to
    std::string api_key;
    bool accept_invalid_certs = false;
    commons::Uuid client_uuid;  // of the event contexts
    // Set when the service begins to stop (the dispatcher's stopping hook): a job that fails from then on may
    // have failed for the stop, and is kept for the next start, its app not told. None: never.
    std::shared_ptr<const std::atomic<bool>> stopping;
    RetrySchedule retry;
    // The disk a job that waits for space waits on (its job file's folder when empty), and what must stay free
    // there besides a stored copy of the job (the intake's min-free-space): the space it waits for.
    std::filesystem::path data_location;
    std::uint64_t min_free_space = 0;
};

// One job's tries in this run: its record, how often it was tried again, whether its app heard that it waits.
struct JobState;

class DocumentInputActor {
public:
    // With the stand-in services and default settings: an actor that can be started and stopped.
    DocumentInputActor();
    DocumentInputActor(Settings settings, std::shared_ptr<const Services> services);

    // A job that waited, handed back for its next try: a document input that has stopped does not take it, and
    // the job is left for the next start.
    struct Retry {
        InputDocumentMsg message;
        std::shared_ptr<JobState> state;
    };

    // Answered at once: the job runs in a task of its own, and the actor owns its file from here.
    void handle(InputDocumentMsg message, runtime::Context<DocumentInputActor>& ctx);
    void handle(Retry retry, runtime::Context<DocumentInputActor>& ctx);
    void handle(Stop, runtime::Context<DocumentInputActor>& ctx);
    void started(runtime::Context<DocumentInputActor>& ctx);
    void stopped(runtime::Context<DocumentInputActor>& ctx);

private:
    std::shared_ptr<const Settings> settings_;
    std::shared_ptr<const Services> services_;
};

// The dispatcher's starter of document input: the actor on an arbiter "documentinput" of its own, then the
// jobs of an earlier run that the start takes up again (ipcsupport::recover_jobs), handed to it one after the
// other in the order they were accepted, each with the session it was accepted under and a log record, once
// the print server's channel is up (at most kTakeUpWait later).
dispatcher::DocumentInputStarter starter(Settings settings, std::shared_ptr<const Services> services,
                                         std::vector<ipcsupport::RecoveredJob> recovered = {});

}  // namespace morvik::actor::documentinput

VORTA_EXTERN_ACTOR(morvik::actor::documentinput::DocumentInputActor);
