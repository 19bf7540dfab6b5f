/*
 * Runs the print service and its per-printer spoolers in a real actor system, against loopback
 * socket printers and renderer doubles, and checks what came out. Printers and renderers write
 * into one shared event log from their own threads, so the order of its entries shows which step
 * waited for which. Tests also steer the work through that log: a renderer or printer can block
 * until a named event is added. Answers are carried out of the system in optionals and judged
 * after it has ended, together with the captured log records and the temporary folder, which must
 * end up empty.
 */
#include "morvik/actor/printspooler/printspooler.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "morvik/actor/printspooler/test_support.h"
#include "runtime/system.h"
#include "runtime/task.h"
#include "runtime/testing/support.h"

namespace morvik::actor::printspooler {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using commons::testing::LogCapture;
using commons::testing::TempDir;
using testing::closed_port;
using testing::copying_renderer;
using testing::EventLog;
using testing::TcpSink;

// Polls until the condition holds, within the guard of the test helpers: whether it came to hold.
asio::awaitable<bool> eventually(std::function<bool()> condition) {
    // The steady clock keeps a change of the system time from shortening or stretching the
    // 30-second guard.
    const auto deadline = std::chrono::steady_clock::now() + testing::kGuard;
    // The condition is tested before the first sleep, so one that already holds returns at once,
    // and it is tested again after each sleep before the deadline counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) co_return false;
        // Awaiting the sleep instead of blocking the thread lets other tasks on the same arbiter
        // go on, such as the answer recorders spawned there.
        co_await runtime::sleep_for(std::chrono::milliseconds(5), runtime::steady_clock());
    }
    co_return true;
}

// Counts whole-line matches, so a record with the same beginning but a longer text does not count.
std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Lists the direct entries in no particular order; callers use it to see whether the folder is
// empty.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir))
        out.push_back(entry.path());
    return out;
}

// The awaitable and the name are taken by value, so the coroutine owns them after the caller's
// loop variables are gone. The event log is only pointed to and must outlive the task.
asio::awaitable<void> record_answer(asio::awaitable<runtime::RequestResult<PrintRequest>> answer, std::string name,
                                    EventLog* events) {
    auto outcome = co_await std::move(answer);
    // The outer result tells whether the request was answered at all, the inner one whether it
    // printed; a failure of either is logged as "failed".
    events->add(fmt::format("answer {} {}", name, outcome && *outcome ? "ok" : "failed"));
}

// Rendered files and source documents live in separate folders, so anything found in temp_ was
// left behind by a job. Sinks and renderers refer to events_; sinks are locals of the test body,
// so their threads are joined before the fixture's members go.
class Spooler : public ::testing::Test {
protected:
    // The delivery settings keep their defaults; a test that delivers to a file URL has to add its
    // directories itself.
    SpoolerSettings settings_with(RenderFunction render) const {
        SpoolerSettings settings;
        settings.temp_dir = temp_.path();
        settings.render = std::move(render);
        return settings;
    }

    // A document whose bytes are its own name.
    fs::path document(const std::string& name) const {
        // With the name as content, the printer's event tells which job arrived and how: "doc"
        // comes out as "P got doc!" when rendered by the double and as "P got doc" when delivered
        // unchanged.
        testing::write_file(documents_ / name, name);
        return documents_ / name;
    }

    // An empty `url` leaves the request without a target, and `render` false leaves it without
    // render options. The printer number is independent of the URL, so a test can pair any queue
    // with any sink.
    PrintRequest request_for(const std::string& name, const std::string& url, std::uint32_t printer,
                             bool render = true) const {
        PrintRequest request;
        request.document_path = document(name);
        if (!url.empty()) request.url = jaskar::Url::parse(url).value();
        if (render) request.render_options = voskel::RenderOptions{};
        request.printer = printer;
        return request;
    }

    TempDir temp_{"spooler-temp"};
    TempDir documents_{"spooler-documents"};
    EventLog events_;
    LogCapture log_;
};

