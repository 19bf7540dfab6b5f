// The flat interface of xpdf.h over libpoppler.
#include "ostrel/xpdf.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <poppler/ErrorCodes.h>
#include <poppler/GlobalParams.h>
#include <poppler/PDFDoc.h>
#include <poppler/PSOutputDev.h>
#include <poppler/goo/GooString.h>
#include <poppler/poppler-config.h>

#include "ostrel/gray_device.h"

// The document handle: the engine's document, the holder of custom set-up code for the PostScript
// prolog (made empty by the first conversion) and the holder's destructor.
struct XpdfDocument {
    PDFDoc* doc = nullptr;
    void* setup = nullptr;
    void (*destroy_setup)(void*) = nullptr;
};

namespace {

// Custom PostScript for the document set-up. Nothing fills it, so no custom code is ever written; the
// hook stays so that a set-up text reaches the prolog the day one is wanted.
struct SetupCode {
    std::string text;
};

void destroy_setup_code(void* setup) {
    delete static_cast<SetupCode*>(setup);
}

GooString* custom_code(PSOutputDev*, PSOutCustomCodeLocation location, int, void* data) {
    const auto* setup = static_cast<const SetupCode*>(data);
    if (location != psOutCustomDocSetup || setup == nullptr || setup->text.empty()) return nullptr;
    std::string text = setup->text;
    if (text.back() != '\n') text += '\n';
    return new GooString(text);  // the device frees it
}

// The process-wide conversion settings; the binding's lock keeps one conversion's apart from another's,
// the atomics keep a stray reader from tearing them.
std::atomic<int> paper_width{-1};  // -1: each page its own size
std::atomic<int> paper_height{-1};
std::atomic<int> ps_mode{psModePS};
std::atomic<int> ps_level{psLevel2};

std::once_flag init_once;

// The engine has no gray levels: they are its levels 2 and 3 written through the gray device.
PSLevel engine_level(int level) {
    switch (level) {
        case 0: return psLevel1;
        case 1: return psLevel1Sep;
        case 2:
        case 3: return psLevel2;
        case 4: return psLevel2Sep;
        case 5:
        case 6: return psLevel3;
        default: return psLevel3Sep;
    }
}

bool gray_level(int level) {
    return level == 3 || level == 6;
}

// Writes the device's output to a file of ours, buffered (the device hands over many small pieces), and
// remembers a failed write, which the engine would ignore.
class OutputFile {
public:
    explicit OutputFile(int fd) : fd_(fd) { buffer_.reserve(kBuffer); }

    static void write(void* stream, const char* data, size_t len) {
        auto* out = static_cast<OutputFile*>(stream);
        if (out->buffer_.size() + len > kBuffer) out->flush();
        if (len >= kBuffer) {
            out->write_through(data, len);
        } else {
            out->buffer_.append(data, len);
        }
    }

    // Flushes and closes; false when anything failed.
    bool close() {
        flush();
        if (::close(fd_) != 0) failed_ = true;
        return !failed_;
    }
    void fail() { failed_ = true; }
    bool failed() const { return failed_; }

private:
    static constexpr size_t kBuffer = 64 * 1024;

