// Running one video effect, transition or generator plug-in on one output frame: the frames
// become surfaces of the host, the plug-in gets its quality, frame information, parameters and
// progress, runs, and an output that had to be converted for it is copied back.
#include <cmath>
#include <cstring>

#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/vfx/vfx_internal.h"

namespace {

// The caller's 64-byte frame format record: only the frame rate and the pixel aspect are read.
struct FrameFormat {
    DWORD size;
    DWORD format;
    DWORD zero;
    DWORD fieldOrder;
    // The four DWORDs before it take 16 bytes, so the two doubles sit at offsets 16 and 24 without
    // padding. Each memcpy into this struct takes sizeof, 32 bytes, which is the first half of the
    // record. Reordering or resizing a field would shift what is read.
    double frameRate;
    double pixelAspect;
};

// A slot without a header counts as absent, just like a null slot. The pixel pointer is not looked
// at here.
bool HasImage(const tKWVIDEOIMAGESLOT* slot) {
    return slot && slot->header;
}

// An explicit rectangle is returned as it stands, in whatever unit the caller uses. Otherwise the
// whole image is covered, in Q14 units when subpixel is set, so that both cases can go through the
// same conversion later. The height loses its sign because a top-down DIB has a negative biHeight.
RECT ImageRect(const tKWVIDEOIMAGESLOT* slot, BOOL subpixel) {
    if (slot->rect) return *slot->rect;
    const LONG w = slot->header->biWidth;
    const LONG h = slot->header->biHeight < 0 ? -slot->header->biHeight : slot->header->biHeight;
    if (subpixel) return RECT{0, 0, w * KWQ14_ONE, h * KWQ14_ONE};
    return RECT{0, 0, w, h};
}

// Whole pixels of a Q14 rectangle: left and top down, right and bottom up.
RECT SubpixelRectToPixels(const RECT& r) {
    // Rounding outward keeps partly covered pixels: left 24576 is 1.5 and becomes 1, right 40960
    // is 2.5 and becomes 3. The factor is a power of two, so whole pixels convert exactly and do
    // not grow by one.
    constexpr double k = 1.0 / 16384.0;
    return RECT{LONG(std::floor(r.left * k)), LONG(std::floor(r.top * k)), LONG(std::ceil(r.right * k)),
                LONG(std::ceil(r.bottom * k))};
}

// Frame information is optional: a surface that lacks the interface is skipped silently and the
// run goes on. The slot itself must not be null, since its time is read unconditionally.
void KwVideoPlugin_SetSurfaceFrameInfo(IDXSurface* surface, const tKWVIDEOIMAGESLOT* slot) {
    IKwVideoFrameInfo* info = nullptr;
    if (!surface || FAILED(kwvfx::Query(surface, IID_IKwVideoFrameInfo, &info))) return;
    tKWVIDEOFRAMEINFO fi{1.0, 0.0, slot->time};
    if (slot->frameFormat) {
        FrameFormat f{};
        // Copying into a local reads the record without relying on its alignment or declared type.
        std::memcpy(&f, slot->frameFormat, sizeof f);
        fi.pixelAspect = f.pixelAspect;
        fi.frameRate = f.frameRate;
    }
    info->SetFrameInfo(&fi, sizeof fi);
    info->Release();
}

// The hint goes to the plug-in, not to a surface, and one without this interface simply runs
// without it.
void KwVideoPlugin_SetQuality(IUnknown* transform, DWORD flags) {
    IKwVideoEffectInfo* info = nullptr;
    if (FAILED(kwvfx::Query(transform, IID_IKwVideoEffectInfo, &info))) return;
    info->SetQuality(KwVideoPlugin_QualityValue(flags));
    info->Release();
}

// With the flag cleared, the transform replaces the output pixels instead of blending with what
// the frame already holds. The other flags are kept. The run functions call this between Setup and
// Execute.
void KwVideoPlugin_ClearBlendFlag(IDXTransform* t) {
    DWORD flags = 0;
    if (SUCCEEDED(t->GetMiscFlags(&flags))) t->SetMiscFlags(flags & ~DXTMF_BLEND_WITH_OUTPUT);
}

// The surface's copy has the whole output's size: the rectangle (whole pixels) addresses the
// result in both.
HRESULT CopyBack(IDXSurface* out, const tKWVIDEOIMAGESLOT* slot, const RECT* rect, HRESULT executed) {
    // When the surface has no DIB of its own there is nothing to copy, and the result of Execute
    // passes through unchanged, including success codes other than S_OK. Otherwise the result of
    // the copy replaces it, so a failed copy fails the whole run.
    if (!KwDXSurface_OwnsDib(out)) return executed;
    return KwDibCopy(const_cast<BITMAPINFOHEADER*>(slot->header), slot->bits, rect, slot->stride,
                     KwDXSurface_GetDib(out), nullptr, rect, 0, 3);
}

// The output's pixel type alone decides, and the run functions pass the same flag for the input
// surfaces too.
int FloatFlag(const tKWVIDEOIMAGESLOT* output) {
    return KwGetPixelType(output->header) == KWPT_RGBAFLOAT ? 1 : 0;
}

// Automation: the element's keyframes (plain) or the caller's two blocks (cooked).
struct Automation {
    // The pointers here are borrowed: the struct releases nothing, so the caller's element, blend
    // interface and blocks must outlive the run.
    tKWVIDEOFILTERCACHE* element = nullptr;
    KWNANOTIME frameTime = 0, start = 0, length = KWVIDEO_UNBOUNDED;
    IKwVideoParamBlend* blend = nullptr;
    ULONG sizeA = 0, sizeB = 0;
    const void* a = nullptr;
    const void* b = nullptr;
    double factor = 0.0;
    bool cooked = false;

