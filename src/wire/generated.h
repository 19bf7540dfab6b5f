// Helpers the generated sources are written against; nothing else includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/reader.h"
#include "wire/record.h"
#include "wire/visit.h"
#include "wire/writer.h"

namespace wire::gen {

// ---- The type-erased operations of MessageInfo ---------------------------------------------------

template <class T>
void* create() {
    return new T();
}
template <class T>
void* clone(const void* record) {
    return new T(*static_cast<const T*>(record));
}
template <class T>
void destroy(void* record) noexcept {
    delete static_cast<T*>(record);
}
template <class T>
bool equal(const void* a, const void* b) {
    return *static_cast<const T*>(a) == *static_cast<const T*>(b);
}

// ---- Message fields -----------------------------------------------------------------------------

// An optional message field becomes present (with the default record) before its occurrence is
// merged into it, and stays present if that merge fails. A small record is held inline; any other
// is boxed, and its box charged.
template <class T>
T& present(std::optional<T>& field) {
    if (!field) field.emplace();
    return *field;
}
template <class T>
bool merge_optional_message(Reader& r, WireType type, int budget, Box<T>& field, const MessageInfo& info) {
    if (!field) {
        if (!r.charge(sizeof(T))) return false;
        field.emplace();
    }
    return merge_message(r, type, budget, &*field, info);
}

// A fresh default record is merged and kept only when the merge succeeded. Room is made for every
// element of the list the rest of the message (up to end_mark) holds.
template <class T>
bool merge_repeated_message(Reader& r, WireType type, int budget, std::vector<T>& values, const MessageInfo& info,
                            std::uint32_t tag, std::size_t end_mark) {
    if (type != WireType::LengthDelimited) return r.fail_wire_type(type, WireType::LengthDelimited);
    if (!make_room_for_all(r, values, tag, end_mark, budget)) return false;
    values.emplace_back();
    if (merge_message(r, type, budget, &values.back(), info)) return true;
    values.pop_back();
    return false;
}

// ---- Maps ---------------------------------------------------------------------------------------

// Keys and values of map entries, by type. Message values carry their metadata.
using ValueInfo = const MessageInfo*;
inline bool merge_value(Reader& r, WireType t, int, std::int32_t& v, ValueInfo) {
    return merge_int32(r, t, v);
}
inline bool merge_value(Reader& r, WireType t, int, std::int64_t& v, ValueInfo) {
    return merge_int64(r, t, v);
}
inline bool merge_value(Reader& r, WireType t, int, bool& v, ValueInfo) {
    return merge_bool(r, t, v);
}
inline bool merge_value(Reader& r, WireType t, int, std::string& v, ValueInfo) {
    return merge_string(r, t, v);
}
inline bool merge_value(Reader& r, WireType t, int, Bytes& v, ValueInfo) {
    return merge_bytes(r, t, v);
}
template <class M>
bool merge_value(Reader& r, WireType t, int budget, M& v, ValueInfo info) {
    return merge_message(r, t, budget, &v, *info);
}

inline std::size_t len_value(std::uint32_t tag, std::int32_t v, LenFn) {
    return len_int32(tag, v);
}
inline std::size_t len_value(std::uint32_t tag, std::int64_t v, LenFn) {
    return len_int64(tag, v);
}
inline std::size_t len_value(std::uint32_t tag, bool v, LenFn) {
    return len_bool(tag, v);
}
inline std::size_t len_value(std::uint32_t tag, const std::string& v, LenFn) {
    return len_string(tag, v);
}
inline std::size_t len_value(std::uint32_t tag, const Bytes& v, LenFn) {
    return len_bytes(tag, v);
}
template <class M>
std::size_t len_value(std::uint32_t tag, const M& v, LenFn len) {
    return len_delimited(tag, len(&v));
}

inline void write_value(Writer& w, std::uint32_t tag, std::int32_t v, WriteFn) {
    w.int32(tag, v);
}
inline void write_value(Writer& w, std::uint32_t tag, std::int64_t v, WriteFn) {
    w.int64(tag, v);
}
inline void write_value(Writer& w, std::uint32_t tag, bool v, WriteFn) {
    w.boolean(tag, v);
}
inline void write_value(Writer& w, std::uint32_t tag, const std::string& v, WriteFn) {
    w.string(tag, v);
}
inline void write_value(Writer& w, std::uint32_t tag, const Bytes& v, WriteFn) {
    w.bytes(tag, v);
}
template <class M>
void write_value(Writer& w, std::uint32_t tag, const M& v, WriteFn write) {
    w.message(tag, &v, write);
}

// A key or value equal to its type's default (0, false, empty, a default record) is left out of
// its entry.
template <class T>
bool is_default(const T& v) {
    static const T kDefault{};
    return v == kDefault;
}

template <class K, class V>
struct MapEntry {
    K key{};
    V value{};
    ValueInfo value_info = nullptr;
};

template <class K, class V>
bool merge_map_entry_fields(void* record, Reader& r, std::size_t end_mark, int budget) {
    auto& e = *static_cast<MapEntry<K, V>*>(record);
    while (r.remaining() > end_mark) {
        std::uint32_t tag = 0;
        WireType type = WireType::Varint;
        if (!r.read_key(tag, type)) return false;
        const bool merged = tag == 1   ? merge_value(r, type, budget, e.key, nullptr)
                            : tag == 2 ? merge_value(r, type, budget, e.value, e.value_info)
                                       : r.skip_field(tag, type, budget);
        if (!merged) return false;
    }
    return true;
}

// One entry, read as a nested message whatever the wire type of its key; inserted (replacing an
// entry with the same key) only when it decoded. An entry adds no context of its own: the map
// field's message names the map.
template <class K, class V>
bool merge_map(Reader& r, int budget, std::map<K, V>& map, ValueInfo value_info) {
    MapEntry<K, V> entry;
    entry.value_info = value_info;
    if (!merge_nested(r, budget, &entry, &merge_map_entry_fields<K, V>)) return false;
    // A tree node: the pair and about four pointers of its own.
    if (!r.charge(sizeof(typename std::map<K, V>::value_type) + 4 * sizeof(void*))) return false;
    map.insert_or_assign(std::move(entry.key), std::move(entry.value));
    return true;
}

template <class K, class V>
std::size_t len_map(std::uint32_t tag, const std::map<K, V>& map, LenFn value_len) {
    std::size_t n = 0;
    for (const auto& [key, value] : map) {
        std::size_t body = 0;
        if (!is_default(key)) body += len_value(1, key, nullptr);
        if (!is_default(value)) body += len_value(2, value, value_len);
        n += len_delimited(tag, body);
    }
    return n;
}

template <class K, class V>
void write_map(Writer& w, std::uint32_t tag, const std::map<K, V>& map, WriteFn value_write) {
    for (auto it = map.rbegin(); it != map.rend(); ++it) {
        const std::uint8_t* end = w.position();
        if (!is_default(it->second)) write_value(w, 2, it->second, value_write);
        if (!is_default(it->first)) write_value(w, 1, it->first, nullptr);
        w.delimiter(tag, static_cast<std::size_t>(end - w.position()));
    }
}

// The entries of a map field for a FieldVisitor.
template <class K, class V>
void each_entry(const void* map, void* context, MapView::EntryFn fn) {
    for (const auto& [key, value] : *static_cast<const std::map<K, V>*>(map))
        fn(context, &key, &value);
}
template <class K, class V>
MapView map_view(const std::map<K, V>& map) {
    return MapView{&map, map.size(), &each_entry<K, V>};
}

}  // namespace wire::gen
