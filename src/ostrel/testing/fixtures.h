// Test fixtures of the rendering tests: PDF and PostScript jobs made at test time by the real tools
// (Ghostscript writes the PDFs, qpdf turns and encrypts them), so that every test reads documents as the
// printing system produces them. Header-only, for tests alone.
//
//     commons::testing::TempDir dir;
//     auto pdf = ostrel::testing::make_pdf(dir / "a4.pdf", {{595, 842}, {612, 792}});   // A4, then Letter
//     auto turned = ostrel::testing::qpdf(pdf, dir / "turned.pdf", {"--rotate=+90"});
//
// A tool that fails ends the test with its standard error.
#pragma once

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commons/spawn/spawn.h"

namespace ostrel::testing {

struct PageSize {
    double width;
    double height;
};

// Runs a tool, failing the test when it does not exit with 0; its standard output.
inline std::string run_tool(const std::string& program, const std::vector<std::string>& args) {
    auto out = commons::spawn::run(program, args);
    if (!out) {
        ADD_FAILURE() << program << ": " << out.error().message();
        return {};
    }
    if (!out->status.success())
        ADD_FAILURE() << program << " " << fmt::format("{}", fmt::join(args, " ")) << ": " << out->stderr_bytes;
    return out->stdout_bytes;
}

// A PostScript program of one page per size, each page showing its number in large type.
inline std::string page_program(const std::vector<PageSize>& pages) {
    std::string ps = "%!PS\n/Helvetica findfont 48 scalefont setfont\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        ps += fmt::format("<< /PageSize [{} {}] >> setpagedevice\n", pages[i].width, pages[i].height);
        ps += fmt::format("0 0 1 setrgbcolor 0 0 {} {} rectstroke\n", pages[i].width, pages[i].height);
        ps += fmt::format("0 setgray 36 {} moveto (Page {}) show showpage\n", pages[i].height - 84, i + 1);
    }
    return ps;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The whole file as bytes.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A PDF of the given pages, written by Ghostscript.
inline std::filesystem::path make_pdf(const std::filesystem::path& path, const std::vector<PageSize>& pages) {
    const auto program = path.string() + ".ps";
    write_text(program, page_program(pages));
    run_tool("gs",
             {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + path.string(), program});
    std::filesystem::remove(program);
    return path;
}

// n A4 portrait pages.
inline std::filesystem::path make_a4_pdf(const std::filesystem::path& path, std::size_t n) {
    return make_pdf(path, std::vector<PageSize>(n, PageSize{595, 842}));
}

// The pages as a PostScript job with the comments of a conforming document (%%EndProlog, %%BeginSetup).
inline std::filesystem::path make_ps(const std::filesystem::path& path, const std::vector<PageSize>& pages) {
    std::string ps = "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(pages.size()) + "\n%%EndComments\n";
    ps += "%%BeginProlog\n/pagenumber { 36 exch moveto show } bind def\n%%EndProlog\n";
    ps += "%%BeginSetup\n/Helvetica findfont 48 scalefont setfont\n%%EndSetup\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        ps += fmt::format("%%Page: {0} {0}\n<< /PageSize [{1} {2}] >> setpagedevice\n", i + 1, pages[i].width,
                          pages[i].height);
        ps += fmt::format("/Helvetica findfont 48 scalefont setfont (Page {}) {} pagenumber showpage\n", i + 1,
                          pages[i].height - 84);
    }
    ps += "%%EOF\n";
    write_text(path, ps);
    return path;
}

