#include "clientapp/program/install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "clientapp/core/config.h"
#include "clientapp/program/render_account.h"
#include "clientapp/program/session_keys.h"
#include "commons/spawn/spawn.h"
#include "commons/utf8.h"
#include "platform/linux/service.h"

namespace zepmorvik::executor {
namespace {

namespace service = platform::linux::service;

bool require_root() {
    if (::geteuid() == 0) return true;
    print_error("this operation requires root privileges!");
    return false;
}

// The configuration path made absolute and free of symbolic links; unchanged when that fails.
std::string config_text(const std::filesystem::path& config) {
    if (char* resolved = ::realpath(config.c_str(), nullptr)) {
        std::string text = commons::utf8::to_text_lossy(resolved);
        std::free(resolved);
        return text;
    }
    return commons::utf8::to_text_lossy(config.native());
}

// Creates the file or replaces its contents; an existing file keeps its mode and owner.
std::error_code write_file(const std::filesystem::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return {errno, std::system_category()};
    std::error_code error;
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = {errno, std::system_category()};
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 && !error) error = {errno, std::system_category()};
    return error;
}

// The configuration the job will run with; the defaults when it is missing (the service writes them at its
// first start) or does not load (which the session keys' step reports).
config::CoreConfiguration configured(const std::filesystem::path& path) {
    auto loaded = config::ZepConfig::load(path);
    return loaded ? std::move(loaded->core) : config::CoreConfiguration::defaults();
}

// An installation registered before the apps' sessions were signed has no session key pair yet: it gets
// one. A configuration that is missing belongs to no registration (the service writes its defaults at the
// first start); one that does not load, or a broken pair, is reported and left as it is.
void provide_session_keys(const std::filesystem::path& path) {
    auto loaded = config::ZepConfig::load(path);
    if (!loaded) {
        if (loaded.error().kind != config::ConfigError::Kind::NotFound) print_error(loaded.error().message);
        return;
    }
    auto pair = session_keys::prepare(loaded->core, false);
    if (!pair) return print_error(pair.error());
    if (!*pair) return;
    loaded->core.session_verifying_key = (*pair)->public_hex();
    if (auto saved = loaded->save(path); !saved) return print_error(saved.error().message);
    if (auto committed = (*pair)->commit(); !committed) print_error(committed.error());
}

}  // namespace

commons::Result<void, CommandError> install_service(const cli::InstallCmd& cmd) {
    if (!require_root()) return {};
    const std::string user = cmd.user.value_or("root");  // --password is not used
    const std::string config = config_text(cmd.config_file);
    auto program = service::program_path();
    if (!program) {
        print_error(fmt::format("cannot tell the path of the running program: {}", program.error().message()));
        return commons::Err{CommandError::io_error(program.error())};
    }
    // The job runs the program as root at every start: it must not be replaceable by anyone else.
    if (auto unsafe = service::unsafe_program(*program)) {
        print_error(*unsafe);
        return commons::Err{CommandError::operation_failed()};
    }
    // A service that cannot render as an account of its own would not start: no job file for it.
    if (auto made = render_account::provide(configured(cmd.config_file)); !made) {
        print_error(made.error());
        return commons::Err{CommandError::operation_failed()};
    }
    provide_session_keys(cmd.config_file);
    const std::string text = service::job_file_text({commons::utf8::to_text_lossy(program->native()), config, user});
    const auto job = service::job_file();
    if (auto error = write_file(job, text))
        print_error(fmt::format("cannot write the job file {}: {}", job.native(), error.message()));
    return {};
}

commons::Result<void, CommandError> uninstall_service() {
    if (!require_root()) return {};
    const auto file = service::job_file();
    // Ours beside the program before anything of that name on the search path.
    std::filesystem::path launchctl("launchctl");
    if (auto program = service::program_path()) launchctl = service::launchctl_beside(*program);
    if (launchctl.has_parent_path()) {
        if (auto unsafe = service::unsafe_program(launchctl)) {
            print_error(*unsafe);
            return {};
        }
    }
    auto unloaded = commons::spawn::exec(launchctl.native(), {"unload", file.string()});
    if (!unloaded) {
        // A tool that ran says why itself; one that did not start is named.
        print_error(unloaded.error().is_os()
                        ? fmt::format("cannot run {}: {}", launchctl.native(), unloaded.error().message())
                        : unloaded.error().message());
        return {};
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return {};
}

}  // namespace zepmorvik::executor
