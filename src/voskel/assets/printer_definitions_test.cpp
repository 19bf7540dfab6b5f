/*
 * Pins the built-in printer data to literal expected values and checks the selection and option
 * look-ups against it. Definitions are addressed by their index in the data set: the job-control
 * test fixes which vendor and output type sits at which index, and the option, command and
 * selection tests reuse those numbers. Two helpers fetch a record or an option for the table
 * checks, while small builders spell out the repetitive command texts. The last two tests cover
 * option_commands, first on a hand-made definition and then on built-in ones. The built-in list is
 * shared and read-only, so the tests need no set-up and no particular order.
 */
#include "voskel/assets/printer_definitions.h"

#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "commons/ascii.h"

namespace voskel::assets {
namespace {

using Commands = std::map<std::string, std::string>;

// Returns a reference into the shared list, so it stays usable after the call. A bad index is
// reported twice over: EXPECT_LT records the failure without stopping, then at() throws
// std::out_of_range, which ends the test instead of reading past the list.
const PrinterCommandDefinition& definition(std::size_t index) {
    const auto& all = printer_command_definitions();
    EXPECT_LT(index, all.size());
    return all.at(index);
}

// A missing option must not end a table-driven test, so after recording the failure this hands
// back an empty static option: order 0, type PostScript, no commands and no default. The caller's
// own comparisons then carry on against that. It is static because the function returns a
// reference, which would dangle if it named a local.
const PrinterCommandOption& option(std::size_t record, const std::string& name) {
    const auto& options = definition(record).options;
    const auto found = options.find(name);
    // The record number and name go into the message because the callers loop over long tables,
    // and the failing line alone would not tell which row was at fault.
    EXPECT_NE(found, options.end()) << "record " << record << " has no option " << name;
    static const PrinterCommandOption none;
    return found == options.end() ? none : found->second;
}

// The PJL Universal Exit Language sequence, an escape byte followed by %-12345X. The hex escape
// takes in as many hex digits as follow it, and it ends at 1b here because the percent sign is not
// one.
const std::string kUel = "\x1b%-12345X";

// Compares the data set with the table position by position, so it fixes the order of the
// definitions as well as their strings. Inserting or moving a definition shifts the record numbers
// that the other tests use.
TEST(PrinterDefinitions, JobControlStringsOfEveryDefinition) {
    const std::string job = kUel + "@PJL JOB\n";
    // This ending and the next differ by one blank before the line feed. Job-control strings are
    // stored and compared byte for byte, so the two forms can't be merged, and neither can the
    // ENTER LANGUAGE lines with and without blanks around the equals sign.
    const std::string eoj_space = kUel + "@PJL EOJ \n" + kUel;
    const std::string eoj = kUel + "@PJL EOJ\n" + kUel;
    struct Case {
        Vendor vendor;
        OutputType type;
        std::string begin, to_interpreter, end;
    };
    // A row's position is its record number, counted from 0: Brother is 0, the three generic
    // definitions for PCL 6, PDF and PostScript are 2, 3 and 4, and the raw pass-through is 20.
    // Where a vendor has several rows their order matters too, because selection takes the first
    // that fits.
    const Case cases[] = {
        {Vendor::Brother, OutputType::Postscript, job, "@PJL ENTER LANGUAGE = POSTSCRIPT\n", eoj_space},
        {Vendor::Canon, OutputType::Postscript, "", "", ""},
        {Vendor::Other, OutputType::Pcl6, job, "@PJL ENTER LANGUAGE = PCLXL\n", eoj_space},
        {Vendor::Other, OutputType::Pdf, job, "@PJL ENTER LANGUAGE = PDF\n", eoj_space},
        {Vendor::Other, OutputType::Postscript, "", "", ""},
        {Vendor::Quorvane, OutputType::Pdf,
         kUel + "@PJL COMMENT \"Quorvane Universal Print Driver\"\n@PJL SET TRQDRIVER=ON\n",
         "@PJL ENTER LANGUAGE=PDF\n", kUel},
        {Vendor::Epson, OutputType::Postscript, "", "", ""},
        {Vendor::Fujifilm, OutputType::Pcl6, job, "@PJL ENTER LANGUAGE = PCLXL\n", eoj_space},
        {Vendor::Fujifilm, OutputType::Pdf, job, "@PJL ENTER LANGUAGE = PDF\n", eoj_space},
        {Vendor::Fujifilm, OutputType::Postscript, "", "", ""},
        {Vendor::HP, OutputType::Postscript, "", "", ""},
        {Vendor::KonicaMinolta, OutputType::Postscript, job, "@PJL ENTER LANGUAGE = POSTSCRIPT \n", eoj},
        {Vendor::Kyocera, OutputType::Postscript, job, "@PJL ENTER LANGUAGE=POSTSCRIPT\n", eoj},
        {Vendor::Lexmark, OutputType::Postscript, job, "@PJL ENTER LANGUAGE = POSTSCRIPT\n", kUel + "\n"},
        {Vendor::Vadid, OutputType::Pcl6, job, "@PJL ENTER LANGUAGE = PCLXL\n", eoj_space},
        {Vendor::Vadid, OutputType::Pdf, job, "@PJL ENTER LANGUAGE = PDF\n", eoj_space},
        {Vendor::Vadid, OutputType::Postscript, "", "", ""},
        {Vendor::Sharp, OutputType::Postscript, job, "@PJL ENTER LANGUAGE = POSTSCRIPT \n", eoj},
        {Vendor::Toshiba, OutputType::Postscript, "", "", ""},
        {Vendor::Xerox, OutputType::Postscript, job + "@PJL\n@PJL COMMENT XRXbegin\n",
         "@PJL COMMENT XRXend\n@PJL ENTER LANGUAGE = POSTSCRIPT\n", eoj + "\n"},
        // The pass-through definition of raw jobs comes last, so that it changes no other selection.
        {Vendor::Other, OutputType::Raw, "", "", ""},
    };
    const auto& all = printer_command_definitions();
    // A fatal assertion, because the loop below indexes the expected rows by the position in the
    // data set and would run past the array if the data set were longer.
    ASSERT_EQ(all.size(), std::size(cases));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& d = all[i];
        const auto& c = cases[i];
        EXPECT_EQ(d.vendor, c.vendor) << i;
        EXPECT_EQ(d.output_type, c.type) << i;
        EXPECT_EQ(d.jcl_begin, c.begin) << i;
        EXPECT_EQ(d.jcl_to_interpreter, c.to_interpreter) << i;
        EXPECT_EQ(d.jcl_end, c.end) << i;
    }
    // The option table in the next test stops at record 19, so this is the place where the
    // pass-through record is shown to have no options.
    EXPECT_TRUE(all.back().options.empty());
}

// Every option of every definition, by order and then by name: "Name order [default]".
TEST(PrinterDefinitions, OptionsOrdersAndDefaultsOfEveryDefinition) {
    // Items are separated by semicolons, and the literals of one row are joined by the compiler,
    // so a literal that breaks between items has to keep its semicolon. Items of equal order are
    // listed by byte order of the name, where capitals come before small letters: in record 14,
    // WideA4 precedes borderline, both with order 100. A name without a third word has no default
    // choice.
    const std::pair<std::size_t, std::string_view> rows[] = {
        {0,
         "JCLTonerSaveMode 10 off; InputSlot 19 autoselect; BRColorMode 20 auto; Collate 20 false; "
         "Duplex 25 none; BRMediaType 28; OutputBin 29 standard; BRStaple 30 none; PageSize 30; "
         "PageRegion 40"},
        {1,
         "EcoStaplePos 0; StaplePos 0; Booklet 5; InputSlot 40 auto; AdvancedSmooth 50; BindMode 50; "
         "BindingLocation 50; BlackOver 50; CNBrightness 50; CNOutput 50 auto; ColorModel 50 auto; "
         "ComposOverprint 50; Creep 50; Duplex 50 none; Finishing 50 none; Fold 50; GSmooth 50; "
         "GrayProfile 50 off; Gscale 50; Gutter 50 none; HalfTone 50; HyperSharpness2 50; "
         "ImageCompressOpt 50; LineCont 50; MediaType 50; PageRegion 50; PageSize 50; Punch 50 none; "
         "PureBlack 50; RGBSP 50; Sharpness 50; ShiftBackLR 50 none; ShiftBackUD 50 none; "
         "ShiftFrontLR 50 none; ShiftFrontUD 50 none; ShiftUnit 50; StapleType 50; TSwitch 50; "
         "TonerAdjust 50; TonerSave 50; Trapping 50; UseSecure 50 off; WidthAdjustment 50; Simulation 55; "
         "CN_DPI 60 600dpi; Interleave 60 none; OutputProfile 60; Matching 70"},
        {2, "ColorModel 100 cmyk; Duplex 100 none; Resolution 100 600dpi"},
        {3, "ColorModel 100 cmyk; Duplex 100 none; Resolution 100 600dpi"},
        {4, "PageRegion 10; PageSize 10; Collate 12 false; ColorModel 20 cmyk; Duplex 50 none"},
        {5,
         "Collate 10 false; ColorModel 10 color; InputSlot 10 default; OutputPaperSize 10 auto; "
         "PageSize 10 a4; Duplex 20; MediaType 20 auto; UniStaple 20 none; Booklet 220; "
         "OutputBin 220 standardbin; TonerSaving 220 off; UniPunch 220 none"},
        {6,
         "InputSlot 20; OutputBin 30; Resolution 40 600dpi; EPRendering 60 rgb; PageSize 100 a4; "
         "PageRegion 110 a4; EPPressSimulation 130 6; MediaType 150 plain; Collate 170 false; "
         "Duplex 180 none; EPToner 210 false; Jog 300 none; EPStaple 310 off; EPPunch 320 off; "
         "EPFold 330 off"},
        {7,
         "FFFinish 10; ColorModel 100 cmyk; Duplex 100 none; DuplexGS 100 none; Resolution 100 600dpi; "
         "FFStaple 220 none; FFPunch 230 none"},
        {8,
         "FFFinish 10; ColorModel 100 cmyk; Duplex 100 none; Resolution 100 600dpi; FFStaple 220 none; "
         "FFPunch 230 none"},
        {9,
         "FFCustomPageSizeCorrection 1 true; FFSignature 10; FFOutputMode 15 highquality; "
         "FFSetTrapMode 17 false; FFSharpness 18 none; FFColorMode 20 color; FFRGBImageType 21 standard; "
         "FFRGBGammaCorrection 22 dark; FFEngineScreen 23 auto; FFGrayBalance 24 true; FFTonerSaver 25 false; "
         "FFBrightness 26 normal; FFRGBCorrection 27; FFRGBInputProfile 28 srgb; "
         "FFColorTemperature 30 temperatured65; FFCMYKCorrectionSTD 31 auto; FFCMYKCorrectionTarget 32 auto; "
         "ManualFeed 34 false; FFSubPaperSelection 35; FFSubPaperLayout 37; InputSlot 60 mediatypeaps; "
         "MediaType 70; FFMediaColor 75 white; PageSize 80 a4; PageRegion 90 a4; Duplex 100 none; "
         "FFMSILeadingEdge 110 longedge; FFMixSizePrint 130 false; FFIntCoverSheet 140 none; "
         "FFIntBackCoverSheet 142 none; FFIntTabbedPaper 143 none; FFIntCoverSheetPrint 145 off; "
         "FFUncollateSeparator 150; FFIntSheet 155; FFIntSheetMediaType 157; Collate 160 false; "
         "FFJog 175 none; FFPunch 176 none; FFStaple 180 none; FFFold 190 none; Smoothing 200 true; "
         "FFSaveBlankSheet 214 false; OutputBin 230; FFSigSize 240; FFSigVol 245 none; "
         "FFSigDrawOutline 250 false; FFBlackOverprint 260 false; FFInvalidateColorProfile 270 false; "
         "FFTabMarginShiftEx 290 false"},
        {10,
         "PageRegion 10; PageSize 10; Collate 12 false; ColorModel 20 cmyk; MediaType 20 unspecified; "
         "MediaSelection 30 deferred; InputSlot 40 auto; Duplex 50 none; HPEdgeControl 57 normal; "
         "OutputBin 100; HPStaplerOptions 101 none; HPPunchingOptions 102 none; HPFoldingOptions 103 none"},
        {11,
         "Collate 1 false; Punch 1 none; Staple 2 none; Fold 3 none; AutoTrapping 10 false; Offset 10 false; "
         "SelectColor 10 auto; String4Pt 10 false; TonerSave 10 false; Binding 15; Duplex 15 none; "
         "WaitMode 22 none; Combination 30 none; FrontCoverPage 30 none; FrontCoverTray 31; "
         "BackCoverPage 32 none; BackCoverTray 33; OutputBin 40 default; InputSlot 50 autoselect; "
         "PageRegion 60; PageSize 60; MediaType 65 plain; OHPOpTray 66; TransparencyInterleave 66 none"},
        {12,
         "Overprint 0; JCLTrapping 6 medium; ColorModel 10 cmyk; Colorreprod 10 printersettings; "
         "KCEcoprint 10 off; KCGlossmode 10 false; KCHalftone 10 normal; Resolution 10 600dpi; CIE 11; "
         "GRAYBLKTONER 11 false; RCM 11; KCRotate 15 false; KCCollate 20; KCStaple 20 none; StapleCount 20; "
         "KCVersion 25 default; InputSlot 30 pf730a; PageRegion 40; PageSize 40; Rotate 45; Duplex 50 none; "
         "Jog 50 false; Smoothing 50 true; OutputBin 51; KmManagment 60; MediaType 95 prndef; "
         "KCBooklet 100 none; KCFold 100; KCFoldA 100; KCFoldB 100; KCFoldC 100; KCFoldD 100; "
         "KCPunch 100 none"},
        {13,
         "Duplex 0 none; Resolution 11 2400x600dpi; MediaColor 12; BLW 13; ColorSaver 14; TonerDarkness 16; "
         "InputSlot 20 tray1; PageSize 30; PageRegion 35; MediaType 40; Collate 50 false; SepPages 51; "
         "SepSource 52; HolePunch 54; OutputBin 56; Offset 60; CyanBalance 71; MagentaBalance 72; "
         "YellowBalance 73; BlackBalance 74; ManualRGBImage 75; ManualRGBText 76; ManualRGBGraphics 77; "
         "ManualCMYK 78; StapleJob 170; LexLineDetail 180; LexBrightness 185; LexContrast 190; "
         "LexSaturation 195; LexMirror 500; LXBookletFold 650"},
        {14,
         "InputSlot 30; MediaSelection 40 auto; RIPrintMode 45 0rhit; ColorModel 100 cmyk; Duplex 100 none; "
         "PageRegion 100; PageSize 100; Resolution 100 600dpi; WideA4 100 no; borderline 100 off; "
         "edgetoedge 100 no; joboffset 100 off; MediaType 205 auto; OutputBin 210 default; "
         "StapleLocation 220 none; RIPunch 230 none; N-up 240 1up; NupPageOrder 240 rightthendown"},
        {15,
         "InputSlot 30 auto; MediaSelection 40 auto; RIPrintMode 45 0rhit; ColorModel 100 cmyk; "
         "Duplex 100 none; PageRegion 100; PageSize 100; Resolution 100 600dpi; WideA4 100 no; "
         "borderline 100 off; edgetoedge 100 no; joboffset 100 off; MediaType 205 auto; "
         "OutputBin 210 default; StapleLocation 220 none; RIPunch 230 none; N-up 240 1up; "
         "NupPageOrder 240 rightthendown"},
        {16,
         "PageSize 20; PageRegion 25; InputSlot 30 auto; MediaSelection 40 deferred; Resolution 40 600dpi; "
         "RIPrintMode 45 0rhit; Duplex 50 none; ColorModel 100 cmyk; edgetoedge 100 no; Collate 200 false; "
         "MediaType 205 auto; StapleLocation 220 none; RIPunch 230 none; RIFoldType 260 none; "
         "OutputBin 351 default; RIBookletPageSize 369 default; Booklet 370 none"},
        {17,
         "ARBinding 30 bindleft; InputSlot 70 auto; MediaType 70 auto; PageRegion 70; PageSize 70; "
         "ARBooklet 80; ARExpandText 80 false; ARFineEdge 80 false; ARFineText 80 false; "
         "ARJobOffset 80 offseton; ARPunch 80 punchnone; ARRotate 80 false; ARStaple 80 staple0; "
         "Collate 80 true; Duplex 80 none; MarginShift 80 none; OutputBin 80 output0; ARExpandGraphics 81; "
         "ARExpandPhoto 82; ARPrintSide 99 foldinside; ARFold 100; ARCMode 180 cmauto; ARSaveToner 190 false; "
         "ARCOType 195 cotstandard; ARCPPriority 200 hquality; ARCScreen 205 sdefault; "
         "ARCIntent 210 iperceptual; ARCPureB 230 pureb1; ARCOverp 240 true; ARCNGray 250 ngray4; "
         "ARCSProfile 270 spgamma22; ARCOProfile 275 opdefault; ARCSharpness 275 snone; "
         "ARCSimProfile 275 isdefault; ARCTrapping 275 tnone; ARCCMYKS 280 false; ARDocControl 300 false; "
         "ARDocColor 310 dcblack; ARwmText 500; ARwmSize 520 pt48; ARwmAngle 530 deg45; "
         "ARwmOutline 540 false; ARwmTransparent 550 trans50; ARwmLocation 570 true"},
        {18,
         "PageSize 20 a4; PageRegion 29 a4; BookletPaperSize 30 none; BookletPageLayout 31 true; Duplex 34; "
         "InputSlot 35 auto; OutputTray 37 auto; HolePunch 38 off; Stapling 39 off; ColorType 50 color; "
         "TonerSave 51 false; Collate 60 true"},
        {19,
         "JCLBanner 10 false; MediaColor 10 white; MediaType 10 printerdefault; PageRegion 10; PageSize 10; "
         "JCLJobType 20 normal; XRColorMode 20 color; MediaSelection 40 deferred; InputSlot 46 auto; "
         "OutputMode 46 standard; XRFold 50; XRPunch 50 none; Collate 54 false; StapleLocation 55 none; "
         "OutputBin 60; Duplex 100 none; SetPageDevice 100 setpagedevice"},
    };
    for (const auto& [record, listing] : rows) {
        const auto& options = definition(record).options;
        std::vector<std::pair<std::uint32_t, std::string>> listed;
        std::istringstream items{std::string(listing)};
        std::set<std::string> names;
        // From the second item on, the text starts with the blank that followed the semicolon. The
        // word extraction below skips it, so it doesn't end up in the name.
        for (std::string item; std::getline(items, item, ';');) {
            std::istringstream words(item);
            std::string name, default_choice;
            std::uint32_t order = 0;
            // For an item such as "BRMediaType 28" the third extraction finds no input and leaves
            // default_choice empty, which is how the row says that the option has no default.
            words >> name >> order >> default_choice;
            names.insert(name);
            listed.emplace_back(order, name);
            const auto& o = option(record, name);
            EXPECT_EQ(o.order, order) << record << " " << name;
            // An absent default is read as the empty string, to match an item of two words.
            EXPECT_EQ(o.default_command.value_or(""), default_choice) << record << " " << name;
        }
        // The loop has shown that the listed names exist in the definition; equal counts then
        // prove that it holds no others. Counting through a set keeps a name listed twice by
        // mistake from making up for one left out.
        EXPECT_EQ(options.size(), names.size()) << "record " << record;
        // Checks the table itself, not the data: the pairs compare by order and then by name. In
        // record 0, for example, (30, BRStaple) has to come before (30, PageSize). This keeps the
        // rows readable as the sequence in which commands are written.
        EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end())) << "record " << record;
    }
}

