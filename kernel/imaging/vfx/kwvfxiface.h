// The interfaces between the kernel's video plug-in host and the plug-ins that know it, beside
// the platform's image-transform interfaces: the description and quality interface, keyframe
// blending, generator state, a surface's frame information, the float-sample lock pointers and
// the host's own ids. Header only: plug-in libraries include it without linking the kernel.
#pragma once

#include "platform/dxtrans.h"

// The host's own transform factory id (same operations as IDXTransformFactory).
DEFINE_GUID(IID_IKwDXTransformFactory, 0x8A1693F9, 0x4830, 0x11D2, 0x95, 0xC6, 0x00, 0xC0, 0x4F, 0x8E, 0xDC, 0x2D);
DEFINE_GUID(IID_IKwVideoFrameInfo, 0x709BA0D6, 0xF965, 0x11D1, 0x9A, 0xA9, 0x00, 0xA0, 0xC9, 0x9B, 0x12, 0xC5);
DEFINE_GUID(IID_IKwDXFloatReadPtr, 0xEC385924, 0x2D38, 0x11D2, 0x99, 0xD3, 0x00, 0xC0, 0x4F, 0x8E, 0xDC, 0x2D);
DEFINE_GUID(IID_IKwDXFloatReadWritePtr, 0xEC385927, 0x2D38, 0x11D2, 0x99, 0xD3, 0x00, 0xC0, 0x4F, 0x8E, 0xDC, 0x2D);
// Pixel format of float RGBA surfaces.
DEFINE_GUID(KWDXFMT_RGBAFLOAT, 0xEC385932, 0x2D38, 0x11D2, 0x99, 0xD3, 0x00, 0xC0, 0x4F, 0x8E, 0xDC, 0x2D);
DEFINE_GUID(IID_IKwVideoEffectInfo, 0x709BA0D3, 0xF965, 0x11D1, 0x9A, 0xA9, 0x00, 0xA0, 0xC9, 0x9B, 0x12, 0xC5);
DEFINE_GUID(IID_IKwVideoParamBlend, 0x8D506FC4, 0x9541, 0x11D2, 0x96, 0x01, 0x00, 0xC0, 0x4F, 0x8E, 0xDC, 0x2D);
DEFINE_GUID(IID_IKwVideoGenerator, 0x56A26895, 0xDF48, 0x47D2, 0xB8, 0xC6, 0xDF, 0xE8, 0xD4, 0xE7, 0x1E, 0x46);
// The image-transform component category that video plug-ins register under.
DEFINE_GUID(CATID_DXImageTransform, 0xC501EDBE, 0x9E70, 0x11D1, 0x90, 0x53, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D);

// What the host tells a surface about its frame (24 bytes).
struct tKWVIDEOFRAMEINFO {
    double pixelAspect;
    double frameRate;
    LONGLONG time;  // 100-ns units
};

// A plug-in's description (GetInfo): kind code (2 filter, 5 transition, 10, 11 procedural
// surface), input counts in words 4 and 5, capability flags in word 6.
struct tKWVIDEOEFFECTDESC {
    DWORD words[8];
};

struct IKwVideoFrameInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetFrameInfo(void* buffer, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFrameInfo(const void* buffer, ULONG size) = 0;
};

struct IKwVideoEffectInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetInfo(void* buffer, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetQuality(double quality) = 0;
};

struct IKwVideoParamBlend : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnableBlend(BOOL enable) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveParams(IStream* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadParams(IStream* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE BlendParams(IStream* out, IStream* a, IStream* b, double factor) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetKeyParams(IStream* a, IStream* b) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBlendFactor(double factor) = 0;
};

struct IKwVideoGenerator : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetGeneratorState(double progress, LONGLONG frameTime, double frameRate) = 0;
};

// A float sample: blue, green, red, alpha, nominally 0.0 to 1.0 (the layout of a float pixel).
struct KWDXFLOATSAMPLE {
    float blue;
    float green;
    float red;
    float alpha;
};

struct KWDXFLOATRECTDESC {
    KWDXFLOATSAMPLE* pSamples;
    BOOL bPremult;
    RECT rect;
    LONG lRowPadding;
};

// The float-sample lock pointers: the ARGB pointers' slots with float samples.
struct IKwDXFloatReadPtr : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetSurface(REFIID riid, void** surface) = 0;
    virtual DXSAMPLEFORMATENUM STDMETHODCALLTYPE GetNativeType(DXNATIVETYPEINFO* info) = 0;
    virtual void STDMETHODCALLTYPE Move(LONG samples) = 0;
    virtual void STDMETHODCALLTYPE MoveToRow(ULONG y) = 0;
    virtual void STDMETHODCALLTYPE MoveToXY(ULONG x, ULONG y) = 0;
    virtual ULONG STDMETHODCALLTYPE MoveAndGetRunInfo(ULONG row, const DXRUNINFO** info) = 0;
    virtual KWDXFLOATSAMPLE* STDMETHODCALLTYPE Unpack(KWDXFLOATSAMPLE* samples, ULONG count, BOOL move) = 0;
    virtual KWDXFLOATSAMPLE* STDMETHODCALLTYPE UnpackPremult(KWDXFLOATSAMPLE* samples, ULONG count, BOOL move) = 0;
    virtual void STDMETHODCALLTYPE UnpackRect(const KWDXFLOATRECTDESC* desc) = 0;
};

struct IKwDXFloatReadWritePtr : IKwDXFloatReadPtr {
    virtual void STDMETHODCALLTYPE PackAndMove(const KWDXFLOATSAMPLE* samples, ULONG count) = 0;
    virtual void STDMETHODCALLTYPE PackPremultAndMove(const KWDXFLOATSAMPLE* samples, ULONG count) = 0;
    virtual void STDMETHODCALLTYPE PackRect(const KWDXFLOATRECTDESC* desc) = 0;
    virtual void STDMETHODCALLTYPE CopyAndMoveBoth(KWDXFLOATSAMPLE* scratch, IKwDXFloatReadPtr* source, ULONG count,
                                                   BOOL opaque) = 0;
    virtual void STDMETHODCALLTYPE CopyRect(KWDXFLOATSAMPLE* scratch, const RECT* destination,
                                            IKwDXFloatReadPtr* source, const POINT* sourceOrigin, BOOL opaque) = 0;
    virtual void STDMETHODCALLTYPE FillAndMove(KWDXFLOATSAMPLE* scratch, KWDXFLOATSAMPLE sample, ULONG count,
                                               BOOL over) = 0;
    virtual void STDMETHODCALLTYPE FillRect(const RECT* rect, KWDXFLOATSAMPLE sample, BOOL over) = 0;
    virtual void STDMETHODCALLTYPE OverSample(const DXOVERSAMPLEDESC* desc) = 0;
    virtual void STDMETHODCALLTYPE OverArrayAndMove(KWDXFLOATSAMPLE* scratch, const KWDXFLOATSAMPLE* samples,
                                                    ULONG count) = 0;
};
