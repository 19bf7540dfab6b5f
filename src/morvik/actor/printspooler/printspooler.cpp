#include "morvik/actor/printspooler/printspooler.h"

#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "clientapp/core/config.h"
#include "clientapp/core/init.h"
#include "commons/log.h"
#include "commons/uuid.h"
#include "runtime/system.h"
#include "runtime/task.h"
#include "voskel/sandbox/sandbox.h"

namespace morvik::actor::printspooler {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using commons::Err;

constexpr std::string_view kSendError = "Send error";

// A rendered job's file: removed when the last holder lets go, so that neither a failed render nor a job
// dropped halfway (its spooler stopped) leaves it behind.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }

    const fs::path& path() const noexcept { return path_; }

private:
    fs::path path_;
};

jaskar::DeliveryTarget target_for(jaskar::Url url, std::chrono::seconds timeout, bool ignore_tls_errors,
                                  const SpoolerSettings& settings) {
    jaskar::DeliveryTarget target;
    target.timeout = timeout;
    target.url = std::move(url);
    target.accept_invalid_certificates = ignore_tls_errors;
    target.settings = settings.delivery;
    return target;
}

// The readiness query, then the hand-over to the printer's queue; the answer is the job's outcome.
asio::awaitable<PrintOutcome> queue_print_request(PrintRequest request, runtime::Addr<PrinterSpooler> spooler,
                                                  std::shared_ptr<const SpoolerSettings> settings) {
    // The port's TLS flag counts for the query as for the delivery, so a printer the delivery may reach is
    // never refused by its query.
    auto sender =
        jaskar::sender_for_url(target_for(*request.url, kReadinessTimeout, request.ignore_tls_errors, *settings));
    if (!sender) {
        LOG_WARN("No job sender for printer {} at {}: {}", request.printer, request.url->masked(),
                 sender.error().message());
        co_return Err{DocumentOutputError::output_port()};
    }
    auto ready = co_await (*sender)->check_ready();
    if (!ready) {
        LOG_WARN("Printer {} at {} is not ready: {}", request.printer, request.url->masked(), ready.error().message());
        co_return Err{DocumentOutputError::not_ready()};
    }
    auto answer = co_await spooler.send(std::move(request));
    if (!answer) co_return Err{DocumentOutputError::channel()};
    co_return std::move(answer).value();
}

asio::awaitable<void> answer_print_request(PrintRequest request, runtime::Addr<PrinterSpooler> spooler,
                                           std::shared_ptr<const SpoolerSettings> settings,
                                           runtime::ReplySlot<PrintOutcome> reply) {
    auto outcome = co_await queue_print_request(std::move(request), std::move(spooler), std::move(settings));
    reply.send(std::move(outcome));
}

asio::awaitable<DeliveryOutcome> deliver_document(SendDocumentRequest request,
                                                  std::shared_ptr<const SpoolerSettings> settings) {
    auto target = target_for(request.url, kDeliveryTimeout, request.ignore_tls_errors, *settings);
    target.job_name = std::move(request.job_name);
    target.user_name = std::move(request.user_name);
    auto sender = jaskar::sender_for_url(std::move(target));
    if (!sender) co_return Err{IoError{IoError::Kind::Other, sender.error().message()}};
    // The sender lives in this frame until its send has ended.
    auto sent = co_await (*sender)->send(request.file);
    if (!sent) co_return Err{IoError{IoError::Kind::Other, sent.error().message()}};
    co_return DeliveryOutcome{};
}

asio::awaitable<void> answer_send_request(SendDocumentRequest request, std::shared_ptr<const SpoolerSettings> settings,
                                          runtime::ReplySlot<DeliveryOutcome> reply) {
    auto outcome = co_await deliver_document(std::move(request), std::move(settings));
    reply.send(std::move(outcome));
}

// Delivery through the service; its mailbox out of reach is a broken pipe.
asio::awaitable<PrintOutcome> deliver(const PrintRequest& request, fs::path file,
                                      runtime::Recipient<SendDocumentRequest> delivery) {
    SendDocumentRequest send{request.user_name, std::move(file), std::string(), *request.url,
                             request.ignore_tls_errors};
    auto answer = co_await delivery.send(std::move(send));
    if (!answer) co_return Err{DocumentOutputError::io(IoError{IoError::Kind::BrokenPipe, std::string(kSendError)})};
    if (!*answer) {
        LOG_WARN("Print job for printer {} not delivered: {}", request.printer, answer->error().message);
        co_return Err{DocumentOutputError::io(std::move(*answer).error())};
    }
    co_return PrintOutcome{};
}