    // Without a blend interface nothing is set and the plug-in keeps the parameters it has. The
    // run functions call this after Setup and before Execute, so that the values count for this
    // frame.
    void Apply() const {
        if (!blend) return;
        if (cooked) KwVideoPlugin_ApplyCookedParams(blend, a, sizeA, b, sizeB, factor);
        else KwVideoPlugin_ApplyKeyframes(blend, element, frameTime, start, length);
    }
};

// A plug-in that draws by itself (no effect interface): it gets its state and runs into the output.
HRESULT RunGenerator(const tKWVIDEOIMAGESLOT* output, IUnknown* transform, const Automation& automation,
                     double progress, DWORD quality, HRESULT last) {
    // The last argument carries the failure that made RunFilter turn to this path.
    if (!transform) return FAILED(last) ? last : E_POINTER;
    // Only the presence of the surface interface matters: it marks a plug-in that draws by itself,
    // so the pointer is released at once. If it is missing, this query's error is returned in
    // place of the one that led here.
    IDXSurface* procedural = nullptr;
    HRESULT hr = kwvfx::Query(transform, IID_IDXSurface, &procedural);
    if (FAILED(hr)) return hr;
    procedural->Release();
    IDXTransform* t = nullptr;
    hr = kwvfx::Query(transform, IID_IDXTransform, &t);
    if (FAILED(hr)) return hr;
    IDXSurface* out = nullptr;
    // The null rectangle means that a generator works on the whole output; the slot's own
    // rectangle plays no part on this path, nor in the copy back below.
    hr = KwDXSurface_CreateFromDib(const_cast<BITMAPINFOHEADER*>(output->header), output->bits, nullptr,
                                   output->stride, FloatFlag(output), &out);
    if (SUCCEEDED(hr)) {
        IKwVideoGenerator* generator = nullptr;
        if (SUCCEEDED(kwvfx::Query(transform, IID_IKwVideoGenerator, &generator))) {
            // The rate stays 1.0 when the slot has no format record.
            double rate = 1.0;
            if (output->frameFormat) {
                FrameFormat f{};
                std::memcpy(&f, output->frameFormat, sizeof f);
                rate = f.frameRate;
            }
            generator->SetGeneratorState(progress, output->time, rate);
            generator->Release();
        }
        KwVideoPlugin_SetSurfaceFrameInfo(out, output);
        KwVideoPlugin_SetQuality(transform, quality);
        IUnknown* outputs[1] = {out};
        hr = t->Setup(nullptr, 0, outputs, 1, 0);
        if (SUCCEEDED(hr)) {
            KwVideoPlugin_ClearBlendFlag(t);
            automation.Apply();
            hr = t->Execute(nullptr, nullptr, nullptr);
            if (SUCCEEDED(hr)) hr = CopyBack(out, output, nullptr, hr);
        }
        // The surface may be let go only after CopyBack, which reads the DIB it holds.
        out->Release();
    }
    t->Release();
    return hr;
}

// Runs an effect with one input or none. Rectangles are first brought to whole pixels, then
// surfaces are made, the plug-in is prepared, executed and its output copied back. A plug-in
// without the effect interface is handed to RunGenerator.
HRESULT RunFilter(const tKWVIDEOIMAGESLOT* output, const tKWVIDEOIMAGESLOT* input, IUnknown* factorySource,
                  IUnknown* transform, const Automation& automation, double progress, BOOL subpixel, DWORD quality) {
    if (!transform || !HasImage(output)) return E_POINTER;
    const bool hasInput = HasImage(input);
    RECT outRect = ImageRect(output, subpixel);
    RECT inRect = hasInput ? ImageRect(input, subpixel) : RECT{};
    if (subpixel) {
        outRect = SubpixelRectToPixels(outRect);
        if (hasInput) inRect = SubpixelRectToPixels(inRect);
    }
    const int floatFlag = FloatFlag(output);
    IDXSurfaceFactory* surfaces = nullptr;
    IDXEffect* effect = nullptr;
    // A null factory source counts as a failure here, so it also leads to the generator path, even
    // for a plug-in that has the effect interface.
    HRESULT hr = factorySource ? kwvfx::Query(factorySource, IID_IDXSurfaceFactory, &surfaces) : E_POINTER;
    if (SUCCEEDED(hr)) hr = kwvfx::Query(transform, IID_IDXEffect, &effect);
    if (FAILED(hr)) {
        // The effect query is the last step that can fail, so the factory interface is the only
        // reference that may be held at this point.
        kwvfx::Release(surfaces);
        return RunGenerator(output, transform, automation, progress, quality, hr);
    }
    IDXTransform* t = nullptr;
    IDXSurface* out = nullptr;
    IDXSurface* in = nullptr;
    hr = kwvfx::Query(transform, IID_IDXTransform, &t);
    if (SUCCEEDED(hr))
        hr = KwDXSurface_CreateFromDib(const_cast<BITMAPINFOHEADER*>(output->header), output->bits, nullptr,
                                       output->stride, floatFlag, &out);
    // The input surface is limited to its rectangle, while the output surface spans the whole
    // frame. The placement below therefore has to say where the result lands.
    if (SUCCEEDED(hr) && hasInput)
        hr = KwDXSurface_CreateFromDib(const_cast<BITMAPINFOHEADER*>(input->header), input->bits, &inRect,
                                       input->stride, floatFlag, &in);
    if (SUCCEEDED(hr)) {
        DXVEC placement{};
        placement.eType = DXBT_DISCRETE;
        // For a Q14 output rectangle with left 163840 and top 81920, the result is placed at pixel
        // 10, 5.
        placement.u.D[0] = outRect.left;
        placement.u.D[1] = outRect.top;
        KwVideoPlugin_SetSurfaceFrameInfo(out, output);
        if (in) KwVideoPlugin_SetSurfaceFrameInfo(in, input);
        KwVideoPlugin_SetQuality(transform, quality);
        IUnknown* inputs[1] = {in};
        IUnknown* outputs[1] = {out};
        // Without an input, Setup gets a null list and a count of zero, and Execute below gets no
        // placement.
        hr = t->Setup(in ? inputs : nullptr, in ? 1 : 0, outputs, 1, 0);
        if (SUCCEEDED(hr)) {
            KwVideoPlugin_ClearBlendFlag(t);
            automation.Apply();
            effect->put_Progress(float(progress));
            hr = t->Execute(nullptr, nullptr, in ? &placement : nullptr);
            // outRect is used rather than the slot's rectangle, which may still be in Q14 units.
            // Without a slot rectangle, null is passed.
            if (SUCCEEDED(hr)) hr = CopyBack(out, output, output->rect ? &outRect : nullptr, hr);
        }
    }
    // Success and failure both end here; whatever was not reached is still null.
    kwvfx::Release(in);
    kwvfx::Release(out);
    kwvfx::Release(t);
    kwvfx::Release(effect);
    kwvfx::Release(surfaces);
    return hr;
}

// Unlike RunFilter, this needs both inputs and has no generator fallback: a missing interface is
// returned as an error. Rectangles are taken as whole pixels, with no Q14 conversion.
HRESULT RunTransition(const tKWVIDEOIMAGESLOT* output, const tKWVIDEOIMAGESLOT* inputA,
                      const tKWVIDEOIMAGESLOT* inputB, IUnknown* factorySource, IUnknown* transform,
                      const Automation& automation, double progress, DWORD quality) {
    if (!transform || !HasImage(output) || !HasImage(inputA) || !HasImage(inputB)) return E_POINTER;
    const int floatFlag = FloatFlag(output);
    IDXSurfaceFactory* surfaces = nullptr;
    IDXEffect* effect = nullptr;
    IDXTransform* t = nullptr;
    IDXSurface* out = nullptr;
    IDXSurface* a = nullptr;
    IDXSurface* b = nullptr;
    HRESULT hr = factorySource ? kwvfx::Query(factorySource, IID_IDXSurfaceFactory, &surfaces) : E_POINTER;
    if (SUCCEEDED(hr)) hr = kwvfx::Query(transform, IID_IDXEffect, &effect);
    if (SUCCEEDED(hr)) hr = kwvfx::Query(transform, IID_IDXTransform, &t);
    if (SUCCEEDED(hr))
        hr = KwDXSurface_CreateFromDib(const_cast<BITMAPINFOHEADER*>(output->header), output->bits, nullptr,
                                       output->stride, floatFlag, &out);
    if (SUCCEEDED(hr))
        hr = KwDXSurface_CreateFromDib(const_cast<BITMAPINFOHEADER*>(inputA->header), inputA->bits, inputA->rect,
                                       inputA->stride, floatFlag, &a);
    if (SUCCEEDED(hr))
        hr = KwDXSurface_CreateFromDib(const_cast<BITMAPINFOHEADER*>(inputB->header), inputB->bits, inputB->rect,
                                       inputB->stride, floatFlag, &b);
    if (SUCCEEDED(hr)) {
        const LONG w = output->header->biWidth;
        const LONG h = output->header->biHeight < 0 ? -output->header->biHeight : output->header->biHeight;
        const RECT r = output->rect ? *output->rect : RECT{0, 0, w, h};
        DXVEC placement{};
        placement.eType = DXBT_DISCRETE;
        placement.u.D[0] = output->rect ? r.left : 0;
        placement.u.D[1] = output->rect ? r.top : 0;
        KwVideoPlugin_SetSurfaceFrameInfo(out, output);
        KwVideoPlugin_SetSurfaceFrameInfo(a, inputA);
        KwVideoPlugin_SetSurfaceFrameInfo(b, inputB);
        KwVideoPlugin_SetQuality(transform, quality);
        // The order matters: inputA is input 0 and inputB is input 1 for the plug-in.
        IUnknown* inputs[2] = {a, b};
        IUnknown* outputs[1] = {out};
        hr = t->Setup(inputs, 2, outputs, 1, 0);
        if (SUCCEEDED(hr)) {
            KwVideoPlugin_ClearBlendFlag(t);
            automation.Apply();
            effect->put_Progress(float(progress));
            // The clip keeps the transition inside the output rectangle. A rectangle of 10, 20,
            // 110, 80 gives x from 10 to 110 and y from 20 to 80, with the placement at 10, 20.
            // The last two dimensions, depth and time, are one unit thick.
            DXBNDS clip{};
            clip.eType = DXBT_DISCRETE;
            clip.u.D[0] = {r.left, r.right};
            clip.u.D[1] = {r.top, r.bottom};
            clip.u.D[2] = {0, 1};
            clip.u.D[3] = {0, 1};
            hr = t->Execute(nullptr, &clip, &placement);
            if (SUCCEEDED(hr)) hr = CopyBack(out, output, output->rect ? &r : nullptr, hr);
        }
    }
    kwvfx::Release(a);
    kwvfx::Release(b);
    kwvfx::Release(out);
    kwvfx::Release(t);
    kwvfx::Release(effect);
    kwvfx::Release(surfaces);
    return hr;
}

}  // namespace

