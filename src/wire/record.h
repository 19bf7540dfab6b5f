// What generated records are built from: the owning pointer of optional message fields, the storage
// of unions, and the metadata the generator emits for every message and value list (names, tags, kinds,
// value names, masks, and a visit function that hands each field's value to a FieldVisitor), which the
// codec and the debug texts read.
//
// Records themselves are plain structs: a value per required field (a required message embedded),
// std::optional for optional numbers, texts and small messages, Box for other optional messages,
// std::vector for repeated fields, std::map for maps, and one union class per oneof. Enumerated
// fields stay std::int32_t, so any number received is kept and written back.
//
// A record embeds only what it always holds, and what is smaller than a pointer and an allocation
// would cost (a message of a text and a number, or a few numbers). Other optional messages, list
// elements and union payloads live on the heap, allocated when they occur, so that an absent field or
// an empty list element costs a pointer's worth and not a whole default record: a decode allocates in
// step with what the input holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "wire/types.h"

namespace wire {

// ---- Metadata -----------------------------------------------------------------------------------

enum class FieldType : std::uint8_t { Int32, Int64, Bool, String, Bytes, Message };

// Required, optional and repeated as in the schema; Map for map fields; Member for a union's members.
enum class FieldLabel : std::uint8_t { Required, Optional, Repeated, Map, Member };

struct EnumValue {
    std::int32_t number;
    const char* name;
};

// A list of values with their names, such as the document states.
struct EnumInfo {
    const char* name;                   // "DocumentState"
    const char* full_name;              // with the package
    std::span<const EnumValue> values;  // ascending numbers, one name per number

    // The name of a number, or nullptr for a number outside the list (printed as the bare number).
    const char* name_of(std::int32_t number) const noexcept;
};

struct MessageInfo;
using MessageInfoFn = const MessageInfo& (*)() noexcept;
using EnumInfoFn = const EnumInfo& (*)() noexcept;

// How a debug text hides a field's value.
enum class Mask : std::uint8_t {
    None,
    Always,       // "****" in place of the value, whatever it is
    When,         // "****" while another int32 field of the message holds one of a few numbers
    JsonSecrets,  // a JSON text whose members named like a secret have their values replaced by "****"
};

// The field and the numbers that make a Mask::When field secret.
struct MaskCondition {
    std::uint32_t tag;                     // an int32 field of the same message, required or optional
    std::span<const std::int32_t> values;  // ascending
};

struct FieldInfo {
    std::uint32_t tag;
    const char* name;          // as declared in the schema
    const char* display_name;  // as shown in decode-error contexts and debug texts (usually the name)
    FieldLabel label;
    FieldType type;         // for a map, the type of its values
    FieldType key_type;     // for a map, the type of its keys
    EnumInfoFn values;      // value names of an int32 field (of a map's values); nullptr for plain numbers
    MessageInfoFn message;  // the message type of a message field (of a map's values)
    const char* variant;    // for a union member, its variant name ("PrintOutput"); else nullptr
    Mask mask;
    const MaskCondition* mask_when;  // for Mask::When; else nullptr
};

struct OneofInfo {
    const char* name;                    // the union's field name ("intent_type")
    const char* type_name;               // the name of its variant set ("IntentType")
    std::span<const FieldInfo> members;  // ascending tags

    const FieldInfo* member(std::uint32_t tag) const noexcept;
};

class FieldVisitor;
// Hands every field of the record, in declaration order and the unions last, to the visitor.
using VisitFn = void (*)(const void* record, FieldVisitor& visitor);

struct MessageInfo {
    const char* name;                   // "RServerInfo"
    const char* full_name;              // with the package
    std::span<const FieldInfo> fields;  // declaration order; union members are under oneofs
    std::span<const OneofInfo> oneofs;
    std::size_t size;  // of the record, as a union payload holds it on the heap