// run_print_job: render when asked, deliver, remove the rendered file.
asio::awaitable<PrintOutcome> run_print_job(PrintRequest request, runtime::Recipient<SendDocumentRequest> delivery,
                                            std::shared_ptr<const SpoolerSettings> settings) {
    if (!request.render_options) co_return co_await deliver(request, request.document_path, std::move(delivery));

    auto output = std::make_shared<TemporaryFile>(settings->temp_dir / commons::Uuid::new_v4().to_string());
    auto rendering = runtime::spawn_blocking([render = settings->render, source = request.document_path,
                                              options = *request.render_options, holder = output]() mutable {
        // Let go before the answer is sent: the job's own copy then decides when the file goes.
        auto file = std::move(holder);
        return render(source, file->path(), options);
    });
    auto rendered = co_await std::move(rendering).join();
    if (!rendered || !*rendered) {
        const std::string text =
            rendered ? rendered->error().to_string() : std::string(runtime::to_string(rendered.error()));
        LOG_WARN("{}", text);
        output.reset();
        co_return Err{DocumentOutputError::render(rendered ? rendered->error().transient() : std::nullopt)};
    }
    auto outcome = co_await deliver(request, output->path(), std::move(delivery));
    output.reset();
    co_return outcome;
}

// process_spooler_item: the printer's one worker, which runs the jobs in queue order until the queue closes.
// Should a job's own code throw, the worker and its queue are gone: the spooler stops too (its job is answered
// Channel), so that the service replaces it on the printer's next request rather than keep a spooler whose
// queue nobody takes from.
asio::awaitable<void> process_spooler_items(std::uint32_t printer, runtime::ChannelReceiver<SpoolerItem> queue,
                                            runtime::Recipient<SendDocumentRequest> delivery,
                                            std::shared_ptr<const SpoolerSettings> settings,
                                            runtime::Context<PrinterSpooler>* spooler) {
    try {
        while (auto item = co_await queue.receive()) {
            LOG_DEBUG("Processing next spooler item");
            auto outcome = co_await run_print_job(std::move(item->request), delivery, settings);
            item->reply.send(std::move(outcome));  // nothing happens when the requester is gone
        }
    } catch (const std::exception& e) {
        LOG_ERROR("Print spooler for printer {} failed: {}", printer, e.what());
        // Through the spooler's own queue, so that it stops at the end of a turn as a handler's stop does.
        spooler->run_later(runtime::Duration::zero(),
                           [](PrinterSpooler&, runtime::Context<PrinterSpooler>& ctx) { ctx.stop(); });
    }
}

}  // namespace

std::string DocumentOutputError::to_string() const {
    switch (kind_) {
        case Kind::Io: return io_ ? io_->message : std::string();
        case Kind::Channel: return "Channel error";
        case Kind::NotReady: return "Not ready";
        case Kind::Render: return "Render error";
        case Kind::Document: return "Document error";
        case Kind::OutputPort: return "Output port error";
    }
    return {};
}

SpoolerSettings SpoolerSettings::from_configuration() {
    const auto config = zepmorvik::config::current();
    SpoolerSettings settings;
    settings.temp_dir = zepmorvik::init::temp_dir(*config);
    settings.delivery.file_directories = config->file_output_directories;
    // Each job is parsed and converted by a confined child of this program, never by the service itself.
    voskel::sandbox::SandboxSettings sandbox;
    sandbox.user = config->render_user;
    sandbox.job_root = zepmorvik::init::render_dir(*config);
    sandbox.time_limit = std::chrono::seconds(config->render_time_limit);
    sandbox.time_per_mib = std::chrono::seconds(config->render_time_per_mib);
    sandbox.memory_limit = std::uint64_t{config->render_memory_limit} << 20;
    settings.render = [sandbox](const fs::path& source, const fs::path& output, const voskel::RenderOptions& options) {
        return voskel::sandbox::render_in_child(source, output, options, sandbox);
    };
    return settings;
}