// A PostScript program of two A4 pages that uses every kind of colour a PDF can hold, for Ghostscript to
// make a PDF of (make_colour_pdf): text, fills and strokes in RGB, CMYK, a Separation, DeviceN and an
// Indexed space; an axial and a radial shading; a coloured and an uncoloured tiling pattern; an RGB image,
// an indexed one, one with a colour key and one with an explicit mask; a Type 3 glyph that sets its own
// colour. The second, small page is transparent in part, so that the kit rasterises it.
inline std::string colour_program() {
    return R"(%!PS
<< /PageSize [595 842] >> setpagedevice
/Helvetica findfont 24 scalefont setfont
1 0 0 setrgbcolor 40 780 moveto (Red text in RGB) show
0 1 0 0 setcmykcolor 40 740 200 24 rectfill
0 0 1 setrgbcolor 4 setlinewidth 260 740 moveto 555 764 lineto stroke
[/Separation /Spot /DeviceCMYK { dup 0.8 mul exch 0.2 mul 0 0 } ] setcolorspace 1 setcolor 40 700 200 24 rectfill
[/DeviceN [/Cyan /Magenta] /DeviceCMYK { 0 0 } ] setcolorspace 0.7 0.3 setcolor 260 700 200 24 rectfill
[/Indexed /DeviceRGB 1 <FF8000 0080FF>] setcolorspace 1 setcolor 480 700 70 24 rectfill
gsave 40 560 200 120 rectclip
<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [40 0 240 0]
   /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> shfill grestore
gsave 260 560 200 120 rectclip
<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [360 620 0 360 620 80]
   /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 0] /N 1 >> >> shfill grestore
<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20
   /PaintProc { pop 1 0 1 setrgbcolor 0 0 10 10 rectfill 0 1 1 setrgbcolor 10 10 10 10 rectfill } >>
matrix makepattern setpattern 40 440 200 100 rectfill
<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10
   /PaintProc { pop 0 0 5 5 rectfill } >> matrix makepattern
[/Pattern /DeviceRGB] setcolorspace 0.2 0.6 0.9 4 -1 roll setcolor 260 440 200 100 rectfill
/rgbdata 768 string def
0 1 255 { /i exch def rgbdata i 3 mul i 16 mod 16 mul put rgbdata i 3 mul 1 add i 16 idiv 16 mul put
          rgbdata i 3 mul 2 add 128 put } for
/DeviceRGB setcolorspace
gsave 40 300 translate 120 120 scale
<< /ImageType 1 /Width 16 /Height 16 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]
   /ImageMatrix [16 0 0 -16 0 16] /DataSource rgbdata >> image grestore
gsave 180 300 translate 120 120 scale [/Indexed /DeviceRGB 1 <FF0000 00FF00>] setcolorspace
<< /ImageType 1 /Width 4 /Height 4 /BitsPerComponent 8 /Decode [0 255]
   /ImageMatrix [4 0 0 -4 0 4] /DataSource <00010001 01000100 00010001 01000100> >> image grestore
gsave 320 300 translate 120 120 scale
<< /ImageType 4 /Width 16 /Height 16 /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /MaskColor [0 127 0 255 0 255]
   /ImageMatrix [16 0 0 -16 0 16] /DataSource rgbdata >> image grestore
gsave 460 300 translate 120 120 scale
<< /ImageType 3 /InterleaveType 3
   /DataDict << /ImageType 1 /Width 16 /Height 16 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]
                /ImageMatrix [16 0 0 -16 0 16] /DataSource rgbdata >>
   /MaskDict << /ImageType 1 /Width 4 /Height 4 /BitsPerComponent 1 /Decode [0 1]
                /ImageMatrix [4 0 0 -4 0 4] /DataSource <50 a0 50 a0> >> >> image grestore
/Glyphs 8 dict begin
  /FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def
  /Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for Encoding 65 /box put
  /BuildChar { pop pop 1000 0 setcharwidth 0 0.6 0.3 setrgbcolor 100 100 800 800 rectfill } bind def
currentdict end definefont pop
/Glyphs findfont 60 scalefont setfont 40 180 moveto (AAAA) show
0 setgray /Helvetica findfont 18 scalefont setfont 40 120 moveto (The end of page one) show
showpage
<< /PageSize [200 200] >> setpagedevice
1 0 0 setrgbcolor 20 60 120 120 rectfill
0.5 .setfillconstantalpha 0 0 1 setrgbcolor 60 20 120 120 rectfill
showpage
)";
}

