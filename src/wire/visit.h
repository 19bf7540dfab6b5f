// Field-by-field access to a record whose type is known only by its metadata: MessageInfo::visit
// hands every field's value to a FieldVisitor, plain fields in declaration order and then the unions
// in declaration order. The debug texts are written this way; a visitor overrides what it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wire/record.h"

namespace wire {

// The entries of a map field, in ascending key order. `each` calls fn(context, key, value) once per
// entry; the key points to a std::int32_t, std::int64_t, bool or std::string by the field's key_type,
// the value to a value of the field's type (a record for a message type).
struct MapView {
    using EntryFn = void (*)(void* context, const void* key, const void* value);

    const void* map;
    std::size_t size;
    void (*each)(const void* map, void* context, EntryFn fn);
};

class FieldVisitor {
public:
    // Singular fields: a null value is an absent optional field.
    virtual void int32(const FieldInfo&, const std::int32_t*) {}
    virtual void int64(const FieldInfo&, const std::int64_t*) {}
    virtual void boolean(const FieldInfo&, const bool*) {}
    virtual void string(const FieldInfo&, const std::string*) {}
    virtual void bytes(const FieldInfo&, const Bytes*) {}
    virtual void message(const FieldInfo&, const void* /*record of type field.message()*/) {}

    // Repeated fields. Records of a list lie `stride` bytes apart from `first` on.
    virtual void int32_list(const FieldInfo&, std::span<const std::int32_t>) {}
    virtual void int64_list(const FieldInfo&, std::span<const std::int64_t>) {}
    virtual void bool_list(const FieldInfo&, const std::vector<bool>&) {}
    virtual void string_list(const FieldInfo&, std::span<const std::string>) {}
    virtual void bytes_list(const FieldInfo&, std::span<const Bytes>) {}
    virtual void message_list(const FieldInfo&, const void* /*first*/, std::size_t /*count*/, std::size_t /*stride*/) {}

    virtual void map(const FieldInfo&, const MapView&) {}
    virtual void oneof(const OneofInfo&, const OneofStorage&) {}

protected:
    FieldVisitor() = default;
    FieldVisitor(const FieldVisitor&) = default;
    FieldVisitor& operator=(const FieldVisitor&) = default;
    ~FieldVisitor() = default;
};

}  // namespace wire
