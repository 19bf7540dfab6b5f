#include "platform/linux/service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace platform::linux::service {
namespace {

TEST(JobFile, IsTheTemplateWithTheValuesFilledIn) {
    EXPECT_EQ(job_label(), "com.tarvel.vortad");
    EXPECT_EQ(job_file_text({"/usr/local/bin/vortad", "/etc/vortad/vortad.toml", "root"}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>Label</key>\n"
              "\t<string>com.tarvel.vortad</string>\n"
              "\t<key>Program</key>\n"
              "\t<string>/usr/local/bin/vortad</string>\n"
              "\t<key>ProgramArguments</key>\n"
              "\t<array>\n"
              "\t\t<string>/usr/local/bin/vortad</string>\n"
              "\t\t<string>run</string>\n"
              "\t\t<string>--service</string>\n"
              "\t\t<string>--config</string>\n"
              "\t\t<string>/etc/vortad/vortad.toml</string>\n"
              "\t</array>\n"
              "\t<key>RunAtLoad</key>\n"
              "\t<true/>\n"
              "\t<key>UserName</key>\n"
              "\t<string>root</string>\n"
              "\t<key>InitGroups</key>\n"
              "\t<true/>\n"
              "</dict>\n"
              "</plist>\n");
}

TEST(JobFile, ValuesAreCharacterDataAndAreNotSearchedForPlaceholders) {
    struct Case {
        std::string config;
        std::string written;
    };
    const Case cases[] = {
        {"/etc/R&D/<a>.toml", "/etc/R&amp;D/&lt;a&gt;.toml"},
        {"/etc/@user@/@app@.toml", "/etc/@user@/@app@.toml"},
        {"/etc/a@b@c", "/etc/a@b@c"},
        {"relative/conf.toml", "relative/conf.toml"},
    };
    for (const auto& c : cases) {
        const std::string text = job_file_text({"/opt/@config@/vortad", c.config, "svc&user"});
        EXPECT_NE(text.find("\t\t<string>" + c.written + "</string>\n"), std::string::npos) << c.config;
        EXPECT_NE(text.find("\t<string>/opt/@config@/vortad</string>\n"), std::string::npos);
        EXPECT_NE(text.find("\t<string>svc&amp;user</string>\n"), std::string::npos);
    }
}

TEST(JobFile, TheDirectoryIsTheSettingUnlessTheEnvironmentNamesOne) {
    ::unsetenv("VORTA_LAUNCH_DAEMONS_DIR");
    EXPECT_EQ(job_file(), std::filesystem::path(VORTA_LAUNCH_DAEMONS_DIR) / "com.tarvel.vortad.plist");
    ::setenv("VORTA_LAUNCH_DAEMONS_DIR", "/tmp/jobs", 1);
    EXPECT_EQ(job_file(), std::filesystem::path("/tmp/jobs/com.tarvel.vortad.plist"));
    ::unsetenv("VORTA_LAUNCH_DAEMONS_DIR");
}

TEST(ProgramPath, IsTheRunningProgram) {
    auto path = program_path();
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(path->filename(), "platform_test");
    EXPECT_TRUE(path->is_absolute());
}

TEST(Launchctl, OursBesideTheProgramElseTheSearchPath) {
    commons::testing::TempDir dir("launchctl");
    const auto program = dir / "vortad";
    const auto ours = dir / "launchctl";
    EXPECT_EQ(launchctl_beside(program), std::filesystem::path("launchctl")) << "none beside it";
    std::ofstream(ours) << "#!/bin/sh\n";
    ::chmod(ours.c_str(), 0644);
    // Root may execute a file without execute bits only when some bit is set: none is.
    EXPECT_EQ(launchctl_beside(program), std::filesystem::path("launchctl")) << "not executable";
    ::chmod(ours.c_str(), 0755);
    EXPECT_EQ(launchctl_beside(program), ours);
    std::filesystem::remove(ours);
    std::filesystem::create_directory(ours);
    EXPECT_EQ(launchctl_beside(program), std::filesystem::path("launchctl")) << "a directory of that name";
}

TEST(UnsafeProgram, AnyoneButRootWhoCanChangeTheProgramOrItsDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "the files must belong to root";
    commons::testing::TempDir dir("program");  // root's, mode 0700
    const auto program = dir / "vortad";
    std::ofstream(program) << "#!/bin/sh\n";
    struct Case {
        mode_t file_mode, dir_mode;
        uid_t file_owner;
        std::string reason;  // empty: safe
    };
    const Case cases[] = {
        {0755, 0755, 0, ""},
        {0700, 0711, 0, ""},
        {0775, 0755, 0, "the program " + program.string() + " can be written by users other than root (mode 0775)"},
        {0757, 0755, 0, "can be written by users other than root (mode 0757)"},
        {0755, 0775, 0, "the program's directory"},
        {0755, 01777, 0, "(mode 1777)"},
        {0755, 0755, 65534, "belongs to user id 65534, not to root"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(program.c_str(), c.file_mode), 0);
        ASSERT_EQ(::chown(program.c_str(), c.file_owner, 0), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), c.dir_mode), 0);
        const auto reason = unsafe_program(program);
        if (c.reason.empty()) {
            EXPECT_FALSE(reason) << *reason;
        } else {
            ASSERT_TRUE(reason) << c.reason;
            EXPECT_NE(reason->find(c.reason), std::string::npos) << *reason;
        }
    }
}

}  // namespace
}  // namespace platform::linux::service
