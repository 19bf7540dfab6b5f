/*
 * Checks the sandbox from its line formats up to whole jobs. The protocol tests need no process;
 * the confinement tests fork, as a process cannot shed its limits again; the RenderInChild tests
 * run real jobs through the build's render program and compare them with the same work done in
 * this process. That fixture shares one temporary directory and one PDF among its tests, gives
 * each test fresh settings, and fails a test that leaves a job's directory behind. Some tests set
 * environment hooks, which reach a child just because those jobs start a helper of their own.
 */
#include "voskel/sandbox/sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "ostrel/testing/fixtures.h"
#include "voskel/renderer/render_document.h"
#include "voskel/sandbox/confine.h"
#include "voskel/sandbox/protocol.h"
#include "voskel/sandbox/remove_tree.h"

namespace voskel::sandbox {
namespace {

namespace fixtures = ostrel::testing;
using commons::log::Level;

// Options chosen to be hard to carry: a tab inside a value, bytes outside ASCII, a negative
// fraction, an empty string and a range with a large end. An encoding that loses or merges one of
// them fails the comparison of the decoded job.
RenderOptions full_options() {
    RenderOptions o;
    o.vendor = Vendor::KonicaMinolta;
    o.output_type = OutputType::Pcl6;
    o.family = PrinterFamily(2, "versalink");
    o.reverse_stitch = true;
    o.copies = 3;
    o.grayscale = false;
    o.duplex = Duplex::Short;
    o.page_range = PageRange{2, 9999};
    o.scale = 0.25;
    o.output_page_size = OutputPageSize::custom(595.5, -842.25);
    o.output_orientation = Orientation::Landscape;
    o.extra_options = {{"converter", "xpdf2"}, {"TRQDUPLEX", "SHORT\ttab"}};
    o.job_tracking_id = "";
    o.pjl_options = {{"JOBNAME", "Q3 \xc3\xa9"}};
    return o;
}

TEST(Protocol, TheJobArrivesAsItWasSent) {
    // A default job and a full one. The two largest numbers, 4 << 30 and 1 << 40, do not fit in 32
    // bits, so a field cut to that width would show.
    for (const ChildJob& job : {ChildJob{}, ChildJob{true, 65534, 65533, "/Library/vortad/render/job-x", 601'000,
                                                     4ull << 30, 1ull << 40, 5, full_options()}}) {
        auto decoded = decode_job(encode_job(job));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, job);
    }
    // The decoder must use up the bytes exactly: one byte fewer or one byte more is refused, as is
    // an empty input.
    const std::string bytes = encode_job(ChildJob{});
    for (const std::string& bad :
         {std::string(), bytes.substr(0, bytes.size() - 1), bytes + "x", std::string("\x91\xc0", 2)}) {
        EXPECT_FALSE(decode_job(bad)) << ::testing::PrintToString(bad);
    }
}

TEST(Protocol, EveryOutcomeComesBackAsTheChildHadIt) {
    using Outcome = commons::Result<void, RenderError>;
    // One case for each shape of error a job can end with. The message with a newline, a tab and a
    // backslash needs escaping, since the outcome has to stay a single line.
    const Outcome cases[] = {
        Outcome{},
        commons::Err{RenderError::io(IoError("failed to fill whole buffer"))},
        commons::Err{RenderError::message("Not a PDF or PS file!\nsecond\tline \\")},
        commons::Err{RenderError::convert(ConvertError::io(IoError("Command error: exit status: 1: gs\n")))},
        commons::Err{RenderError::convert(ConvertError::parse_error())},
        commons::Err{RenderError::convert(ConvertError::not_supported())},
        commons::Err{RenderError::convert(ConvertError::conversion_failed())},
        commons::Err{RenderError::not_implemented()},
        // A full disk is told apart, so that the service keeps the job for later.
        commons::Err{RenderError::io(IoError::from_errno(ENOSPC))},
        commons::Err{RenderError::io(IoError(std::error_code(EDQUOT, std::system_category()), "/job/output: quota"))},
        commons::Err{RenderError::convert(ConvertError::io(IoError::from_errno(ENOSPC)))},
        commons::Err{RenderError::io(IoError::from_errno(EACCES))},
    };
    for (const auto& outcome : cases) {
        const std::string line = outcome_line(outcome);
        SCOPED_TRACE(line);
        // The one newline is the line's end. A second would let a message's own text pass for the
        // end of the outcome.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
        // Whatever a library printed before it does not count.
        auto parsed = parse_outcome("noise from a library\n" + line);
        // Two layers: the outer value says that an outcome was found, the inner one is the outcome
        // itself, which may well be an error.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->has_value(), outcome.has_value());
        if (!outcome) {
            EXPECT_EQ(parsed->error().to_string(), outcome.error().to_string());
            // Compared apart from the text: the service acts on this value, so the errno behind an
            // error has to survive the trip and not just its wording.
            EXPECT_EQ(parsed->error().transient(), outcome.error().transient());
        }
    }
    // listen() tries the parser on a stream that is still arriving and ends the job once it
    // succeeds. So "ok" without its newline must count as not yet whole, or a job could be
    // answered from half a line.
    for (std::string_view junk : {"", "ok", "message\tunterminated \\", "io\n", "fine\n", "message\tbad \\q\n"})
        EXPECT_FALSE(parse_outcome(junk)) << junk;
}

TEST(Protocol, AHeaderComesBackAsTheChildReadIt) {
    pjl::PjlInfo full;
    full.language = "PCL\tXL";
    // A tab separates the fields and a backslash starts an escape, so both appear inside values
    // here. The empty value must come back as a variable that is set to nothing, not as one that
    // is missing.
    full.vars = {{"TRQCOPIES", "2"}, {"JOBNAME", "a\tb\\c\r"}, {"EMPTY", ""}};
    for (const pjl::PjlInfo& info : {pjl::PjlInfo{}, full}) {
        const std::string line = header_line(info);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        auto parsed = parse_header_outcome("noise from a library\n" + line);
        // The first check is that a header line was found, the second that it holds a header and
        // not an error.
        ASSERT_TRUE(parsed && *parsed) << line;
        EXPECT_EQ(**parsed, info);
    }
    // A child that could not read it reports the error a render would.
    auto failed = parse_header_outcome(outcome_line(commons::Err{RenderError::message("Cannot confine")}));
    // An error travels in the same line format for both tasks, so the header's parser has to
    // accept a failed render's line as well.
    ASSERT_TRUE(failed && !*failed);
    EXPECT_EQ(failed->error(), RenderError::message("Cannot confine"));
    // Among these are a name without a value, the same name twice, an unknown escape and a longer
    // word that merely begins with "header".
    for (std::string_view junk : {"", "ok\n", "header\n", "header\tPDF\tNAME\n", "header\tPDF\tA\t1\tA\t2\n",
                                  "header\tbad \\q\n", "headers\tPDF\n"})
        EXPECT_FALSE(parse_header_outcome(junk)) << junk;
}

TEST(Protocol, RecordsAreOneLineEach) {
    // The message's newline is written as a backslash and an n, because log_child_output() splits
    // the stream at newlines before it parses a record.
    const std::string line = record_line(Level::Warn, "voskel::renderer", "two\nlines");
    EXPECT_EQ(line, "2\tvoskel::renderer\ttwo\\nlines\n");
    // The parser takes the line without its newline, just as log_child_output() cuts it.
    auto record = parse_record(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->level, Level::Warn);
    EXPECT_EQ(record->target, "voskel::renderer");
    EXPECT_EQ(record->message, "two\nlines");
    // Levels 0 and 6, an empty target and a missing message are refused. In the service such a
    // line is not lost: it is logged as a quoted warning of the child's.
    for (std::string_view junk :
         {"==123==ERROR: AddressSanitizer", "0\tvoskel\tx", "6\tvoskel\tx", "2\t\tx", "2\tvoskel"})
        EXPECT_FALSE(parse_record(junk)) << junk;
}

// Runs `body` in a forked child and answers its exit status: the checks of confinement, which cannot be
// undone in the test's own process.
int in_child(const std::function<int()>& body) {
    // The child leaves with _exit, so it runs no exit handlers and does not flush the stdio
    // buffers it inherited, which would print the test program's pending output twice.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal is moved above 100, clear of the small numbers the bodies return: SIGKILL,
    // 9, gives 109.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A listening TCP socket on loopback in the test's own network.
struct Listener {
    // Opened before a test confines anything, so it belongs to the test's own network and outlives
    // the change in a forked child.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    Listener() {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The port is left at 0, so bind picks a free one; getsockname then writes it into
        // address, which connect_from_here() uses. Without that last call every connection would
        // go to port 0.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            std::abort();
    }
    ~Listener() { ::close(fd); }
    // 0 when a connection gets through, else the errno of the first call that failed.
    int connect_from_here() const {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Under the socket filter this is the call that fails, so its errno is what the filter
        // answered.
        if (s < 0) return errno;
        const int done = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // Saved before close, which may change errno.
        const int error = done == 0 ? 0 : errno;
        ::close(s);
        return error;
    }
};

TEST(Confine, TheSocketFilterLeavesOnlyLocalSockets) {
    Listener listener;
    // Proves that the listener can be reached at first, so that the refusal below comes from the
    // filter and not from a dead listener.
    ASSERT_EQ(listener.connect_from_here(), 0);
    EXPECT_EQ(in_child([&] {
                  // Each step returns a number of its own, so a failed test names the step by the
                  // exit status.
                  if (!refuse_network_sockets()) return 1;
                  if (listener.connect_from_here() != EACCES) return 2;
                  // Local sockets must still open: a filter that refused every family would pass
                  // the check before this one.
                  return ::socket(AF_UNIX, SOCK_STREAM, 0) >= 0 ? 0 : 3;
              }),
              0);
}

TEST(Confine, ARootChildBecomesTheRenderUserWithoutNetworkAndWithItsLimits) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change users";
    commons::testing::TempDir dir("confine");
    const auto secret = dir / "secret";
    std::ofstream(secret) << "stored";
    ::chmod(secret.c_str(), 0600);
    Listener listener;
    // The job's own limits with the rest, or set by the child confined ahead of its job, as the render user.
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "limits set after" : "limits with the rest");
        EXPECT_EQ(
            in_child([&] {
                // Done first, while the process is still root and may make a network namespace.
                const auto network = leave_network();
                // Any other way of losing the network fails here: a root run is expected to get
                // the namespace.
                if (!network || *network != NoNetwork::Namespace) return 8;
                // When the child is confined ahead, the CPU time and file size go in as 0 and
                // limit_job() sets them afterwards, when the process is already the render user.
                // The checks that follow are the same for both orders.
                auto confined = confine({.drop_privileges = true,
                                         .uid = 65534,
                                         .gid = 65534,
                                         .address_space = 0,
                                         .cpu_seconds = ahead ? 0u : 30u,
                                         .file_size = ahead ? 0u : 4096u});
                if (!confined) return 1;
                if (ahead && !limit_job(30, 4096)) return 7;
                // getgroups with a size of 0 returns the number of supplementary groups. It must
                // have shrunk to one, or the child would keep the access that root's groups give.
                if (::getuid() != 65534 || ::getgid() != 65534 || ::getgroups(0, nullptr) != 1) return 2;
                // The change of user has to be final: a saved uid of 0 would let this call
                // succeed.
                if (::setuid(0) == 0) return 3;
                // The errno matters: a file that was missing would also fail to open, but with
                // ENOENT, and prove nothing about permissions.
                if (::open(secret.c_str(), O_RDONLY) >= 0 || errno != EACCES) return 4;
                // Loopback in the new namespace is another one than the listener's, so the
                // connection must fail, whatever the errno.
                if (listener.connect_from_here() == 0) return 5;
                ::signal(SIGXFSZ, SIG_IGN);
                // With SIGXFSZ ignored, a write past the limit fails with an error where it would
                // otherwise kill the child, so the result can be returned as a number.
                std::FILE* big = std::tmpfile();
                const std::string block(8192, 'x');
                // The block is twice the limit of 4096 bytes. As stdio buffers, the failure may
                // show in fwrite or not until fflush, so the limit counts as missing just when
                // both succeed.
                if (!big || (std::fwrite(block.data(), 1, block.size(), big) == block.size() && std::fflush(big) == 0))
                    return 6;
                return 0;
            }),
            0);
    }
}

