// Document output: prints one stored document on one output port. The service master runs it for every
// document-output work item (from the print server, from the trigger chain's output action, from the app's
// output request) and returns the done item it yields to the item's sender.
//
//     documentoutput::Backends backends{services, std::nullopt, config->injector};  // the registry's spooler
//     WorkDone done = co_await documentoutput::handle_print_request(std::move(intent), backends);
//
// handle_print_request, in this order:
// 1. stores the output port in the offline cache under its id in decimal (fire and forget);
// 2. in injector mode waits 500 ms and reports the print as done, fetching and printing nothing;
// 3. fetches a local plain copy of the document (the provider of its details, else 0); a failure ends with
//    the status StatusError "Cannot retrieve document!", and nothing is deleted;
// 4. checks the port: a printer port ("Output port error" otherwise), a document with details ("Document
//    error"), a printer configuration that reads, and a target it names: "socket://" and the port's address
//    for protocol 0, the printUrl for protocol 1, read as an absolute URL. A port without a readable
//    configuration, or whose protocol names no target, or whose target is no URL, ends with "Output port
//    error": what was not printed is never reported as printed;
// 5. builds the render options (render_options_for) for a PDF document on a port whose language is not
//    raw, and hands the job to the print spooler, waiting for its answer as long as the job waits, renders
//    and is delivered (a closed spooler mailbox is "Channel error");
// 6. asks for the temporary copy to be deleted (a DeleteTemporaryDocument storage work item, fire and forget)
//    after every outcome that followed a successful fetch.
//
// The done item is a document-output item holding either the print-output intent result (on success with
// code Ok; on failure when the intent asks `with_result`, with result_code's code) or the status
// StatusError with the error's display text. Every failure ends in one of these forms; nothing here fails
// otherwise. A failure that may pass says why beside the done item (WorkDone::transient): a fetch or a render
// that ran out of disk, a fetch whose server query's channel failed. Log target
// "morvik::serviceutil::documentoutput".
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commons/result.h"
#include "commons/transient.h"
#include "commons/uuid.h"
#include "domain/json/printer_config.h"
#include "domain/model/event_context.h"
#include "domain/model/ids.h"
#include "domain/model/intents.h"
#include "domain/model/ports.h"
#include "domain/model/results.h"
#include "domain/model/work.h"
#include "morvik/actor/printspooler/printspooler.h"
#include "morvik/serviceutil/work_done.h"
#include "runtime/actor.h"
#include "runtime/clock.h"
#include "voskel/options/render_options.h"

namespace morvik::serviceutil::documentoutput {

namespace asio = boost::asio;

inline constexpr std::string_view kLogTarget = "morvik::serviceutil::documentoutput";

// How long injector mode pretends to print.
inline constexpr std::chrono::milliseconds kInjectorDelay{500};

using actor::printspooler::DocumentOutputError;
using actor::printspooler::PrintOutcome;
using actor::printspooler::PrintRequest;

// What document output asks of the other services. Each call gets a fresh event context where it talks to
// the server.
class OutputServices {
public:
    virtual ~OutputServices() = default;

    // offlinecache::cache_object: stores the port under `lookup_id`; started and never awaited.
    virtual void cache_output_port(std::string lookup_id, domain::OutputPort port) = 0;
    // documentutil::retrieve_document: the path of a local plain copy of the document, or why there is none.
    virtual asio::awaitable<commons::Result<std::filesystem::path, commons::ErrorText>> retrieve_document(
        domain::EventContext context, domain::AccountId account, commons::Uuid document,
        domain::ProviderId provider) = 0;
    // Submits a storage work item to the service master; started and never awaited.
    virtual void submit_storage_work(domain::EventContext context, domain::WorkItem item) = 0;
};

struct Backends {
    std::shared_ptr<OutputServices> services;
    // The print spooler; none: the system's PrintSpoolerService from the registry.
    std::optional<runtime::Recipient<PrintRequest>> spooler;
    bool injector = false;  // the run's injector flag (CoreConfiguration::injector)
    // The clock of the injector mode's pause; none: the calling thread's (runtime::current_clock).
    std::shared_ptr<runtime::Clock> clock;
};

asio::awaitable<WorkDone> handle_print_request(domain::PrintOutputIntent intent, Backends backends);

// The parts of a print that follow from the intent alone.

// The spooler's request, or the error that ends the print before any: step 4 and 5 without the fetch.
// `document_path` is the fetched copy.
commons::Result<PrintRequest, DocumentOutputError> print_request_for(const domain::PrintOutputIntent& intent,
                                                                     const std::filesystem::path& document_path);

// The render options of a PDF document on a port whose configured language is not raw; none otherwise
// (the document is sent unchanged). The intent's options win over the document's details; of the
// document's metadata only the entries whose key begins with "TRQ" reach extra_options.
std::optional<voskel::RenderOptions> render_options_for(const domain::PrintOutputIntent& intent,
                                                        const domain::json::PrinterConfig& config);

// The name of a configured output-type code as the log shows it ("Postscript3"); "Unknown" outside 0 to 8.
std::string_view configured_output_type_name(std::uint8_t code) noexcept;

// IoError and Render are IoError, NotReady is NotReady, the others ConfigError.
domain::PrintOutputResult result_code(const DocumentOutputError& error) noexcept;

// The done item of an outcome (see above).
domain::DoneItem done_item(const domain::PrintOutputIntent& intent, const PrintOutcome& outcome);

}  // namespace morvik::serviceutil::documentoutput
