/*
 * Runs a qpdf document through the library's C interface and turns its pending errors into
 * results. Each Qpdf holds one qpdf handle from construction to destruction. The reading, emptying
 * and writing calls drop qpdf's return code and end in check(), which fetches the error left in
 * the handle. An error left by earlier direct calls on get() would therefore surface in the next
 * operation, unless check() or clear() took it first.
 */
#include "felmar/qpdf.h"

#include <array>

namespace felmar {
namespace {

FilterError nul_parameter() {
    return FilterError::qpdf("InvalidParameter", "Unexpected null code in the string parameter");
}

// A C string ends at its first null, so qpdf would otherwise open a shortened path: "a\0b" would
// become "a".
bool has_nul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::string::npos;
}

}  // namespace

std::string FilterError::to_string() const {
    if (const auto* q = std::get_if<QPdf>(&value_)) return q->code_name + ": " + q->message;
    return std::get<std::string>(value_);
}

std::string_view qpdf_error_name(int code) noexcept {
    switch (code) {
        case qpdf_e_internal: return "InternalError";
        case qpdf_e_system: return "SystemError";
        case qpdf_e_unsupported: return "Unsupported";
        case qpdf_e_password: return "InvalidPassword";
        case qpdf_e_damaged_pdf: return "DamagedPdf";
        case qpdf_e_pages: return "PagesError";
        case qpdf_e_object: return "ObjectError";
        default: return "Unknown";
    }
}

Qpdf::Qpdf() : q_(qpdf_init()) {
    qpdf_set_suppress_warnings(q_, QPDF_TRUE);
    qpdf_silence_errors(q_);
}

Qpdf::~Qpdf() {
    qpdf_cleanup(&q_);
}

FilterResult<void> Qpdf::check() {
    if (!qpdf_has_error(q_)) return {};
    qpdf_error error = qpdf_get_error(q_);
    const char* detail = qpdf_get_error_message_detail(q_, error);
    return commons::Err{
        FilterError::qpdf(std::string(qpdf_error_name(qpdf_get_error_code(q_, error))), detail ? detail : "")};
}

void Qpdf::clear() {
    // Fetching an error also clears it in the handle, which is what ends this loop.
    while (qpdf_has_error(q_))
        (void)qpdf_get_error(q_);
}

FilterResult<void> Qpdf::read(const std::filesystem::path& path) {
    if (has_nul(path)) return commons::Err{nul_parameter()};
    (void)qpdf_read(q_, path.c_str(), nullptr);
    return check();
}

FilterResult<void> Qpdf::empty() {
    (void)qpdf_empty_pdf(q_);
    return check();
}

FilterResult<void> Qpdf::write(const std::filesystem::path& path) {
    if (has_nul(path)) return commons::Err{nul_parameter()};
    (void)qpdf_init_write(q_, path.c_str());
    // The settings below act on the writer that qpdf_init_write creates, so a failure there must
    // return first.
    VORTA_TRY(check());
    qpdf_set_preserve_encryption(q_, QPDF_FALSE);
    qpdf_set_minimum_pdf_version(q_, "1.4");
    VORTA_TRY(check());
    (void)qpdf_write(q_);
    return check();
}

}  // namespace felmar
