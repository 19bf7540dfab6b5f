// The document-input actor: takes every print job the IPP endpoint spooled and decides what happens to it.
//
//     auto input = system.new_arbiter("documentinput").start(DocumentInputActor(settings, services));
//     InputDocumentMsg job{path, port_id, "report", session, 0};
//     auto handing_over = input.send(std::move(job));   // answered at once; the job goes on in a task
//
// Two roads. The gateway road (the API operation mode, or a session of storage type 0) uploads the job file to
// the session's gateway over REST. The local road looks up the account of the session's domain, the user and
// the input port on the print server, prepares the document (documentsupport) and runs the account's trigger
// chain, whose actions print, store or route it. The user's app hears how it ended (PrintFinished,
// ServerError, UserError, ConfigurationError, PrinterError, InternalError). A channel failure on the first
// attempt is tried once more kRetryDelay later (on the system's clock); otherwise, whatever the outcome, the
// job file is removed with its record when the job is done, but for one: a session whose gateway is not the
// configured print server gets nothing sent there, and its job is kept (the file and its record stay, with an
// error record; the app hears ServerError), for the next start to take up again. A job keeps in its record
// (journal.h) what it has done, so that a job taken up again after a crash or a stop neither uploads nor
// prints nor stores twice what it did before. Services (services.h) are the actor's interfaces to the rest of
// the service.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

struct Settings {
    bool api_mode = false;        // every job goes to the gateway
    std::string primary_address;  // the configured print server, the only gateway a job goes to
    std::string api_key;
    bool accept_invalid_certs = false;
    commons::Uuid client_uuid;  // of the event contexts
    // Set when the service begins to stop (the dispatcher's stopping hook): a job that fails from then on may
    // have failed for the stop, and is kept for the next start, its app not told. None: never.
    std::shared_ptr<const std::atomic<bool>> stopping;
};

class DocumentInputActor {
public:
    // With the stand-in services and default settings: an actor that can be started and stopped.
    DocumentInputActor();
    DocumentInputActor(Settings settings, std::shared_ptr<const Services> services);

    // Answered at once: the job runs in a task of its own, and the actor owns its file from here.
    void handle(InputDocumentMsg message, runtime::Context<DocumentInputActor>& ctx);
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
