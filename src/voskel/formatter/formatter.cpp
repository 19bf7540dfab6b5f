/*
 * Builds the PcdOptions around a working copy of the job's ticket. PDF facts and several render
 * options are first written into that copy, because it is read for two purposes: to fill the typed
 * fields, and, for vendors other than Quorvane, to look its pairs up in the vendor feature map.
 * The turning of landscape pages sits between the two and may rewrite the staple or punch entry,
 * so it must run before the printer options are collected. PJL variables come last, since they
 * need the resolved copies and collation.
 */
#include "voskel/formatter/formatter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "commons/ascii.h"
#include "commons/log.h"
#include "felmar/compose.h"
#include "pjl/ticket.h"
#include "voskel/assets/rotation_maps.h"
#include "voskel/converter/paper_sizes.h"
#include "voskel/converter/pdf_info.h"
#include "voskel/options/debug_text.h"
#include "wire/debug_text.h"

namespace voskel::formatter {
namespace {

using Ticket = std::map<std::string, std::string>;

// Changes only the ASCII letters a to z and so does not depend on the locale; other bytes pass
// through.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Only the value is lower-cased. The name must match the stored key exactly, which is why keys are
// upper-cased before they enter the ticket.
std::optional<std::string> lowered(const Ticket& ticket, std::string_view name) {
    const auto it = ticket.find(std::string(name));
    if (it == ticket.end()) return std::nullopt;
    return commons::ascii_lower(it->second);
}

// from_chars accepts no leading plus, so one is removed here. The whole text must be used up:
// "600" gives 600, while "600dpi", "-1", a lone "+" and 4294967296 (too large) give none.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The plus is left on "+-5" so that from_chars rejects it; with the plus removed, the text would
// be read as -5. The unsigned reader needs no such guard, as it refuses a minus anyway.
std::optional<double> parse_f64(std::string_view text) {
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Manual feed is tray 0, which is different from none. "Tray3" gives 3 from its last digit;
// "Tray7" fails the digit range and "Tray10" the length.
std::optional<std::uint32_t> input_tray(const Ticket& ticket) {
    const auto tray = lowered(ticket, "TRQINPUTTRAY");
    if (!tray) return std::nullopt;
    if (*tray == "manual") return 0;
    if (tray->size() == 5 && tray->starts_with("tray") && (*tray)[4] >= '1' && (*tray)[4] <= '6')
        return static_cast<std::uint32_t>((*tray)[4] - '0');
    return std::nullopt;
}

// An absent entry compares unequal to each of these words and so ends as none. "OFF" is not
// recognised either, although the formatter itself writes it for Simplex, so the caller must look
// at the option before the ticket.
std::optional<Duplex> ticket_duplex(const Ticket& ticket) {
    const auto duplex = lowered(ticket, "TRQDUPLEX");
    if (duplex == "long") return Duplex::Long;
    if (duplex == "short") return Duplex::Short;
    if (duplex == "simplex") return Duplex::Simplex;
    return std::nullopt;
}

std::optional<Orientation> ticket_orientation(const Ticket& ticket) {
    const auto orientation = lowered(ticket, "TRQOUTPUTORIENTATION");
    if (orientation == "portrait") return Orientation::Portrait;
    if (orientation == "landscape") return Orientation::Landscape;
    return std::nullopt;
}

std::optional<OutputPageSize> ticket_page_size(const Ticket& ticket) {
    const auto size = lowered(ticket, "TRQOUTPUTPAGESIZE");
    if (!size) return std::nullopt;
    if (*size == "original") return OutputPageSize{OutputPageSize::Kind::Original};
    if (*size == "upscale") return OutputPageSize{OutputPageSize::Kind::Upscale};
    // The value is already lower-cased, so "210X297" splits as well as "210x297". A paper name
    // such as "A4" has no x and gives none.
    const auto x = size->find('x');
    if (x == std::string::npos) return std::nullopt;
    const auto width = parse_f64(std::string_view(*size).substr(0, x));
    const auto height = parse_f64(std::string_view(*size).substr(x + 1));
    if (!width || !height) return std::nullopt;
    return OutputPageSize::custom(*width, *height);
}

// Adds a quarter turn, counting none as no turn yet. The arithmetic relies on Rotation's values
// running from 0 to 3 in quarter turns, so Rot270 wraps round to Rot0.
Rotation turned_once(std::optional<Rotation> rotation) {
    if (!rotation) return Rotation::Rot90;
    return static_cast<Rotation>((static_cast<int>(*rotation) + 1) % 4);
}

// The paper lookup is exact, so a page of 841.89 points must be rounded to 842 to be found. NaN,
// zero and negative sizes become 0, and large ones are held to the range of the result.
std::int32_t whole_points(float value) {
    const double rounded = std::round(static_cast<double>(value));
    if (!(rounded > 0)) return 0;
    return static_cast<std::int32_t>(std::min<double>(rounded, std::numeric_limits<std::int32_t>::max()));
}

// Tries the size as it is and then exchanged: landscape A4, 842 × 595, is found only the second
// time. Landscape Legal is found too, but its name is not among those accepted.
bool turnable_paper(const PdfInfo& info) {
    const std::int32_t width = whole_points(info.width);
    const std::int32_t height = whole_points(info.height);
    auto name = converter::paper_size_name(width, height);
    if (!name) name = converter::paper_size_name(height, width);
    return name && (*name == "A3" || *name == "A4" || *name == "A5" || *name == "LETTER");
}

// A map's debug text, its entries in key order: {"COPIES": "3"}.
std::string map_text(const std::unordered_map<std::string, std::string>& map) {
    // The source map has no fixed order, so its entries are sorted to make the log line
    // repeatable. The views borrow its strings, which outlive this call.
    const std::map<std::string_view, std::string_view> sorted(map.begin(), map.end());
    std::string out;
    wire::debug::StringSink sink(out);
    wire::debug::Formatter f(sink);
    auto m = f.debug_map();
    for (const auto& [key, value] : sorted) {
        m.key().str(key);
        m.value().str(value);
    }
    m.finish();
    return out;
}

// T must be a type that fmt can format.
template <class T>
std::string optional_text(const std::optional<T>& value) {
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

// The key of a nested table is passed down as the feature, so a match reports the table that
// directly holds the list. `wanted` must already be lower case, because only the stored element is
// lowered here. A true result stops the search at each level, which keeps the first match; `found`
// is untouched when nothing matches.
bool find_in(const assets::FeatureTable& table, std::string_view feature, std::string_view wanted,
             std::optional<std::pair<std::string, std::string>>& found) {
    for (const auto& [key, value] : table) {
        if (const auto* inner = value.table()) {
            if (find_in(*inner, key, wanted, found)) return true;
        } else if (const auto* list = value.array()) {
            for (const auto& element : *list) {
                const auto* text = element.string();
                if (text && commons::ascii_lower(*text) == wanted) {
                    found.emplace(std::string(feature), key);
                    return true;
                }
            }
        }
    }
    return false;
}

// The printer option choices of a vendor other than Quorvane, from the ticket and the extra options.
std::map<std::string, std::string> vendor_choices(Ticket ticket, const RenderOptions& options) {
    // Held back so that it can be applied after the other pairs: later settings overwrite earlier
    // ones, and in key order TRQBOOKLET would come before TRQSTAPLE and lose to it. The ticket is
    // a by-value copy, so the erase does not reach the caller.
    std::optional<std::pair<std::string, std::string>> booklet;
    if (auto it = ticket.find("TRQBOOKLET"); it != ticket.end()) {
        booklet.emplace(it->first, it->second);
        ticket.erase(it);
    }
    const std::string_view vendor = vendor_key(options.vendor);
    const std::string_view type = output_type_key(options.output_type);
    // Paths run from the most specific to the least: vendor with model and output type first, the
    // shared defaults last. Their views borrow the model name from the options, which outlive the
    // list.
    std::vector<std::vector<std::string_view>> candidates;
    if (options.family) {
        candidates.push_back({vendor, options.family->name, type});
        candidates.push_back({vendor, options.family->name});
    }
    candidates.push_back({vendor, type});
    candidates.push_back({vendor});
    candidates.push_back({"default"});

    std::map<std::string, std::string> result;
    // Overwrites options set by an earlier choice, so the order of the calls below decides which
    // value stays. A choice without settings adds nothing.
    auto apply = [&](std::string_view feature, std::string_view choice) {
        const auto settings = assets::settings_for_paths(candidates, feature, choice);
        if (!settings) return;
        for (const auto& [option, value] : *settings) {
            LOG_DEBUG("{} => {}={}", choice, option, value);
            result.insert_or_assign(option, value);
        }
    };
    const auto* trq = assets::vendor_table("trq");
    auto apply_pair = [&](std::string_view name, std::string_view value) {
        if (!trq) return;
        if (auto choice = find_ticket_choice(*trq, name, value)) apply(choice->first, choice->second);
    };
    for (const auto& [name, value] : ticket)
        apply_pair(name, value);
    if (booklet) apply_pair(booklet->first, booklet->second);
    // Comes after the ticket and booklet pairs, so its settings replace theirs where both set the
    // same option.
    apply("", "custom");

    // Last of all, so a directly given printer option beats what the ticket led to. Keys beginning
    // TRQ are left out because they were already merged into the ticket.
    for (const auto& [key, value] : options.extra_options) {
        if (!is_ticket_option(key)) result.insert_or_assign(key, value);
    }
    return result;
}

}  // namespace

std::string_view landscape_mode_name(LandscapeMode mode) {
    switch (mode) {
        case LandscapeMode::None: return "None";
        case LandscapeMode::Rotate: return "Rotate";
        // Leaves the switch for the return below it, so the function returns a name on every path.
        case LandscapeMode::RotateWithOptions: break;
    }
    return "RotateWithOptions";
}

LandscapeMode landscape_mode(const std::unordered_map<std::string, std::string>& extra_options) {
    const auto it = extra_options.find("landscape-mode");
    if (it == extra_options.end()) return LandscapeMode::RotateWithOptions;
    if (it->second == "none") return LandscapeMode::None;
    if (it->second == "rotate") return LandscapeMode::Rotate;
    return LandscapeMode::RotateWithOptions;
}

std::optional<std::pair<std::string, std::string>> find_ticket_choice(const assets::FeatureTable& trq,
                                                                      std::string_view name, std::string_view value) {
    const std::string wanted = commons::ascii_lower(std::string(name) + "=" + std::string(value));
    std::optional<std::pair<std::string, std::string>> found;
    find_in(trq, "", wanted, found);
    return found;
}

bool is_ticket_option(std::string_view key) {
    // substr shortens its count at the end of the text, so a key of fewer than three characters
    // simply compares unequal.
    return ascii_upper(key.substr(0, 3)) == "TRQ";
}

std::optional<std::string_view> copies_pjl_variable(const RenderOptions& options, bool collate) {
    if (options.output_type != OutputType::Pdf && options.output_type != OutputType::Pcl6) return std::nullopt;
    if (options.vendor == Vendor::Quorvane) return "TRQCOPIES";
    return collate ? "QTY" : "COPIES";
}

commons::Result<PcdOptions, IoError> format_job_options(const std::filesystem::path& job, const RenderOptions& r) {
    auto read = pjl::read_ticket(job);
    if (!read) return commons::Err{IoError(read.error())};
    Ticket v = std::move(*read);

    // A failed read only leaves this empty. Both orientation flags are then false, as they are for
    // a PDF without pages, and no turning takes place below.
    std::optional<PdfInfo> info;
    if (auto facts = converter::read_pdf_info(job)) info = *facts;
    LOG_DEBUG("PDF info: {}", optional_text(info));
    const bool pdf_landscape = info && info->orientation == Orientation::Landscape;
    const bool pdf_portrait = info && info->orientation == Orientation::Portrait;

    // 3-8: what the ticket says, then the options over it.
    if (pdf_landscape) v.insert_or_assign("TRQORIENTATION", "LANDSCAPE");
    if (pdf_portrait) v.insert_or_assign("TRQORIENTATION", "PORTRAIT");
    // Merged after the PDF's orientation, so a TRQORIENTATION given here replaces it, and before
    // the fields are read, so these entries count like ticket lines. Upper-casing makes
    // "trqMediaType" land on TRQMEDIATYPE.
    if (r.vendor != Vendor::Quorvane) {
        for (const auto& [key, value] : r.extra_options) {
            if (is_ticket_option(key)) v.insert_or_assign(ascii_upper(key), value);
        }
    }
    PcdOptions pcd;
    pcd.input_tray = input_tray(v);
    if (r.reverse_stitch) v.insert_or_assign("TRQREVERSESTITCH", "ON");
    if (r.duplex) {
        // Indexed by the numeric value of Duplex, so this list must keep the order of that enum.
        static constexpr std::string_view kDuplex[] = {"OFF", "LONG", "SHORT"};
        v.insert_or_assign("TRQDUPLEX", std::string(kDuplex[static_cast<int>(*r.duplex)]));
    }
    // Must follow the duplex step, because its SHORT has to replace what that step wrote. An unset
    // booklet option equals neither true nor false and leaves the ticket's own entry alone.
    if (r.booklet == true) {
        v.insert_or_assign("TRQBOOKLET", "ON");
        v.insert_or_assign("TRQBOOKLETBINDING", "BindLeft");
        v.insert_or_assign("TRQDUPLEX", "SHORT");
    } else if (r.booklet == false) {
        v.insert_or_assign("TRQBOOKLET", "OFF");
    }

    // 9: the remaining fields.
    if (r.dpi) {
        // Written back as well as stored in the field, so the feature lookup sees the same
        // resolution.
        v.insert_or_assign("TRQDPI", std::to_string(*r.dpi));
        pcd.dpi = r.dpi;
    } else if (auto dpi = v.find("TRQDPI"); dpi != v.end()) {
        pcd.dpi = parse_u32(dpi->second);
    }
    if (r.copies) {
        pcd.copies = *r.copies;
    } else {
        // A missing or unreadable number of copies counts as 1.
        auto copies = v.find("TRQCOPIES");
        pcd.copies = copies == v.end() ? 1 : parse_u32(copies->second).value_or(1);
    }
    if (r.grayscale) {
        // Replaces the ticket's value too; otherwise a job forced to colour could still pick up
        // the printer's gray setting.
        v.insert_or_assign("TRQCOLORMODE", *r.grayscale ? "GRAYSCALE" : "COLOR");
        pcd.grayscale = *r.grayscale;
    } else {
        pcd.grayscale = lowered(v, "TRQCOLORMODE") == "grayscale";
    }
    const bool collate = r.collate ? *r.collate : lowered(v, "TRQCOLLATE") == "collated";
    const std::string_view vendor = vendor_key(r.vendor);
    const bool native_layout = assets::vendor_flag(vendor, "booklet", "native-layout", false);
    const bool native_collate = assets::vendor_flag(vendor, "collate", "native-collate", true);
    pcd.reverse_signature = assets::vendor_flag(vendor, "booklet", "reverse-signature", false);
    const bool booklet_requested = lowered(v, "TRQBOOKLET") == "on";
    // The option is read directly, since the ticket may now say OFF, or SHORT on account of a
    // booklet. With a booklet and no duplex option, that SHORT gives Duplex::Short.
    pcd.duplex = r.duplex ? *r.duplex : ticket_duplex(v).value_or(Duplex::Simplex);
    // A given Unspecified also hides the ticket's orientation, and it matches neither side of the
    // turning test below.
    const std::optional<Orientation> target = r.output_orientation ? r.output_orientation : ticket_orientation(v);
    LOG_DEBUG("Target orientation: {}", optional_text(target));
    const LandscapeMode mode = landscape_mode(r.extra_options);
    LOG_DEBUG("Landscape mode: {}", landscape_mode_name(mode));
    if (r.scale) {
        pcd.scale = r.scale;
    } else if (auto scale = v.find("TRQSCALE"); scale != v.end()) {
        // The ticket holds a percentage and the field a factor: "50" becomes 0.5. The option above
        // is already a factor and is copied as it is.
        if (auto percent = parse_f64(scale->second)) pcd.scale = *percent / 100;
    }

    // Turning landscape pages.
    std::optional<Rotation> rotation;
    bool fit = false;
    // pdf_landscape implies that info is present, so it must stay ahead of the dereference.
    if (pdf_landscape && turnable_paper(*info) && mode != LandscapeMode::None) {
        rotation = Rotation::Rot270;
        if (mode == LandscapeMode::RotateWithOptions) {
            // A staple entry settles the matter even when the map has no move for it: the punch is
            // then not looked at and the turn stays at 270. The new position is written into the
            // ticket so that the printer option follows the turned page.
            if (auto staple = v.find("TRQSTAPLE"); staple != v.end()) {
                if (auto moved = assets::staple_rotation(staple->second)) {
                    staple->second = std::string(moved->position);
                    rotation = moved->rotation;
                }
            } else if (auto punch = v.find("TRQPUNCH"); punch != v.end()) {
                if (auto moved = assets::punch_rotation(punch->second)) {
                    punch->second = std::string(moved->position);
                    rotation = moved->rotation;
                }
            }
        }
    }
    if (target && (pdf_landscape || pdf_portrait) &&
        ((*target == Orientation::Landscape && pdf_portrait) || (*target == Orientation::Portrait && pdf_landscape))) {
        // Added on top of the turn above: a landscape A4 page already at 270 with a Portrait
        // target ends at Rot0, while a portrait page with a Landscape target goes from none to
        // Rot90. This step does not depend on the landscape mode.
        rotation = turned_once(rotation);
        fit = true;
    }
    LOG_DEBUG("Target rotation: {}", optional_text(rotation));
    pcd.rotation = rotation;

    pcd.output_page_size = r.output_page_size ? r.output_page_size : ticket_page_size(v);
    LOG_DEBUG("Output page size: {}", optional_text(pcd.output_page_size));
    if (pcd.output_page_size && pcd.output_page_size->kind == OutputPageSize::Kind::Custom) fit = true;
    LOG_DEBUG("Fit plot (scale down oversize pages): {}", fit);
    pcd.fit_plot = fit;

    // The printer options, lower case.
    if (r.vendor == Vendor::Quorvane) {
        // The feature map is not consulted for this vendor; TRQ keys stay among its options
        // instead of joining the ticket.
        for (const auto& [key, value] : r.extra_options)
            pcd.options.insert_or_assign(commons::ascii_lower(key), commons::ascii_lower(value));
    } else {
        for (const auto& [key, value] : vendor_choices(v, r))
            pcd.options.insert_or_assign(commons::ascii_lower(key), commons::ascii_lower(value));
    }

    // The layout is left to the printer when the vendor's flag says that it arranges booklets
    // itself.
    pcd.booklet_layout = booklet_requested && !native_layout;
    pcd.collation =
        !collate ? Collation::Uncollated : (native_collate ? Collation::HardwareCollated : Collation::SoftwareCollated);
    pcd.page_range = r.page_range;
    pcd.parallel = r.parallel;
    pcd.job_tracking_id = r.job_tracking_id;
    // Copied before the variables below are added, so a derived value replaces a given one of the
    // same name.
    pcd.pjl_options = r.pjl_options;

    // Extra PJL variables.
    if (auto copies = copies_pjl_variable(r, collate)) {
        pcd.pjl_options.insert_or_assign(std::string(*copies), std::to_string(pcd.copies));
        if (r.vendor == Vendor::Quorvane) {
            // The PDF's own count is preferred and the file is counted only when there are no PDF
            // facts. If both fail, the variable is left out.
            std::optional<std::uint32_t> pages;
            if (info) {
                pages = info->num_pages;
            } else if (auto counted = felmar::page_count(job)) {
                pages = *counted;
            }
            if (pages) pcd.pjl_options.insert_or_assign("TRQPAGECOUNT", std::to_string(*pages));
        }
    }
    if (auto tracking = assets::job_tracking_template(vendor); tracking && r.job_tracking_id) {
        const auto equals = tracking->find('=');
        if (equals != std::string_view::npos) {
            std::string value(tracking->substr(equals + 1));
            // The search resumes behind the inserted id. Starting again at the same place would
            // never end for an id that itself contains "{}".
            for (auto at = value.find("{}"); at != std::string::npos;
                 at = value.find("{}", at + r.job_tracking_id->size()))
                value.replace(at, 2, *r.job_tracking_id);
            pcd.pjl_options.insert_or_assign(std::string(tracking->substr(0, equals)), std::move(value));
        }
    }
    LOG_DEBUG("Extra PJL options: {}", map_text(pcd.pjl_options));
    return pcd;
}

}  // namespace voskel::formatter
