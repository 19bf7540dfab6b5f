// The print spooler: one service actor that takes print requests, and one spooler actor per printer, each on
// an arbiter (a thread) of its own, that renders and delivers that printer's jobs strictly one after the
// other, in the order they were queued. Printers work side by side.
//
//     auto spooler = runtime::from_registry<PrintSpoolerService>();     // started with the system actors
//     PrintRequest request{user, document, url, render_options, port_id, port.ignore_tls_errors};
//     auto answer = co_await spooler->send(std::move(request));        // once rendered and delivered
//     // Result<PrintOutcome, MailboxError>: a closed mailbox is DocumentOutputError::channel()
//
// A request goes through these steps:
// - PrintSpoolerService: no URL is OutputPort (nothing was printed, so it must not count as printed); a URL
//   no job sender takes is OutputPort; then the printer's readiness query (a connection within 5 seconds),
//   whose failure is NotReady; only then is the request handed to the printer's PrinterSpooler, which is
//   started on first use and replaced when it has stopped ("Spooler actor stopped, restarting").
//   Readiness queries run as the requests arrive, so requests for one printer enter its queue in the order
//   their queries end.
// - PrinterSpooler: puts the job into its queue, which takes every job at once, and answers when the job
//   has run. Its one worker task runs the jobs in queue order: with render options, the document is
//   rendered on the blocking pool into a new file of the temporary folder (named by a random UUID),
//   and a failed render is Render; the file (or, without render options, the document itself) is then
//   delivered through the service, and a failed delivery is Io with the job sender's text ("Send error"
//   when the service cannot be reached). The rendered file is removed after the delivery, and after a
//   failed render too; when a spooler stops in the middle of a job, its file goes once the render returns.
// - Deliveries run as tasks of the service (a job sender with a 10-second connection limit, the job's user
//   name, and the port's TLS flag), so the printers' deliveries run side by side.
//
// Log target "morvik::actor::printspooler".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commons/result.h"
#include "commons/transient.h"
#include "jaskar/delivery/sender.h"
#include "jaskar/delivery/url.h"
#include "runtime/actor.h"
#include "runtime/actor_start.h"
#include "runtime/channel.h"
#include "voskel/options/render_error.h"
#include "voskel/options/render_options.h"

namespace morvik::actor::printspooler {

inline constexpr std::string_view kLogTarget = "morvik::actor::printspooler";

// The connection limits of the readiness query before a job is queued, and of the delivery.
inline constexpr std::chrono::seconds kReadinessTimeout{5};
inline constexpr std::chrono::seconds kDeliveryTimeout{10};

// An I/O error of a delivery: its kind and its text.
struct IoError {
    enum class Kind : std::uint8_t {
        BrokenPipe,  // the service that delivers could not be reached: "Send error"
        Other,       // the job sender's error, with its text
    };
    Kind kind = Kind::Other;
    std::string message;

    friend bool operator==(const IoError&, const IoError&) = default;
};

// Why a print did not happen. to_string() is the display text: the I/O error's own text, "Channel error",
// "Not ready", "Render error", "Document error" or "Output port error".
class DocumentOutputError {
public:
    enum class Kind : std::uint8_t {
        Io,          // the delivery failed
        Channel,     // a closed mailbox or queue, or an answer that never came
        NotReady,    // the readiness query failed
        Render,      // rendering failed
        Document,    // the document has no print details
        OutputPort,  // no target, no job sender for the URL, a port that is no printer or a target that is no URL
    };

    static DocumentOutputError io(IoError error) { return DocumentOutputError(Kind::Io, std::move(error)); }
    static DocumentOutputError channel() { return DocumentOutputError(Kind::Channel); }
    static DocumentOutputError not_ready() { return DocumentOutputError(Kind::NotReady); }
    // `transient`: NoSpace for a render whose output ran out of disk, which may go through later.
    static DocumentOutputError render(std::optional<commons::Transient> transient = std::nullopt) {
        DocumentOutputError error(Kind::Render);
        error.transient_ = transient;
        return error;
    }
    static DocumentOutputError document() { return DocumentOutputError(Kind::Document); }
    static DocumentOutputError output_port() { return DocumentOutputError(Kind::OutputPort); }

    Kind kind() const noexcept { return kind_; }
    // Set for Io only.
    const IoError* io_error() const noexcept { return io_ ? &*io_ : nullptr; }
    // Why a later try may print; none for a print that failed for good (a printer that is off stays a failure
    // here: the job's rules decide what comes of it).
    std::optional<commons::Transient> transient() const noexcept { return transient_; }
    std::string to_string() const;