// Only the low four bits choose: 0x12 gives 0.75 like 2, while 0 and 4 to 15 mean full quality.
double KwVideoPlugin_QualityValue(DWORD flags) {
    switch (flags & 0xF) {
        case 1:
            return 0.25;
        case 2:
            return 0.75;
        case 3:
            return 0.9;
        default:
            return 1.0;
    }
}

HRESULT KwVideoPlugin_ApplyFilterAutoCooked(const tKWVIDEOIMAGESLOT* output, const tKWVIDEOIMAGESLOT* input,
                                            IUnknown* surfaceFactorySource, IUnknown* transform,
                                            IKwVideoParamBlend* paramBlend, ULONG cbParamsA, const void* paramsA,
                                            ULONG cbParamsB, const void* paramsB, double blendFactor,
                                            double progress, BOOL subpixel, DWORD qualityFlags) {
    Automation automation;
    // In this mode Apply reads just the two blocks and the factor, so the element and the times
    // keep their defaults.
    automation.cooked = true;
    automation.blend = paramBlend;
    automation.a = paramsA;
    automation.sizeA = cbParamsA;
    automation.b = paramsB;
    automation.sizeB = cbParamsB;
    automation.factor = blendFactor;
    return RunFilter(output, input, surfaceFactorySource, transform, automation, progress, subpixel, qualityFlags);
}