// The build's render program (in bin, beside the test programs' folder).
std::filesystem::path child_program() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    // Two steps up from the test program: /build/tests/x gives /build/bin/vortad-render. If the
    // link cannot be read, self is empty and the result is the relative bin/vortad-render.
    return self.parent_path().parent_path() / "bin" / std::string(kRenderProgram);
}

// The fixture of the tests that run whole jobs. The directory and the PDF are made once for the
// suite, as no test changes them; settings_ is new for each test, so a test may change it freely.
class RenderInChild : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        dir_ = new commons::testing::TempDir("render-child");
        // The render user must reach the job's directories below it, as below the service's data location.
        ::chmod(dir_->path().c_str(), 0711);
        // Made here because render_in_child creates a job's directory inside the root but not the
        // root itself.
        std::filesystem::create_directory(job_root());
        ::chmod(job_root().c_str(), 0711);
        pdf_ = fixtures::make_a4_pdf(*dir_ / "two.pdf", 2);
    }
    static void TearDownTestSuite() { delete dir_; }

    static std::filesystem::path job_root() { return *dir_ / "render"; }

    void SetUp() override {
        settings_.job_root = job_root();
        settings_.program = child_program();
        // Long enough not to end an ordinary job; tests of the limit set their own.
        settings_.time_limit = std::chrono::seconds(120);
        // With nothing added per MiB the limit is exactly time_limit, whatever the document's
        // size, so the error texts can be compared word for word.
        settings_.time_per_mib = std::chrono::seconds(0);
        settings_.report_margin = std::chrono::seconds(0);
        settings_.kill_grace = std::chrono::milliseconds(200);
        // A child started ahead would not see the test hooks the tests set.
        settings_.start_ahead = false;
    }
    // Runs after each test, so one that leaks a directory is blamed itself and not the next.
    // ADD_FAILURE does not stop the loop: every path left is listed.
    void TearDown() override {
        for (const auto& path : job_dirs_left())
            ADD_FAILURE() << "left behind: " << path;
    }

    // The jobs' directories once the helper has removed them, within a generous time. A job answered as soon
    // as its child gave the outcome has its directory removed by the helper once the child has ended and
    // been reaped, a moment later.
    static std::vector<std::filesystem::path> job_dirs_left() {
        // Reads the directory anew on each call, since the helper removes entries from another
        // process.
        const auto left = [] {
            std::vector<std::filesystem::path> found;
            for (const auto& entry : std::filesystem::directory_iterator(job_root()))
                found.push_back(entry.path());
            return found;
        };
        // At most 1000 waits of 10 ms, about 10 seconds; an empty job root ends the wait at once.
        for (int i = 0; i < 1000 && !left().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return left();
    }

    static std::filesystem::path job(std::string_view name, std::string_view bytes) {
        const auto path = *dir_ / name;
        fixtures::write_text(path, std::string(bytes));
        return path;
    }

    static RenderOptions pdf_printer() {
        RenderOptions options;
        options.output_type = OutputType::Pdf;
        return options;
    }

    static inline commons::testing::TempDir* dir_ = nullptr;
    static inline std::filesystem::path pdf_;
    SandboxSettings settings_;
};