// The job queued second starts rendering only once the first one's delivery has ended, and the answers come
// in queue order. More jobs than a mailbox holds all enter the queue while the first one still renders.
TEST_F(Spooler, JobsOfOnePrinterRunOneAtATimeInQueueOrder) {
    TcpSink printer(events_, "A");
    constexpr int kJobs = 20;
    // The render of job00 blocks until "go" is logged, which holds the printer's single worker
    // while the other jobs queue up behind it.
    auto settings =
        std::make_shared<const SpoolerSettings>(settings_with(copying_renderer(events_, {{"job00", "go"}})));
    const int code = runtime::testing::run_system([&](runtime::System& system) -> asio::awaitable<void> {
        auto service = system.new_arbiter("service").start(PrintSpoolerService(*settings));
        // The jobs go straight to a spooler started here, not through the service. The service
        // runs a readiness query per request, and the queue order would then depend on which query
        // ended first; here the service only delivers.
        auto spooler = system.new_arbiter("printer").start(PrinterSpooler(7, service, settings));
        std::vector<runtime::JoinHandle<void>> answers;
        for (int i = 0; i < kJobs; ++i) {
            const auto name = fmt::format("job{:02}", i);
            auto answer = spooler.send(request_for(name, printer.url(), 7));  // in the mailbox now, in order
            // Each answer is awaited in a task of its own, so the loop can go on sending while no
            // job has finished yet.
            answers.push_back(
                runtime::spawn_on(system.arbiter().executor(), record_answer(std::move(answer), name, &events_)));
        }
        // Both conditions are needed: all 20 jobs may be queued before the first render has logged
        // anything, and the check of the event list below would then find it empty.
        const bool queued = co_await eventually([&] {
            return count_of(log_.lines(), "debug|morvik::actor::printspooler|Enqueueing print request for printer 7") ==
                       kJobs &&
                   !events_.all().empty();
        });
        EXPECT_TRUE(queued) << "every job is queued while the first one renders";
        // Nothing but the first render may have happened yet; a second "render" here would mean
        // that the jobs overlap.
        EXPECT_EQ(events_.all(), std::vector<std::string>{"render job00"});
        events_.add("go");
        // Joining every recorder makes sure that all answers are in the event log before the
        // system ends.
        for (auto& answer : answers) {
            auto joined = co_await std::move(answer).join();
            EXPECT_TRUE(joined);
        }
    });
    EXPECT_EQ(code, 0);

    // The expected work is strictly paired: "render job00", "A got job00!", "render job01", "A got
    // job01!" and so on, 40 events for 20 jobs.
    std::vector<std::string> work, answers;
    for (int i = 0; i < kJobs; ++i) {
        const auto name = fmt::format("job{:02}", i);
        work.push_back("render " + name);
        work.push_back("A got " + name + "!");
        answers.push_back("answer " + name + " ok");
    }
    auto seen = events_.all();
    // Answers are logged by separate tasks, so "answer job00 ok" may land before or after "render
    // job01". They are taken out here and their own order is compared separately.
    std::erase_if(seen, [](const std::string& e) { return e == "go" || e.starts_with("answer"); });
    EXPECT_EQ(seen, work);
    EXPECT_EQ(events_.starting_with("answer"), answers);
    EXPECT_EQ(count_of(log_.lines(), "debug|morvik::actor::printspooler|Processing next spooler item"),
              std::size_t{kJobs});
    EXPECT_TRUE(files_in(temp_.path()).empty());
}

