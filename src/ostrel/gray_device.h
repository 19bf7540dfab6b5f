// The engine's PostScript device for the kit's gray levels (Level2Gray, Level3Gray), which the engine itself
// does not have: every colour a page sets, every image it draws and every page it rasterises reaches the
// engine's PostScript writer as DeviceGray, so that the job is written gray in one pass and at the level it
// asks for. Internal to ostrel: only the flat interface (xpdf_shim.cpp) makes one.
//
// What goes gray, and how:
// - fill and stroke colours of any space (RGB, CMYK, ICC, Lab, Separation, DeviceN, Indexed, the colours
//   under an uncoloured pattern) are set as DeviceGray with the engine's own gray of the colour;
// - images are handed to the writer as 8-bit DeviceGray samples made row by row from the image's own;
//   a colour key is kept: at level 3 as 12-bit samples whose key pixels have the one value no gray has,
//   at level 2 as a mask of the key pixels, which the writer turns into a clip; gray images pass as
//   they are;
// - axial and radial shadings are written as the same shadings in DeviceGray, their colour functions
//   replaced by one sampled function of the colours' gray; the other kinds are drawn by the page's
//   interpreter as fills, which go gray as any fill;
// - tiling patterns, Type 3 glyphs and annotations are drawn through this device, so they go gray alike;
// - a page the engine rasterises (transparency) is rasterised in gray.
// Stencil masks and text are painted with the current (gray) colour as they are.
#pragma once

#include <memory>
#include <vector>

#include <poppler/GfxState.h>
#include <poppler/PSOutputDev.h>

namespace ostrel::internal {

class GrayPSOutputDev final : public PSOutputDev {
public:
    GrayPSOutputDev(FoFiOutputFunc output, void* stream, PDFDoc* doc, const std::vector<int>& pages, PSOutMode mode,
                    int paper_width, int paper_height, PSOutCustomCodeCbk custom_code, void* custom_code_data,
                    PSLevel level);

    bool useShadedFills(int type) override { return type == 2 || type == 3; }
    bool axialShadedFill(GfxState* state, GfxAxialShading* shading, double tMin, double tMax) override;
    bool radialShadedFill(GfxState* state, GfxRadialShading* shading, double sMin, double sMax) override;

    void updateFillColorSpace(GfxState* state) override;
    void updateStrokeColorSpace(GfxState* state) override;
    void updateFillColor(GfxState* state) override;
    void updateStrokeColor(GfxState* state) override;

    void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                   bool interpolate, const int* maskColors, bool inlineImg) override;
    void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                         bool interpolate, Stream* maskStr, int maskWidth, int maskHeight, bool maskInvert,
                         bool maskInterpolate) override;

private:
    // The shading with the coordinates given, in DeviceGray; none when it cannot be made.
    std::unique_ptr<GfxShading> gray_shading(GfxState* state, GfxUnivariateShading* shading,
                                             const std::vector<double>& coords);

    PDFDoc* doc_;
    PSLevel level_;
    // What the writer is shown in place of the page's state when a colour is set: DeviceGray spaces, and
    // the gray of the page's colour.
    GfxState gray_;
};

}  // namespace ostrel::internal
