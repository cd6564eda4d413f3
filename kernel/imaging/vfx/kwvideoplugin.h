// Running one video effect, transition or generator plug-in on one output frame. The frame
// compositor calls only the "Cooked" entry points: it works out the keyframe automation itself
// and hands over the two parameter blocks and the blend factor. Any thread that owns the frames.
#pragma once

#include "kernel/foundation/smpte.h"
#include "kernel/imaging/kwimaging.h"

struct IUnknown;
struct IKwVideoParamBlend;

// One frame as the entry points take it: a packed DIB (bits null when they follow the header and
// colour table), an optional rectangle, a row stride (0 for the DIB's own), the caller's 64-byte
// frame format record (only its frame rate and pixel aspect are read) and the frame's time.
struct tKWVIDEOIMAGESLOT {
    const BITMAPINFOHEADER* header;
    void* bits;
    const RECT* rect;
    LONG stride;
    const void* frameFormat;
    KWNANOTIME time;
};

// A filter or generator: `input` null or with a null header means there is no input.
// `surfaceFactorySource` gives IDXSurfaceFactory (normally the kernel's host factory);
// `transform` is the plug-in's transform object; `paramBlend` may be null.
HRESULT KwVideoPlugin_ApplyFilterAutoCooked(const tKWVIDEOIMAGESLOT* output, const tKWVIDEOIMAGESLOT* input,
                                            IUnknown* surfaceFactorySource, IUnknown* transform,
                                            IKwVideoParamBlend* paramBlend, ULONG cbParamsA, const void* paramsA,
                                            ULONG cbParamsB, const void* paramsB, double blendFactor,
                                            double progress, BOOL subpixel, DWORD qualityFlags);

// A transition from `inputA` to `inputB`; rectangles are used as given.
HRESULT KwVideoPlugin_ApplyTransitionCooked(const tKWVIDEOIMAGESLOT* output, const tKWVIDEOIMAGESLOT* inputA,
                                            const tKWVIDEOIMAGESLOT* inputB, IUnknown* surfaceFactorySource,
                                            IUnknown* transform, IKwVideoParamBlend* paramBlend, ULONG cbParamsA,
                                            const void* paramsA, ULONG cbParamsB, const void* paramsB,
                                            double blendFactor, double progress, DWORD qualityFlags);

// ---- The plug-in host: site objects, keyframes, discovery, filter caches ----------------------

#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/metric.h"
#include "kernel/imaging/vfx/kwvfxiface.h"
#include "kernel/plugins/dshow.h"
#include "platform/proppage.h"

// --- the host's site objects ---

// A new host transform factory (answering IID_IKwDXTransformFactory), one reference.
KWAPI HRESULT KwVideoPlugin_CreateInstance(IUnknown** out);
// Wraps a DIB as a surface: 8-bit ARGB (floatFlag other than 1) or float RGBA. A frame of
// another pixel type is converted into a copy the surface owns (the rect's size).
KWAPI HRESULT KwDXSurface_CreateFromDib(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride,
                                        int floatFlag, IDXSurface** out);
KWAPI BITMAPINFOHEADER* KwDXSurface_GetDib(IDXSurface* surface);
KWAPI BOOL KwDXSurface_OwnsDib(IDXSurface* surface);

// --- plain apply: automation worked out from a filter cache element ---

struct tKWVIDEOFILTERCACHE;
KWAPI HRESULT KwVideoPlugin_ApplyFilterAuto(const tKWVIDEOIMAGESLOT* output, const tKWVIDEOIMAGESLOT* input,
                                            tKWVIDEOFILTERCACHE* element, IUnknown* hostFactory, double progress,
                                            BOOL subpixel, KWNANOTIME effectStart, KWNANOTIME effectLength,
                                            DWORD qualityFlags);
KWAPI HRESULT KwVideoPlugin_ApplyTransition(const tKWVIDEOIMAGESLOT* output, const tKWVIDEOIMAGESLOT* inputA,
                                            const tKWVIDEOIMAGESLOT* inputB, tKWVIDEOFILTERCACHE* element,
                                            IUnknown* hostFactory, double progress, KWNANOTIME effectStart,
                                            KWNANOTIME effectLength, DWORD qualityFlags);
// The value a quality word selects (low four bits: 1 0.25, 2 0.75, 3 0.9, else 1.0).
KWAPI double KwVideoPlugin_QualityValue(DWORD qualityFlags);

