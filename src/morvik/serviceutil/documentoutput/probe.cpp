// Runs document output and the print spooler against real printers, for the system tests in tests/printspooler/:
//
//   documentoutput_probe print JOBS.json           every job through handle_print_request, the real spooler,
//                                                  renderer and job senders
//   documentoutput_probe render JOBS.json N OUT    renders job N's document as its print would, into OUT
//
// JOBS.json: {"data": DIR, "file_directories": [...], "io_timeout_ms": N, "sequential": BOOL, "jobs": [JOB...]}
// with JOB {"document": PATH, "type": "Pdf", "details": BOOL, "user": TEXT, "metadata": TEXT, "with_result": BOOL,
// "options": {"copies", "page_from", "page_to", "duplex", "grayscale", "job_tracking_id"},
// "port": {"id", "name", "type", "address", "vendor", "configuration", "ignore_tls_errors"}}. The storage
// service's part is played here: a fetch copies the document to DIR/temp/<document id>.plain and the
// deletion the work item asks for removes that copy. Rendered files go to DIR/temp.
//
// Jobs start all at once, or with "sequential" each once the one before has entered its printer's queue or
// ended. Every log record is written to standard output as "level|target|message", and each job's end as
// "job N: Ok" / "job N: NotReady" (the result form) or "job N: status <text>".
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/describe/enum_from_string.hpp>
#include <boost/describe/enum_to_string.hpp>
#include <nlohmann/json.hpp>

#include "commons/log.h"
#include "domain/model/debug_text.h"
#include "morvik/actor/printspooler/printspooler.h"
#include "morvik/serviceutil/documentoutput/documentoutput.h"
#include "runtime/channel.h"
#include "runtime/system.h"
#include "runtime/task.h"
#include "voskel/renderer/render_document.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace documentoutput = morvik::serviceutil::documentoutput;
namespace printspooler = morvik::actor::printspooler;
using nlohmann::json;

// Held by say() for a whole line. Jobs and log records can reach standard output from different
// threads, and the tests read it line by line.
std::mutex output;

