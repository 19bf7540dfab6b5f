/*
 * Turns the descriptor of one .proto file into the FileModel that the emitters print, and refuses
 * whatever the generated records could not express. build_model runs a Builder, which goes through
 * the enums and then the messages; within a message the fields come first, then the unions that
 * refer to them, then a check for clashing names. The first refusal writes the error text and
 * travels back as false, leaving the model partly filled. The last step needs all messages of the
 * file, since it decides which optional fields must be boxed to break cycles and sorts the records
 * so that embedded types are defined first.
 */
#include "model.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "wire/options.pb.h"

namespace wiregen {

namespace {

// Names that cannot be C++ identifiers as they stand, or that the standard headers define as macros.
const std::set<std::string>& reserved_words() {
    static const std::set<std::string> words = {
        "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
        "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr",
        "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete",
        "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
        "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
        "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast",
        "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct", "switch",
        "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename", "union",
        "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
        // macros of the C library
        "errno", "stdin", "stdout", "stderr", "assert", "NULL", "EOF", "major", "minor", "unix", "linux"};
    return words;
}

// Members of a generated union class besides the accessors.
const std::set<std::string>& union_class_names() {
    static const std::set<std::string> names = {
        "kind",         "has_value",    "clear",         "oneof_info", "select", "destroy_payload",
        "copy_payload", "move_payload", "equal_payload", "tag_",       "index_", "value_",
        "Kind",         "Payload"};
    return names;
}

// Appends an underscore without looking at neighbouring names, so fields "class" and "class_" both
// become "class_"; for record members check_scope finds and refuses that pair.
std::string escape(const std::string& name) {
    return reserved_words().count(name) ? name + "_" : name;
}

// An empty string counts as lower snake. The casts matter because the <cctype> functions are
// undefined for negative char values.
bool is_lower_snake(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_';
    });
}

// "print_output" -> "PrintOutput"; a name already in CamelCase stays as it is.
std::string to_camel(const std::string& s) {
    // The underscore test comes first, so "Print_output" still goes through the loop and becomes
    // "PrintOutput".
    if (s.find('_') == std::string::npos && !s.empty() && std::isupper(static_cast<unsigned char>(s[0]))) return s;
    std::string out;
    bool up = true;
    for (char c : s) {
        if (c == '_') {
            up = true;
            continue;
        }
        // Different names can end up equal: "v_2" and "v2" both give "V2". build_oneof therefore
        // checks the results for duplicates.
        out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        up = false;
    }
    return out;
}

// "PrintOutput" -> "print_output", "OAuth2Token" -> "o_auth2_token"; lower-case names stay.
std::string to_snake(const std::string& s) {
    if (is_lower_snake(s)) return s;
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (std::isupper(c) && i > 0) {
            const auto prev = static_cast<unsigned char>(s[i - 1]);
            const bool next_lower = i + 1 < s.size() && std::islower(static_cast<unsigned char>(s[i + 1]));
            // A capital starts a new word after a lower-case letter or digit, or when it ends a
            // run of capitals and a lower-case letter follows. "HTTPServer" gets its one
            // underscore before the S, giving "http_server". In "Print_Output" the O follows an
            // underscore, so no second one is added.
            if (std::islower(prev) || std::isdigit(prev) || (std::isupper(prev) && next_lower)) out += '_';
        }
        out += static_cast<char>(std::tolower(c));
    }
    return out;
}

// Works byte by byte, so the result is plain ASCII whatever the encoding of the text. The loop
// variable is unsigned so that bytes from 0x80 up format as three octal digits and not as negative
// numbers.
std::string string_literal(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            // An octal escape ends after three digits at the latest. A newline followed by the
            // digit 1 becomes \0121, which reads back as \012 and then 1, while a hexadecimal
            // escape would take in every hex digit after it.
            out += fmt::format("\\{:03o}", c);  // octal: never swallows the next character
        }
    }
    return out + "\"";
}

