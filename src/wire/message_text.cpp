// The debug text of any generated record, from its metadata: one struct under the message's name,
// its fields visited in order, each printed by its label, type, value list and mask.
#include <algorithm>
#include <optional>
#include <vector>

#include "wire/debug_text.h"
#include "wire/visit.h"

namespace wire::debug {

namespace {

// The values of the fields that decide a Mask::When field, read before the text is written because
// the deciding field may come after the masked one.
class Deciders final : public FieldVisitor {
public:
    // Notes the tags the masked fields depend on, then visits the record once to collect their
    // values. A message without Mask::When fields skips that visit.
    Deciders(const MessageInfo& info, const void* record) {
        // Two masked fields with the same deciding field give two entries with one tag; int32
        // below fills both.
        for (const auto& f : info.fields)
            if (f.mask == Mask::When) values_.push_back({f.mask_when->tag, std::nullopt});
        if (!values_.empty()) info.visit(record, *this);
    }

    // True when the field's condition holds (an absent deciding field makes it false).
    bool hides(const FieldInfo& f) const {
        // The first entry with the tag is enough, since entries with equal tags hold equal values.
        // The binary search needs the metadata's values in ascending order. With values 1 and 4, a
        // deciding 4 hides the field and a 2 does not.
        for (const auto& v : values_)
            if (v.tag == f.mask_when->tag)
                return v.value && std::binary_search(f.mask_when->values.begin(), f.mask_when->values.end(), *v.value);
        return false;
    }

    // Called for the int32 fields of the record, deciding or not, so the tag picks out those that
    // matter. A null value is an absent field and leaves the entry empty.
    void int32(const FieldInfo& f, const std::int32_t* value) override {
        for (auto& v : values_)
            if (v.tag == f.tag && value != nullptr) v.value = *value;
    }

private:
    struct Value {
        std::uint32_t tag;
        std::optional<std::int32_t> value;
    };
    std::vector<Value> values_;
};

// The metadata holds a function that yields the enum's names, or null for a field without a value
// list.
const EnumInfo* names_of(const FieldInfo& f) {
    return f.values != nullptr ? &f.values() : nullptr;
}

// One value of the field's type, as the metadata describes it.
void write_value(Formatter& out, const FieldInfo& f, FieldType type, const void* value) {
    // The casts are unchecked: value must point to the C++ type that belongs to the given type, or
    // the read is undefined.
    switch (type) {
        case FieldType::Int32: out.enumerated(*static_cast<const std::int32_t*>(value), names_of(f)); break;
        case FieldType::Int64: out.integer(*static_cast<const std::int64_t*>(value)); break;
        case FieldType::Bool: out.boolean(*static_cast<const bool*>(value)); break;
        case FieldType::String: {
            const auto& s = *static_cast<const std::string*>(value);
            if (f.mask == Mask::JsonSecrets) {
                out.json_str(s);
            } else {
                out.str(s);
            }
            break;
        }
        case FieldType::Bytes: out.bytes(*static_cast<const Bytes*>(value)); break;
        // Recurses through write_message, which collects deciding values afresh, so a nested
        // field's mask depends on its own record and not on the one around it.
        case FieldType::Message: write_message(out, f.message(), value); break;
    }
}

// Takes no FieldInfo because a key has no mask or value list of its own; a map that is hidden is
// masked whole before its keys are reached.
void write_key(Formatter& out, FieldType type, const void* key) {
    switch (type) {
        case FieldType::Int32: out.integer(*static_cast<const std::int32_t*>(key)); break;
        case FieldType::Int64: out.integer(*static_cast<const std::int64_t*>(key)); break;
        case FieldType::Bool: out.boolean(*static_cast<const bool*>(key)); break;
        case FieldType::String: out.str(*static_cast<const std::string*>(key)); break;
        case FieldType::Bytes:
        case FieldType::Message: break;  // the generator refuses such keys
    }
}

// Turns each visited field into one entry of the struct being built. It only refers to the builder
// and the deciding values, so both must outlive the visit. The methods open the entry by name
// before they test the mask, so a hidden field still shows that it exists.
class Printer final : public FieldVisitor {
public:
    Printer(StructBuilder& s, const Deciders& deciders) : s_(s), deciders_(deciders) {}

    void int32(const FieldInfo& f, const std::int32_t* v) override { single(f, v); }
    void int64(const FieldInfo& f, const std::int64_t* v) override { single(f, v); }
    void boolean(const FieldInfo& f, const bool* v) override { single(f, v); }
    void string(const FieldInfo& f, const std::string* v) override { single(f, v); }
    void bytes(const FieldInfo& f, const Bytes* v) override { single(f, v); }
    void message(const FieldInfo& f, const void* record) override { single(f, record); }

    void int32_list(const FieldInfo& f, std::span<const std::int32_t> values) override { list(f, values); }
    void int64_list(const FieldInfo& f, std::span<const std::int64_t> values) override { list(f, values); }
    void string_list(const FieldInfo& f, std::span<const std::string> values) override { list(f, values); }
    void bytes_list(const FieldInfo& f, std::span<const Bytes> values) override { list(f, values); }

