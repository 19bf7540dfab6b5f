#include "clientapp/program/entry.h"

#include <cstdio>
#include <utility>

#include "clientapp/core/cli.h"
#include "clientapp/program/command.h"

namespace zepmorvik {
namespace {

void write_all(std::FILE* stream, const std::string& text) {
    // A closed or full stream cannot be reported anywhere else.
    (void)std::fwrite(text.data(), 1, text.size(), stream);
    (void)std::fflush(stream);
}

}  // namespace

int run_program(std::span<const std::string> args) {
    auto parsed = cli::parse(args);
    if (auto* exit = std::get_if<cli::Exit>(&parsed)) {
        write_all(exit->to_stderr ? stderr : stdout, exit->text);
        return exit->status;
    }
    auto command = executor::make_command(std::get<cli::ClientOpt>(std::move(parsed)));

    if (command->is_service()) {
        auto [sender, receiver] = make_stop_channel();
        command->set_stop_receiver(std::move(receiver));
        // Service mode ends with status 0 whatever the command did, unless the service could not serve: a
        // listener that failed must not look to the service manager as if the service ran.
        (void)command->execute();
        const int code = command->service_exit_code();
        command.reset();
        sender.release();
        return code;
    }

    auto result = command->execute();
    if (result) return 0;
    write_all(stderr, "Error: " + result.error().debug_text() + "\n");
    return 1;
}

}  // namespace zepmorvik
