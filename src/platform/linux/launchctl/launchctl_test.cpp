/*
 * Drives load and unload against a fake Host that records what it is asked to do, so both roads
 * are checked without systemctl or a real job process. The fixture writes a job file into a
 * temporary directory, and each test builds a host with the road it wants. A test then compares
 * three things: the error text, the recorded calls and what is left in the unit directory. Since
 * the recorded calls accumulate over a host's life, later assertions in a test cover the earlier
 * commands too.
 */
#include "platform/linux/launchctl/launchctl.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "platform/linux/launchctl/unit.h"
#include "platform/linux/service.h"

namespace platform::linux::launchctl {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;

// systemd, or its absence, as launchctl sees it: the systemctl calls it is asked for and the jobs handed to
// the supervisor, with a unit directory of the test's own.
class FakeHost final : public Host {
public:
    // Creating the directory here lets a test put a unit there before load, or ask whether it is
    // empty. An existing directory is no error, so several hosts can share one.
    FakeHost(bool booted, fs::path units) : booted_(booted), units_(std::move(units)) {
        fs::create_directories(units_);
    }

    bool systemd_booted() override { return booted_; }
    Outcome systemctl(const std::vector<std::string>& args) override {
        // Recorded before the failure is decided, so a failing command shows up in calls as well.
        calls.push_back(args);
        // Compares the command word alone: with failing set to "enable", a following "disable" or
        // "daemon-reload" still succeeds. The arguments must not be empty, as front() needs an
        // element.
        if (args.front() == failing) return commons::Err{std::string("Job for x failed.")};
        return {};
    }
    fs::path unit_directory() override { return units_; }
    Outcome supervise(const Job& job) override {
        supervised.push_back(job.label);
        return {};
    }
    Outcome unsupervise(const Job& job) override {
        unsupervised.push_back(job.label);
        return {};
    }

    std::string failing;  // the systemctl command that fails
    Calls calls;
    std::vector<std::string> supervised, unsupervised;

private:
    bool booted_;
    fs::path units_;
};

// A file that cannot be opened reads as empty text, so a comparison with expected content fails
// rather than throws.
std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LaunchctlCommands : public ::testing::Test {
protected:
    LaunchctlCommands() {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test loads it.
        std::ofstream(job_file) << service::job_file_text(
            {"/usr/local/bin/vortad", "/Library/vortad/vortad.toml", "root"});
    }

    // Must stay declared before the two paths, which are built from it in declaration order.
    commons::testing::TempDir dir{"launchctl"};
    const fs::path job_file = dir / "com.tarvel.vortad.plist";
    const fs::path unit = dir / "units" / "com.tarvel.vortad.service";
};

TEST_F(LaunchctlCommands, WithoutSystemdTheSupervisorRunsTheJob) {
    FakeHost host(false, dir / "units");
    ASSERT_TRUE(load(job_file, host));
    ASSERT_TRUE(unload(job_file, host));
    EXPECT_EQ(host.supervised, std::vector<std::string>{"com.tarvel.vortad"});
    EXPECT_EQ(host.unsupervised, std::vector<std::string>{"com.tarvel.vortad"});
    EXPECT_EQ(host.calls, Calls{});
    EXPECT_FALSE(fs::exists(unit));
}

TEST_F(LaunchctlCommands, WithSystemdTheJobIsAUnitEnabledAndStartedThenStoppedAndRemoved) {
    FakeHost host(true, dir / "units");
    const mode_t mask = ::umask(077);  // the unit is systemd's to read whatever the caller's mask
    auto loaded = load(job_file, host);
    ::umask(mask);
    // The mask belongs to the whole process and is restored before this assertion, which returns
    // from the test when it fails.
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(host.calls, (Calls{{"enable", "--now", "com.tarvel.vortad.service"}}));
    const auto job = read_job(job_file);
    ASSERT_TRUE(job);
    EXPECT_EQ(read(unit), *unit_text(*job));
    struct stat st {};
    ASSERT_EQ(::stat(unit.c_str(), &st), 0);
    // 07777 drops the file type and keeps the permission and special bits. Under mask 077 a plain
    // creation with 0644 would leave 0600.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    auto again = load(job_file, host);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "com.tarvel.vortad: service already loaded");
    // Still the one call of the first load: the refused load asked systemctl for nothing.
    EXPECT_EQ(host.calls.size(), 1u);

    auto unloaded = unload(job_file, host);
    ASSERT_TRUE(unloaded) << unloaded.error();
    EXPECT_EQ(host.calls, (Calls{{"enable", "--now", "com.tarvel.vortad.service"},
                                 {"disable", "--now", "com.tarvel.vortad.service"},
                                 {"daemon-reload"}}));
    EXPECT_FALSE(fs::exists(unit));
    auto not_loaded = unload(job_file, host);
    ASSERT_FALSE(not_loaded);
    EXPECT_EQ(not_loaded.error(), "Could not find specified service");
    EXPECT_TRUE(host.supervised.empty() && host.unsupervised.empty());
}

TEST_F(LaunchctlCommands, AUnitThatDoesNotStartIsNotLoaded) {
    FakeHost host(true, dir / "units");
    host.failing = "enable";
    auto loaded = load(job_file, host);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "com.tarvel.vortad: Job for x failed.");
    // The failed enable is undone: the unit is disabled, its file removed and systemd told to
    // reread its units.
    EXPECT_EQ(host.calls, (Calls{{"enable", "--now", "com.tarvel.vortad.service"},
                                 {"disable", "--now", "com.tarvel.vortad.service"},
                                 {"daemon-reload"}}));
    EXPECT_FALSE(fs::exists(unit));
}