// PostScript definitions hold PostScript options, PJL and PDF ones PJL options, except these.
TEST(PrinterDefinitions, OptionTypes) {
    // Keyed by record number and option name, since the same name can be of different types in
    // different records: Duplex is a Ghostscript option in record 14 but a PJL option in record
    // 15. An option listed here must have exactly the type given.
    const std::map<std::pair<std::size_t, std::string>, PrinterCommandType> exceptions = {
        {{0, "JCLTonerSaveMode"}, PrinterCommandType::Pjl},   {{12, "JCLTrapping"}, PrinterCommandType::Pjl},
        {{19, "JCLBanner"}, PrinterCommandType::Pjl},         {{19, "JCLJobType"}, PrinterCommandType::Pjl},
        {{7, "DuplexGS"}, PrinterCommandType::Ghostscript},   {{14, "Duplex"}, PrinterCommandType::Ghostscript},
        {{14, "InputSlot"}, PrinterCommandType::Ghostscript},
    };
    const auto& all = printer_command_definitions();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The raw definition also falls into the PJL branch, which has no effect because it has no
        // options to loop over.
        const auto usual =
            all[i].output_type == OutputType::Postscript ? PrinterCommandType::PostScript : PrinterCommandType::Pjl;
        for (const auto& [name, o] : all[i].options) {
            const auto exception = exceptions.find({i, name});
            EXPECT_EQ(o.option_type, exception == exceptions.end() ? usual : exception->second) << i << " " << name;
        }
    }
}

