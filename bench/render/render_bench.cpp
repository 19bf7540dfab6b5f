// Rendering against the command-line tools that do the same, on the same files in the same run:
//
// - PDF to PostScript through our in-process PDF kit layer (in colour and in gray) against poppler's pdftops;
// - the page pass (turning every page; software copies; pages fitted onto new sheets; a booklet)
//   against qpdf's command line where it has an equivalent (--rotate, --pages);
// - the whole pipeline for a PDF and for a PostScript printer, in process and in the confined render child
//   the service runs it in (this program is its own render child); on one page the difference is the
//   child's cost per job: the hand-over of the document and of the output to the child the render helper
//   forked and confined ahead, the copies of both through the job's directory, the child's page faults and
//   its outcome's way back (its fork and confinement run beside the job before, and its end after, off its
//   way when a core is free).
//
// Each runs on a 500-page document (and a 20-page one for the time per call). Peak memory is the
// maximum resident set of one run in a child process of its own, the tools included: the counter
// peak_rss_MiB. Run: build/bench/bench/render_bench (as root: tests/private_accounts.py build/bench/bench/render_bench,
// which gives it the render account its children render as).
//
// Measured on the 8-core build machine under a load of 25 to 35 (other builds), where wall times vary by
// 15-20 % from run to run and a bare fork and exit of a small C program costs 8-11 ms of CPU (a page fault
// about 50 us): figures per job of all processes (service, helper, child, Ghostscript) as the difference of
// two runs of different lengths under /usr/bin/time, CPU time and minor page faults.
// - One page, PDF printer, in process: about 1 ms CPU, 5.5-8 ms wall.
// - In the child, each job started as a program of its own (children started ahead): 213 ms CPU, 1,527
//   faults, 125-143 ms wall; forked by the render helper: 46 ms CPU, 195 faults, 100-151 ms wall (the
//   wall time here is the machine's scheduling of four processes in turn, not their work).
// - 500 pages, PostScript printer: the child's extra faults per job, 2,273 before and 1,594 after, against
//   732 in process; CPU per job in the child against in process 1.86x before and 1.15x after (two jobs each,
//   noisy); wall medians of three 1.01x before and 0.89x after (within the noise).
//
// The child forked ahead, measured on the same machine under a load of 15 to 21, the runs under SCHED_FIFO
// (chrt -f 10) so that other builds do not preempt them, wall medians of five repetitions, the build
// before and after in turns; on this virtual machine every change of a page table is costly (a fork, a
// copy on write, an exit), and the figures are far above an idle machine's:
// - One page, PDF printer: in process 0.64-1.06 ms; in the child, forked per job 36.0 and 39.9 ms, forked
//   ahead 31.0 and 30.4 ms. In the child from its job's arrival to its outcome (a probe in the child, not
//   kept; no SCHED_FIFO): 21-22 ms when it copies the helper's pages as it writes them (72 faults), 14.3-14.7
//   ms when it has copied them ahead (35 faults); the dynamic loader's lookups (a tenth of the child's CPU
//   time) are gone with the helper's symbols bound at its start.
// - CPU per job of all processes (perf stat, the difference of two runs of different lengths): 40 ms
//   forked per job, 51 ms forked ahead: copying the helper's 2 MiB of writable pages ahead costs more CPU
//   than the job's own copies of the few it writes, but beside the job rather than on its way.
// - 500 pages, PostScript printer: in the child 1,386 ms (1,385 ms forked per job) against 1,237 ms in
//   process (1,156 ms in the run of the build before), within the noise of the load.
// The same machine nearly idle (load 2-3), wall medians of five repetitions, the builds before and after in
// turns: one page, PDF printer, in the child 13.2 and 15.6 ms forked per job, 12.2 and 13.1 ms forked ahead,
// against 0.54-0.63 ms in process. 500 pages, PostScript printer: 1,008 ms in the child against 1,374 ms
// in process.
//
// Then, on an idle machine of the same kind (load under 1), one page, PDF printer: 5.6 ms in the child
// against 0.75 ms in process. A probe in the child (not kept) showed where it went, back to back as these
// rows run jobs: the child forked ahead was not ready when its job came. Copying the helper's writable
// pages ahead took 3.0-3.6 ms of a new child's 4.1-4.6 ms start (on this virtual machine every page-table
// change is dear) and saved the job nothing measurable (1.44 ms from its hand-over to its outcome either
// way); a network namespace per child took 0.9-1.0 ms more. Now the helper takes the network away once, for
// itself and every child, a new child copies nothing ahead and is ready 0.16 ms after its fork, and the
// service takes the job as done at the child's outcome, leaving the child's end (the teardown of its
// memory, about 1 ms) to the helper: one page, PDF printer, 2.6-2.9 ms in the child against 0.80-1.03 ms in
// process (the child's cost per job 1.8-1.9 ms, of which the job's hand-over 0.2 ms, the child's first
// touch of its libraries' code about 0.6 ms, its outcome's way back 0.15 ms); PostScript printer 9.3-9.6
// against 6.1-6.3 ms; 500 pages, PostScript printer, medians 1,947 against 1,876 ms (1.04x; the rows vary
// by 7-13 % from run to run).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "commons/spawn/spawn.h"
#include "felmar/compose.h"
#include "ostrel/document.h"
#include "voskel/converter/ghostscript.h"
#include "voskel/converter/xpdf.h"
#include "voskel/renderer/render_document.h"
#include "voskel/sandbox/sandbox.h"

