/*
 * Runs format_job_options on job files written for each case and checks the PcdOptions that come
 * back. The fixture makes its documents once and keeps their bytes; job() puts a PJL header in
 * front of one of them and saves the result in a shared temporary folder. The large table test
 * feeds header lines, a document and options through the formatter and hands the result to the
 * case's own check. Smaller tests cover read failures, log lines and the helpers. Expected option
 * names and values depend on the vendor feature map, so editing that map can change results here.
 */
#include "voskel/formatter/formatter.h"

#include <functional>

#include <gtest/gtest.h>

#include "commons/ascii.h"
#include "commons/testing/support.h"
#include "ostrel/testing/fixtures.h"
#include "pjl/reader.h"
#include "voskel/assets/vendor_feature_map.h"
#include "voskel/options/debug_text.h"

namespace voskel::formatter {
namespace {

namespace fixtures = ostrel::testing;

// The landscape pair separates a paper that may be turned (A4) from one that may not (Legal); the
// PostScript document stands for jobs without PDF facts.
enum class Document { PortraitA4, LandscapeA4, LandscapeLegal, PostScript };

class JobFormatter : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the documents are made a single time and the cases only
    // reuse their bytes.
    static void SetUpTestSuite() {
        dir_ = new commons::testing::TempDir("formatter-test");
        // The twelve pages matter: the Quorvane case expects this number as TRQPAGECOUNT.
        bodies_[Document::PortraitA4] = fixtures::read_file(fixtures::make_a4_pdf(*dir_ / "portrait.pdf", 12));
        bodies_[Document::LandscapeA4] = fixtures::read_file(fixtures::make_pdf(*dir_ / "landscape.pdf", {{842, 595}}));
        bodies_[Document::LandscapeLegal] = fixtures::read_file(fixtures::make_pdf(*dir_ / "legal.pdf", {{1008, 612}}));
        bodies_[Document::PostScript] = fixtures::read_file(fixtures::make_ps(*dir_ / "job.ps", {{595, 842}}));
    }
    static void TearDownTestSuite() { delete dir_; }

    // A job of the header lines (none: no header at all) and the document.
    static std::filesystem::path job(const std::vector<std::string>& header, Document document) {
        std::string bytes;
        if (!header.empty()) {
            // The header starts with the UEL sequence and closes with the ENTER LANGUAGE line,
            // after which the document's bytes follow unchanged.
            bytes = std::string(pjl::kUel);
            for (const auto& line : header)
                bytes += line + "\n";
            bytes += "@PJL ENTER LANGUAGE=PDF\n";
        }
        bytes += bodies_.at(document);
        // The running number gives each job its own file, so one case cannot read what another has
        // written.
        const auto path = *dir_ / fmt::format("job-{}", ++jobs_);
        fixtures::write_text(path, bytes);
        return path;
    }

