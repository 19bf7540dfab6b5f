/*
 * Turns parsed command-line options into the command object that carries them out, and renders
 * command errors as debug text. make_command() picks the class from the alternative held in the
 * options, and the work starts when execute() is called on the result. Install and uninstall share
 * one class, while run and register log an error and return it.
 */
#include "clientapp/command.h"

#include <fmt/format.h>

#include "clientapp/install.h"
#include "commons/log.h"

namespace zepmorvik::executor {

// std::visit needs an overload for each alternative of v_, so a new error kind without one here
// does not compile.
std::string CommandError::debug_text() const {
    struct Visitor {
        std::string operator()(const OperationFailed&) const { return "OperationFailed"; }
        std::string operator()(const IoError& e) const {
            // Doubled braces print as single ones: code 2 on Linux gives IoError(Os { code: 2,
            // message: "No such file or directory" }).
            return fmt::format("IoError(Os {{ code: {}, message: \"{}\" }})", e.code.value(), e.code.message());
        }
        std::string operator()(const NotBuilt& e) const { return fmt::format("NotBuilt(\"{}\")", e.command); }
    };
    return std::visit(Visitor{}, v_);
}

namespace {

// The work of the commands comes with their own changes; until then they say so instead of pretending,
// also in service mode, where the result is not shown.
commons::Err<CommandError> not_built(std::string_view command) {
    LOG_ERROR("The {} command is not available in this build", command);
    return commons::Err{CommandError::not_built(command)};
}

}  // namespace

commons::Result<void, CommandError> RunCommand::execute() {
    return not_built("run");
}

commons::Result<void, CommandError> RegisterCommand::execute() {
    return not_built("register");
}

commons::Result<void, CommandError> InstallCommand::execute() {
    // An empty cmd_ is the request to uninstall.
    return cmd_ ? install_service(*cmd_) : uninstall_service();
}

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
        std::unique_ptr<ServiceCommand> operator()(cli::UninstallCmd&&) const {
            return std::make_unique<InstallCommand>(std::nullopt);
        }
    };
    // The move is required, as the overloads take rvalues only.
    return std::visit(Visitor{}, std::move(opt));
}

}  // namespace zepmorvik::executor
