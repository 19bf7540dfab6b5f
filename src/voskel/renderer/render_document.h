// The entry of rendering: one received print job (a PDF or PostScript file, possibly behind a PJL header
// the print queue wrote) becomes the complete byte stream for its printer, written to a file the caller
// names.
//
// The print spooler calls it once per job on a blocking worker (never on a task of the asynchronous run
// time), with the spooled file, a new output path in the service's temporary folder and the job's
// RenderOptions; on success it sends the output file to the printer and deletes it, on failure it logs
// the error's text at warning level and does not send the job:
//
//     auto rendered = voskel::render_document(spooled, temp / uuid, options);
//     if (!rendered) LOG_WARN("{}", rendered.error());      // "Not implemented", "Not a PDF or PS file!" ...
//
// What it does: picks the printer definition of the vendor and output type (NotImplemented when there
// is none); resolves the job's settings with the job formatter; lays a booklet out or processes the pages
// (turning, scaling, software copies) when asked, going on without it after a warning when that fails;
// converts the document when the printer needs another language; and writes the definition's job-control
// header with its PJL option commands and the job's "@PJL SET" lines, the document (for PostScript with
// the option block after %%EndProlog or %%BeginSetup), and the job-control trailer.
//
// Files: the output is created with mode 0600; everything made on the way (the processed PDF, converted
// files) lives in a private directory beside the output and is removed before the call returns. When the
// call fails, the output file is removed too. The job file itself is only read, and never held whole in
// memory: the document is streamed through in 8 KiB chunks.
//
// Values that the job hands to the printer's job-control header (the PJL options, the job tracking id and
// the "TRQ" job options) must not hold control characters, double quotes or an escape; a job with one is
// refused with a Message error that names the value.
#pragma once

#include <filesystem>

#include "commons/result.h"
#include "voskel/options/render_error.h"
#include "voskel/options/render_options.h"

namespace voskel {

commons::Result<void, RenderError> render_document(const std::filesystem::path& source,
                                                   const std::filesystem::path& output, const RenderOptions& options);

// The job values that would reach the job-control header, checked: the first one that holds a control
// character (C0, DEL or C1), a double quote or an escape, as a Message error.
commons::Result<void, RenderError> check_job_values(const RenderOptions& options);

}  // namespace voskel
