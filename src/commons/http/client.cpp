/*
 * Runs one blocking HTTP exchange on a fresh libcurl handle and reports what happened as an
 * Outcome. perform builds the header list, sets the options and starts the transfer, during which
 * libcurl calls collect_body for received data and feed_body for a streamed upload. Both callbacks
 * stop the transfer through their return value and leave the reason in the local Answer or Upload,
 * which perform reads afterwards to choose the failure.
 */
#include "commons/http/client.h"

#include <curl/curl.h>

#include <memory>
#include <utility>

#include "commons/http/curl_handles.h"

namespace commons::http {
namespace {

// What the answer's body goes into, under the exchange's rules.
struct Answer {
    const Exchange* exchange = nullptr;
    CURL* easy = nullptr;
    std::string body;
    bool too_large = false;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* answer_ptr) {
    auto& answer = *static_cast<Answer*>(answer_ptr);
    const std::size_t bytes = size * count;
    // An empty body means this is the first data, the one moment the status needs checking.
    if (answer.body.empty() && answer.exchange->error_body == ErrorBody::Refused) {
        long status = 0;
        curl_easy_getinfo(answer.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400) return 0;  // the exchange ends as a Transport failure with the status known
    }
    // Tested before appending, so the kept body never exceeds the limit; one of exactly max_body
    // bytes still passes. Returning 0 for a non-empty block makes libcurl end the transfer with a
    // write error.
    if (answer.exchange->max_body && answer.body.size() + bytes > *answer.exchange->max_body) {
        answer.too_large = true;
        return 0;
    }
    answer.body.append(data, bytes);
    return bytes;
}

// Keeps the stream's error text, since a libcurl callback can return only a number.
struct Upload {
    const Exchange* exchange = nullptr;
    std::optional<std::string> error;
};

std::size_t feed_body(char* buffer, std::size_t size, std::size_t count, void* upload_ptr) {
    auto& upload = *static_cast<Upload*>(upload_ptr);
    auto read = upload.exchange->stream(std::span<char>(buffer, size * count));
    if (!read) {
        upload.error = std::move(read).error();
        return CURL_READFUNC_ABORT;
    }
    // 0 tells libcurl that the body is complete.
    return *read;
}

Outcome failed(Outcome::Failure failure) {
    Outcome outcome;
    outcome.failure = failure;
    return outcome;
}

}  // namespace

Outcome perform(const Exchange& exchange) {
    init_curl_once();
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& line : exchange.headers) {
        // On failure curl_slist_append returns null and leaves the old list alone, so `headers`
        // still owns and frees it.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) return failed(Outcome::Failure::ClientSetup);
        (void)headers.release();
        // Appending to a non-empty list returns the same head, so ownership is released first;
        // otherwise reset would free the list it has just taken.
        headers.reset(grown);
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return failed(Outcome::Failure::ClientSetup);

    // libcurl keeps pointers to these locals, to `detail` and to the header list, so they have to
    // outlive curl_easy_perform.
    Answer answer{&exchange, easy.get(), {}, false};
    Upload upload{&exchange, {}};
    const TlsSetup tls{.verify_peer = exchange.verify_peer, .add_roots = &exchange.add_roots};
    char detail[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    apply_base_setup(e, tls);
    curl_easy_setopt(e, CURLOPT_URL, exchange.url.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, exchange.connect_timeout_seconds);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, exchange.timeout_seconds);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
    if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    if (exchange.stream) {
        // No length is set: HTTP/1.1 sends the body chunked, one chunk per read.
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, feed_body);
        curl_easy_setopt(e, CURLOPT_READDATA, &upload);
    }
    if (!exchange.method.empty()) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    if (exchange.form) {
        // libcurl doesn't copy this text; it stays valid because the exchange outlives the call.
        // The explicit size lets a form contain NUL bytes.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, exchange.form->c_str());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.form->size()));
    }

    const CURLcode rc = curl_easy_perform(e);
    Outcome outcome;
    // Read whatever rc says, so a refused error body still reports its status.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &outcome.status);
    outcome.body = std::move(answer.body);
    // The callbacks' own reasons come first: a stopped transfer also sets rc, and would otherwise
    // show as a plain Transport failure.
    if (upload.error) {
        outcome.failure = Outcome::Failure::Stream;
        outcome.detail = std::move(*upload.error);
    } else if (answer.too_large) {
        outcome.failure = Outcome::Failure::BodyTooLarge;
    } else if (rc != CURLE_OK) {
        outcome.failure = Outcome::Failure::Transport;
        // The error buffer may stay empty, in which case the general text for the code stands in.
        outcome.detail = detail[0] != '\0' ? detail : curl_easy_strerror(rc);
        long os_error = 0;
        if (rc == CURLE_COULDNT_CONNECT && curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK)
            outcome.os_error = static_cast<int>(os_error);
    }
    return outcome;
}

}  // namespace commons::http