// Null means that the field carries no (wire.field) option. The returned pointer refers into the
// descriptor's own options and is not owned by the caller.
const wire::FieldOptions* wire_options(const pb::FieldDescriptor* f) {
    if (!f->options().HasExtension(wire::field)) return nullptr;
    return &f->options().GetExtension(wire::field);
}

// Looks a value list up like protoc looks up a type name: from the field's message outwards.
const pb::EnumDescriptor* resolve_values(const std::string& name, const pb::Descriptor* scope) {
    const pb::DescriptorPool* pool = scope->file()->pool();
    // A leading dot marks a full name, which is looked up once without trying any scope.
    if (!name.empty() && name[0] == '.') return pool->FindEnumTypeByName(name.substr(1));
    std::string prefix = scope->full_name();
    for (;;) {
        // For scope "a.b.M" and name "X" the lookups are a.b.M.X, a.b.X, a.X and, after the loop,
        // X. The innermost match wins; null at the end becomes an error in build_field.
        if (const auto* e = pool->FindEnumTypeByName(prefix + "." + name)) return e;
        const auto dot = prefix.rfind('.');
        if (dot == std::string::npos) break;
        prefix.resize(dot);
    }
    return pool->FindEnumTypeByName(name);
}

// About the bytes a record takes in memory (GCC's library on 64 bits, each field rounded to a word),
// for the choice of is_small_record. A message met again while it is measured nests itself and counts
// as large.
constexpr std::size_t kLarge = std::size_t{1} << 20;
// Exactly fits a required string (32) with a required int32 (4, rounded to 8). An optional string
// alone also comes to 40, so one more field makes such a record large.
constexpr std::size_t kSmallRecord = 40;

// The vector holds the chain of messages now being measured, from the outermost to this one.
// Finding d in it means that d contains itself, and returning there keeps the recursion finite.
std::size_t estimated_size(const pb::Descriptor* d, std::vector<const pb::Descriptor*>& open) {
    if (std::find(open.begin(), open.end(), d) != open.end()) return kLarge;
    open.push_back(d);
    auto words = [](std::size_t bytes) { return (bytes + 7) / 8 * 8; };
    // Each union costs a flat 16 bytes here; its members are skipped in the loop below because
    // their values do not lie in the record.
    std::size_t size = 16 * static_cast<std::size_t>(d->real_oneof_decl_count());
    for (int i = 0; i < d->field_count() && size < kLarge; ++i) {
        const pb::FieldDescriptor* f = d->field(i);
        if (f->real_containing_oneof() != nullptr) continue;
        if (f->is_map()) {
            size += 48;
        } else if (f->is_repeated()) {
            size += 24;
        } else if (f->type() == pb::FieldDescriptor::TYPE_MESSAGE) {
            const std::size_t inner = estimated_size(f->message_type(), open);
            // A required message counts in full, even when large. An optional one counts as its
            // size plus 8 for the flag if it is small, otherwise as the 8 bytes of a box, so a
            // message that nests itself optionally adds just 8.
            size += f->is_required() ? inner : inner <= kSmallRecord ? inner + 8 : 8;
        } else {
            // With the rounding below, an int32 takes 8 bytes whether required or optional (4 +
            // 4), an int64 takes 8 or 16, a string 32 or 40, and bytes 24 or 32.
            std::size_t value = 4;  // int32, bool
            if (f->type() == pb::FieldDescriptor::TYPE_INT64 || f->type() == pb::FieldDescriptor::TYPE_UINT64)
                value = 8;
            if (f->type() == pb::FieldDescriptor::TYPE_STRING) value = 32;
            if (f->type() == pb::FieldDescriptor::TYPE_BYTES) value = 24;
            // std::optional adds a flag, padded to the value's alignment.
            size += words(f->is_required() ? value : value + std::min<std::size_t>(value, 8));
        }
    }
    // Without this, a message used by two sibling fields would look nested in itself the second
    // time and count as large.
    open.pop_back();
    return size;
}

