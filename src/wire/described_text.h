// Debug texts of the records that list their fields with Boost.Describe (commons/fields.h), written by the
// engine of wire/debug_text.h and following its rules.
//
// A record prints in struct form under its own name, its fields by name and in declaration order as the
// record's FieldRules show them (a mask, left out, or a JSON text with its secret members masked); an
// enumeration prints as the name of its value (its number when it names none), a UUID bare, optional values
// as Some(..) or None, byte buffers as the engine prints bytes, lists and maps by the engine's builders, and
// a generated wire record through its metadata.
//
// A family of records adds its own kinds of values (identifiers, time stamps, unions) in a policy:
//
//     struct Family {
//         template <class T>
//         static constexpr bool handles = ...;                    // the family's own kinds of values
//         template <class Printer, class T>
//         static void write(Formatter& f, const T& value);        // Printer::write(f, v) for what they hold
//         // How a field shows that its record's FieldRules leaves plain: a family-wide rule.
//         static commons::fields::Shown shown(std::string_view field, bool is_string);
//     };
//     using Printer = wire::debug::DescribedPrinter<Family>;
//     Printer::write(formatter, record);
//
// DescribedPrinter<> prints records that need nothing of their own. The templates are heavy: each family
// instantiates them in one source behind a small list of declarations, as domain/model/debug_text.cpp does.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commons/fields.h"
#include "commons/uuid.h"
#include "wire/debug_text.h"
#include "wire/record.h"
#include "wire/types.h"

namespace wire::debug {

namespace described {

template <class T>
inline constexpr bool is_map = false;
template <class K, class V, class C, class A>
inline constexpr bool is_map<std::map<K, V, C, A>> = true;

template <class T>
inline constexpr bool is_box = false;
template <class T>
inline constexpr bool is_box<Box<T>> = true;

// The policy of records that need nothing of their own.
struct NoFamily {
    template <class T>
    static constexpr bool handles = false;
    template <class Printer, class T>
    static void write(Formatter&, const T&) {}
    static constexpr commons::fields::Shown shown(std::string_view, bool) { return commons::fields::Shown::Plain; }
};

}  // namespace described

template <class Family = described::NoFamily>
struct DescribedPrinter {
    template <class T>
    static void write(Formatter& f, const T& value) {
        namespace fields = commons::fields;
        if constexpr (Family::template handles<T>) {
            Family::template write<DescribedPrinter>(f, value);
        } else if constexpr (std::is_same_v<T, bool>) {
            f.boolean(value);
        } else if constexpr (std::is_same_v<T, char32_t>) {
            f.character(value);
        } else if constexpr (std::is_integral_v<T>) {
            f.integer(value);
        } else if constexpr (std::is_same_v<T, std::string>) {
            f.str(value);
        } else if constexpr (std::is_same_v<T, commons::Uuid>) {
            f.uuid(value);
        } else if constexpr (Record<T>) {
            wire::debug::write(f, value);
        } else if constexpr (fields::DescribedEnum<T>) {
            if (const char* name = fields::enumerator_name(value))
                f.raw(name);
            else
                f.integer(static_cast<std::underlying_type_t<T>>(value));
        } else if constexpr (fields::is_optional<T> || described::is_box<T>) {
            if (!value) {
                f.none();
            } else {
                auto t = f.debug_tuple("Some");
                write(t.entry(), *value);
                t.finish();
            }
        } else if constexpr (std::is_same_v<T, Bytes>) {
            f.bytes(value);  // a long buffer as its length
        } else if constexpr (fields::is_vector<T>) {
            auto l = f.debug_list();
            for (const auto& entry : value)
                write(l.entry(), entry);
            l.finish();
        } else if constexpr (described::is_map<T>) {
            auto m = f.debug_map();
            for (const auto& [key, entry] : value) {
                write(m.key(), key);
                write(m.value(), entry);
            }
            m.finish();
        } else if constexpr (fields::Described<T>) {
            write_struct(f, value, fields::type_name<T>());
        } else {
            static_assert(sizeof(T) == 0, "no debug text for this type");
        }
    }

    // A described record in struct form under the given name.
    template <class R>
    static void write_struct(Formatter& f, const R& record, std::string_view name) {
        namespace fields = commons::fields;
        if constexpr (fields::field_count<R> == 0) {
            f.raw(name);
        } else {
            auto s = f.debug_struct(name);
            fields::for_each_member<R>([&](auto member) {
                const auto& field = record.*member.pointer;
                using Field = std::remove_cvref_t<decltype(field)>;
                constexpr bool is_string = std::is_same_v<Field, std::string>;
                fields::Shown shown = fields::FieldRules<R>::shown(record, member.name);
                if (shown == fields::Shown::Plain) shown = Family::shown(member.name, is_string);
                if (shown == fields::Shown::Hidden) return;
                auto& out = s.field(member.name);
                switch (shown) {
                    case fields::Shown::Masked:
                        if constexpr (fields::is_optional<Field>) {
                            if (!field) {
                                out.none();
                            } else {
                                auto t = out.debug_tuple("Some");
                                t.entry().mask();
                                t.finish();
                            }
                        } else {
                            out.mask();
                        }
                        return;
                    case fields::Shown::JsonSecretsMasked:
                        if constexpr (is_string) {
                            out.json_str(field);
                            return;
                        }
                        break;
                    case fields::Shown::Plain:
                    case fields::Shown::Hidden: break;
                }
                write(out, field);
            });
            s.finish();
        }
    }

    // A described record's fields as the values of a tuple under the given name.
    template <class R>
    static void write_tuple(Formatter& f, const R& record, std::string_view name) {
        auto t = f.debug_tuple(name);
        commons::fields::for_each_member<R>([&](auto member) { write(t.entry(), record.*member.pointer); });
        t.finish();
    }
};

}  // namespace wire::debug