    friend bool operator==(const DocumentOutputError&, const DocumentOutputError&) = default;

private:
    explicit DocumentOutputError(Kind kind, std::optional<IoError> io = std::nullopt)
        : kind_(kind), io_(std::move(io)) {}

    Kind kind_;
    std::optional<IoError> io_;
    std::optional<commons::Transient> transient_;
};

using PrintOutcome = commons::Result<void, DocumentOutputError>;
using DeliveryOutcome = commons::Result<void, IoError>;

// One job for one printer, as document output builds it.
struct PrintRequest {
    using Reply = PrintOutcome;

    std::optional<std::string> user_name;  // handed to the printer where its protocol carries one
    std::filesystem::path document_path;   // the local plain file of the document; only read
    std::optional<jaskar::Url> url;        // the delivery target
    // None: the document file is delivered unchanged.
    std::optional<voskel::RenderOptions> render_options;
    std::uint32_t printer = 0;  // the output port's id: names the printer's queue
    bool ignore_tls_errors = false;
};

// A job's request to the service to deliver one file.
struct SendDocumentRequest {
    using Reply = DeliveryOutcome;

    std::optional<std::string> user_name;
    std::filesystem::path file;  // the rendered file, or the document file itself
    std::string job_name;        // always empty: the service sends no job name
    jaskar::Url url;
    bool ignore_tls_errors = false;
};

// The render entry: voskel::render_document, or a test's double. Called on a blocking worker.
using RenderFunction = std::function<commons::Result<void, voskel::RenderError>(
    const std::filesystem::path& source, const std::filesystem::path& output, const voskel::RenderOptions& options)>;

struct SpoolerSettings {
    std::filesystem::path temp_dir;     // where rendered files are written
    jaskar::DeliverySettings delivery;  // the file directories and the silence limit of every delivery
    RenderFunction render;

    // From the service's configuration: <data location>/temp, its file-output-directories, the renderer.
    static SpoolerSettings from_configuration();
};

class PrinterSpooler;

class PrintSpoolerService {
public:
    // Settings from the service's configuration: the system service's start.
    PrintSpoolerService();
    explicit PrintSpoolerService(SpoolerSettings settings);

    void started(runtime::Context<PrintSpoolerService>& ctx);
    void stopped(runtime::Context<PrintSpoolerService>& ctx);
    // After a fault the new instance keeps the printers' spoolers, so that each printer's jobs still go
    // through one queue, in order.
    void restarted(PrintSpoolerService& failed, runtime::Context<PrintSpoolerService>& ctx);

    // Answered once the job has been rendered and delivered, or has failed.
    void handle(PrintRequest request, runtime::Context<PrintSpoolerService>& ctx,
                runtime::ReplySlot<PrintOutcome> reply);
    // Answered once the job sender has finished.
    void handle(SendDocumentRequest request, runtime::Context<PrintSpoolerService>& ctx,
                runtime::ReplySlot<DeliveryOutcome> reply);

private:
    // The printer's running spooler, started now when it has none; none when no arbiter can be made.
    std::optional<runtime::Addr<PrinterSpooler>> spooler_for(std::uint32_t printer,
                                                             runtime::Context<PrintSpoolerService>& ctx);

    std::shared_ptr<const SpoolerSettings> settings_;
    std::unordered_map<std::uint32_t, runtime::Addr<PrinterSpooler>> spoolers_;
};

// One element of a printer's queue: the job and where its outcome goes.
struct SpoolerItem {
    PrintRequest request;
    runtime::ReplySlot<PrintOutcome> reply;
};

class PrinterSpooler {
public:
    // `delivery` is the service that delivers the printer's files.
    PrinterSpooler(std::uint32_t printer, runtime::Recipient<SendDocumentRequest> delivery,
                   std::shared_ptr<const SpoolerSettings> settings);

    void started(runtime::Context<PrinterSpooler>& ctx);
    void stopped(runtime::Context<PrinterSpooler>& ctx);

    // enqueue_print_request: answered when the job has run.
    void handle(PrintRequest request, runtime::Context<PrinterSpooler>& ctx, runtime::ReplySlot<PrintOutcome> reply);

private:
    std::uint32_t printer_;
    runtime::Recipient<SendDocumentRequest> delivery_;
    std::shared_ptr<const SpoolerSettings> settings_;
    std::optional<runtime::ChannelSender<SpoolerItem>> queue_;  // set when the actor starts
};

}  // namespace morvik::actor::printspooler

VORTA_EXTERN_SERVICE(morvik::actor::printspooler::PrintSpoolerService);
