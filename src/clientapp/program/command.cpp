/*
 * Turns the parsed command line into the command object that carries it out, and renders a
 * command's error as text. Install and uninstall share one class, told apart by whether it holds
 * install arguments.
 */
#include "clientapp/program/command.h"

#include <cstdio>

#include <fmt/format.h>

#include "clientapp/program/install.h"
#include "commons/console.h"

namespace zepmorvik::executor {

std::string CommandError::debug_text() const {
    struct Visitor {
        std::string operator()(const OperationFailed&) const { return "OperationFailed"; }
        std::string operator()(const commons::IoError& e) const {
            // Doubled braces print as single ones; the message goes in unescaped, even if it
            // contains quotes.
            return fmt::format("IoError(Os {{ code: {}, message: \"{}\" }})", e.code().value(), e.message());
        }
    };
    return std::visit(Visitor{}, v_);
}

commons::Result<void, CommandError> InstallCommand::execute() {
    return cmd_ ? install_service(*cmd_) : uninstall_service();
}

void print_error(std::string_view text) {
    commons::print_error(text);
}

// The overloads take rvalues, so the variant has to be moved into the visit. There is no
// catch-all: a new subcommand without an overload here does not compile.
std::unique_ptr<ServiceCommand> make_command(cli::ClientOpt opt) {
    struct Visitor {
        std::unique_ptr<ServiceCommand> operator()(cli::RegisterCmd&& c) const {
            return std::make_unique<RegisterCommand>(std::move(c));
        }
        std::unique_ptr<ServiceCommand> operator()(cli::RunCmd&& c) const {
            return std::make_unique<RunCommand>(std::move(c));
        }
        std::unique_ptr<ServiceCommand> operator()(cli::InstallCmd&& c) const {
            return std::make_unique<InstallCommand>(std::move(c));
        }
        // Empty arguments are what make execute() uninstall.
        std::unique_ptr<ServiceCommand> operator()(cli::UninstallCmd&&) const {
            return std::make_unique<InstallCommand>(std::nullopt);
        }
    };
    return std::visit(Visitor{}, std::move(opt));
}

}  // namespace zepmorvik::executor
