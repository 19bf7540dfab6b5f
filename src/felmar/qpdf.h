// One qpdf document of the page filter, owned (qpdf_init / qpdf_cleanup), and the filter's error.
//
//     felmar::Qpdf pdf;                                    // warnings off, object-handle errors silenced
//     VORTA_TRY(pdf.read(path));                           // FilterError "DamagedPdf: ..."
//     qpdf_oh root = qpdf_get_root(pdf.get());
//     VORTA_TRY(pdf.check());                              // the error of the last calls, if any
//
// The page filter works on qpdf's flat function interface; its object handles live as long as the
// document. Errors of calls that return no code are collected with check().
#pragma once

#include <qpdf/qpdf-c.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "commons/result.h"

namespace felmar {

class FilterError {
public:
    // A qpdf error: the name of its code ("DamagedPdf", "PagesError" ...) and qpdf's message.
    static FilterError qpdf(std::string code_name, std::string message) {
        return FilterError(QPdf{std::move(code_name), std::move(message)});
    }
    static FilterError invalid_argument(std::string text) { return FilterError(std::move(text)); }

    // "DamagedPdf: <message>", or the argument's text.
    std::string to_string() const;

    friend bool operator==(const FilterError&, const FilterError&) = default;

private:
    struct QPdf {
        std::string code_name;
        std::string message;
        friend bool operator==(const QPdf&, const QPdf&) = default;
    };
    explicit FilterError(QPdf value) : value_(std::move(value)) {}
    explicit FilterError(std::string text) : value_(std::move(text)) {}
    std::variant<QPdf, std::string> value_;
};

template <class T>
using FilterResult = commons::Result<T, FilterError>;

// The name of one of qpdf's error codes; "Unknown" for the others.
std::string_view qpdf_error_name(int code) noexcept;

class Qpdf {
public:
    Qpdf();
    ~Qpdf();
    Qpdf(const Qpdf&) = delete;
    Qpdf& operator=(const Qpdf&) = delete;

    qpdf_data get() const noexcept { return q_; }

    // Reads a PDF without a password.
    FilterResult<void> read(const std::filesystem::path& path);
    // Starts an empty document (for building pages in tests and tools).
    FilterResult<void> empty();
    // Writes the document: the input's encryption not kept, at least PDF 1.4, qpdf's defaults otherwise.
    FilterResult<void> write(const std::filesystem::path& path);

    // The error that calls since the last check left, taken (so it is reported once).
    FilterResult<void> check();
    // Forgets an error a call left that the caller ignores.
    void clear();

private:
    qpdf_data q_;
};

}  // namespace felmar
