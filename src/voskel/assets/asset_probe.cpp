// A program of the tests only: reads a data set as stored (a raw DEFLATE stream of one MessagePack value)
// on standard input, decodes it as the kind named on the command line, and prints one JSON line: {"ok":
// <the decoded value>} or {"error": "<the decoder's message>"}. An independent MessagePack and DEFLATE
// implementation on the other end makes the data sets.
//
//     voskel_asset_probe definitions|vendor-map < data
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "voskel/assets/printer_definitions.h"
#include "voskel/assets/vendor_feature_map.h"

namespace {

using nlohmann::json;
using namespace voskel::assets;

json to_json(const FeatureValue& value) {
    struct Visit {
        json operator()(const std::string& s) const { return s; }
        json operator()(std::int64_t i) const { return i; }
        json operator()(double d) const { return d; }
        json operator()(bool b) const { return b; }
        json operator()(const FeatureArray& array) const {
            json out = json::array();
            for (const auto& v : array)
                out.push_back(to_json(v));
            return out;
        }
        json operator()(const FeatureTable& table) const {
            json out = json::object();
            for (const auto& [k, v] : table)
                out[k] = to_json(v);
            return out;
        }
    };
    return std::visit(Visit{}, value.value());
}

json to_json(const PrinterCommandDefinition& d) {
    json options = json::object();
    for (const auto& [name, o] : d.options) {
        options[name] = {
            {"order", o.order},
            {"option_type", static_cast<int>(o.option_type)},
            {"commands", o.commands},
            {"default_command", o.default_command ? json(*o.default_command) : json(nullptr)},
        };
    }
    return {
        {"output_type", voskel::output_type_name(d.output_type)},
        {"vendor", voskel::vendor_name(d.vendor)},
        {"jcl_begin", d.jcl_begin},
        {"jcl_to_interpreter", d.jcl_to_interpreter},
        {"jcl_end", d.jcl_end},
        {"options", options},
    };
}

template <class T, class F>
json outcome(const AssetResult<T>& result, F&& convert) {
    if (!result) return {{"error", result.error().message}};
    return {{"ok", convert(*result)}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: voskel_asset_probe definitions|vendor-map < data\n");
        return 2;
    }
    const std::string_view kind = argv[1];
    const std::vector<std::uint8_t> stored((std::istreambuf_iterator<char>(std::cin)),
                                           std::istreambuf_iterator<char>());
    const auto inflated = inflate_raw(stored);
    json out;
    if (!inflated) {
        out = {{"error", inflated.error().message}};
    } else if (kind == "definitions") {
        out = outcome(decode_printer_command_definitions(*inflated), [](const auto& list) {
            json array = json::array();
            for (const auto& d : list)
                array.push_back(to_json(d));
            return array;
        });
    } else if (kind == "vendor-map") {
        out = outcome(decode_vendor_feature_map(*inflated),
                      [](const VendorFeatureMap& map) { return to_json(FeatureValue(map)); });
    } else {
        std::fprintf(stderr, "unknown kind: %s\n", argv[1]);
        return 2;
    }
    std::cout << out.dump() << '\n';
    return 0;
}