HRESULT KwVideoPlugin_ApplyTransitionCooked(const tKWVIDEOIMAGESLOT* output, const tKWVIDEOIMAGESLOT* inputA,
                                            const tKWVIDEOIMAGESLOT* inputB, IUnknown* surfaceFactorySource,
                                            IUnknown* transform, IKwVideoParamBlend* paramBlend, ULONG cbParamsA,
                                            const void* paramsA, ULONG cbParamsB, const void* paramsB,
                                            double blendFactor, double progress, DWORD qualityFlags) {
    Automation automation;
    automation.cooked = true;
    automation.blend = paramBlend;
    automation.a = paramsA;
    automation.sizeA = cbParamsA;
    automation.b = paramsB;
    automation.sizeB = cbParamsB;
    automation.factor = blendFactor;
    return RunTransition(output, inputA, inputB, surfaceFactorySource, transform, automation, progress,
                         qualityFlags);
}

HRESULT KwVideoPlugin_ApplyFilterAuto(const tKWVIDEOIMAGESLOT* output, const tKWVIDEOIMAGESLOT* input,
                                      tKWVIDEOFILTERCACHE* element, IUnknown* hostFactory, double progress,
                                      BOOL subpixel, KWNANOTIME effectStart, KWNANOTIME effectLength,
                                      DWORD qualityFlags) {
    if (!element || !element->transform) return E_POINTER;
    IUnknown* made = nullptr;
    if (!hostFactory) {
        // A failure to create the host is not returned here: hostFactory stays null and RunFilter
        // then tries the plug-in as a generator.
        if (SUCCEEDED(KwVideoPlugin_CreateInstance(&made))) hostFactory = made;
    }
    Automation automation;
    automation.element = element;
    automation.blend = element->blend;
    // The output is checked only later, inside RunFilter, so a null one has to be survived here.
    automation.frameTime = output ? output->time : 0;
    automation.start = effectStart;
    automation.length = effectLength;
    const HRESULT hr =
        RunFilter(output, input, hostFactory, element->transform, automation, progress, subpixel, qualityFlags);
    // Only the host made here is released; one passed in stays the caller's.
    kwvfx::Release(made);
    return hr;
}

HRESULT KwVideoPlugin_ApplyTransition(const tKWVIDEOIMAGESLOT* output, const tKWVIDEOIMAGESLOT* inputA,
                                      const tKWVIDEOIMAGESLOT* inputB, tKWVIDEOFILTERCACHE* element,
                                      IUnknown* hostFactory, double progress, KWNANOTIME effectStart,
                                      KWNANOTIME effectLength, DWORD qualityFlags) {
    if (!element || !element->transform) return E_POINTER;
    IUnknown* made = nullptr;
    if (!hostFactory) {
        const HRESULT hr = KwVideoPlugin_CreateInstance(&made);
        // A transition cannot run without a factory source, so here the failure ends the call,
        // unlike in KwVideoPlugin_ApplyFilterAuto.
        if (FAILED(hr)) return hr;
        hostFactory = made;
    }
    Automation automation;
    automation.element = element;
    automation.blend = element->blend;
    automation.frameTime = output ? output->time : 0;
    automation.start = effectStart;
    automation.length = effectLength;
    const HRESULT hr = RunTransition(output, inputA, inputB, hostFactory, element->transform, automation, progress,
                                     qualityFlags);
    kwvfx::Release(made);
    return hr;
}
