/*
 * Runs render_document on small generated PDF and PostScript jobs and compares the bytes it
 * writes, its error texts and its log lines with exact expectations. A test takes one of the
 * shared source documents, may put a PJL header in front of it with with_header, sets up options
 * through options_for, and calls render, which gathers result, path and bytes in a Rendered.
 * Converted output is written back to a file so that external tools can count its pages. The
 * source documents are made once for the suite, while the output directory belongs to a single
 * test and is searched for leftovers when that test ends. The last test needs no files and calls
 * check_job_values directly.
 */
#include "voskel/renderer/render_document.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "commons/testing/support.h"
#include "ostrel/testing/fixtures.h"
#include "pjl/reader.h"

namespace voskel {
namespace {

namespace fixtures = ostrel::testing;

// Held as a std::string because the tests join it with + to literals and other strings.
const std::string kUel(pjl::kUel);

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// is found twice in "aaa". The part must not be empty, as an empty one matches at each position.
std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Fields other than these two keep their defaults, and the expected headers below depend on that:
// one copy, colour, no duplex and 600 dpi come from an otherwise untouched RenderOptions.
RenderOptions options_for(Vendor vendor, OutputType type) {
    RenderOptions options;
    options.vendor = vendor;
    options.output_type = type;
    return options;
}

// The members are public because the check lambdas of the case table reach them through a
// RenderPipeline reference. A TEST_F body is a class derived from this one, and C++ refuses it
// protected members through a reference to the base.
class RenderPipeline : public ::testing::Test {
public:
    // Runs once before the first test of the suite. Both documents have three pages, and the page
    // counts, copy counts and "%%Pages" values expected below are built on that number.
    static void SetUpTestSuite() {
        dir_ = new commons::testing::TempDir("render-test");
        pdf_ = fixtures::make_a4_pdf(*dir_ / "three.pdf", 3);
        ps_ = fixtures::make_ps(*dir_ / "three.ps", {{595, 842}, {595, 842}, {595, 842}});
    }
    static void TearDownTestSuite() { delete dir_; }

    // Looks only at direct entries of the output directory, which is enough because the working
    // directory is created beside the output file and not deeper.
    void TearDown() override {
        // Nothing made on the way stays behind: no working directory, no output of a failed job.
        for (const auto& entry : std::filesystem::directory_iterator(out_dir_.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".render-")) << entry.path();
    }

    // A job of a PJL header (its lines, then ENTER LANGUAGE) in front of a document.
    static std::filesystem::path with_header(const std::filesystem::path& document,
                                             const std::vector<std::string>& lines,
                                             const std::string& language = "@PJL ENTER LANGUAGE=PDF") {
        // The bytes are the UEL, the header lines ending in CR LF, the language line ending in LF
        // alone, then the document unchanged. With an empty language the document follows the last
        // header line directly, so no ENTER LANGUAGE marks where it starts.
        std::string bytes = kUel;
        for (const auto& line : lines)
            bytes += line + "\r\n";
        if (!language.empty()) bytes += language + "\n";
        bytes += fixtures::read_file(document);
        // The number keeps jobs apart in a directory that the whole suite shares; without it a
        // later test would overwrite an earlier job.
        const auto path = *dir_ / fmt::format("job-{}", ++jobs_);
        fixtures::write_text(path, bytes);
        return path;
    }

    // Keeps the path next to the bytes so that a test can also check the file's mode or its
    // absence. A check that already has the bytes fills in only those, with empty braces for the
    // other two.
    struct Rendered {
        commons::Result<void, RenderError> result;
        std::filesystem::path output;
        std::string bytes;
    };
    Rendered render(const std::filesystem::path& source, const RenderOptions& options) {
        const auto output = out_dir_ / fmt::format("out-{}", ++jobs_);
        auto result = render_document(source, output, options);
        // A failed call leaves no output file, so the existence test comes before the read and
        // bytes stays empty in that case.
        std::string bytes = std::filesystem::exists(output) ? fixtures::read_file(output) : std::string();
        return {std::move(result), output, std::move(bytes)};
    }