// --- keyframes ---

// A length that does not clamp.
constexpr KWNANOTIME KWVIDEO_UNBOUNDED = -1;
// Curve types: 0 linear, 1 hold, 2 slow, 3 fast, 4 smooth; 7 (insert only) the previous one's.
constexpr DWORD KWVKF_CURVE_PREVIOUS = 7;

struct tKWVIDEOKEYFRAME {
    KWNANOTIME time;
    DWORD reserved1[2];
    DWORD size;
    BYTE* block;  // locked moveable global block, owned
    DWORD curve;
    DWORD reserved2;
    DWORD flags;
    DWORD reserved3;
};

KWAPI LONG KwVideoKeyframe_Find(tKWVIDEOFILTERCACHE* element, tKWVIDEOKEYFRAME** out, KWNANOTIME time,
                                KWNANOTIME length);
KWAPI LONG KwVideoKeyframe_FindNeighbors(tKWVIDEOFILTERCACHE* element, LONG* previous, LONG* next, KWNANOTIME time);
KWAPI HRESULT KwVideoKeyframe_Insert(tKWVIDEOFILTERCACHE* element, KWNANOTIME time, DWORD curve, DWORD flags,
                                     IStream* source, const void* data, DWORD size, LONG* outIndex);
KWAPI LONG KwVideoKeyframe_InsertSmart(tKWVIDEOFILTERCACHE* element, KWNANOTIME time, KWNANOTIME length);
KWAPI HRESULT KwVideoKeyframe_GetValueAt(tKWVIDEOFILTERCACHE* element, IStream* out, KWNANOTIME time,
                                         KWNANOTIME length);
KWAPI void KwVideoKeyframe_SetTransformParam(tKWVIDEOFILTERCACHE* element, KWNANOTIME time, KWNANOTIME length);
KWAPI DWORD KwVideoKeyframe_SetDefaultKeyframeType(DWORD type);
KWAPI double KwVideoKeyframe_Factor(KWNANOTIME time, KWNANOTIME start, KWNANOTIME interval, DWORD curve);
KWAPI LONGLONG KwVideoKeyframe_TimeToFrames(KWNANOTIME time, double rate);
KWAPI KWNANOTIME KwVideoKeyframe_FramesToTime(LONGLONG frames, double rate);
KWAPI KWNANOTIME KwVideoKeyframe_SnapToFrame(KWNANOTIME time, double rate);
// The caller frees both blocks (GlobalUnlock and GlobalFree of GlobalHandle). Out of memory:
// E_OUTOFMEMORY with the out words cleared.
KWAPI HRESULT KwVideoPlugin_GetAutomationParamsAt(void** blockA, ULONG* sizeA, void** blockB, ULONG* sizeB,
                                                  double* factor, tKWVIDEOFILTERCACHE* element, KWNANOTIME time,
                                                  KWNANOTIME effectStart, KWNANOTIME length, double frameRate);

// --- discovery and the plug-in cache ---

struct tKWVIDEOPLUGININFO {
    CLSID clsid;
    DWORD kind;  // 1 generator or in-place, 2 filter, 5 transition, 11 procedural surface, 12
    DWORD inputsMax;
    DWORD inputsMin;
    DWORD capabilities;
    DWORD word2;
    DWORD word3;
    char name[260];
    DWORD flags;  // bit 0: renamed since the previous cache
};
static_assert(sizeof(tKWVIDEOPLUGININFO) == 304, "a cache record is 304 bytes");