// The text, the line end and the flush happen under one lock, so two lines never mix. The flush
// matters when standard output is a pipe: without it the lines would sit in the buffer until it
// filled or the program ended.
void say(std::string_view line) {
    std::lock_guard lock(output);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The sequencing of "sequential": -1 when a job entered its printer's queue, else the index of a job that ended.
using Signals = runtime::ChannelSender<int>;

// Doubles as the watcher of a sequential run: besides printing each record, it tells run_all
// through the channel when a job has reached its printer's queue.
class StdoutBackend final : public commons::log::Backend {
public:
    explicit StdoutBackend(Signals signals) : signals_(std::move(signals)) {}
    // Lets each level through whatever the target, because write() can only spot the queueing
    // record if that record is not filtered out first.
    bool enabled(commons::log::Level level, std::string_view) const noexcept override {
        return level != commons::log::Level::Off;
    }
    void write(commons::log::Level level, std::string_view target, std::string_view message) noexcept override {
        say(std::string(commons::log::level_name(level)) + "|" + std::string(target) + "|" + std::string(message));
        // Tied to the wording of the spooler's log record. If that text changes, -1 is no longer
        // sent and a sequential run waits for each job to end instead of for its queueing. The
        // record is printed before the signal, so it stands in the output ahead of anything the
        // next job logs.
        if (message.starts_with("Enqueueing print request")) signals_.try_send(-1);
    }

private:
    Signals signals_;
};

// Reads an enumerator by its described name, such as "Pdf" for the document type. Only a missing
// key gives the fallback; a name that is not described throws, so a misspelt job file stops the
// run instead of printing with a default.
template <class E>
E enum_value(const json& j, std::string_view key, E fallback) {
    if (!j.contains(key)) return fallback;
    E value = fallback;
    const std::string text = j.at(std::string(key)).get<std::string>();
    if (!boost::describe::enum_from_string(text.c_str(), value)) throw std::runtime_error("unknown value " + text);
    return value;
}

// Keeps "not given" apart from a given value: without "copies" the option stays empty, with
// "copies": 1 it holds 1. A key that is present with a null or a value of the wrong kind throws
// from get.
template <class T>
std::optional<T> optional_value(const json& j, std::string_view key) {
    if (!j.contains(key)) return std::nullopt;
    return j.at(std::string(key)).get<T>();
}

// Builds the intent for both modes, so render sees the same options and port as print would. Most
// keys have a default, but "port" and its "configuration" are required and at() throws without
// them. The index only goes into the document's name, counted from 0.
domain::PrintOutputIntent intent_of(const json& job, std::size_t index) {
    domain::PrintOutputIntent intent;
    intent.account_id = domain::AccountId(1);
    // A fresh id for each call, even when two jobs name the same source file. The temporary copy
    // is named after it, so such jobs never share or delete each other's copy.
    intent.document.uuid = commons::Uuid::new_v4();
    intent.document.document_name = fmt::format("job {}", index);
    intent.document.document_type = enum_value(job, "type", domain::DocumentType::Pdf);
    // With "details": false the document carries no details at all, which is a different case from
    // details whose user and metadata are empty.
    if (job.value("details", true)) {
        domain::DocumentDetails details;
        details.user_name = job.value("user", "");
        details.copies = 1;
        details.metadata = job.value("metadata", "");
        intent.document.document_details = details;
    }
    const json options = job.value("options", json::object());
    intent.options.copies = optional_value<std::int32_t>(options, "copies");
    intent.options.page_from = optional_value<std::int32_t>(options, "page_from");
    intent.options.page_to = optional_value<std::int32_t>(options, "page_to");
    // The key is tested first so that a job without "duplex" leaves the option unset rather than
    // set to Simplex. The fallback given to enum_value is therefore never used here.
    if (options.contains("duplex"))
        intent.options.duplex_type = enum_value(options, "duplex", domain::DuplexType::Simplex);
    intent.options.grayscale = optional_value<bool>(options, "grayscale");
    intent.options.job_tracking_id = optional_value<std::string>(options, "job_tracking_id");
    intent.with_result = job.value("with_result", false);

    const json& port = job.at("port");
    domain::OutputPort& p = intent.output_port;
    p.id = domain::OutputPortId(port.value("id", 1));
    p.port_name = port.value("name", "printer");
    p.port_type = enum_value(port, "type", domain::OutputPortType::Printer);
    p.address = port.value("address", "");
    p.details.vendor = enum_value(port, "vendor", domain::PrinterVendor::Other);
    const json& configuration = port.at("configuration");
    // The port keeps its configuration as text. A JSON string is taken as it stands, which also
    // lets a test pass text that is not valid JSON; an object is written out, so {"a": 1} becomes
    // the text {"a":1}.
    p.configuration = configuration.is_string() ? configuration.get<std::string>() : configuration.dump();
    p.ignore_tls_errors = port.value("ignore_tls_errors", false);
    return intent;
}

// The storage service's and the offline cache's part, on the probe's own terms.
class ProbeServices final : public documentoutput::OutputServices {
public:
    ProbeServices(fs::path temp, std::vector<fs::path> documents)
        : temp_(std::move(temp)), documents_(std::move(documents)) {}

    // Ties a document id to its job's place in the list. print() calls it for each job before the
    // system starts, since a fetch or deletion for an id not entered here throws from index_of.
    void remember(const commons::Uuid& id, std::size_t index) {
        std::lock_guard lock(mutex_);
        by_id_.emplace_back(id, index);
    }

    void cache_output_port(std::string lookup_id, domain::OutputPort) override { say("cached port " + lookup_id); }

    // The id leads to the job's index and that to its source file. The job then works on the copy,
    // so the deletion at its end leaves the test's own document in place.
    asio::awaitable<commons::Result<fs::path, commons::ErrorText>> retrieve_document(domain::EventContext,
                                                                                     domain::AccountId,
                                                                                     commons::Uuid document,
                                                                                     domain::ProviderId) override {
        const auto source = documents_.at(index_of(document));
        const auto copy = temp_ / (document.to_string() + ".plain");
        // Overwriting lets the same document be fetched again in one run: a copy that is still
        // there is replaced instead of failing the job.
        std::error_code error;
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing, error);
        // The file system's error goes back as a result, not an exception, together with the
        // verdict of transient_of on whether it may pass.
        if (error) co_return commons::Err{commons::ErrorText(error.message(), commons::transient_of(error))};
        co_return copy;
    }

    // Acts on one kind of work only, the deletion of a temporary document. Items without an intent
    // and all other intents are dropped without a trace in the output.
    void submit_storage_work(domain::EventContext, domain::WorkItem item) override {
        const domain::Intent* intent = item.intent();
        if (!intent) return;
        if (const auto* remove = std::get_if<domain::DeleteTemporaryDocumentIntent>(intent)) {
            // A copy that is already gone is no error for the job, so the outcome of the removal
            // is not looked at.
            std::error_code ignored;
            fs::remove(temp_ / (remove->document_id.to_string() + ".plain"), ignored);
            say("deleted the copy of job " + std::to_string(index_of(remove->document_id)));
        }
    }

private:
    // Searches under the lock and returns the index by value, so nothing refers into by_id_ once
    // the lock is released. Both callers count on an exception for an unknown id and do not check
    // the index.
    std::size_t index_of(const commons::Uuid& id) {
        std::lock_guard lock(mutex_);
        for (const auto& [known, index] : by_id_)
            if (known == id) return index;
        throw std::runtime_error("unknown document");
    }

    fs::path temp_;
    std::vector<fs::path> documents_;
    // Guards by_id_ alone; temp_ and documents_ are set in the constructor and only read
    // afterwards.
    std::mutex mutex_;
    std::vector<std::pair<commons::Uuid, std::size_t>> by_id_;
};

