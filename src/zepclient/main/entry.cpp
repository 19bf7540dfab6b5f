#include "zepclient/main/entry.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "commons/log.h"
#include "zepclient/app/remote.h"
#include "zepclient/app/start.h"
#include "zepclient/app/state.h"
#include "zepclient/cli/cli.h"
#include "zepclient/desktop/wx_ui.h"
#include "zepclient/locale/locale.h"
#include "zepclient/logging/logging.h"
#include "zepclient/main/line_ui.h"
#include "zepclient/platform/linux/service_setup.h"

namespace zepclient::main {

int run_program(std::span<const std::string> args) {
    // The service-setup copy runs as root: nothing of the caller's environment may steer it, not even what
    // the logging set-up reads.
    if (cli::service_option(args) && !cli::command_message(args) && ::geteuid() == 0) {
        if (auto prepared = platform::linux::prepare_privileged_copy(args); !prepared) {
            std::fprintf(stderr, "vortaclient: %s\n", prepared.error().c_str());
            return 0;
        }
    }
    const auto option = cli::log_option(args);
    // The app logs nothing when its set-up failed (a log file of another user's, say): its user learns why here
    // rather than from an empty log.
    if (const auto failed = logging::init(option ? cli::parse_level(*option) : std::nullopt))
        std::fprintf(stderr, "vortaclient: no log: %s\n", failed->c_str());
    locale::select_initial_language(args);
    LOG_DEBUG("Initialized i18n for {}", locale::app_name());

    if (auto command = cli::command_message(args)) {
        const auto endpoints = app::Endpoints::from_environment();
        app::run_remote_control(std::move(*command), endpoints.console_uid, endpoints.socket_directory);
        return 0;
    }

    LOG_INFO(">>> ZEP client app started");
    {
        // One worker per logical processor; the main thread stays the UI's.
        boost::asio::thread_pool run_time(std::max(1U, std::thread::hardware_concurrency()));
        auto started = app::start(run_time.get_executor(), args);
        // The desktop UI in a desktop session; without one (a headless machine, the tests of the core) the
        // bridge's messages as lines on the standard streams.
        if (desktop::display_available()) {
            desktop::run_ui_loop(std::move(started.sink));
        } else {
            auto ui = std::make_shared<LineUi>(STDIN_FILENO, stdout);
            ui->serve(std::move(started.sink));
        }
        // The app task releases the lock and the socket; what still waits then (signals, timers) is dropped.
        // A stop cancels the task's waits, so it ends at once; the app ends within 2 s of a stop in any case.
        (void)started.finished.wait_for(std::chrono::seconds(1));
        run_time.stop();
        run_time.join();
    }
    LOG_INFO("<<< ZEP client app stopped");
    return 0;
}

}  // namespace zepclient::main