    // std::vector<bool> packs its elements and cannot be viewed as a span, so this list cannot go
    // through the shared template.
    void bool_list(const FieldInfo& f, const std::vector<bool>& values) override {
        Formatter& out = s_.field(f.display_name);
        // The mask replaces the list as a whole, so not even the number of elements shows.
        if (hides(f)) {
            out.mask();
            return;
        }
        auto l = out.debug_list();
        for (bool b : values)
            l.entry().boolean(b);
        l.finish();
    }

    void message_list(const FieldInfo& f, const void* first, std::size_t count, std::size_t stride) override {
        Formatter& out = s_.field(f.display_name);
        if (hides(f)) {
            out.mask();
            return;
        }
        auto l = out.debug_list();
        // The element type is known only by its metadata, so elements are found by byte distance:
        // with a stride of 40, element 2 starts 80 bytes after the first.
        for (std::size_t i = 0; i < count; ++i)
            write_message(l.entry(), f.message(), static_cast<const char*>(first) + i * stride);
        l.finish();
    }

    void map(const FieldInfo& f, const MapView& view) override {
        Formatter& out = s_.field(f.display_name);
        if (hides(f)) {
            out.mask();
            return;
        }
        // The callback below captures nothing, so what it needs travels through the untyped
        // context pointer. The struct lives on this stack frame, so the pointer is good only while
        // each runs.
        struct Context {
            MapBuilder builder;
            const FieldInfo& field;
        } context{out.debug_map(), f};
        view.each(view.map, &context, [](void* c, const void* key, const void* value) {
            auto& ctx = *static_cast<Context*>(c);
            // The key goes before its value, in the order the builder's two calls pair them.
            write_key(ctx.builder.key(), ctx.field.key_type, key);
            write_value(ctx.builder.value(), ctx.field, ctx.field.type, value);
        });
        context.builder.finish();
    }

    // Prints none for an empty union, otherwise the chosen member as Some around the variant name
    // around the payload.
    void oneof(const OneofInfo& info, const OneofStorage& u) override {
        Formatter& out = s_.field(info.name);
        const FieldInfo* member = u.chosen(info);
        if (member == nullptr) {
            out.none();
            return;
        }
        auto some = out.debug_tuple("Some");
        auto variant = some.entry().debug_tuple(member->variant);
        Formatter& payload = variant.entry();
        // Mask::When is not looked at because the generator refuses mask_when on a union member.
        // Mask::JsonSecrets is left to write_value, which applies it to the string.
        if (member->mask == Mask::Always) {
            payload.mask();
        } else {
            write_value(payload, *member, member->type, u.payload(info));
        }
        // The builders are nested, so the inner one is closed before the outer.
        variant.finish();
        some.finish();
    }

private:
    // True when the value is to be replaced as a whole. Mask::JsonSecrets does not count, as its
    // text is still printed, by json_str.
    bool hides(const FieldInfo& f) const {
        return f.mask == Mask::Always || (f.mask == Mask::When && deciders_.hides(f));
    }

    // A required or optional field; a null value is an absent optional one.
    void single(const FieldInfo& f, const void* value) {
        Formatter& out = s_.field(f.display_name);
        // An absent optional field prints as none even when it is masked; a present one prints
        // Some around the mask, so presence stays visible.
        if (f.label == FieldLabel::Optional) {
            if (value == nullptr) {
                out.none();
                return;
            }
            auto some = out.debug_tuple("Some");
            plain(some.entry(), f, value);
            some.finish();
        } else {
            plain(out, f, value);
        }
    }

    void plain(Formatter& out, const FieldInfo& f, const void* value) const {
        if (hides(f)) {
            out.mask();
        } else {
            write_value(out, f, f.type, value);
        }
    }

    template <class T>
    void list(const FieldInfo& f, std::span<const T> values) {
        // The element type T is fixed by the visitor method that calls this and must match f.type,
        // because write_value casts the address back by that type.
        Formatter& out = s_.field(f.display_name);
        if (hides(f)) {
            out.mask();
            return;
        }
        auto l = out.debug_list();
        for (const T& v : values)
            write_value(l.entry(), f, f.type, &v);
        l.finish();
    }

    StructBuilder& s_;
    const Deciders& deciders_;
};

}  // namespace

void write_message(Formatter& f, const MessageInfo& info, const void* record) {
    // A message that declares no fields or unions prints as its bare name, without opening a
    // struct.
    if (info.fields.empty() && info.oneofs.empty()) {
        f.raw(info.name);
        return;
    }
    // The first of two passes over the record: the deciding values must be complete before the
    // printer meets a field that depends on them.
    const Deciders deciders(info, record);
    auto s = f.debug_struct(info.name);
    Printer printer(s, deciders);
    info.visit(record, printer);
    s.finish();
}

// The sink appends to out, so out has to be declared before it and outlive both sink and
// formatter.
std::string to_string(const MessageInfo& info, const void* record, Flags flags) {
    std::string out;
    StringSink sink(out);
    Formatter f(sink, flags);
    write_message(f, info, record);
    return out;
}

}  // namespace wire::debug