TEST_F(RenderInChild, TheOutputIsWhatRenderingInProcessMakes) {
    // One job after the other: the second and the third take children started ahead.
    settings_.start_ahead = true;
    for (const auto type : {OutputType::Pdf, OutputType::Postscript, OutputType::Pcl6}) {
        SCOPED_TRACE(output_type_name(type));
        RenderOptions options = pdf_printer();
        options.output_type = type;
        // The reference is rendered in this process with the same options, so the test holds for
        // any converter installed.
        ASSERT_TRUE(render_document(pdf_, *dir_ / "here", options));
        // The same output path serves all three types. render_in_child truncates it on opening, so
        // a shorter result has no tail of the one before.
        auto rendered = render_in_child(pdf_, *dir_ / "there", options, settings_);
        ASSERT_TRUE(rendered) << rendered.error().to_string();
        EXPECT_EQ(fixtures::read_file(*dir_ / "here"), fixtures::read_file(*dir_ / "there"));
    }
}

// The children of a process that run as render children: the helpers this process has started, or the
// children of a helper.
std::vector<pid_t> render_children(pid_t of) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Process directories are named by digits alone; the other entries of /proc are passed
        // over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The second field is the command name in parentheses and may itself hold spaces or a ')',
        // so the last one is sought. From "12 (a b) S 7" two characters past it leave "S 7": the
        // state and the parent.
        const auto close = line.rfind(')');
        // A process that ended since the listing gives an empty line and is skipped.
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent != of) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        // Read whole, with the NUL bytes that separate the arguments; std::string::find looks past
        // them. A process that has ended but is not yet reaped has an empty command line and so is
        // not counted.
        const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (args.find(std::string(kChildCommand)) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

// The children of a helper once the last job's child has ended: it is answered as soon as the child has given
// its outcome, and the child's end follows. The helper forks the next job's child as it hands a job over, and
// reaps the job's child and removes its directory only later: once the directory is gone, the child forked
// ahead is there.
std::vector<pid_t> waiting_children(pid_t helper) {
    // Does the waiting as well as the check: job_dirs_left() returns once the job root is empty or
    // its time is up.
    EXPECT_EQ(RenderInChild::job_dirs_left(), std::vector<std::filesystem::path>{});
    return render_children(helper);
}

std::vector<pid_t> helpers() {
    return render_children(::getpid());
}

// Whether a process (not ours to reap) ends within a generous time.
bool ends(pid_t pid) {
    // waitpid works for one's own children alone; a pidfd can be polled for any process and
    // becomes readable when it ends.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // ESRCH means that the process has already ended and been reaped, which counts as ended. Any
    // other failure says nothing about it, so the answer is no.
    if (fd < 0) return errno == ESRCH;
    pollfd polled{fd, POLLIN, 0};
    const bool ended = ::poll(&polled, 1, 30'000) == 1;
    ::close(fd);
    return ended;
}

TEST_F(RenderInChild, JobsAtOnceShareTheHelperAndAHelperThatDiedIsStartedAgain) {
    settings_.start_ahead = true;
    RenderOptions options = pdf_printer();
    ASSERT_TRUE(render_document(pdf_, *dir_ / "here", options));
    const auto expected = fixtures::read_file(*dir_ / "here");
    // Two jobs at once, each with its own output file and its own element of the array, so the
    // threads share no result. A failed ASSERT leaves this lambda, not the test.
    const auto render_both = [&] {
        std::array<commons::Result<void, RenderError>, 2> rendered{commons::Result<void, RenderError>{},
                                                                   commons::Result<void, RenderError>{}};
        std::thread other([&] { rendered[1] = render_in_child(pdf_, *dir_ / "other", options, settings_); });
        rendered[0] = render_in_child(pdf_, *dir_ / "one", options, settings_);
        // Joined before the results are read.
        other.join();
        for (const auto& r : rendered)
            ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(fixtures::read_file(*dir_ / "one"), expected);
        EXPECT_EQ(fixtures::read_file(*dir_ / "other"), expected);
    };
    render_both();
    const auto running = helpers();
    ASSERT_EQ(running.size(), 1u) << "one helper for every job";
    ASSERT_EQ(::kill(running[0], SIGKILL), 0);
    // Ended, not yet reaped: the next job finds it gone.
    siginfo_t info{};
    // WNOWAIT leaves the dead helper for SharedHelper to reap. Waiting for its end matters: its
    // side of the control socket is closed by then, so the next hand_over() fails to send and
    // starts another helper.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(running[0]), &info, WEXITED | WNOWAIT), 0);
    render_both();
    const auto again = helpers();
    ASSERT_EQ(again.size(), 1u);
    // A new process, not the old one found again.
    EXPECT_NE(again[0], running[0]);
}

TEST_F(RenderInChild, AChildWaitsAheadForTheNextJobAndDiesWithItsHelper) {
    settings_.start_ahead = true;
    const RenderOptions options = pdf_printer();
    ASSERT_TRUE(render_document(pdf_, *dir_ / "here", options));
    const auto expected = fixtures::read_file(*dir_ / "here");
    const auto render_one = [&] {
        auto rendered = render_in_child(pdf_, *dir_ / "there", options, settings_);
        ASSERT_TRUE(rendered) << rendered.error().to_string();
        EXPECT_EQ(fixtures::read_file(*dir_ / "there"), expected);
    };
    render_one();
    // Taken after a job, as the shared helper starts with the first one.
    const auto helper = helpers();
    ASSERT_EQ(helper.size(), 1u);
    const auto waiting = waiting_children(helper[0]);
    ASSERT_EQ(waiting.size(), 1u) << "the next job's child, forked ahead";

    // One that crashed while it waited costs no job: the helper forks another.
    ASSERT_EQ(::kill(waiting[0], SIGKILL), 0);
    // Without this wait the next job might be handed over while the child is still dying.
    ASSERT_TRUE(ends(waiting[0]));
    render_one();
    // The same helper is asked: it must have survived its child's death and forked again.
    const auto next = waiting_children(helper[0]);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_NE(next[0], waiting[0]);

    // The helper gone, no child is left waiting for a job that cannot come.
    ASSERT_EQ(::kill(helper[0], SIGKILL), 0);
    // SIGKILL gives the helper no chance to end its child, so the child has to go without its
    // help.
    EXPECT_TRUE(ends(next[0]));
    // A job still goes through after that, with a helper started for it.
    render_one();
}

TEST_F(RenderInChild, AFailedJobFailsAsItWouldInProcessAndLeavesNothing) {
    commons::testing::LogCapture log;
    const auto text = job("text.txt", "just text, no document\n");
    auto rendered = render_in_child(text, *dir_ / "out", pdf_printer(), settings_);
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error(), RenderError::message("Not a PDF or PS file!")) << rendered.error().to_string();
    // The output is opened before the child runs, so it did exist: render_in_child removes it when
    // the job fails.
    EXPECT_FALSE(std::filesystem::exists(*dir_ / "out"));
    const auto lines = log.lines_of("voskel");
    // The record was written by the child on its standard error, parsed, and logged again here
    // under its own target.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "error|Not a PDF or PS file!"), lines.end())
        << "the child's records are the service's";
}

// The disk of the job's output runs out: the job fails as one that may go through once there is room.
TEST_F(RenderInChild, AnOutputThatRunsOutOfDiskFailsItsJobAsNoSpace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
    const auto full = *dir_ / "full";  // as /dev/full: every write finds the disk full
    ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)), 0) << std::strerror(errno);
    // A file system mounted without device nodes lets mknod succeed but refuses to open the node,
    // so this is tried before the job.
    if (const int fd = ::open(full.c_str(), O_WRONLY | O_CLOEXEC); fd < 0) {
        GTEST_SKIP() << "device nodes do not open here: " << std::strerror(errno);
    } else {
        ::close(fd);
    }
    auto rendered = render_in_child(pdf_, full, pdf_printer(), settings_);
    ASSERT_FALSE(rendered);
    // ENOSPC is met in the child while it writes the output, and must keep its kind through the
    // outcome line to reach the caller as NoSpace.
    EXPECT_EQ(rendered.error().transient(), commons::Transient::NoSpace) << rendered.error().to_string();
}

