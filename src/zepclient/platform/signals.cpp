#include "zepclient/platform/signals.h"

#include <csignal>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/log.h"

namespace zepclient::platform::unix {
namespace {

namespace asio = boost::asio;

asio::awaitable<bool> next_delivery(asio::signal_set* signals) {
    auto waiting = signals->async_wait(asio::as_tuple(asio::use_awaitable));
    const auto outcome = co_await std::move(waiting);
    co_return !std::get<0>(outcome);
}

// The tasks' sets go with the app's run time as the app winds down, and Asio gives a signal its default action
// back once its last set is gone: a signal in the last moments of an orderly end would still kill the app. A
// set of a run time never run nor destroyed keeps every registered signal in Asio's hands up to the exit; what
// it receives is never read.
void hold_up_to_exit(int number) {
    static auto* const context = new asio::io_context;
    static auto* const held = new asio::signal_set(*context);
    boost::system::error_code ignored;
    held->add(number, ignored);
}

}  // namespace

Signals register_signal(const asio::any_io_executor& executor, int number) {
    auto signals = std::make_unique<asio::signal_set>(executor);
    boost::system::error_code error;
    signals->add(number, error);
    if (error) return nullptr;
    hold_up_to_exit(number);
    return signals;
}

std::string signal_name(int number) {
    switch (number) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGPIPE: return "SIGPIPE";
        default: return fmt::format("signal {}", number);
    }
}

asio::awaitable<void> terminate_signal_task(Signals signals, int number, PlatformEventSender events) {
    if (!signals) co_return;
    auto first = next_delivery(signals.get());
    if (!co_await std::move(first)) co_return;
    const std::string name = signal_name(number);
    LOG_DEBUG("Processing {} signal", name);
    auto sending = events.send(PlatformEvent::Terminate);
    (void)co_await std::move(sending);
    events.release();
    // Still registered: a repeated signal is caught and dropped.
    for (;;) {
        auto next = next_delivery(signals.get());
        if (!co_await std::move(next)) co_return;
    }
}

asio::awaitable<void> signal_task(Signals signals, int number) {
    if (!signals) co_return;
    const std::string name = signal_name(number);
    for (;;) {
        auto next = next_delivery(signals.get());
        if (!co_await std::move(next)) co_return;
        LOG_DEBUG("Ignoring {} signal", name);
    }
}

}  // namespace zepclient::platform::unix
