// Runs the printer synchronisation against real peers (a private cupsd) for the system tests in
// tests/printersync/:
//
//   printersync_probe write-driver DIR pdf|postscript    writes DIR/driver.ppd
//   printersync_probe sync DIR [OPTION ...] [PORT ...]   one queue synchronisation with DIR's driver.ppd;
//       options --ipp, --web-port=N, --job-time-limit=SECONDS, --offline, --color=true|false,
//       --duplex=true|false, --paper=SIZE;
//       each port NAME|ID|pull or NAME|ID|push; prints for each record
//       "record NAME|ID|QUEUE|PAPER|default" (PAPER "-" when absent, "default" or "-")
//   printersync_probe sync-printers DIR GATEWAY [--ipp] [--web-port=N] [--injector] [--paper=SIZE] ID
//       a SyncPrinters request of session ID in the API operation mode; the one session known is 501 (user
//       "alice@example.org", provider 3, domain "example.org", GATEWAY), the network location is gateway
//       10.0.0.1 in 10.0.0.5/24; prints "printer ID|NAME|URI|DEFAULT|PAPER" per reply record, or
//       "failure CODE"
//   printersync_probe delete-printers [--web-port=N]    a DeletePrinters request: "success" or "failure CODE"
//
// Every record of any level is written to standard output as "level|target|message". A failure prints
// "error: " and its message and ends with status 1.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "commons/log.h"
#include "commons/testing/probe_output.h"
#include "morvik/serviceutil/printersync/ppd.h"
#include "morvik/serviceutil/printersync/queues.h"
#include "morvik/serviceutil/printersync/requests.h"

