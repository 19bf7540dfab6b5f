/*
 * Runs an external program and turns its failure into an IoError. exec_command() works on the
 * calling thread; exec_command_async() hands the same function to spawn_blocking and awaits it.
 */
#include "zepclient/platform/exec.h"

#include "commons/spawn/spawn.h"
#include "runtime/task.h"

namespace zepclient::platform {

commons::Result<std::string, AppError> exec_command(std::string_view program, const std::vector<std::string>& args,
                                                    const commons::spawn::Environment& environment) {
    auto done = commons::spawn::exec(program, args, environment);
    if (done) return std::move(done).value();
    const auto& error = done.error();
    // A system error keeps its error_code for callers that test code(); other failures carry text
    // alone.
    if (error.is_os()) return commons::Err{AppError::io(error.os_code())};
    return commons::Err{AppError::io(error.message())};
}

boost::asio::awaitable<commons::Result<std::string, AppError>> exec_command_async(
    std::string program, std::vector<std::string> args, commons::spawn::Environment environment) {
    auto running = runtime::spawn_blocking(
        [program = std::move(program), args = std::move(args), environment = std::move(environment)] {
            return exec_command(program, args, environment);
        });
    auto joined = co_await std::move(running).join();
    // The outer result tells whether the task ran; the command's own result lies inside it.
    if (!joined) co_return commons::Err{AppError::io("the command did not run")};
    co_return std::move(joined).value();
}

}  // namespace zepclient::platform
