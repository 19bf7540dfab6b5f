// The IPP sender: delivers a job with the Internet Printing Protocol (IPP/1.1 over HTTP or HTTPS).
//
// First Get-Printer-Attributes: a printer whose printer-state is 5 (stopped) or whose printer-state-reasons
// hold one of "media-jam", "toner-empty", "spool-area-full", "cover-open", "door-open", "input-tray-missing",
// "output-tray-missing", "marker-supply-empty", "paused", "shutdown" (the whole keyword, so "media-jam-error"
// does not count) refuses the job with NotReady. Then Print-Job with requesting-user-name and job-name when
// the target has them, and the document streamed behind the request (chunked, never read whole).
//
// Requests: POST with Content-Type "application/ipp", to the URL itself for "http" and "https" and, for
// "ipp" and "ipps", to the same URL over "http" or "https" with port 631 when it names none. Each request
// has a new connection; connecting may take 10 seconds, and the printer may stay silent for the settings'
// io_timeout. Over TLS the certificate and host name are checked unless the target accepts invalid
// certificates. printer-uri is "ipp://" ("ipps://" for an ipps destination) with the URL's host, its port
// when it names one, and its path.
//
// Errors are Ipp with the texts of the exchange: the HTTP client's own, "HTTP request error: 401", the codec's
// ("Invalid tag: 0x00 at byte 8" ...), "IPP status error: Busy"; Io when the document cannot be read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jaskar/delivery/sender.h"
#include "jaskar/ipp/message.h"

namespace jaskar {

class IppSender final : public Sender {
public:
    explicit IppSender(DeliveryTarget target) : Sender(std::move(target)) {}
    const std::type_info& type() const noexcept override { return typeid(IppSender); }
    boost::asio::awaitable<Outcome> send(std::filesystem::path path) override;
    boost::asio::awaitable<Outcome> check_ready() override { return check_connect(target_); }
};

// The text of an IPP status code in the sender's errors: "Bad request", "Busy" ... "Unknown status code".
std::string_view ipp_status_text(std::uint16_t status_code);

namespace detail {

// Where the requests of a destination go, and the printer-uri they carry.
std::string ipp_request_url(const Url& url);
std::string ipp_printer_uri(const Url& url);

// The two requests, as they are sent before any document.
ipp::Message get_printer_attributes_request(const Url& url);
ipp::Message print_job_request(const DeliveryTarget& target);

// Whether the printer's answer to Get-Printer-Attributes lets a job go on: NotReady when it refuses.
commons::Result<void, JaskarError> judge_readiness(const ipp::Message& response);

}  // namespace detail
}  // namespace jaskar
