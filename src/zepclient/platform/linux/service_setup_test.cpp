#include "zepclient/platform/linux/service_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace zepclient::platform::linux {
namespace {

namespace fs = std::filesystem;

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
    EXPECT_EQ(privileged_path("/opt/vorta/bin"), "/opt/vorta/bin:/usr/sbin:/usr/bin:/sbin:/bin");
}

TEST(ServiceSetup, TheAuthorizationStatusesAndTheirTexts) {
    EXPECT_EQ(authorization_error(kAuthorizationCanceled).message(), "The authorization was canceled by the user.");
    EXPECT_EQ(authorization_error(kAuthorizationDenied).message(), "The authorization was denied.");
    EXPECT_EQ(authorization_error(-1).message(), "error code -1");
}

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
    EXPECT_EQ(program->parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(service_dir(), "/Library/vortad");
}

// A launcher in place of pkexec: records its arguments and what it saw, and exits with the given status.
class Launcher {
public:
    explicit Launcher(int status) {
        std::ofstream(script_) << "#!/bin/sh\n"
                               << "printf '%s\\n' \"$@\" > " << (dir_ / "args").string() << "\n"
                               << "env > " << (dir_ / "env").string() << "\n"
                               << "readlink /proc/self/fd/0 > " << (dir_ / "stdin").string() << "\n"
                               << "exit " << status << "\n";
        fs::permissions(script_, fs::perms::owner_all);
    }
    SetupLaunch launch() const { return SetupLaunch{script_.string(), fs::path("/opt/vorta/vortaclient")}; }
    std::string args() const { return commons::testing::read_file(dir_ / "args"); }
    std::string env() const { return commons::testing::read_file(dir_ / "env"); }
    std::string input() const { return commons::testing::read_file(dir_ / "stdin"); }

private:
    commons::testing::TempDir dir_{"launcher"};
    fs::path script_ = dir_ / "pkexec";
};

TEST(ServiceSetup, StartsTheAppWithServiceThroughTheLauncherInACleanEnvironment) {
    Launcher launcher(0);
    ::setenv("VORTA_SETUP_TEST_SECRET", "s3cret", 1);
    commons::testing::LogCapture log;
    EXPECT_EQ(setup_service(launcher.launch()), std::nullopt);
    ::unsetenv("VORTA_SETUP_TEST_SECRET");
    EXPECT_EQ(launcher.args(), "/opt/vorta/vortaclient\n--service\n");
    EXPECT_EQ(launcher.input(), "/dev/null\n");
    EXPECT_EQ(launcher.env().find("VORTA_SETUP_TEST_SECRET"), std::string::npos) << launcher.env();
    EXPECT_NE(launcher.env().find("PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"), std::string::npos) << launcher.env();
    EXPECT_TRUE(log.lines().empty());
}

TEST(ServiceSetup, ARefusedOrFailedAuthorizationIsLogged) {
    struct Case {
        int status;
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
        EXPECT_EQ(failed, c.line.substr(c.line.rfind('|') + 1)) << "the user is told what the log says";
    }
    commons::testing::LogCapture log;
    EXPECT_EQ(setup_service(SetupLaunch{"vorta-no-such-launcher", fs::path("/opt/vorta/vortaclient")}),
              "Run as root failed: The specified program could not be executed.");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "error|zepclient::app|Run as root failed: The specified program could not be executed."});
}

}  // namespace
}  // namespace zepclient::platform::linux
