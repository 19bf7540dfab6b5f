/*
 * Tests the setup without root rights, polkitd or the real pkexec. Pure functions are compared
 * with exact results; setup_service runs against a shell script that stands in for the launcher
 * and writes down what it received, with hand-made lists of actions in place of polkitd's answer.
 * Captured log lines are compared with the returned texts, since both must say the same. The tests
 * share no fixture: each one builds the launcher or temporary directory it needs.
 */
#include "zepclient/platform/linux/service_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace zepclient::platform::linux {
namespace {

namespace fs = std::filesystem;

// DISPLAY_X and IPC_PATH check that names are compared whole, since they only begin or end like a
// name that matters. The given PATH must give way to the new one, which comes last.
TEST(ServiceSetup, TheCopyKeepsOnlyWhatAWindowNeeds) {
    const std::vector<std::string> environment{"DISPLAY=:1",
                                               "XAUTHORITY=/home/jane/.Xauthority",
                                               "LD_PRELOAD=/tmp/evil.so",
                                               "PATH=/home/jane/bin",
                                               "VORTA_LOG=trace",
                                               "WAYLAND_DISPLAY=wayland-0",
                                               "DISPLAY_X=1",
                                               "HOME=/home/jane",
                                               "IPC_PATH=/tmp/sock"};
    EXPECT_EQ(clean_environment(environment, "/opt/vorta/bin:/usr/bin"),
              (std::vector<std::string>{"DISPLAY=:1", "XAUTHORITY=/home/jane/.Xauthority", "WAYLAND_DISPLAY=wayland-0",
                                        "PATH=/opt/vorta/bin:/usr/bin"}));
    // The app's directory must stand in front of the system's, so that programs installed beside
    // the app are found first.
    EXPECT_EQ(privileged_path("/opt/vorta/bin"), "/opt/vorta/bin:/usr/sbin:/usr/bin:/sbin:/bin");
}

TEST(ServiceSetup, TheAuthorizationStatusesAndTheirTexts) {
    EXPECT_EQ(authorization_error(kAuthorizationCanceled).message(), "The authorization was canceled by the user.");
    EXPECT_EQ(authorization_error(kAuthorizationDenied).message(), "The authorization was denied.");
    // A status without a text of its own falls back to its number.
    EXPECT_EQ(authorization_error(-1).message(), "error code -1");
}

// One element, three elements, and "--service" in the wrong place are each refused. The argument
// check comes first in prepare_privileged_copy, so the result does not depend on who owns the
// files, and this process keeps its environment.
TEST(ServiceSetup, TheCopyTakesNoOtherArgument) {
    for (const auto& args : {std::vector<std::string>{"/opt/vortaclient"},
                             std::vector<std::string>{"/opt/vortaclient", "--service", "--log=trace"},
                             std::vector<std::string>{"/opt/vortaclient", "--log=trace", "--service"}}) {
        const auto prepared = prepare_privileged_copy(args);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error(), "Service setup takes no argument but --service");
    }
}