namespace {

using commons::testing::say;
namespace printersync = morvik::serviceutil::printersync;

// Returns the exit status instead of exiting, so a command can end with "return fail(...)" and its
// locals are still destroyed.
int fail(const std::string& message) {
    say("error: " + message);
    return 1;
}

// Status 2 sets a malformed command line apart from the 1 of a command that failed.
int usage() {
    std::fprintf(stderr,
                 "usage: printersync_probe write-driver DIR pdf|postscript | sync DIR [OPTION ...] [PORT ...]\n");
    return 2;
}

// Three outcomes: a value other than the two exact words gives nullopt, the same as leaving the
// option out, and create_arguments then adds nothing for it.
std::optional<bool> flag(const std::string& value) {
    if (value == "true") return true;
    if (value == "false") return false;
    return std::nullopt;
}

// Needs args[1], the directory, which main ensures by its size check. Options and ports may be
// mixed; a repeated option overwrites the earlier one, while ports add up in the order given. That
// order matters, because it decides the queue names of duplicates and which port becomes the
// default.
int sync(const std::vector<std::string>& args) {
    // The session id can stay 0: sync_cups_queues reads only the paper size, colour, duplex and
    // offline fields of the request.
    zepipc::model::SyncPrintersRequest request{
        .session_id = 0, .color = {}, .duplex = {}, .paper_size = {}, .offline = {}};
    printersync::QueueSettings settings;
    std::vector<domain::InputPort> ports;
    for (std::size_t i = 2; i < args.size(); ++i) {
        // The number given to each substr below is the length of the option's prefix, such as 11
        // for "--web-port="; a renamed option needs its number changed too.
        const std::string& a = args[i];
        if (a == "--ipp")
            settings.port_type = domain::PrinterPortType::Ipp;
        else if (a == "--offline")
            request.offline = true;
        else if (a.starts_with("--web-port="))
            settings.web_port = static_cast<std::uint16_t>(std::stoul(a.substr(11)));
        else if (a.starts_with("--job-time-limit="))
            settings.job_time_limit = std::chrono::seconds(std::stoul(a.substr(17)));
        else if (a.starts_with("--color="))
            request.color = flag(a.substr(8));
        else if (a.starts_with("--duplex="))
            request.duplex = flag(a.substr(9));
        else if (a.starts_with("--paper="))
            request.paper_size = a.substr(8);
        else {
            // Splits at the first and the last bar: in "Floor 2|7|pull" they are at 7 and 9, so
            // the id is the one character at 8.
            const auto first = a.find('|'), second = a.rfind('|');
            // Without a bar both positions are npos, and with a single bar they are equal. An
            // unknown option without bars also ends here, since whatever matched no prefix is
            // taken for a port.
            if (first == std::string::npos || first == second) return usage();
            domain::InputPort port;
            port.port_name = a.substr(0, first);
            port.id = domain::InputPortId(std::stoi(a.substr(first + 1, second - first - 1)));
            port.port_type = a.substr(second + 1) == "pull" ? domain::InputPortType::Pull : domain::InputPortType::Push;
            ports.push_back(std::move(port));
        }
    }
    // No budget is passed, so the tools run without a time limit here.
    printersync::SystemCupsTools cups(settings.web_port);
    // The directory must already hold driver.ppd, for instance from an earlier write-driver: the
    // synchronisation passes its path to lpadmin and does not write it.
    for (const auto& r : printersync::sync_cups_queues(request, args[1], ports, settings, cups))
        say(fmt::format("record {}|{}|{}|{}|{}", r.name, r.id, r.queue, r.paper_size.value_or("-"),
                        r.is_default ? "default" : "-"));
    // The status is 0 even when a queue could not be made; the outcome for each port is in its
    // record.
    return 0;
}

namespace asio = boost::asio;

// Runs one coroutine to its end on an event loop of its own and hands back its result, so the
// synchronous commands can call the service's asynchronous requests.
template <class T>
T run(asio::awaitable<T> task) {
    // An optional holds the result because T need not be default-constructible and has no value
    // until the coroutine ends.
    std::optional<T> out;
    asio::io_context io;
    // The lambda captures nothing and takes the task and the result slot as parameters, which live
    // in the coroutine's frame. Captures would belong to the temporary lambda, which is gone
    // before io.run() resumes the coroutine.
    asio::co_spawn(
        io,
        [](asio::awaitable<T> t, std::optional<T>& o) -> asio::awaitable<void> { o = co_await std::move(t); }(
                                                          std::move(task), out),
        asio::detached);
    // Blocks until the loop has no work left; the result may be read only after that.
    io.run();
    return std::move(*out);
}

// Copies the default services and replaces two of them in the copy, so a request sees a fixed
// session and network whatever machine the probe runs on. The remaining services stay the default
// ones.
std::shared_ptr<const printersync::Services> probe_services(const printersync::Settings& settings,
                                                            std::string gateway) {
    auto services = std::make_shared<printersync::Services>(*printersync::default_services(settings));
    // The gateway is captured by value, since the function outlives this call. The coroutine reads
    // it through the stored lambda, so the services must stay alive until it has finished.
    services->find_session = [gateway](std::uint32_t id) -> asio::awaitable<std::optional<zepipc::model::SessionInfo>> {
        if (id != 501) co_return std::nullopt;
        zepipc::model::SessionInfo session;
        session.session_user = "alice";
        session.user_name = "alice@example.org";
        session.provider_id = 3;
        session.session_id = 501;
        session.gateway = gateway;
        session.account_domain = "example.org";
        co_return session;
    };
    services->network_location = []() -> asio::awaitable<domain::NetworkLocation> {
        domain::NetworkLocation facts;
        facts.gateway = std::array<std::uint8_t, 4>{10, 0, 0, 1};
        facts.networks.push_back({{10, 0, 0, 5}, 24});
        co_return facts;
    };
    return services;
}

// Takes the directory and the gateway by position and needs at least one argument after them, as
// main checks. The gateway goes into both the settings and the session, so the two agree.
int sync_printers(const std::vector<std::string>& args) {
    printersync::Settings settings;
    settings.data_location = args[1];
    settings.api_mode = true;
    settings.primary_address = args[2];  // the gateway of the probe's session
    zepipc::model::SyncPrintersRequest request{
        .session_id = 0, .color = {}, .duplex = {}, .paper_size = {}, .offline = {}};
    // An argument that matches no option is read as the session id, wherever it stands, and the
    // last one wins. If only options follow, the id stays 0, which the session lookup answers with
    // nullopt.
    for (std::size_t i = 3; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--ipp")
            settings.queues.port_type = domain::PrinterPortType::Ipp;
        else if (a == "--injector")
            settings.injector = true;
        else if (a.starts_with("--web-port="))
            settings.queues.web_port = static_cast<std::uint16_t>(std::stoul(a.substr(11)));
        else if (a.starts_with("--paper="))
            request.paper_size = a.substr(8);
        else
            request.session_id = static_cast<std::uint32_t>(std::stoul(a));
    }
    // The request and the settings are locals of this function; run returns only after the
    // coroutine is done, so they outlive it.
    auto reply = run(printersync::sync_printers(request, settings, probe_services(settings, args[2])));
    // A failure reply is a result the tests look for, so it is printed and the status stays 0.
    if (!reply.is_success()) {
        say(fmt::format("failure {}", reply.failure_code()));
        return 0;
    }
    for (const auto& p : reply.value())
        say(fmt::format("printer {}|{}|{}|{}|{}", p.id, p.name, p.uri, p.set_default ? "default" : "-",
                        p.set_paper_size.value_or("-")));
    return 0;
}

int delete_printers(const std::vector<std::string>& args) {
    printersync::Settings settings;
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i].starts_with("--web-port="))
            settings.queues.web_port = static_cast<std::uint16_t>(std::stoul(args[i].substr(11)));
    // Uses the default services unchanged, without the fixed session and network of
    // probe_services.
    auto reply = run(printersync::delete_printers(printersync::default_services(settings)));
    say(reply.is_success() ? std::string("success") : fmt::format("failure {}", reply.failure_code()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before any command, so that no record is logged ahead of the backend that prints it.
    commons::log::set_backend(std::make_shared<commons::testing::StdoutBackend>());
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string& command = args[0];

    if (command == "write-driver" && args.size() == 3) {
        // Rejects other words first, so that "not pdf" in the next line can only mean postscript.
        if (args[2] != "pdf" && args[2] != "postscript") return usage();
        const auto type = args[2] == "pdf" ? printersync::DriverType::Pdf : printersync::DriverType::Postscript;
        auto written = printersync::write_driver(args[1], type);
        if (!written) return fail(written.error().message());
        return 0;
    }
    // The size checks here are what lets the commands index args[1] and args[2] unchecked; a
    // command with too few arguments falls through to usage.
    if (command == "sync" && args.size() >= 2) return sync(args);
    if (command == "sync-printers" && args.size() >= 4) return sync_printers(args);
    if (command == "delete-printers") return delete_printers(args);
    return usage();
}