inline std::filesystem::path make_colour_pdf(const std::filesystem::path& path) {
    const auto program = path.string() + ".ps";
    write_text(program, colour_program());
    run_tool("gs", {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-dALLOWPSTRANSPARENCY", "-sDEVICE=pdfwrite",
                    "-sOutputFile=" + path.string(), program});
    std::filesystem::remove(program);
    return path;
}

// The ink Ghostscript measures on each page of the file: cyan, magenta, yellow and black, 0 to 1.
inline std::vector<std::array<double, 4>> ink_coverage(const std::filesystem::path& file) {
    std::istringstream out(
        run_tool("gs", {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=inkcov", "-sOutputFile=-", file.string()}));
    std::vector<std::array<double, 4>> pages;
    std::array<double, 4> page{};
    std::string rest;
    while (out >> page[0] >> page[1] >> page[2] >> page[3] && std::getline(out, rest))
        pages.push_back(page);
    return pages;
}

// The text Ghostscript finds on the pages of the file.
inline std::string ghostscript_text(const std::filesystem::path& file) {
    return run_tool("gs",
                    {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=txtwrite", "-sOutputFile=-", file.string()});
}

// Each page of the file as Ghostscript renders it in gray at `dpi`: one byte a pixel, row by row.
inline std::vector<std::string> gray_pages(const std::filesystem::path& file, int dpi = 36) {
    std::istringstream out(run_tool("gs", {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pgmraw",
                                           "-r" + std::to_string(dpi), "-sOutputFile=-", file.string()}));
    std::vector<std::string> pages;
    std::string magic;
    while (out >> magic && magic == "P5") {
        std::size_t width = 0, height = 0, maximum = 0;
        out >> std::ws;
        while (out.peek() == '#') {
            std::getline(out, magic);
            out >> std::ws;
        }
        out >> width >> height >> maximum;
        out.get();  // the one white-space byte before the pixels
        std::string pixels(width * height, '\0');
        out.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
        pages.push_back(std::move(pixels));
    }
    return pages;
}

// qpdf over `in` with the options, written to `out`.
inline std::filesystem::path qpdf(const std::filesystem::path& in, const std::filesystem::path& out,
                                  std::initializer_list<std::string> options) {
    std::vector<std::string> args(options);
    args.push_back(in.string());
    args.push_back(out.string());
    run_tool("qpdf", args);
    return out;
}

// The PDF encrypted so that it opens without a password but may not be printed.
inline std::filesystem::path no_print_copy(const std::filesystem::path& in, const std::filesystem::path& out) {
    return qpdf(in, out, {"--encrypt", "", "owner-secret", "256", "--print=none", "--"});
}

// The PDF encrypted with a user password.
inline std::filesystem::path password_copy(const std::filesystem::path& in, const std::filesystem::path& out) {
    return qpdf(in, out, {"--encrypt", "user-secret", "owner-secret", "256", "--"});
}

// pdfinfo's answer for one field of the document ("Pages") or of page n ("Page    2 size").
inline std::string pdfinfo_field(const std::filesystem::path& pdf, const std::string& field,
                                 std::vector<std::string> extra = {}) {
    extra.push_back(pdf.string());
    const std::string text = run_tool("pdfinfo", extra);
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.starts_with(field + ":")) {
            const auto value = line.find_first_not_of(' ', field.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return {};
}

// The number of pages Ghostscript renders when it reads the file (PostScript or PDF); a file it cannot
// read fails the test.
inline int ghostscript_page_count(const std::filesystem::path& file) {
    auto out = commons::spawn::run("gs", {"-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=bbox", file.string()});
    if (!out || !out->status.success()) {
        ADD_FAILURE() << "gs cannot read " << file << (out ? out->stderr_bytes : std::string());
        return -1;
    }
    int pages = 0;
    for (std::size_t at = 0; (at = out->stderr_bytes.find("%%BoundingBox", at)) != std::string::npos; ++at)
        ++pages;
    return pages;
}

}  // namespace ostrel::testing