// Covers every built-in definition, including the raw one. A data change that breaks one of these
// rules would leave a choice or a default that the look-ups can't reach, without any error at run
// time.
TEST(PrinterDefinitions, InvariantsTheLookUpsRelyOn) {
    for (const auto& d : printer_command_definitions()) {
        std::set<std::string> folded;
        for (const auto& [name, o] : d.options) {
            // insert reports false when the lower-cased name is already in the set. Two names
            // differing only in case would share one key among the job's choices, so a single
            // choice would act on both options. The set is created anew for each definition
            // because the rule holds within one definition.
            EXPECT_TRUE(folded.insert(commons::ascii_lower(name)).second) << name;
            for (const auto& [choice, command] : o.commands) {
                // The job's choice is lower-cased before the look-up, so a choice name stored with
                // a capital could never be matched.
                EXPECT_EQ(choice, commons::ascii_lower(choice)) << name;
                EXPECT_FALSE(command.empty()) << name << " " << choice;
            }
            if (o.default_command) {
                // The keys were just checked to be lower case, so finding the default among them
                // proves that it is lower case as well.
                EXPECT_TRUE(o.commands.contains(*o.default_command)) << name;
            }
        }
    }
}

// Builds one complete PJL line with no blanks around the equals sign: TRQPUNCH and None give "@PJL
// SET TRQPUNCH=None" and a line feed. Commands stored with other spacing, such as the ECONOMODE
// ones, are therefore written out in full in the table.
std::string pjl_set(std::string_view keyword, std::string_view value) {
    return "@PJL SET " + std::string(keyword) + "=" + std::string(value) + "\n";
}

