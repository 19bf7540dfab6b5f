/*
 * Checks how a launchd job becomes a systemd unit: the full text, the quoting of ExecStart, the
 * refusals with their messages, and systemd's own verdict on the result. Jobs come either from the
 * job file text of the service code, parsed back through the plist reader, or are built field by
 * field by a helper. The table tests give each job to unit_text and compare single lines found by
 * their key, or the whole error. The last test writes units to a temporary directory and runs
 * systemd-analyze on them, so it needs that tool and is skipped without it.
 */
#include "platform/linux/launchctl/unit.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "commons/spawn/spawn.h"
#include "commons/testing/support.h"
#include "platform/linux/service.h"

namespace platform::linux::launchctl {
namespace {

namespace fs = std::filesystem;

// Goes the whole way from job file text through the plist parser to a Job, so a change in any of
// the three steps shows in the tests that use it.
Job installed_job(const std::string& program, const std::string& config, const std::string& user) {
    auto plist = platform::plist::parse_plist(service::job_file_text({program, config, user}));
    EXPECT_TRUE(plist) << plist.error();
    auto job = job_from_plist(*plist);
    EXPECT_TRUE(job) << job.error();
    return *job;
}

// Program and arguments are separate because the first argument is the argv[0] the program sees,
// which may differ from its path. User name, InitGroups and exit timeout keep the defaults of Job,
// which the tables expect to give no User= line and TimeoutStopSec=20.
Job job_with(std::string program, std::vector<std::string> arguments) {
    Job job;
    job.label = "org.example.job";
    job.program = std::move(program);
    job.arguments = std::move(arguments);
    job.run_at_load = true;
    return job;
}

// The one line of the unit text that begins with the key, or "" when there is none.
std::string line_of(const std::string& text, std::string_view key) {
    std::istringstream lines(text);
    // rfind with position 0 matches only at the start of a line, so a key inside a value, such as
    // "User=" in an argument, is not taken for the setting.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key, 0) == 0) return line;
    return "";
}

TEST(LaunchctlUnit, TheJobThatInstallWritesRunsAtEveryBootAndIsNotStartedAgain) {
    const auto job = installed_job("/usr/local/bin/vortad", "/Library/vortad/vortad.toml", "root");
    ASSERT_EQ(unit_name(job).value_or(""), "com.tarvel.vortad.service");
    auto text = unit_text(job);
    ASSERT_TRUE(text) << text.error();
    // Comparing the whole text pins the order of the lines, the blank lines between sections and
    // the final newline. The first line matters beyond looks: unload recognises its own unit files
    // by it.
    EXPECT_EQ(*text,
              "# Written by launchctl from the launchd job com.tarvel.vortad; `launchctl unload` removes it.\n"
              "[Unit]\n"
              "Description=launchd job com.tarvel.vortad\n"
              "\n"
              "[Service]\n"
              "Type=exec\n"
              "ExecStart=/usr/local/bin/vortad run --service --config /Library/vortad/vortad.toml\n"
              "User=root\n"
              "KillMode=mixed\n"
              "TimeoutStopSec=20\n"
              "Restart=no\n"
              "StandardOutput=journal\n"
              "StandardError=journal\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
}

TEST(LaunchctlUnit, EachKeyOfTheJobAsSystemdReadsIt) {
    // The defaults of the last two fields describe a job that sets neither UserName nor
    // ExitTimeOut, so a row names them only where it differs.
    struct Case {
        std::string name;
        Job job;
        std::string exec_start;
        std::string user = "";
        std::string timeout = "TimeoutStopSec=20";
    };
    Job as_nobody = job_with("/bin/sleep", {"/bin/sleep", "10"});
    as_nobody.user_name = "nobody";
    // Needed for this row: the same user with InitGroups false is refused, as the next test shows.
    as_nobody.init_groups = true;
    Job root_without_groups = job_with("/bin/true", {"/bin/true"});
    root_without_groups.user_name = "root";
    Job quick = job_with("/bin/true", {"/bin/true"});
    // Zero must be written out as 0; treating it as "not set" would give the default of 20
    // seconds.
    quick.exit_timeout = 0;
    Job patient = job_with("/bin/true", {"/bin/true"});
    // systemd keeps time spans as 64-bit microseconds. This many seconds times 1,000,000 does not
    // fit there, so the unit has to say infinity.
    patient.exit_timeout = std::numeric_limits<std::int64_t>::max();
    // The expected lines are raw strings, so a backslash in them is a character of the unit file:
    // the newline byte in "line\nend" must come out as the four characters \x0a. "50% off" becomes
    // "50%% off" because a single % starts a specifier. The ":" before the program turns off
    // variable substitution for the whole command, which keeps $HOME literal. "-x" is quoted as
    // the program, where a leading "-" is a prefix to systemd, but "-y" stays plain as an
    // argument.
    const Case cases[] = {
        {"each word that is not plain is quoted",
         job_with("/opt/R&D tools/run", {"/opt/R&D tools/run", "a b", "say \"hi\"", "C:\\dir", "", ";", "it's", "#"}),
         R"(ExecStart="/opt/R&D tools/run" "a b" "say \"hi\"" "C:\\dir" "" ";" "it's" "#")"},
        {"specifiers are doubled, quoted or not", job_with("/bin/echo", {"/bin/echo", "100%", "50% off"}),
         R"(ExecStart=/bin/echo "100%%" "50%% off")"},
        {"a $ reaches the program as it is", job_with("/opt/$bin/x", {"/opt/$bin/x", "$HOME", "${USER}"}),
         R"(ExecStart=:"/opt/$bin/x" "$HOME" "${USER}")"},
        {"control characters and bytes that are not UTF-8 as escapes, UTF-8 as it is",
         job_with("/bin/echo", {"/bin/echo", "line\nend\t", "caf\xc3\xa9", "caf\xe9"}),
         R"(ExecStart=/bin/echo "line\x0aend\x09" "café" "caf\xe9")"},
        {"an argv[0] of its own", job_with("/usr/bin/python3", {"python3", "-m", "http.server"}),
         "ExecStart=@/usr/bin/python3 python3 -m http.server"},
        {"a bare name from systemd's search path", job_with("sleep", {"sleep", "10"}), "ExecStart=sleep 10"},
        {"a program whose first character is a prefix of systemd's", job_with("-x", {"-x", "-y"}),
         R"(ExecStart="-x" -y)"},
        {"UserName", as_nobody, "ExecStart=/bin/sleep 10", "User=nobody"},
        {"root keeps no groups either way", root_without_groups, "ExecStart=/bin/true", "User=root"},
        {"ExitTimeOut 0 waits for ever, as in launchd", quick, "ExecStart=/bin/true", "", "TimeoutStopSec=0"},
        {"ExitTimeOut beyond systemd's clock", patient, "ExecStart=/bin/true", "", "TimeoutStopSec=infinity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = unit_text(c.job);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(line_of(*text, "ExecStart="), c.exec_start);
        // For a row without a user this demands that the unit has no User= line at all, since
        // line_of gives "" for a missing key.
        EXPECT_EQ(line_of(*text, "User="), c.user);
        EXPECT_EQ(line_of(*text, "TimeoutStopSec="), c.timeout);
        EXPECT_EQ(line_of(*text, "Restart="), "Restart=no");
        EXPECT_EQ(line_of(*text, "WantedBy="), "WantedBy=multi-user.target");
    }
}

TEST(LaunchctlUnit, RefusesWhatSystemdWouldRunOtherwise) {
    struct Case {
        Job job;
        std::string error;
    };
    // Everything but the label is acceptable, so the label alone can cause the refusal.
    const auto labelled = [](std::string label) {
        Job job = job_with("/bin/true", {"/bin/true"});
        job.label = std::move(label);
        return job;
    };
    const auto as_user = [](std::string user, bool init_groups) {
        Job job = job_with("/bin/true", {"/bin/true"});
        job.user_name = std::move(user);
        job.init_groups = init_groups;
        return job;
    };
    // Begins with the quote that closes the program's name, so each row adds only the opening part
    // and the path. The path appears in the message unescaped, even with a newline or quotes in
    // it.
    const std::string not_runnable =
        "\": it takes a bare name or an absolute path without \".\", \"..\" or empty parts, and neither quotes, "
        "backslashes nor control characters";
    // The long label sits just past the limit: 248 characters plus the 8 of ".service" make 256,
    // one more than the 255 allowed.
    const Case cases[] = {
        {labelled("org.example job"), "the Label \"org.example job\" cannot name a systemd unit"},
        {labelled("org.example@1"), "the Label \"org.example@1\" cannot name a systemd unit"},
        {labelled("a\\x2d"), "the Label \"a\\x2d\" cannot name a systemd unit"},
        {labelled("-org.example"), "the Label \"-org.example\" cannot name a systemd unit"},
        {labelled(".hidden"), "the Label \".hidden\" cannot name a systemd unit"},
        {labelled(std::string(248, 'a')), "the Label \"" + std::string(248, 'a') + "\" cannot name a systemd unit"},
        {job_with("bin/tool", {"bin/tool"}), "systemd cannot run the program \"bin/tool" + not_runnable},
        {job_with("/usr/../bin/x", {"/usr/../bin/x"}), "systemd cannot run the program \"/usr/../bin/x" + not_runnable},
        {job_with("/usr//bin/x", {"/usr//bin/x"}), "systemd cannot run the program \"/usr//bin/x" + not_runnable},
        {job_with("/bin/./x", {"/bin/./x"}), "systemd cannot run the program \"/bin/./x" + not_runnable},
        {job_with("/usr/bin/", {"/usr/bin/"}), "systemd cannot run the program \"/usr/bin/" + not_runnable},
        {job_with("/bin/x\n", {"/bin/x\n"}), "systemd cannot run the program \"/bin/x\n" + not_runnable},
        {job_with("/opt/\"q\"/x", {"x"}), "systemd cannot run the program \"/opt/\"q\"/x" + not_runnable},
        {job_with("/opt/it's/x", {"x"}), "systemd cannot run the program \"/opt/it's/x" + not_runnable},
        {job_with("C:\\x", {"x"}), "systemd cannot run the program \"C:\\x" + not_runnable},
        {as_user("print&scan", true), "systemd does not take the user name \"print&scan\""},
        {as_user("1000", true), "systemd does not take the user name \"1000\""},
        {as_user("", true), "systemd does not take the user name \"\""},
        {as_user("nobody", false), "systemd gives nobody all its groups, which InitGroups false does not"},
    };
    for (const auto& c : cases) {
        // Bad labels are tested through unit_text as well, so it must refuse them itself and not
        // leave that to unit_name.
        auto text = unit_text(c.job);
        ASSERT_FALSE(text) << c.error;
        EXPECT_EQ(text.error(), c.error);
    }
    // The other side of the limit: 247 plus 8 is exactly 255 and is accepted.
    EXPECT_EQ(unit_name(labelled(std::string(247, 'a'))).value_or(""), std::string(247, 'a') + ".service");
}

// systemd's own reader of unit files takes what we write: no warning, and the program found where the quoted
// ExecStart names it.
TEST(LaunchctlUnit, SystemdAnalyzeVerifiesTheUnits) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    commons::testing::TempDir dir("launchctl-unit");
    // The directory name holds characters that mean something in a unit file: space, %, $, ; and
    // #. An error in quoting would make systemd look for another path.
    const fs::path place = dir / "R&D 100% $HOME ;#~";
    fs::create_directories(place);
    const fs::path program = place / "vor tad";
    // verify looks for the program on disk, so a real executable has to stand at the awkward path.
    fs::copy_file("/bin/true", program);
    fs::create_directories(dir / "units");

    // argv[0] differs from the program's path, which brings in the "@" form together with the
    // escapes and an empty last argument.
    Job own_argv0 = job_with(program.string(),
                             {"vortad", "$1", "50%", "line\nend", "caf\xe9", "say \"hi\"", "C:\\dir", "it's", ""});
    Job missing = job_with((place / "missing").string(), {(place / "missing").string()});
    struct Case {
        std::string name;
        Job job;
        bool valid;
    };
    const Case cases[] = {
        {"the job install writes", installed_job(program.string(), (place / "vortad.toml").string(), "root"), true},
        {"an argv[0] of its own and escapes", own_argv0, true},
        {"a program that is not there", missing, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = unit_text(c.job);
        ASSERT_TRUE(text) << text.error();
        // systemd takes a unit's name from its file name, so the file must be called what
        // unit_name says.
        const fs::path unit = dir / "units" / *unit_name(c.job);
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before systemd-analyze reads it.
        std::ofstream(unit) << *text;
        auto verified = commons::spawn::run("/usr/bin/systemd-analyze", {"verify", "--man=no", unit.string()});
        ASSERT_TRUE(verified) << verified.error().message();
        if (c.valid) {
            EXPECT_TRUE(verified->status.success()) << verified->status.display_text();
            // A unit can pass with warnings, so success alone is not enough: both outputs must be
            // empty too.
            EXPECT_EQ(verified->stdout_bytes + verified->stderr_bytes, "") << *text;
        } else {
            // Looks for the reason in the message, so that a unit rejected for some other fault
            // does not pass as the expected failure.
            EXPECT_NE(verified->stderr_bytes.find("is not executable"), std::string::npos) << verified->stderr_bytes;
        }
    }
}

}  // namespace
}  // namespace platform::linux::launchctl
