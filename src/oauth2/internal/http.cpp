/*
 * Runs one HTTP request on a blocking thread and gives its result back to a coroutine. perform
 * moves the request into a job for perform_blocking, waits for it, and reports a job that failed
 * in the same words as a request that could not be sent. Each failure text names the URL, since
 * the caller gets nothing else that tells which request it was.
 */
#include "oauth2/internal/http.h"

#include <utility>

#include <fmt/format.h>

#include "commons/http/client.h"
#include "oauth2/connector.h"
#include "runtime/task.h"

namespace oauth2::internal {
namespace {

Outcome perform_blocking(const Exchange& exchange) {
    commons::http::Exchange http{
        .url = exchange.url,
        .form = exchange.form,
        .connect_timeout_seconds = kConnectTimeoutSeconds,
        .timeout_seconds = kRequestTimeoutSeconds,
        .error_body = commons::http::ErrorBody::Read,  // a provider says in it why it refused
        .max_body = kMaxAnswerBytes,
    };
    // The empty "Expect:" entry makes libcurl leave out its own "Expect: 100-continue", which
    // could hold back a larger body until the server agrees.
    if (exchange.form) http.headers = {"Content-Type: application/x-www-form-urlencoded", "Expect:"};
    auto done = commons::http::perform(http);
    using Failure = commons::http::Outcome::Failure;
    Outcome outcome{.status = done.status, .body = std::move(done.body), .failure = std::nullopt};
    if (done.failure == Failure::ClientSetup) {
        outcome.failure = fmt::format("error building the HTTP client for url ({})", exchange.url);
    } else if (done.failure == Failure::BodyTooLarge) {
        outcome.failure = fmt::format("error reading the answer body for url ({}): more than {} bytes", exchange.url,
                                      kMaxAnswerBytes);
    } else if (done.failure) {
        // A non-zero status means the answer had begun: a connection lost after a 200 reads as a
        // body error, one refused at the start (status 0) as a sending error.
        outcome.failure = outcome.status != 0
                              ? fmt::format("error reading the answer body for url ({}): {}", exchange.url, done.detail)
                              : fmt::format("error sending request for url ({}): {}", exchange.url, done.detail);
    }
    return outcome;
}

}  // namespace

boost::asio::awaitable<Outcome> perform(Exchange exchange) {
    // Copied before the move below empties exchange; the failure text after the wait still needs
    // it.
    const std::string url = exchange.url;
    auto sending = runtime::spawn_blocking([exchange = std::move(exchange)] { return perform_blocking(exchange); });
    auto outcome = co_await std::move(sending).join();
    if (outcome) co_return std::move(*outcome);
    Outcome failed;
    failed.failure = fmt::format("error sending request for url ({}): {}", url, runtime::to_string(outcome.error()));
    co_return failed;
}

}  // namespace oauth2::internal
