/*
 * Turns render records, enums and errors into debug text on a wire::debug::Formatter. The record
 * and enum overloads of debug_text() enter write(), which picks a form from the static type and
 * recurses through write_struct() and write_tuple() down to scalars, strings and maps. The errors
 * start in writers of their own, which switch on the kind or the variant index. No state is kept
 * here; the Formatter is handed down from call to call.
 */
#include "voskel/options/debug_text.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/describe/enum_to_string.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

namespace voskel {
namespace {

using wire::debug::Formatter;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
concept Described = boost::describe::has_describe_members<T>::value;

template <class T>
concept DescribedEnum = std::is_enum_v<T> && boost::describe::has_describe_enumerators<T>::value;

void write_float(Formatter& f, double value) {
    f.raw(float_text(value));
}

// Declared ahead of its definition because write_struct() and write_tuple() also call it for types
// such as bool, which argument-dependent lookup would not find in this namespace.
template <class T>
void write(Formatter& f, const T& value);

// Walks the public members that Boost.Describe lists for R, so a field appears only if the
// description names it. Values go back through write(), which lets records nest.
template <class R>
void write_struct(Formatter& f, const R& record, std::string_view name) {
    auto s = f.debug_struct(name);
    boost::mp11::mp_for_each<boost::describe::describe_members<R, boost::describe::mod_public>>(
        [&](auto member) { write(s.field(member.name), record.*member.pointer); });
    s.finish();
}

template <class T>
void write_tuple(Formatter& f, std::string_view name, const T& payload) {
    auto t = f.debug_tuple(name);
    write(t.entry(), payload);
    t.finish();
}

void write_map(Formatter& f, const std::unordered_map<std::string, std::string>& map) {
    // Views into the map's own strings, which stay valid as the map is not changed here. Keys are
    // unique, so the sort never has to compare values.
    std::vector<std::pair<std::string_view, std::string_view>> entries(map.begin(), map.end());
    std::sort(entries.begin(), entries.end());
    auto m = f.debug_map();
    for (const auto& [key, value] : entries) {
        m.key().str(key);
        m.value().str(value);
    }
    m.finish();
}

void write_page_size(Formatter& f, const OutputPageSize& size) {
    switch (size.kind) {
        case OutputPageSize::Kind::Original: f.raw("Original"); return;
        case OutputPageSize::Kind::Upscale: f.raw("Upscale"); return;
        case OutputPageSize::Kind::Custom: {
            auto t = f.debug_tuple("Custom");
            write_float(t.entry(), size.width);
            write_float(t.entry(), size.height);
            t.finish();
            return;
        }
    }
}

void write_io_error(Formatter& f, const IoError& error) {
    write_tuple(f, "Io", error.to_string());
}

void write_convert_error(Formatter& f, const ConvertError& error) {
    switch (error.kind()) {
        // The pointer is not null here: Kind::Io is set only by the constructor that also fills
        // io_.
        case ConvertError::Kind::Io: write_io_error(f, *error.io_error()); return;
        case ConvertError::Kind::ParseError: f.raw("ParseError"); return;
        case ConvertError::Kind::NotSupported: f.raw("NotSupported"); return;
        case ConvertError::Kind::ConversionFailed: f.raw("ConversionFailed"); return;
    }
}

void write_render_error(Formatter& f, const RenderError& error) {
    const auto& value = error.value();
    // The case numbers are positions in RenderError::Variant, so a change of its order has to be
    // carried over here.
    switch (value.index()) {
        case 0: write_io_error(f, std::get<0>(value)); return;
        case 1: write_tuple(f, "Message", std::get<1>(value)); return;
        case 2: {
            auto t = f.debug_tuple("Convert");
            write_convert_error(t.entry(), std::get<2>(value));
            t.finish();
            return;
        }
        default: f.raw("NotImplemented"); return;
    }
}

// Boost.Describe supplies the member names but not the record's own, so a record that reaches
// write_struct() through write() needs a line here.
template <class T>
constexpr std::string_view record_name() {
    if constexpr (std::is_same_v<T, PrinterFamily>) return "PrinterFamily";
    if constexpr (std::is_same_v<T, PageRange>) return "PageRange";
    if constexpr (std::is_same_v<T, RenderOptions>) return "RenderOptions";
    if constexpr (std::is_same_v<T, PcdOptions>) return "PcdOptions";
    if constexpr (std::is_same_v<T, ProcessParams>) return "ProcessParams";
    if constexpr (std::is_same_v<T, BookletParams>) return "BookletParams";
    if constexpr (std::is_same_v<T, PdfInfo>) return "PdfInfo";
}

template <class T>
void write(Formatter& f, const T& value) {
    // Tested before the integral branch, since bool is an integral type too and would print as a
    // number.
    if constexpr (std::is_same_v<T, bool>) {
        f.boolean(value);
    } else if constexpr (std::is_integral_v<T>) {
        f.integer(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        write_float(f, value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        f.str(value);
    } else if constexpr (std::is_same_v<T, std::unordered_map<std::string, std::string>>) {
        write_map(f, value);
    } else if constexpr (is_optional<T>) {
        if (value)
            write_tuple(f, "Some", *value);
        else
            f.none();
    } else if constexpr (std::is_same_v<T, OutputPageSize>) {
        write_page_size(f, value);
    } else if constexpr (DescribedEnum<T>) {
        // A value without a described enumerator yields nullptr and prints as its underlying
        // number.
        if (const char* name = boost::describe::enum_to_string(value, nullptr))
            f.raw(name);
        else
            f.integer(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (Described<T>) {
        write_struct(f, value, record_name<T>());
    } else {
        // The condition depends on T, so it fails only when write() is instantiated for a type
        // without a branch.
        static_assert(sizeof(T) == 0, "no debug text for this type");
    }
}

}  // namespace

std::string float_text(double value) {
    std::string text = fmt::format("{}", value);
    // Only digits and a minus sign mean an integer look: 595.0 formats as "595" and becomes
    // "595.0". A point, an exponent or the letters of "inf" and "nan" leave the text as it is.
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

#define VOSKEL_DEBUG_TEXT_DEFINE(T)                 \
    void debug_text(Formatter& f, const T& value) { \
        write(f, value);                            \
    }
VOSKEL_DEBUG_TEXT_RECORDS(VOSKEL_DEBUG_TEXT_DEFINE)
#undef VOSKEL_DEBUG_TEXT_DEFINE

void debug_text(Formatter& f, const IoError& value) {
    write_io_error(f, value);
}

void debug_text(Formatter& f, const ConvertError& value) {
    write_convert_error(f, value);
}

void debug_text(Formatter& f, const RenderError& value) {
    write_render_error(f, value);
}

}  // namespace voskel
