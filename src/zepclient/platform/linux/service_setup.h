// The service setup with administrator rights: a second copy of the app, running as root, registers and
// installs the service.
//
// macOS asks for the right "system.privilege.admin" through Authorization Services, with a prompt text of
// the app, and starts the app's own executable with that right and the single argument "--service"
// (AuthorizationExecuteWithPrivileges). Linux has polkit: we run `pkexec <the app> --service`. pkexec
// cannot take a prompt text; the polkit action of ours (com.tarvel.vortaclient.service-setup, installed
// with the app) carries it, and asks for an administrator's password like the macOS dialog. pkexec gives
// the program a clean environment; the copy cleans its own too (prepare_privileged_copy), and keeps only
// what a window needs.
//
// The second copy is the app itself, started with "--service". It takes no other argument, runs with a
// fixed PATH (its own directory first, where our launchctl and vortad are installed), and refuses to run a
// program file (itself, vortad, launchctl) or a directory holding one that others than root can change.
//
// pkexec finds the action to ask by among polkit's actions: the one whose "org.freedesktop.policykit.exec.path"
// names the program. Only that action keeps the display for the copy ("...exec.allow_gui"); any other program
// is asked for by polkit's generic action, which drops it, so the copy's dialog shows nowhere. Our action names
// the installed app, so the setup asks polkitd first and says what is missing (polkitd, or the installed app)
// rather than run a copy that cannot show itself.
//
// launchctl and the job file are those of the service (platform/linux/service.h): our launchctl starts and
// stops the job that `vortad install` wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commons/result.h"
#include "zepclient/platform/app_error.h"

namespace zepclient::platform::linux {

// The service's data directory, "/Library/vortad": its configuration file "vortad.conf", the identity
// key store "identity.p12" and "client_config.json" go there.
std::filesystem::path service_dir();
// The service program. The macOS layout puts it at "/Library/vortad/bin/vortad"; the Linux installation
// puts vortad, launchctl and the app in one directory, so it is "vortad" beside the running app.
commons::Result<std::filesystem::path, AppError> service_program_path();

// The PATH of the privileged copy: the app's own directory, then the system's.
std::string privileged_path(const std::filesystem::path& app_directory);

// Runs launchctl ("unload" when `unload`, else "load") with the service's job file, through the command
// runner; blocks until it ends. A non-zero exit or a start failure is an IoError.
commons::Result<void, AppError> launchctl(bool unload);

// The pkexec exit statuses: the administrator dialog dismissed, and the right refused (or not obtainable).
inline constexpr int kPkexecDismissed = 126;
inline constexpr int kPkexecNotAuthorized = 127;
// What the statuses stand for, with the status numbers of Authorization Services.
inline constexpr std::int32_t kAuthorizationCanceled = -60006;
inline constexpr std::int32_t kAuthorizationDenied = -60005;
inline constexpr std::int32_t kAuthorizationToolExecuteFailure = -60031;

// The error of an authorization status (the texts of the statuses above, "error code <n>" for others).
AppError authorization_error(std::int32_t status);

// The action of ours, installed with the app (resources/polkit), and the annotations pkexec reads.
inline constexpr std::string_view kSetupAction = "com.tarvel.vortaclient.service-setup";
inline constexpr std::string_view kExecPathAnnotation = "org.freedesktop.policykit.exec.path";
inline constexpr std::string_view kExecArgv1Annotation = "org.freedesktop.policykit.exec.argv1";
inline constexpr std::string_view kAllowGuiAnnotation = "org.freedesktop.policykit.exec.allow_gui";
// The system bus as pkexec reaches it: its fixed address, since pkexec runs in the clean environment.
inline constexpr std::string_view kSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";

// An action polkitd knows: its id and its annotations.
struct PolkitAction {
    std::string id;
    std::map<std::string, std::string, std::less<>> annotations;
};
using PolkitActions = commons::Result<std::vector<PolkitAction>, std::string>;

// Every action polkitd has (its EnumerateActions) on the bus at the address; the error's text when it cannot
// be asked (no bus, no polkitd on it).
PolkitActions polkit_actions(std::string_view bus_address = kSystemBusAddress);

// Why pkexec would not start `app --service` as the setup's copy with its display: no action names the program
// (the text names the app our action names, or says that action is not installed), or the one that does keeps
// no display. Nothing when pkexec would.
std::optional<std::string> setup_action_missing(std::span<const PolkitAction> actions,
                                                const std::filesystem::path& app);

struct SetupLaunch {
    std::string launcher = "pkexec";           // looked up on the app's PATH
    std::optional<std::filesystem::path> app;  // the running app when absent
    std::function<PolkitActions()> actions;    // polkit_actions() when empty
};

// Starts the second copy: `pkexec <app> --service`, in a clean environment (PATH fixed, the display
// variables kept), standard input and output /dev/null, once polkitd has an action for it that keeps the
// display (setup_action_missing). Blocks until pkexec ends: pkexec itself becomes the copy, so this returns
// when the copy has ended or the right was refused. Logs "Cannot get the exe path!" or "Run as root failed:
// <text>" (target zepclient::app) on failure and returns that text, for the user's notification.
std::optional<std::string> setup_service(const SetupLaunch& launch = {});

// Checks made by the copy started with "--service" before it does anything (the caller quits the copy on
// an error, logging its text): exactly the one argument, the app, vortad and launchctl not changeable by
// others than root. Then cleans the environment for the copy's own children (call it before any thread
// starts): everything goes but the display variables, PATH becomes privileged_path().
commons::Result<void, std::string> prepare_privileged_copy(std::span<const std::string> args);

// The environment the privileged copy keeps: the entries of `environment` that a window needs (DISPLAY,
// WAYLAND_DISPLAY, XAUTHORITY), and PATH.
std::vector<std::string> clean_environment(std::span<const std::string> environment, std::string_view path);

}  // namespace zepclient::platform::linux
