// Image transforms: the interfaces between a host and an image-transform plug-in (the
// transform, its effect progress, surfaces and their lock pointers, the surface factory, the
// task manager, the host's transform factory), the object-with-site interface, and the
// component category manager that lists the classes of a category. Declarations in the
// published slot order, so objects of any module (kernel, program, plug-in library) can call
// each other; the category manager is built into the layer (CoCreateInstance of
// CLSID_StdComponentCategoriesMgr), reading "Implemented Categories" of each class key in the
// registry store.
#pragma once

#include "platform/com.h"

// Lets a host run image effects that live in separately built plug-ins. The host obtains a
// transform from IDXTransformFactory, binds input and output surfaces with Setup, sets the point
// in the effect through IDXEffect, and calls Execute. The transform reaches pixels by locking an
// IDXSurface, which yields a read or read-write cursor, and may split its work into tasks for
// IDXTaskManager. ICatInformation finds candidate classes by category. Calls cross module
// boundaries through vtables, so the order of virtual methods, their parameters and the struct
// layouts are a binary contract.
struct IPropertyBag;
struct IErrorLog;

using CATID = GUID;
using REFCATID = const GUID&;

// QueryInterface compares these values across separately built modules, so one changed digit makes
// a plug-in refuse an interface it does support.
DEFINE_GUID(IID_IServiceProvider, 0x6D5140C1, 0x7436, 0x11CE, 0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA);
DEFINE_GUID(IID_IObjectWithSite, 0xFC4801A3, 0x2BA9, 0x11CF, 0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52);
DEFINE_GUID(IID_IDXBaseObject, 0x17B59B2B, 0x9CC8, 0x11D1, 0x90, 0x53, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D);
DEFINE_GUID(IID_IDXTransformFactory, 0x6A950B2B, 0xA971, 0x11D1, 0x81, 0xC8, 0x00, 0x00, 0xF8, 0x75, 0x57, 0xDB);
DEFINE_GUID(IID_IDXTransform, 0x30A5FB78, 0xE11F, 0x11D1, 0x90, 0x64, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D);
DEFINE_GUID(IID_IDXEffect, 0xE31FB81B, 0x1335, 0x11D1, 0x81, 0x89, 0x00, 0x00, 0xF8, 0x75, 0x57, 0xDB);
DEFINE_GUID(IID_IDXSurfaceFactory, 0x144946F5, 0xC4D4, 0x11D1, 0x81, 0xD1, 0x00, 0x00, 0xF8, 0x75, 0x57, 0xDB);
DEFINE_GUID(IID_IDXTaskManager, 0x254DBBC1, 0xF922, 0x11D0, 0x88, 0x3A, 0x3C, 0x8B, 0x00, 0xC1, 0x00, 0x00);
DEFINE_GUID(IID_IDXSurface, 0xB39FD73F, 0xE139, 0x11D1, 0x90, 0x65, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D);
DEFINE_GUID(IID_IDXARGBReadPtr, 0xEAAAC2D6, 0xC290, 0x11D1, 0x90, 0x5D, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D);
// Differs from IID_IDXARGBReadPtr only in the last digit of the first field (D7 against D6).
// Passed as riid to LockSurface, this is what asks for a cursor that can write.
DEFINE_GUID(IID_IDXARGBReadWritePtr, 0xEAAAC2D7, 0xC290, 0x11D1, 0x90, 0x5D, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D);
// Pixel formats: 32-bit ARGB and premultiplied 32-bit ARGB.
DEFINE_GUID(DDPF_ARGB32, 0x773C9AC0, 0x3274, 0x11D0, 0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01);
// Colour bytes are already scaled by alpha: white at alpha 128 is stored as 128, 128, 128, 128
// rather than 255, 255, 255, 128.
DEFINE_GUID(DDPF_PMARGB32, 0xBBF7D403, 0x143F, 0x11D1, 0xB5, 0x0A, 0x00, 0x00, 0xF8, 0x75, 0x6A, 0x10);

