#include "ostrel/gray_device.h"

#include <poppler/Array.h>
#include <poppler/Dict.h>
#include <poppler/Object.h>
#include <poppler/PDFDoc.h>
#include <poppler/Stream.h>
#include <poppler/splash/SplashTypes.h>

#include <algorithm>
#include <initializer_list>
#include <string>

namespace ostrel::internal {
namespace {

// The 12-bit sample of a colour-keyed image's key pixels; the gray of the others is at most 255 * 16.
constexpr int kKeySample = 4095;
constexpr int kKeyedWhite = 255 * 16;

// Rows made from an image's pixels as the writer reads them, of one of three kinds:
// - Gray: 8-bit gray samples;
// - KeyedGray: 12-bit gray samples, the colour key's pixels at kKeySample, two samples in three bytes;
// - KeyMask: a 1-bit mask, 1 where a pixel is the colour key's (masked out), 0 where it is painted.
// The image's own stream stays the caller's.
class ImageRows final : public Stream {
public:
    enum class Kind { Gray, KeyedGray, KeyMask };

    ImageRows(Kind kind, Stream* image, int width, int height, GfxImageColorMap* colours, const int* key)
        : kind_(kind),
          image_(image),
          width_(width),
          height_(height),
          colours_(colours),
          key_(key),
          pixels_(image, width, colours->getNumPixelComps(), colours->getBits()),
          row_(row_bytes(kind, static_cast<std::size_t>(width))),
          at_(row_.size()) {}

    StreamKind getKind() const override { return strWeird; }
    void reset() override {
        pixels_.reset();
        y_ = 0;
        at_ = row_.size();
    }
    void close() override { pixels_.close(); }
    int getChar() override { return fill() ? row_[at_++] : EOF; }
    int lookChar() override { return fill() ? row_[at_] : EOF; }
    int getUnfilteredChar() override { return getChar(); }
    void unfilteredReset() override { reset(); }
    Goffset getPos() override { return 0; }
    void setPos(Goffset, int) override {}
    // No filter of the image's applies to these rows: the writer encodes them itself.
    GooString* getPSFilter(int, const char*) override { return nullptr; }
    bool isBinary(bool) const override { return true; }
    BaseStream* getBaseStream() override { return image_->getBaseStream(); }
    Stream* getUndecodedStream() override { return this; }
    Dict* getDict() override { return image_->getDict(); }
    Object* getDictObject() override { return image_->getDictObject(); }

private:
    static std::size_t row_bytes(Kind kind, std::size_t width) {
        switch (kind) {
            case Kind::Gray: return width;
            case Kind::KeyedGray: return (width * 12 + 7) / 8;
            case Kind::KeyMask: return (width + 7) / 8;
        }
        return width;
    }

    bool keyed(const unsigned char* pixel) const {
        for (int c = 0; c < colours_->getNumPixelComps(); ++c)
            if (pixel[c] < key_[2 * c] || pixel[c] > key_[2 * c + 1]) return false;
        return true;
    }

    int gray_of(const unsigned char* pixel) {
        GfxGray gray;
        colours_->getGray(pixel, &gray);
        return colToByte(gray);
    }

    bool fill() {
        if (at_ < row_.size()) return true;
        if (y_ >= height_) return false;
        const unsigned char* line = pixels_.getLine();
        if (line == nullptr) {
            y_ = height_;
            return false;
        }
        ++y_;
        const int comps = colours_->getNumPixelComps();
        std::fill(row_.begin(), row_.end(), 0);
        for (int x = 0; x < width_; ++x) {
            const unsigned char* pixel = line + x * comps;
            const auto at = static_cast<std::size_t>(x);
            switch (kind_) {
                case Kind::Gray: row_[at] = static_cast<unsigned char>(gray_of(pixel)); break;
                case Kind::KeyedGray: {
                    const int sample = keyed(pixel) ? kKeySample : gray_of(pixel) * 16;
                    const std::size_t byte = at / 2 * 3;
                    if (at % 2 == 0) {
                        row_[byte] = static_cast<unsigned char>(sample >> 4);
                        row_[byte + 1] = static_cast<unsigned char>((sample & 0xf) << 4);
                    } else {
                        row_[byte + 1] |= static_cast<unsigned char>(sample >> 8);
                        row_[byte + 2] = static_cast<unsigned char>(sample & 0xff);
                    }
                    break;
                }
                case Kind::KeyMask:
                    if (keyed(pixel)) row_[at / 8] |= static_cast<unsigned char>(0x80 >> (at % 8));
                    break;
            }
        }
        at_ = 0;
        return true;
    }