// An optional message is held in its record, as a std::optional, when its record is this small (a
// text and a number, a few numbers): a box would hardly save room and costs an allocation. Every
// other optional message is a wire::Box, so that a record holds only what it always has.
bool is_small_record(const pb::Descriptor* d) {
    // A message without fields measures 0 and is small. The answer is about size alone;
    // order_records may still box a small message to break a cycle.
    std::vector<const pb::Descriptor*> open;
    return estimated_size(d, open) <= kSmallRecord;
}

// Collects the state of one run. It keeps references to the caller's model and error text, so both
// must outlive it, and run is meant for a fresh model because the steps append to its lists.
class Builder {
public:
    Builder(const pb::FileDescriptor* file, FileModel& model, std::string& error)
        : file_(file), model_(model), error_(error) {}

    bool run();

private:
    // Returns false in every case, so that a check can report and leave in one statement with
    // "return fail(...)".
    bool fail(const std::string& where, const std::string& what) {
        error_ = fmt::format("{}: {}", where, what);
        return false;
    }

    EnumModel build_enum(const pb::EnumDescriptor* e);
    bool build_message(const pb::Descriptor* d, MessageModel& out);
    bool build_field(const pb::FieldDescriptor* f, FieldModel& out);
    bool build_mask(const pb::FieldDescriptor* f, const wire::FieldOptions& opts, FieldModel& out);
    bool kind_of(const pb::FieldDescriptor* f, Kind& kind);
    bool build_oneof(MessageModel& m, int index);
    bool check_scope(const MessageModel& m);
    bool order_records();

    const pb::FileDescriptor* file_;
    FileModel& model_;
    std::string& error_;
};

bool Builder::run() {
    model_.d = file_;
    if (file_->syntax() != pb::FileDescriptor::SYNTAX_PROTO2)
        return fail("syntax", "only proto2 schemas are supported");
    if (file_->extension_count() > 0) return fail(file_->extension(0)->full_name(), "extensions are not supported");
    if (file_->service_count() > 0) return fail(file_->service(0)->full_name(), "services are not supported");
    model_.cpp_namespace = cpp_namespace_of(file_);
    model_.header_name = wire_file_name(file_->name(), ".wire.h");
    model_.source_name = wire_file_name(file_->name(), ".wire.cpp");
    model_.records_name = wire_file_name(file_->name(), ".wire.records.cpp");
    for (int i = 0; i < file_->dependency_count(); ++i) {
        const std::string& dep = file_->dependency(i)->name();
        // The options schema and protobuf's own files get no include of a generated header. rfind
        // with position 0 tests whether the name starts with the prefix.
        if (dep == "wire/options.proto" || dep.rfind("google/protobuf/", 0) == 0) continue;
        model_.imports.push_back(wire_file_name(dep, ".wire.h"));
    }
    for (int i = 0; i < file_->enum_type_count(); ++i)
        model_.enums.push_back(build_enum(file_->enum_type(i)));
    for (int i = 0; i < file_->message_type_count(); ++i) {
        // The message is built in place at the back of the list. The reference stays valid because
        // nothing else is appended to the list while build_message runs.
        model_.messages.emplace_back();
        if (!build_message(file_->message_type(i), model_.messages.back())) return false;
    }
    // Has to come last: it needs every message of the file with its first choice of boxed fields,
    // and it moves the messages to new positions.
    return order_records();
}

EnumModel Builder::build_enum(const pb::EnumDescriptor* e) {
    EnumModel out;
    out.d = e;
    out.cpp_name = qualified_name(e);
    // Cuts off the package and its dot, then flattens the nesting: with package "a.b", the enum
    // "a.b.M.Color" gives "M_Color". Without a package nothing is cut.
    std::string table = e->full_name().substr(file_->package().empty() ? 0 : file_->package().size() + 1);
    std::replace(table.begin(), table.end(), '.', '_');
    out.table_name = table;
    for (int i = 0; i < e->value_count(); ++i)
        out.enumerators.push_back(escape(e->value(i)->name()));
    return out;
}