// Printer A's job is held up, once in rendering and once in delivery, until printer B's job has been
// delivered: B does not wait for A.
TEST_F(Spooler, PrintersWorkSideBySide) {
    for (const bool hold_delivery : {false, true}) {
        SCOPED_TRACE(hold_delivery ? "delivery held" : "render held");
        // A log for each round, declared before the sinks, so that it starts empty and outlives
        // their threads.
        EventLog events;
        const std::string b_done = "B got b!";
        // With a held delivery, sink A keeps the job's connection open until B's job has arrived;
        // an empty string means no hold.
        TcpSink a(events, "A", hold_delivery ? b_done : "");
        TcpSink b(events, "B");
        auto render = hold_delivery ? copying_renderer(events) : copying_renderer(events, {{"a", b_done}});
        const int code = runtime::testing::run_system([&](runtime::System& system) -> asio::awaitable<void> {
            auto service = system.new_arbiter("service").start(PrintSpoolerService(settings_with(render)));
            auto first = service.send(request_for("a", a.url(), 1));
            // B's job is sent only once A is known to be stuck, which makes the order of events
            // below the same on every run.
            const bool a_busy = co_await eventually(
                [&] { return !events.starting_with(hold_delivery ? "A got" : "render a").empty(); });
            EXPECT_TRUE(a_busy);
            auto second = service.send(request_for("b", b.url(), 2));
            // B is awaited first. If B had to wait for A, the event that frees A would not come
            // before the guard ran out, and the event order, or A's failed render, would give it
            // away.
            auto b_answer = co_await std::move(second);
            auto a_answer = co_await std::move(first);
            EXPECT_TRUE(b_answer && *b_answer);
            EXPECT_TRUE(a_answer && *a_answer);
        });
        EXPECT_EQ(code, 0);
        // In the first round "A got a!" follows "B got b!", because A's render waits for B. In the
        // second A has its bytes before B starts, and only its release comes last.
        const std::vector<std::string> expected =
            hold_delivery ? std::vector<std::string>{"render a", "A got a!", "render b", "B got b!", "A released"}
                          : std::vector<std::string>{"render a", "render b", "B got b!", "A got a!"};
        EXPECT_EQ(events.all(), expected);
    }
}

