/*
 * Carries out one print intent: it fetches the document, turns the port's configuration and the
 * job's options into a request, awaits the print spooler and reports the outcome as a done item.
 * handle_print_request drives these steps, and print joins the building of the request to the
 * sending. Faults found while building travel in the same PrintOutcome as the spooler's answer, so
 * done_item treats both alike. After a print attempt, the removal of the plain copy is handed to
 * the storage service. Injector mode only waits and answers, without fetching or printing.
 */
#include "morvik/serviceutil/documentoutput/documentoutput.h"

#include <array>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/describe/enum_to_string.hpp>

#include "clientapp/core/init.h"
#include "commons/log.h"
#include "domain/json/attribute_map.h"
#include "jaskar/delivery/url.h"
#include "runtime/system.h"
#include "voskel/options/debug_text.h"

namespace morvik::serviceutil::documentoutput {
namespace {

using commons::Err;
using domain::PrintOutputResult;

constexpr std::string_view kCannotRetrieve = "Cannot retrieve document!";
constexpr std::string_view kTicketPrefix = "TRQ";

// Indexed by the printer configuration's outputType code.
constexpr std::array<std::string_view, 9> kConfiguredOutputTypes = {
    "Raw", "Pdf", "Postscript", "Pcl6", "Postscript3", "Postscript2", "PwgRaster", "UrfRaster", "Pcl6Raster",
};

domain::EventContext new_event_context() {
    return domain::EventContext::create(zepmorvik::init::process_context().event_client_uuid(), std::monostate{});
}

// The vendors share their member names; the domain has no Toshiba, so every vendor it holds has one here.
voskel::Vendor render_vendor(domain::PrinterVendor vendor) {
    // The two enums are matched by member name, not by number. A name that parse_vendor does not
    // know becomes Other without any log line, so a member renamed on one side only would lose its
    // vendor silently.
    const char* name = boost::describe::enum_to_string(vendor, "Other");
    return voskel::parse_vendor(name).value_or(voskel::Vendor::Other);
}

// Carries only an error status and its text, without the document, port or account that a full
// intent result names.
domain::DoneItem status_item(std::string message) {
    return domain::DoneItem::document_output(
        domain::DoneResult(domain::WorkItemStatus{domain::WorkItemStatusCode::StatusError, std::move(message)}));
}

// The parameters are references held across the await, so the caller must keep the objects alive
// until the print is done. handle_print_request does so with its own parameters and local
// document.
asio::awaitable<PrintOutcome> print(const domain::PrintOutputIntent& intent, const std::filesystem::path& document,
                                    const Backends& backends) {
    auto request = print_request_for(intent, document);
    if (!request) co_return Err{request.error()};
    // A spooler given in the backends wins over the one in the registry. A service that cannot be
    // obtained and a send that fails both end as a channel error.
    std::optional<runtime::Recipient<PrintRequest>> spooler = backends.spooler;
    if (!spooler) {
        auto service = runtime::from_registry<actor::printspooler::PrintSpoolerService>();
        if (!service) co_return Err{DocumentOutputError::channel()};
        spooler.emplace(std::move(service).value());
    }
    auto answer = co_await spooler->send(std::move(request).value());
    if (!answer) co_return Err{DocumentOutputError::channel()};
    co_return std::move(answer).value();
}

}  // namespace

// Codes 0 to 8 have a name, so 1 gives "Pdf" and 9 gives "Unknown". The bounds check comes first
// because the code is used as an index.
std::string_view configured_output_type_name(std::uint8_t code) noexcept {
    return code < kConfiguredOutputTypes.size() ? kConfiguredOutputTypes[code] : "Unknown";
}

// No value means that the request goes out without render options: the document is not a PDF, or
// the configured language is Raw. Otherwise an option asked for in the intent wins over the
// document's details, and absent details count as default ones.
std::optional<voskel::RenderOptions> render_options_for(const domain::PrintOutputIntent& intent,
                                                        const domain::json::PrinterConfig& config) {
    const domain::Document& document = intent.document;
    if (document.document_type != domain::DocumentType::Pdf) return std::nullopt;
    if (config.render_language().output_type == voskel::OutputType::Raw) return std::nullopt;

    voskel::RenderOptions options;
    options.vendor = render_vendor(intent.output_port.details.vendor);
    config.apply_to(options);  // output type, converter, reverse stitch, the vendor's model family

    const domain::PrintOutputOptions& asked = intent.options;
    const domain::DocumentDetails details = document.document_details.value_or(domain::DocumentDetails{});
    if (asked.page_from || asked.page_to)
        options.page_range = voskel::PageRange::for_job(asked.page_from, asked.page_to);
    // The cast carries the bare number over, so the domain's duplex type and voskel::Duplex must
    // number their modes alike.
    options.duplex = static_cast<voskel::Duplex>(asked.duplex_type.value_or(details.duplex_type));
    options.job_tracking_id = asked.job_tracking_id;
    // A count below one names no copies (a document whose details never said): the job's own ticket decides.
    const std::int32_t copies = asked.copies.value_or(details.copies);
    // An asked count of 0 still hides the details: with 0 asked and 3 in the details, copies stays
    // unset. Testing before the cast also keeps -1 from becoming 4294967295.
    if (copies >= 1) options.copies = static_cast<std::uint32_t>(copies);
    options.grayscale = asked.grayscale.value_or(details.grayscale);

    // Job-ticket settings travel in the metadata; a text that is no map of strings holds none.
    if (auto attributes = domain::json::read_attribute_map(details.metadata)) {
        // Only keys with the ticket prefix pass, compared case by case. A ticket setting replaces
        // an extra option already stored under the same key.
        for (auto& [key, value] : *attributes)
            if (key.starts_with(kTicketPrefix)) options.extra_options.insert_or_assign(key, value);
    }
    return options;
}

commons::Result<PrintRequest, DocumentOutputError> print_request_for(const domain::PrintOutputIntent& intent,
                                                                     const std::filesystem::path& document_path) {
    const domain::OutputPort& port = intent.output_port;
    if (port.port_type != domain::OutputPortType::Printer) {
        LOG_ERROR("Unsupported port type: {}", boost::describe::enum_to_string(port.port_type, "Unknown"));
        return Err{DocumentOutputError::output_port()};
    }
    // The user name is read from the details further down without another check, so a document
    // without details must be turned away here, although render_options_for could cope with it.
    if (!intent.document.document_details) return Err{DocumentOutputError::document()};

    const auto config = domain::json::PrinterConfig::read_opt(port.configuration);
    if (!config) {
        LOG_WARN("No printer config found for {}", port.port_name);
        return Err{DocumentOutputError::output_port()};
    }
    const auto target = config->delivery_target(port.address);
    if (!target) {
        LOG_WARN("No print target for {}: its protocol {} names none", port.port_name, config->protocol);
        return Err{DocumentOutputError::output_port()};
    }
    auto url = jaskar::Url::parse(*target);
    if (!url) {
        // The text itself may hold credentials: only why it is no URL is logged.
        LOG_WARN("The print target of {} is no URL: {}", port.port_name, url.error());
        return Err{DocumentOutputError::output_port()};
    }
    LOG_DEBUG("Print target: {} {}", url->masked(), configured_output_type_name(config->output_type));

    PrintRequest request;
    if (config->sends_username()) request.user_name = intent.document.document_details->user_name;
    request.document_path = document_path;
    // The URL is moved out here, so the log line that masks it has to stay above.
    request.url = std::move(url).value();
    request.render_options = render_options_for(intent, *config);
    if (request.render_options) LOG_DEBUG("Render options: {}", *request.render_options);
    request.printer = static_cast<std::uint32_t>(port.id.value);
    request.ignore_tls_errors = port.ignore_tls_errors;
    return request;
}

// There is no default case, so a compiler that warns about unhandled enum values can point out a
// newly added kind. The return after the switch covers a value outside the enum.
domain::PrintOutputResult result_code(const DocumentOutputError& error) noexcept {
    switch (error.kind()) {
        case DocumentOutputError::Kind::Io:
        case DocumentOutputError::Kind::Render: return PrintOutputResult::IoError;
        case DocumentOutputError::Kind::NotReady: return PrintOutputResult::NotReady;
        case DocumentOutputError::Kind::Channel:
        case DocumentOutputError::Kind::Document:
        case DocumentOutputError::Kind::OutputPort: return PrintOutputResult::ConfigError;
    }
    return PrintOutputResult::ConfigError;
}

domain::DoneItem done_item(const domain::PrintOutputIntent& intent, const PrintOutcome& outcome) {
    // The short status is used only for a failure whose intent did not ask for a result. A success
    // gets the full result even when with_result is absent or false.
    if (!outcome && !intent.with_result.value_or(false)) return status_item(outcome.error().to_string());
    domain::PrintOutputIntentResult result;
    result.document_id = intent.document.uuid;
    result.options = intent.options;
    result.result = outcome ? PrintOutputResult::Ok : result_code(outcome.error());
    result.output_port = intent.output_port;
    result.account_id = intent.account_id;
    return domain::DoneItem::document_output(domain::DoneResult(domain::IntentResult(std::move(result))));
}

// Intent and backends are taken by value, so they live in the coroutine's frame across each await
// and can be lent to print by reference.
asio::awaitable<WorkDone> handle_print_request(domain::PrintOutputIntent intent, Backends backends) {
    LOG_DEBUG("Print document request, id = {}, port = {}", intent.document.uuid, intent.output_port.id.value);
    // Done before the injector check, so the port is cached in that mode too.
    backends.services->cache_output_port(std::to_string(intent.output_port.id.value), intent.output_port);

    if (backends.injector) {
        LOG_DEBUG("Skipping print in injector mode");
        auto clock = backends.clock ? backends.clock : runtime::current_clock();
        co_await runtime::sleep_for(kInjectorDelay, std::move(clock));
        co_return WorkDone{done_item(intent, PrintOutcome{}), std::nullopt};
    }

    const auto& details = intent.document.document_details;
    // Missing details do not stop the retrieval, which then runs with provider 0. The print fails
    // later in print_request_for, and the removal is still submitted.
    const domain::ProviderId provider = details ? details->provider_id : domain::ProviderId(0);
    auto fetching =
        backends.services->retrieve_document(new_event_context(), intent.account_id, intent.document.uuid, provider);
    auto document = co_await std::move(fetching);
    // Nothing was retrieved, so no removal is submitted. The item holds a fixed text, even if the
    // intent asked for a result, and the cause goes to the log only.
    if (!document) {
        LOG_WARN("Cannot retrieve document {}: {}", intent.document.uuid, document.error());
        co_return WorkDone{status_item(std::string(kCannotRetrieve)), document.error().transient};
    }

    auto printing = print(intent, *document, backends);
    // The spooler's answer is awaited before the removal is submitted, because the request names
    // the document by its path and the file must still be there.
    const auto outcome = co_await std::move(printing);

    // The plain copy is the storage service's to remove, whatever became of the print.
    domain::DeleteTemporaryDocumentIntent remove{intent.document.uuid};
    backends.services->submit_storage_work(new_event_context(),
                                           domain::WorkItem::storage(domain::Intent(std::move(remove))));
    // The second field is empty after a success and otherwise takes the error's own transient
    // value.
    co_return WorkDone{done_item(intent, outcome), outcome ? std::nullopt : outcome.error().transient()};
}

}  // namespace morvik::serviceutil::documentoutput
