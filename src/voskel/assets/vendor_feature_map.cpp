/*
 * Decodes a MessagePack map into a tree of feature values and answers look-ups by walking down it
 * one key at a time. The first look-up without a map of its own inflates and decodes the built-in
 * data into a function-local static, which later calls share. Each step down yields a null pointer
 * when the key is missing or the value has another kind, and callers turn that into none or a
 * default. Returned table pointers and template views point into the map, so they are valid only
 * while it lives.
 */
#include "voskel/assets/vendor_feature_map.h"

#include <limits>

#include <fmt/format.h>

#include "voskel/assets/builtin_assets.h"

namespace voskel::assets {
namespace {

using commons::Err;

// GCC 12 at -O2 takes the recursive moves of the variant below for reads of uninitialised members (a
// false alarm: every FeatureValue is built from a decoded value before it moves).
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Recurses through arrays and maps, building each container from its decoded children; one refused
// value anywhere inside fails the whole decode.
AssetResult<FeatureValue> decode_value(const Node& node) {
    switch (node.type) {
        case Node::Type::Str: {
            VORTA_TRY_ASSIGN(const auto text, text_of(node));
            return FeatureValue(std::string(text));
        }
        case Node::Type::Bool: return FeatureValue(node.boolean);
        case Node::Type::Float: return FeatureValue(node.real);
        case Node::Type::Int: return FeatureValue(node.sint);
        case Node::Type::Uint:
            // Integers are stored signed, so 9223372036854775807 still fits, while
            // 9223372036854775808 is refused here because the cast below would turn it negative.
            if (node.uint > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return Err{AssetError{"u64 value was too large"}};
            return FeatureValue(static_cast<std::int64_t>(node.uint));
        case Node::Type::Array: {
            FeatureArray array;
            array.reserve(node.items.size());
            for (const Node& item : node.items) {
                VORTA_TRY_ASSIGN(auto value, decode_value(item));
                array.push_back(std::move(value));
            }
            return FeatureValue(std::move(array));
        }
        case Node::Type::Map: {
            FeatureTable table;
            for (std::size_t entry = 0; entry < node.map_size(); ++entry) {
                const Node& key = node.key(entry);
                if (key.type != Node::Type::Str) return Err{invalid_type(key, "a string key")};
                VORTA_TRY_ASSIGN(const auto name, text_of(key));
                VORTA_TRY_ASSIGN(auto value, decode_value(node.value(entry)));
                // emplace keeps the first entry and reports false for a repeated key, so a
                // duplicate becomes an error and not a silent loss of the second value.
                if (!table.emplace(std::string(name), std::move(value)).second)
                    return Err{AssetError{fmt::format("duplicate key: `{}`", name)}};
            }
            return FeatureValue(std::move(table));
        }
        // These kinds have no counterpart in FeatureValue and leave the switch for the error
        // below.
        case Node::Type::Nil:
        case Node::Type::Bin:
        case Node::Type::Ext: break;
    }
    return Err{invalid_type(node, "any valid value")};
}
#pragma GCC diagnostic pop

// The table's transparent comparator lets find take the view directly, without building a
// std::string for each look-up.
const FeatureValue* entry(const FeatureTable& table, std::string_view key) {
    const auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

Settings settings_of(const FeatureArray& list) {
    Settings settings;
    for (const auto& element : list) {
        const std::string* text = element.string();
        if (!text) continue;
        std::vector<std::string_view> pieces;
        std::string_view rest = *text;
        // Cuts at every "=": "A=b=C=d" gives the pieces A, b, C and, from the remainder added
        // after the loop, d, hence A to b and C to d. "A=" gives A an empty choice.
        for (auto at = rest.find('='); at != std::string_view::npos; at = rest.find('=')) {
            pieces.push_back(rest.substr(0, at));
            rest.remove_prefix(at + 1);
        }
        if (pieces.empty()) continue;  // no "=": nothing to set
        pieces.push_back(rest);
        // Testing i + 1 keeps the pair in bounds: with three pieces, only i = 0 runs.
        for (std::size_t i = 0; i + 1 < pieces.size(); i += 2)
            settings.insert_or_assign(std::string(pieces[i]), std::string(pieces[i + 1]));
    }
    return settings;
}

}  // namespace

AssetResult<VendorFeatureMap> decode_vendor_feature_map(std::span<const std::uint8_t> msgpack) {
    VORTA_TRY_ASSIGN(const Node top, read_msgpack(msgpack));
    VORTA_TRY_ASSIGN(auto value, decode_value(top));
    const FeatureTable* table = value.table();
    if (!table) return Err{AssetError{"the vendor feature map is not a table"}};
    // table points into the local value, so the result has to be a copy.
    return *table;
}

const VendorFeatureMap& vendor_feature_map() {
    // Initialisation of a local static runs once even when several threads make the first call.
    // The lambda relies on fail_builtin not returning, since the line after each check
    // dereferences the result.
    static const VendorFeatureMap map = [] {
        auto inflated = inflate_raw(builtin::vendor_feature_map());
        if (!inflated) fail_builtin("vendor feature map", inflated.error());
        auto decoded = decode_vendor_feature_map(*inflated);
        if (!decoded) fail_builtin("vendor feature map", decoded.error());
        return std::move(decoded).value();
    }();
    return map;
}

const FeatureTable* vendor_table(const VendorFeatureMap& map, std::string_view vendor) {
    const FeatureValue* value = entry(map, vendor);
    return value ? value->table() : nullptr;
}

const FeatureTable* vendor_table(std::string_view vendor) {
    return vendor_table(vendor_feature_map(), vendor);
}

bool vendor_flag(std::string_view vendor, std::string_view feature, std::string_view flag, bool default_value) {
    const FeatureTable* table = vendor_table(vendor);
    const FeatureValue* feature_value = table ? entry(*table, feature) : nullptr;
    const FeatureTable* flags = feature_value ? feature_value->table() : nullptr;
    const FeatureValue* flag_value = flags ? entry(*flags, flag) : nullptr;
    // The kind must match exactly: a flag stored as the string "true" is not a boolean and gives
    // the default.
    const bool* boolean = flag_value ? flag_value->boolean() : nullptr;
    return boolean ? *boolean : default_value;
}

std::optional<Settings> settings_for_paths(const VendorFeatureMap& map,
                                           std::span<const std::vector<std::string_view>> candidates,
                                           std::string_view feature, std::string_view choice) {
    for (const auto& path : candidates) {
        // front() below needs at least one key.
        if (path.empty()) continue;
        const FeatureTable* table = vendor_table(map, path.front());
        // A failed step leaves table null, and the keys after it then do nothing, so the path is
        // given up as a whole. An empty key keeps the current table: path {"xerox"} with an empty
        // feature and choice "grayscale" reads "grayscale" directly from the vendor's table.
        auto descend = [&](std::string_view key) {
            if (!table || key.empty()) return;
            const FeatureValue* value = entry(*table, key);
            table = value ? value->table() : nullptr;
        };
        for (std::size_t i = 1; i < path.size(); ++i)
            descend(path[i]);
        descend(feature);
        if (!table) continue;
        const FeatureValue* value = entry(*table, choice);
        const FeatureArray* list = value ? value->array() : nullptr;
        if (list) return settings_of(*list);
    }
    return std::nullopt;
}

std::optional<Settings> settings_for_paths(std::span<const std::vector<std::string_view>> candidates,
                                           std::string_view feature, std::string_view choice) {
    return settings_for_paths(vendor_feature_map(), candidates, feature, choice);
}

std::optional<std::string_view> job_tracking_template(std::string_view vendor) {
    const FeatureTable* table = vendor_table(vendor);
    const FeatureValue* value = table ? entry(*table, "job-tracking-id") : nullptr;
    const std::string* text = value ? value->string() : nullptr;
    if (!text) return std::nullopt;
    // The view refers to text held by the static map, so callers need not copy it to keep it past
    // this call.
    return std::string_view(*text);
}

}  // namespace voskel::assets