// What ends a print before, during or after its job, and what each leaves behind.
TEST_F(Spooler, FailuresAreAnsweredAndLeaveNoFilesBehind) {
    TcpSink printer(events_, "P");
    TempDir out("spooler-out");
    // A directory under the name of the target file makes the file delivery fail after a
    // successful render.
    fs::create_directory(out / "taken");
    const auto failing = [this](const fs::path&, const fs::path& output,
                                const voskel::RenderOptions&) -> commons::Result<void, voskel::RenderError> {
        events_.add("render failing");
        // Leaves a partial output file, so the check for an empty folder also covers the cleanup
        // after a failed render.
        testing::write_file(output, "half a job");
        return commons::Err{voskel::RenderError::message("Not a PDF or PS file!")};
    };
    const auto throwing = [](const fs::path&, const fs::path&,
                             const voskel::RenderOptions&) -> commons::Result<void, voskel::RenderError> {
        // An exception from the renderer must be answered as Render like a returned error, with
        // "Task failed" as the logged text.
        throw std::runtime_error("renderer broke");
    };
    struct Case {
        std::string name;
        std::string url;
        bool render;
        RenderFunction renderer;
        std::optional<DocumentOutputError> error;  // none: printed
        std::vector<std::string> events;
        std::vector<std::string> logged;  // among the spooler's records
        // False only for the request without a target. The unknown scheme and the unreachable
        // printer are expected to have started the spooler although nothing is rendered.
        bool spooler_started;
    };
    const std::string gone = fmt::format("socket://127.0.0.1:{}", closed_port());
    const Case cases[] = {
        {"no target",
         "",
         true,
         copying_renderer(events_),
         DocumentOutputError::output_port(),
         {},
         {"warn|Print request for printer 9 has no target, nothing printed"},
         false},
        {"no sender for the scheme",
         "gopher://printer/",
         true,
         copying_renderer(events_),
         DocumentOutputError::output_port(),
         {},
         {},
         true},
        {"printer gone", gone, true, copying_renderer(events_), DocumentOutputError::not_ready(), {}, {}, true},
        {"render fails",
         printer.url(),
         true,
         failing,
         DocumentOutputError::render(),
         {"render failing"},
         {"warn|Not a PDF or PS file!"},
         true},
        {"renderer throws",
         printer.url(),
         true,
         throwing,
         DocumentOutputError::render(),
         {},
         {"warn|Task failed"},
         true},
        {"delivery fails",
         "file://" + (out / "taken").string(),
         true,
         copying_renderer(events_),
         DocumentOutputError::io({IoError::Kind::Other, "Is a directory"}),
         {"render doc"},
         {},
         true},
        {"printed as it is", printer.url(), false, copying_renderer(events_), std::nullopt, {"P got doc"}, {}, true},
        {"rendered and printed",
         printer.url(),
         true,
         copying_renderer(events_),
         std::nullopt,
         {"render doc", "P got doc!"},
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events_.clear();
        // A fresh capture for each case, because the counts below expect exactly one record and
        // would otherwise add up over the table.
        LogCapture log;
        auto settings = settings_with(c.renderer);
        settings.delivery.file_directories = {out.path()};
        std::optional<PrintOutcome> outcome;
        const int code = runtime::testing::run_system([&](runtime::System& system) -> asio::awaitable<void> {
            auto service = system.new_arbiter("service").start(PrintSpoolerService(settings));
            auto answer = service.send(request_for("doc", c.url, 9, c.render));
            auto got = co_await std::move(answer);
            // gtest's own ASSERT macros use a plain return, which a coroutine does not allow.
            CO_ASSERT_TRUE(got);
            outcome = std::move(got).value();
        });
        EXPECT_EQ(code, 0);
        // Empty when the request itself was not answered, which is a different failure from a
        // print that ended in an error.
        ASSERT_TRUE(outcome);
        if (c.error) {
            ASSERT_FALSE(*outcome);
            EXPECT_EQ(outcome->error().kind(), c.error->kind());
            // Only Io carries a text of its own; for the other kinds the kind already determines
            // the display text.
            if (c.error->io_error()) {
                EXPECT_EQ(outcome->error().to_string(), c.error->to_string());
            }
        } else {
            EXPECT_TRUE(*outcome) << outcome->error().to_string();
        }
        EXPECT_EQ(events_.all(), c.events);
        const auto lines = log.lines_of(kLogTarget);
        for (const auto& line : c.logged)
            EXPECT_EQ(count_of(lines, line), 1u) << line;
        EXPECT_EQ(count_of(lines, "debug|Started print spooler for printer 9"), c.spooler_started ? 1u : 0u);
        EXPECT_TRUE(files_in(temp_.path()).empty()) << "the rendered file is gone";
    }
}

// An Io error shows its message whatever its kind, while the other errors show a fixed text.
TEST(DocumentOutputErrors, DisplayTheirTexts) {
    const std::pair<DocumentOutputError, std::string> cases[] = {
        {DocumentOutputError::io({IoError::Kind::BrokenPipe, "Send error"}), "Send error"},
        {DocumentOutputError::io({IoError::Kind::Other, "Connection refused"}), "Connection refused"},
        {DocumentOutputError::channel(), "Channel error"},
        {DocumentOutputError::not_ready(), "Not ready"},
        {DocumentOutputError::render(), "Render error"},
        {DocumentOutputError::document(), "Document error"},
        {DocumentOutputError::output_port(), "Output port error"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.to_string(), text);
}

// The renderer double behind a copy that throws once armed: a job's own code that throws (a job copies the
// renderer before it renders), outside the render's own error handling.
struct ThrowingCopy {
    // Shared by all copies, so the test can arm the copy that the service already holds.
    std::shared_ptr<std::atomic<bool>> armed;
    RenderFunction render;

    ThrowingCopy(std::shared_ptr<std::atomic<bool>> a, RenderFunction r) : armed(std::move(a)), render(std::move(r)) {}
    ThrowingCopy(const ThrowingCopy& other) : armed(other.armed), render(other.render) {
        // The exchange disarms in the same step, so exactly one copy throws and the copies made
        // for later jobs succeed.
        if (armed->exchange(false)) throw std::runtime_error("no memory for the job");
    }
    // Declaring the copy constructor suppresses the implicit move; without this line a move would
    // fall back to the throwing copy and could use up the armed throw.
    ThrowingCopy(ThrowingCopy&&) noexcept = default;
    commons::Result<void, voskel::RenderError> operator()(const fs::path& source, const fs::path& output,
                                                          const voskel::RenderOptions& options) const {
        return render(source, output, options);
    }
};

// A printer whose spooler has stopped gets a fresh one on its next request, after the warning, and prints on.
// What stops it here is a job whose own code threw: the worker and its queue are gone with it, so the spooler
// stops too, and that job is answered Channel.
TEST_F(Spooler, AStoppedSpoolerIsReplacedOnThePrintersNextRequest) {
    TcpSink printer(events_, "P");
    auto armed = std::make_shared<std::atomic<bool>>(false);
    auto settings = settings_with(ThrowingCopy(armed, copying_renderer(events_)));
    std::optional<PrintOutcome> first, second;
    // Records from lines() have the log target as their middle field; those from lines_of(), used
    // further down, come without it.
    const std::string stopped = "debug|morvik::actor::printspooler|Stopped print spooler for printer 5";
    const int code = runtime::testing::run_system([&](runtime::System& system) -> asio::awaitable<void> {
        auto service = system.new_arbiter("service").start(PrintSpoolerService(std::move(settings)));
        // Armed only after the settings have been built and handed over, so that a copy made on
        // the way cannot set off the throw meant for the job.
        armed->store(true);
        auto failing = service.send(request_for("a", printer.url(), 5));
        auto a = co_await std::move(failing);
        CO_ASSERT_TRUE(a);
        first = std::move(a).value();
        // Waits until the old spooler has logged its stop, so that the second request meets a
        // stopped spooler and not one that is still going down.
        const bool gone = co_await eventually([&] { return count_of(log_.lines(), stopped) == 1; });
        CO_ASSERT_TRUE(gone);
        auto printing = service.send(request_for("b", printer.url(), 5));
        auto b = co_await std::move(printing);
        CO_ASSERT_TRUE(b);
        second = std::move(b).value();
    });
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(first && second);
    ASSERT_FALSE(*first);
    EXPECT_EQ(first->error(), DocumentOutputError::channel());
    EXPECT_TRUE(*second) << second->error().to_string();
    // There is no "render a": the exception came from copying the renderer, before it was called.
    EXPECT_EQ(events_.all(), (std::vector<std::string>{"render b", "P got b!"}));
    auto lines = log_.lines_of(kLogTarget);
    // Keeps the start and stop records, the restart warning and any error; the per-job debug
    // records would only blur the sequence.
    std::erase_if(lines, [](const std::string& line) {
        return !line.starts_with("debug|Started print spooler for") &&
               !line.starts_with("debug|Stopped print spooler for") && !line.starts_with("warn|Spooler") &&
               !line.starts_with("error|");
    });
    // The second start belongs to the replacement, and the last stop to the end of the system.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "debug|Started print spooler for printer 5",
                         "error|Print spooler for printer 5 failed: no memory for the job",
                         "debug|Stopped print spooler for printer 5",
                         "warn|Spooler actor stopped, restarting",
                         "debug|Started print spooler for printer 5",
                         "debug|Stopped print spooler for printer 5",
                     }));
    EXPECT_TRUE(files_in(temp_.path()).empty());
}