// Sets kind only on success. For a map it is called for the key and for the value, so an error
// there names the field of the map's entry type rather than the map itself.
bool Builder::kind_of(const pb::FieldDescriptor* f, Kind& kind) {
    switch (f->type()) {
        case pb::FieldDescriptor::TYPE_INT32: kind = Kind::Int32; return true;
        case pb::FieldDescriptor::TYPE_INT64: kind = Kind::Int64; return true;
        case pb::FieldDescriptor::TYPE_BOOL: kind = Kind::Bool; return true;
        case pb::FieldDescriptor::TYPE_STRING: kind = Kind::String; return true;
        case pb::FieldDescriptor::TYPE_BYTES: kind = Kind::Bytes; return true;
        case pb::FieldDescriptor::TYPE_MESSAGE: kind = Kind::Message; return true;
        case pb::FieldDescriptor::TYPE_ENUM:
            return fail(
                f->full_name(),
                "enum-typed fields are not supported: declare the field int32 with (wire.field).values, so that "
                "numbers outside the list are kept");
        case pb::FieldDescriptor::TYPE_GROUP: return fail(f->full_name(), "groups are not supported");
        default: return fail(f->full_name(), std::string("type ") + f->type_name() + " is not supported");
    }
}

// The order matters: kind and label are settled first, because the checks of values, masks and
// defaults below all depend on them.
bool Builder::build_field(const pb::FieldDescriptor* f, FieldModel& out) {
    out.d = f;
    out.member = escape(f->name());
    out.display_name = f->name();
    if (f->options().packed())
        return fail(f->full_name(), "repeated fields are written unpacked; remove [packed = true]");
    const pb::FieldDescriptor* value_field = f;
    // protobuf also reports a map field as repeated, so maps have to be recognised before the
    // label tests below.
    if (f->is_map()) {
        out.label = Label::Map;
        const pb::FieldDescriptor* key = f->message_type()->map_key();
        value_field = f->message_type()->map_value();
        if (!kind_of(key, out.key_kind) || !kind_of(value_field, out.kind)) return false;
        if (out.key_kind == Kind::Bytes || out.key_kind == Kind::Message)
            return fail(f->full_name(), "map keys must be numbers or strings");
    } else {
        if (!kind_of(f, out.kind)) return false;
        // Tested before the other labels because a union member is neither required nor repeated
        // and would otherwise end up as Optional.
        if (f->real_containing_oneof() != nullptr) {
            out.label = Label::Member;
        } else if (f->is_required()) {
            out.label = Label::Required;
        } else if (f->is_repeated()) {
            out.label = Label::Repeated;
        } else {
            out.label = Label::Optional;
        }
    }
    // Taken from value_field, so for a map this is the message type of its values and not the
    // entry type that protoc makes up.
    if (out.kind == Kind::Message) out.message = value_field->message_type();
    // A first choice by size alone; order_records can later turn false into true, but never the
    // reverse.
    if (out.kind == Kind::Message && out.label == Label::Optional) out.boxed = !is_small_record(out.message);

    if (const auto* opts = wire_options(f)) {
        if (opts->has_display_name()) {
            if (opts->display_name().empty()) return fail(f->full_name(), "(wire.field).display_name is empty");
            out.display_name = opts->display_name();
        }
        if (opts->has_values()) {
            // For a map, kind describes the value, so a value list is accepted on a map with int32
            // values as well as on singular, repeated and union fields of that type.
            if (out.kind != Kind::Int32) return fail(f->full_name(), "(wire.field).values needs an int32 field");
            out.values = resolve_values(opts->values(), f->containing_type());
            if (out.values == nullptr)
                return fail(f->full_name(), "(wire.field).values names no known enum: \"" + opts->values() + "\"");
        }
        if (!build_mask(f, *opts, out)) return false;
    }

    if (f->has_default_value()) {
        if (out.label != Label::Required)
            return fail(f->full_name(), "a default value is only meaningful on a required field");
        switch (out.kind) {
            case Kind::Int32: out.default_literal = int_literal(f->default_value_int32(), false); break;
            case Kind::Int64: out.default_literal = int_literal(f->default_value_int64(), true); break;
            case Kind::Bool: out.default_literal = f->default_value_bool() ? "true" : "false"; break;
            case Kind::String: out.default_literal = string_literal(f->default_value_string()); break;
            default: return fail(f->full_name(), "default values are supported on numbers, bools and strings only");
        }
        // An empty literal stands for the zero value, so a spelled-out zero, false or empty text
        // is dropped. An explicit default of 0 also keeps the branch below from applying, so such
        // a field does not start at the first value of its list.
        if (out.default_literal == "0" || out.default_literal == "0LL" || out.default_literal == "false" ||
            out.default_literal == "\"\"")
            out.default_literal.clear();
    } else if (out.label == Label::Required && out.kind == Kind::Int32 && out.values != nullptr) {
        // Like a proto2 enum field, a value list starts at its first value.
        const int first = out.values->value(0)->number();
        // A list whose first entry has the number 1 gives the literal "1"; one that starts at 0
        // needs no literal.
        if (first != 0) out.default_literal = int_literal(first, false);
    }
    return true;
}