TEST_F(RenderInChild, AChildPastItsLimitOrDeadFailsItsJobAlone) {
    ::setenv("VORTA_TEST_RENDER_ABORT", "ABORT-HERE", 1);
    ::setenv("VORTA_TEST_RENDER_HANG", "HANG-HERE", 1);
    using std::chrono::seconds;
    // The child's whole time is limit plus margin. With 1 s and 60 s it has 61 s, enough to report
    // a command stopped after 1 s; with 1 s and 0 s the helper ends the child itself, and the
    // error is the service's.
    struct Case {
        const char* name;
        std::string document;
        seconds limit;
        seconds margin;  // of the whole child over its commands
        std::string error;
    };
    const Case cases[] = {
        // Ghostscript caught in the document's loop is stopped at the limit; the child reports it.
        {"a PostScript loop", "%!PS-Adobe-3.0\n{} loop\n", seconds(1), seconds(60),
         "Command error: time limit of 1 s reached"},
        // A parser caught in a loop of its own: the child is stopped.
        {"a hanging child", "%PDF-1.4 HANG-HERE\n", seconds(1), seconds(0),
         "Rendering stopped at its time limit of 1 s"},
        {"a crashing child", "%PDF-1.4 ABORT-HERE\n", seconds(120), seconds(0),
         "Render child ended: signal: 6 (SIGABRT)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings_.time_limit = c.limit;
        settings_.report_margin = c.margin;
        // Each job starts a helper of its own, which takes over the environment as it is now,
        // hooks included.
        auto rendered = render_in_child(job("bad", c.document), *dir_ / "out", pdf_printer(), settings_);
        ASSERT_FALSE(rendered);
        EXPECT_EQ(rendered.error().to_string(), c.error);
        EXPECT_FALSE(std::filesystem::exists(*dir_ / "out"));
    }
    ::unsetenv("VORTA_TEST_RENDER_ABORT");
    ::unsetenv("VORTA_TEST_RENDER_HANG");
    settings_.time_limit = seconds(120);
    // Run with the hooks unset, to show that none of the failures carries over to a later job.
    EXPECT_TRUE(render_in_child(pdf_, *dir_ / "next", pdf_printer(), settings_)) << "the next job renders";
}

// The render account of the test run (tests/private_accounts.py gives it to a root run).
std::optional<commons::Account> render_account() {
    // Empty when the account does not exist; the tests that need it then skip themselves.
    return commons::account_by_name(SandboxSettings{}.user);
}

TEST_F(RenderInChild, TheJobsDirectoryIsTheRenderUsersAloneInTheJobRoot) {
    const auto account = render_account();
    // A run without root needs no account, as the child then keeps the user of the test.
    if (::geteuid() == 0 && !account) GTEST_SKIP() << "run as root through tests/private_accounts.py";
    ::setenv("VORTA_TEST_RENDER_HOLD", "HOLD-HERE", 1);
    // The mark follows a complete PDF as a comment, so the document still renders once it is let
    // go.
    const auto held = job("held.pdf", fixtures::read_file(pdf_) + "\n% HOLD-HERE\n");
    commons::Result<void, RenderError> rendered;
    // Rendered in a thread because the child stands still until this test removes its file. The
    // result is read after the join.
    std::thread rendering([&] { rendered = render_in_child(held, *dir_ / "out", pdf_printer(), settings_); });
    // The child waits with the document in its directory until its "held" file is gone.
    std::filesystem::path dir;
    // Looks for up to 6000 times 10 ms, a minute, before giving up.
    for (int i = 0; i < 6000 && dir.empty(); ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(job_root()))
            if (std::filesystem::exists(entry.path() / "held")) dir = entry.path();
        if (dir.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    struct stat st {};
    // Kept in a variable and asserted after the join: an ASSERT here would leave the test with the
    // thread still joinable, and its destructor would end the whole program.
    const bool found = !dir.empty() && ::lstat(dir.c_str(), &st) == 0;
    // Lets the child go on, so it has to come before the join.
    if (found) std::filesystem::remove(dir / "held");
    rendering.join();
    ::unsetenv("VORTA_TEST_RENDER_HOLD");
    ASSERT_TRUE(found) << "no job's directory in " << job_root();
    EXPECT_EQ(dir.parent_path(), job_root());
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask takes in the setuid, setgid and sticky bits too, so a stray one of those fails the
    // test as well.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // As root the directory is made by root and then given to the render user; otherwise it stays
    // with the user that made it.
    EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? account->uid : ::geteuid());
    EXPECT_EQ(st.st_gid, ::geteuid() == 0 ? account->gid : ::getegid());
    ASSERT_TRUE(rendered) << rendered.error().to_string();

    // Without a job root a render has nowhere to go.
    settings_.job_root.clear();
    rendered = render_in_child(pdf_, *dir_ / "nowhere", pdf_printer(), settings_);
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error().to_string(), "No folder for the render jobs");
    // The job root is checked before the output is opened, so a refused job creates no file.
    EXPECT_FALSE(std::filesystem::exists(*dir_ / "nowhere"));
}

