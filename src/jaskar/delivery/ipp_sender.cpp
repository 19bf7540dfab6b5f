/*
 * Prints a document over IPP in two HTTP exchanges: it asks for the printer's attributes, judges
 * from them whether the printer can take a job, and only then sends Print-Job with the document
 * behind it. Both go through exchange(), which encodes the request, runs the blocking post_ipp on
 * another thread and decodes the answer. A failure at any step ends the send with that step's
 * error. HTTP success is not enough: the IPP status inside each answer is checked as well.
 */
#include "jaskar/delivery/ipp_sender.h"

// GCC 12 takes the aligned allocation of a large Asio coroutine frame and its matching member
// operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "commons/log.h"
#include "jaskar/delivery/ipp_http.h"
#include "jaskar/ipp/codec.h"
#include "runtime/task.h"

namespace jaskar {
namespace {

namespace asio = boost::asio;
using commons::Err;
using ipp::GroupTag;
using ipp::Value;
using ipp::ValueTag;

// Compared as whole keywords, so a reported "toner-empty-warning" does not match "toner-empty" and
// does not hold the job back.
constexpr std::array<std::string_view, 10> kRefusingReasons = {
    "media-jam",         "toner-empty",        "spool-area-full",     "cover-open", "door-open",
    "input-tray-missing", "output-tray-missing", "marker-supply-empty", "paused",     "shutdown",
};

// Codes 0x0000 to 0x0002 count as success; anything above, such as 0x0400, is turned into an error
// by the callers.
bool accepted(std::uint16_t status_code) { return status_code <= 0x0002; }

IppError status_error(std::uint16_t status_code) {
    return IppError(fmt::format("IPP status error: {}", ipp_status_text(status_code)));
}

// IPP requires the charset first and the natural language second in the operation group, so new
// attributes belong after these.
ipp::Message request_frame(std::uint16_t operation_id, const Url& url) {
    ipp::Message m = ipp::Message::request(operation_id, 1);
    m.add_group(GroupTag::Operation)
        .add("attributes-charset", Value::string(ValueTag::Charset, "utf-8"))
        .add("attributes-natural-language", Value::string(ValueTag::NaturalLanguage, "en"))
        .add("printer-uri", Value::string(ValueTag::Uri, detail::ipp_printer_uri(url)));
    return m;
}

// Ends the exchange of a dropped task: the blocking work sees the flag at libcurl's next progress call.
struct AbortOnDrop {
    // Shared with the blocking work, which can go on running after the coroutine frame, and this
    // object with it, is gone.
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
    ~AbortOnDrop() { flag->store(true); }
};

// One request and its decoded answer.
asio::awaitable<commons::Result<ipp::Message, JaskarError>> exchange(detail::IppExchange http,
                                                                     ipp::Message request,
                                                                     std::optional<detail::Document> document) {
    std::vector<std::uint8_t> head;
    if (auto encoded = ipp::encode(request, head); !encoded) co_return Err{IppError(encoded.error().message())};
    // Lives in the coroutine frame across the co_await, so destroying the suspended coroutine sets
    // the flag. On a normal end the flag is set too, but the work has already finished by then.
    AbortOnDrop guard;
    // The closure owns the encoded message and the document, so the pointers post_ipp receives
    // stay valid even if the coroutine is dropped. An absent document becomes a null pointer, and
    // the body then ends after the message.
    auto posting = runtime::spawn_blocking([http = std::move(http), head = std::move(head),
                                            document = std::move(document), abort = guard.flag]() mutable {
        return detail::post_ipp(http, head, document ? &*document : nullptr, *abort);
    });
    auto posted = co_await std::move(posting).join();
    if (!posted)
        co_return Err{IppError(fmt::format("The IPP exchange did not finish: {}", runtime::to_string(posted.error())))};
    // The outer result concerns the task, the inner one the HTTP exchange. The inner error passes
    // unchanged, so a document that could not be read remains an Io error.
    if (!*posted) co_return Err{std::move(*posted).error()};
    auto decoded = ipp::decode(**posted);
    if (!decoded) co_return Err{IppError(decoded.error().message())};
    co_return std::move(decoded->message);
}

}  // namespace

// Gives the wording used in errors and logs. Success codes are not listed and would give the
// default text, so callers ask accepted() first.
std::string_view ipp_status_text(std::uint16_t status_code) {
    switch (status_code) {
        case 0x0400: return "Bad request";
        case 0x0401: return "Forbidden";
        case 0x0402: return "Not authenticated";
        case 0x0403: return "Not authorized";
        case 0x0404: return "Not possible";
        case 0x0405: return "Timeout";
        case 0x0406: return "Not found";
        case 0x0407: return "Gone";
        case 0x0408: return "Entity too long";
        case 0x0409: return "Request value too long";
        case 0x040A: return "Document format not supported";
        case 0x040B: return "Attributes or values not supported";
        case 0x040C: return "Uri scheme not supported";
        case 0x040D: return "Charset not supported";
        case 0x040E: return "Conflicting attributes";
        case 0x040F: return "Compression not supported";
        case 0x0410: return "Compression error";
        case 0x0411: return "Document format error";
        case 0x0412: return "Document access error";
        case 0x0500: return "Internal error";
        case 0x0501: return "Operation not supported";
        case 0x0502: return "Service unavailable";
        case 0x0503: return "Version not supported";
        case 0x0504: return "Device error";
        case 0x0505: return "Temporary error";
        case 0x0506: return "Not accepting jobs";
        case 0x0507: return "Busy";
        case 0x0508: return "Job canceled";
        case 0x0509: return "Multiple document jobs not supported";
        default: return "Unknown status code";
    }
}

namespace detail {

std::string ipp_request_url(const Url& url) {
    if (url.scheme() == "ipp") return url.rebased("http", url.port().value_or(631)).text();
    if (url.scheme() == "ipps") return url.rebased("https", url.port().value_or(631)).text();
    return url.text();
}

std::string ipp_printer_uri(const Url& url) {
    // Without a host there is nothing to rebuild the URI from, so the text goes out as it is.
    if (!url.has_authority() || url.host().empty()) return url.text();
    std::string uri = fmt::format("{}://{}", url.scheme() == "ipps" ? "ipps" : "ipp", url.host());
    if (url.port()) uri += fmt::format(":{}", *url.port());
    uri += url.path().empty() ? std::string("/") : url.path();
    return uri;
}

ipp::Message get_printer_attributes_request(const Url& url) {
    return request_frame(ipp::operation::kGetPrinterAttributes, url);
}

// Extends the common frame with the user and job names, each left out when the target has none.
ipp::Message print_job_request(const DeliveryTarget& target) {
    ipp::Message m = request_frame(ipp::operation::kPrintJob, target.url);
    // Relies on the group added by request_frame being the first one; the names must go into the
    // operation group.
    auto& operation = m.groups.front();
    if (target.user_name)
        operation.add("requesting-user-name", Value::string(ValueTag::NameWithoutLanguage, *target.user_name));
    if (target.job_name) operation.add("job-name", Value::string(ValueTag::NameWithoutLanguage, *target.job_name));
    return m;
}

// Refuses only on clear evidence. An answer without a printer group, or without the two attributes
// read here, counts as ready, so a printer that reports little can still be used.
commons::Result<void, JaskarError> judge_readiness(const ipp::Message& response) {
    const ipp::AttributeGroup* printer = response.find_group(GroupTag::Printer);
    if (printer == nullptr) return {};
    if (const auto* state = printer->find("printer-state")) {
        const Value& first = state->values.front();
        // 5 is the stopped state in IPP. Other states go on to the reasons below, which can still
        // refuse the job.
        if (first.tag == ValueTag::Enum && first.as_integer() == 5) {
            LOG_DEBUG("The printer is stopped");
            return Err{JaskarError::not_ready()};
        }
    }
    if (const auto* reasons = printer->find("printer-state-reasons")) {
        for (const Value& reason : reasons->values) {
            // Values of another type are passed over, and the remaining ones are still examined.
            if (reason.tag != ValueTag::Keyword) continue;
            const auto keyword = reason.as_string();
            if (std::find(kRefusingReasons.begin(), kRefusingReasons.end(), keyword) != kRefusingReasons.end()) {
                // Safe to dereference only after the match, since an empty result equals none of
                // the listed reasons.
                LOG_DEBUG("The printer reports {}", *keyword);
                return Err{JaskarError::not_ready()};
            }
        }
    }
    return {};
}

}  // namespace detail

asio::awaitable<Outcome> IppSender::send(std::filesystem::path path) {
    LOG_DEBUG("Printing using IPP protocol: {}", target_.url.masked());
    auto destination = Url::parse(target_.url.text());
    if (!destination) co_return Err{JaskarError::invalid_url()};
    auto rebased = Url::parse(detail::ipp_request_url(*destination));
    if (!rebased) co_return Err{JaskarError::invalid_url()};
    const Url& request_url = *rebased;
    // Warns only for https, as a plain http exchange has no certificate to check. The URL is
    // masked to keep its user information out of the log.
    if (target_.accept_invalid_certificates && request_url.scheme() == "https")
        LOG_WARN("Certificate validation is off for the printer at {}", request_url.masked());
    const detail::IppExchange http{request_url.text(), request_url.masked(), target_.accept_invalid_certificates,
                                   target_.settings.io_timeout};

    // Sent without a document. A printer that is unreachable, refuses or is not ready is found out
    // before the job file is opened.
    auto attributes = co_await exchange(http, detail::get_printer_attributes_request(*destination), std::nullopt);
    if (!attributes) co_return Err{std::move(attributes).error()};
    if (!accepted(attributes->code)) co_return Err{status_error(attributes->code)};
    if (auto ready = detail::judge_readiness(*attributes); !ready) co_return Err{std::move(ready).error()};

    auto document = detail::Document::open(path);
    if (!document) co_return Err{std::move(document).error()};
    // A copy, so that setting the URL for this job leaves the sender's own target as it was.
    DeliveryTarget job = target_;
    job.url = *destination;
    auto printed = co_await exchange(http, detail::print_job_request(job), std::move(document).value());
    if (!printed) co_return Err{std::move(printed).error()};
    // The printer may answer with HTTP 200 and still refuse the job, which shows only in this
    // code.
    if (!accepted(printed->code)) {
        LOG_WARN("IPP status error: {}", ipp_status_text(printed->code));
        co_return Err{status_error(printed->code)};
    }
    co_return Outcome{};
}

}  // namespace jaskar
