// The PDF kit as the rendering code uses it: page facts of a PDF and its conversion to PostScript, over
// the flat interface of ostrel/xpdf.h (libpoppler here; see that header for what differs from the kit
// the interface was made for).
//
//     auto document = ostrel::Document::open(path);          // Result<Document, OpenError>
//     if (!document) return fail(document.error().to_string());   // "ErrOpenFile", "ErrEncrypted" ...
//     const int pages = document->page_count();
//     {
//         auto settings = ostrel::lock_settings();           // one conversion's settings at a time
//         ostrel::set_mode(0);
//         ostrel::set_level(ostrel::PsLevel::Level3);
//         ostrel::set_paper_size("match");
//         ok = document->convert(1, pages, out_path);       // false when refused or failed
//     }
//
// Paper size, level and mode are process-wide: whoever sets them holds lock_settings() until the
// conversion that uses them has ended. Page questions and opening need no lock. A Document closes its
// handle when it goes. Everything blocks: call it from a blocking worker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commons/result.h"

struct XpdfDocument;

namespace ostrel {

// The kit's PostScript levels, by its numbering. The gray ones write every colour as DeviceGray (xpdf.h).
enum class PsLevel : std::int32_t {
    Level1 = 0,
    Level1Sep = 1,
    Level2 = 2,
    Level2Gray = 3,
    Level2Sep = 4,
    Level3 = 5,
    Level3Gray = 6,
    Level3Sep = 7,
};
// "Level2Gray" ...
std::string_view ps_level_name(PsLevel level) noexcept;

// The kit's document error codes (0 to 10) and the interface's own (1001 to 1004).
enum class XpdfError : std::int32_t {
    Ok = 0,
    ErrOpenFile = 1,
    ErrBadCatalog = 2,
    ErrDamaged = 3,
    ErrEncrypted = 4,
    ErrHighlightFile = 5,
    ErrBadPrinter = 6,
    ErrPrinting = 7,
    ErrPermission = 8,
    ErrBadPageNum = 9,
    ErrFileIo = 10,
    ErrNoHandle = 1001,
    ErrOutOfMemory = 1002,
    ErrBusy = 1003,
    ErrBadArg = 1004,
};
// The member name ("ErrOpenFile"); "Unknown" for a code not listed.
std::string_view xpdf_error_name(std::int32_t code) noexcept;

// Why a document did not open: its path held a zero byte, or the kit answered an error code.
class OpenError {
public:
    static OpenError nul_byte() { return OpenError(std::nullopt); }
    static OpenError code(std::int32_t code) { return OpenError(code); }

    // The kit's code; none for the zero byte.
    std::optional<std::int32_t> kit_code() const noexcept { return code_; }
    // "data provided contains a nul byte", or the code's name ("ErrEncrypted").
    std::string to_string() const;

    friend bool operator==(const OpenError&, const OpenError&) = default;

private:
    explicit OpenError(std::optional<std::int32_t> code) : code_(code) {}
    std::optional<std::int32_t> code_;
};

// Sets the kit up once per process (thread-safe); every operation below does so first.
void init();
// The engine's version text.
std::string_view version();

// The lock that keeps one conversion's settings apart from another's.
[[nodiscard]] std::unique_lock<std::mutex> lock_settings();

// The PostScript paper by name ("match": each page its own size); false for a name the kit does not
// know or one holding a zero byte.
bool set_paper_size(std::string_view name);
void set_paper_dimensions(std::uint32_t width, std::uint32_t height);
// 0 is PostScript, the only mode used.
void set_mode(std::int32_t mode);
void set_level(PsLevel level);

class Document {
public:
    static commons::Result<Document, OpenError> open(const std::filesystem::path& path);
    static commons::Result<Document, OpenError> open(const std::filesystem::path& path, std::string_view password);

    Document(Document&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Document& operator=(Document&& other) noexcept;
    ~Document();

    int page_count() const;
    // The crop box of a page, 0 outside 1 .. page count.
    float crop_width(int page) const;
    float crop_height(int page) const;
    // The rotation of a page in degrees (0, 90, 180, 270), 0 outside 1 .. page count.
    int rotation(int page = 1) const;

    // Converts pages first .. last to a PostScript file with the settings last set (see xpdf.h for the
    // clamping of the range); false when the document forbids printing, the path holds a zero byte or
    // the conversion fails.
    bool convert(int first, int last, const std::filesystem::path& output) const;

private:
    explicit Document(XpdfDocument* handle) : handle_(handle) {}
    XpdfDocument* handle_;
};

}  // namespace ostrel