// Builds the command map of an option whose choices all set the same PJL keyword. The choice name
// is the lower-case key and the value keeps the printer's spelling, so the pair standardbin and
// AutoSelect yields a line ending in "=AutoSelect" under the key standardbin.
Commands ticket(std::string_view keyword, std::initializer_list<std::pair<std::string, std::string>> values) {
    Commands out;
    for (const auto& [choice, value] : values)
        out[choice] = pjl_set(keyword, value);
    return out;
}

// Expected commands for the generic PostScript definition's PageSize (true) or PageRegion (false).
// The numbers are width and height in PostScript points, 72 to the inch: letter is 8.5 by 11
// inches, hence 612 by 792, and a4 becomes "<</PageSize[595 842]/ImagingBBox null>>setpagedevice".
Commands generic_page_sizes(bool page_size) {
    const std::tuple<std::string, int, int> sizes[] = {
        {"10.75x15.5", 774, 1116}, {"184x260mm", 522, 737},  {"195x270mm", 553, 765},
        {"225x320mm", 638, 907},   {"260x368mm", 737, 1043}, {"270x390mm", 765, 1106},
        {"4x6", 288, 432},         {"5x7", 360, 504},        {"5x8", 360, 576},
        {"7.75x10.75", 558, 774},  {"a3", 842, 1191},        {"a4", 595, 842},
        {"a5", 420, 595},          {"a6", 297, 420},         {"b4", 729, 1032},
        {"b5", 516, 729},          {"b6", 363, 516},         {"doublepostcardrotated", 420, 567},
        {"env10", 297, 684},       {"env9", 279, 639},       {"envc5", 459, 649},
        {"envc6", 324, 460},       {"envdl", 312, 624},      {"envisob5", 499, 709},
        {"envmonarch", 279, 540},  {"executive", 522, 756},  {"iso_ra4_215x305mm", 612, 864},
        {"legal", 612, 1008},      {"letter", 612, 792},     {"oficio", 612, 964},
        {"postcard", 283, 420},    {"statement", 396, 612},  {"tabloid", 792, 1224},
    };
    Commands out;
    for (const auto& [choice, width, height] : sizes)
        out[choice] =
            "<</PageSize[" + std::to_string(width) + " " + std::to_string(height) + "]/ImagingBBox null>>setpagedevice";
    // The two options differ by a single blank, and only in the two sizes below that also name a
    // media class. Those two are also spaced differently from the rest, with a blank before the
    // bracket and before setpagedevice, so they can't come from the loop above.
    const std::string gap = page_size ? "  " : " ";
    out["102x152mm"] = "<</PageSize [288 432]" + gap + "/ImagingBBox null /MediaClass (10x15cm)>> setpagedevice";
    out["fanfoldgermanlegal"] =
        "<</PageSize [612 936]" + gap + "/ImagingBBox null /MediaClass (8.5X13)>> setpagedevice";
    return out;
}