bool Builder::build_mask(const pb::FieldDescriptor* f, const wire::FieldOptions& opts, FieldModel& out) {
    // mask and mask_json_secrets count by their value, so setting them to false is the same as
    // leaving them out, while mask_when counts as soon as it is present.
    const int chosen = (opts.mask() ? 1 : 0) + (opts.has_mask_when() ? 1 : 0) + (opts.mask_json_secrets() ? 1 : 0);
    if (chosen > 1) return fail(f->full_name(), "choose one of (wire.field).mask, mask_when and mask_json_secrets");
    if (opts.mask()) out.mask = Mask::Always;
    if (opts.mask_json_secrets()) {
        // A map is refused even when its values are strings, because kind alone would let it
        // through; repeated strings are allowed.
        if (out.kind != Kind::String || out.label == Label::Map)
            return fail(f->full_name(), "(wire.field).mask_json_secrets needs a string field");
        out.mask = Mask::JsonSecrets;
    }
    if (opts.has_mask_when()) {
        const auto& when = opts.mask_when();
        if (out.label == Label::Member)
            return fail(f->full_name(), "(wire.field).mask_when cannot be set on a union member");
        const pb::FieldDescriptor* by = f->containing_type()->FindFieldByName(when.field());
        if (by == nullptr || by == f)
            return fail(f->full_name(),
                        "(wire.field).mask_when names no other field of the message: \"" + when.field() + "\"");
        // The deciding field must hold one plain number that belongs to the record itself, so
        // lists and union members are refused. It may be required or optional.
        if (by->type() != pb::FieldDescriptor::TYPE_INT32 || by->is_repeated() ||
            by->real_containing_oneof() != nullptr)
            return fail(f->full_name(),
                        "(wire.field).mask_when needs a singular int32 field outside a union: " + by->name());
        if (when.values().empty()) return fail(f->full_name(), "(wire.field).mask_when lists no values");
        out.mask = Mask::When;
        // The deciding field is kept by its field number, not by name or position.
        out.mask_when_tag = by->number();
        out.mask_when_values.assign(when.values().begin(), when.values().end());
        // Leaves the values ascending and without duplicates: 3, 1, 3 becomes 1, 3. The sort has
        // to come first because std::unique removes only equal neighbours.
        std::sort(out.mask_when_values.begin(), out.mask_when_values.end());
        out.mask_when_values.erase(std::unique(out.mask_when_values.begin(), out.mask_when_values.end()),
                                   out.mask_when_values.end());
    }
    return true;
}