    void flush() {
        write_through(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void write_through(const char* data, size_t len) {
        while (len > 0 && !failed_) {
            const ssize_t n = ::write(fd_, data, len);
            if (n < 0) {
                if (errno == EINTR) continue;
                failed_ = true;
                return;
            }
            data += n;
            len -= static_cast<size_t>(n);
        }
    }

    int fd_;
    bool failed_ = false;
    std::string buffer_;
};

template <class F, class R>
R guarded(R on_failure, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return on_failure;
    }
}

Page* page_of(XpdfDocument* document, int page) {
    if (document == nullptr || document->doc == nullptr) return nullptr;
    if (page < 1 || page > document->doc->getNumPages()) return nullptr;
    return document->doc->getPage(page);
}

}  // namespace

extern "C" {

void xpdf_init(const char*) {
    guarded(0, [] {
        std::call_once(init_once, [] {
            globalParams = std::make_unique<GlobalParams>();
            globalParams->setErrQuiet(true);
            globalParams->setupBaseFonts(nullptr);
        });
        return 0;
    });
}

const char* xpdf_version(void) {
    return POPPLER_VERSION;
}

int xpdf_set_ps_paper_size(const char* name) {
    xpdf_init(nullptr);
    if (name == nullptr) return 0;
    struct Paper {
        const char* name;
        int width, height;
    };
    static constexpr Paper kPapers[] = {
        {"match", -1, -1}, {"letter", 612, 792}, {"legal", 612, 1008}, {"A4", 595, 842}, {"A3", 842, 1190}};
    for (const auto& paper : kPapers) {
        if (std::strcmp(name, paper.name) == 0) {
            paper_width = paper.width;
            paper_height = paper.height;
            return 1;
        }
    }
    return 0;
}

void xpdf_set_ps_paper_dimensions(int width, int height) {
    xpdf_init(nullptr);
    paper_width = width;
    paper_height = height;
}

void xpdf_set_ps_mode(int mode) {
    if (mode >= psModePS && mode <= psModeForm) ps_mode = mode;
}

void xpdf_set_ps_level(int level) {
    xpdf_init(nullptr);
    if (level >= 0 && level <= 7) ps_level = level;
}

int xpdf_open(const char* path, XpdfDocument** out) {
    return xpdf_open_with_password(path, nullptr, out);
}

int xpdf_open_with_password(const char* path, const char* password, XpdfDocument** out) {
    if (out == nullptr) return XPDF_ERR_BAD_ARG;
    *out = nullptr;
    if (path == nullptr) return XPDF_ERR_BAD_ARG;
    xpdf_init(nullptr);
    try {
        std::optional<GooString> secret;
        if (password != nullptr) secret.emplace(password);
        auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path), secret, secret);
        if (!doc->isOk()) return doc->getErrorCode();
        auto* document = new XpdfDocument;
        document->doc = doc.release();
        *out = document;
        return XPDF_OK;
    } catch (const std::bad_alloc&) {
        return XPDF_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return XPDF_ERR_DAMAGED;
    }
}

void xpdf_close(XpdfDocument* document) {
    if (document == nullptr) return;
    if (document->destroy_setup) document->destroy_setup(document->setup);
    delete document->doc;
    delete document;
}

int xpdf_page_count(XpdfDocument* document) {
    if (document == nullptr || document->doc == nullptr) return -1;
    return guarded(-1, [&] { return document->doc->getNumPages(); });
}

double xpdf_page_crop_width(XpdfDocument* document, int page) {
    return guarded(0.0, [&] {
        Page* p = page_of(document, page);
        return p ? p->getCropWidth() : 0.0;
    });
}

double xpdf_page_crop_height(XpdfDocument* document, int page) {
    return guarded(0.0, [&] {
        Page* p = page_of(document, page);
        return p ? p->getCropHeight() : 0.0;
    });
}

int xpdf_page_rotation(XpdfDocument* document, int page) {
    return guarded(0, [&] {
        Page* p = page_of(document, page);
        return p ? p->getRotate() : 0;
    });
}

int xpdf_convert_to_ps(XpdfDocument* document, int first, int last, const char* path) {
    if (document == nullptr || document->doc == nullptr || path == nullptr) return 0;
    return guarded(0, [&] {
        if (document->setup == nullptr) {
            document->setup = new SetupCode;
            document->destroy_setup = destroy_setup_code;
        }
        PDFDoc* doc = document->doc;
        if (!doc->okToPrint(false)) return 0;
        const int count = doc->getNumPages();
        if (first <= 0) first = 1;
        if (last < first || last >= count) last = count;
        if (first > last) return 0;

        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return 0;
        OutputFile out(fd);
        std::vector<int> pages;
        for (int page = first; page <= last; ++page)
            pages.push_back(page);
        {
            // Duplex stays off: the job's own duplex setting comes with the option commands, and the
            // engine's default (on) would override a simplex job.
            const int level = ps_level.load();
            const auto mode = static_cast<PSOutMode>(ps_mode.load());
            std::unique_ptr<PSOutputDev> device;
            if (gray_level(level)) {
                device = std::make_unique<ostrel::internal::GrayPSOutputDev>(
                    &OutputFile::write, &out, doc, pages, mode, paper_width.load(), paper_height.load(), custom_code,
                    document->setup, engine_level(level));
            } else {
                device = std::make_unique<PSOutputDev>(&OutputFile::write, &out, nullptr, doc, pages, mode,
                                                       paper_width.load(), paper_height.load(), /*noCrop=*/false,
                                                       /*duplexA=*/false, 0, 0, 0, 0, psRasterizeWhenNeeded,
                                                       /*manualCtrlA=*/false, custom_code, document->setup,
                                                       engine_level(level));
            }
            if (!device->isOk()) out.fail();
            if (!out.failed())
                doc->displayPages(device.get(), first, last, 72, 72, 0, /*useMediaBox=*/true, /*crop=*/true,
                                  /*printing=*/true);
        }  // the device writes the trailer when it goes
        const bool written = out.close();
        if (!written) ::unlink(path);
        return written ? 1 : 0;
    });
}

}  // extern "C"
