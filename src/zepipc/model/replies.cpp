/*
 * Converts the service's reply records to and from MessagePack. The macros at the end supply the
 * record functions, while the operation mode and the free-form JSON of client_config are handled
 * by the overloads above them. JSON is written and read by recursion over its values: write_json
 * leaves a failure in the Writer and checks for it as it goes, whereas the readers return theirs
 * at once.
 */
#include "zepipc/model/replies.h"

#include <cmath>

#include "zepipc/model/described.h"
#include "zepipc/model/log_text.h"
#include "zepipc/model/utf8.h"

namespace zepipc::model {
namespace {

using commons::Err;

// Only a view of the item's bytes; callers copy it into a std::string before keeping it.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Expects item to be already taken from r. For an array or map it holds just the count, and the
// elements are read from r here. After an error, out may be half filled.
DecodeResult<void> read_json_item(Reader& r, const Item& item, nlohmann::json& out) {
    switch (item.type) {
        case Item::Type::Nil: out = nullptr; return {};
        case Item::Type::Bool: out = item.boolean; return {};
        case Item::Type::Uint: out = item.uint; return {};
        case Item::Type::Int: out = item.sint; return {};
        case Item::Type::Float:
            // JSON has no NaN or infinity.
            if (std::isfinite(item.real)) {
                out = item.real;
            } else {
                out = nullptr;
            }
            return {};
        case Item::Type::Str:
            // Checked before the text enters the JSON value, since nlohmann::json throws when it
            // dumps a string that is not UTF-8.
            if (auto error = utf8_error(item.bytes)) return Err{DecodeError::invalid_utf8(std::move(*error))};
            out = std::string(as_text(item.bytes));
            return {};
        case Item::Type::Bin:
        case Item::Type::Ext: return Err{invalid_type(item, "any valid JSON value")};
        case Item::Type::Array: {
            // Enters a nesting level before reading any element, so a refusal here stops the
            // recursion from going deeper.
            VORTA_TRY(r.enter());
            out = nlohmann::json::array();
            for (std::uint32_t i = 0; i < item.count; ++i) {
                VORTA_TRY_ASSIGN(const Item element, r.next());
                nlohmann::json value;
                VORTA_TRY(read_json_item(r, element, value));
                out.push_back(std::move(value));
            }
            r.leave();
            return {};
        }
        case Item::Type::Map: {
            VORTA_TRY(r.enter());
            out = nlohmann::json::object();
            for (std::uint32_t i = 0; i < item.count; ++i) {
                VORTA_TRY_ASSIGN(const Item key, r.next());
                // Keys are not converted: an integer key fails the whole value.
                if (key.type != Item::Type::Str) return Err{invalid_type(key, "a string key")};
                if (auto error = utf8_error(key.bytes)) return Err{DecodeError::invalid_utf8(std::move(*error))};
                VORTA_TRY_ASSIGN(const Item element, r.next());
                nlohmann::json value;
                VORTA_TRY(read_json_item(r, element, value));
                // Assignment makes the later of two equal keys win. The object sorts its keys, so
                // the order on the wire is not kept.
                out[std::string(as_text(key.bytes))] = std::move(value);
            }
            r.leave();
            return {};
        }
    }
    return {};
}

}  // namespace

std::string_view variant_name(OperationMode value) {
    return variant_name_of(value);
}

void write_value(Writer& w, OperationMode v) {
    w.str(variant_name(v));
}

DecodeResult<void> read_value(Reader& r, OperationMode& v) {
    return read_unit_enum(r, enum_shape<OperationMode>(), v);
}

void write_json(Writer& w, const nlohmann::json& v) {
    using Type = nlohmann::json::value_t;
    if (w.failed()) return;  // also ends the descent once the depth allowance is spent
    switch (v.type()) {
        case Type::null: w.nil(); return;
        case Type::boolean: w.boolean(v.get<bool>()); return;
        case Type::number_integer: w.sint(v.get<std::int64_t>()); return;
        // Unsigned numbers have their own case because those above the int64 maximum would not
        // survive the signed one.
        case Type::number_unsigned: w.uint(v.get<std::uint64_t>()); return;
        case Type::number_float: w.float64(v.get<double>()); return;
        case Type::string: w.str(v.get_ref<const std::string&>()); return;
        case Type::array: {
            // The count goes out ahead of the elements, and nested stays alive until the last one
            // is written.
            const auto nested = w.array(static_cast<std::uint32_t>(v.size()));
            for (const auto& element : v) {
                if (w.failed()) return;
                write_json(w, element);
            }
            return;
        }
        case Type::object: {
            const auto nested = w.map(static_cast<std::uint32_t>(v.size()));
            for (auto it = v.begin(); it != v.end() && !w.failed(); ++it) {
                w.str(it.key());
                write_json(w, it.value());
            }
            return;
        }
        case Type::binary:
        case Type::discarded: w.fail(EncodeError::invalid_data_model("JSON value has no MessagePack form")); return;
    }
}

DecodeResult<void> read_json(Reader& r, nlohmann::json& v) {
    VORTA_TRY_ASSIGN(const Item item, r.next());
    // Read into a local first, so v keeps its old value when decoding fails.
    nlohmann::json value;
    VORTA_TRY(read_json_item(r, item, value));
    v = std::move(value);
    return {};
}

void write_value(Writer& w, const std::optional<nlohmann::json>& v) {
    // A present JSON null writes the same nil as an absent value and reads back as absent.
    if (v) {
        write_json(w, *v);
    } else {
        w.nil();
    }
}

DecodeResult<void> read_value(Reader& r, std::optional<nlohmann::json>& v) {
    if (r.at_nil()) {
        v.reset();
        // at_nil leaves the nil unread; without this skip the next field would be decoded from it.
        return r.skip_value();
    }
    // emplace runs before the read, so after a failure v holds a JSON null instead of being empty.
    return read_json(r, v.emplace());
}

// Replies name only the struct when a value is neither array nor map.
ZEPIPC_DEFINE_DESCRIBED_RECORD(ServiceConfig, StructName)
ZEPIPC_DEFINE_DESCRIBED_RECORD(UserInfo, StructName)
ZEPIPC_DEFINE_DESCRIBED_RECORD(AccountInfo, StructName)
ZEPIPC_DEFINE_DESCRIBED_RECORD(PrinterInfo, StructName)
ZEPIPC_DEFINE_DESCRIBED_RECORD(ServiceRecord, StructName)

}  // namespace zepipc::model