namespace {

namespace fs = std::filesystem;

// Scratch files of the whole run.
const fs::path& scratch_dir() {
    // Never destroyed: the handler that removes it at exit runs after the destructors of statics made
    // before it was registered.
    static const fs::path* dir = [] {
        std::string pattern = (fs::temp_directory_path() / "render-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        auto* path = new fs::path(pattern);
        std::atexit([] { fs::remove_all(scratch_dir()); });
        return path;
    }();
    return *dir;
}

// The job directories' folder, as the service's <data-location>/render: the render user (a root run renders
// as the render account, which tests/private_accounts.py gives it) passes through to its job's directory.
const fs::path& job_root() {
    static const fs::path root = [] {
        const fs::path made = scratch_dir() / "render";
        fs::create_directory(made);
        for (const auto& dir : {scratch_dir(), made})
            fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        return made;
    }();
    return root;
}

// The rows of a 500-page document: one run takes seconds, so the row is run several times for a median
// (shown alone) instead of timing a single run.
void long_document(benchmark::internal::Benchmark* row) {
    row->Arg(500)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
}

// A PDF of n A4 pages made by Ghostscript, each with text, lines and a filled shape.
const fs::path& document(int pages) {
    static std::map<int, fs::path> made;
    auto& path = made[pages];
    if (!path.empty()) return path;
    path = scratch_dir() / fmt::format("doc-{}.pdf", pages);
    const auto program = path.string() + ".ps";
    std::ofstream(program) << fmt::format(
        "%!PS\n<< /PageSize [595 842] >> setpagedevice /Times-Roman findfont 11 scalefont setfont\n"
        "1 1 {} {{ /n exch def 0.9 0.3 0.1 setrgbcolor 400 700 120 80 rectfill 0 setgray\n"
        "  60 14 780 {{ 60 exch moveto (The quick brown fox jumps over the lazy dog, page ) show n 5 string cvs show "
        "}} for\n"
        "  40 40 moveto 555 800 lineto stroke showpage }} for\n",
        pages);
    auto done = commons::spawn::run(
        "gs", {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + path.string(), program});
    if (!done || !done->status.success()) std::abort();
    return path;
}

// Runs f in a child process and answers its peak resident set in MiB.
double peak_rss_of(const std::function<bool()>& f) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(f() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

bool run_tool(const std::string& program, const std::vector<std::string>& args) {
    auto done = commons::spawn::run(program, args);
    return done && done->status.success();
}

// The peak of a tool as a grandchild: wait4 of the child that runs it reports its own.
double peak_rss_of_tool(const std::string& program, const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<std::string> argv_texts = {program};
        argv_texts.insert(argv_texts.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : argv_texts)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void report(benchmark::State& state, double peak, int pages) {
    state.counters["peak_rss_MiB"] = peak;
    state.counters["pages"] = pages;
    state.SetItemsProcessed(state.iterations() * pages);
    if (peak < 0) state.SkipWithError("the run failed");
}

// PDF to PostScript level 3, in colour and in gray (as a gray queue's job asks: the kit writes it gray in the
// one pass).

bool kit_to_postscript(const fs::path& source, const fs::path& output, bool gray) {
    voskel::converter::ConversionSettings settings;
    settings.grayscale = gray;
    return bool(voskel::converter::xpdf::convert_to_postscript(source, 3, settings, output));
}

void kit_conversion(benchmark::State& state, bool gray) {
    const int pages = static_cast<int>(state.range(0));
    const auto& source = document(pages);
    const auto output = scratch_dir() / (gray ? "kit-gray.ps" : "kit.ps");
    for (auto _ : state)
        if (!kit_to_postscript(source, output, gray)) state.SkipWithError("conversion failed");
    report(state, peak_rss_of([&] { return kit_to_postscript(source, output, gray); }), pages);
}

void PdfToPostscriptInProcess(benchmark::State& state) {
    kit_conversion(state, false);
}
BENCHMARK(PdfToPostscriptInProcess)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(PdfToPostscriptInProcess)->Apply(long_document);

void PdfToGrayPostscriptInProcess(benchmark::State& state) {
    kit_conversion(state, true);
}
BENCHMARK(PdfToGrayPostscriptInProcess)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(PdfToGrayPostscriptInProcess)->Apply(long_document);

void PdfToPostscriptPdftops(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const std::vector<std::string> args = {"-level3", "-paper", "match", document(pages).string(),
                                           (scratch_dir() / "pdftops.ps").string()};
    for (auto _ : state)
        if (!run_tool("pdftops", args)) state.SkipWithError("pdftops failed");
    report(state, peak_rss_of_tool("pdftops", args), pages);
}
BENCHMARK(PdfToPostscriptPdftops)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(PdfToPostscriptPdftops)->Apply(long_document);

// The page pass.

bool compose(const fs::path& source, const felmar::ComposeParams& params) {
    return static_cast<bool>(felmar::compose_nup_pages(source, scratch_dir() / "composed.pdf", params));
}

void PagePass(benchmark::State& state, const felmar::ComposeParams& params) {
    const int pages = static_cast<int>(state.range(0));
    const auto& source = document(pages);
    for (auto _ : state)
        if (!compose(source, params)) state.SkipWithError("pass failed");
    report(state, peak_rss_of([&] { return compose(source, params); }), pages);
}

felmar::ComposeParams turning() {
    felmar::ComposeParams params;
    params.rotation = voskel::Rotation::Rot90;
    return params;
}
felmar::ComposeParams three_copies() {
    felmar::ComposeParams params;
    params.copies = 3;
    return params;
}
felmar::ComposeParams fitted() {
    felmar::ComposeParams params;
    params.fit = true;
    params.sheet_size = voskel::OutputPageSize::custom(612, 792);
    return params;
}

void PagePassTurn(benchmark::State& state) {
    PagePass(state, turning());
}
BENCHMARK(PagePassTurn)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(PagePassTurn)->Apply(long_document);

void PagePassThreeCopies(benchmark::State& state) {
    PagePass(state, three_copies());
}
BENCHMARK(PagePassThreeCopies)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(PagePassThreeCopies)->Apply(long_document);

void PagePassFitToLetter(benchmark::State& state) {
    PagePass(state, fitted());
}
BENCHMARK(PagePassFitToLetter)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(PagePassFitToLetter)->Apply(long_document);

void PagePassBooklet(benchmark::State& state) {
    PagePass(state, felmar::ComposeParams::for_booklet(
                        {.reverse_stitch = false, .reverse_signature = false, .upscale = true, .scale = std::nullopt}));
}
BENCHMARK(PagePassBooklet)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(PagePassBooklet)->Apply(long_document);

void QpdfTool(benchmark::State& state, const std::vector<std::string>& options) {
    const int pages = static_cast<int>(state.range(0));
    std::vector<std::string> args = options;
    for (auto& arg : args)
        if (arg == "IN") arg = document(pages).string();
    args.push_back((scratch_dir() / "qpdf.pdf").string());
    for (auto _ : state)
        if (!run_tool("qpdf", args)) state.SkipWithError("qpdf failed");
    report(state, peak_rss_of_tool("qpdf", args), pages);
}

void QpdfRotate(benchmark::State& state) {
    QpdfTool(state, {"--rotate=+270", "IN"});
}
BENCHMARK(QpdfRotate)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(QpdfRotate)->Apply(long_document);

void QpdfThreeCopies(benchmark::State& state) {
    QpdfTool(state, {"--empty", "--pages", "IN", "IN", "IN", "--"});
}
BENCHMARK(QpdfThreeCopies)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(QpdfThreeCopies)->Apply(long_document);

// The whole pipeline.

// In the child: as the print spooler does, each job forked by the one render helper; the forked copy that
// measures the peak starts a helper for its one job instead, which the peak includes.
bool render(const fs::path& source, voskel::OutputType type, bool in_child, bool start_ahead = true) {
    voskel::RenderOptions options;
    options.output_type = type;
    options.duplex = voskel::Duplex::Long;
    const auto output = scratch_dir() / "rendered.prn";
    if (!in_child) return static_cast<bool>(voskel::render_document(source, output, options));
    voskel::sandbox::SandboxSettings settings;
    settings.start_ahead = start_ahead;
    settings.job_root = job_root();
    return static_cast<bool>(voskel::sandbox::render_in_child(source, output, options, settings));
}

void RenderDocument(benchmark::State& state, voskel::OutputType type, bool in_child = false) {
    const int pages = static_cast<int>(state.range(0));
    const auto& source = document(pages);
    for (auto _ : state) {
        if (!render(source, type, in_child)) state.SkipWithError("render failed");
    }
    report(state, peak_rss_of([&] { return render(source, type, in_child, false); }), pages);
}

void RenderPdfToPdfPrinter(benchmark::State& state) {
    RenderDocument(state, voskel::OutputType::Pdf);
}
BENCHMARK(RenderPdfToPdfPrinter)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderPdfToPdfPrinter)->Apply(long_document);

void RenderPdfToPdfPrinterInChild(benchmark::State& state) {
    RenderDocument(state, voskel::OutputType::Pdf, true);
}
BENCHMARK(RenderPdfToPdfPrinterInChild)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderPdfToPdfPrinterInChild)->Apply(long_document);

void RenderPdfToPostscriptPrinter(benchmark::State& state) {
    RenderDocument(state, voskel::OutputType::Postscript);
}
BENCHMARK(RenderPdfToPostscriptPrinter)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderPdfToPostscriptPrinter)->Apply(long_document);

void RenderPdfToPostscriptPrinterInChild(benchmark::State& state) {
    RenderDocument(state, voskel::OutputType::Postscript, true);
}
BENCHMARK(RenderPdfToPostscriptPrinterInChild)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderPdfToPostscriptPrinterInChild)->Apply(long_document);

}  // namespace

int main(int argc, char** argv) {
    // The render child of the InChild benchmarks.
    if (argc == 2 && std::string_view(argv[1]) == voskel::sandbox::kChildCommand) return voskel::sandbox::child_main();
    voskel::sandbox::declare_render_program();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
