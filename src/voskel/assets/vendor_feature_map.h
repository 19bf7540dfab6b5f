// The built-in vendor feature map: for each vendor key, how each device-independent feature of a print
// job (grayscale, toner saving, collation, trays, media type, stapling, booklet, punching, duplex,
// borderless, orientation, the job tracking id) becomes settings of that vendor's PPD options.
//
// A tree of tables, each keeping its keys in ascending byte order. The top level maps a vendor key
// (vendor_key(), plus "default", the fallback, and without "other") to the vendor's table; inside it a
// key names a feature, a printer model ("versalink") or an output language ("postscript"), whose value
// is a feature table (choice key to settings list, possibly with boolean flags), a settings list
// directly ("grayscale", "tonersave", "custom"), a sub-table of the same shapes, or a template string
// with one "{}" ("job-tracking-id"). A settings list holds "option=choice" strings; the "trq" table's
// name job-ticket keywords instead ("TRQDUPLEX=LONG"). An empty list means the feature needs no setting
// for that vendor, and ends a look-up like any other list.
//
// Built in as a raw DEFLATE stream of one MessagePack map (resources/printers/vendor-features.yaml),
// decoded once on the first look-up; every look-up is total: a missing vendor, feature, choice or flag,
// or an entry of another kind, gives none or the caller's default.
//
//     // the job formatter's candidates, most specific first:
//     const std::vector<std::vector<std::string_view>> paths = {{"xerox", "versalink", "postscript"},
//         {"xerox", "versalink"}, {"xerox", "postscript"}, {"xerox"}, {"default"}};
//     auto settings = assets::settings_for_paths(paths, "staple", "uleft");   // {"StapleLocation": "..."}
//     assets::vendor_flag("canon", "booklet", "native-layout", false);          // true
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "voskel/assets/asset_reader.h"
#include "voskel/options/render_options.h"

namespace voskel::assets {

class FeatureValue;
using FeatureTable = std::map<std::string, FeatureValue, std::less<>>;
using FeatureArray = std::vector<FeatureValue>;

// One node of the tree. The built-in data uses only tables, arrays, strings and booleans.
class FeatureValue {
public:
    using Variant = std::variant<std::string, std::int64_t, double, bool, FeatureArray, FeatureTable>;

    FeatureValue() = default;
    explicit FeatureValue(Variant value) : value_(std::move(value)) {}

    const Variant& value() const noexcept { return value_; }
    const std::string* string() const noexcept { return std::get_if<std::string>(&value_); }
    const bool* boolean() const noexcept { return std::get_if<bool>(&value_); }
    const FeatureArray* array() const noexcept { return std::get_if<FeatureArray>(&value_); }
    const FeatureTable* table() const noexcept { return std::get_if<FeatureTable>(&value_); }

    friend bool operator==(const FeatureValue&, const FeatureValue&) = default;

private:
    Variant value_;
};

// The top-level table: vendor key to the vendor's table.
using VendorFeatureMap = FeatureTable;

const VendorFeatureMap& vendor_feature_map();

// The vendor's table, or none when the key is missing or its value is not a table.
const FeatureTable* vendor_table(std::string_view vendor);

// The flag's value when the vendor's table holds `feature` as a table and `flag` in it as a boolean;
// `default_value` in every other case. The job formatter asks ("booklet", "native-layout", false),
// ("collate", "native-collate", true) and ("booklet", "reverse-signature", false).
bool vendor_flag(std::string_view vendor, std::string_view feature, std::string_view flag, bool default_value);

// Option name to choice, as the settings list spells them.
using Settings = std::map<std::string, std::string>;

// The settings of the first candidate path that resolves: from the vendor table of the path's first key,
// through each further key of the path and then `feature` (empty keys are skipped), each entry a table,
// to the entry `choice`, which must be an array. From it every string element is split at each "=" and
// its pieces taken in pairs, option then choice (an unpaired last piece is dropped, an element without
// "=" or not a string adds nothing, a later setting for an option replaces an earlier one). The first
// path that reaches an array ends the search, even when its list gives no settings; none when no path
// does. A single-valued feature is asked with `feature` empty and `choice` the feature's key
// ("grayscale", "tonersave", "custom").
std::optional<Settings> settings_for_paths(std::span<const std::vector<std::string_view>> candidates,
                                           std::string_view feature, std::string_view choice);

// The vendor's "job-tracking-id" template ("DRIVERJOBID=\"{}\""), whose "{}" the job formatter fills with
// the job's tracking id; none when the vendor has none.
std::optional<std::string_view> job_tracking_template(std::string_view vendor);

// Decodes an inflated vendor feature map: one MessagePack map whose nested maps become tables (keys must
// be strings, each once), arrays arrays, and strings, booleans, floats and integers (as signed 64-bit
// values) keep their kind; nil and binary values are refused.
AssetResult<VendorFeatureMap> decode_vendor_feature_map(std::span<const std::uint8_t> msgpack);

// The decoded map, for its own decoding: the same look-ups over a given map.
const FeatureTable* vendor_table(const VendorFeatureMap& map, std::string_view vendor);
std::optional<Settings> settings_for_paths(const VendorFeatureMap& map,
                                           std::span<const std::vector<std::string_view>> candidates,
                                           std::string_view feature, std::string_view choice);

}  // namespace voskel::assets