TEST_F(RenderInChild, TheChildOfARootServiceIsTheRenderUserAndCannotReadTheServicesFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change users";
    const auto account = render_account();
    if (!account) GTEST_SKIP() << "run through tests/private_accounts.py, which gives the render account";
    const auto secret = job("secret", "stored");
    ::chmod(secret.c_str(), 0600);
    ::setenv("VORTA_TEST_RENDER_PROBE", secret.c_str(), 1);
    commons::testing::LogCapture log;
    auto rendered = render_in_child(pdf_, *dir_ / "out", pdf_printer(), settings_);
    ::unsetenv("VORTA_TEST_RENDER_PROBE");
    ASSERT_TRUE(rendered) << rendered.error().to_string();
    // The uid and gid are those of the render account, and the denied file is one that root, the
    // user of this test, can read.
    EXPECT_EQ(log.lines_of(kLogTarget).back(), fmt::format("info|Probe: uid {} gid {}, {}: Permission denied",
                                                           account->uid, account->gid, secret.string()));

    // The account is checked before a child is started, so these jobs fail in the service itself,
    // each with its own reason.
    for (const auto& [user, error] : {std::pair{"no-such-user", "Render user no-such-user not found"},
                                      std::pair{"root", "Render user root is root"},
                                      std::pair{"nobody", "Render user nobody is the nobody account"}}) {
        settings_.user = user;
        rendered = render_in_child(pdf_, *dir_ / "out", pdf_printer(), settings_);
        ASSERT_FALSE(rendered);
        EXPECT_EQ(rendered.error().to_string(), error);
    }
}

