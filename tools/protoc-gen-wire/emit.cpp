#include "emit.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace wiregen {

namespace {

const char* kind_enum(Kind k) {
    switch (k) {
        case Kind::Int32: return "::wire::FieldType::Int32";
        case Kind::Int64: return "::wire::FieldType::Int64";
        case Kind::Bool: return "::wire::FieldType::Bool";
        case Kind::String: return "::wire::FieldType::String";
        case Kind::Bytes: return "::wire::FieldType::Bytes";
        case Kind::Message: return "::wire::FieldType::Message";
    }
    return "";
}

const char* mask_enum(Mask m) {
    switch (m) {
        case Mask::None: return "::wire::Mask::None";
        case Mask::Always: return "::wire::Mask::Always";
        case Mask::When: return "::wire::Mask::When";
        case Mask::JsonSecrets: return "::wire::Mask::JsonSecrets";
    }
    return "";
}

const char* label_enum(Label l) {
    switch (l) {
        case Label::Required: return "::wire::FieldLabel::Required";
        case Label::Optional: return "::wire::FieldLabel::Optional";
        case Label::Repeated: return "::wire::FieldLabel::Repeated";
        case Label::Map: return "::wire::FieldLabel::Map";
        case Label::Member: return "::wire::FieldLabel::Member";
    }
    return "";
}

// Name of the runtime functions for a kind: merge_int32, len_string, w.int64 ...
const char* kind_word(Kind k) {
    switch (k) {
        case Kind::Int32: return "int32";
        case Kind::Int64: return "int64";
        case Kind::Bool: return "bool";
        case Kind::String: return "string";
        case Kind::Bytes: return "bytes";
        case Kind::Message: return "message";
    }
    return "";
}

const char* writer_word(Kind k) {
    return k == Kind::Bool ? "boolean" : kind_word(k);
}

std::string scalar_type(Kind k) {
    switch (k) {
        case Kind::Int32: return "std::int32_t";
        case Kind::Int64: return "std::int64_t";
        case Kind::Bool: return "bool";
        case Kind::String: return "std::string";
        case Kind::Bytes: return "::wire::Bytes";
        case Kind::Message: return "";
    }
    return "";
}

std::string value_type(const FieldModel& f) {
    return f.kind == Kind::Message ? qualified_name(f.message) : scalar_type(f.kind);
}

std::string member_type(const FieldModel& f) {
    const std::string v = value_type(f);
    switch (f.label) {
        case Label::Required: return v;
        case Label::Optional: return f.boxed ? "::wire::Box<" + v + ">" : "std::optional<" + v + ">";
        case Label::Repeated: return "std::vector<" + v + ">";
        case Label::Map: return "std::map<" + scalar_type(f.key_kind) + ", " + v + ">";
        case Label::Member: return v;
    }
    return v;
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// A union stands where its first declared member does; the other members are skipped there.
bool is_union_position(const MessageModel& m, const FieldModel& f) {
    return f.d == m.oneofs[static_cast<std::size_t>(f.oneof)].d->field(0);
}

// Encoding calls for a message type: direct within the file, through the metadata of the other
// file's records otherwise.
struct Calls {
    const pb::FileDescriptor* file;

    bool local(const pb::Descriptor* m) const { return m->file() == file; }
    std::string info(const pb::Descriptor* m) const { return "::wire::message_info<" + qualified_name(m) + ">()"; }
    std::string len(const pb::Descriptor* m, const std::string& arg) const {
        return local(m) ? "len_" + m->name() + "(" + arg + ")" : info(m) + ".len(" + arg + ")";
    }
    std::string len_fn(const pb::Descriptor* m) const { return local(m) ? "&len_" + m->name() : info(m) + ".len"; }
    std::string write(const pb::Descriptor* m) const { return local(m) ? "&write_" + m->name() : info(m) + ".write"; }
};

std::string enum_info_ref(const pb::EnumDescriptor* e) {
    return e ? "&::wire::enum_info<" + qualified_name(e) + ">" : "nullptr";
}

std::string message_info_ref(const FieldModel& f) {
    return f.kind == Kind::Message ? "&::wire::message_info<" + qualified_name(f.message) + ">" : "nullptr";
}

// ---- Header -------------------------------------------------------------------------------------

void emit_enum(std::string& out, const EnumModel& e, const std::string& indent) {
    out += fmt::format("{}enum class {} : std::int32_t {{\n", indent, e.d->name());
    for (int i = 0; i < e.d->value_count(); ++i)
        out += fmt::format("{}    {} = {},\n", indent, e.enumerators[static_cast<std::size_t>(i)],
                           int_literal(e.d->value(i)->number(), false));
    out += indent + "};\n";
}

void emit_union_class(std::string& out, const MessageModel& m, const OneofModel& o) {
    const std::string& c = o.class_name;
    out += fmt::format("    class {0} final : public ::wire::Oneof<{0}> {{\n    public:\n", c);
    out += "        // The chosen member's tag; Unset when no member is chosen.\n";
    out += "        enum class Kind : std::uint32_t {\n            Unset = 0,\n";
    for (int i : o.members) {
        const FieldModel& f = m.fields[static_cast<std::size_t>(i)];
        out += fmt::format("            {} = {},\n", f.variant, f.d->number());
    }
    out += "        };\n";
    out += "        Kind kind() const noexcept { return static_cast<Kind>(tag_); }\n\n";
    out += "        // Each member: the payload when it is the chosen one (else nullptr), and its setter.\n";
    for (int i : o.members) {
        const FieldModel& f = m.fields[static_cast<std::size_t>(i)];
        const std::string t = value_type(f);
        const auto tag = f.d->number();
        std::string get;
        switch (f.kind) {
            case Kind::Int32: get = "&value_.i32"; break;
            case Kind::Int64: get = "&value_.i64"; break;
            case Kind::Bool: get = "&value_.b"; break;
            default: get = "static_cast<{}*>(value_.p)"; break;
        }
        const std::string get_const = fmt::format(fmt::runtime(get), "const " + t);
        const std::string get_mut = fmt::format(fmt::runtime(get), t);
        out += fmt::format("        const {0}* {1}() const noexcept {{ return tag_ == {2} ? {3} : nullptr; }}\n", t,
                           f.accessor, tag, get_const);
        out += fmt::format("        {0}* {1}() noexcept {{ return tag_ == {2} ? {3} : nullptr; }}\n", t, f.accessor,
                           tag, get_mut);
        if (f.kind == Kind::Message) {
            out += fmt::format("        {0}& set_{1}();\n", t, f.accessor);
            out += fmt::format("        {0}& set_{1}({0} value);\n", t, f.accessor);
        } else {
            out += fmt::format("        {0}& set_{1}({0} value = {{}});\n", t, f.accessor);
        }
    }
    out += "\n        static const ::wire::OneofInfo& oneof_info() noexcept;\n";
    out += "    };\n\n";
}

// Numbers and bools start at their default through an initializer; every other member starts empty
// through its own default constructor, called from the record's constructor in the generated source.
// An initializer in the header would make clang instantiate the constructor and destructor of a list
// or box where its element type is only declared, and refuse it.
std::string initializer(const FieldModel& f) {
    const bool number = f.kind == Kind::Int32 || f.kind == Kind::Int64 || f.kind == Kind::Bool;
    if (f.default_literal.empty() && !(number && f.label == Label::Required)) return "";
    return "{" + f.default_literal + "}";
}

void emit_record(std::string& out, const MessageModel& m) {
    out += fmt::format("struct {} {{\n", m.d->name());
    for (const auto& e : m.enums) {
        emit_enum(out, e, "    ");
        out += "\n";
    }
    for (const auto& o : m.oneofs)
        emit_union_class(out, m, o);
    for (const auto& f : m.fields) {
        if (f.label == Label::Member) {
            if (is_union_position(m, f)) {
                const OneofModel& o = m.oneofs[static_cast<std::size_t>(f.oneof)];
                out += fmt::format("    {} {}{{}};\n", o.class_name, o.member);
            }
            continue;
        }
        out += fmt::format("    {} {}{};\n", member_type(f), f.member, initializer(f));
    }
    if (!m.fields.empty()) out += "\n";
    // Defined in the generated source, so that code using the records does not expand their
    // (deeply nested) copies and destructors inline.
    out += fmt::format(
        "    {0}();\n"
        "    {0}(const {0}& other);\n"
        "    {0}({0}&& other) noexcept;\n"
        "    {0}& operator=(const {0}& other);\n"
        "    {0}& operator=({0}&& other) noexcept;\n"
        "    ~{0}();\n"
        "    bool operator==(const {0}& other) const;\n",
        m.d->name());
    out += "};\n\n";
}

// ---- Source: codec functions --------------------------------------------------------------------

// One loop per message over its fields, each known tag a case that merges by the field's rule and,
// when that fails, adds the field's (message, shown name) pair on the way out.
void emit_merge(std::string& out, const MessageModel& m, const Calls& calls) {
    const std::string& name = m.d->name();
    if (m.fields.empty()) {
        out += fmt::format(
            "bool merge_{}(void*, ::wire::Reader& r, std::size_t end_mark, int budget) {{\n"
            "    return ::wire::skip_fields(r, end_mark, budget);\n}}\n\n",
            name);
        return;
    }
    out += fmt::format(
        "bool merge_{0}(void* record, ::wire::Reader& r, std::size_t end_mark, int budget) {{\n"
        "    auto& m = *static_cast<{1}*>(record);\n"
        "    std::uint32_t tag = 0;\n"
        "    ::wire::WireType type = ::wire::WireType::Varint;\n"
        "    while (r.remaining() > end_mark) {{\n"
        "        if (!r.read_key(tag, type)) return false;\n"
        "        switch (tag) {{\n",
        name, m.cpp_name);
    auto emit_case = [&](const std::string& call, const std::string& context) {
        out += fmt::format("            if (!{}) return r.fail_in({}, {});\n            break;\n", call, quoted(name),
                           quoted(context));
    };
    for (const auto& f : m.fields) {
        std::string call;
        switch (f.label) {
            case Label::Required:
            case Label::Optional:
                if (f.kind == Kind::Message) {
                    if (f.boxed) {
                        call = fmt::format("::wire::gen::merge_optional_message(r, type, budget, m.{}, {})", f.member,
                                           calls.info(f.message));
                    } else {
                        const std::string target =
                            f.label == Label::Required ? "&m." + f.member : "&::wire::gen::present(m." + f.member + ")";
                        call = fmt::format("::wire::merge_message(r, type, budget, {}, {})", target,
                                           calls.info(f.message));
                    }
                } else {
                    call = fmt::format("::wire::merge_{}(r, type, m.{})", kind_word(f.kind), f.member);
                }
                break;
            case Label::Repeated:
                if (f.kind == Kind::Message) {
                    call = fmt::format("::wire::gen::merge_repeated_message(r, type, budget, m.{}, {}, tag, end_mark)",
                                       f.member, calls.info(f.message));
                } else {
                    call = fmt::format("::wire::merge_repeated_{}(r, type, m.{})", kind_word(f.kind), f.member);
                }
                break;
            case Label::Map:
                call = fmt::format("::wire::gen::merge_map(r, budget, m.{}, {})", f.member,
                                   f.kind == Kind::Message ? "&" + calls.info(f.message) : "nullptr");
                break;
            case Label::Member: {
                if (!is_union_position(m, f)) continue;
                const OneofModel& o = m.oneofs[static_cast<std::size_t>(f.oneof)];
                for (int i : o.members)
                    out += fmt::format("        case {}:\n", m.fields[static_cast<std::size_t>(i)].d->number());
                emit_case(fmt::format("::wire::merge_oneof(m.{}, {}::{}::oneof_info(), r, tag, type, budget)", o.member,
                                      m.cpp_name, o.class_name),
                          o.d->name());
                continue;
            }
        }
        out += fmt::format("        case {}:\n", f.d->number());
        emit_case(call, f.display_name);
    }
    out +=
        "        default:\n"
        "            if (!r.skip_field(tag, type, budget)) return false;\n"
        "        }\n"
        "    }\n"
        "    return true;\n"
        "}\n\n";
}

void emit_len(std::string& out, const MessageModel& m, const Calls& calls) {
    const std::string& name = m.d->name();
    if (m.fields.empty()) {
        out += fmt::format("std::size_t len_{}(const void*) {{ return 0; }}\n\n", name);
        return;
    }
    out += fmt::format(
        "std::size_t len_{0}(const void* record) {{\n"
        "    const auto& m = *static_cast<const {1}*>(record);\n"
        "    std::size_t n = 0;\n",
        name, m.cpp_name);
    for (const auto& f : m.fields) {
        const auto tag = f.d->number();
        const char* word = kind_word(f.kind);
        switch (f.label) {
            case Label::Required:
                if (f.kind == Kind::Message) {
                    out += fmt::format("    n += ::wire::len_delimited({}, {});\n", tag,
                                       calls.len(f.message, "&m." + f.member));
                } else {
                    out += fmt::format("    n += ::wire::len_{}({}, m.{});\n", word, tag, f.member);
                }
                break;
            case Label::Optional:
                if (f.kind == Kind::Message) {
                    out += fmt::format("    if (m.{0}) n += ::wire::len_delimited({1}, {2});\n", f.member, tag,
                                       calls.len(f.message, "&*m." + f.member));
                } else {
                    out += fmt::format("    if (m.{0}) n += ::wire::len_{1}({2}, *m.{0});\n", f.member, word, tag);
                }
                break;
            case Label::Repeated:
                if (f.kind == Kind::Message) {
                    out += fmt::format("    for (const auto& e : m.{}) n += ::wire::len_delimited({}, {});\n", f.member,
                                       tag, calls.len(f.message, "&e"));
                } else {
                    out += fmt::format("    n += ::wire::len_repeated_{}({}, m.{});\n", word, tag, f.member);
                }
                break;
            case Label::Map:
                out += fmt::format("    n += ::wire::gen::len_map({}, m.{}, {});\n", tag, f.member,
                                   f.kind == Kind::Message ? calls.len_fn(f.message) : "nullptr");
                break;
            case Label::Member: {
                if (!is_union_position(m, f)) break;
                const OneofModel& o = m.oneofs[static_cast<std::size_t>(f.oneof)];
                out += fmt::format("    n += ::wire::len_oneof(m.{}, {}::{}::oneof_info());\n", o.member, m.cpp_name,
                                   o.class_name);
                break;
            }
        }
    }
    out += "    return n;\n}\n\n";
}

// One write step: a field, or the part of a union whose tags lie between two other fields.
struct WriteStep {
    std::uint32_t tag;  // position in tag order
    std::string code;
};

void emit_write(std::string& out, const MessageModel& m, const Calls& calls) {
    const std::string& name = m.d->name();
    if (m.fields.empty()) {
        out += fmt::format("void write_{}(const void*, ::wire::Writer&) {{}}\n\n", name);
        return;
    }
    std::vector<WriteStep> steps;
    std::vector<std::uint32_t> plain_tags;
    for (const auto& f : m.fields) {
        const auto tag = static_cast<std::uint32_t>(f.d->number());
        const char* word = writer_word(f.kind);
        std::string code;
        switch (f.label) {
            case Label::Required:
                code = f.kind == Kind::Message
                           ? fmt::format("w.message({}, &m.{}, {});", tag, f.member, calls.write(f.message))
                           : fmt::format("w.{}({}, m.{});", word, tag, f.member);
                break;
            case Label::Optional:
                code = f.kind == Kind::Message ? fmt::format("if (m.{0}) w.message({1}, &*m.{0}, {2});", f.member, tag,
                                                             calls.write(f.message))
                                               : fmt::format("if (m.{0}) w.{1}({2}, *m.{0});", f.member, word, tag);
                break;
            case Label::Repeated:
                code = f.kind == Kind::Message
                           ? fmt::format("for (auto i = m.{0}.size(); i-- > 0;) w.message({1}, &m.{0}[i], {2});",
                                         f.member, tag, calls.write(f.message))
                           : fmt::format("w.repeated_{}({}, m.{});", word, tag, f.member);
                break;
            case Label::Map:
                code = fmt::format("::wire::gen::write_map(w, {}, m.{}, {});", tag, f.member,
                                   f.kind == Kind::Message ? calls.write(f.message) : "nullptr");
                break;
            case Label::Member: continue;
        }
        plain_tags.push_back(tag);
        steps.push_back(WriteStep{tag, code});
    }
    std::sort(plain_tags.begin(), plain_tags.end());
    for (const auto& o : m.oneofs) {
        const std::string info = m.cpp_name + "::" + o.class_name + "::oneof_info()";
        std::vector<std::uint32_t> tags;
        for (int i : o.members)
            tags.push_back(static_cast<std::uint32_t>(m.fields[static_cast<std::size_t>(i)].d->number()));
        // Split the member tags into runs not interrupted by another field's tag.
        std::size_t start = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
        for (std::size_t i = 1; i <= tags.size(); ++i) {
            const bool split = i == tags.size() || std::any_of(plain_tags.begin(), plain_tags.end(),
                                                               [&](auto t) { return t > tags[i - 1] && t < tags[i]; });
            if (!split) continue;
            runs.emplace_back(tags[start], tags[i - 1]);
            start = i;
        }
        const bool whole = runs.size() == 1;
        for (const auto& [low, high] : runs) {
            steps.push_back(WriteStep{
                low, whole ? fmt::format("::wire::write_oneof(w, m.{}, {});", o.member, info)
                           : fmt::format("::wire::write_oneof(w, m.{}, {}, {}, {});", o.member, info, low, high)});
        }
    }
    // Back to front: descending tags.
    std::stable_sort(steps.begin(), steps.end(), [](const WriteStep& a, const WriteStep& b) { return a.tag > b.tag; });
    out += fmt::format(
        "void write_{0}(const void* record, ::wire::Writer& w) {{\n"
        "    const auto& m = *static_cast<const {1}*>(record);\n",
        name, m.cpp_name);
    for (const auto& s : steps)
        out += "    " + s.code + "\n";
    out += "}\n\n";
}

// ---- Source: metadata ---------------------------------------------------------------------------

// The table of a field's mask condition.
std::string mask_condition_name(const MessageModel& m, const FieldModel& f) {
    return fmt::format("k{}_{}_mask", m.d->name(), f.d->name());
}

std::string field_info(const MessageModel& m, const FieldModel& f) {
    return fmt::format("    {{{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}},\n", f.d->number(), quoted(f.d->name()),
                       quoted(f.display_name), label_enum(f.label), kind_enum(f.kind),
                       kind_enum(f.label == Label::Map ? f.key_kind : f.kind), enum_info_ref(f.values),
                       message_info_ref(f), f.label == Label::Member ? quoted(f.variant) : "nullptr", mask_enum(f.mask),
                       f.mask == Mask::When ? "&" + mask_condition_name(m, f) : "nullptr");
}

void emit_enum_tables(std::string& out, const EnumModel& e) {
    // One name per number, ascending: the first declared name wins for an alias.
    std::vector<std::pair<int, std::string>> values;
    for (int i = 0; i < e.d->value_count(); ++i) {
        const int number = e.d->value(i)->number();
        if (std::none_of(values.begin(), values.end(), [&](const auto& v) { return v.first == number; }))
            values.emplace_back(number, e.d->value(i)->name());
    }
    std::sort(values.begin(), values.end());
    out += fmt::format("constexpr ::wire::EnumValue k{}_values[] = {{\n", e.table_name);
    for (const auto& [number, name] : values)
        out += fmt::format("    {{{}, {}}},\n", int_literal(number, false), quoted(name));
    out += "};\n";
    out += fmt::format("constexpr ::wire::EnumInfo k{0}_info = {{{1}, {2}, k{0}_values}};\n\n", e.table_name,
                       quoted(e.d->name()), quoted(e.d->full_name()));
}

bool has_plain_fields(const MessageModel& m) {
    return std::any_of(m.fields.begin(), m.fields.end(), [](const FieldModel& f) { return f.label != Label::Member; });
}

void emit_message_tables(std::string& out, const MessageModel& m) {
    const std::string& name = m.d->name();
    const bool has_plain = has_plain_fields(m);
    for (const auto& f : m.fields) {
        if (f.mask != Mask::When) continue;
        std::string values;
        for (auto v : f.mask_when_values)
            values += (values.empty() ? "" : ", ") + int_literal(v, false);
        const std::string table = mask_condition_name(m, f);
        out += fmt::format("constexpr std::int32_t {}_values[] = {{{}}};\n", table, values);
        out += fmt::format("constexpr ::wire::MaskCondition {0} = {{{1}, {0}_values}};\n", table, f.mask_when_tag);
    }
    if (has_plain) {
        out += fmt::format("constexpr ::wire::FieldInfo k{}_fields[] = {{\n", name);
        for (const auto& f : m.fields)
            if (f.label != Label::Member) out += field_info(m, f);
        out += "};\n";
    }
    for (const auto& o : m.oneofs) {
        out += fmt::format("constexpr ::wire::FieldInfo k{}_{}_members[] = {{\n", name, o.d->name());
        for (int i : o.members)
            out += field_info(m, m.fields[static_cast<std::size_t>(i)]);
        out += "};\n";
    }
    if (!m.oneofs.empty()) {
        out += fmt::format("constexpr ::wire::OneofInfo k{}_oneofs[] = {{\n", name);
        for (const auto& o : m.oneofs)
            out += fmt::format("    {{{}, {}, k{}_{}_members}},\n", quoted(o.d->name()), quoted(o.class_name), name,
                               o.d->name());
        out += "};\n";
    }
    out += fmt::format(
        "constexpr ::wire::MessageInfo k{0}_info = {{\n"
        "    {1}, {2}, {3}, {4}, sizeof({5}),\n"
        "    &::wire::gen::create<{5}>, &::wire::gen::clone<{5}>, &::wire::gen::destroy<{5}>, "
        "&::wire::gen::equal<{5}>,\n"
        "    &merge_{0}, &len_{0}, &write_{0}, &visit_{0}}};\n\n",
        name, quoted(name), quoted(m.d->full_name()), has_plain ? "k" + name + "_fields" : "{}",
        m.oneofs.empty() ? "{}" : "k" + name + "_oneofs", m.cpp_name);
}

// One visitor call per field, in the order of the field table, then one per union.
void emit_visit(std::string& out, const MessageModel& m) {
    const std::string& name = m.d->name();
    if (m.fields.empty()) {
        out += fmt::format("void visit_{}(const void*, ::wire::FieldVisitor&) {{}}\n\n", name);
        return;
    }
    out += fmt::format(
        "void visit_{0}(const void* record, ::wire::FieldVisitor& v) {{\n"
        "    const auto& m = *static_cast<const {1}*>(record);\n",
        name, m.cpp_name);
    std::size_t index = 0;
    for (const auto& f : m.fields) {
        if (f.label == Label::Member) continue;
        const std::string info = fmt::format("k{}_fields[{}]", name, index++);
        const char* word = writer_word(f.kind);
        switch (f.label) {
            case Label::Required: out += fmt::format("    v.{}({}, &m.{});\n", word, info, f.member); break;
            case Label::Optional:
                out += fmt::format("    v.{0}({1}, m.{2} ? &*m.{2} : nullptr);\n", word, info, f.member);
                break;
            case Label::Repeated:
                if (f.kind == Kind::Message) {
                    out += fmt::format("    v.message_list({0}, m.{1}.data(), m.{1}.size(), sizeof({2}));\n", info,
                                       f.member, value_type(f));
                } else {
                    out += fmt::format("    v.{}_list({}, m.{});\n", f.kind == Kind::Bool ? "bool" : kind_word(f.kind),
                                       info, f.member);
                }
                break;
            case Label::Map: out += fmt::format("    v.map({}, ::wire::gen::map_view(m.{}));\n", info, f.member); break;
            case Label::Member: break;
        }
    }
    for (const auto& o : m.oneofs)
        out += fmt::format("    v.oneof({}::{}::oneof_info(), m.{});\n", m.cpp_name, o.class_name, o.member);
    out += "}\n\n";
}

// Special members, equality and union setters: the records' own code, in a source of its own so
// that a large schema file compiles as two units.
void emit_members(std::string& out, const MessageModel& m) {
    const std::string& name = m.d->name();
    // Copy assignment is a copy and a move: the containers' own copy assignments, instantiated for
    // every record type, would double the compile time of this source.
    out += fmt::format(
        "{0}::{0}() = default;\n"
        "{0}::{0}(const {0}&) = default;\n"
        "{0}::{0}({0}&&) noexcept = default;\n"
        "{0}& {0}::operator=(const {0}& other) {{\n"
        "    if (this != &other) *this = {0}(other);\n"
        "    return *this;\n"
        "}}\n"
        "{0}& {0}::operator=({0}&&) noexcept = default;\n"
        "{0}::~{0}() = default;\n",
        name);
    // Written out rather than defaulted: clang 14 cannot default it for a type that contains a
    // list of itself.
    std::string compare;
    for (const auto& f : m.fields) {
        if (f.label == Label::Member && !is_union_position(m, f)) continue;
        const std::string& member =
            f.label == Label::Member ? m.oneofs[static_cast<std::size_t>(f.oneof)].member : f.member;
        compare += std::string(compare.empty() ? "" : " &&\n           ") + "this->" + member + " == other." + member;
    }
    if (compare.empty()) {
        out += fmt::format("bool {0}::operator==(const {0}&) const {{ return true; }}\n", name);
    } else {
        out += fmt::format("bool {0}::operator==(const {0}& other) const {{\n    return {1};\n}}\n", name, compare);
    }
    for (const auto& o : m.oneofs) {
        const std::string cls = name + "::" + o.class_name;
        for (std::size_t pos = 0; pos < o.members.size(); ++pos) {
            const FieldModel& f = m.fields[static_cast<std::size_t>(o.members[pos])];
            const std::string t = value_type(f);
            switch (f.kind) {
                case Kind::Int32:
                case Kind::Int64:
                case Kind::Bool: {
                    const char* slot = f.kind == Kind::Int32 ? "i32" : f.kind == Kind::Int64 ? "i64" : "b";
                    out += fmt::format(
                        "{0}& {1}::set_{2}({0} value) {{\n"
                        "    select(oneof_info(), {3});\n"
                        "    value_.{4} = value;\n"
                        "    return value_.{4};\n}}\n",
                        t, cls, f.accessor, pos, slot);
                    break;
                }
                case Kind::Message:
                    out += fmt::format("{0}& {1}::set_{2}() {{ return set_{2}({0}{{}}); }}\n", t, cls, f.accessor);
                    [[fallthrough]];
                case Kind::String:
                case Kind::Bytes:
                    out += fmt::format(
                        "{0}& {1}::set_{2}({0} value) {{\n"
                        "    auto* p = new {0}(std::move(value));\n"
                        "    select(oneof_info(), {3});\n"
                        "    value_.p = p;\n"
                        "    return *p;\n}}\n",
                        t, cls, f.accessor, pos);
                    break;
            }
        }
    }
    out += "\n";
}

std::string open_namespace(const std::string& ns) {
    return ns.empty() ? "" : "namespace " + ns + " {\n\n";
}
std::string close_namespace(const std::string& ns) {
    return ns.empty() ? "" : "}  // namespace " + ns + "\n\n";
}

}  // namespace

std::string emit_header(const FileModel& file) {
    std::string out =
        fmt::format("// Generated by protoc-gen-wire from {}. Do not edit.\n#pragma once\n\n", file.d->name());
    out += "#include <cstdint>\n#include <map>\n#include <optional>\n#include <string>\n#include <vector>\n\n";
    out += "#include \"wire/debug_text.h\"\n#include \"wire/record.h\"\n";
    for (const auto& h : file.imports)
        out += "#include \"" + h + "\"\n";
    out += "\n" + open_namespace(file.cpp_namespace);
    for (const auto& m : file.messages)
        out += "struct " + m.d->name() + ";\n";
    if (!file.messages.empty()) out += "\n";
    for (const auto& e : file.enums) {
        emit_enum(out, e, "");
        out += "\n";
    }
    for (const auto& m : file.messages)
        emit_record(out, m);
    out += close_namespace(file.cpp_namespace);
    out += "namespace wire {\n";
    for (const auto& e : file.enums)
        out += "template <>\nconst EnumInfo& enum_info<" + e.cpp_name + ">() noexcept;\n";
    for (const auto& m : file.messages) {
        for (const auto& e : m.enums)
            out += "template <>\nconst EnumInfo& enum_info<" + e.cpp_name + ">() noexcept;\n";
        out += "template <>\nconst MessageInfo& message_info<" + m.cpp_name + ">() noexcept;\n";
        out += "template <>\ninline constexpr bool is_record<" + m.cpp_name + "> = true;\n";
    }
    out += "}  // namespace wire\n";
    return out;
}

std::string emit_source(const FileModel& file) {
    Calls calls{file.d};
    std::string out = fmt::format("// Generated by protoc-gen-wire from {}. Do not edit.\n", file.d->name());
    out += "#include \"" + file.header_name + "\"\n\n#include \"wire/generated.h\"\n\n";
    out += "namespace {\n\n";
    for (const auto& m : file.messages) {
        const std::string& n = m.d->name();
        out += "bool merge_" + n + "(void*, ::wire::Reader&, std::size_t, int);\n";
        out += "std::size_t len_" + n + "(const void*);\n";
        out += "void write_" + n + "(const void*, ::wire::Writer&);\n";
        out += "void visit_" + n + "(const void*, ::wire::FieldVisitor&);\n";
    }
    out += "\n";
    for (const auto& m : file.messages) {
        emit_merge(out, m, calls);
        emit_len(out, m, calls);
        emit_write(out, m, calls);
    }
    for (const auto& e : file.enums)
        emit_enum_tables(out, e);
    for (const auto& m : file.messages) {
        for (const auto& e : m.enums)
            emit_enum_tables(out, e);
        emit_message_tables(out, m);
    }
    for (const auto& m : file.messages)
        emit_visit(out, m);
    out += "}  // namespace\n\n";
    out += "namespace wire {\n";
    auto enum_spec = [&](const EnumModel& e) {
        out += fmt::format("template <>\nconst EnumInfo& enum_info<{}>() noexcept {{\n    return k{}_info;\n}}\n",
                           e.cpp_name, e.table_name);
    };
    for (const auto& e : file.enums)
        enum_spec(e);
    for (const auto& m : file.messages) {
        for (const auto& e : m.enums)
            enum_spec(e);
        out += fmt::format("template <>\nconst MessageInfo& message_info<{}>() noexcept {{\n    return k{}_info;\n}}\n",
                           m.cpp_name, m.d->name());
    }
    out += "}  // namespace wire\n\n";
    out += open_namespace(file.cpp_namespace);
    for (const auto& m : file.messages)
        for (std::size_t i = 0; i < m.oneofs.size(); ++i)
            out += fmt::format("const ::wire::OneofInfo& {}::{}::oneof_info() noexcept {{ return k{}_oneofs[{}]; }}\n",
                               m.d->name(), m.oneofs[i].class_name, m.d->name(), i);
    out += close_namespace(file.cpp_namespace);
    return out;
}

std::string emit_records_source(const FileModel& file) {
    std::string out = fmt::format("// Generated by protoc-gen-wire from {}. Do not edit.\n", file.d->name());
    out += "#include \"" + file.header_name + "\"\n\n#include <utility>\n\n";
    out += open_namespace(file.cpp_namespace);
    for (const auto& m : file.messages)
        emit_members(out, m);
    out += close_namespace(file.cpp_namespace);
    return out;
}

}  // namespace wiregen