// Turns a finished item into the text after "job N: ". A status comes from the plain form, where a
// missing message leaves "status " with nothing behind it; the result form gives the code's name.
// Any other kind of result makes std::get throw.
std::string outcome_text(const domain::DoneItem& done) {
    const domain::DoneResult* result = done.result();
    if (!result) return "no result";
    if (const auto* status = std::get_if<domain::WorkItemStatus>(result))
        return "status " + status->message.value_or("");
    const auto& intent_result = std::get<domain::IntentResult>(*result);
    const auto& print = std::get<domain::PrintOutputIntentResult>(intent_result);
    return print.result ? boost::describe::enum_to_string(*print.result, "Unknown") : "no code";
}

// The parameters are taken by value because the coroutine runs on after run_all has moved to the
// next job; references into its loop would not last.
asio::awaitable<void> run_job(domain::PrintOutputIntent intent, std::size_t index, documentoutput::Backends backends,
                              Signals signals) {
    auto handled = documentoutput::handle_print_request(std::move(intent), std::move(backends));
    const auto done = co_await std::move(handled);
    say(fmt::format("job {}: {}", index, outcome_text(done.item)));
    // Sent after the outcome is printed, so in a sequential run the line of a job that never
    // reached a queue comes before the next job starts.
    signals.try_send(static_cast<int>(index));
}

// Starts the jobs, waits for them all, then stops the system, which lets run() in print() return.
asio::awaitable<void> run_all(std::vector<domain::PrintOutputIntent> intents, documentoutput::Backends backends,
                              bool sequential, runtime::ChannelReceiver<int> signals, Signals sender) {
    std::vector<runtime::JoinHandle<void>> jobs;
    const auto executor = co_await asio::this_coro::executor;
    for (std::size_t i = 0; i < intents.size(); ++i) {
        jobs.push_back(runtime::spawn_on(executor, run_job(std::move(intents[i]), i, backends, sender)));
        // Example: job 0 enters its queue and sends -1, so job 1 starts. When job 0 ends later,
        // its 0 is neither -1 nor 1 and is skipped, and the loop goes on waiting for job 1. A
        // closed channel also ends the wait. Without "sequential" nothing is read from the
        // channel.
        while (sequential) {
            auto signal = co_await signals.receive();
            if (!signal || *signal == -1 || *signal == static_cast<int>(i)) break;
        }
    }
    // Joined before the stop below, which would otherwise end the run with jobs still at work.
    // Their outcomes were already printed by run_job.
    for (auto& job : jobs)
        (void)co_await std::move(job).join();
    runtime::System::current().stop(0);
}