TEST(ServiceSetup, TheServiceProgramIsBesideTheApp) {
    const auto program = service_program_path();
    ASSERT_TRUE(program);
    EXPECT_EQ(program->filename(), "vortad");
    // The running app is the test program here, so the expected directory is read from
    // /proc/self/exe instead of being written out.
    EXPECT_EQ(program->parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(service_dir(), "/Library/vortad");
}

// Our action as the installation gives it to polkit, naming `app`.
PolkitAction setup_action(std::string app, bool allow_gui = true) {
    // With allow_gui false the annotation is left out altogether, because setup_action_missing
    // looks at its presence and not at its value.
    PolkitAction action{std::string(kSetupAction), {{std::string(kExecPathAnnotation), std::move(app)}}};
    if (allow_gui) action.annotations.emplace(kAllowGuiAnnotation, "true");
    return action;
}

// Covers each way out of setup_action_missing: found, found but without the display, not matched
// while our action names another path or argument, and our action absent.
TEST(ServiceSetup, PkexecMustFindAnActionThatNamesTheAppAndKeepsTheDisplay) {
    // Has a path of its own, so it must be passed over and must not count as the installed setup
    // action.
    const PolkitAction other{"org.example.tool", {{std::string(kExecPathAnnotation), "/usr/bin/tool"}}};
    // Names the right program but another first argument, so it has to be skipped even though the
    // path matches.
    PolkitAction bound_to_another_argument = setup_action("/opt/vorta/bin/vortaclient");
    bound_to_another_argument.annotations.emplace(kExecArgv1Annotation, "--other");
    PolkitAction bound_to_service = setup_action("/opt/vorta/bin/vortaclient");
    bound_to_service.annotations.emplace(kExecArgv1Annotation, "--service");
    struct Case {
        const char* what;
        std::vector<PolkitAction> actions;
        std::string app;
        // Nothing here means that a fitting action was found.
        std::optional<std::string> missing;
    };
    const Case cases[] = {
        {"the installed app",
         {other, setup_action("/opt/vorta/bin/vortaclient")},
         "/opt/vorta/bin/vortaclient",
         std::nullopt},
        {"an action for its first argument", {bound_to_service}, "/opt/vorta/bin/vortaclient", std::nullopt},
        {"a build tree's app",
         {other, setup_action("/opt/vorta/bin/vortaclient")},
         "/src/build/bin/vortaclient",
         "polkit has no action for /src/build/bin/vortaclient: the service setup runs from the installed app, "
         "/opt/vorta/bin/vortaclient"},
        {"an action for another first argument",
         {bound_to_another_argument},
         "/opt/vorta/bin/vortaclient",
         "polkit has no action for /opt/vorta/bin/vortaclient: the service setup runs from the installed app, "
         "/opt/vorta/bin/vortaclient"},
        {"no installation",
         {other},
         "/src/build/bin/vortaclient",
         "polkit has no action for /src/build/bin/vortaclient: the polkit action "
         "com.tarvel.vortaclient.service-setup is not installed"},
        {"an action without the display",
         {setup_action("/opt/vorta/bin/vortaclient", false)},
         "/opt/vorta/bin/vortaclient",
         "the polkit action com.tarvel.vortaclient.service-setup keeps no display for /opt/vorta/bin/vortaclient "
         "(org.freedesktop.policykit.exec.allow_gui is not set)"},
    };
    // The case's description is printed on a mismatch, since the loop gives every case the same
    // source line.
    for (const auto& c : cases)
        EXPECT_EQ(setup_action_missing(c.actions, c.app), c.missing) << c.what;
}

TEST(ServiceSetup, PolkitdThatCannotBeAskedIsSaid) {
    // The directory exists but holds no socket, so the connection fails with ENOENT before any bus
    // can answer. The text therefore comes from the error number and not from a bus error.
    commons::testing::TempDir dir("no-bus");
    const auto address = "unix:path=" + (dir / "system_bus_socket").string();
    const auto actions = polkit_actions(address);
    ASSERT_FALSE(actions);
    EXPECT_EQ(actions.error(),
              "polkitd does not answer on the system bus (" + address + "): No such file or directory");
}

// A launcher in place of pkexec: records its arguments and what it saw, and exits with the given status.
class Launcher {
public:
    // The script writes one argument per line, then its environment, then the target of its
    // standard input, and ends with the wanted status.
    explicit Launcher(int status) {
        // The stream is a temporary, closed at the end of this statement. The script is thus
        // complete before it is run, and Linux refuses to execute a file still open for writing.
        std::ofstream(script_) << "#!/bin/sh\n"
                               << "printf '%s\\n' \"$@\" > " << (dir_ / "args").string() << "\n"
                               << "env > " << (dir_ / "env").string() << "\n"
                               << "readlink /proc/self/fd/0 > " << (dir_ / "stdin").string() << "\n"
                               << "exit " << status << "\n";
        // A new file has no execute permission, without which the script could not be started.
        fs::permissions(script_, fs::perms::owner_all);
    }
    // polkitd holds the action for the app.
    SetupLaunch launch() const {
        // The script's path contains slashes, so find_on_path takes it as it is. The app's path
        // need not exist: the script only records it.
        return SetupLaunch{script_.string(), fs::path("/opt/vorta/vortaclient"),
                           [] { return PolkitActions(std::vector{setup_action("/opt/vorta/vortaclient")}); }};
    }
    // The arguments are the first thing the script writes, so their file shows that it was
    // started.
    bool ran() const { return fs::exists(dir_ / "args"); }
    std::string args() const { return commons::testing::read_file(dir_ / "args"); }
    std::string env() const { return commons::testing::read_file(dir_ / "env"); }
    std::string input() const { return commons::testing::read_file(dir_ / "stdin"); }

private:
    // Must stay declared before script_: members are initialised in this order and script_ is
    // built from the directory.
    commons::testing::TempDir dir_{"launcher"};
    fs::path script_ = dir_ / "pkexec";
};

TEST(ServiceSetup, StartsTheAppWithServiceThroughTheLauncherInACleanEnvironment) {
    // Status 0 stands for a copy that ended well, for which setup_service returns nothing.
    Launcher launcher(0);
    ::setenv("VORTA_SETUP_TEST_SECRET", "s3cret", 1);
    commons::testing::LogCapture log;
    EXPECT_EQ(setup_service(launcher.launch()), std::nullopt);
    ::unsetenv("VORTA_SETUP_TEST_SECRET");
    // Exactly two lines: the app and its single argument.
    EXPECT_EQ(launcher.args(), "/opt/vorta/vortaclient\n--service\n");
    EXPECT_EQ(launcher.input(), "/dev/null\n");
    // The variable was set in this process before the call, so its absence shows that the
    // environment was filtered and not inherited.
    EXPECT_EQ(launcher.env().find("VORTA_SETUP_TEST_SECRET"), std::string::npos) << launcher.env();
    // The newline in the expected text rules out a longer PATH, such as one with the app's
    // directory at its end.
    EXPECT_NE(launcher.env().find("PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"), std::string::npos) << launcher.env();
    // A successful run logs nothing.
    EXPECT_TRUE(log.lines().empty());
}

TEST(ServiceSetup, ARefusedOrFailedAuthorizationIsLogged) {
    struct Case {
        int status;
        // The whole log record, as level, target and message.
        std::string line;
    };
    const Case cases[] = {
        {kPkexecDismissed, "error|zepclient::app|Run as root failed: The authorization was canceled by the user."},
        {kPkexecNotAuthorized, "error|zepclient::app|Run as root failed: The authorization was denied."},
    };
    for (const auto& c : cases) {
        Launcher launcher(c.status);
        commons::testing::LogCapture log;
        const auto failed = setup_service(launcher.launch());
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
        // The message is what follows the last "|", which works because none of these texts
        // contains that character.
        EXPECT_EQ(failed, c.line.substr(c.line.rfind('|') + 1)) << "the user is told what the log says";
    }
    commons::testing::LogCapture log;
    // A bare name goes through the PATH search and is not found. setup_service returns at that
    // point, before it would use the empty actions function, so the test does not ask a real
    // polkitd.
    EXPECT_EQ(setup_service(SetupLaunch{"vorta-no-such-launcher", fs::path("/opt/vorta/vortaclient"), {}}),
              "Run as root failed: The specified program could not be executed.");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "error|zepclient::app|Run as root failed: The specified program could not be executed."});
}

