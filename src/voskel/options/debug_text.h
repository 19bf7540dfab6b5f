// Debug texts of the render records and errors, for log lines ("Render options: {}"), written by the
// shared debug-text engine (wire/debug_text.h) and following its rules:
//
//     PageRange { first: 1, last: 9999 }    Some(Long)    None    Custom(595.0, 842.0)
//     RenderError: Convert(ConversionFailed), Message("Not a PDF or PS file!"), NotImplemented
//
// A record prints its name and its fields by name, in declaration order; an enum its member name; the
// unordered maps print their entries in ascending key order, so that a text does not depend on the
// hash order. Including this header gives every record and enum below its fmt formatter ({:#} is the
// multi-line form); the errors keep formatting as their display text (render_error.h).
#pragma once

#include <string>

#include <fmt/core.h>

#include "voskel/options/render_error.h"
#include "voskel/options/render_options.h"
#include "wire/debug_text.h"

namespace voskel {

// The records and enums, which format as their debug text; the list drives the declarations here
// and the definitions in debug_text.cpp.
// clang-format off
#define VOSKEL_DEBUG_TEXT_RECORDS(X)                                                             \
    X(Vendor) X(OutputType) X(PrinterFamily) X(PageRange) X(Duplex) X(Orientation) X(Rotation)   \
    X(Collation) X(OutputPageSize) X(RenderOptions) X(PcdOptions) X(ProcessParams)               \
    X(BookletParams) X(PdfInfo)
// clang-format on

#define VOSKEL_DEBUG_TEXT_DECLARE(T) void debug_text(wire::debug::Formatter& f, const T& value);
VOSKEL_DEBUG_TEXT_RECORDS(VOSKEL_DEBUG_TEXT_DECLARE)
#undef VOSKEL_DEBUG_TEXT_DECLARE

// The errors' variant forms: "Io(\"No such file or directory\")", "Convert(NotSupported)".
void debug_text(wire::debug::Formatter& f, const IoError& value);
void debug_text(wire::debug::Formatter& f, const ConvertError& value);
void debug_text(wire::debug::Formatter& f, const RenderError& value);

// A float as debug texts show it: the shortest text that reads back as the same value, with a fraction
// part where it would have none ("1.0", "0.5"), so that it never looks like an integer.
std::string float_text(double value);

template <class T>
concept DebugPrintable = requires(wire::debug::Formatter& f, const T& v) {
    { ::voskel::debug_text(f, v) } -> std::same_as<void>;
};

// The debug text as a string.
template <DebugPrintable T>
std::string debug_string(const T& value, wire::debug::Flags flags = {}) {
    std::string out;
    wire::debug::StringSink sink(out);
    wire::debug::Formatter f(sink, flags);
    debug_text(f, value);
    return out;
}

struct WriteDebugText {
    template <DebugPrintable T>
    void operator()(wire::debug::Formatter& f, const T& value) const {
        ::voskel::debug_text(f, value);
    }
};

}  // namespace voskel

#define VOSKEL_DEBUG_TEXT_FORMATTER(T) \
    template <>                        \
    struct fmt::formatter<voskel::T, char> : wire::debug::TextFormatter<voskel::T, voskel::WriteDebugText> {};
VOSKEL_DEBUG_TEXT_RECORDS(VOSKEL_DEBUG_TEXT_FORMATTER)
#undef VOSKEL_DEBUG_TEXT_FORMATTER