// The category manager and its interface.
DEFINE_GUID(CLSID_StdComponentCategoriesMgr, 0x0002E005, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);
DEFINE_GUID(IID_ICatInformation, 0x0002E013, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IEnumGUID, 0x0002E000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// The enumerator types are aliases of one interface, so they must share one IID; a second GUID
// here would make QueryInterface fail for the same object.
#define IID_IEnumCLSID IID_IEnumGUID

// Misc flags of a transform.
#define DXTMF_BLEND_WITH_OUTPUT 0x00000001u
// These are bits to be combined with OR, so a new flag needs an unused bit, not the next number.
#define DXTMF_DITHER_OUTPUT 0x00000002u
#define DXTMF_INPLACE_OPERATION 0x01000000u

// Sample formats (GetPixelFormat, GetNativeType).
using DXSAMPLEFORMATENUM = DWORD;
// Splits a format word: flags in the upper 16 bits, format number in the lower 16. For example
// 0x00060001 masked gives 0x00060000 (transparency and translucency), and the remaining 1 is
// DXPF_PMARGB32.
#define DXPF_FLAGSMASK 0xFFFF0000u
#define DXPF_NONPREMULT 0x00010000u
#define DXPF_TRANSPARENCY 0x00020000u
#define DXPF_TRANSLUCENCY 0x00040000u
#define DXPF_PMARGB32 1u

// Bounds and vectors: four dimensions (x, y, z, time), [Min, Max).
using DXBNDTYPE = DWORD;
// The value in eType tells the reader how to interpret the union of DXBNDS or DXVEC, so it must be
// set together with the numbers.
#define DXBT_DISCRETE 0u
#define DXBT_DISCRETE64 1u
#define DXBT_CONTINUOUS 2u
#define DXBT_CONTINUOUS64 3u

// Max is exclusive: Min 0 and Max 320 cover samples 0 to 319, the extent is Max - Min, and equal
// values mean an empty range.
struct DXDBND {
    LONG Min;
    LONG Max;
};
// Passed by pointer between modules, and in arrays by the MapBounds methods, so its size fixes the
// stride that both sides use.
struct DXBNDS {
    DXBNDTYPE eType;
    union {
        DXDBND D[4];
        // Keeps the union at 64 bytes, room for four pairs of 64-bit bounds, although D fills only
        // half of it. Removing it would change the size of DXBNDS and misplace the second element
        // of every array.
        LONGLONG pad[8];
    } u;
};
// Holds one position per dimension: D for discrete coordinates, F for continuous ones, as eType
// says. Reading the other member reinterprets the bits instead of converting the number.
struct DXVEC {
    DXBNDTYPE eType;
    union {
        LONG D[4];
        float F[4];
        // Widens the union to 32 bytes, enough for four 64-bit coordinates; D and F alone need 16.
        LONGLONG pad[4];
    } u;
};

// A sample: blue, green, red, alpha bytes (the memory order of a 32-bit pixel).
struct DXSAMPLE {
    // The field order is the pixel layout. On a little-endian machine the four bytes read as
    // 0xAARRGGBB, so opaque red is 00 00 FF FF in memory and 0xFFFF0000 as a word.
    BYTE Blue;
    BYTE Green;
    BYTE Red;
    BYTE Alpha;
};
using DXPMSAMPLE = DXSAMPLE;
using DXBASESAMPLE = DXSAMPLE;

// A run word: type in the low 2 bits, count above.
using DXRUNINFO = ULONG;
// Take the type with word & 3 and the length with word >> 2. A run of 100 opaque samples is (100
// << 2) | 1 = 401.
#define DXRUNTYPE_CLEAR 0u
#define DXRUNTYPE_OPAQUE 1u
#define DXRUNTYPE_TRANS 2u
#define DXRUNTYPE_UNKNOWN 3u

// Describes the memory behind a lock for direct access: row y starts at pFirstByte + y * lPitch.
// The pitch counts bytes, not samples, and is signed.
struct DXNATIVETYPEINFO {
    BYTE* pCurrentData;
    BYTE* pFirstByte;
    LONG lPitch;
    DWORD dwColorKey;
};

// Describes a caller's sample buffer for UnpackRect and PackRect. The premultiplied and plain
// sample types are aliases of one struct, so bPremult is what tells them apart.
struct DXPACKEDRECTDESC {
    DXBASESAMPLE* pSamples;
    BOOL bPremult;
    RECT rect;
    // Counted in samples, added after each row to reach the next: a rectangle 100 wide in a buffer
    // 128 wide needs 28.
    LONG lRowPadding;
};

struct DXOVERSAMPLEDESC {
    POINT p;
    DXPMSAMPLE Color;
};

using PFNDXTASKPROC = void (*)(void* taskData, BOOL* continueProcessing);
using PFNDXAPCPROC = void (*)(DWORD_PTR completionData);
// One unit of work for ScheduleTasks. The data pointer is untyped and carries no ownership, so
// what it points to must outlive the task. A long task should keep checking the BOOL it is handed,
// since that is how it learns to stop early.
struct DXTMTASKINFO {
    PFNDXTASKPROC pfnTaskProc;
    void* pTaskData;
    PFNDXAPCPROC pfnCompletionAPC;
    DWORD_PTR dwCompletionData;
    // Groups tasks under one request so that TerminateRequest can end them together, without their
    // separate ids.
    const GUID* pRequestID;
};

struct IServiceProvider : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) = 0;
};

