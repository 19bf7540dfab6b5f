#include "zepclient/app/start.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "zepclient/app/run.h"
#include "zepclient/locale/locale.h"

namespace zepclient::app {

Started start(const boost::asio::any_io_executor& executor, std::span<const std::string> args) {
    auto [sender, receiver] = runtime::channel<AppEvent>(event::kAppEventCapacity);
    auto path = model::config_file_path();
    auto context = std::make_unique<AppContext>(executor, sender);
    context->config = model::load_config(path);
    if (path) context->config_path = *path;
    context->args.assign(args.begin(), args.end());
    locale::replace_language(locale::negotiate(context->config.locale));
    const auto now = context->clock.now();
    context->last_connect = context->last_token_login = context->last_network_change = now;
    auto sink = std::make_shared<event::UiEventSink>(executor, std::move(sender), context->stops.first);
    // On a strand: the app task's own races (a request against its time limit, a handler against a stop) then
    // never run two of their steps at once on the run time's threads.
    auto finished = boost::asio::co_spawn(boost::asio::make_strand(executor),
                                          run(std::move(receiver), std::move(context)), boost::asio::use_future);
    return Started{std::move(sink), std::move(finished)};
}

}  // namespace zepclient::app
