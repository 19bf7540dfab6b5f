/*
 * Wraps the flat xpdf_* calls in C++ types: paths, passwords and paper names are checked for zero
 * bytes before they become C strings, return codes become an OpenError or a bool, and the raw
 * handle gets a single owner. A Document comes from open() or by move, and its methods pass the
 * handle on. The setters don't take the lock of lock_settings() themselves; that is left to the
 * caller.
 */
#include "ostrel/document.h"

#include <array>
#include <utility>

#include "ostrel/xpdf.h"

namespace ostrel {
namespace {

// A C string ends at its first zero byte: without this check a path of "a", a zero byte and
// "b.pdf" would be opened as "a".
bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

std::string_view ps_level_name(PsLevel level) noexcept {
    static constexpr std::array<std::string_view, 8> kNames = {"Level1",    "Level1Sep", "Level2",     "Level2Gray",
                                                               "Level2Sep", "Level3",    "Level3Gray", "Level3Sep"};
    // A negative value turns into a huge index, so the one bound check covers both ends.
    const auto index = static_cast<std::size_t>(level);
    return index < kNames.size() ? kNames[index] : "Unknown";
}

std::string_view xpdf_error_name(std::int32_t code) noexcept {
    static constexpr std::array<std::string_view, 11> kKit = {"Ok",
                                                              "ErrOpenFile",
                                                              "ErrBadCatalog",
                                                              "ErrDamaged",
                                                              "ErrEncrypted",
                                                              "ErrHighlightFile",
                                                              "ErrBadPrinter",
                                                              "ErrPrinting",
                                                              "ErrPermission",
                                                              "ErrBadPageNum",
                                                              "ErrFileIo"};
    static constexpr std::array<std::string_view, 4> kOwn = {"ErrNoHandle", "ErrOutOfMemory", "ErrBusy", "ErrBadArg"};
    if (code >= 0 && code < static_cast<std::int32_t>(kKit.size())) return kKit[static_cast<std::size_t>(code)];
    // The interface's own codes start at 1001, so 1002 gives index 1, ErrOutOfMemory. Numbers
    // between the two ranges, such as 11 or 1000, end as Unknown.
    if (code >= 1001 && code <= 1004) return kOwn[static_cast<std::size_t>(code - 1001)];
    return "Unknown";
}

std::string OpenError::to_string() const {
    if (!code_) return "data provided contains a nul byte";
    return std::string(xpdf_error_name(*code_));
}

void init() {
    xpdf_init(nullptr);
}

std::string_view version() {
    init();
    return xpdf_version();
}

std::unique_lock<std::mutex> lock_settings() {
    // Made on the first call, which C++ keeps thread-safe. It isn't recursive: a thread must not
    // call again while it still holds the lock.
    static std::mutex settings;
    return std::unique_lock(settings);
}

bool set_paper_size(std::string_view name) {
    if (has_nul(name)) return false;
    return xpdf_set_ps_paper_size(std::string(name).c_str()) == 1;
}

void set_paper_dimensions(std::uint32_t width, std::uint32_t height) {
    constexpr std::uint32_t kMax = 0x7fffffff;
    // Clamped before the cast, since a larger value would turn negative as an int: 4000000000
    // becomes 2147483647.
    xpdf_set_ps_paper_dimensions(static_cast<int>(std::min(width, kMax)), static_cast<int>(std::min(height, kMax)));
}

void set_mode(std::int32_t mode) {
    init();
    xpdf_set_ps_mode(mode);
}

void set_level(PsLevel level) {
    xpdf_set_ps_level(static_cast<int>(level));
}

commons::Result<Document, OpenError> Document::open(const std::filesystem::path& path) {
    if (has_nul(path.native())) return commons::Err{OpenError::nul_byte()};
    XpdfDocument* handle = nullptr;
    const int code = xpdf_open(path.c_str(), &handle);
    if (code != XPDF_OK) return commons::Err{OpenError::code(code)};
    return Document(handle);
}

commons::Result<Document, OpenError> Document::open(const std::filesystem::path& path, std::string_view password) {
    if (has_nul(path.native()) || has_nul(password)) return commons::Err{OpenError::nul_byte()};
    XpdfDocument* handle = nullptr;
    const int code = xpdf_open_with_password(path.c_str(), std::string(password).c_str(), &handle);
    if (code != XPDF_OK) return commons::Err{OpenError::code(code)};
    return Document(handle);
}

Document& Document::operator=(Document&& other) noexcept {
    if (this != &other) {
        // The old handle is closed before it is overwritten, and other is left with null, so that
        // two Documents never close the same one.
        xpdf_close(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Document::~Document() {
    // The handle is null after a move, so xpdf_close() has to accept null.
    xpdf_close(handle_);
}

int Document::page_count() const {
    return xpdf_page_count(handle_);
}

float Document::crop_width(int page) const {
    return static_cast<float>(xpdf_page_crop_width(handle_, page));
}

float Document::crop_height(int page) const {
    return static_cast<float>(xpdf_page_crop_height(handle_, page));
}

int Document::rotation(int page) const {
    return xpdf_page_rotation(handle_, page);
}

bool Document::convert(int first, int last, const std::filesystem::path& output) const {
    if (has_nul(output.native())) return false;
    // Anything but 1 counts as failure, so a refusal and a failed conversion look the same to the
    // caller.
    return xpdf_convert_to_ps(handle_, first, last, output.c_str()) == 1;
}

}  // namespace ostrel