// Needs the fields of m already built and m.oneofs already at full size, since it fills its slot
// by index and writes the union's details back into the member fields.
bool Builder::build_oneof(MessageModel& m, int index) {
    const pb::OneofDescriptor* o = m.d->oneof_decl(index);
    OneofModel& om = m.oneofs[static_cast<std::size_t>(index)];
    om.d = o;
    om.member = escape(o->name());
    om.class_name = to_camel(o->name());
    // A copy seeded with the names that the union class uses itself, to which the loop adds each
    // accessor and setter.
    std::set<std::string> names = union_class_names();
    std::set<std::string> variants;
    for (std::size_t i = 0; i < m.fields.size(); ++i) {
        FieldModel& f = m.fields[i];
        if (f.label != Label::Member || f.d->real_containing_oneof() != o) continue;
        f.oneof = index;
        f.variant = to_camel(f.d->name());
        if (f.variant == "Unset") return fail(f.d->full_name(), "\"Unset\" is the name of a union's empty state");
        if (!variants.insert(f.variant).second)
            return fail(f.d->full_name(), "two members of the union have the variant name " + f.variant);
        f.accessor = escape(to_snake(f.d->name()));
        // A member called "clear" gets the accessor "clear_", because the class has a clear of its
        // own.
        if (names.count(f.accessor)) f.accessor += '_';
        // The getter and setter names are both reserved. Members "x" and "set_x" therefore clash
        // in either order, since the setter of the first has the name of the second's getter.
        if (!names.insert(f.accessor).second || !names.insert("set_" + f.accessor).second)
            return fail(f.d->full_name(), "accessor name clashes with another member: " + f.accessor);
        om.members.push_back(static_cast<int>(i));
    }
    // Members are indexes into m.fields, put in order of field number, whatever their order in the
    // schema. The fields themselves must not be reordered afterwards.
    std::sort(om.members.begin(), om.members.end(), [&](int a, int b) {
        return m.fields[static_cast<std::size_t>(a)].d->number() < m.fields[static_cast<std::size_t>(b)].d->number();
    });
    return true;
}

// Every name declared inside one record must be distinct in C++.
bool Builder::check_scope(const MessageModel& m) {
    std::set<std::string> names;
    // Gives true for a name not used before and reports the clash otherwise. C++ reserves the name
    // of a class for its constructors, hence the test against the message's own name.
    auto add = [&](const std::string& name) {
        if (name == m.d->name()) return fail(m.d->full_name(), "a member may not be named like its message: " + name);
        if (!names.insert(name).second) return fail(m.d->full_name(), "two members share the C++ name " + name);
        return true;
    };
    // Union members are left out because their accessors live in the union class, where
    // build_oneof has checked them.
    for (const auto& f : m.fields)
        if (f.label != Label::Member && !add(f.member)) return false;
    // A union takes two names in the record, its member and its class. A oneof called "Value"
    // yields the same name for both and is refused, while "value" gives "value" and "Value".
    for (const auto& o : m.oneofs)
        if (!add(o.member) || !add(o.class_name)) return false;
    for (const auto& e : m.enums)
        if (!add(e.d->name())) return false;
    return true;
}

bool Builder::build_message(const pb::Descriptor* d, MessageModel& out) {
    out.d = d;
    out.cpp_name = qualified_name(d);
    if (d->extension_count() > 0) return fail(d->extension(0)->full_name(), "extensions are not supported");
    for (int i = 0; i < d->enum_type_count(); ++i)
        out.enums.push_back(build_enum(d->enum_type(i)));
    // Fields first: a group's own nested type is better reported as the group.
    for (int i = 0; i < d->field_count(); ++i) {
        out.fields.emplace_back();
        if (!build_field(d->field(i), out.fields.back())) return false;
    }
    // protoc creates a nested entry type for every map field; those are let through, and any
    // nested message written in the schema is refused.
    for (int i = 0; i < d->nested_type_count(); ++i)
        if (!d->nested_type(i)->options().map_entry())
            return fail(d->nested_type(i)->full_name(), "nested messages are not supported: declare it at file level");
    out.oneofs.resize(static_cast<std::size_t>(d->oneof_decl_count()));
    for (int i = 0; i < d->oneof_decl_count(); ++i)
        if (!build_oneof(out, i)) return false;
    return check_scope(out);
}

