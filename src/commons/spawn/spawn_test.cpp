/*
 * Runs real children, for the greater part small sh scripts, and checks what comes back, what the
 * child itself can see, and the records logged under kLogTarget. Tests of text and error messages
 * go through exec or exec_within; those that need the raw status, separate streams or options call
 * run or start. A LogCapture has to exist before the call whose records it is to hold. Some tests
 * change state of the whole process (environment variables, the action of SIGPIPE, user ids), so
 * they count on no other test running in the same process at the same time.
 */
#include "commons/spawn/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commons/testing/support.h"

namespace commons::spawn {
namespace {

using commons::testing::LogCapture;

TEST(Exec, FinishedChildrenBecomeTextOrAnErrorWithTheirStandardError) {
    struct Case {
        const char* script;
        bool ok;
        std::string text;  // standard output, or the error's message
        // The records expected after the leading trace record, in order, each as level|message.
        std::vector<std::string> warnings;
    };
    // The shell's printf turns \377 into the byte 0xFF, which is not valid UTF-8 and comes back as
    // EF BF BD (U+FFFD). The expected literal is split before "b" because the compiler would
    // otherwise read that letter as one more hex digit of \xBD. In the "echo dropped" row the
    // error carries the standard error text alone, and $$ in the last row is the shell's own id,
    // so it kills itself.
    const Case cases[] = {
        {"exit 0", true, "", {}},
        {"printf 'a\\377b'",
         true,
         "a\xEF\xBF\xBD"
         "b",
         {}},
        {"printf word >&2; exit 3", false, "word", {"warn|Exec error: exit status: 3", "warn|Stderr: word"}},
        {"exit 3", false, "exit status: 3", {"warn|Exec error: exit status: 3", "warn|Stderr: "}},
        {"echo dropped; printf 'bad\\377' >&2; exit 1",
         false,
         "bad\xEF\xBF\xBD",
         {"warn|Exec error: exit status: 1", "warn|Stderr: bad\xEF\xBF\xBD"}},
        {"kill -9 $$", false, "signal: 9 (SIGKILL)", {"warn|Exec error: signal: 9 (SIGKILL)", "warn|Stderr: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // A new capture for each case keeps the records of earlier cases out of the comparison.
        LogCapture log;
        auto result = exec("sh", {"-c", c.script});
        ASSERT_EQ(result.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*result, c.text);
        } else {
            EXPECT_FALSE(result.error().is_os());
            EXPECT_EQ(result.error().message(), c.text);
        }
        auto lines = log.lines_of(kLogTarget);
        // Stops the test here because front() and begin() + 1 below are undefined on an empty
        // vector.
        ASSERT_FALSE(lines.empty());
        // rfind with position 0 can match only at the start, so this is a prefix test. The prefix
        // ends at the script's opening quote because the record escapes quotes and backslashes
        // inside the script.
        EXPECT_EQ(lines.front().rfind("trace|Exec: sh [\"-c\", \"", 0), 0u) << lines.front();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.warnings);
    }
}

TEST(Exec, WithinATimeLimitAChildStillRunningIsEndedAndAnError) {
    using std::chrono::milliseconds;
    struct Case {
        const char* script;
        milliseconds limit;
        // Holds either outcome; the error is a plain string since just the message is compared.
        commons::Result<std::string, std::string> expected;  // standard output, or the error's message
        std::vector<std::string> warnings;
    };
    // The first script outlasts its 100 ms by far, while the 60-second limits are far above what
    // the other two need, so machine load should not decide a case. An ended child logs one
    // warning, without the "Stderr: " record that an ordinary failure adds.
    const Case cases[] = {
        {"sleep 60",
         milliseconds(100),
         commons::Err{std::string("sh did not end within 100 ms")},
         {"warn|Exec error: sh did not end within 100 ms"}},
        {"echo done", milliseconds(60'000), std::string("done\n"), {}},
        {"exit 3",
         milliseconds(60'000),
         commons::Err{std::string("exit status: 3")},
         {"warn|Exec error: exit status: 3", "warn|Stderr: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        LogCapture log;
        auto result = exec_within("sh", {"-c", c.script}, c.limit);
        // Once both sides agree on success or failure, reading the value or the error of either
        // one below is valid.
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (result) {
            EXPECT_EQ(*result, *c.expected);
        } else {
            EXPECT_EQ(result.error().message(), c.expected.error());
        }
        auto lines = log.lines_of(kLogTarget);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.warnings);
    }
}

TEST(Exec, TheTraceRecordQuotesEachArgument) {
    LogCapture log;
    // What follows the script "exit 0" becomes the shell's $0, $1 and so on, which the script
    // never uses, so arbitrary text can be passed and the child still succeeds.
    ASSERT_TRUE(exec("sh", {"-c", "exit 0", "say \"hi\"", "back\\slash", "line\nfeed"}));
    EXPECT_EQ(
        log.lines_of(kLogTarget),
        std::vector<std::string>{R"(trace|Exec: sh ["-c", "exit 0", "say \"hi\"", "back\\slash", "line\nfeed"])"});
}

TEST(Exec, TheTraceRecordMasksTheValuesOfSecretOptions) {
    struct Case {
        std::vector<std::string> args;
        std::string shown;
    };
    // The rows cover a value after "=", a value in the next argument (masked whole, space
    // included), an empty value that still shows as ****, and names with underscores or capitals.
    // The final "--api-key" has no argument after it, so there is nothing to mask.
    const Case cases[] = {
        {{"register", "--api-key=k-1", "--address=print.example"},
         R"(["register", "--api-key=****", "--address=print.example"])"},
        {{"--password", "pass word", "--keystore", "/k.p12"}, R"(["--password", "****", "--keystore", "/k.p12"])"},
        {{"--keystore-password=", "--refresh_token=t", "--API-KEY=K"},
         R"(["--keystore-password=****", "--refresh_token=****", "--API-KEY=****"])"},
        // Short options and words are not looked at: no option of a tool we start passes a secret so.
        {{"-w", "secret", "password=p", "--api-key"}, R"(["-w", "secret", "password=p", "--api-key"])"},
    };
    for (const auto& c : cases) {
        // Checks the text alone, with no child started; the exec below checks that the logged
        // record is masked in the same way.
        EXPECT_EQ(command_text("vortad", c.args), "vortad " + c.shown);
        LogCapture log;
        // The extra "sh" fills $0, so the case's options become positional parameters and the
        // shell does not take them as its own options.
        std::vector<std::string> args{"-c", "exit 0", "sh"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(exec("sh", args));
        // substr(1) drops the opening bracket of the expected list, because the three fixed
        // arguments come first inside the same brackets.
        EXPECT_EQ(log.lines_of(kLogTarget),
                  std::vector<std::string>{"trace|Exec: sh [\"-c\", \"exit 0\", \"sh\", " + c.shown.substr(1)});
    }
}

TEST(Exec, TheCallersVariablesJoinTheChildsEnvironment) {
    ::setenv("VORTA_SPAWN_REPLACED", "parent", 1);
    LogCapture log;
    // Each variable shows one rule: the first is new to the child, the second replaces the
    // parent's value, and LANG is given but must stay "C".
    auto env = exec("sh", {"-c", "printf '%s|%s|%s' \"$VORTA_SPAWN_GIVEN\" \"$VORTA_SPAWN_REPLACED\" \"$LANG\""},
                    {{"VORTA_SPAWN_GIVEN", "k 1"}, {"VORTA_SPAWN_REPLACED", "child"}, {"LANG", "de_DE.UTF-8"}});
    ::unsetenv("VORTA_SPAWN_REPLACED");
    ASSERT_TRUE(env) << env.error().message();
    EXPECT_EQ(*env, "k 1|child|C") << "the locale stays neutral";
    // The script names the variables but not their values, so "k 1" could reach a record only from
    // the environment.
    for (const auto& line : log.lines_of(kLogTarget))
        EXPECT_EQ(line.find("k 1"), std::string::npos) << "the environment is not logged: " << line;
}

TEST(Exec, AProgramThatCannotStartGivesTheSystemErrorAndNoWarning) {
    commons::testing::TempDir dir("spawn");
    const auto not_executable = dir / "tool";
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the mode changes and the file is run. Mode 0644 has no execute bit, which makes the
    // start fail even for root.
    std::ofstream(not_executable) << "#!/bin/sh\n";
    ::chmod(not_executable.c_str(), 0644);
    struct Case {
        std::string program;
        std::errc error;
    };
    // A bare name is looked up on PATH and a name with a slash is used as a path; an empty name
    // must fail like a missing file.
    const Case cases[] = {
        {"vorta-no-such-tool", std::errc::no_such_file_or_directory},
        {"/nonexistent/tool", std::errc::no_such_file_or_directory},
        {"", std::errc::no_such_file_or_directory},
        {not_executable.string(), std::errc::permission_denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        LogCapture log;
        auto result = exec(c.program, {"-v"});
        ASSERT_FALSE(result);
        ASSERT_TRUE(result.error().is_os());
        // Equality of error codes compares the category as well as the number, hence the explicit
        // system_category.
        EXPECT_EQ(result.error().os_code(), std::error_code(static_cast<int>(c.error), std::system_category()));
        EXPECT_EQ(log.lines_of(kLogTarget).size(), 1u) << "only the trace record";
    }
}

TEST(Exec, ChildEnvironmentIsLocaleNeutral) {
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    ::setenv("SOFTWARE", "something", 1);
    ::setenv("VORTA_SPAWN_KEPT", "1", 1);
    auto env = exec("env", {});
    ::unsetenv("SOFTWARE");
    ::unsetenv("VORTA_SPAWN_KEPT");
    ASSERT_TRUE(env) << env.error().message();
    std::vector<std::string> seen;
    // Splits the output of env into lines and keeps the four variables of interest in the order
    // the child has them.
    for (std::size_t start = 0; start < env->size();) {
        const auto end = env->find('\n', start);
        const std::string line = env->substr(start, end - start);
        if (line.rfind("LANG=", 0) == 0 || line.rfind("LC_ALL=", 0) == 0 || line.rfind("SOFTWARE=", 0) == 0 ||
            line.rfind("VORTA_SPAWN_KEPT=", 0) == 0)
            seen.push_back(line);
        // Needed for a last line without a newline: npos + 1 wraps to 0 and the loop would start
        // over without end.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The exact list also fails on a duplicate, such as the parent's LANG left beside the fixed
    // one, and it requires SOFTWARE to be present but empty, not absent.
    EXPECT_EQ(seen, (std::vector<std::string>{"VORTA_SPAWN_KEPT=1", "LANG=C", "LC_ALL=C", "SOFTWARE="}));
}

TEST(Exec, StandardInputIsAtEndAndBothStreamsDrainTogether) {
    // cat ends at once only if its input is at end of file; "not run" tells a failed call from the
    // empty output expected.
    EXPECT_EQ(exec("cat", {}).value_or("not run"), "");
    // Each stream gets far more than a pipe holds: reading one after the other would stall the child.
    auto result = exec("sh", {"-c",
                              "head -c 1000000 /dev/zero | tr '\\0' e >&2; head -c 1000000 /dev/zero | tr '\\0' o; "
                              "head -c 1000000 /dev/zero | tr '\\0' e >&2"});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, std::string(1000000, 'o'));

    // run reports a non-zero exit as a value with its status, where exec would make it an error.
    auto output = run("sh", {"-c", "printf out; printf err >&2; exit 4"});
    ASSERT_TRUE(output);
    EXPECT_EQ(output->stdout_bytes, "out");
    EXPECT_EQ(output->stderr_bytes, "err");
    EXPECT_EQ(output->status.code(), 4);
}

TEST(Exec, ChildrenStartWithTheDefaultActionOfABrokenPipe) {
    // The service ignores SIGPIPE; a tool that writes into a closed pipe must still end as it would alone.
    struct sigaction ignore {
    }, before{};
    // An ignored signal stays ignored across execve, unlike a handler, so without a reset by the
    // runner the child would inherit this.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    auto status = exec("sh", {"-c", "grep '^SigIgn:' /proc/self/status"});
    ::sigaction(SIGPIPE, &before, nullptr);
    // The earlier action is restored before this assertion, which can leave the test early.
    ASSERT_TRUE(status) << status.error().message();
    // SigIgn is a hexadecimal mask in which bit n - 1 stands for signal n: SIGPIPE is 13, so its
    // bit is 0x1000.
    const auto mask = std::stoull(status->substr(status->find(':') + 1), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << *status;
}

// Runs `id` with the option in a child and returns its answer.
std::string child_id(const char* option) {
    // The newline that id prints is kept, so an answer looks like "0\n"; a failed start or exit
    // gives "failed".
    return exec("id", {option}).value_or("failed");
}

TEST(Exec, AnEffectiveRootCallerGivesTheChildRealRootAndOthersKeepTheirIds) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change its own ids";
    // Real user nobody, effective root: the case of a program started with administrator rights.
    ASSERT_EQ(::setresuid(65534, 0, 0), 0);
    const std::string real_as_root = child_id("-ru");
    const std::string effective_as_root = child_id("-u");
    // Effective user nobody: the child keeps both ids as they are.
    ASSERT_EQ(::setresuid(0, 65534, 0), 0);
    const std::string real_as_nobody = child_id("-ru");
    const std::string effective_as_nobody = child_id("-u");
    // The saved user id stayed 0 in both steps above, which is what permits the return to root. It
    // happens before the expectations, so that a mismatch is reported with the ids back in place.
    ASSERT_EQ(::setresuid(0, 0, 0), 0);

    EXPECT_EQ(real_as_root, "0\n");
    EXPECT_EQ(effective_as_root, "0\n");
    EXPECT_EQ(real_as_nobody, "0\n");
    EXPECT_EQ(effective_as_nobody, "65534\n");
}

// Whether a process has ended (gone, or a zombie nobody has waited for yet).
bool has_ended_now(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The line reads like "42 (sleep) S 1 ...". The program name may itself contain spaces and
    // parentheses, so the state is found from the last ")": here at index 9, with the state two
    // further on at 11.
    const char state = line.at(line.rfind(')') + 2);
    return state == 'Z' || state == 'X';
}

// The same, allowing the kernel a moment: a SIGKILL sent to a group is delivered, not waited for, so a process
// of it may still be on its way out on a loaded machine when the runner returns.
bool has_ended(const std::string& pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The state is tested before the deadline, so a process that has already ended returns true
    // without a sleep.
    while (!has_ended_now(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A final newline adds no empty entry: "12\n34\n" gives two lines, so each one is a process id.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(Run, TheTimeLimitEndsTheChildsWholeGroupAndAnEndedChildTakesWhatItLeftRunning) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        const char* script;  // prints the process ids of what it leaves running
        milliseconds limit;
        bool timed_out;
        std::optional<int> signal;  // that ended the shell, or none for a normal exit
    };
    // In the first two rows wait keeps the shell alive until the limit. The third shell exits at
    // once, but its sleep still holds the output pipe open; the run must neither wait for that
    // sleep nor leave it alive.
    const Case cases[] = {
        {"ended at the limit", "sleep 60 & echo $!; sleep 60 & echo $!; wait", milliseconds(200), true, SIGTERM},
        // The shell's children inherit the ignored SIGTERM: only SIGKILL ends them.
        {"killed after the grace", "trap '' TERM; sleep 60 & echo $!; wait", milliseconds(200), true, SIGKILL},
        {"a child that ends leaves nothing", "sleep 60 & echo $!; exit 0", milliseconds(60'000), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.time_limit = c.limit;
        // Shortens the default of two seconds; the shell that ignores SIGTERM is killed about 400
        // ms after the start, 200 for the limit and 200 for the grace.
        options.kill_grace = milliseconds(200);
        auto output = run("sh", {"-c", c.script}, options);
        ASSERT_TRUE(output) << output.error().message();
        EXPECT_EQ(output->timed_out, c.timed_out);
        EXPECT_EQ(output->status.signal(), c.signal) << output->status.display_text();
        const auto pids = lines_of(output->stdout_bytes);
        // Without a process id the loop below would check nothing and pass.
        ASSERT_FALSE(pids.empty());
        for (const auto& pid : pids)
            EXPECT_TRUE(has_ended(pid)) << pid;
    }
}

TEST(Run, TheChildGetsItsLimitsAndDescriptorsAndNothingElseOfTheCaller) {
    commons::testing::TempDir dir("spawn");
    std::ofstream(dir / "in") << "document";
    std::ofstream(dir / "extra") << "extra";
    const int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    const int extra = ::open((dir / "extra").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int leaked = ::open((dir / "in").c_str(), O_RDONLY);  // not close-on-exec: the caller forgot
    // open returns -1 on failure, so the smallest of the four shows whether one failed.
    ASSERT_GE(std::min({in, extra, out, leaked}), 0);

    RunOptions options;
    options.stdin_fd = in;
    // The order sets the numbers: out becomes the child's 3 and extra its 4, as the script
    // expects.
    options.extra_fds = {out, extra};
    // ulimit reports in other units: 4 << 30 bytes are 4194304 KiB, and 1 << 20 bytes are 2048
    // blocks of 512.
    options.limits = {.address_space = 4ull << 30, .cpu_seconds = 7, .file_size = 1 << 20, .core_size = 0};
    // Standard input and descriptor 4 are copied to the output without a newline between them,
    // hence "documentextra". The /proc test looks in the shell's own table for the descriptor the
    // caller left inheritable.
    const std::string script =
        "ulimit -v; ulimit -t; ulimit -f; ulimit -c; cat; cat <&4; printf written >&3; "
        "[ -e /proc/$$/fd/" +
        std::to_string(leaked) + " ] && echo leaked; exit 0";
    auto output = run("sh", {"-c", script}, options);
    for (int fd : {in, extra, out, leaked})
        ::close(fd);
    ASSERT_TRUE(output) << output.error().message();
    EXPECT_EQ(output->stdout_bytes, "4194304\n7\n2048\n0\ndocumentextra") << "KiB, seconds, 512-byte blocks";
    std::ifstream written(dir / "out");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "written");
}

TEST(Start, AChildStartedAheadWaitsForItsWorkAndGoesWhenDropped) {
    int work[2];
    ASSERT_EQ(::pipe2(work, O_CLOEXEC), 0);
    RunOptions options;
    options.stdin_fd = work[0];
    options.time_limit = std::chrono::seconds(60);
    auto ready = start("sh", {"-c", "read job; echo \"did $job\""}, options);
    ASSERT_TRUE(ready) << ready.error().message();
    ::close(work[0]);
    // Until this line arrives the child is blocked in read, so it was started before its work
    // existed.
    ASSERT_EQ(::write(work[1], "print\n", 6), 6);
    ::close(work[1]);
    // wait can be called only on an rvalue, so the move marks that the child is used up here.
    auto done = std::move(*ready).wait(options);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->stdout_bytes, "did print\n");

    std::string pid;
    {
        auto dropped = start("sleep", {"60"}, options);
        ASSERT_TRUE(dropped);
        // The id is copied out because the Child is destroyed at the end of this block, which is
        // the event under test.
        pid = std::to_string(dropped->pid());
        EXPECT_FALSE(has_ended_now(pid));
    }
    // A killed child that nobody waited for would still have its /proc entry as a zombie, so a
    // missing entry proves the reaping too; has_ended_now could not tell the two apart.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid)) << "killed and reaped";
}

TEST(Run, OutputPastTheCapIsReadAndDropped) {
    RunOptions options;
    options.output_limit = 1000;
    // Both streams go past the cap, which counts for each one separately. If reading stopped at
    // 1000 bytes, the first head would block on a full pipe and never exit with 0.
    auto output = run("sh", {"-c", "head -c 1000000 /dev/zero; head -c 5000 /dev/zero >&2"}, options);
    ASSERT_TRUE(output) << output.error().message();
    EXPECT_TRUE(output->status.success());
    EXPECT_EQ(output->stdout_bytes.size(), 1000u);
    EXPECT_EQ(output->stderr_bytes.size(), 1000u);
}

// Builds raw wait statuses by hand: the exit code sits in bits 8 to 15, the signal in the low
// seven bits, and 0x80 marks a core dump. So 3 << 8 is exit code 3, while a plain 9 is death by
// signal 9.
TEST(ExitStatus, DisplayTexts) {
    EXPECT_EQ(ExitStatus(3 << 8).display_text(), "exit status: 3");
    EXPECT_EQ(ExitStatus(15).display_text(), "signal: 15 (SIGTERM)");
    EXPECT_EQ(ExitStatus(11 | 0x80).display_text(), "signal: 11 (SIGSEGV) (core dumped)");
    EXPECT_TRUE(ExitStatus(0).success());
    EXPECT_FALSE(ExitStatus(9).success());
}

}  // namespace
}  // namespace commons::spawn
