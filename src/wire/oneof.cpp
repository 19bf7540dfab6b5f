// Unions, driven by their metadata: payload management, merging and encoding.
#include <memory>
#include <string>

#include "wire/reader.h"
#include "wire/record.h"
#include "wire/writer.h"

namespace wire {

// Frees a heap payload and leaves the union empty. info must be the metadata the payload was
// chosen under, since index_ is looked up in it to find the type to delete.
void OneofStorage::destroy_payload(const OneofInfo& info) noexcept {
    if (tag_ != 0) {
        const FieldInfo& m = info.members[index_];
        switch (m.type) {
            case FieldType::String: delete static_cast<std::string*>(value_.p); break;
            case FieldType::Bytes: delete static_cast<Bytes*>(value_.p); break;
            // The record's C++ type is not known here, so its metadata supplies the function that
            // destroys it.
            case FieldType::Message: m.message().destroy(value_.p); break;
            case FieldType::Int32:
            case FieldType::Int64:
            case FieldType::Bool: break;
        }
    }
    // Resetting all three makes a second call harmless: tag 0 means empty, and no stale pointer
    // remains to be freed again.
    tag_ = 0;
    index_ = 0;
    value_.p = nullptr;
}

// Numbers and flags are returned as an address inside this storage, the other types as their heap
// object. Either way the pointer is good only until the union is changed or destroyed.
const void* OneofStorage::payload(const OneofInfo& info) const noexcept {
    if (tag_ == 0) return nullptr;
    switch (info.members[index_].type) {
        case FieldType::Int32: return &value_.i32;
        case FieldType::Int64: return &value_.i64;
        case FieldType::Bool: return &value_.b;
        case FieldType::String:
        case FieldType::Bytes:
        case FieldType::Message: return value_.p;
    }
    return nullptr;
}

// Drops the current payload and marks another member as chosen with a zero value. For strings,
// bytes and messages that value is a null pointer, so the caller must store the heap object right
// away; other methods dereference it without a check.
void OneofStorage::select(const OneofInfo& info, std::uint32_t index) noexcept {
    destroy_payload(info);
    tag_ = info.members[index].tag;
    index_ = index;
    value_.i64 = 0;
}

// Makes a deep copy, so that each union owns its own heap object. The copy is built in a local
// first: if an allocation throws, this union still has its old payload.
void OneofStorage::copy_payload(const OneofStorage& other, const OneofInfo& info) {
    Payload copy{.p = nullptr};
    if (other.tag_ != 0) {
        const FieldInfo& m = info.members[other.index_];
        switch (m.type) {
            case FieldType::String: copy.p = new std::string(*static_cast<const std::string*>(other.value_.p)); break;
            case FieldType::Bytes: copy.p = new Bytes(*static_cast<const Bytes*>(other.value_.p)); break;
            case FieldType::Message: copy.p = m.message().clone(other.value_.p); break;
            case FieldType::Int32:
            case FieldType::Int64:
            case FieldType::Bool: copy = other.value_; break;
        }
    }
    // From here on nothing can throw, so the old payload can be given up.
    destroy_payload(info);
    tag_ = other.tag_;
    index_ = other.index_;
    value_ = copy;
}

// Takes over the payload without freeing what was here, having no metadata to free it with. The
// union must therefore hold no heap payload when this is called.
void OneofStorage::move_payload(OneofStorage& other) noexcept {
    tag_ = other.tag_;
    index_ = other.index_;
    value_ = other.value_;
    // Emptying the source leaves the heap object with a single owner; otherwise both unions would
    // delete it.
    other.tag_ = 0;
    other.index_ = 0;
    other.value_.p = nullptr;
}

// Equal tags mean the same member, so one type serves to read both sides. Two empty unions are
// equal, and the same value under different members is not.
bool OneofStorage::equal_payload(const OneofStorage& other, const OneofInfo& info) const {
    if (tag_ != other.tag_) return false;
    if (tag_ == 0) return true;
    const FieldInfo& m = info.members[index_];
    switch (m.type) {
        case FieldType::Int32: return value_.i32 == other.value_.i32;
        case FieldType::Int64: return value_.i64 == other.value_.i64;
        case FieldType::Bool: return value_.b == other.value_.b;
        case FieldType::String:
            return *static_cast<const std::string*>(value_.p) == *static_cast<const std::string*>(other.value_.p);
        case FieldType::Bytes:
            return *static_cast<const Bytes*>(value_.p) == *static_cast<const Bytes*>(other.value_.p);
        case FieldType::Message: return m.message().equal(value_.p, other.value_.p);
    }
    return false;
}

bool merge_oneof(OneofStorage& u, const OneofInfo& info, Reader& r, std::uint32_t tag, WireType type, int budget) {
    const FieldInfo* m = info.member(tag);
    if (m == nullptr) return r.skip_field(tag, type, budget);  // only member tags are dispatched here
    // The member found points into info.members, so its distance from the start is its index.
    const auto index = static_cast<std::uint32_t>(m - info.members.data());
    // The member already chosen merges by its own rule; another member is decoded into a fresh
    // payload, which replaces the current one only when it decoded.
    const bool same = u.tag_ == tag;
    // Strings and bytes live on the heap, as messages do.
    auto text = [&](auto fresh, auto merge) {
        using T = typename decltype(fresh)::element_type;
        // T is deduced from the fresh pointer, which fixes both the cast of the held object and
        // the size charged.
        if (same) return merge(r, type, *static_cast<T*>(u.value_.p));
        // On failure the unique_ptr frees the fresh object and the union keeps its previous
        // member.
        if (!r.charge(sizeof(T)) || !merge(r, type, *fresh)) return false;
        // select comes first because it clears the value; a pointer stored before it would be
        // lost. release then hands the object over, so it is not freed twice.
        u.select(info, index);
        u.value_.p = fresh.release();
        return true;
    };
    switch (m->type) {
        case FieldType::Int32: {
            // A repeat of the chosen number simply overwrites it; no new member has to be
            // selected.
            if (same) return merge_int32(r, type, u.value_.i32);
            std::int32_t v = 0;
            // Read into a local so that a failed read leaves the earlier choice, and a heap
            // payload it may own, in place.
            if (!merge_int32(r, type, v)) return false;
            u.select(info, index);
            u.value_.i32 = v;
            return true;
        }
        case FieldType::Int64: {
            if (same) return merge_int64(r, type, u.value_.i64);
            std::int64_t v = 0;
            if (!merge_int64(r, type, v)) return false;
            u.select(info, index);
            u.value_.i64 = v;
            return true;
        }
        case FieldType::Bool: {
            if (same) return merge_bool(r, type, u.value_.b);
            bool v = false;
            if (!merge_bool(r, type, v)) return false;
            u.select(info, index);
            u.value_.b = v;
            return true;
        }
        case FieldType::String:
            return text(std::make_unique<std::string>(),
                        [](Reader& r, WireType t, std::string& v) { return merge_string(r, t, v); });
        case FieldType::Bytes:
            return text(std::make_unique<Bytes>(),
                        [](Reader& r, WireType t, Bytes& v) { return merge_bytes(r, t, v); });
        case FieldType::Message: {
            const MessageInfo& mi = m->message();
            // A repeated message member is merged into the held record and not started anew, as
            // protobuf asks for a field that occurs more than once.
            if (same) return merge_message(r, type, budget, u.value_.p, mi);
            // The record's size is counted against the allocation limit before the record is
            // created.
            if (!r.charge(mi.size)) return false;
            // Until select has run, this pointer owns the record and destroys it through its
            // metadata on the failure return.
            std::unique_ptr<void, void (*)(void*) noexcept> v(mi.create(), mi.destroy);
            if (!merge_message(r, type, budget, v.get(), mi)) return false;
            u.select(info, index);
            u.value_.p = v.release();
            return true;
        }
    }
    return r.skip_field(tag, type, budget);  // not reached: every type is handled above
}

// Must agree byte for byte with what write_oneof puts out, since enclosing lengths are computed
// from it. An empty union takes no bytes.
std::size_t len_oneof(const OneofStorage& u, const OneofInfo& info) {
    if (u.tag_ == 0) return 0;
    const FieldInfo& m = info.members[u.index_];
    switch (m.type) {
        case FieldType::Int32: return len_int32(m.tag, u.value_.i32);
        case FieldType::Int64: return len_int64(m.tag, u.value_.i64);
        case FieldType::Bool: return len_bool(m.tag, u.value_.b);
        case FieldType::String: return len_string(m.tag, *static_cast<const std::string*>(u.value_.p));
        case FieldType::Bytes: return len_bytes(m.tag, *static_cast<const Bytes*>(u.value_.p));
        case FieldType::Message: return len_delimited(m.tag, m.message().len(u.value_.p));
    }
    return 0;
}

void write_oneof(Writer& w, const OneofStorage& u, const OneofInfo& info, std::uint32_t low, std::uint32_t high) {
    // The bounds are inclusive and let a caller place the union among its other fields by tag.
    // With tag 5 chosen, the range 1 to 4 writes nothing and 5 to 9 writes the member. Ranges used
    // for one record must not overlap, or the member would be written twice.
    if (u.tag_ == 0 || u.tag_ < low || u.tag_ > high) return;
    const FieldInfo& m = info.members[u.index_];
    switch (m.type) {
        case FieldType::Int32: w.int32(m.tag, u.value_.i32); break;
        case FieldType::Int64: w.int64(m.tag, u.value_.i64); break;
        case FieldType::Bool: w.boolean(m.tag, u.value_.b); break;
        case FieldType::String: w.string(m.tag, *static_cast<const std::string*>(u.value_.p)); break;
        case FieldType::Bytes: w.bytes(m.tag, *static_cast<const Bytes*>(u.value_.p)); break;
        // The nested record is written by its own function from the metadata, as its C++ type is
        // unknown here.
        case FieldType::Message: w.message(m.tag, u.value_.p, m.message().write); break;
    }
}

}  // namespace wire
