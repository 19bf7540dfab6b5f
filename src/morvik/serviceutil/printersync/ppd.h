// The printer description (PPD) behind every queue of the service: the ZEP Universal driver, built in as two
// variants, one for jobs that reach the service as PDF and one for PostScript. Its job-ticket options are PJL
// variables ("@PJL SET TRQOUTPUTTRAY=Bin3") that CUPS writes into the header of each job, where the print
// intake reads the user's choices.
//
//     VORTA_TRY(write_driver(data_location, DriverType::Postscript));   // <data location>/driver.ppd
//
// The PDF variant also names the PDF interpreter (*JCLToPDFInterpreter): the Linux CUPS filter that passes
// PDF on (pdftopdf) writes the job header only for a PPD that does; without it no option would arrive.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "commons/result.h"
#include "zepipc/model/records.h"

namespace morvik::serviceutil::printersync {

using zepipc::model::DriverType;

// The built-in description of the driver type, byte for byte.
std::string_view driver_template(DriverType type);

// Writes driver_template(type) to "driver.ppd" in the directory. The new file replaces the old one in one
// step (written beside it, then renamed), so a failed write leaves the previous description whole for the
// queues that use it. The system's error when the directory cannot take the file.
commons::Result<void, std::error_code> write_driver(const std::filesystem::path& directory, DriverType type);

}  // namespace morvik::serviceutil::printersync