// The plug-in list, from the settings cache when it is current, else from a scan that
// rewrites it. FALSE only when the cache cannot be opened; *list stays null when no list was made.
KWAPI BOOL KwVideoPlugin_EnumeratePlugins(tKWLIST** list, BOOL infoOnly);
KWAPI BOOL KwVideoPlugin_SmartEnum(tKWLIST** list, HKWMETRIC cache, BOOL forceRescan, BOOL infoOnly);
// Start-up: the folder of the plug-in adapters the program brings (servers that register the
// plug-ins of another plug-in standard as video plug-ins). Each registers itself (under the
// fault guard) before the next enumeration. Only a folder of the program's own that nobody
// else may write into is taken (E_ACCESSDENIED otherwise); a missing folder is no adapter.
KWAPI HRESULT KwVideoPlugin_InstallDiscovery(const char* adapterFolder);
// Non-shared mode: the plug-in libraries of one folder (of the program's own folders, never a
// world-writable one) are loaded by the kernel itself; null folder ends the mode.
KWAPI HRESULT KwVideoPlugin_SetToNonSharedMode(const char* folder, HKWMETRIC parent, BOOL exclusive);
KWAPI HRESULT KwCoCreateInstanceFromObjectMap(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                                              void** out, tKWLIST* map);
KWAPI HRESULT KwVideoPlugin_CreateTransform(IUnknown** out, IUnknown* hostFactory, const CLSID* clsid);
KWAPI HRESULT KwVideoPlugin_GetInterface(REFIID riid, void** out, IUnknown* object);
KWAPI HRESULT KwVideoPlugin_SetDescription(const char* text, int length, REFCLSID clsid);
// True when the class is in the enumerated video plug-in list (the only classes a project may
// make). Reads the cache; a class of the non-shared folder counts too.
KWAPI BOOL KwVideoPlugin_IsKnownClass(REFCLSID clsid);

// --- filter cache elements ---

struct tKWVFXVIEW {
    CAUUID pages;
    IUnknown* object;
    HWND parent;
    DWORD unused[3];
    IPropertyPageSite* site;
    IPropertyPage* page;
    BOOL shown;
    PROPPAGEINFO info;
};

struct tKWGUIDTRANSLATIONTABLE {
    GUID from;
    GUID to;
};

struct tKWVIDEOFILTERCACHE {
    CLSID clsid;
    IUnknown* transform;
    IKwVideoParamBlend* blend;
    IUnknown* other;
    tKWVFXVIEW view;
    tKWLIST* keyframes;
    DWORD reserved;
    KWNANOTIME currentTime;
    LONG cookie;
    DWORD type;
    DWORD flags;
    DWORD count;

    // Rebuilds one element from the stream and appends it to *list (made when null).
    KWAPI static HRESULT Create(IStream* stream, DWORD unused, tKWLIST** list, const tKWGUIDTRANSLATIONTABLE* table,
                                LONG tableLength, CLSID* outClsid);
    KWAPI HRESULT Persist(IStream* stream, DWORD unused);
};

// A short or failed read of a stream.
constexpr HRESULT KWVFX_E_READFAULT = static_cast<HRESULT>(0x8004E008u);

KWAPI HRESULT KwVideoPlugin_CreateCacheList(tKWLIST** out);
KWAPI void KwVideoPlugin_DestroyCacheList(tKWLIST* list);
KWAPI HRESULT KwVideoPlugin_DestroyCacheElem(tKWLIST* list, REFCLSID clsid);
KWAPI HRESULT KwVideoFilterCache_Init(tKWVIDEOFILTERCACHE* element, REFCLSID clsid, DWORD type,
                                      IUnknown* hostFactory, DWORD flags, DWORD count);
KWAPI HRESULT KwVideoFilterCache_UnInit(tKWVIDEOFILTERCACHE* element);
KWAPI HRESULT KwVideoFilterCache_InitView(tKWVIDEOFILTERCACHE* element, DWORD unused, HWND parent, DWORD unused2);
KWAPI void KwVideoFilterCache_UnInitView(tKWVIDEOFILTERCACHE* element);
KWAPI LONG KwVideoFilterCache_CreateNewCookie(tKWLIST* list);
KWAPI LONG KwVideoFilterCache_TranslateGuid(const tKWGUIDTRANSLATIONTABLE* table, LONG length, GUID* id);
KWAPI void KwVfxView_ShowPropPage(tKWVFXVIEW* view);
KWAPI void KwVfxView_HidePropPage(tKWVFXVIEW* view);
KWAPI HRESULT KwVideoPlugin_GetPropPagesIDs(CAUUID* out, IUnknown* object);

// A whole cache list in a stream: the element count, then each element as Persist writes it.
// Reading rebuilds every element it can; an element whose plug-in is missing is stepped over
// (its class id reported through `missing` when given) and the rest still load. A stream too
// short for what it claims gives KWVFX_E_READFAULT and no list.
KWAPI HRESULT KwVideoPlugin_PersistCacheList(tKWLIST* list, IStream* stream);
KWAPI HRESULT KwVideoPlugin_LoadCacheList(IStream* stream, tKWLIST** list, const tKWGUIDTRANSLATIONTABLE* table,
                                          LONG tableLength, LONG* missing);
