// Conversion of a job into the printer's language: PCL XL and PDF through Ghostscript, PostScript
// through the PDF kit (level 2 for the converter "xpdf2", else level 3) or through Ghostscript (the
// converter "gs"), as the "converter" entry of the job's options says.
//
//     VORTA_TRY_ASSIGN(auto converted, renderer::convert(source, pcd, *definition, OutputType::Pcl6, work));
//     // converted: a file in the job's working directory, which goes with it
//
// Log target voskel::renderer.
#pragma once

#include <filesystem>

#include "commons/result.h"
#include "voskel/assets/printer_definitions.h"
#include "voskel/options/render_error.h"
#include "voskel/options/render_options.h"
#include "voskel/util/work_dir.h"

namespace voskel::renderer {

inline constexpr std::string_view kLogTarget = "voskel::renderer";

// Converts the PDF or PostScript file at `source` into `type` and answers the converted file. The
// definition's Ghostscript option commands of the job become device parameters of the PCL XL
// conversion. Output types other than Pcl6, Pdf and Postscript fail with Convert(NotSupported);
// Ghostscript's and the kit's failures come as Convert errors ("Command error: ...",
// "ErrEncrypted", "Conversion failed").
commons::Result<std::filesystem::path, RenderError> convert(const std::filesystem::path& source,
                                                            const PcdOptions& options,
                                                            const assets::PrinterCommandDefinition& definition,
                                                            OutputType type, const util::WorkDir& work);

}  // namespace voskel::renderer