// Stands in for a print spooler service that has stopped.
struct StoppedService {
    void started(runtime::Context<StoppedService>& ctx) { ctx.stop(); }
    // Needed for the address to serve as a delivery recipient. It reports success, so a request
    // that did get through would show up as a printed job and fail the test.
    DeliveryOutcome handle(SendDocumentRequest, runtime::Context<StoppedService>&) { return {}; }
};

TEST_F(Spooler, ADeliveryThatCannotReachTheServiceIsASendError) {
    TcpSink printer(events_, "P");
    auto settings = std::make_shared<const SpoolerSettings>(settings_with(copying_renderer(events_)));
    std::optional<PrintOutcome> outcome;
    const int code = runtime::testing::run_system([&](runtime::System& system) -> asio::awaitable<void> {
        auto service = system.new_arbiter("service").start(StoppedService{});
        // The actor stops itself in started(), which may run after start() has returned, so the
        // test waits until its mailbox is closed.
        const bool stopped = co_await eventually([&] { return !service.connected(); });
        CO_ASSERT_TRUE(stopped);
        auto spooler = system.new_arbiter("printer").start(PrinterSpooler(4, service, settings));
        auto answer = spooler.send(request_for("doc", printer.url(), 4));
        auto got = co_await std::move(answer);
        CO_ASSERT_TRUE(got);
        outcome = std::move(got).value();
    });
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error(), DocumentOutputError::io({IoError::Kind::BrokenPipe, "Send error"}));
    // The render still took place, but no "P got" follows, since the delivery is requested only
    // afterwards.
    EXPECT_EQ(events_.all(), std::vector<std::string>{"render doc"});
    EXPECT_TRUE(files_in(temp_.path()).empty());
}

