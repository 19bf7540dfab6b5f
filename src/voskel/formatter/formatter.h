// The job formatter: the first step of rendering a job. It reads the job's own ticket (the "@PJL SET"
// lines of its header, names beginning "TRQ"), lets the job's RenderOptions override it, adds the facts
// of the PDF itself (orientation, size, page count) and resolves everything into the PcdOptions the rest
// of the pipeline works from:
//
// - the page decisions (rotation, scale, output page size, fit to sheet, booklet layout, collation,
//   duplex, copies, tray, resolution, gray);
// - the printer's option choices (PPD option name to choice, lower case), found for the job's vendor and
//   model in the vendor feature map, plus "converter";
// - extra PJL variables for the job header (copies, page count, job tracking id).
//
//     VORTA_TRY_ASSIGN(PcdOptions pcd, formatter::format_job_options(job, options));   // IoError
//
// Only the job's header and the PDF's page facts are read; the job file is never changed. Every log line
// is at debug level, target voskel::formatter.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "commons/result.h"
#include "voskel/assets/vendor_feature_map.h"
#include "voskel/options/render_error.h"
#include "voskel/options/render_options.h"

namespace voskel::formatter {

inline constexpr std::string_view kLogTarget = "voskel::formatter";

// How a landscape PDF goes onto a portrait sheet: left alone, turned, or turned with its staple or punch
// position moved along.
enum class LandscapeMode { None = 0, Rotate = 1, RotateWithOptions = 2 };
std::string_view landscape_mode_name(LandscapeMode mode);  // "None", "Rotate", "RotateWithOptions"

// From the "landscape-mode" entry of the job's extra options: "none", "rotate", "rotate-with-options"
// (exact case); absent or any other value is RotateWithOptions.
LandscapeMode landscape_mode(const std::unordered_map<std::string, std::string>& extra_options);

// A ticket pair as a (feature, choice) of the vendor feature map, through the "trq" table: the first
// settings-list element, depth first in stored order, that equals name "=" value (both lower-cased)
// gives the key of its list as the choice and the key of the table holding the list as the feature
// (empty at the top level). "TRQBOOKLETBINDING" = "BindLeft" gives ("booklet", "left"); "TRQCOLORMODE" =
// "GRAYSCALE" gives ("", "grayscale"). None when no element matches.
std::optional<std::pair<std::string, std::string>> find_ticket_choice(const assets::FeatureTable& trq,
                                                                      std::string_view name, std::string_view value);

// Whether an extra option of a job is a job-ticket option: its key, upper-cased, begins "TRQ".
bool is_ticket_option(std::string_view key);

// The PJL variable that carries a job's copies for the printer: for Pdf and Pcl6 output "TRQCOPIES" for
// Quorvane, else "QTY" when collating and "COPIES" when not; none for other output types.
std::optional<std::string_view> copies_pjl_variable(const RenderOptions& options, bool collate);

// Resolves the job file at `job` and its options into PcdOptions. Fails only when the file cannot be
// opened or read, or is shorter than 9 bytes; every other irregularity (a value that does not parse, a
// file that is not a PDF, a ticket pair the vendor does not know) is absorbed.
commons::Result<PcdOptions, IoError> format_job_options(const std::filesystem::path& job, const RenderOptions& options);

}  // namespace voskel::formatter