    // The document between a definition's header and trailer, written to a file of its own.
    std::filesystem::path body_of(const Rendered& rendered, std::string_view header, std::string_view trailer,
                                  const std::string& name) {
        // These are EXPECTs because the function returns a value, and the ASSERT macros can only
        // leave a function that returns void. The test therefore goes on after a mismatch, and the
        // file written below then holds a wrong cut.
        EXPECT_TRUE(rendered.bytes.starts_with(header));
        EXPECT_TRUE(rendered.bytes.ends_with(trailer));
        const auto path = out_dir_ / name;
        // The length is the total less both ends: 1000 bytes with a 150-byte header and a 30-byte
        // trailer leave 820, starting at offset 150. The bytes must be at least as long as header
        // and trailer together.
        fixtures::write_text(
            path, rendered.bytes.substr(header.size(), rendered.bytes.size() - header.size() - trailer.size()));
        return path;
    }

    // A static pointer, so that the directory is made in SetUpTestSuite and deleted in
    // TearDownTestSuite, not during static initialization and exit.
    static commons::testing::TempDir* dir_;
    static std::filesystem::path pdf_;
    static std::filesystem::path ps_;
    // Counts jobs and outputs together and is not reset between tests, so a number is used once in
    // the run and job and output names may skip values.
    static int jobs_;
    // Not static: GoogleTest builds a new fixture object for each test, so the leftover check in
    // TearDown sees the files of one test only.
    commons::testing::TempDir out_dir_{"render-out"};
};
commons::testing::TempDir* RenderPipeline::dir_ = nullptr;
std::filesystem::path RenderPipeline::pdf_;
std::filesystem::path RenderPipeline::ps_;
int RenderPipeline::jobs_ = 0;

// The header expected for default options, compared byte for byte, so the order of the lines and
// the spaces around "=" in the last one count. The hex escape ends at "%", which is no hex digit.
constexpr std::string_view kGenericPdfHeader =
    "\x1b%-12345X@PJL JOB\n@PJL SET RENDERMODE=COLOR\n@PJL SET DATAMODE=COLOR\n@PJL SET DUPLEX=OFF\n"
    "@PJL SET RESOLUTION=600\n@PJL SET COPIES=1\n@PJL ENTER LANGUAGE = PDF\n";
// The space before the first line feed is part of the expected bytes; the Konica Minolta trailer
// tested further down has none there.
constexpr std::string_view kGenericTrailer = "\x1b%-12345X@PJL EOJ \n\x1b%-12345X";

TEST_F(RenderPipeline, APdfJobToAPdfPrinterIsWrappedByteForByte) {
    // Both header lines must vanish: the comparison below has room for the definition's header,
    // the document and the trailer, and nothing else.
    const auto job = with_header(pdf_, {"@PJL SET TRQCOPIES=1", "@PJL COMMENT from the queue"});
    const auto rendered = render(job, options_for(Vendor::Epson, OutputType::Pdf));
    ASSERT_TRUE(rendered.result) << rendered.result.error().to_string();
    EXPECT_EQ(rendered.bytes,
              std::string(kGenericPdfHeader) + fixtures::read_file(pdf_) + std::string(kGenericTrailer));
    struct stat st {};
    ASSERT_EQ(::stat(rendered.output.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions. Any bit for group
    // or others would make the value differ from 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
}

TEST_F(RenderPipeline, EveryInputRendersToEveryPrinterLanguage) {
    struct Case {
        const char* name;
        std::filesystem::path source;
        Vendor vendor;
        OutputType type;
        // May be null, which leaves the default options as they are; the loop tests it before
        // calling.
        std::function<void(RenderOptions&)> adjust;
        // Gets the fixture as an argument because the lambdas capture nothing. An ASSERT inside
        // one leaves that lambda only, so the loop still goes on to the next case.
        std::function<void(RenderPipeline&, const std::string&)> check;
    } cases[] = {
        {"PDF to PostScript through the kit", pdf_, Vendor::Other, OutputType::Postscript, nullptr,
         [](RenderPipeline& t, const std::string& out) {
             EXPECT_NE(out.find("%%LanguageLevel: 3"), std::string::npos);
             // The option block must sit directly behind the prolog in a setup section of its own,
             // also when the PostScript was produced by a conversion.
             EXPECT_NE(out.find("%%EndProlog\n%%BeginSetup\n%%BeginZEPOptions\n"), std::string::npos);
             const auto file = t.out_dir_ / "kit.ps";
             fixtures::write_text(file, out);
             EXPECT_EQ(fixtures::ghostscript_page_count(file), 3);
         }},
        {"PDF to PostScript level 2 in gray", pdf_, Vendor::Other, OutputType::Postscript,
         [](RenderOptions& r) {
             r.extra_options["converter"] = "xpdf2";
             r.grayscale = true;
         },
         [](RenderPipeline& t, const std::string& out) {
             // Written gray by the kit itself, at the level asked for.
             EXPECT_NE(out.find("%%LanguageLevel: 2\n"), std::string::npos);
             EXPECT_EQ(out.find("%%Creator: GPL Ghostscript"), std::string::npos);
             const auto file = t.out_dir_ / "gray.ps";
             fixtures::write_text(file, out);
             EXPECT_EQ(fixtures::ghostscript_page_count(file), 3);
             // Coverage cannot be negative, so a sum of zero means that each of the three values
             // is zero on that page. The fourth value is left unchecked.
             for (const auto& page : fixtures::ink_coverage(file))
                 EXPECT_EQ(page[0] + page[1] + page[2], 0.0);
         }},
        {"PDF to PostScript through Ghostscript", pdf_, Vendor::Other, OutputType::Postscript,
         [](RenderOptions& r) { r.extra_options["converter"] = "gs"; },
         [](RenderPipeline& t, const std::string& out) {
             // The device name that Ghostscript's PostScript writer leaves in its output, which
             // shows that the "converter" option really chose the route.
             EXPECT_NE(out.find("(ps2write)"), std::string::npos);
             const auto file = t.out_dir_ / "gs.ps";
             fixtures::write_text(file, out);
             EXPECT_EQ(fixtures::ghostscript_page_count(file), 3);
         }},
        {"PostScript to PostScript", ps_, Vendor::Other, OutputType::Postscript, nullptr,
         [](RenderPipeline& t, const std::string& out) {
             // For this vendor the output starts with the document itself: no job-control header
             // stands before the PostScript.
             EXPECT_TRUE(out.starts_with("%!PS-Adobe-3.0\n"));
             const auto file = t.out_dir_ / "ps.ps";
             fixtures::write_text(file, out);
             EXPECT_EQ(fixtures::ghostscript_page_count(file), 3);
         }},
        {"PostScript to PDF", ps_, Vendor::Other, OutputType::Pdf, nullptr,
         [](RenderPipeline& t, const std::string& out) {
             const auto body = t.body_of({{}, {}, out}, kGenericPdfHeader, kGenericTrailer, "ps.pdf");
             EXPECT_EQ(fixtures::pdfinfo_field(body, "Pages"), "3");
         }},
        {"PDF to PCL XL", pdf_, Vendor::Other, OutputType::Pcl6, nullptr,
         [](RenderPipeline&, const std::string& out) {
             const std::string header =
                 "\x1b%-12345X@PJL JOB\n@PJL SET RENDERMODE=COLOR\n@PJL SET DATAMODE=COLOR\n@PJL SET DUPLEX=OFF\n"
                 "@PJL SET RESOLUTION=600\n@PJL SET COPIES=1\n@PJL ENTER LANGUAGE = PCLXL\n";
             // An ASSERT, because the next line cuts the output at the header's length and would
             // compare an arbitrary position if the header were not there.
             ASSERT_TRUE(out.starts_with(header));
             EXPECT_TRUE(out.substr(header.size()).starts_with(") HP-PCL XL;"));  // the stream header
             EXPECT_EQ(count_of(out, "ENTER LANGUAGE"), 1U);                      // the converter's is dropped
             // Each page ends with its copies (PageCopies 1, EndPage); the stream with EndSession and
             // CloseDataSource and the converter's UEL, then the definition's trailer.
             EXPECT_EQ(count_of(out, std::string_view("\xc1\x01\x00\xf8\x31\x44", 6)), 3U);
             EXPECT_TRUE(out.ends_with("IB" + kUel + std::string(kGenericTrailer)));
         }},
        {"PostScript to PCL XL, copies and gray", ps_, Vendor::Other, OutputType::Pcl6,
         [](RenderOptions& r) {
             r.copies = 2;
             r.collate = false;
             r.grayscale = true;
         },
         [](RenderPipeline&, const std::string& out) {
             EXPECT_NE(out.find("@PJL SET RENDERMODE=GRAYSCALE\n"), std::string::npos);
             EXPECT_NE(out.find("@PJL SET COPIES=2\n"), std::string::npos);
             EXPECT_NE(out.find(") HP-PCL XL;"), std::string::npos);
             // The copy count is two bytes, low byte first, so two copies read 02 00. Three
             // matches mean three pages each marked for two copies, not six pages with one. The
             // explicit length 6 is needed because the literal holds a zero byte, where a
             // string_view would otherwise end.
             EXPECT_EQ(count_of(out, std::string_view("\xc1\x02\x00\xf8\x31\x44", 6)), 3U);  // uncollated copies
             EXPECT_TRUE(out.ends_with(kGenericTrailer));
         }},
        {"Raw passes the document after the header", pdf_, Vendor::Other, OutputType::Raw, nullptr,
         [](RenderPipeline&, const std::string& out) { EXPECT_EQ(out, fixtures::read_file(pdf_)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderOptions options = options_for(c.vendor, c.type);
        if (c.adjust) c.adjust(options);
        // The header names the language X for PDF and PostScript sources alike, so a case can pass
        // only if the kind of document is found in some other way than from that line.
        const auto rendered =
            render(with_header(c.source, {"@PJL SET TRQDUPLEX=SIMPLEX"}, "@PJL ENTER LANGUAGE=X"), options);
        ASSERT_TRUE(rendered.result) << rendered.result.error().to_string();
        EXPECT_EQ(rendered.bytes.find("TRQDUPLEX"), std::string::npos);  // the job's own header is dropped
        c.check(*this, rendered.bytes);
    }
}

TEST_F(RenderPipeline, PostScriptGetsItsOptionBlockOnce) {
    RenderOptions options = options_for(Vendor::Other, OutputType::Postscript);
    // Two copies produce the first entry of the block. It leaves the number 2 on the stack and
    // then sets NumCopies on language level 2 or higher, or #copies in userdict below that.
    options.copies = 2;
    options.duplex = Duplex::Long;
    const auto rendered = render(ps_, options);
    ASSERT_TRUE(rendered.result) << rendered.result.error().to_string();
    // Each feature runs between a mark and "stopped cleartomark", so a printer that rejects one
    // drops the error and carries on with the next. The last line is the document's own
    // %%BeginSetup: the block closes its own setup section before that one opens.
    const std::string block =
        "%%EndProlog\n"
        "%%BeginSetup\n"
        "%%BeginZEPOptions\n"
        "2/languagelevel where{pop languagelevel 2 ge}{false}ifelse\n"
        "{1 dict begin/NumCopies exch def currentdict end setpagedevice}\n"
        "{userdict/#copies 3 -1 roll put}ifelse\n\n"
        "[{\n%%BeginFeature: *Collate false\n<</Collate false>> setpagedevice\n%%EndFeature\n} stopped cleartomark\n"
        "[{\n%%BeginFeature: *ColorModel cmyk\n<</ProcessColorModel /DeviceCMYK>> setpagedevice\n%%EndFeature\n"
        "} stopped cleartomark\n"
        "[{\n%%BeginFeature: *Duplex duplexnotumble\n<</Duplex true /Tumble false>> setpagedevice\n%%EndFeature\n"
        "} stopped cleartomark\n"
        "%%EndZEPOptions\n"
        "%%EndSetup\n"
        "%%BeginSetup\n";
    EXPECT_NE(rendered.bytes.find(block), std::string::npos) << rendered.bytes.substr(0, 1200);
    // The source has both places where the block may go, %%EndProlog and %%BeginSetup. A second
    // insertion at the later one would give 2 here.
    EXPECT_EQ(count_of(rendered.bytes, "%%BeginZEPOptions"), 1U);

    const auto plain = *dir_ / "plain.ps";
    fixtures::write_text(plain,
                         "%!PS-Adobe-3.0\n/Helvetica findfont 12 scalefont setfont 72 72 moveto (x) show showpage\n");
    // From here on the copies entry is missing, which is why the block in the setup-only case
    // below begins with a feature. Duplex is still Long, so there are options that a block could
    // carry.
    options.copies = 1;
    const auto unmarked = render(plain, options);
    ASSERT_TRUE(unmarked.result);
    EXPECT_EQ(unmarked.bytes, fixtures::read_file(plain));  // neither marker: no block

    const auto setup_only = *dir_ / "setup-only.ps";
    fixtures::write_text(setup_only, "%!PS-Adobe-3.0\n%%BeginSetup\n%%EndSetup\nshowpage\n");
    const auto at_setup = render(setup_only, options);
    ASSERT_TRUE(at_setup.result);
    EXPECT_TRUE(at_setup.bytes.starts_with("%!PS-Adobe-3.0\n%%BeginSetup\n%%BeginZEPOptions\n[{\n"));
    // Inside an existing setup section the block gets no %%BeginSetup and %%EndSetup of its own; a
    // second %%EndSetup would close the document's section early.
    EXPECT_EQ(count_of(at_setup.bytes, "%%EndSetup"), 1U);
}

TEST_F(RenderPipeline, VendorHeadersCarryPjlCommandsAndTheJobsPjlLines) {
    RenderOptions options = options_for(Vendor::KonicaMinolta, OutputType::Postscript);
    options.job_tracking_id = "A7";
    options.pjl_options["JOBNAME"] = "Quarterly report";
    const auto rendered = render(pdf_, options);
    ASSERT_TRUE(rendered.result) << rendered.result.error().to_string();
    EXPECT_TRUE(rendered.bytes.starts_with("\x1b%-12345X@PJL JOB\n"));
    // The tracking id is written between double quotes, so a quote inside the value would end it
    // early. The job name on the next line is written without quotes.
    EXPECT_NE(rendered.bytes.find("@PJL SET DRIVERJOBID=\"A7\"\n"), std::string::npos);
    EXPECT_NE(rendered.bytes.find("@PJL SET JOBNAME=Quarterly report\n"), std::string::npos);
    const auto interpreter = rendered.bytes.find("@PJL ENTER LANGUAGE = POSTSCRIPT \n");
    // Must stop the test on failure, because the substr below throws when it is given npos.
    ASSERT_NE(interpreter, std::string::npos);
    // Settings have to come before ENTER LANGUAGE, since what follows that line goes to the
    // PostScript interpreter. A missing DRIVERJOBID fails here too, because npos is larger than
    // any position.
    EXPECT_LT(rendered.bytes.find("DRIVERJOBID"), interpreter);
    EXPECT_TRUE(rendered.bytes.substr(interpreter).find("%!PS-Adobe-3.0") != std::string::npos);
    EXPECT_TRUE(rendered.bytes.ends_with("\x1b%-12345X@PJL EOJ\n\x1b%-12345X"));
}

TEST_F(RenderPipeline, GhostscriptOptionCommandsBecomeDeviceParameters) {
    // Created before the render so that the lines of that call are captured.
    commons::testing::LogCapture log;
    RenderOptions options = options_for(Vendor::Fujifilm, OutputType::Pcl6);
    options.duplex = Duplex::Long;
    const auto rendered = render(pdf_, options);
    ASSERT_TRUE(rendered.result) << rendered.result.error().to_string();
    // The same duplex choice is expected twice: as PJL lines in the output, and as Ghostscript
    // parameters in the logged command checked below. Long edge binding is Duplex true with Tumble
    // false.
    EXPECT_NE(rendered.bytes.find("@PJL SET DUPLEX=ON\n@PJL SET BINDING=LONGEDGE\n"), std::string::npos);
    const auto renderer = log.lines_of("voskel::renderer");
    EXPECT_NE(std::find(renderer.begin(), renderer.end(),
                        "debug|Using conversion option: DuplexGS: Duplex=true Tumble=false"),
              renderer.end());
    const auto util = log.lines_of("voskel::util");
    ASSERT_FALSE(util.empty());
    EXPECT_NE(util[0].find(R"("-sDEVICE=pxlcolor", "-dDuplex=true", "-dTumble=false")"), std::string::npos) << util[0];
}

TEST_F(RenderPipeline, FailuresAndTheirTexts) {
    const auto text = *dir_ / "text.txt";
    fixtures::write_text(text, "Dear printer, this is no document.\n");
    const auto tiny = *dir_ / "tiny";
    // It begins like a PDF but is too short for the first read, so the error is about the length
    // and not about the kind of file.
    fixtures::write_text(tiny, "%PDF-");
    const auto header_only = *dir_ / "header-only";
    fixtures::write_text(header_only, kUel + "@PJL JOB\n@PJL SET TRQCOPIES=2\n");
    const auto no_print = fixtures::no_print_copy(pdf_, *dir_ / "no-print.pdf");
    RenderOptions injected = options_for(Vendor::Other, OutputType::Pdf);
    // Written as it stands, the part after the line feed would become a PJL line of its own and
    // ask for 999 copies.
    injected.pjl_options["JOBNAME"] = "x\n@PJL SET COPIES=999";
    RenderOptions quoted = options_for(Vendor::KonicaMinolta, OutputType::Postscript);
    quoted.job_tracking_id = "A7\"\n@PJL";
    RenderOptions escaped = options_for(Vendor::Other, OutputType::Pdf);
    // The lower-case prefix counts as a TRQ option as well: the case below expects this value to
    // be refused.
    escaped.extra_options["trqMediaType"] = "Plain\x1b%-12345X";
    struct Case {
        const char* name;
        std::filesystem::path source;
        RenderOptions options;
        std::string error;
    } cases[] = {
        {"text file", text, options_for(Vendor::Other, OutputType::Postscript), "Not a PDF or PS file!"},
        {"five bytes", tiny, options_for(Vendor::Other, OutputType::Pdf), "failed to fill whole buffer"},
        {"a header and nothing after it", header_only, options_for(Vendor::Other, OutputType::Pdf),
         "failed to fill whole buffer"},
        {"missing job", *dir_ / "missing", options_for(Vendor::Other, OutputType::Pdf), "No such file or directory"},
        {"print-protected PDF", no_print, options_for(Vendor::Other, OutputType::Postscript), "Conversion failed"},
        {"PDF to PWG raster", pdf_, options_for(Vendor::HP, OutputType::PwgRaster), "Not supported"},
        {"PostScript to URF raster", ps_, options_for(Vendor::Other, OutputType::UrfRaster),
         "Raster output is only supported for PDF input"},
        {"PostScript to PCL XL raster", ps_, options_for(Vendor::Vadid, OutputType::Pcl6Raster),
         "PCL6 raster output is only supported for PDF input"},
        {"PDF to PCL XL raster of a PDF printer", pdf_, options_for(Vendor::Vadid, OutputType::Pcl6Raster),
         "Not supported"},
        {"a line feed in a PJL option", pdf_, injected,
         "Invalid PJL option \"JOBNAME\": control characters, double quotes and escapes are not allowed"},
        {"a quote in the tracking id", pdf_, quoted,
         "Invalid job tracking id: control characters, double quotes and escapes are not allowed"},
        {"an escape in a TRQ option", pdf_, escaped,
         "Invalid job option \"trqMediaType\": control characters, double quotes and escapes are not allowed"},
    };
    for (const auto& c : cases) {
        const auto rendered = render(c.source, c.options);
        ASSERT_FALSE(rendered.result) << c.name;
        EXPECT_EQ(rendered.result.error().to_string(), c.error) << c.name;
        EXPECT_FALSE(std::filesystem::exists(rendered.output)) << c.name;
    }
}

TEST_F(RenderPipeline, AHeaderWithoutEnterLanguageEndsAtTheDocument) {
    // The expected bytes are the same as for a job with an ENTER LANGUAGE line, so the end of the
    // header has to be found from where the document begins.
    const auto job = with_header(pdf_, {"@PJL JOB NAME=\"x\"", "@PJL SET TRQCOPIES=1"}, "");
    const auto rendered = render(job, options_for(Vendor::Other, OutputType::Pdf));
    ASSERT_TRUE(rendered.result) << rendered.result.error().to_string();
    EXPECT_EQ(rendered.bytes,
              std::string(kGenericPdfHeader) + fixtures::read_file(pdf_) + std::string(kGenericTrailer));
}

TEST_F(RenderPipeline, ConvertersGetTheDocumentWithoutALargeHeader) {
    std::vector<std::string> ticket;
    for (int i = 0; i < 100; ++i)
        ticket.push_back(fmt::format("@PJL SET TRQNOTE{:03}=a value the queue wrote", i));
    const auto job = with_header(pdf_, ticket);  // over 4 KB of header
    // Keeps the test meaningful: if the header lines were shortened below this size, it would fail
    // here and not pass without trying a large header.
    ASSERT_GT(std::filesystem::file_size(job), std::filesystem::file_size(pdf_) + 4000);
    RenderOptions options = options_for(Vendor::Other, OutputType::Pcl6);
    const auto pcl = render(job, options);
    ASSERT_TRUE(pcl.result) << pcl.result.error().to_string();
    EXPECT_EQ(count_of(pcl.bytes, std::string_view("\xc1\x01\x00\xf8\x31\x44", 6)), 3U);
    // The same job now goes through Ghostscript to PostScript, so both routes have to skip the
    // header. The other options carry over from the first render.
    options.output_type = OutputType::Postscript;
    options.extra_options["converter"] = "gs";
    const auto ps = render(job, options);
    ASSERT_TRUE(ps.result) << ps.result.error().to_string();
    const auto file = out_dir_ / "large-header.ps";
    fixtures::write_text(file, ps.bytes);
    EXPECT_EQ(fixtures::ghostscript_page_count(file), 3);
}

TEST_F(RenderPipeline, BookletsAndTheirFailures) {
    const auto eight = fixtures::make_a4_pdf(*dir_ / "eight.pdf", 8);
    RenderOptions options = options_for(Vendor::Other, OutputType::Pdf);
    options.booklet = true;
    const auto booklet = render(eight, options);
    ASSERT_TRUE(booklet.result) << booklet.result.error().to_string();
    // The options leave duplex unset, yet short edge duplex is expected, because the booklet
    // itself decides it.
    const std::string header =
        "\x1b%-12345X@PJL JOB\n@PJL SET RENDERMODE=COLOR\n@PJL SET DATAMODE=COLOR\n"
        "@PJL SET DUPLEX=ON\n@PJL SET BINDING=SHORTEDGE\n@PJL SET RESOLUTION=600\n"
        "@PJL SET COPIES=1\n@PJL ENTER LANGUAGE = PDF\n";
    const auto body = body_of(booklet, header, kGenericTrailer, "booklet.pdf");
    // Two pages share one side, so eight pages fill four sides, which is two sheets printed on
    // both sides.
    EXPECT_EQ(fixtures::pdfinfo_field(body, "Pages"), "4");
    EXPECT_EQ(fixtures::pdfinfo_field(body, "Page    1 rot", {"-f", "1", "-l", "1"}), "270");

    // A document that forbids printing is laid out as any other: the printer that takes it gets the booklet.
    const auto no_print = render(fixtures::no_print_copy(eight, *dir_ / "no-print-eight.pdf"), options);
    ASSERT_TRUE(no_print.result) << no_print.result.error().to_string();
    const auto kept = body_of(no_print, header, kGenericTrailer, "no-print-booklet.pdf");
    EXPECT_EQ(fixtures::pdfinfo_field(kept, "Pages"), "4");

    // Starts only now, so a warning from the two booklets above could not satisfy the search
    // below.
    commons::testing::LogCapture log;
    options.output_type = OutputType::Postscript;
    // The booklet layout needs a PDF, so it fails on this PostScript source; the job must still
    // succeed and keep its three single pages.
    const auto from_ps = render(ps_, options);
    ASSERT_TRUE(from_ps.result) << from_ps.result.error().to_string();
    const auto file = out_dir_ / "unchanged.ps";
    fixtures::write_text(file, from_ps.bytes);
    EXPECT_EQ(fixtures::ghostscript_page_count(file), 3);
    const auto lines = log.lines_of("voskel");
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               // Only the two ends of the line are compared, which leaves the
                               // details of the error between them free to change.
                               return l.starts_with("warn|Booklet rendering failed: ErrDamaged") &&
                                      l.ends_with(", printing anyway without it");
                           }),
              lines.end());
}

TEST_F(RenderPipeline, SoftwareCollatedCopiesArePrintedOnceEachWhateverHappens) {
    RenderOptions options = options_for(Vendor::Brother, OutputType::Pdf);
    options.collate = true;
    options.copies = 3;

    // Collated in the document: three copies of three pages, and the printer makes one.
    const auto collated = render(pdf_, options);
    ASSERT_TRUE(collated.result) << collated.result.error().to_string();
    // QTY is 1 although three copies were asked for, because the document already holds them: 3 ×
    // 3 = 9 pages. With QTY=3 the printer would deliver 27. This definition writes QTY where the
    // generic one writes COPIES.
    const std::string header =
        "\x1b%-12345X@PJL JOB\n@PJL SET RENDERMODE=COLOR\n@PJL SET DATAMODE=COLOR\n@PJL SET DUPLEX=OFF\n"
        "@PJL SET RESOLUTION=600\n@PJL SET QTY=1\n@PJL ENTER LANGUAGE = PDF\n";
    const auto body = body_of(collated, header, kGenericTrailer, "collated.pdf");
    EXPECT_EQ(fixtures::pdfinfo_field(body, "Pages"), "9");

    // To PostScript: the pages are repeated and no copies go to the printer.
    options.output_type = OutputType::Postscript;
    const auto postscript = render(pdf_, options);
    ASSERT_TRUE(postscript.result) << postscript.result.error().to_string();
    // This text is the start of the copies entry in the option block, so its absence means that
    // the printer is not told to make copies on top of the nine pages.
    EXPECT_EQ(postscript.bytes.find("/languagelevel where"), std::string::npos);
    EXPECT_NE(postscript.bytes.find("%%Pages: 9"), std::string::npos);

    // PostScript input cannot be collated here: the printer gets the three copies instead.
    const auto fallback = render(ps_, options);
    ASSERT_TRUE(fallback.result) << fallback.result.error().to_string();
    // The leading 3 is the copy count. Exactly one side makes the copies: as the document could
    // not repeat its pages, the request has to come back in the option block.
    EXPECT_NE(fallback.bytes.find("3/languagelevel where{pop languagelevel 2 ge}"), std::string::npos);
}

TEST_F(RenderPipeline, LogsTheStepsItTakes) {
    commons::testing::LogCapture log;
    RenderOptions options = options_for(Vendor::Other, OutputType::Pdf);
    // This first render changes no page, so the document is read from the job itself and its PJL
    // header has to be skipped on the way.
    ASSERT_TRUE(render(with_header(pdf_, {"@PJL SET TRQDUPLEX=LONG"}), options).result);
    options.scale = 0.5;  // processed: the scratch PDF has no header to skip
    ASSERT_TRUE(render(with_header(pdf_, {"@PJL SET TRQDUPLEX=LONG"}), options).result);
    const auto steps = log.lines_of("voskel");
    // Compares only the start of a line, so that option dumps and similar text may go on after the
    // part checked here.
    const auto has = [](const std::vector<std::string>& lines, std::string_view prefix) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }) !=
               lines.end();
    };
    EXPECT_TRUE(has(steps, "debug|Render options: PcdOptions { options: {"));
    EXPECT_TRUE(has(steps,
                    "debug|Processing PDF with parameters: ProcessParams { rotation: Rot0, duplex: Long, "
                    "collated_copies: 0, scale: Some(0.5)"));
    EXPECT_TRUE(has(steps, "debug|Skipping PJL headers"));
    EXPECT_TRUE(has(steps, "debug|No conversion needed"));
    EXPECT_TRUE(has(steps, "debug|render data"));
    const auto pdf = log.lines_of("voskel::pdf");
    // Two renders but one line: only the one with a scale goes through PDF processing, and the
    // plain job must not.
    ASSERT_EQ(pdf.size(), 1U);
    EXPECT_TRUE(pdf[0].starts_with("debug|Processing PDF from ")) << pdf[0];
    EXPECT_TRUE(pdf[0].ends_with(", page size: 595x842, rotation: Rot0, collated_copies: 0")) << pdf[0];
    EXPECT_TRUE(has(log.lines_of("voskel::renderer"), "debug|Checking and converting source file"));
}

TEST(JobValues, RefusesControlsQuotesAndEscapesOnly) {
    struct Case {
        // "\xc2\x85" is the UTF-8 form of U+0085, a C1 control, while the accented letters, also
        // two bytes each, are accepted. Tab and carriage return are refused like the other C0
        // controls.
        std::string value;
        bool refused;
    } cases[] = {{"Plain", false},  {"Café ünïcode", false}, {"x\ry", true},
                 {"a\"b", true},    {"\x1b%-12345X", true},  {"tab\there", true},
                 {"del\x7f", true}, {"c1\xc2\x85", true},    {"it's fine", false}};
    for (const auto& c : cases) {
        RenderOptions options;
        options.pjl_options["KEY"] = c.value;
        EXPECT_EQ(!check_job_values(options), c.refused) << c.value;
        // Without this the refused value would still stand under KEY, and the second check would
        // fail because of it.
        options.pjl_options.clear();
        options.extra_options["MediaType"] = c.value;  // not a TRQ option: never written as it stands
        EXPECT_TRUE(check_job_values(options)) << c.value;
    }
}

}  // namespace
}  // namespace voskel
