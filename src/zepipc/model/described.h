// MessagePack of the IPC records and enums that list their fields with Boost.Describe (commons/fields.h),
// by the value rules of codec.h.
//
//     struct GetAccountRequest { std::string gateway_address; std::string account_domain; };
//     BOOST_DESCRIBE_STRUCT(GetAccountRequest, (), (gateway_address, account_domain))
//
//     void write_value(Writer& w, const GetAccountRequest& v) { DescribedCodec<GetAccountRequest>::write(w, v); }
//     DecodeResult<void> read_value(Reader& r, GetAccountRequest& v) {
//         return DescribedCodec<GetAccountRequest>::read(r, v);
//     }
//
// A record is written as the array of its fields' values in declaration order and read in either form; the
// map form's keys are the fields' keys (their names, unless the record's FieldRules rename them), and a
// field may be missing from it when it is optional or its FieldRules say so. An enumeration is written as
// its enumerator's name and read by name or by index (codec.h).
//
// The templates are heavy: include this header only in the one source of a family of records, behind the
// family's write_value / read_value declarations.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "commons/fields.h"
#include "zepipc/model/codec.h"

namespace zepipc::model {

// What a family's records say they expected when a value is neither array nor map.
enum class RecordExpectation : std::uint8_t {
    WithElements,  // "struct GetAccountRequest with 2 elements"
    StructName,    // "struct ServiceConfig"
};

template <commons::fields::Described T, RecordExpectation Expectation = RecordExpectation::WithElements>
struct DescribedCodec {
    static constexpr std::size_t kFields = commons::fields::field_count<T>;
    static_assert(kFields <= 32, "the map form tracks fields in a 32-bit mask");

    static const RecordShape& shape() {
        static const Shape shape;
        return shape.shape;
    }

    static void write(Writer& w, const T& v) {
        const auto record = write_record_header(w, shape());
        commons::fields::for_each_member<T>([&](auto member) { write_value(w, v.*member.pointer); });
    }

    // Into a fresh record, handed over only when every field was read.
    static DecodeResult<void> read(Reader& r, T& out) {
        T record{};
        VORTA_TRY(read_record(r, shape(), [&record](Reader& reader, std::size_t field) {
            DecodeResult<void> result;
            std::size_t index = 0;
            commons::fields::for_each_member<T>([&](auto member) {
                if (index++ == field) result = read_value(reader, record.*member.pointer);
            });
            return result;
        }));
        out = std::move(record);
        return {};
    }

private:
    struct Shape {
        std::array<std::string, kFields> keys;
        std::array<std::string_view, kFields> names;
        RecordShape shape;

        Shape() {
            std::uint32_t required = 0;
            std::size_t i = 0;
            commons::fields::for_each_member<T>([&](auto member) {
                using Field = std::remove_cvref_t<decltype(std::declval<const T&>().*member.pointer)>;
                keys[i] = commons::fields::key_of<T>(member.name);
                names[i] = keys[i];
                if (commons::fields::is_required<T, Field>(member.name)) required |= std::uint32_t{1} << i;
                ++i;
            });
            shape = RecordShape{commons::fields::type_name<T>(), names, required,
                                Expectation == RecordExpectation::StructName};
        }
        Shape(const Shape&) = delete;
        Shape& operator=(const Shape&) = delete;
    };
};

// The name of an enumerator as the IPC spells it; empty for a value that names none.
template <commons::fields::DescribedEnum E>
std::string_view variant_name_of(E value) {
    const char* name = commons::fields::enumerator_name(value);
    return name ? name : std::string_view();
}

// The names of an enumeration by index, for read_unit_enum and read_enum_header.
template <commons::fields::DescribedEnum E>
const EnumShape& enum_shape() {
    constexpr commons::fields::Codes codes = commons::fields::contiguous_codes<E>();
    static_assert(codes.min >= 0, "IPC enumerators are indexes");
    static const auto names = [] {
        std::array<std::string_view, static_cast<std::size_t>(codes.max + 1)> out{};
        boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>(
            [&](auto e) { out[static_cast<std::size_t>(e.value)] = e.name; });
        return out;
    }();
    static const EnumShape shape{names};
    return shape;
}

}  // namespace zepipc::model

// Defines write_value, read_value and log_text (log_text.h) of a record in its family's source.
#define ZEPIPC_DEFINE_DESCRIBED_RECORD(T, Expectation)                        \
    void write_value(Writer& w, const T& v) {                                 \
        DescribedCodec<T, RecordExpectation::Expectation>::write(w, v);       \
    }                                                                         \
    DecodeResult<void> read_value(Reader& r, T& v) {                          \
        return DescribedCodec<T, RecordExpectation::Expectation>::read(r, v); \
    }                                                                         \
    std::string log_text(const T& v) {                                        \
        return log_text_of(v);                                                \
    }