// Records embed their required message fields, map values and small optional messages by value, so
// those types must be defined first. A cycle among them (a message that contains itself) is broken by
// boxing its optional fields; a cycle of required fields and map values alone cannot exist in memory
// and is refused. Boxes, lists and unions hold their values on the heap and impose no order.
bool Builder::order_records() {
    const std::size_t n = model_.messages.size();
    std::map<const pb::Descriptor*, std::size_t> index;
    // Holds the messages of this file alone. Types from imports are not found here and yield no
    // edges, and since .proto files cannot import each other in a circle, no cycle can run through
    // them.
    for (std::size_t i = 0; i < n; ++i)
        index[model_.messages[i].d] = i;

    // An edge says that one record embeds another by value. The field pointer leads into
    // model_.messages, so boxing through it changes the model, and it must not be used after the
    // messages are moved.
    struct Edge {
        std::size_t to;
        FieldModel* field;
    };
    // Builds the list afresh on each call, so a field boxed in the meantime no longer yields an
    // edge. The steps below rely on this.
    auto edges_of = [&](std::size_t u) {
        std::vector<Edge> edges;
        for (auto& f : model_.messages[u].fields) {
            if (f.kind != Kind::Message || f.boxed) continue;
            if (f.label == Label::Repeated || f.label == Label::Member) continue;
            auto it = index.find(f.message);
            if (it != index.end()) edges.push_back(Edge{it->second, &f});
        }
        return edges;
    };

    // Tarjan's strongly connected components; returns the component of each message.
    auto components = [&]() {
        // An order of -1 marks a message not yet visited. low becomes the smallest visiting number
        // known to be reachable within the current component.
        std::vector<int> comp(n, -1), low(n, 0), order(n, -1);
        std::vector<bool> on_stack(n, false);
        std::vector<std::size_t> stack;
        int counter = 0, next_comp = 0;
        std::function<void(std::size_t)> visit = [&](std::size_t u) {
            order[u] = low[u] = counter++;
            stack.push_back(u);
            on_stack[u] = true;
            for (const auto& e : edges_of(u)) {
                if (order[e.to] < 0) {
                    visit(e.to);
                    low[u] = std::min(low[u], low[e.to]);
                } else if (on_stack[e.to]) {
                    // A visited message that has left the stack belongs to a finished component
                    // and must not lower the number, or separate components would merge.
                    low[u] = std::min(low[u], order[e.to]);
                }
            }
            // Nothing earlier on the stack can be reached from u, so u and everything above it on
            // the stack form one component.
            if (low[u] == order[u]) {
                for (;;) {
                    const std::size_t w = stack.back();
                    stack.pop_back();
                    on_stack[w] = false;
                    comp[w] = next_comp;
                    if (w == u) break;
                }
                ++next_comp;
            }
        };
        for (std::size_t u = 0; u < n; ++u)
            if (order[u] < 0) visit(u);
        return comp;
    };

    auto comp = components();
    // A message holding just an optional field of its own type measures 8 bytes, so the size rule
    // left that field unboxed; here it is boxed. If A has an optional B and B a required A, only
    // the field in A changes. All optional edges inside a component are boxed, not just enough of
    // them to break the cycle.
    for (std::size_t u = 0; u < n; ++u)
        for (const auto& e : edges_of(u))
            if (comp[u] == comp[e.to] && e.field->label == Label::Optional) e.field->boxed = true;

    // Boxing removed edges and may have split components, so the old numbers no longer hold. An
    // edge that still stays within one component, including one from a message to itself, lies on
    // a cycle without optional fields.
    comp = components();
    for (std::size_t u = 0; u < n; ++u)
        for (const auto& e : edges_of(u))
            if (comp[u] == comp[e.to])
                return fail(e.field->d->full_name(),
                            "the message contains itself through required fields or map values; make a field on "
                            "the way optional");

    // Definition order: depth-first, embedded types before the records that embed them.
    std::vector<bool> done(n, false);
    std::vector<std::size_t> order;
    // The cycles are gone by now, so every embedded type is appended before u. If A requires B and
    // B requires C, declared in that order, the result is C, B, A; messages that embed nothing of
    // each other keep their declared order.
    std::function<void(std::size_t)> place = [&](std::size_t u) {
        done[u] = true;
        for (const auto& e : edges_of(u))
            if (!done[e.to]) place(e.to);
        order.push_back(u);
    };
    for (std::size_t u = 0; u < n; ++u)
        if (!done[u]) place(u);
    // Moving leaves the old entries hollow and makes index and the Edge pointers useless. The
    // fields refer to message types by descriptor, not by position, so they stay right.
    std::vector<MessageModel> sorted;
    sorted.reserve(n);
    for (auto u : order)
        sorted.push_back(std::move(model_.messages[u]));
    model_.messages = std::move(sorted);
    return true;
}

}  // namespace