// Options whose every choice and command is fixed.
TEST(PrinterDefinitions, CommandsOfTheFixedOptions) {
    // One choice may set several printer variables. Its command is then several complete lines in
    // one string, each with its own line feed, because the text is written out as it stands.
    const Commands generic_color = {
        {"cmyk", "@PJL SET RENDERMODE=COLOR\n@PJL SET DATAMODE=COLOR\n"},
        {"grayscale", "@PJL SET RENDERMODE=GRAYSCALE\n@PJL SET DATAMODE=GRAYSCALE\n"},
    };
    // Switching duplex off sends no BINDING line, so the none choice is one line shorter than the
    // others.
    const Commands generic_duplex = {
        {"duplexnotumble", "@PJL SET DUPLEX=ON\n@PJL SET BINDING=LONGEDGE\n"},
        {"duplextumble", "@PJL SET DUPLEX=ON\n@PJL SET BINDING=SHORTEDGE\n"},
        {"none", "@PJL SET DUPLEX=OFF\n"},
    };
    const Commands generic_resolution = {{"1200dpi", "@PJL SET RESOLUTION=1200\n"},
                                         {"600dpi", "@PJL SET RESOLUTION=600\n"}};
    const Commands sizes = ticket("X", {{"a3", "A3"},
                                        {"a4", "A4"},
                                        {"a5", "A5"},
                                        {"auto", "Auto"},
                                        {"b4", "B4"},
                                        {"b5", "B5"},
                                        {"env10", "Env10"},
                                        {"envc5", "EnvC5"},
                                        {"envdl", "EnvDL"},
                                        {"envisob5", "EnvISOB5"},
                                        {"envmonarch", "EnvMonarch"},
                                        {"executive", "Executive"},
                                        {"legal", "Legal"},
                                        {"letter", "Letter"},
                                        {"tabloid", "Tabloid"}});
    // Takes the map by value, so the shared sizes stay as they are for the next use. Cutting off
    // the length of "@PJL SET X" leaves the part from the equals sign on: "=A4" and its line feed,
    // which becomes "@PJL SET TRQMEDIASIZE=A4". It works only for commands built with a keyword of
    // one character.
    auto with_keyword = [](Commands commands, std::string_view keyword) {
        for (auto& [choice, command] : commands)
            command = "@PJL SET " + std::string(keyword) + command.substr(std::string_view("@PJL SET X").size());
        return commands;
    };
    Commands punch = {{"none", pjl_set("TRQPUNCH", "None")}};
    for (std::string side : {"left", "right", "top"})
        for (char holes : {'2', '3', '4'}) {
            // side has to be a std::string for this to append the digit; with a plain character
            // pointer the addition would move the pointer instead. The results run from left2 to
            // top4.
            std::string choice = side + holes;
            std::string value = choice;
            // Raises the first letter by its distance in ASCII, so left2 is sent as Left2. The
            // choice keeps its lower-case spelling, as the look-up requires.
            value[0] = static_cast<char>(value[0] - 'a' + 'A');
            punch[choice] = pjl_set("TRQPUNCH", value);
        }
    // Device parameters for Ghostscript, not PJL: separated by blanks and without a line feed.
    // Records 7 and 14 expect the same map, though the option is called DuplexGS in the first and
    // Duplex in the second.
    const Commands gs_duplex = {{"duplexnotumble", "Duplex=true Tumble=false"},
                                {"duplextumble", "Duplex=true Tumble=true"},
                                {"none", "Duplex=false"}};
    // The side goes into PUNCH and the number of holes into a separate JOBATTR line, so each
    // command has two lines. For '2' and left, the key is 2holepunchleft and the lines are "@PJL
    // SET PUNCH=LEFT" and "@PJL SET JOBATTR="@PNHN=TWO"".
    Commands ff_punch = {{"none", "@PJL SET PUNCH=NONE\n"}};
    for (auto [n, count] : {std::pair{'2', "TWO"}, {'3', "THREE"}, {'4', "FOUR"}})
        for (auto [side, upper] : {std::pair{"left", "LEFT"}, {"right", "RIGHT"}, {"top", "TOP"}})
            ff_punch[std::string(1, n) + "holepunch" + side] =
                std::string("@PJL SET PUNCH=") + upper + "\n@PJL SET JOBATTR=\"@PNHN=" + count + "\"\n";
    const Commands ff_staple = {
        {"centerw", "@PJL SET STAPLE=SADDLE\n"},    {"leftw", "@PJL SET STAPLE=LEFTDUAL\n"},
        {"none", "@PJL SET STAPLE=NONE\n"},         {"rightw", "@PJL SET STAPLE=RIGHTDUAL\n"},
        {"upperleft", "@PJL SET STAPLE=TOPLEFT\n"}, {"upperright", "@PJL SET STAPLE=TOPRIGHT\n"},
        {"upperw", "@PJL SET STAPLE=TOPDUAL\n"},
    };

    struct Case {
        std::size_t record;
        std::string option;
        Commands commands;
    };
    // The maps are complete, so a choice added to one of these options in the data has to be added
    // here too. Spacing counts: record 4 has a blank before setpagedevice where record 0 has none.
    // Maps named above are used where two records are expected to hold identical commands, such as
    // the generic PCL 6 and PDF definitions, 2 and 3.
    const Case cases[] = {
        {2, "ColorModel", generic_color},
        {2, "Duplex", generic_duplex},
        {2, "Resolution", generic_resolution},
        {3, "ColorModel", generic_color},
        {3, "Duplex", generic_duplex},
        {3, "Resolution", generic_resolution},
        {4, "Collate", {{"false", "<</Collate false>> setpagedevice"}, {"true", "<</Collate true>> setpagedevice"}}},
        {4,
         "ColorModel",
         {{"cmyk", "<</ProcessColorModel /DeviceCMYK>> setpagedevice"},
          {"grayscale", "<</ProcessColorModel /DeviceGray>> setpagedevice"}}},
        {4,
         "Duplex",
         {{"duplexnotumble", "<</Duplex true /Tumble false>> setpagedevice"},
          {"duplextumble", "<</Duplex true /Tumble true>> setpagedevice"},
          {"none", "<</Duplex false /Tumble false>> setpagedevice"}}},
        {4, "PageSize", generic_page_sizes(true)},
        {4, "PageRegion", generic_page_sizes(false)},
        {5, "Collate", ticket("TRQCOLLATE", {{"false", "Uncollated"}, {"true", "Collated"}})},
        {5, "ColorModel", ticket("TRQCOLORMODE", {{"color", "COLOR"}, {"grayscale", "GRAYSCALE"}})},
        {5, "InputSlot",
         ticket("TRQINPUTTRAY", {{"default", "AutoSelect"},
                                 {"envelope", "Envelope"},
                                 {"manual", "Manual"},
                                 {"tray1", "Tray1"},
                                 {"tray2", "Tray2"},
                                 {"tray3", "Tray3"},
                                 {"tray4", "Tray4"}})},
        {5, "OutputPaperSize", with_keyword(sizes, "TRQOUTPUTSIZE")},
        {5, "PageSize", with_keyword(sizes, "TRQMEDIASIZE")},
        {5, "Duplex", ticket("TRQDUPLEX", {{"duplexnotumble", "LONG"}, {"duplextumble", "SHORT"}})},
        {5, "MediaType",
         ticket("TRQMEDIATYPE", {{"auto", "Auto"},
                                 {"bond", "Bond"},
                                 {"color", "Color"},
                                 {"envelope", "Envelope"},
                                 {"label", "Label"},
                                 {"letterhead", "Letterhead"},
                                 {"plain", "Plain"},
                                 {"preprinted", "Preprinted"},
                                 {"recycled", "Recycled"},
                                 {"special", "Special"},
                                 {"thick", "Thick"},
                                 {"thin", "Thin"},
                                 {"transparency", "Transparency"}})},
        {5, "UniStaple",
         ticket("TRQSTAPLE", {{"centerw", "CenterW"},
                              {"leftw", "LeftW"},
                              {"none", "Off"},
                              {"rightw", "RightW"},
                              {"upperleft", "UpperLeft"},
                              {"upperright", "UpperRight"},
                              {"upperw", "UpperW"}})},
        {5,
         "Booklet",
         {{"left", "@PJL SET TRQBOOKLET=ON\n@PJL SET TRQBOOKLETBINDING=BindLeft\n"},
          {"right", "@PJL SET TRQBOOKLET=ON\n@PJL SET TRQBOOKLETBINDING=BindRight\n"}}},
        {5, "OutputBin",
         ticket(
             "TRQOUTPUTTRAY",
             {{"bin1", "Bin1"}, {"bin2", "Bin2"}, {"bin3", "Bin3"}, {"bin4", "Bin4"}, {"standardbin", "AutoSelect"}})},
        {5, "TonerSaving", ticket("TRQTONERSAVE", {{"off", "OFF"}, {"on", "ON"}})},
        {5, "UniPunch", punch},
        {7, "DuplexGS", gs_duplex},
        {14, "Duplex", gs_duplex},
        {14,
         "InputSlot",
         {{"1tray", "MediaPosition=4"},
          {"2tray", "MediaPosition=5"},
          {"3tray", "MediaPosition=7"},
          {"4tray", "MediaPosition=8"},
          {"multitray", "MediaPosition=2"}}},
        {0, "JCLTonerSaveMode", {{"off", "@PJL SET ECONOMODE = OFF\n"}, {"on", "@PJL SET ECONOMODE = ON\n"}}},
        {12,
         "JCLTrapping",
         {{"off", "@PJL SET KTRAPPING=0\n"},
          {"light", "@PJL SET KTRAPPING=1\n"},
          {"medium", "@PJL SET KTRAPPING=2\n"},
          {"heavy", "@PJL SET KTRAPPING=3\n"},
          {"veryheavy", "@PJL SET KTRAPPING=4\n"}}},
        {19,
         "JCLBanner",
         {{"false", "@PJL COMMENT OID_ATT_START_SHEET OID_VAL_JOB_SHEET_NONE\n"},
          {"true", "@PJL COMMENT OID_ATT_START_SHEET OID_VAL_JOB_SHEET_FULL\n"}}},
        {19, "JCLJobType", {{"normal", "@PJL COMMENT OID_ATT_JOB_TYPE OID_VAL_JOB_TYPE_PRINT\n"}}},
        {7, "FFFinish", {{"on", "@PJL SET FINISHING=ON\n"}}},
        {7, "FFStaple", ff_staple},
        {7, "FFPunch", ff_punch},
        {8, "FFFinish", {{"on", "@PJL SET FINISHING=ON\n"}}},
        {8, "FFStaple", ff_staple},
        {8, "FFPunch", ff_punch},
        {0,
         "Duplex",
         {{"duplexnotumble", "<</Duplex true /Tumble false>>setpagedevice"},
          {"duplextumble", "<</Duplex true /Tumble true>>setpagedevice"},
          {"none", "<</Duplex false /Tumble false>>setpagedevice"}}},
        {0,
         "BRMediaType",
         {{"plain", "statusdict begin 0 setmediatype end"},
          {"thick", "statusdict begin 1 setmediatype end"},
          {"transparency", "statusdict begin 2 setmediatype end"}}},
        {19, "SetPageDevice", {{"setpagedevice", "xerox$pagedevice setpagedevice"}}},
    };
    // Compares whole maps, so an extra choice fails just as a missing one or a changed byte does.
    for (const auto& c : cases)
        EXPECT_EQ(option(c.record, c.option).commands, c.commands) << c.record << " " << c.option;

    // Only the deferred choice is compared for these two records. at() throws if the choice is
    // missing, which ends the test.
    for (std::size_t record : {16, 19})
        EXPECT_EQ(option(record, "MediaSelection").commands.at("deferred"),
                  "<</DeferredMediaSelection true>> setpagedevice");
}