// The order of the set-up matters: the channel before the log backend that sends on it, the
// backend before the system so that start-up is logged too, and the ids before the first job can
// ask for its document.
int print(const json& spec) {
    const fs::path data = spec.at("data").get<std::string>();
    const fs::path temp = data / "temp";
    fs::create_directories(temp);

    auto [sender, receiver] = runtime::channel<int>(1024);
    commons::log::set_backend(std::make_shared<StdoutBackend>(sender));

    printspooler::SpoolerSettings settings;
    settings.temp_dir = temp;
    for (const auto& dir : spec.value("file_directories", json::array()))
        settings.delivery.file_directories.emplace_back(dir.get<std::string>());
    if (spec.contains("io_timeout_ms"))
        settings.delivery.io_timeout = std::chrono::milliseconds(spec.at("io_timeout_ms").get<std::int64_t>());
    settings.render = [](const fs::path& source, const fs::path& out, const voskel::RenderOptions& options) {
        return voskel::render_document(source, out, options);
    };

    std::vector<domain::PrintOutputIntent> intents;
    std::vector<fs::path> documents;
    for (const auto& job : spec.at("jobs")) {
        // The size is read before the new intent is added, so the first job gets 0, the same index
        // remember() and run_all use.
        intents.push_back(intent_of(job, intents.size()));
        documents.emplace_back(job.at("document").get<std::string>());
    }
    auto services = std::make_shared<ProbeServices>(temp, documents);
    for (std::size_t i = 0; i < intents.size(); ++i)
        services->remember(intents[i].document.uuid, i);

    runtime::System system;
    auto spooler = system.new_arbiter("printspooler").start(printspooler::PrintSpoolerService(std::move(settings)));
    documentoutput::Backends backends{services, runtime::Recipient<documentoutput::PrintRequest>(spooler), false,
                                      nullptr};
    system.arbiter().spawn(
        run_all(std::move(intents), std::move(backends), spec.value("sequential", false), std::move(receiver), sender));
    return system.run();
}

// Takes the document straight from its own path, with no temporary copy, spooler or port involved.
// An index beyond the job list throws from at().
int render(const json& spec, std::size_t index, const fs::path& out) {
    const json& job = spec.at("jobs").at(index);
    const auto intent = intent_of(job, index);
    auto config = domain::json::PrinterConfig::read(intent.output_port.configuration);
    if (!config) {
        std::fprintf(stderr, "the port's configuration does not read\n");
        return 1;
    }
    const auto options = documentoutput::render_options_for(intent, *config);
    // No options means that a print would send the document as it is, so there is no rendered file
    // to show and the call ends with 1.
    if (!options) {
        std::fprintf(stderr, "the job is sent unchanged\n");
        return 1;
    }
    auto rendered = voskel::render_document(job.at("document").get<std::string>(), out, *options);
    if (!rendered) {
        std::fprintf(stderr, "%s\n", rendered.error().to_string().c_str());
        return 1;
    }
    return 0;
}

// Returns 2, so that a wrong call can be told from a render that failed with 1.
int usage() {
    std::fprintf(stderr, "usage: documentoutput_probe print JOBS.json | render JOBS.json N OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Both modes need a second argument, and args[1] is read next. An unopened or malformed job
    // file then makes the parse throw.
    if (args.size() < 2) return usage();
    std::ifstream in(args[1]);
    const json spec = json::parse(in);
    if (args[0] == "print") return print(spec);
    if (args[0] == "render" && args.size() == 4) return render(spec, std::stoul(args[2]), args[3]);
    return usage();
}