TEST_F(RenderInChild, TheHeaderIsWhatReadingItInProcessGives) {
    const std::string uel(pjl::kUel);
    // A quoted value with a tab, a document without a header, a byte that is not valid UTF-8 and a
    // file too short to hold a header; each must survive the outcome line unchanged.
    for (const std::string& bytes :
         {uel + "@PJL SET TRQCOPIES=2\r\n@PJL SET TRQNAME=\"a\tb\"\n@PJL ENTER LANGUAGE=PDF\n%PDF-1.7\n",
          std::string("%!PS-Adobe-3.0\n"), uel + "@PJL SET A=\xff\n", std::string("tiny")}) {
        SCOPED_TRACE(bytes);
        const auto path = job("header", bytes);
        auto header = read_header_in_child(path, settings_);
        ASSERT_TRUE(header) << header.error().to_string();
        // The same parser run on the same file in this process is the reference.
        EXPECT_EQ(*header, pjl::parse_pjl_header(path));
    }
    // The service opens the document itself, so a missing file is reported with its errno and
    // without a child.
    auto missing = read_header_in_child(*dir_ / "missing", settings_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), RenderError::io(IoError::from_errno(ENOENT)));
}

TEST(RenderUser, OnlyAnAccountOfItsOwnIsTaken) {
    const std::map<std::string, commons::Account> database = {
        {"root", {0, 0, "root", "/root", "/bin/bash"}},
        {"toor", {0, 0, "toor", "/root", "/bin/sh"}},
        {"nobody", {65534, 65534, "nobody", "/nonexistent", "/usr/sbin/nologin"}},
        {"nfsnobody", {65534, 65534, "nfsnobody", "/nonexistent", "/usr/sbin/nologin"}},
        {"_vortarender", {996, 995, "_vortarender", "/nonexistent", "/usr/sbin/nologin"}},
    };
    // Answers from the table above, so the test does not depend on the accounts of the machine.
    // check_render_user also asks it for "nobody", to compare the uids.
    const AccountLookup lookup = [&](const std::string& name) -> std::optional<commons::Account> {
        const auto it = database.find(name);
        return it == database.end() ? std::nullopt : std::optional(it->second);
    };
    struct Case {
        const char* name;
        // Empty when the account is to be accepted.
        std::optional<RenderUserFault> fault;
    };
    const Case cases[] = {
        {"root", RenderUserFault::Root},
        {"toor", RenderUserFault::Root},  // uid 0 under another name
        {"nobody", RenderUserFault::Nobody},
        {"nfsnobody", RenderUserFault::Nobody},  // the nobody account's uid under another name
        {"no-such-user", RenderUserFault::Missing},
        {"", RenderUserFault::Missing},
        {"_vortarender", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = check_render_user(c.name, lookup);
        if (c.fault) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), *c.fault);
        } else {
            ASSERT_TRUE(checked);
            EXPECT_EQ(checked->uid, 996u);
            EXPECT_EQ(checked->gid, 995u);
        }
    }
}