// Runs the selection rule against the real data, where the outcome depends on the order of the
// records as well as on their types. A reordering of the data set that leaves all strings intact
// can therefore still break it.
TEST(PrinterDefinitions, Selection) {
    struct Case {
        Vendor vendor;
        OutputType requested;
        std::optional<std::size_t> record;
    };
    // The Vadid rows show the compatibility rule at work: record 14 (PCL 6) comes before 15 (PDF),
    // yet Pcl6Raster selects 15, so a PCL 6 definition does not serve that request. The same holds
    // among the generic ones, where Canon gets 3 and not 2. For raster the type is ignored, so HP
    // gets its PostScript definition, and vendor Other gets its own first record, 2.
    const Case cases[] = {
        {Vendor::Epson, OutputType::Pdf, 3},            // no Epson PDF definition: the generic one
        {Vendor::Quorvane, OutputType::Postscript, 4},  // the job ticket definition is PDF only
        {Vendor::Vadid, OutputType::Pcl6Raster, 15},    // compatible with the vendor's PDF definition
        {Vendor::Vadid, OutputType::Pcl6, 14},
        {Vendor::HP, OutputType::PwgRaster, 10},  // raster: the vendor's first definition, any type
        {Vendor::Fujifilm, OutputType::UrfRaster, 7},
        {Vendor::Other, OutputType::UrfRaster, 2},  // the first generic definition
        {Vendor::Epson, OutputType::PwgRaster, 6},
        {Vendor::Canon, OutputType::Pcl6Raster, 3},  // the generic PDF definition
        {Vendor::Canon, OutputType::Pcl6, 2},
        {Vendor::Fujifilm, OutputType::Pdf, 8},
        {Vendor::Xerox, OutputType::Postscript, 19},
        {Vendor::Other, OutputType::Pdf, 3},
        {Vendor::Kyocera, OutputType::Raw, 20},  // raw jobs pass through unchanged
        {Vendor::Other, OutputType::Raw, 20},
    };
    const auto& all = printer_command_definitions();
    for (const auto& c : cases) {
        const auto* found = find_printer_command_definition(c.vendor, c.requested);
        // Has to be fatal, because the next check subtracts pointers and a null result has no
        // position in the list.
        ASSERT_TRUE(found) << vendor_name(c.vendor) << "/" << output_type_name(c.requested);
        // The result must point into the shared list, not at a copy, for this subtraction to give
        // the record number.
        EXPECT_EQ(static_cast<std::size_t>(found - all.data()), c.record)
            << vendor_name(c.vendor) << "/" << output_type_name(c.requested);
    }

    // Without a generic definition for it, a type no definition serves finds none.
    const std::vector<PrinterCommandDefinition> vendor_only(all.begin(), all.begin() + 2);
    // The cut-down list holds records 0 and 1, Brother and Canon, both PostScript. Epson has no
    // entry of its own here, and there is no generic one to fall back on.
    EXPECT_EQ(find_printer_command_definition(vendor_only, Vendor::Epson, OutputType::Pdf), nullptr);
    // Brother is in the list, but the leave to ignore the type covers the raster requests and not
    // Raw, so its PostScript definition is not taken.
    EXPECT_EQ(find_printer_command_definition(vendor_only, Vendor::Brother, OutputType::Raw), nullptr);
    // Ignoring the type still requires a matching vendor: a raster request does not pick up
    // another vendor's definition.
    EXPECT_EQ(find_printer_command_definition(vendor_only, Vendor::Other, OutputType::PwgRaster), nullptr);
}

