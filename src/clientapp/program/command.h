// The command objects built from the command line, and the error a command returns.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "clientapp/core/cli.h"
#include "clientapp/core/stop_channel.h"
#include "commons/io_error.h"
#include "commons/result.h"

namespace zepmorvik::executor {

inline constexpr std::string_view kLogTarget = "zepmorvik::executor";

class CommandError {
public:
    static CommandError operation_failed() { return CommandError(OperationFailed{}); }
    static CommandError io_error(std::error_code code) { return CommandError(commons::IoError::from_code(code)); }

    // "OperationFailed", "IoError(Os { code: 2, message: \"No such file or directory\" })"
    std::string debug_text() const;

    friend bool operator==(const CommandError&, const CommandError&) = default;

private:
    struct OperationFailed {
        friend bool operator==(const OperationFailed&, const OperationFailed&) = default;
    };
    using Variant = std::variant<OperationFailed, commons::IoError>;
    template <class Alternative>
    explicit CommandError(Alternative a) : v_(std::in_place_type<Alternative>, std::move(a)) {}
    Variant v_;
};

class ServiceCommand {
public:
    virtual ~ServiceCommand() = default;
    // The run command keeps the receiver (releasing any earlier one); the others release it at once.
    virtual void set_stop_receiver(StopReceiver receiver) = 0;
    virtual commons::Result<void, CommandError> execute() = 0;
    // True only for run with --service.
    virtual bool is_service() const = 0;
    // What a service run ends the process with: the actor system's exit code, which is non-zero when a
    // listener could not serve (the web server's or the IPC server's). A run that never started the
    // system, and every other command, ends service mode with 0.
    virtual int service_exit_code() const { return 0; }
};

class RunCommand final : public ServiceCommand {
public:
    explicit RunCommand(cli::RunCmd cmd) : cmd_(std::move(cmd)) {}
    void set_stop_receiver(StopReceiver receiver) override { cmd_.stop_receiver = std::move(receiver); }
    commons::Result<void, CommandError> execute() override;
    bool is_service() const override { return cmd_.service; }
    int service_exit_code() const override { return system_exit_code_; }
    const cli::RunCmd& cmd() const { return cmd_; }

private:
    cli::RunCmd cmd_;
    int system_exit_code_ = 0;
};

class RegisterCommand final : public ServiceCommand {
public:
    explicit RegisterCommand(cli::RegisterCmd cmd) : cmd_(std::move(cmd)) {}
    void set_stop_receiver(StopReceiver) override {}
    commons::Result<void, CommandError> execute() override;
    bool is_service() const override { return false; }
    const cli::RegisterCmd& cmd() const { return cmd_; }

private:
    cli::RegisterCmd cmd_;
};

// install and uninstall: the install arguments are absent for uninstall.
class InstallCommand final : public ServiceCommand {
public:
    explicit InstallCommand(std::optional<cli::InstallCmd> cmd) : cmd_(std::move(cmd)) {}
    void set_stop_receiver(StopReceiver) override {}
    commons::Result<void, CommandError> execute() override;
    bool is_service() const override { return false; }
    const std::optional<cli::InstallCmd>& cmd() const { return cmd_; }

private:
    std::optional<cli::InstallCmd> cmd_;
};

std::unique_ptr<ServiceCommand> make_command(cli::ClientOpt opt);

// "ERROR: " and the text as one line on standard error: how the commands report what they could not do.
void print_error(std::string_view text);

}  // namespace zepmorvik::executor