// Both cases must stop before the launcher: one because polkitd gives an error, the other because
// its action names an app in a different directory.
TEST(ServiceSetup, WithoutTheActionOrPolkitdNothingIsStartedAndTheUserIsToldWhatIsMissing) {
    struct Case {
        PolkitActions actions;
        std::string text;
    };
    const Case cases[] = {
        {commons::Err{std::string("polkitd does not answer on the system bus (unix:path=/x): No such file")},
         "Run as root failed: polkitd does not answer on the system bus (unix:path=/x): No such file"},
        {std::vector{setup_action("/usr/local/bin/vortaclient")},
         "Run as root failed: polkit has no action for /opt/vorta/vortaclient: the service setup runs from the "
         "installed app, /usr/local/bin/vortaclient"},
    };
    for (const auto& c : cases) {
        // Would end with status 0, so a launcher started by mistake would turn the expected text
        // into no error at all.
        Launcher launcher(0);
        auto launch = launcher.launch();
        // Replaces the fitting action that launch() supplies. The captured reference to the case
        // is used only within this pass of the loop.
        launch.actions = [&] { return c.actions; };
        commons::testing::LogCapture log;
        EXPECT_EQ(setup_service(launch), c.text);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"error|zepclient::app|" + c.text});
        // The text alone would not prove that nothing was started; the missing arguments file
        // does.
        EXPECT_FALSE(launcher.ran());
    }
}

}  // namespace
}  // namespace zepclient::platform::linux