// A spooler that stops while its job renders (the service is shutting down): the requester never hears
// that it printed, and the rendered file goes once the render has returned.
TEST_F(Spooler, AJobDroppedWhileItRendersLeavesNoFile) {
    TcpSink printer(events_, "P");
    // Blocks in the middle of the job until the test adds "stopped", which it does only after the
    // system has ended. The file is therefore written when its spooler is already gone.
    auto settings = settings_with([this](const fs::path&, const fs::path& output,
                                         const voskel::RenderOptions&) -> commons::Result<void, voskel::RenderError> {
        events_.add("render");
        events_.wait_for("stopped");
        testing::write_file(output, "late");
        events_.add("written");
        return {};
    });
    // Stays empty when the system stops before the awaiting coroutine gets its answer.
    std::optional<runtime::RequestResult<PrintRequest>> answer;
    const int code = runtime::testing::run_system([&](runtime::System& system) -> asio::awaitable<void> {
        auto service = system.new_arbiter("service").start(PrintSpoolerService(settings));
        // The stop comes from a second task, because the main coroutine is suspended on the answer
        // of the job that hangs.
        auto stop_when_rendering = [&]() -> asio::awaitable<void> {
            const bool rendering = co_await eventually([&] { return !events_.starting_with("render").empty(); });
            EXPECT_TRUE(rendering);
            runtime::System::current().stop(0);
        };
        runtime::spawn_on(system.arbiter().executor(), stop_when_rendering());
        auto sent = service.send(request_for("doc", printer.url(), 2));
        answer = co_await std::move(sent);
    });
    EXPECT_EQ(code, 0);
    // An error and no answer at all are both acceptable; only a reported success is not.
    if (answer) {
        EXPECT_FALSE(*answer && **answer) << "a dropped job is never reported printed";
    }
    events_.add("stopped");
    // Without this wait the folder could be found empty simply because the render had not written
    // yet. It also keeps the fixture alive until the renderer, which uses its event log, has
    // logged its last event.
    ASSERT_TRUE(events_.wait_for("written"));
    // The file is removed some time after the render returns, on another thread, so its absence is
    // polled. No actor system runs any more, hence the plain thread sleep.
    const auto deadline = std::chrono::steady_clock::now() + testing::kGuard;
    while (!files_in(temp_.path()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(files_in(temp_.path()).empty());
    EXPECT_EQ(events_.starting_with("P got"), std::vector<std::string>{});
}

}  // namespace
}  // namespace morvik::actor::printspooler