// The braces fill PrinterCommandOption in declaration order, so reordering its fields means
// changing this line too. Leaving out the last argument makes an option without a default.
PrinterCommandOption make_option(std::uint32_t order, PrinterCommandType type, Commands commands,
                                 std::optional<std::string> default_choice = std::nullopt) {
    return {order, type, std::move(commands), std::move(default_choice)};
}

// Uses a hand-made definition because the cases need things the built-in data rules out, above all
// a default that has no command.
TEST(OptionCommands, ChoiceDefaultOrderAndType) {
    using T = PrinterCommandType;
    PrinterCommandDefinition d;
    // The map sorts by name, so the sequence written here has no influence on the result. Alpha
    // and Zeta share order 5 to show how ties are settled, and the PostScript and Ghostscript
    // entries must stay out of the PJL results.
    d.options = {
        {"Zeta", make_option(5, T::Pjl, {{"on", "Z-on\n"}}, "on")},
        {"Alpha", make_option(5, T::Pjl, {{"a", "A-a\n"}, {"b", "A-b\n"}}, "a")},
        {"Early", make_option(1, T::Pjl, {{"x", "E-x\n"}})},  // written only when asked for
        {"MediaType", make_option(9, T::Pjl, {{"plain", "M-plain\n"}}, "plain")},
        {"Gone", make_option(3, T::Pjl, {{"kept", "G-kept\n"}}, "missing")},  // a default with no command
        {"Page", make_option(2, T::PostScript, {{"a4", "P-a4"}})},
        {"Duplex", make_option(4, T::Ghostscript, {{"none", "Duplex=false"}}, "none")},
    };
    struct Case {
        std::unordered_map<std::string, std::string> choices;
        T type;
        // OptionCommand holds views, which is fine here because the expected texts are string
        // literals and live as long as the program.
        std::vector<OptionCommand> expected;
    };
    // In the second case the choice Thick becomes thick, which MediaType has no command for; the
    // option then yields nothing and does not fall back on its default, plain. Early, with order
    // 1, moves to the front once it is chosen. In the first case Gone drops out, since its default
    // "missing" is not among its commands.
    const Case cases[] = {
        // Defaults only: ascending order, equal orders by name.
        {{}, T::Pjl, {{"Alpha", "a", "A-a\n"}, {"Zeta", "on", "Z-on\n"}, {"MediaType", "plain", "M-plain\n"}}},
        // Choices are keyed by the option's name lower-cased and looked up lower-cased.
        {{{"alpha", "B"}, {"early", "X"}, {"mediatype", "Thick"}},
         T::Pjl,
         {{"Early", "x", "E-x\n"}, {"Alpha", "b", "A-b\n"}, {"Zeta", "on", "Z-on\n"}}},
        // A name spelled as the definition spells it is not the lower-cased key.
        {{{"Alpha", "b"}},
         T::Pjl,
         {{"Alpha", "a", "A-a\n"}, {"Zeta", "on", "Z-on\n"}, {"MediaType", "plain", "M-plain\n"}}},
        {{{"page", "A4"}}, T::PostScript, {{"Page", "a4", "P-a4"}}},
        {{}, T::PostScript, {}},
        {{}, T::Ghostscript, {{"Duplex", "none", "Duplex=false"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(option_commands(d, c.choices, c.type), c.expected);
}

// Follows the path of a real job, from selecting the definition to joining the commands into a
// header. Epson has no PDF definition, so this is the generic record 3.
TEST(OptionCommands, GenericPdfJobWithoutChoices) {
    const auto* d = find_printer_command_definition(Vendor::Epson, OutputType::Pdf);
    ASSERT_TRUE(d);
    std::string header;
    for (const auto& c : option_commands(*d, {}, PrinterCommandType::Pjl))
        header += c.command;
    // ColorModel, Duplex and Resolution all have order 100, so the name decides their sequence.
    // The defaults are cmyk, none and 600dpi, and cmyk contributes the first two lines.
    EXPECT_EQ(header,
              "@PJL SET RENDERMODE=COLOR\n@PJL SET DATAMODE=COLOR\n@PJL SET DUPLEX=OFF\n@PJL SET RESOLUTION=600\n");
    // The job ticket definition writes no duplex or booklet line unless asked.
    const auto& ticket_definition = definition(5);
    // The set may keep views after the vector of commands is gone, because they point into the
    // built-in definition and not into that vector.
    std::set<std::string_view> written;
    for (const auto& c : option_commands(ticket_definition, {}, PrinterCommandType::Pjl))
        written.insert(c.option);
    EXPECT_FALSE(written.contains("Duplex"));
    EXPECT_FALSE(written.contains("Booklet"));
    // Of the twelve options in record 5, ten have a default and are written. The count catches any
    // other option that drops out, which the two checks above would miss.
    EXPECT_EQ(written.size(), ticket_definition.options.size() - 2);
}

}  // namespace
}  // namespace voskel::assets
