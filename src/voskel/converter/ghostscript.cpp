/*
 * Builds the settings of a conversion and the Ghostscript argument lists from them, without
 * running anything. Job options become ConversionSettings first, and either list builder then
 * reads those. Both start with fixed switches, add what the settings ask for and end with the
 * output file and the source. That end must stay last, because Ghostscript works through its
 * arguments in order and a switch after the source would come too late for it.
 */
#include "voskel/converter/ghostscript.h"

#include <fmt/format.h>

namespace voskel::converter {
namespace {

// Resolves against the current directory without needing the file to exist, so it also works for
// an output not yet written.
std::string file_argument(const std::filesystem::path& path) {
    return std::filesystem::absolute(path).string();
}

void add_page_range(std::vector<std::string>& args, const ConversionSettings& settings) {
    // Without a range neither switch is added, and Ghostscript takes all pages.
    if (!settings.page_range) return;
    args.push_back(fmt::format("-dFirstPage={}", settings.page_range->first));
    args.push_back(fmt::format("-dLastPage={}", settings.page_range->last));
}

void add_files(std::vector<std::string>& args, const std::filesystem::path& output,
               const std::filesystem::path& source) {
    args.push_back("-sOutputFile=" + file_argument(output));
    args.push_back(file_argument(source));
}

}  // namespace

ConversionSettings ConversionSettings::from(const PcdOptions& options, std::map<std::string, std::string> parameters) {
    ConversionSettings settings;
    // 0 and 1 both leave the field empty, so later code need only test whether it is set.
    if (options.copies >= 2) settings.copies = options.copies;
    settings.collation = options.collation;
    settings.grayscale = options.grayscale;
    settings.page_range = options.page_range;
    settings.parameters = std::move(parameters);
    return settings;
}

std::string_view device_name(GhostscriptDevice device) {
    return device == GhostscriptDevice::PdfWrite ? "pdfwrite" : "ps2write";
}

std::vector<std::string> pcl6_arguments(const ConversionSettings& settings, const std::filesystem::path& output,
                                        const std::filesystem::path& source) {
    std::vector<std::string> args = {"-q",        "-sstdout=%stderr", "-dCompressMode=2", "-dBATCH",
                                     "-dNOPAUSE", "-dPARANOIDSAFER",  "-dSAFER",          "-dNOINTERPOLATE"};
    // Collated jobs get no copies switch even when copies are set.
    if (settings.collation == Collation::Uncollated && settings.copies)
        args.push_back(fmt::format("-dNumCopies={}", *settings.copies));
    add_page_range(args, settings);
    args.push_back(settings.grayscale ? "-sDEVICE=pxlmono" : "-sDEVICE=pxlcolor");
    // The option name only decides the order, as the map is sorted by it.
    for (const auto& [option, command] : settings.parameters) {
        std::string_view words = command;
        while (!words.empty()) {
            const auto start = words.find_first_not_of(" \t\n\r\f\v");
            // Reached when only white space is left, as after a trailing blank; no empty "-d" is
            // added.
            if (start == std::string_view::npos) break;
            words.remove_prefix(start);
            const auto end = words.find_first_of(" \t\n\r\f\v");
            args.push_back("-d" + std::string(words.substr(0, end)));
            // For the last word no end is found. The substr above then takes the rest, but
            // remove_prefix must not go beyond the size, so the size is used.
            words.remove_prefix(end == std::string_view::npos ? words.size() : end);
        }
    }
    add_files(args, output, source);
    return args;
}

std::vector<std::string> pdf_ps_arguments(GhostscriptDevice device, const ConversionSettings& settings,
                                          const std::filesystem::path& output, const std::filesystem::path& source) {
    std::vector<std::string> args = {"-q",      "-sstdout=%stderr", fmt::format("-sDEVICE={}", device_name(device)),
                                     "-dBATCH", "-dNOPAUSE",        "-dPARANOIDSAFER",
                                     "-dSAFER", "-dNOINTERPOLATE"};
    if (settings.grayscale) args.insert(args.end(), std::begin(kGrayArguments), std::end(kGrayArguments));
    add_page_range(args, settings);
    add_files(args, output, source);
    return args;
}

}  // namespace voskel::converter