    // Operations on a record of this type passed as void*.
    void* (*create)();
    void* (*clone)(const void* record);
    void (*destroy)(void* record) noexcept;
    bool (*equal)(const void* a, const void* b);
    MergeFieldsFn merge_fields;
    LenFn len;
    WriteFn write;
    VisitFn visit;
};

// Specialised by the generated code for each message record and each value list.
template <class Record>
const MessageInfo& message_info() noexcept;
template <class Enum>
const EnumInfo& enum_info() noexcept;

// True for the generated message records.
template <class T>
inline constexpr bool is_record = false;
template <class T>
concept Record = is_record<T>;

// ---- Box ----------------------------------------------------------------------------------------

// An optional message field held on the heap (all but the small ones, which are std::optional):
// empty means absent, copies are deep. It reads like std::optional (if (r.details) r.details->x,
// *r.details, emplace(), reset(), value_or, = std::nullopt) and also serves messages that contain
// themselves.
template <class T>
class Box {
public:
    Box() noexcept = default;
    Box(std::nullopt_t) noexcept {}                // NOLINT: absent, as std::optional
    Box(T value) : p_(new T(std::move(value))) {}  // NOLINT: assigning a record makes it present
    Box(const Box& other) : p_(other.p_ ? new T(*other.p_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) p_.reset(other.p_ ? new T(*other.p_) : nullptr);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    bool has_value() const noexcept { return p_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }

    T& operator*() noexcept { return *p_; }
    const T& operator*() const noexcept { return *p_; }
    T* operator->() noexcept { return p_.get(); }
    const T* operator->() const noexcept { return p_.get(); }

    T& emplace() {
        p_.reset(new T());
        return *p_;
    }
    // Assigning a record makes the field present; an optional value carries its presence over.
    Box& operator=(T value) {
        p_.reset(new T(std::move(value)));
        return *this;
    }
    Box& operator=(std::nullopt_t) noexcept {
        p_.reset();
        return *this;
    }
    Box& operator=(std::optional<T> value) {
        p_.reset(value ? new T(std::move(*value)) : nullptr);
        return *this;
    }
    T value_or(T fallback) const { return p_ ? *p_ : std::move(fallback); }
    void reset() noexcept { p_.reset(); }

    friend bool operator==(const Box& a, const Box& b) {
        if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
        return *a.p_ == *b.p_;
    }

private:
    std::unique_ptr<T> p_;
};

// ---- Unions -------------------------------------------------------------------------------------

class OneofStorage;
bool merge_oneof(OneofStorage& u, const OneofInfo& info, Reader& r, std::uint32_t tag, WireType type, int budget);
std::size_t len_oneof(const OneofStorage& u, const OneofInfo& info);
// Writes the chosen member if its tag lies in [low, high]: a union whose tags interleave with other
// fields is written in pieces, so that all fields stay in ascending tag order.
void write_oneof(Writer& w, const OneofStorage& u, const OneofInfo& info, std::uint32_t low = 1,
                 std::uint32_t high = kMaxTag);

// The state of a union: the chosen member's tag (0 when unset) and its payload. Numbers live inline;
// strings, bytes and messages on the heap, so that a record's header needs no payload type complete
// and a union may hold a message that contains the union's own message.
class OneofStorage {
public:
    bool has_value() const noexcept { return tag_ != 0; }

    // The chosen member of info.members, or nullptr when unset.
    const FieldInfo* chosen(const OneofInfo& info) const noexcept {
        return tag_ != 0 ? &info.members[index_] : nullptr;
    }
    // The chosen member's payload: a std::int32_t, std::int64_t, bool, std::string, Bytes or record
    // by the member's type; nullptr when unset.
    const void* payload(const OneofInfo& info) const noexcept;

protected:
    OneofStorage() noexcept = default;
    OneofStorage(const OneofStorage&) = delete;
    OneofStorage& operator=(const OneofStorage&) = delete;
    ~OneofStorage() = default;

    // Frees the payload and leaves the union unset.
    void destroy_payload(const OneofInfo& info) noexcept;
    // Frees the payload and chooses member `index` of info.members with a zero or null payload.
    void select(const OneofInfo& info, std::uint32_t index) noexcept;
    void copy_payload(const OneofStorage& other, const OneofInfo& info);
    // Takes other's payload; other is left unset. *this must be unset.
    void move_payload(OneofStorage& other) noexcept;
    bool equal_payload(const OneofStorage& other, const OneofInfo& info) const;

    union Payload {
        std::int32_t i32;
        std::int64_t i64;
        bool b;
        void* p;
    };

    std::uint32_t tag_ = 0;
    std::uint32_t index_ = 0;
    Payload value_{.p = nullptr};

    friend bool merge_oneof(OneofStorage&, const OneofInfo&, Reader&, std::uint32_t, WireType, int);
    friend std::size_t len_oneof(const OneofStorage&, const OneofInfo&);
    friend void write_oneof(Writer&, const OneofStorage&, const OneofInfo&, std::uint32_t, std::uint32_t);
};

// Base of every generated union class; Derived provides `static const OneofInfo& oneof_info()` and
// the typed accessors of its members.
template <class Derived>
class Oneof : public OneofStorage {
public:
    Oneof() noexcept = default;
    Oneof(const Oneof& other) : OneofStorage() { copy_payload(other, Derived::oneof_info()); }
    Oneof(Oneof&& other) noexcept : OneofStorage() { move_payload(other); }
    Oneof& operator=(const Oneof& other) {
        if (this != &other) {
            Oneof copy(other);
            clear();
            move_payload(copy);
        }
        return *this;
    }
    Oneof& operator=(Oneof&& other) noexcept {
        if (this != &other) {
            clear();
            move_payload(other);
        }
        return *this;
    }
    ~Oneof() { clear(); }

    void clear() noexcept { destroy_payload(Derived::oneof_info()); }

    friend bool operator==(const Oneof& a, const Oneof& b) { return a.equal_payload(b, Derived::oneof_info()); }
};

}  // namespace wire