PrintSpoolerService::PrintSpoolerService() : PrintSpoolerService(SpoolerSettings::from_configuration()) {}

PrintSpoolerService::PrintSpoolerService(SpoolerSettings settings)
    : settings_(std::make_shared<const SpoolerSettings>(std::move(settings))) {}

void PrintSpoolerService::started(runtime::Context<PrintSpoolerService>&) {
    LOG_DEBUG("Started print spooler service");
}

void PrintSpoolerService::stopped(runtime::Context<PrintSpoolerService>&) {
    LOG_DEBUG("Stopped print spooler service");
}

void PrintSpoolerService::restarted(PrintSpoolerService& failed, runtime::Context<PrintSpoolerService>&) {
    spoolers_ = std::move(failed.spoolers_);
}

void PrintSpoolerService::handle(PrintRequest request, runtime::Context<PrintSpoolerService>& ctx,
                                 runtime::ReplySlot<PrintOutcome> reply) {
    if (!request.url) {
        // Nothing can be printed without a target: an error, so that no printed copy is recorded.
        LOG_WARN("Print request for printer {} has no target, nothing printed", request.printer);
        reply.send(Err{DocumentOutputError::output_port()});
        return;
    }
    auto spooler = spooler_for(request.printer, ctx);
    if (!spooler) {
        reply.send(Err{DocumentOutputError::channel()});
        return;
    }
    // Independent of the service's turn: the answer must come whatever else the service is doing.
    runtime::spawn_on(ctx.executor(),
                      answer_print_request(std::move(request), std::move(*spooler), settings_, std::move(reply)));
}

void PrintSpoolerService::handle(SendDocumentRequest request, runtime::Context<PrintSpoolerService>& ctx,
                                 runtime::ReplySlot<DeliveryOutcome> reply) {
    runtime::spawn_on(ctx.executor(), answer_send_request(std::move(request), settings_, std::move(reply)));
}

std::optional<runtime::Addr<PrinterSpooler>> PrintSpoolerService::spooler_for(
    std::uint32_t printer, runtime::Context<PrintSpoolerService>& ctx) {
    if (auto it = spoolers_.find(printer); it != spoolers_.end()) {
        if (it->second.connected()) return it->second;
        LOG_WARN("Spooler actor stopped, restarting");
        spoolers_.erase(it);
    }
    try {
        auto arbiter = runtime::System::current().new_arbiter(fmt::format("printer-{}", printer));
        auto spooler = arbiter.start(PrinterSpooler(printer, ctx.address(), settings_));
        spoolers_.emplace(printer, spooler);
        return spooler;
    } catch (const std::system_error& e) {
        // No thread for the printer: this request fails, the service and the other printers go on.
        LOG_ERROR("Cannot start the spooler of printer {}: {}", printer, e.what());
        return std::nullopt;
    }
}

PrinterSpooler::PrinterSpooler(std::uint32_t printer, runtime::Recipient<SendDocumentRequest> delivery,
                               std::shared_ptr<const SpoolerSettings> settings)
    : printer_(printer), delivery_(std::move(delivery)), settings_(std::move(settings)) {}

void PrinterSpooler::started(runtime::Context<PrinterSpooler>& ctx) {
    LOG_DEBUG("Started print spooler for printer {}", printer_);
    // Putting a job in never waits, however many wait already.
    auto [sender, receiver] = runtime::channel<SpoolerItem>(std::numeric_limits<std::size_t>::max());
    queue_ = std::move(sender);
    ctx.spawn(process_spooler_items(printer_, std::move(receiver), delivery_, settings_, &ctx));
}

void PrinterSpooler::stopped(runtime::Context<PrinterSpooler>&) {
    LOG_DEBUG("Stopped print spooler for printer {}", printer_);
}

void PrinterSpooler::handle(PrintRequest request, runtime::Context<PrinterSpooler>&,
                            runtime::ReplySlot<PrintOutcome> reply) {
    LOG_DEBUG("Enqueueing print request for printer {}", printer_);
    // A closed queue drops the item, and with it the reply: the requester then hears Channel.
    if (queue_) queue_->try_send(SpoolerItem{std::move(request), std::move(reply)});
}

}  // namespace morvik::actor::printspooler

VORTA_DEFINE_SERVICE(morvik::actor::printspooler::PrintSpoolerService);
