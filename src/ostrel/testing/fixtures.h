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
