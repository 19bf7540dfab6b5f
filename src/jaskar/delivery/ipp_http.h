// One HTTP exchange of the IPP sender, on libcurl: POST an encoded IPP message, followed by a document
// streamed from its file, and read the answer's body.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commons/result.h"
#include "jaskar/delivery/connect.h"
#include "jaskar/delivery/document.h"
#include "jaskar/delivery/error.h"

namespace jaskar::detail {

// The largest answer the sender reads: a printer's attributes take some tens of kilobytes.
inline constexpr std::size_t kMaxIppResponse = 16 * 1024 * 1024;

struct IppExchange {
    std::string url;         // the request URL
    std::string shown_url;   // the same with its user information masked, for error texts
    bool accept_invalid_certificates = false;
    Duration io_timeout{};   // how long the printer may stay silent once connected
};

// Sends the request and returns the body of a 2xx answer. Errors: Ipp with the HTTP client's text, or
// "HTTP request error: " and the status; Io when the document cannot be read. Blocks the calling thread;
// `abort` set from another thread ends the exchange soon after.
commons::Result<std::vector<std::uint8_t>, JaskarError> post_ipp(const IppExchange& exchange,
                                                                 const std::vector<std::uint8_t>& message,
                                                                 Document* document, const std::atomic<bool>& abort);

}  // namespace jaskar::detail