    // Plain pointer because the folder must live from the suite's set-up to its tear-down, where
    // it is deleted.
    static commons::testing::TempDir* dir_;
    static std::map<Document, std::string> bodies_;
    static int jobs_;
};
commons::testing::TempDir* JobFormatter::dir_ = nullptr;
std::map<Document, std::string> JobFormatter::bodies_;
int JobFormatter::jobs_ = 0;

RenderOptions options_for(Vendor vendor, OutputType type = OutputType::Pdf) {
    RenderOptions options;
    options.vendor = vendor;
    options.output_type = type;
    return options;
}

// Names are looked up in lower case, as the formatter stores them; none means the option was not
// set at all, which several cases rely on.
std::optional<std::string> option(const PcdOptions& pcd, const std::string& name) {
    const auto it = pcd.options.find(name);
    if (it == pcd.options.end()) return std::nullopt;
    return it->second;
}

using Map = std::unordered_map<std::string, std::string>;

TEST_F(JobFormatter, ResolvesTicketOptionsAndPdfFacts) {
    // `adjust` changes a copy of the base options before the run and may be null; `check` looks at
    // the result. Each case states only the fields it is about.
    struct Case {
        const char* name;
        std::vector<std::string> header;
        Document document;
        RenderOptions options;
        std::function<void(RenderOptions&)> adjust;
        std::function<void(const PcdOptions&)> check;
    } cases[] = {
        {"no ticket: defaults",
         {},
         Document::PortraitA4,
         options_for(Vendor::Other),
         nullptr,
         [](const PcdOptions& p) {
             EXPECT_EQ(p.copies, 1U);
             EXPECT_EQ(p.duplex, Duplex::Simplex);
             // Neither the options nor the ticket ask for collation, so the vendor's ability to
             // collate plays no part.
             EXPECT_EQ(p.collation, Collation::Uncollated);
             EXPECT_FALSE(p.grayscale);
             EXPECT_FALSE(p.rotation);
             EXPECT_FALSE(p.booklet_layout);
             // Without a TRQDUPLEX entry there is no pair to look up, so the Simplex default does
             // not appear as a printer option.
             EXPECT_EQ(option(p, "duplex"), std::nullopt);
         }},
        {"last duplex line wins",
         {"@PJL SET TRQDUPLEX=LONG", "@PJL SET TRQDUPLEX=SHORT"},
         Document::PortraitA4,
         options_for(Vendor::Other),
         nullptr,
         [](const PcdOptions& p) {
             // The repeated name leaves one entry holding SHORT, and both the field and the
             // printer option are taken from it.
             EXPECT_EQ(p.duplex, Duplex::Short);
             EXPECT_EQ(option(p, "duplex"), "duplextumble");
         }},
        {"values compare lower-cased",
         {"@PJL SET TRQDUPLEX=Long"},
         Document::PortraitA4,
         options_for(Vendor::Other),
         nullptr,
         [](const PcdOptions& p) { EXPECT_EQ(p.duplex, Duplex::Long); }},
        {"OFF is no duplex value",
         {"@PJL SET TRQDUPLEX=OFF"},
         Document::PortraitA4,
         options_for(Vendor::Other),
         nullptr,
         [](const PcdOptions& p) { EXPECT_EQ(p.duplex, Duplex::Simplex); }},
        {"quoted value with spaces",
         {"@PJL SET TRQMEDIATYPE = \"Plain\""},
         Document::PortraitA4,
         options_for(Vendor::Canon),
         nullptr,
         [](const PcdOptions& p) { EXPECT_EQ(option(p, "mediatype"), "plain"); }},
        {"booklet with long duplex",
         {},
         Document::PortraitA4,
         options_for(Vendor::Other),
         [](RenderOptions& r) {
             // The two options pull apart on purpose: the booklet step overwrites the ticket's
             // LONG with SHORT, while the duplex option itself stays Long.
             r.booklet = true;
             r.duplex = Duplex::Long;
         },
         [](const PcdOptions& p) {
             // Taken from the option and not from the changed ticket.
             EXPECT_EQ(p.duplex, Duplex::Long);
             EXPECT_EQ(option(p, "duplex"), "duplextumble");  // the ticket says SHORT for the look-up
             EXPECT_TRUE(p.booklet_layout);
         }},
        {"scale in percent",
         {"@PJL SET TRQSCALE=50"},
         Document::PortraitA4,
         options_for(Vendor::Other),
         nullptr,
         [](const PcdOptions& p) { EXPECT_EQ(p.scale, 0.5); }},
        {"scale that is no number",
         {"@PJL SET TRQSCALE=half"},
         Document::PortraitA4,
         options_for(Vendor::Other),
         nullptr,
         [](const PcdOptions& p) { EXPECT_FALSE(p.scale); }},
        {"custom page size fits",
         {"@PJL SET TRQOUTPUTPAGESIZE=210x297"},
         Document::PortraitA4,
         options_for(Vendor::Other),
         nullptr,
         [](const PcdOptions& p) {
             // "210x297" is split at the x into two numbers, and a custom size is what switches
             // fitting on.
             EXPECT_EQ(p.output_page_size, OutputPageSize::custom(210, 297));
             EXPECT_TRUE(p.fit_plot);
         }},
        {"named page size is none",
         {"@PJL SET TRQOUTPUTPAGESIZE=A4"},
         Document::PortraitA4,
         options_for(Vendor::Other),
         nullptr,
         [](const PcdOptions& p) {
             // "a4" contains no x, so it is not read as a size, and fitting stays off with it.
             EXPECT_FALSE(p.output_page_size);
             EXPECT_FALSE(p.fit_plot);
         }},
        {"upscale",
         {"@PJL SET TRQOUTPUTPAGESIZE=UpScale"},
         Document::PortraitA4,
         options_for(Vendor::Other),
         nullptr,
         [](const PcdOptions& p) { EXPECT_EQ(p.output_page_size, OutputPageSize{OutputPageSize::Kind::Upscale}); }},
        {"landscape A4 moves the staple",
         {"@PJL SET TRQSTAPLE=UpperLeft"},
         Document::LandscapeA4,
         options_for(Vendor::Canon),
         nullptr,
         [](const PcdOptions& p) {
             // Landscape A4 starts from a turn of 270, and the map's entry for this staple
             // position keeps that value.
             EXPECT_EQ(p.rotation, Rotation::Rot270);
             EXPECT_EQ(option(p, "stapleposition"), std::nullopt);
             // The staple went from upper left to upper right before the vendor lookup, so the
             // option already shows the moved position.
             EXPECT_EQ(option(p, "staplepos"), "topright");
             // No target orientation and no custom size were given, and a turn for landscape paper
             // does not switch fitting on by itself.
             EXPECT_FALSE(p.fit_plot);
         }},
        {"a staple that does not move keeps the punch",
         {"@PJL SET TRQSTAPLE=CenterW", "@PJL SET TRQPUNCH=Top2"},
         Document::LandscapeA4,
         options_for(Vendor::Canon),
         nullptr,
         [](const PcdOptions& p) {
             // CenterW has no move, so the basic turn of 270 remains.
             EXPECT_EQ(p.rotation, Rotation::Rot270);
             // The mere presence of a staple entry skips the punch, which is why Top2 is not moved
             // here although the page is turned.
             EXPECT_EQ(option(p, "punch"), "top2");
         }},
        {"the punch moves when there is no staple",
         {"@PJL SET TRQPUNCH=Top2"},
         Document::LandscapeA4,
         options_for(Vendor::Canon),
         nullptr,
         [](const PcdOptions& p) {
             // The rotation now comes from the punch's own entry and replaces the 270 the page
             // started with.
             EXPECT_EQ(p.rotation, Rotation::Rot90);
             // Top2 was rewritten to the left edge to go with that turn.
             EXPECT_EQ(option(p, "punch"), "left2");
         }},
        {"rotate without options",
         {"@PJL SET TRQSTAPLE=UpperLeft"},
         Document::LandscapeA4,
         options_for(Vendor::Canon),
         [](RenderOptions& r) { r.extra_options["landscape-mode"] = "rotate"; },
         [](const PcdOptions& p) {
             // This mode applies the fixed turn and consults neither the staple nor the punch
             // table.
             EXPECT_EQ(p.rotation, Rotation::Rot270);
             // Compare the case with the default mode, where the same staple ends as "topright".
             EXPECT_EQ(option(p, "staplepos"), "topleft");
         }},
        {"landscape mode none",
         {},
         Document::LandscapeA4,
         options_for(Vendor::Other),
         [](RenderOptions& r) { r.extra_options["landscape-mode"] = "none"; },
         [](const PcdOptions& p) { EXPECT_FALSE(p.rotation); }},
        {"turned then to a portrait target",
         {},
         Document::LandscapeA4,
         options_for(Vendor::Other),
         [](RenderOptions& r) {
             // Keeps the staple and punch step out, so the first turn is certain to be 270.
             r.extra_options["landscape-mode"] = "rotate";
             r.output_orientation = Orientation::Portrait;
         },
         [](const PcdOptions& p) {
             // 270 from the landscape step plus a quarter turn for the Portrait target wraps round
             // to 0. The result is a set Rot0, not none.
             EXPECT_EQ(p.rotation, Rotation::Rot0);
             EXPECT_TRUE(p.fit_plot);
         }},
        {"portrait to a landscape target",
         {"@PJL SET TRQOUTPUTORIENTATION=Landscape"},
         Document::PortraitA4,
         options_for(Vendor::Other),
         nullptr,
         [](const PcdOptions& p) {
             // A portrait page gets no first turn, so the quarter turn starts from none and gives
             // 90.
             EXPECT_EQ(p.rotation, Rotation::Rot90);
             EXPECT_TRUE(p.fit_plot);
         }},
        {"unspecified target changes nothing",
         {},
         Document::PortraitA4,
         options_for(Vendor::Other),
         [](RenderOptions& r) { r.output_orientation = Orientation::Unspecified; },
         [](const PcdOptions& p) { EXPECT_FALSE(p.rotation); }},
        {"landscape Legal is not turned",
         {},
         Document::LandscapeLegal,
         options_for(Vendor::Other),
         nullptr,
         [](const PcdOptions& p) { EXPECT_FALSE(p.rotation); }},
        {"PostScript has no PDF facts",
         {"@PJL SET TRQOUTPUTORIENTATION=LANDSCAPE"},
         Document::PostScript,
         options_for(Vendor::Other, OutputType::Postscript),
         nullptr,
         [](const PcdOptions& p) {
             // The target asks for Landscape, but without PDF facts the page's own orientation is
             // unknown and the comparison is not made.
             EXPECT_FALSE(p.rotation);
             EXPECT_FALSE(p.fit_plot);
         }},
        {"the booklet pair comes last",
         {"@PJL SET TRQSTAPLE=UpperLeft", "@PJL SET TRQBOOKLET=ON"},
         Document::PortraitA4,
         options_for(Vendor::HP, OutputType::Postscript),
         nullptr,
         [](const PcdOptions& p) {
             // In key order TRQBOOKLET would be applied before TRQSTAPLE. Because it is held back
             // to the end, its fold and stitch setting is the one that remains.
             EXPECT_EQ(option(p, "hpstapleroptions"), "foldstitch");
             EXPECT_EQ(option(p, "outputbin"), "lowerleftbookletbin");
         }},
        {"a printer that lays booklets out itself",
         {"@PJL SET TRQBOOKLET=ON"},
         Document::PortraitA4,
         options_for(Vendor::Canon, OutputType::Postscript),
         nullptr,
         [](const PcdOptions& p) { EXPECT_FALSE(p.booklet_layout); }},
        {"software collation",
         {"@PJL SET TRQCOLLATE=Collated", "@PJL SET TRQCOPIES=2"},
         Document::PortraitA4,
         options_for(Vendor::Brother, OutputType::Postscript),
         nullptr,
         [](const PcdOptions& p) {
             // The ticket asks for collated copies and this vendor's flag denies collating in the
             // printer, which together give the software form.
             EXPECT_EQ(p.collation, Collation::SoftwareCollated);
             EXPECT_EQ(p.copies, 2U);
         }},
        {"hardware collation",
         {},
         Document::PortraitA4,
         options_for(Vendor::Kyocera),
         [](RenderOptions& r) { r.collate = true; },
         [](const PcdOptions& p) { EXPECT_EQ(p.collation, Collation::HardwareCollated); }},
        {"Quorvane copies and page count",
         {},
         Document::PortraitA4,
         options_for(Vendor::Quorvane),
         [](RenderOptions& r) {
             // Collating is switched on to show that it makes no difference to the variable's name
             // for this vendor.
             r.collate = true;
             r.copies = 3;
         },
         [](const PcdOptions& p) {
             // The whole map is compared, so a stray QTY or COPIES would fail the case as well.
             EXPECT_EQ(p.pjl_options, (Map{{"TRQCOPIES", "3"}, {"TRQPAGECOUNT", "12"}}));
         }},
        {"collated copies",
         {},
         Document::PortraitA4,
         options_for(Vendor::Kyocera),
         [](RenderOptions& r) {
             r.collate = true;
             r.copies = 3;
         },
         [](const PcdOptions& p) {
             // Three collated copies travel as QTY, and no page count is added for this vendor.
             EXPECT_EQ(p.pjl_options, (Map{{"QTY", "3"}}));
         }},
        {"uncollated copies",
         {},
         Document::PortraitA4,
         options_for(Vendor::Kyocera, OutputType::Pcl6),
         [](RenderOptions& r) {
             r.collate = false;
             r.copies = 3;
         },
         [](const PcdOptions& p) {
             // The same three copies change to COPIES once collation is off; Pcl6 is treated like
             // Pdf here.
             EXPECT_EQ(p.pjl_options, (Map{{"COPIES", "3"}}));
         }},
        {"no copies variable for PostScript",
         {},
         Document::PortraitA4,
         options_for(Vendor::Kyocera, OutputType::Postscript),
         [](RenderOptions& r) { r.copies = 3; },
         [](const PcdOptions& p) { EXPECT_TRUE(p.pjl_options.empty()); }},
        {"tracking id between the template's quotes",
         {},
         Document::PortraitA4,
         options_for(Vendor::KonicaMinolta, OutputType::Postscript),
         [](RenderOptions& r) {
             r.job_tracking_id = "A7";
             // Shows that variables given by the caller survive beside the derived one.
             r.pjl_options["JOBNAME"] = "report";
         },
         [](const PcdOptions& p) {
             // The template's value has its placeholder between quotes, and these stay in the
             // value. PostScript output adds no copies variable, so only two entries are left.
             EXPECT_EQ(p.pjl_options, (Map{{"DRIVERJOBID", "\"A7\""}, {"JOBNAME", "report"}}));
             EXPECT_EQ(p.job_tracking_id, "A7");
         }},
        {"no tracking id, no variable",
         {},
         Document::PortraitA4,
         options_for(Vendor::KonicaMinolta, OutputType::Postscript),
         nullptr,
         [](const PcdOptions& p) { EXPECT_TRUE(p.pjl_options.empty()); }},
        {"trays, resolution and gray from the ticket",
         {"@PJL SET TRQINPUTTRAY=Tray3", "@PJL SET TRQDPI=600", "@PJL SET TRQCOLORMODE=GRAYSCALE"},
         Document::PortraitA4,
         options_for(Vendor::Other),
         nullptr,
         [](const PcdOptions& p) {
             // The number is the last digit of "tray3"; the value also goes through the vendor
             // lookup, which gives the input slot checked below.
             EXPECT_EQ(p.input_tray, 3U);
             EXPECT_EQ(p.dpi, 600U);
             EXPECT_TRUE(p.grayscale);
             EXPECT_EQ(option(p, "colormodel"), "grayscale");
             EXPECT_EQ(option(p, "inputslot"), "tray3");
         }},
        {"options over the ticket",
         {"@PJL SET TRQINPUTTRAY=Manual", "@PJL SET TRQDPI=600", "@PJL SET TRQCOLORMODE=GRAYSCALE"},
         Document::PortraitA4,
         options_for(Vendor::Other),
         [](RenderOptions& r) {
             // These three go against or beyond the ticket; the tray is left to the ticket.
             r.dpi = 300;
             r.grayscale = false;
             r.copies = 2;
         },
         [](const PcdOptions& p) {
             // Manual feed is the number 0, which must not be mistaken for no tray.
             EXPECT_EQ(p.input_tray, 0U);
             EXPECT_EQ(p.dpi, 300U);
             EXPECT_FALSE(p.grayscale);
             // The gray option is written back into the ticket as COLOR before the lookup, so the
             // header's GRAYSCALE no longer leads to a colour model.
             EXPECT_EQ(option(p, "colormodel"), std::nullopt);
             EXPECT_EQ(p.copies, 2U);
         }},
        {"unknown tray and bad numbers",
         {"@PJL SET TRQINPUTTRAY=Tray7", "@PJL SET TRQDPI=-1", "@PJL SET TRQCOPIES=x"},
         Document::PortraitA4,
         options_for(Vendor::Other),
         nullptr,
         [](const PcdOptions& p) {
             // Only trays 1 to 6 are known, so the value is dropped without failing the job.
             EXPECT_FALSE(p.input_tray);
             // The unsigned reader refuses the minus sign, which leaves the resolution unset.
             EXPECT_FALSE(p.dpi);
             // Copies fall back to 1 instead of none, as the field needs a number.
             EXPECT_EQ(p.copies, 1U);
         }},
        {"extra options: TRQ ones join the ticket, others override",
         {},
         Document::PortraitA4,
         options_for(Vendor::Canon, OutputType::Postscript),
         [](RenderOptions& r) {
             // The mixed-case key checks the upper-casing: it must join the ticket as TRQMEDIATYPE
             // to be found in the vendor lookup.
             r.extra_options["trqMediaType"] = "Bond";
             r.extra_options["converter"] = "GS";
             r.extra_options["CNOutput"] = "Tray9";
             r.extra_options["trqOutputTray"] = "Tray2";  // CNOutput=Tray2 from the vendor, then overridden
         },
         [](const PcdOptions& p) {
             EXPECT_EQ(option(p, "mediatype"), "bond");
             EXPECT_EQ(option(p, "converter"), "gs");
             // Extra options are applied after the vendor's settings, so Tray9 replaces the Tray2
             // that the ticket pair brought in.
             EXPECT_EQ(option(p, "cnoutput"), "tray9");
         }},
        {"Quorvane takes the extra options as they are",
         {"@PJL SET TRQMEDIATYPE=Plain"},
         Document::PortraitA4,
         options_for(Vendor::Quorvane),
         [](RenderOptions& r) {
             r.extra_options = {{"TRQBooklet", "BindLeft"}, {"converter", "xpdf2"}};
         },
         [](const PcdOptions& p) {
             // The header's TRQMEDIATYPE is missing from the result because the feature map is not
             // used for this vendor; only the two extra options arrive, in lower case.
             EXPECT_EQ(p.options, (Map{{"trqbooklet", "bindleft"}, {"converter", "xpdf2"}}));
         }},
        {"a model's own settings",
         {},
         Document::PortraitA4,
         options_for(Vendor::Xerox, OutputType::Postscript),
         [](RenderOptions& r) { r.family = PrinterFamily(2, "versalink"); },
         [](const PcdOptions& p) { EXPECT_EQ(option(p, "mediaselection"), "auto"); }},
        {"no model, no model settings",
         {},
         Document::PortraitA4,
         options_for(Vendor::Xerox, OutputType::Postscript),
         nullptr,
         [](const PcdOptions& p) { EXPECT_EQ(option(p, "mediaselection"), std::nullopt); }},
        {"copied fields",
         {},
         Document::PortraitA4,
         options_for(Vendor::Other),
         [](RenderOptions& r) {
             r.page_range = PageRange{2, 5};
             r.parallel = true;
             r.scale = 0.25;
         },
         [](const PcdOptions& p) {
             EXPECT_EQ(p.page_range, (PageRange{2, 5}));
             EXPECT_EQ(p.parallel, true);
             // A scale given as an option is already a factor, so 0.25 is not divided by 100 as a
             // ticket value would be.
             EXPECT_EQ(p.scale, 0.25);
         }},
    };
    for (auto& c : cases) {
        // Adds the case's name to a failure message, which would otherwise show only a line inside
        // a shared lambda or loop.
        SCOPED_TRACE(c.name);
        RenderOptions options = c.options;
        if (c.adjust) c.adjust(options);
        auto pcd = format_job_options(job(c.header, c.document), options);
        // Stops the whole test, with the remaining cases, because the result cannot be
        // dereferenced after an error.
        ASSERT_TRUE(pcd) << pcd.error().to_string();
        c.check(*pcd);
        // Checked for every case on top of its own expectations, since each vendor path has to
        // lower-case both names and values.
        for (const auto& [key, value] : pcd->options) {
            EXPECT_EQ(key, commons::ascii_lower(key));
            EXPECT_EQ(value, commons::ascii_lower(value));
        }
    }
}

TEST_F(JobFormatter, FailsOnlyWhenTheJobCannotBeRead) {
    const auto tiny = *dir_ / "tiny";
    // Five bytes are fewer than the nine that reading the ticket needs, so the read itself fails.
    fixtures::write_text(tiny, "%PDF-");
    auto short_job = format_job_options(tiny, options_for(Vendor::Other));
    ASSERT_FALSE(short_job);
    EXPECT_EQ(short_job.error().to_string(), "failed to fill whole buffer");
    auto missing = format_job_options(*dir_ / "missing", options_for(Vendor::Other));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
    // Long enough to read, but no document. Quorvane is chosen because it also tries to count the
    // pages when there are no PDF facts, and a failure there must be absorbed too.
    const auto text = *dir_ / "text";
    fixtures::write_text(text, "just some text, no document\n");
    EXPECT_TRUE(format_job_options(text, options_for(Vendor::Quorvane)));
}

TEST_F(JobFormatter, LogsItsDecisions) {
    // Must exist before the formatter runs, or its lines would be missed.
    commons::testing::LogCapture log;
    RenderOptions options = options_for(Vendor::Other);
    options.copies = 2;
    ASSERT_TRUE(format_job_options(job({"@PJL SET TRQDUPLEX=LONG"}, Document::LandscapeA4), options));
    const auto lines = log.lines_of(kLogTarget);
    // The values follow from the job: 842 × 595 is landscape A4, hence Rot270, and two uncollated
    // copies give COPIES. The lookup line shows names before the final lower-casing.
    const std::vector<std::string> expected = {
        "debug|PDF info: Some(PdfInfo { orientation: Landscape, width: 842.0, height: 595.0, num_pages: 1 })",
        "debug|Target orientation: None",
        "debug|Landscape mode: RotateWithOptions",
        "debug|Target rotation: Some(Rot270)",
        "debug|Output page size: None",
        "debug|Fit plot (scale down oversize pages): false",
        "debug|long => Duplex=DuplexNoTumble",
        R"(debug|Extra PJL options: {"COPIES": "2"})",
    };
    // Each line only has to occur somewhere, so new log lines or another order do not break the
    // test.
    for (const auto& line : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

TEST(TicketChoice, FindsTheFeatureAndChoiceOfAPair) {
    const auto* trq = assets::vendor_table("trq");
    // Must stop the test when the table is missing, as it is dereferenced below.
    ASSERT_NE(trq, nullptr);
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(find_ticket_choice(*trq, "TRQBOOKLETBINDING", "BindLeft"), (Pair{"booklet", "left"}));
    // The list sits at the top level of the table, so the feature is empty.
    EXPECT_EQ(find_ticket_choice(*trq, "TRQCOLORMODE", "GRAYSCALE"), (Pair{"", "grayscale"}));
    // Lower-case input finds the same entry, because both sides are lowered before they are
    // compared.
    EXPECT_EQ(find_ticket_choice(*trq, "trqstaple", "upperleft"), (Pair{"staple", "uleft"}));
    // The formatter writes OFF for Simplex; with no entry for it, that pair sets no printer
    // option.
    EXPECT_EQ(find_ticket_choice(*trq, "TRQDUPLEX", "OFF"), std::nullopt);
    EXPECT_EQ(find_ticket_choice(*trq, "TRQUNKNOWN", "X"), std::nullopt);
}

TEST(LandscapeModes, NamesAndValues) {
    EXPECT_EQ(landscape_mode({}), LandscapeMode::RotateWithOptions);
    EXPECT_EQ(landscape_mode({{"landscape-mode", "none"}}), LandscapeMode::None);
    EXPECT_EQ(landscape_mode({{"landscape-mode", "rotate"}}), LandscapeMode::Rotate);
    // The values are matched in exact case, so the capital R makes this an unknown value and gives
    // the default.
    EXPECT_EQ(landscape_mode({{"landscape-mode", "Rotate"}}), LandscapeMode::RotateWithOptions);
    EXPECT_EQ(landscape_mode_name(LandscapeMode::None), "None");
}

}  // namespace
}  // namespace voskel::formatter