std::string cpp_namespace_of(const pb::FileDescriptor* file) {
    if (file->options().HasExtension(wire::file)) {
        const auto& opts = file->options().GetExtension(wire::file);
        // A namespace given by option is used as written, even an empty one, which puts the names
        // in the global namespace. Without it the package "a.b" becomes "a::b".
        if (opts.has_cpp_namespace()) return opts.cpp_namespace();
    }
    std::string ns = file->package();
    std::string out;
    for (char c : ns) {
        if (c == '.') {
            out += "::";
        } else {
            out += c;
        }
    }
    return out;
}

// Reads the namespace from the file that declares the message, so an imported type follows its own
// file's option. The leading "::" makes the name mean the same inside any namespace, for example
// "::a::b::M".
std::string qualified_name(const pb::Descriptor* message) {
    const std::string ns = cpp_namespace_of(message->file());
    return (ns.empty() ? "::" : "::" + ns + "::") + message->name();
}

std::string qualified_name(const pb::EnumDescriptor* values) {
    // An enum declared in a message is qualified by that message, as in "::a::b::M::Color".
    if (values->containing_type() != nullptr) return qualified_name(values->containing_type()) + "::" + values->name();
    const std::string ns = cpp_namespace_of(values->file());
    return (ns.empty() ? "::" : "::" + ns + "::") + values->name();
}

// C++ has no negative literals: -2147483648 is a minus applied to 2147483648, which does not fit
// an int, and the 64-bit minimum has no signed literal at all. The two minimums are therefore
// written as a subtraction.
std::string int_literal(std::int64_t v, bool is64) {
    if (!is64 && v == INT32_MIN) return "(-2147483647 - 1)";
    if (is64 && v == INT64_MIN) return "(-9223372036854775807LL - 1)";
    return std::to_string(v) + (is64 ? "LL" : "");
}

std::string wire_file_name(const std::string& proto_name, const std::string& extension) {
    std::string base = proto_name;
    // "a/x.proto" with ".wire.h" gives "a/x.wire.h", so the directory is kept. A name without the
    // ending, or one that consists of nothing else, is extended as it stands.
    if (base.size() > 6 && base.compare(base.size() - 6, 6, ".proto") == 0) base.resize(base.size() - 6);
    return base + extension;
}

// On false the error text is set and the model may be half built, so the caller should not emit
// from it.
bool build_model(const pb::FileDescriptor* file, FileModel& model, std::string& error) {
    return Builder(file, model, error).run();
}

}  // namespace wiregen
