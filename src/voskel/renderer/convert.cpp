/*
 * Converts one source file into the requested printer language and answers the path of a new file
 * in the job's working directory. The job's Ghostscript option commands are gathered into settings
 * first; then the output type, and for PostScript the "converter" option, picks the tool.
 * Whichever tool runs, its failure is carried as a ConvertError and wrapped once at the end into a
 * RenderError.
 */
#include "voskel/renderer/convert.h"

#include <map>

#include "commons/log.h"
#include "voskel/converter/ghostscript.h"
#include "voskel/converter/xpdf.h"
#include "voskel/util/command.h"

namespace voskel::renderer {
namespace {

// Failing to find Ghostscript and failing to run it are both reported as I/O convert errors, so
// callers handle a single error type.
commons::Result<void, ConvertError> run_ghostscript(const std::vector<std::string>& args) {
    auto gs = util::find_ghostscript();
    if (!gs) return commons::Err{ConvertError::io(gs.error())};
    auto done = util::run_command(*gs, args);
    if (!done) return commons::Err{ConvertError::io(done.error())};
    return {};
}

}  // namespace

commons::Result<std::filesystem::path, RenderError> convert(const std::filesystem::path& source,
                                                            const PcdOptions& options,
                                                            const assets::PrinterCommandDefinition& definition,
                                                            OutputType type, const util::WorkDir& work) {
    LOG_DEBUG("Converting source to {}", output_type_name(type));
    std::map<std::string, std::string> parameters;
    for (const auto& command :
         assets::option_commands(definition, options.options, assets::PrinterCommandType::Ghostscript)) {
        LOG_DEBUG("Using conversion option: {}: {}", command.option, command.command);
        // When an option yields more than one command, the last one wins.
        parameters.insert_or_assign(std::string(command.option), std::string(command.command));
    }
    const auto settings = converter::ConversionSettings::from(options, std::move(parameters));
    std::string converter;
    // Stays empty when the job names no converter, which selects the PDF kit at level 3 for
    // PostScript.
    if (auto it = options.options.find("converter"); it != options.options.end()) converter = it->second;
    const auto output = work.new_path();

    commons::Result<void, ConvertError> done;
    switch (type) {
        case OutputType::Pcl6: done = run_ghostscript(converter::pcl6_arguments(settings, output, source)); break;
        case OutputType::Pdf:
            done = run_ghostscript(
                converter::pdf_ps_arguments(converter::GhostscriptDevice::PdfWrite, settings, output, source));
            break;
        case OutputType::Postscript:
            if (converter == "gs") {
                done = run_ghostscript(
                    converter::pdf_ps_arguments(converter::GhostscriptDevice::Ps2Write, settings, output, source));
            } else {
                done = converter::xpdf::convert_to_postscript(source, converter == "xpdf2" ? 2 : 3, settings, output);
            }
            break;
        default: done = commons::Err{ConvertError::not_supported()}; break;
    }
    // The output path is answered only after a successful conversion.
    if (!done) return commons::Err{RenderError::convert(std::move(done).error())};
    return output;
}

}  // namespace voskel::renderer
