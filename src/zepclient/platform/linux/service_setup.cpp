/*
 * Starts a second copy of the app through a launcher and, inside that copy, checks and cleans up
 * before it works. setup_service goes from the app's path to the launcher, to polkitd's list of
 * actions, and starts the launcher only when an action fits; the exit status then becomes an error
 * text or nothing. prepare_privileged_copy is the copy's side and rewrites the process
 * environment, so it has to run while the process has one thread. Both sides filter variables
 * through clean_environment but pass different PATHs. No state is kept between calls.
 */
#include "zepclient/platform/linux/service_setup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "commons/log.h"
#include "platform/linux/service.h"
#include "zepclient/platform/exec.h"

// POSIX leaves this declaration to the program. It stands at global scope because inside the
// namespace it would declare a different variable.
extern char** environ;

namespace zepclient::platform::linux {
namespace {

namespace service = ::platform::linux::service;

// Serves three times: as the search path when PATH is unset, as the launcher's whole PATH, and as
// the tail of the copy's PATH.
constexpr std::string_view kSystemPath = "/usr/sbin:/usr/bin:/sbin:/bin";
// What a window of the copy needs; pkexec passes the same for actions that allow a GUI.
constexpr std::string_view kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"};

// Copies the entries, so the result stays valid after clearenv. The null test on environ matters
// because clearenv may leave it null.
std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        out.emplace_back(*entry);
    return out;
}

// The program's path on PATH, as a shell would find it; nothing when it is not there.
std::optional<std::filesystem::path> find_on_path(std::string_view program) {
    // A name with a slash skips the search and is not checked here; a wrong one fails later, when
    // run_launcher tries to start it.
    if (program.find('/') != std::string_view::npos) return std::filesystem::path(program);
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : kSystemPath;
    while (true) {
        const auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // An empty entry means the current directory: "/usr/bin::/bin" is searched as /usr/bin,
        // ".", /bin.
        if (dir.empty()) dir = ".";
        const std::filesystem::path candidate = std::filesystem::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        // Tested after the candidate, so the last directory, which has no colon behind it, is
        // still tried.
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

// Runs the launcher with the arguments in the environment, standard input and output /dev/null; the exit
// status (or -1 with errno set when it could not start).
int run_launcher(const std::filesystem::path& launcher, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment) {
    // The pointers borrow from launcher, args and environment, which must stay unchanged until
    // posix_spawn returns. The const_casts only satisfy its signature; it does not write to the
    // strings.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(launcher.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // These actions take effect in the child only. Standard error is not redirected, so the
    // launcher's messages go where the app's go.
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The launcher is started by its path, with no second PATH search. posix_spawn returns the
    // error number instead of setting errno, hence the copy into errno below.
    const int started = ::posix_spawn(&pid, launcher.c_str(), &files, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&files);
    if (started != 0) {
        errno = started;
        return -1;
    }
    int status = 0;
    // A signal handled by the app can interrupt the wait; without the retry that would be reported
    // as a failed start while the child still runs.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A death by signal 9 gives 137. The lowest such value is 129, so it cannot be mistaken for
    // the launcher's own statuses 126 and 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The text of a failed sd-bus step: the bus's error when it sent one, else the system's.
std::string bus_failure(int r, const sd_bus_error& error) {
    // r is a negative errno value: -2 gives "No such file or directory" when the bus sent no
    // message of its own.
    if (sd_bus_error_is_set(&error) && error.message != nullptr) return error.message;
    return std::error_code(-r, std::generic_category()).message();
}

// Reads the a(ssssssuuua{ss}) of EnumerateActions: each action's id (the first field) and annotations (the
// last).
int read_actions(sd_bus_message* reply, std::vector<PolkitAction>& out) {
    // sd-bus reads a message strictly in order, so each container entered must be read to its end
    // and left before the next one.
    int r = sd_bus_message_enter_container(reply, 'a', "(ssssssuuua{ss})");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(reply, 'r', "ssssssuuua{ss}")) > 0) {
        // These strings point into the reply and live only as long as it does; PolkitAction takes
        // copies.
        const char* fields[6] = {};
        std::uint32_t implicit[3] = {};
        // All nine fields are read although only the first is used, because the annotations come
        // after them.
        r = sd_bus_message_read(reply, "ssssssuuu", &fields[0], &fields[1], &fields[2], &fields[3], &fields[4],
                                &fields[5], &implicit[0], &implicit[1], &implicit[2]);
        if (r < 0) return r;
        PolkitAction action{fields[0], {}};
        r = sd_bus_message_enter_container(reply, 'a', "{ss}");
        if (r < 0) return r;
        const char* key = nullptr;
        const char* value = nullptr;
        // Zero ends the array and a negative value is an error, so r is tested again after the
        // loop. For a repeated key, emplace keeps the first value.
        while ((r = sd_bus_message_read(reply, "{ss}", &key, &value)) > 0)
            action.annotations.emplace(key, value);
        if (r < 0) return r;
        // The first exit leaves the annotations, the second the action's struct; only then can the
        // loop enter the next action.
        if ((r = sd_bus_message_exit_container(reply)) < 0) return r;
        if ((r = sd_bus_message_exit_container(reply)) < 0) return r;
        out.push_back(std::move(action));
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(reply);
}

}  // namespace

// Each step runs only if r is still non-negative, so the first failure skips the rest and keeps
// its code. The cleanup at the end is reached in either case and accepts the pointers that are
// still null.
PolkitActions polkit_actions(std::string_view bus_address) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    const std::string address(bus_address);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    // Makes sd-bus register with the bus daemon by its Hello call, which a message bus requires
    // before other calls. It must be set before the start.
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, which is a C compound literal
    sd_bus_message* reply = nullptr;
    if (r >= 0)
        r = sd_bus_call_method(bus, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                               "org.freedesktop.PolicyKit1.Authority", "EnumerateActions", &error, &reply, "s", "");
    std::vector<PolkitAction> actions;
    if (r >= 0) r = read_actions(reply, actions);
    // Taken before the error is freed, since the text may come from it.
    std::string failure = r < 0 ? bus_failure(r, error) : std::string();
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    if (r < 0) return commons::Err{fmt::format("polkitd does not answer on the system bus ({}): {}", address, failure)};
    return actions;
}

// The first action that names the app and is not bound to another argument decides the answer;
// later ones are not looked at.
std::optional<std::string> setup_action_missing(std::span<const PolkitAction> actions,
                                                const std::filesystem::path& app) {
    auto annotation = [](const PolkitAction& action, std::string_view key) -> const std::string* {
        const auto found = action.annotations.find(key);
        return found != action.annotations.end() ? &found->second : nullptr;
    };
    const std::string* installed = nullptr;
    for (const auto& action : actions) {
        const auto* path = annotation(action, kExecPathAnnotation);
        // Noted before the path test below, so the final text can name the installed app when a
        // build tree's app is the one running.
        if (action.id == kSetupAction) installed = path;
        // Compares the exact text of the paths: a symbolic link or a ".." that leads to the same
        // file does not match.
        if (path == nullptr || *path != app.native()) continue;
        // An action bound to another first argument is not the one pkexec takes for "--service".
        if (const auto* argv1 = annotation(action, kExecArgv1Annotation); argv1 && *argv1 != "--service") continue;
        // Only the presence of the annotation counts; its value is not read.
        if (annotation(action, kAllowGuiAnnotation) == nullptr)
            return fmt::format("the polkit action {} keeps no display for {} ({} is not set)", action.id, app.string(),
                               kAllowGuiAnnotation);
        return std::nullopt;
    }
    if (installed != nullptr)
        return fmt::format("polkit has no action for {}: the service setup runs from the installed app, {}",
                           app.string(), *installed);
    return fmt::format("polkit has no action for {}: the polkit action {} is not installed", app.string(),
                       kSetupAction);
}

std::filesystem::path service_dir() {
    return std::filesystem::path("/Library") / service::kServiceName;
}

commons::Result<std::filesystem::path, AppError> service_program_path() {
    auto app = service::program_path();
    if (!app) return commons::Err{AppError::io(app.error())};
    return app->parent_path() / service::kServiceName;
}

std::string privileged_path(const std::filesystem::path& app_directory) {
    return fmt::format("{}:{}", app_directory.string(), kSystemPath);
}

commons::Result<void, AppError> launchctl(bool unload) {
    auto done = exec_command("launchctl", {unload ? "unload" : "load", service::job_file().string()});
    if (!done) return commons::Err{std::move(done).error()};
    return {};
}

AppError authorization_error(std::int32_t status) {
    static const std::map<std::int32_t, std::string_view> texts = {
        {kAuthorizationCanceled, "The authorization was canceled by the user."},
        {kAuthorizationDenied, "The authorization was denied."},
        {kAuthorizationToolExecuteFailure, "The specified program could not be executed."},
    };
    // For a status outside the table the empty text makes the error show its number, as "error
    // code -1".
    const auto found = texts.find(status);
    return AppError::authorization(status, found != texts.end() ? std::string(found->second) : std::string());
}

// The checks run from cheap to costly, and nothing is started until they have passed: app path,
// launcher, polkitd, action. A missing launcher is therefore reported without asking polkitd.
std::optional<std::string> setup_service(const SetupLaunch& launch) {
    static constexpr std::string_view kLogTarget = "zepclient::app";
    // Logs and returns the same text, so the user's notification and the log agree.
    auto failed = [](std::string text) {
        LOG_ERROR("{}", text);
        return std::optional<std::string>(std::move(text));
    };
    std::filesystem::path app;
    if (launch.app) {
        app = *launch.app;
    } else if (auto running = service::program_path()) {
        app = *running;
    } else {
        return failed("Cannot get the exe path!");
    }
    auto refused = [&](std::int32_t status) {
        return failed(fmt::format("Run as root failed: {}", authorization_error(status)));
    };
    const auto launcher = find_on_path(launch.launcher);
    if (!launcher) return refused(kAuthorizationToolExecuteFailure);
    const auto actions = launch.actions ? launch.actions() : polkit_actions();
    if (!actions) return failed(fmt::format("Run as root failed: {}", actions.error()));
    if (auto missing = setup_action_missing(*actions, app))
        return failed(fmt::format("Run as root failed: {}", *missing));
    const std::string path(kSystemPath);
    // The app's own directory is not on this PATH; the copy adds it for itself in
    // prepare_privileged_copy.
    const int status =
        run_launcher(*launcher, {app.string(), "--service"}, clean_environment(current_environment(), path));
    if (status < 0) return refused(kAuthorizationToolExecuteFailure);
    if (status == kPkexecDismissed) return refused(kAuthorizationCanceled);
    if (status == kPkexecNotAuthorized) return refused(kAuthorizationDenied);
    // Only the statuses above are turned into errors. Any other, such as 0 or 1, gives nothing
    // here.
    return std::nullopt;
}

// Kept entries stay in their given order and PATH comes last. The caller's own PATH is dropped
// because it is not among the kept names.
std::vector<std::string> clean_environment(std::span<const std::string> environment, std::string_view path) {
    std::vector<std::string> out;
    for (const auto& entry : environment) {
        // The whole name is compared, so DISPLAY_X is not taken for DISPLAY. An entry without "="
        // yields a name as long as itself and fails the size test below.
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        for (const auto kept : kDisplayVariables)
            if (name == kept && name.size() < entry.size()) out.push_back(entry);
    }
    out.push_back(fmt::format("PATH={}", path));
    return out;
}

commons::Result<void, std::string> prepare_privileged_copy(std::span<const std::string> args) {
    // args[0] is the program's name, so two elements mean exactly one argument.
    if (args.size() != 2 || args[1] != "--service")
        return commons::Err{std::string("Service setup takes no argument but --service")};
    auto app = service::program_path();
    if (!app) return commons::Err{fmt::format("Cannot get the exe path: {}", app.error().message())};
    const auto dir = app->parent_path();
    // Stops at the first file that fails and returns its text; the environment has not been
    // touched by then.
    for (const auto& program : {*app, dir / service::kServiceName, dir / "launchctl"}) {
        if (auto unsafe = service::unsafe_program(program)) return commons::Err{std::move(*unsafe)};
    }
    // Must be built before clearenv, which removes the display variables it reads.
    const auto environment = clean_environment(current_environment(), privileged_path(dir));
    if (::clearenv() != 0) return commons::Err{std::string("Cannot clear the environment")};
    for (const auto& entry : environment) {
        // Splits at the first "=", so a value that contains one stays whole. clean_environment
        // returns no entry without it.
        const auto equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    return {};
}

}  // namespace zepclient::platform::linux