    const Kind kind_;
    Stream* image_;
    const int width_;
    const int height_;
    GfxImageColorMap* colours_;
    const int* key_;
    ImageStream pixels_;
    std::vector<unsigned char> row_;
    std::size_t at_;
    int y_ = 0;
};

// Samples of a shading's gray function over its domain: enough that the steps are below what a printer shows.
constexpr int kShadingSamples = 256;

Object numbers(XRef* xref, std::initializer_list<double> values) {
    auto* array = new Array(xref);
    for (double value : values)
        array->add(Object(value));
    return Object(array);
}

bool is_gray(GfxImageColorMap* colours) {
    return colours->getColorSpace()->getMode() == csDeviceGray;
}

// The page box of the stand-in state: it draws nothing, only its colours are read.
const PDFRectangle* unit_box() {
    static const PDFRectangle box(0, 0, 1, 1);
    return &box;
}

}  // namespace

GrayPSOutputDev::GrayPSOutputDev(FoFiOutputFunc output, void* stream, PDFDoc* doc, const std::vector<int>& pages,
                                 PSOutMode mode, int paper_width, int paper_height, PSOutCustomCodeCbk custom_code,
                                 void* custom_code_data, PSLevel level)
    // Duplex stays off, as for every conversion (xpdf_shim.cpp).
    : PSOutputDev(output, stream, nullptr, doc, pages, mode, paper_width, paper_height, /*noCrop=*/false,
                  /*duplexA=*/false, 0, 0, 0, 0, psRasterizeWhenNeeded, /*manualCtrlA=*/false, custom_code,
                  custom_code_data, level),
      doc_(doc),
      level_(level),
      gray_(72, 72, unit_box(), 0, false) {
    setProcessColorFormat(splashModeMono8);
}

std::unique_ptr<GfxShading> GrayPSOutputDev::gray_shading(GfxState* state, GfxUnivariateShading* shading,
                                                          const std::vector<double>& coords) {
    XRef* xref = doc_->getXRef();
    const double t0 = shading->getDomain0();
    const double t1 = shading->getDomain1();
    std::string samples(kShadingSamples, '\0');
    for (int i = 0; i < kShadingSamples; ++i) {
        GfxColor colour{};
        shading->getColor(t0 + (t1 - t0) * i / (kShadingSamples - 1), &colour);
        GfxGray gray;
        shading->getColorSpace()->getGray(&colour, &gray);
        samples[static_cast<std::size_t>(i)] = static_cast<char>(colToByte(gray));
    }
    auto* function = new Dict(xref);
    function->add("FunctionType", Object(0));
    function->add("Domain", numbers(xref, {t0, t1}));
    function->add("Range", numbers(xref, {0.0, 1.0}));
    auto* size = new Array(xref);
    size->add(Object(kShadingSamples));
    function->add("Size", Object(size));
    function->add("BitsPerSample", Object(8));
    function->add("Length", Object(kShadingSamples));
    // The function's samples are read when the shading is parsed, while `samples` lives.
    Stream* data = new MemStream(samples.data(), 0, kShadingSamples, Object(function));

    auto* dict = new Dict(xref);
    dict->add("ShadingType", Object(shading->getType()));
    dict->add("ColorSpace", Object(objName, "DeviceGray"));
    auto* at = new Array(xref);
    for (double value : coords)
        at->add(Object(value));
    dict->add("Coords", Object(at));
    dict->add("Domain", numbers(xref, {t0, t1}));
    auto* extend = new Array(xref);
    extend->add(Object(shading->getExtend0()));
    extend->add(Object(shading->getExtend1()));
    dict->add("Extend", Object(extend));
    dict->add("Function", Object(data));
    Object object(dict);
    return std::unique_ptr<GfxShading>(GfxShading::parse(nullptr, &object, this, state));
}

bool GrayPSOutputDev::axialShadedFill(GfxState* state, GfxAxialShading* shading, double tMin, double tMax) {
    if (shading->getColorSpace()->getMode() == csDeviceGray)
        return PSOutputDev::axialShadedFill(state, shading, tMin, tMax);
    double x0, y0, x1, y1;
    shading->getCoords(&x0, &y0, &x1, &y1);
    const auto gray = gray_shading(state, shading, {x0, y0, x1, y1});
    // Without it the page's interpreter draws the shading as fills.
    if (!gray) return false;
    return PSOutputDev::axialShadedFill(state, static_cast<GfxAxialShading*>(gray.get()), tMin, tMax);
}

bool GrayPSOutputDev::radialShadedFill(GfxState* state, GfxRadialShading* shading, double sMin, double sMax) {
    if (shading->getColorSpace()->getMode() == csDeviceGray)
        return PSOutputDev::radialShadedFill(state, shading, sMin, sMax);
    double x0, y0, r0, x1, y1, r1;
    shading->getCoords(&x0, &y0, &r0, &x1, &y1, &r1);
    const auto gray = gray_shading(state, shading, {x0, y0, r0, x1, y1, r1});
    if (!gray) return false;
    return PSOutputDev::radialShadedFill(state, static_cast<GfxRadialShading*>(gray.get()), sMin, sMax);
}

// A pattern space writes nothing either way: its colours come from the pattern, drawn through this device.
void GrayPSOutputDev::updateFillColorSpace(GfxState* state) {
    PSOutputDev::updateFillColorSpace(state->getFillColorSpace()->getMode() == csPattern ? state : &gray_);
}

void GrayPSOutputDev::updateStrokeColorSpace(GfxState* state) {
    PSOutputDev::updateStrokeColorSpace(state->getStrokeColorSpace()->getMode() == csPattern ? state : &gray_);
}

void GrayPSOutputDev::updateFillColor(GfxState* state) {
    if (state->getFillColorSpace()->getMode() == csPattern) return PSOutputDev::updateFillColor(state);
    GfxGray gray;
    state->getFillGray(&gray);
    GfxColor colour{};
    colour.c[0] = gray;
    gray_.setFillColor(&colour);
    PSOutputDev::updateFillColor(&gray_);
}

void GrayPSOutputDev::updateStrokeColor(GfxState* state) {
    if (state->getStrokeColorSpace()->getMode() == csPattern) return PSOutputDev::updateStrokeColor(state);
    GfxGray gray;
    state->getStrokeGray(&gray);
    GfxColor colour{};
    colour.c[0] = gray;
    gray_.setStrokeColor(&colour);
    PSOutputDev::updateStrokeColor(&gray_);
}

void GrayPSOutputDev::drawImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                                GfxImageColorMap* colorMap, bool interpolate, const int* maskColors, bool inlineImg) {
    using Kind = ImageRows::Kind;
    if (is_gray(colorMap))
        return PSOutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate, maskColors, inlineImg);
    if (maskColors != nullptr && level_ == psLevel3) {
        // Level 3 masks a colour key itself: the key pixels get the one sample no gray has, and the decode
        // range puts the whitest gray at white.
        ImageRows gray(Kind::KeyedGray, str, width, height, colorMap, maskColors);
        auto* range = new Array(doc_->getXRef());
        range->add(Object(0.0));
        range->add(Object(static_cast<double>(kKeySample) / kKeyedWhite));
        Object decode(range);
        GfxImageColorMap samples(12, &decode, new GfxDeviceGrayColorSpace());
        static constexpr int kKey[2] = {kKeySample, kKeySample};
        return PSOutputDev::drawImage(state, ref, &gray, width, height, &samples, interpolate, kKey, inlineImg);
    }
    ImageRows gray(Kind::Gray, str, width, height, colorMap, nullptr);
    Object decode(objNull);
    GfxImageColorMap samples(8, &decode, new GfxDeviceGrayColorSpace());
    if (maskColors != nullptr && !inlineImg) {
        // Level 2 masks it by a clip of the painted pixels, as the writer does an explicit mask.
        ImageRows mask(Kind::KeyMask, str, width, height, colorMap, maskColors);
        return PSOutputDev::drawMaskedImage(state, ref, &gray, width, height, &samples, interpolate, &mask, width,
                                            height, /*maskInvert=*/false, false);
    }
    // An inline image is handed over as such; so is every other one, so that the writer never looks for
    // the image's own stream by reference. (The writer masks no inline image at level 2 in colour either.)
    PSOutputDev::drawImage(state, ref, &gray, width, height, &samples, interpolate, nullptr, true);
}

void GrayPSOutputDev::drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                                      GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr, int maskWidth,
                                      int maskHeight, bool maskInvert, bool maskInterpolate) {
    if (is_gray(colorMap))
        return PSOutputDev::drawMaskedImage(state, ref, str, width, height, colorMap, interpolate, maskStr, maskWidth,
                                            maskHeight, maskInvert, maskInterpolate);
    ImageRows gray(ImageRows::Kind::Gray, str, width, height, colorMap, nullptr);
    Object decode(objNull);
    GfxImageColorMap samples(8, &decode, new GfxDeviceGrayColorSpace());
    PSOutputDev::drawMaskedImage(state, ref, &gray, width, height, &samples, interpolate, maskStr, maskWidth,
                                 maskHeight, maskInvert, maskInterpolate);
}

}  // namespace ostrel::internal
