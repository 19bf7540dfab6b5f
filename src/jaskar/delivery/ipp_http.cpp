/*
 * Performs one blocking HTTP POST with libcurl, feeding the request body and collecting the answer
 * through callbacks. The callbacks share a Transfer that lives on post_ipp's stack for the length
 * of the call: read_body takes the message and then the document from it, collect_answer fills its
 * answer, and check_abort polls its flag. Callbacks can only return a number, so they leave the
 * real reason for a stop in the Transfer, and post_ipp looks there before it reads libcurl's own
 * result.
 */
#include "jaskar/delivery/ipp_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "commons/http/curl_handles.h"

namespace jaskar::detail {
namespace {

using commons::Err;
using commons::http::apply_base_setup;
using commons::http::EasyDeleter;
using commons::http::init_curl_once;
using commons::http::ListDeleter;
using commons::http::TlsSetup;

// Limits only the connection phase; the silence limit set in post_ipp is separate and comes from
// the exchange.
constexpr long kConnectTimeoutMs = 10'000;

// The body of a request: the IPP message, then the document; and the answer as it arrives.
struct Transfer {
    const std::vector<std::uint8_t>* message;
    std::size_t message_sent = 0;
    Document* document;
    std::optional<IoError> read_error;
    std::vector<std::uint8_t> answer;
    bool answer_too_large = false;
    const std::atomic<bool>* abort;
};

// Called repeatedly until it returns 0. One call does not mix the two sources: with a message of
// 300 bytes and room for 8192, the first call returns 300 and the next one starts on the document.
std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* context) {
    auto* t = static_cast<Transfer*>(context);
    const std::size_t room = size * count;
    if (t->message_sent < t->message->size()) {
        const std::size_t n = std::min(room, t->message->size() - t->message_sent);
        std::memcpy(buffer, t->message->data() + t->message_sent, n);
        t->message_sent += n;
        return n;
    }
    if (t->document == nullptr) return 0;
    auto n = t->document->read(std::as_writable_bytes(std::span(buffer, room)));
    if (!n) {
        t->read_error = std::move(n).error();
        // Stops the transfer. Returning 0 instead would look like the end of the document, and the
        // printer would receive a shortened job as a complete one.
        return CURL_READFUNC_ABORT;
    }
    return *n;
}

std::size_t collect_answer(char* data, std::size_t size, std::size_t count, void* context) {
    auto* t = static_cast<Transfer*>(context);
    const std::size_t n = size * count;
    // Tested before the insert, so the answer does not grow past the limit; exactly
    // kMaxIppResponse bytes are still accepted.
    if (t->answer.size() + n > kMaxIppResponse) {
        t->answer_too_large = true;
        // Fewer bytes than were offered makes libcurl fail the transfer with a write error.
        return 0;
    }
    t->answer.insert(t->answer.end(), data, data + n);
    return n;
}

// A result other than 0 makes curl_easy_perform return with an error.
int check_abort(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(context)->abort->load() ? 1 : 0;
}

}  // namespace

commons::Result<std::vector<std::uint8_t>, JaskarError> post_ipp(const IppExchange& exchange,
                                                                 const std::vector<std::uint8_t>& message,
                                                                 Document* document, const std::atomic<bool>& abort) {
    init_curl_once();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    curl_slist* list = nullptr;
    // The body is chunked because its total length is not given to libcurl. "Expect:" without a
    // value removes that header, so the body is not held back for a 100 Continue answer.
    for (const char* line : {"Content-Type: application/ipp", "Transfer-Encoding: chunked", "Expect:"}) {
        curl_slist* grown = curl_slist_append(list, line);
        if (grown == nullptr) break;
        list = grown;
    }
    // libcurl does not copy the list, so this owner has to outlive curl_easy_perform.
    std::unique_ptr<curl_slist, ListDeleter> headers(list);
    if (!easy || !headers) return Err{IppError("cannot create an HTTP client")};

    Transfer transfer{&message, 0, document, std::nullopt, {}, false, &abort};
    const TlsSetup tls{.verify_peer = !exchange.accept_invalid_certificates};
    char detail[CURL_ERROR_SIZE] = {};
    // At least 1, because 0 would switch the low-speed check off. The cast drops fractions: 2500
    // ms gives 2 s, and 500 ms gives 0, which is raised to 1.
    const long silence = std::max<long>(
        1, static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(exchange.io_timeout).count()));
    CURL* e = easy.get();
    apply_base_setup(e, tls);
    curl_easy_setopt(e, CURLOPT_URL, exchange.url.c_str());
    // Printers are reached directly, whatever proxy the service's environment names.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_USERAGENT, "jaskar-ipp/" JASKAR_VERSION);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, read_body);
    curl_easy_setopt(e, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect_answer);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 8192L);
    // Progress calls are off by default; without this line check_abort would not run and the abort
    // flag would have no effect.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, check_abort);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    // A printer that takes nothing and says nothing for this long has stopped answering.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, silence);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);

    const CURLcode rc = curl_easy_perform(e);
    // Both stored reasons come before rc: a stop by a callback also makes rc an error, but with a
    // general text that hides the cause.
    if (transfer.read_error) return Err{std::move(*transfer.read_error)};
    if (transfer.answer_too_large)
        return Err{IppError(fmt::format("IPP response larger than {} bytes", kMaxIppResponse))};
    if (rc != CURLE_OK) {
        // libcurl does not fill the buffer for every error; when it is empty, the general text for
        // the code is used.
        const std::string cause = detail[0] ? detail : curl_easy_strerror(rc);
        return Err{IppError(fmt::format("error sending request for url ({}): {}", exchange.shown_url, cause), cause)};
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return Err{IppError(fmt::format("HTTP request error: {}", status))};
    return std::move(transfer.answer);
}

}  // namespace jaskar::detail