struct IObjectWithSite : IUnknown {
    // The object keeps a reference to its site until another is set. Passing null drops it, which
    // the host needs to do before teardown when the site also holds the object, or neither is
    // freed.
    virtual HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** site) = 0;
};

struct IDXBaseObject : IUnknown {
    // The id serves as a change stamp: keep the value, compare it later, and a difference means
    // cached results derived from the object are stale.
    virtual HRESULT STDMETHODCALLTYPE GetGenerationId(ULONG* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE IncrementGenerationId(BOOL refresh) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObjectSize(ULONG* size) = 0;
};

struct IDXTransform : IDXBaseObject {
    // Must succeed before Execute, because it binds the surfaces that Execute works on. Calling it
    // with no inputs and no outputs makes the transform let go of the surfaces it holds.
    virtual HRESULT STDMETHODCALLTYPE Setup(IUnknown* const* inputs, ULONG inputCount, IUnknown* const* outputs,
                                            ULONG outputCount, DWORD flags) = 0;
    // Null clipBounds means the whole output, and null placement means no offset. A host can run
    // it repeatedly after one Setup, changing only the progress in between.
    virtual HRESULT STDMETHODCALLTYPE Execute(const GUID* requestId, const DXBNDS* clipBounds,
                                              const DXVEC* placement) = 0;
    virtual HRESULT STDMETHODCALLTYPE MapBoundsIn2Out(const DXBNDS* inBounds, ULONG inCount, ULONG outIndex,
                                                      DXBNDS* outBounds) = 0;
    // The inverse of MapBoundsIn2Out: from a wanted output area it tells which part of one input
    // is needed.
    virtual HRESULT STDMETHODCALLTYPE MapBoundsOut2In(ULONG outIndex, const DXBNDS* outBounds, ULONG inIndex,
                                                      DXBNDS* inBounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMiscFlags(DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMiscFlags(DWORD* flags) = 0;
    // A caller walks index upwards from 0 until S_FALSE marks the end. S_FALSE passes SUCCEEDED,
    // so a loop testing only for failure would not stop.
    virtual HRESULT STDMETHODCALLTYPE GetInOutInfo(BOOL isOutput, ULONG index, DWORD* flags, GUID* ids, ULONG* idCount,
                                                   IUnknown** current) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetQuality(float quality) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetQuality(float* quality) = 0;
};

// The effect's scriptable properties; the first four slots are those of an automation object
// (not used by this system's hosts).
struct IDXEffect : IUnknown {
    // This slot and the next three hold places in the vtable. Without them get_Progress would move
    // from slot 8 to slot 4, counting from 0, and calls into a plug-in would land on the wrong
    // method.
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, void** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale,
                                                    LONG* ids) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(LONG id, REFIID riid, LCID locale, WORD flags, void* params,
                                             void* result, void* exception, UINT* argError) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Capabilities(LONG* capabilities) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Progress(float* progress) = 0;
    // Progress runs from 0 to 1, so frame 15 of a 30-frame transition is 0.5. It affects the next
    // Execute, so set it first.
    virtual HRESULT STDMETHODCALLTYPE put_Progress(float progress) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_StepResolution(float* step) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Duration(float* duration) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Duration(float duration) = 0;
};

struct IDXSurface : IDXBaseObject {
    virtual HRESULT STDMETHODCALLTYPE GetPixelFormat(GUID* formatId, DXSAMPLEFORMATENUM* sampleFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBounds(DXBNDS* bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatusFlags(DWORD* flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStatusFlags(DWORD flags) = 0;
    // The riid decides what comes back, a reading or a read-write cursor. The lock lasts as long
    // as that cursor, so releasing it is what unlocks the surface; a leaked reference leaves the
    // surface locked.
    virtual HRESULT STDMETHODCALLTYPE LockSurface(const DXBNDS* bounds, ULONG timeOut, DWORD flags, REFIID riid,
                                                  void** pointer, ULONG* generationId) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDirectDrawSurface(REFIID riid, void** surface) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetColorKey(DXSAMPLE* key) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetColorKey(DXSAMPLE key) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockSurfaceDC(const DXBNDS* bounds, ULONG timeOut, DWORD flags,
                                                    void** lock) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAppData(DWORD_PTR data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAppData(DWORD_PTR* data) = 0;
};

// A cursor over the locked area with a current position that its methods share, so results depend
// on the moves made before.
struct IDXARGBReadPtr : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetSurface(REFIID riid, void** surface) = 0;
    virtual DXSAMPLEFORMATENUM STDMETHODCALLTYPE GetNativeType(DXNATIVETYPEINFO* info) = 0;
    virtual void STDMETHODCALLTYPE Move(LONG samples) = 0;
    virtual void STDMETHODCALLTYPE MoveToRow(ULONG y) = 0;
    virtual void STDMETHODCALLTYPE MoveToXY(ULONG x, ULONG y) = 0;
    virtual ULONG STDMETHODCALLTYPE MoveAndGetRunInfo(ULONG row, const DXRUNINFO** info) = 0;
    // With move TRUE the cursor advances by count, ready for the next batch; with FALSE the same
    // samples can be read again.
    virtual DXSAMPLE* STDMETHODCALLTYPE Unpack(DXSAMPLE* samples, ULONG count, BOOL move) = 0;
    // Same buffer type as Unpack but colours come scaled by alpha, so red 200 at alpha 128 arrives
    // as about 100. The compiler cannot catch a mix-up of the two.
    virtual DXPMSAMPLE* STDMETHODCALLTYPE UnpackPremult(DXPMSAMPLE* samples, ULONG count, BOOL move) = 0;
    virtual void STDMETHODCALLTYPE UnpackRect(const DXPACKEDRECTDESC* desc) = 0;
};

// Derives from the reading cursor, so its read slots come first and it can also serve as the
// source of a copy.
struct IDXARGBReadWritePtr : IDXARGBReadPtr {
    virtual void STDMETHODCALLTYPE PackAndMove(const DXSAMPLE* samples, ULONG count) = 0;
    virtual void STDMETHODCALLTYPE PackPremultAndMove(const DXPMSAMPLE* samples, ULONG count) = 0;
    virtual void STDMETHODCALLTYPE PackRect(const DXPACKEDRECTDESC* desc) = 0;
    // Advances both this cursor and source by count, so successive calls continue along the row
    // without a separate Move.
    virtual void STDMETHODCALLTYPE CopyAndMoveBoth(DXBASESAMPLE* scratch, IDXARGBReadPtr* source, ULONG count,
                                                   BOOL opaque) = 0;
    virtual void STDMETHODCALLTYPE CopyRect(DXBASESAMPLE* scratch, const RECT* destination, IDXARGBReadPtr* source,
                                            const POINT* sourceOrigin, BOOL opaque) = 0;
    // With over TRUE the sample is blended onto what is there; with FALSE it replaces it. The
    // sample must be premultiplied in both cases.
    virtual void STDMETHODCALLTYPE FillAndMove(DXBASESAMPLE* scratch, DXPMSAMPLE sample, ULONG count, BOOL over) = 0;
    virtual void STDMETHODCALLTYPE FillRect(const RECT* rect, DXPMSAMPLE sample, BOOL over) = 0;
    virtual void STDMETHODCALLTYPE OverSample(const DXOVERSAMPLEDESC* desc) = 0;
    virtual void STDMETHODCALLTYPE OverArrayAndMove(DXBASESAMPLE* scratch, const DXPMSAMPLE* samples,
                                                    ULONG count) = 0;
};

struct IDXSurfaceFactory : IUnknown {
    // By COM's aggregation rule, a non-null outer requires riid to be IID_IUnknown.
    virtual HRESULT STDMETHODCALLTYPE CreateSurface(IUnknown* directDraw, const void* description,
                                                    const GUID* formatId, const DXBNDS* bounds, DWORD flags,
                                                    IUnknown* outer, REFIID riid, void** surface) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFromDDSurface(IUnknown* ddSurface, const GUID* formatId, DWORD flags,
                                                          IUnknown* outer, REFIID riid, void** surface) = 0;
    // The const here applies to the pointer, not to the characters, so a wide string literal does
    // not convert to this parameter without a cast.
    virtual HRESULT STDMETHODCALLTYPE LoadImage(const LPWSTR fileName, IUnknown* directDraw, const void* description,
                                                const GUID* formatId, REFIID riid, void** surface) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadImageFromStream(IStream* stream, IUnknown* directDraw,
                                                          const void* description, const GUID* formatId, REFIID riid,
                                                          void** surface) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopySurfaceToNewFormat(IDXSurface* source, IUnknown* directDraw,
                                                             const void* description, const GUID* formatId,
                                                             IDXSurface** copy) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateD3DRMTexture(IDXSurface* source, IUnknown* directDraw, IUnknown* d3drm,
                                                         REFIID riid, void** texture) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveToStream(IDXSurface* surface, IStream* stream) = 0;
};

struct IDXTaskManager : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryNumProcessors(ULONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetThreadPoolSize(ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetThreadPoolSize(ULONG* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetConcurrencyLimit(ULONG limit) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConcurrencyLimit(ULONG* limit) = 0;
    // The three arrays run in parallel, with count entries each. Keep the returned taskIds, since
    // TerminateTasks identifies its targets by them.
    virtual HRESULT STDMETHODCALLTYPE ScheduleTasks(DXTMTASKINFO* tasks, HANDLE* events, DWORD* taskIds, ULONG count,
                                                    ULONG waitPeriod) = 0;
    virtual HRESULT STDMETHODCALLTYPE TerminateTasks(DWORD* taskIds, ULONG count, ULONG timeOut) = 0;
    // Despite its REFIID type, this is the GUID that pRequestID pointed to, not an interface id.
    virtual HRESULT STDMETHODCALLTYPE TerminateRequest(REFIID requestId, ULONG timeOut) = 0;
};

struct IDXTransformFactory : IServiceProvider {
    // A weak registration holds no reference, which avoids a cycle when the service object owns
    // the factory; the object must then stay alive for as long as it is registered.
    virtual HRESULT STDMETHODCALLTYPE SetService(REFGUID service, IUnknown* object, BOOL weak) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateTransform(IUnknown** inputs, ULONG inputCount, IUnknown** outputs,
                                                      ULONG outputCount, IPropertyBag* properties, IErrorLog* log,
                                                      REFCLSID clsid, REFIID riid, void** transform) = 0;
    // For a transform that already exists; CreateTransform makes one from its clsid first.
    virtual HRESULT STDMETHODCALLTYPE InitializeTransform(IDXTransform* transform, IUnknown** inputs,
                                                          ULONG inputCount, IUnknown** outputs, ULONG outputCount,
                                                          IPropertyBag* properties, IErrorLog* log) = 0;
};

struct IEnumGUID : IUnknown {
    // Returns S_OK only when count items were delivered. With 5 items, asking for 3 twice gives 3
    // with S_OK, then 2 with S_FALSE, so the last batch must still be processed.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, GUID* items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumGUID** clone) = 0;
};
using IEnumCLSID = IEnumGUID;
using IEnumCATID = IEnumGUID;

struct ICatInformation : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumCategories(LCID locale, IUnknown** categories) = 0;
    // The text is allocated for the caller, who frees it with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetCategoryDesc(REFCATID category, LCID locale, LPWSTR* description) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumClassesOfCategories(ULONG implementedCount, const CATID* implemented,
                                                              ULONG requiredCount, const CATID* required,
                                                              IEnumCLSID** classes) = 0;
    // A negative answer is S_FALSE, which SUCCEEDED accepts, so compare the result with S_OK.
    virtual HRESULT STDMETHODCALLTYPE IsClassOfCategories(REFCLSID clsid, ULONG implementedCount,
                                                          const CATID* implemented, ULONG requiredCount,
                                                          const CATID* required) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumImplCategoriesOfClass(REFCLSID clsid, IEnumCATID** categories) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumReqCategoriesOfClass(REFCLSID clsid, IEnumCATID** categories) = 0;
};