TEST_F(LaunchctlCommands, AJobThatDoesNotStopStaysLoaded) {
    FakeHost host(true, dir / "units");
    ASSERT_TRUE(load(job_file, host));
    // Set after the load, so that its enable succeeds and the unload is what fails.
    host.failing = "disable";
    auto unloaded = unload(job_file, host);
    ASSERT_FALSE(unloaded);
    EXPECT_EQ(unloaded.error(), "com.tarvel.vortad: Job for x failed.");
    EXPECT_TRUE(fs::exists(unit));
}

TEST_F(LaunchctlCommands, AUnitOfThatNameNotWrittenByLaunchctlIsLeftAlone) {
    FakeHost host(true, dir / "units");
    const std::string theirs = "[Service]\nExecStart=/usr/local/bin/their-vortad\n";
    std::ofstream(unit) << theirs;
    const std::string error = "com.tarvel.vortad: " + unit.string() + " was not written by launchctl";
    auto loaded = load(job_file, host);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), error);
    auto unloaded = unload(job_file, host);
    ASSERT_FALSE(unloaded);
    EXPECT_EQ(unloaded.error(), error);
    // Neither refusal may alter the file, so its content is compared and not just its existence.
    EXPECT_EQ(read(unit), theirs);
    EXPECT_EQ(host.calls, Calls{});
}

// The checks of the job come before either road, and end the command the same on both.
TEST_F(LaunchctlCommands, WhatNeitherRoadLoads) {
    // Supplies a valid Label around the body, so that a case differs just in the keys under test.
    const auto job_text = [](std::string_view body) {
        return "<plist version=\"1.0\"><dict><key>Label</key><string>org.example.job</string>" + std::string(body) +
               "</dict></plist>";
    };
    struct Case {
        std::string file;
        std::string error;  // after the job file's path, when it starts with ": "
    };
    const Case cases[] = {
        {job_text("<key>Program</key><string>/bin/true</string>"),
         ": only jobs that run at load (RunAtLoad) can be loaded"},
        {job_text("<key>Program</key><string>/bin/true</string><key>RunAtLoad</key><true/>"
                  "<key>UserName</key><string>vorta-no-such-user</string>"),
         "org.example.job: no user named vorta-no-such-user"},
        {"Label = x\n", ": line 1: an element was expected"},
    };
    for (const bool booted : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file);
            // A new host per case starts with empty records, while the unit directory is shared
            // and checked once at the end.
            FakeHost host(booted, dir / "units");
            const fs::path file = dir / "job.plist";
            std::ofstream(file) << c.file;
            auto loaded = load(file, host);
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error(), c.error.rfind(": ", 0) == 0 ? file.string() + c.error : c.error);
            EXPECT_EQ(host.calls, Calls{});
            EXPECT_TRUE(host.supervised.empty());
        }
        FakeHost host(booted, dir / "units");
        auto absent = load(dir / "absent.plist", host);
        ASSERT_FALSE(absent);
        EXPECT_EQ(absent.error(), (dir / "absent.plist").string() + ": No such file or directory");
    }
    EXPECT_TRUE(fs::is_empty(dir / "units"));
}

TEST_F(LaunchctlCommands, AJobSystemdCannotRunIsRefusedBeforeAnyUnit) {
    FakeHost host(true, dir / "units");
    // Replaces the fixture's job file. The program has a slash but does not begin with one, so it
    // is neither a bare name nor an absolute path, and unit_text refuses it.
    std::ofstream(job_file) << service::job_file_text({"vortad/../vortad", "/etc/vortad.toml", "root"});
    auto loaded = load(job_file, host);
    ASSERT_FALSE(loaded);
    // Compares the beginning alone, as the message goes on to list the forms systemd accepts.
    EXPECT_EQ(loaded.error().rfind(job_file.string() + ": systemd cannot run the program \"vortad/../vortad\"", 0), 0u)
        << loaded.error();
    EXPECT_TRUE(fs::is_empty(dir / "units"));
    EXPECT_EQ(host.calls, Calls{});
}

}  // namespace
}  // namespace platform::linux::launchctl
