/*
 * Converts between the attribute map and its JSON text, leaving the parsing to the shared
 * string-map reader and fixing the member order itself when writing.
 */
#include "domain/json/attribute_map.h"

#include <algorithm>
#include <vector>

#include "commons/json/compact_writer.h"
#include "commons/json/strict_reader.h"

namespace domain::json {

using commons::json::CompactWriter;
using commons::json::read_string_map;

commons::json::ReadResult<AttributeMap> read_attribute_map(std::string_view text) {
    return read_string_map(text);
}

std::string write_attribute_map(const AttributeMap& attributes) {
    // Sorting pointers avoids copying the strings; they stay valid because the map is not changed
    // while they are in use.
    std::vector<const AttributeMap::value_type*> members;
    members.reserve(attributes.size());
    for (const auto& member : attributes)
        members.push_back(&member);
    // Keys are unique in the map, so comparing keys alone settles the order completely. The
    // comparison is bytewise: "TRQDUPLEX" comes before "a".
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });

    CompactWriter writer;
    writer.begin_object();
    for (const auto* member : members)
        writer.key(member->first).string(member->second);
    writer.end_object();
    return std::move(writer).text();
}

}  // namespace domain::json
