/*
 * Parses the bytes with libplist into a node tree, then copies that tree recursively into
 * PlistValue, so the result owns its data and the libplist tree is freed on return.
 * parse_binary_plist checks the size, parses and holds the root; convert walks down from it and
 * stops at the first value it cannot take, handing that error up through the levels above.
 */
#include "zepclient/model/binary_plist.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include <fmt/format.h>

namespace zepclient::model {
namespace {

namespace plist = ::platform::plist;
using commons::Err;

constexpr int kMaxDepth = 32;

struct FreeNode {
    void operator()(plist_t node) const { plist_free(node); }
};
struct FreeText {
    void operator()(char* text) const { std::free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

// The root has depth 0 and each array or dictionary adds one for its contents. So 33 arrays inside
// each other still convert when the innermost is empty, while an item in it, at depth 33, is
// refused. The limit bounds the recursion on deeply nested input.
commons::Result<plist::PlistValue, std::string> convert(plist_t node, int depth) {
    if (depth > kMaxDepth) return Err{std::string("values nested too deeply")};
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return plist::PlistValue{flag != 0};
        }
        case PLIST_UINT: {
            // libplist keeps every integer as 64 bits; the 8-byte integers of the format are signed.
            std::uint64_t number = 0;
            plist_get_uint_val(node, &number);
            // A stored 0xFFFFFFFFFFFFFFFF comes out as -1 here.
            return plist::PlistValue{static_cast<std::int64_t>(number)};
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(node, &number);
            return plist::PlistValue{plist::PlistReal{number}};
        }
        case PLIST_STRING: {
            char* raw = nullptr;
            plist_get_string_val(node, &raw);
            // libplist returns an allocated copy that the caller must free; Text does so when the
            // case is left.
            Text text(raw);
            return plist::PlistValue{std::string(text ? text.get() : "")};
        }
        case PLIST_DATA: {
            char* raw = nullptr;
            std::uint64_t length = 0;
            plist_get_data_val(node, &raw, &length);
            Text data(raw);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.get());
            // Without a buffer the range is empty, whatever the length says.
            return plist::PlistValue{plist::PlistData{{bytes, bytes + (data ? length : 0)}}};
        }
        case PLIST_DATE: {
            std::int32_t seconds = 0, micros = 0;
            plist_get_date_val(node, &seconds, &micros);
            // Seconds since 2001-01-01, which is all a configuration reader needs to know of a date it skips.
            return plist::PlistValue{plist::PlistDate{fmt::format("{}.{:06}", seconds, micros)}};
        }
        case PLIST_ARRAY: {
            plist::PlistArray items;
            const std::uint32_t size = plist_array_get_size(node);
            for (std::uint32_t i = 0; i < size; ++i) {
                VORTA_TRY_ASSIGN(plist::PlistValue item, convert(plist_array_get_item(node, i), depth + 1));
                items.push_back(std::move(item));
            }
            return plist::PlistValue{std::move(items)};
        }
        case PLIST_DICT: {
            plist::PlistDict entries;
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            while (true) {
                char* raw = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iter, &raw, &value);
                Text key(raw);
                // A null value marks the end of the dictionary.
                if (!value) break;
                // Not VORTA_TRY_ASSIGN as in the array case: its early return would skip the free
                // of the iterator, which has no owning type around it.
                auto converted = convert(value, depth + 1);
                if (!converted) {
                    std::free(iter);
                    return Err{std::move(converted).error()};
                }
                entries.push_back({key ? std::string(key.get()) : std::string(), std::move(converted).value()});
            }
            std::free(iter);
            return plist::PlistValue{std::move(entries)};
        }
        default: return Err{std::string("the binary property list holds a value of an unsupported type")};
    }
}

}  // namespace

commons::Result<plist::PlistValue, std::string> parse_binary_plist(std::string_view bytes) {
    // The size is narrowed to 32 bits below; 4294967297 bytes would otherwise be parsed as 1.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return Err{std::string("the file is too large")};
    plist_t raw = nullptr;
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
    std::unique_ptr<void, FreeNode> root(raw);
    if (!root) return Err{std::string("the binary property list is malformed")};
    return convert(root.get(), 0);
}

}  // namespace zepclient::model
