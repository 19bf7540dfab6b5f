// Runs one sender operation against a real peer, for the system tests in tests/delivery/:
//
//   jaskar_probe send URL FILE [options]     the sender of the URL's scheme delivers FILE
//   jaskar_probe ready URL [options]         its readiness probe
//
// Options: --job-name TEXT, --user-name TEXT, --timeout-ms N (connecting), --io-timeout-ms N (silence once
// connected), --accept-invalid-certificates, --file-directory DIR (repeatable).
//
// Every record of any level is written to standard output as "level|target|message", then "ok", or
// "error: " with the error's text and "debug: " with its debug form (exit status 1).
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "commons/log.h"
#include "jaskar/delivery/sender.h"

namespace {

std::mutex output;

void say(std::string_view line) {
    std::lock_guard lock(output);
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stdout);
}

class StdoutBackend final : public commons::log::Backend {
public:
    bool enabled(commons::log::Level level, std::string_view) const noexcept override {
        return level != commons::log::Level::Off;
    }
    void write(commons::log::Level level, std::string_view target, std::string_view message) noexcept override {
        say(std::string(commons::log::level_name(level)) + "|" + std::string(target) + "|" + std::string(message));
    }
};

int usage() {
    std::fprintf(stderr, "usage: jaskar_probe send URL FILE [options] | ready URL [options]\n");
    return 2;
}

boost::asio::awaitable<void> run(std::unique_ptr<jaskar::Sender> sender, bool send, std::string file, int* status) {
    // Two statements: GCC 12 mishandles a co_await in each branch of a conditional expression.
    jaskar::Outcome outcome;
    if (send)
        outcome = co_await sender->send(file);
    else
        outcome = co_await sender->check_ready();
    if (outcome) {
        say("ok");
        *status = 0;
    } else {
        say("error: " + outcome.error().message());
        say("debug: " + outcome.error().debug());
        *status = 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    commons::log::set_backend(std::make_shared<StdoutBackend>());
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2 || (args[0] != "send" && args[0] != "ready")) return usage();
    const bool send = args[0] == "send";
    std::size_t at = 2;
    std::string file;
    if (send) {
        if (args.size() < 3) return usage();
        file = args[at++];
    }
    auto url = jaskar::Url::parse(args[1]);
    if (!url) {
        say("error: Invalid URL (" + url.error() + ")");
        return 1;
    }
    jaskar::DeliveryTarget target;
    target.url = *url;
    for (; at < args.size(); ++at) {
        const std::string& option = args[at];
        const bool has_value = at + 1 < args.size();
        if (option == "--accept-invalid-certificates") {
            target.accept_invalid_certificates = true;
        } else if (option == "--job-name" && has_value) {
            target.job_name = args[++at];
        } else if (option == "--user-name" && has_value) {
            target.user_name = args[++at];
        } else if (option == "--timeout-ms" && has_value) {
            target.timeout = std::chrono::milliseconds(std::stoll(args[++at]));
        } else if (option == "--io-timeout-ms" && has_value) {
            target.settings.io_timeout = std::chrono::milliseconds(std::stoll(args[++at]));
        } else if (option == "--file-directory" && has_value) {
            target.settings.file_directories.emplace_back(args[++at]);
        } else {
            return usage();
        }
    }
    auto sender = jaskar::sender_for_url(std::move(target));
    if (!sender) {
        say("error: " + sender.error().message());
        return 1;
    }
    int status = 1;
    boost::asio::io_context io;
    boost::asio::co_spawn(io, run(std::move(sender).value(), send, file, &status), boost::asio::detached);
    io.run();
    return status;
}
