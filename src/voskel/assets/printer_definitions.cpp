/*
 * Decodes the printer definitions from MessagePack, finds the one that serves a vendor and output
 * type, and picks the commands for a set of chosen options. The tree from read_msgpack() is walked
 * by decode_record(), which settles which fields are there and hands each to a callback by its
 * index. The first error stops the decoding and is passed up. printer_command_definitions() does
 * this once for the built-in data and keeps the result, into which the lookup returns pointers.
 */
#include "voskel/assets/printer_definitions.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <limits>

#include <fmt/format.h>

#include "commons/ascii.h"
#include "commons/log.h"
#include "voskel/assets/builtin_assets.h"

namespace voskel::assets {
namespace {

using commons::Err;

// ---- records ----------------------------------------------------------------------------------------

struct RecordShape {
    // Appears in error texts only; matching does not use it.
    std::string_view name;
    // A field's position is its index in arrays, in integer keys and in the switch of the decoder,
    // so all of these must change together.
    std::span<const std::string_view> fields;   // in declaration order
    std::optional<std::size_t> may_be_missing;  // the one field that is absent when a map leaves it out
};

// Indexes 0 to 5, matched by the switch in decode_definition(), where `options` takes the default
// branch.
constexpr std::array<std::string_view, 6> kDefinitionFields = {
    "output_type", "vendor", "jcl_begin", "jcl_to_interpreter", "jcl_end", "options",
};
// With nullopt all six fields are required in the map form.
constexpr RecordShape kDefinitionShape{"PrinterCommandDefinition", kDefinitionFields, std::nullopt};

constexpr std::array<std::string_view, 4> kOptionFields = {"order", "option_type", "commands", "default_command"};
// 3 is the index of default_command, the field a map may leave out.
constexpr RecordShape kOptionShape{"PrinterCommandOption", kOptionFields, 3};

// Gives, for example, "struct PrinterCommandOption with 4 elements".
std::string with_elements(const RecordShape& shape) {
    return fmt::format("struct {} with {} elements", shape.name, shape.fields.size());
}

// Which field a map key names: a name (string or bytes, exact spelling) or an index. Nothing for a key
// that names no field, whose value is then skipped.
AssetResult<std::optional<std::size_t>> field_of(const Node& key, const RecordShape& shape) {
    // The bytes are compared without a UTF-8 check: a key that is not valid text matches no field
    // and is skipped like other unknown keys.
    if (key.is_text()) {
        for (std::size_t i = 0; i < shape.fields.size(); ++i)
            if (shape.fields[i] == key.bytes) return std::optional<std::size_t>(i);
        return std::optional<std::size_t>();
    }
    // Only the unsigned form counts as an index. A key in a signed form fails as an invalid type,
    // even when its value is not negative.
    if (key.type == Node::Type::Uint) {
        if (key.uint < shape.fields.size()) return std::optional<std::size_t>(static_cast<std::size_t>(key.uint));
        return std::optional<std::size_t>();
    }
    return Err{invalid_type(key, "field identifier")};
}

// Reads a record in either form; `read_field(i, value)` takes field i. A short array fails at the first
// field it lacks, a long one once its fields are read; in the map form a repeated field fails at its
// second appearance and a missing one after the last entry.
template <class F>
AssetResult<void> decode_record(const Node& node, const RecordShape& shape, F&& read_field) {
    const std::size_t n = shape.fields.size();
    // In this form no field may be left out, not even the one a map can omit: an option of three
    // elements fails with "invalid length 3, expected struct PrinterCommandOption with 4
    // elements".
    if (node.type == Node::Type::Array) {
        for (std::size_t i = 0; i < n; ++i) {
            if (i >= node.items.size())
                return Err{AssetError{fmt::format("invalid length {}, expected {}", i, with_elements(shape))}};
            VORTA_TRY(read_field(i, node.items[i]));
        }
        if (node.items.size() > n) return Err{AssetError{fmt::format("array had incorrect length, expected {}", n)}};
        return {};
    }
    if (node.type == Node::Type::Map) {
        // One bit per field. The larger record has six; a record with more than eight would need a
        // wider set, since operator[] does not check its index.
        std::bitset<8> seen;
        for (std::size_t entry = 0; entry < node.map_size(); ++entry) {
            VORTA_TRY_ASSIGN(const auto field, field_of(node.key(entry), shape));
            if (!field) continue;
            // Checked before the value is read, so a repeated field never overwrites the first
            // one.
            if (seen[*field]) return Err{AssetError{fmt::format("duplicate field `{}`", shape.fields[*field])}};
            seen[*field] = true;
            VORTA_TRY(read_field(*field, node.value(entry)));
        }
        // Runs in declaration order, so with several fields missing the first declared one is
        // named. An empty may_be_missing equals no index, which makes every field required.
        for (std::size_t i = 0; i < n; ++i)
            if (!seen[i] && shape.may_be_missing != i)
                return Err{AssetError{fmt::format("missing field `{}`", shape.fields[i])}};
        return {};
    }
    return Err{invalid_type(node, with_elements(shape))};
}

// ---- values -----------------------------------------------------------------------------------------

// The variant a Vendor or OutputType value names: its name (string or bytes, exact), its index as an
// unsigned integer, or either as the key of a one-entry map whose value is nil.
template <class E, std::size_t N>
AssetResult<E> decode_variant(const Node& node, std::string_view enum_name, std::string_view (*name_of)(E)) {
    // Serves both the bare form and the key of the map form. Indexes are cast straight to the
    // enum, so its values must run from 0 to N - 1 without gaps.
    auto identifier = [&](const Node& id) -> AssetResult<E> {
        if (id.is_text()) {
            for (std::size_t i = 0; i < N; ++i)
                if (name_of(static_cast<E>(i)) == id.bytes) return static_cast<E>(i);
            // Lists the accepted names in index order, and is built only once no name has matched.
            std::string names;
            for (std::size_t i = 0; i < N; ++i)
                names += fmt::format("{}`{}`", i == 0 ? "" : ", ", name_of(static_cast<E>(i)));
            return Err{AssetError{fmt::format("unknown variant `{}`, expected one of {}", id.bytes, names)}};
        }
        if (id.type == Node::Type::Uint) {
            if (id.uint < N) return static_cast<E>(id.uint);
            return Err{invalid_value(id, fmt::format("variant index 0 <= i < {}", N))};
        }
        return Err{invalid_type(id, "variant identifier")};
    };
    if (node.type != Node::Type::Map) {
        // Other types are refused here with the name of the enum, so an integer in a signed form
        // is an invalid type and not an index.
        if (node.is_text() || node.type == Node::Type::Uint) return identifier(node);
        return Err{invalid_type(node, fmt::format("enum {}", enum_name))};
    }
    if (node.map_size() != 1)
        return Err{AssetError{fmt::format("array had incorrect length, expected {}", node.map_size())}};
    VORTA_TRY_ASSIGN(const E value, identifier(node.key(0)));
    // The variants carry no data, so the only value allowed beside the name is nil.
    if (node.value(0).type != Node::Type::Nil) return Err{invalid_type(node.value(0), "unit variant")};
    return value;
}

// Any MessagePack integer form whose value fits the type.
template <class T>
AssetResult<T> decode_integer(const Node& node, std::string_view type_name) {
    // std::in_range compares the mathematical values across signed and unsigned types: -1 is
    // refused for a u32 instead of turning into 4294967295, while 5 in a signed form is accepted.
    if (node.type == Node::Type::Uint) {
        if (!std::in_range<T>(node.uint)) return Err{invalid_value(node, type_name)};
        return static_cast<T>(node.uint);
    }
    if (node.type == Node::Type::Int) {
        if (!std::in_range<T>(node.sint)) return Err{invalid_value(node, type_name)};
        return static_cast<T>(node.sint);
    }
    return Err{invalid_type(node, type_name)};
}

// There are two limits with different messages: 300 fails as out of range for a u8, while 3 fits a
// u8 and fails with the list 0, 1, 2.
AssetResult<PrinterCommandType> decode_command_type(const Node& node) {
    VORTA_TRY_ASSIGN(const auto value, decode_integer<std::uint8_t>(node, "u8"));
    if (value > 2) return Err{AssetError{fmt::format("invalid value: {}, expected one of: 0, 1, 2", value)}};
    return static_cast<PrinterCommandType>(value);
}

AssetResult<void> decode_string(const Node& node, std::string& out) {
    VORTA_TRY_ASSIGN(const auto text, text_of(node));
    // Copies the text, because the view points into the MessagePack buffer, which the built-in
    // data drops after decoding.
    out.assign(text);
    return {};
}

// A map of strings to values; a repeated key keeps the later value.
template <class V, class F>
AssetResult<void> decode_map(const Node& node, std::map<std::string, V>& out, F&& decode_value) {
    if (node.type != Node::Type::Map) return Err{invalid_type(node, "a map")};
    for (std::size_t entry = 0; entry < node.map_size(); ++entry) {
        VORTA_TRY_ASSIGN(const auto key, text_of(node.key(entry)));
        // A new value for each entry, so that nothing of the previous one shows through where a
        // record leaves a field out.
        V value{};
        VORTA_TRY(decode_value(node.value(entry), value));
        out.insert_or_assign(std::string(key), std::move(value));
    }
    return {};
}

// The case numbers are positions in kOptionFields.
AssetResult<void> decode_option(const Node& node, PrinterCommandOption& option) {
    return decode_record(node, kOptionShape, [&](std::size_t field, const Node& value) -> AssetResult<void> {
        switch (field) {
            case 0: {
                VORTA_TRY_ASSIGN(option.order, decode_integer<std::uint32_t>(value, "u32"));
                return {};
            }
            case 1: {
                VORTA_TRY_ASSIGN(option.option_type, decode_command_type(value));
                return {};
            }
            case 2: return decode_map(value, option.commands, decode_string);
            default:
                // An explicit nil means the same as a field left out: the option has no default.
                if (value.type == Node::Type::Nil) {
                    option.default_command.reset();
                    return {};
                }
                // Creates the string first and fills it in place. If that fails, the error ends
                // the decoding and the half-filled option is not returned.
                return decode_string(value, option.default_command.emplace());
        }
    });
}

// The case numbers are positions in kDefinitionFields. The definition is returned only when every
// field has decoded.
AssetResult<PrinterCommandDefinition> decode_definition(const Node& node) {
    PrinterCommandDefinition definition;
    VORTA_TRY(decode_record(node, kDefinitionShape, [&](std::size_t field, const Node& value) -> AssetResult<void> {
        switch (field) {
            case 0: {
                // The extra parentheses keep the comma between the template arguments from
                // splitting the macro's arguments.
                VORTA_TRY_ASSIGN(definition.output_type,
                                 (decode_variant<OutputType, kOutputTypeCount>(value, "OutputType", output_type_name)));
                return {};
            }
            case 1: {
                VORTA_TRY_ASSIGN(definition.vendor,
                                 (decode_variant<Vendor, kVendorCount>(value, "Vendor", vendor_name)));
                return {};
            }
            case 2: return decode_string(value, definition.jcl_begin);
            case 3: return decode_string(value, definition.jcl_to_interpreter);
            case 4: return decode_string(value, definition.jcl_end);
            default: return decode_map(value, definition.options, decode_option);
        }
    }));
    return definition;
}

// With any_type set only the vendor has to match, whatever the output type requested.
bool serves(const PrinterCommandDefinition& definition, Vendor vendor, OutputType requested, bool any_type) {
    return definition.vendor == vendor && (any_type || is_compatible(definition.output_type, requested));
}

}  // namespace

// One faulty definition fails the whole list. The strings in the result are copies, so the input
// buffer may go once this returns.
AssetResult<std::vector<PrinterCommandDefinition>> decode_printer_command_definitions(
    std::span<const std::uint8_t> msgpack) {
    VORTA_TRY_ASSIGN(const Node top, read_msgpack(msgpack));
    if (top.type != Node::Type::Array) return Err{invalid_type(top, "a sequence")};
    std::vector<PrinterCommandDefinition> definitions;
    definitions.reserve(top.items.size());
    for (const Node& item : top.items) {
        VORTA_TRY_ASSIGN(auto definition, decode_definition(item));
        definitions.push_back(std::move(definition));
    }
    return definitions;
}

const std::vector<PrinterCommandDefinition>& printer_command_definitions() {
    // A local static is initialised on the first call, and threads that arrive meanwhile wait for
    // it. Data that does not inflate or decode ends the process here through fail_builtin().
    static const std::vector<PrinterCommandDefinition> definitions = [] {
        // Has to live until decoding is done, as the nodes are views into it.
        auto inflated = inflate_raw(builtin::printer_definitions());
        if (!inflated) fail_builtin("printer definitions", inflated.error());
        auto decoded = decode_printer_command_definitions(*inflated);
        if (!decoded) fail_builtin("printer definitions", decoded.error());
        return std::move(decoded).value();
    }();
    return definitions;
}

// Looks for the vendor's own definition first and then for one of Vendor::Other. The first match
// wins in both passes, so the order of the definitions matters. The result points into the given
// span, or is null when neither pass finds one.
const PrinterCommandDefinition* find_printer_command_definition(std::span<const PrinterCommandDefinition> definitions,
                                                                Vendor vendor, OutputType requested) {
    // For a raster request the vendor's first definition is taken whatever its type. The fallback
    // does not relax this way and still needs a compatible type.
    const bool raster = requested == OutputType::PwgRaster || requested == OutputType::UrfRaster;
    for (const auto& definition : definitions)
        if (serves(definition, vendor, requested, raster)) return &definition;
    for (const auto& definition : definitions)
        if (serves(definition, Vendor::Other, requested, false)) return &definition;
    return nullptr;
}

// The pointer leads into the static list, so it stays valid while the program runs and is not the
// caller's to free.
const PrinterCommandDefinition* find_printer_command_definition(Vendor vendor, OutputType requested) {
    return find_printer_command_definition(printer_command_definitions(), vendor, requested);
}

// Picks the options of the given type, sorts them by their order and yields at most one command
// for each. Names and choices are lowered before they are looked up, but the keys are compared as
// they stand, so keys in `choices` and in an option's commands must be in lower case to be found.
std::vector<OptionCommand> option_commands(const PrinterCommandDefinition& definition,
                                           const std::unordered_map<std::string, std::string>& choices,
                                           PrinterCommandType type) {
    constexpr std::string_view kLogTarget = "voskel::renderer";
    // Pointers to the map's entries, so that sorting moves no strings; the definition must stay
    // unchanged meanwhile.
    std::vector<const std::pair<const std::string, PrinterCommandOption>*> options;
    for (const auto& entry : definition.options)
        if (entry.second.option_type == type) options.push_back(&entry);
    // Stable, so that options of equal order keep the name order of the map.
    std::stable_sort(options.begin(), options.end(),
                     [](const auto* a, const auto* b) { return a->second.order < b->second.order; });

    std::vector<OptionCommand> commands;
    for (const auto* entry : options) {
        const auto& [name, option] = *entry;
        // A given choice goes before the default, and an option with neither is left out.
        const std::string* choice = nullptr;
        if (auto chosen = choices.find(commons::ascii_lower(name)); chosen != choices.end())
            choice = &chosen->second;
        else if (option.default_command)
            choice = &*option.default_command;
        if (!choice) continue;
        const auto command = option.commands.find(commons::ascii_lower(*choice));
        // A given choice without a command drops the option; the default is not tried in its
        // place.
        if (command == option.commands.end()) continue;
        LOG_DEBUG("Using option for {}: {}", name, *choice);
        // Reports the choice as the key spells it: for an option "Duplex" with the command key
        // "on", a choice of "ON" yields the name "Duplex" with "on".
        commands.push_back({name, command->first, command->second});
    }
    return commands;
}

}  // namespace voskel::assets