TEST(RemoveTree, TheContentsGoWithoutFollowingALinkAndTheFolderStays) {
    commons::testing::TempDir dir("remove-contents");
    const auto root = dir / "render";
    const auto outside = dir / "outside";
    // Nested, so that the removal has to go down more than one level.
    std::filesystem::create_directories(root / "job-a" / "deeper");
    std::filesystem::create_directories(outside);
    fixtures::write_text(root / "job-a" / "deeper" / "output", "left");
    fixtures::write_text(outside / "kept", "kept");
    // What a child could have put in its directory: links to the service's files.
    std::filesystem::create_directory_symlink(outside, root / "job-a" / "into");
    std::filesystem::create_symlink(outside / "kept", root / "job-a" / "file");
    // A link where a job's directory would be, besides the links inside one: here the link itself
    // is the entry to remove.
    std::filesystem::create_directory_symlink(outside, root / "job-b");
    fixtures::write_text(root / "stray", "x");
    remove_contents(root.string());
    EXPECT_TRUE(std::filesystem::is_directory(root));
    EXPECT_TRUE(std::filesystem::is_empty(root));
    // The link into this folder is gone and its target's contents are not: links were removed as
    // links.
    EXPECT_EQ(fixtures::read_file(outside / "kept"), "kept");

    // A job root that is a link is not followed.
    std::filesystem::create_directory_symlink(outside, dir / "link");
    remove_contents((dir / "link").string());
    EXPECT_EQ(fixtures::read_file(outside / "kept"), "kept");
}

TEST(TimeLimit, GrowsWithEachMibBegun) {
    SandboxSettings settings;
    settings.time_limit = std::chrono::seconds(600);
    settings.time_per_mib = std::chrono::seconds(30);
    EXPECT_EQ(time_limit_for(settings, 0), std::chrono::seconds(600));
    // The size is rounded up to whole MiB: 0 bytes add nothing, 1 byte counts as a full MiB and
    // adds 30 s.
    EXPECT_EQ(time_limit_for(settings, 1), std::chrono::seconds(630));
    // Exactly 1 MiB is still one, not two: (1048576 + 1048575) / 1048576 is 1.
    EXPECT_EQ(time_limit_for(settings, 1 << 20), std::chrono::seconds(630));
    // One byte past 200 MiB begins the 201st: 600 + 201 * 30 is 6630 s.
    EXPECT_EQ(time_limit_for(settings, (200u << 20) + 1), std::chrono::seconds(600 + 201 * 30));
}

}  // namespace
}  // namespace voskel::sandbox
