// COM runtime of the platform layer: IUnknown and the standard interfaces (class factory,
// streams, persistence, Global Interface Table), apartment initialisation, in-process
// activation through the registry store, task memory, GUID text and memory streams.
// Interfaces are C++ abstract classes whose virtual functions follow the standard slot order,
// so objects made by any module (kernel, program, plug-in libraries) can be called by any other.
#pragma once

#include "platform/types.h"

// Declares a GUID constant in a header; every unit that includes it sees the same value.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_REMOTE_SERVER 0x10u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_DISABLE_OLE1DDE 0x4u
#define COINIT_SPEED_OVER_MEMORY 0x8u

#define STREAM_SEEK_SET 0u
#define STREAM_SEEK_CUR 1u
#define STREAM_SEEK_END 2u

#define STGC_DEFAULT 0u
#define STGC_OVERWRITE 1u
#define STGC_ONLYIFCURRENT 2u
#define STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE 4u
#define STGC_CONSOLIDATE 8u

#define STATFLAG_DEFAULT 0u
#define STATFLAG_NONAME 1u
#define STATFLAG_NOOPEN 2u

#define STGTY_STORAGE 1u
#define STGTY_STREAM 2u
#define STGTY_LOCKBYTES 3u
#define STGTY_PROPERTY 4u

#define STGM_READ 0x0u
#define STGM_WRITE 0x1u
#define STGM_READWRITE 0x2u

// The C library's <fcntl.h> has a LOCK_WRITE of its own (mandatory flock locks, never used
// here); the stream lock type takes the name.
#ifdef LOCK_WRITE
#undef LOCK_WRITE
#endif
#define LOCK_WRITE 1u
#define LOCK_EXCLUSIVE 2u
#define LOCK_ONLYONCE 4u

#define CHARS_IN_GUID 39

struct STATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

extern "C" {
PLATFORM_API extern const IID IID_IUnknown;
PLATFORM_API extern const IID IID_IClassFactory;
PLATFORM_API extern const IID IID_ISequentialStream;
PLATFORM_API extern const IID IID_IStream;
PLATFORM_API extern const IID IID_IPersist;
PLATFORM_API extern const IID IID_IPersistStream;
PLATFORM_API extern const IID IID_IGlobalInterfaceTable;
PLATFORM_API extern const CLSID CLSID_StdGlobalInterfaceTable;
PLATFORM_API extern const GUID GUID_NULL;
}
#define CLSID_NULL GUID_NULL
#define IID_NULL GUID_NULL

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};
using LPCLASSFACTORY = IClassFactory*;

struct ISequentialStream : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) = 0;
};

struct IStream : ISequentialStream {
    virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER newSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* destination, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                             ULARGE_INTEGER* written) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IStream** clone) = 0;
};
using LPSTREAM = IStream*;

struct IPersist : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) = 0;
};

struct IPersistStream : IPersist {
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStream* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) = 0;
};

// IPersistStream with a way to start an object fresh instead of loading it.
DEFINE_GUID(IID_IPersistStreamInit, 0x7FD52380, 0x4E07, 0x101B, 0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13);
struct IPersistStreamInit : IPersist {
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStream* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;
};

struct IGlobalInterfaceTable : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterInterfaceInGlobal(IUnknown* object, REFIID riid, DWORD* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE RevokeInterfaceFromGlobal(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** object) = 0;
};

// The entry points an in-process server library exports.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID clsid, REFIID riid, LPVOID* object);
using LPFNCANUNLOADNOW = HRESULT (*)();

extern "C" {
// Apartments. Counts are per thread; a second call in the same mode gives S_FALSE and must
// be balanced too; a call in the other mode gives RPC_E_CHANGED_MODE and counts nothing.
PLATFORM_API HRESULT CoInitialize(LPVOID reserved);
PLATFORM_API HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
PLATFORM_API void CoUninitialize();
PLATFORM_API HRESULT OleInitialize(LPVOID reserved);
PLATFORM_API void OleUninitialize();

// Activation: built-in classes first, then HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32.
PLATFORM_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID serverInfo, REFIID riid, LPVOID* object);
PLATFORM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, LPVOID* object);
// Unloads server libraries whose DllCanUnloadNow answers S_OK.
PLATFORM_API void CoFreeUnusedLibraries();
// Loads a server library by path (UTF-16). With autoFree the library is unloaded by
// CoFreeUnusedLibraries once its DllCanUnloadNow answers S_OK; otherwise only CoFreeLibrary
// unloads it. Null when the library cannot be loaded.
PLATFORM_API HINSTANCE CoLoadLibrary(LPOLESTR path, BOOL autoFree);
// Gives back a library of CoLoadLibrary at once (also one loaded with autoFree).
PLATFORM_API void CoFreeLibrary(HINSTANCE library);

// Task memory: blocks handed across module boundaries (strings of StringFromCLSID, ...).
PLATFORM_API LPVOID CoTaskMemAlloc(SIZE_T bytes);
PLATFORM_API LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes);
PLATFORM_API void CoTaskMemFree(LPVOID block);

// GUID text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
PLATFORM_API int StringFromGUID2(REFGUID guid, LPOLESTR text, int size);
PLATFORM_API HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
PLATFORM_API HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
PLATFORM_API HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
PLATFORM_API HRESULT IIDFromString(LPCOLESTR text, IID* iid);
PLATFORM_API HRESULT CoCreateGuid(GUID* guid);
// The same forms in UTF-8 for the kernel's registry and settings code. PlatformGuidToStringA
// needs 39 bytes and returns the characters written without the terminator, or 0 when the
// buffer is too small; PlatformGuidFromStringA accepts only the braced form.
PLATFORM_API int PlatformGuidToStringA(REFGUID guid, LPSTR text, int size);
PLATFORM_API HRESULT PlatformGuidFromStringA(LPCSTR text, GUID* guid);

// Streams over global memory. The stream's size starts as the block's size; writes grow the
// block (so a fixed block's handle may change: ask GetHGlobalFromStream). With deleteOnRelease
// the block is freed when the last stream on it (clones included) is released.
PLATFORM_API HRESULT CreateStreamOnHGlobal(HGLOBAL mem, BOOL deleteOnRelease, LPSTREAM* stream);
PLATFORM_API HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* mem);
// A class id as its 16 bytes, little-endian field by field.
PLATFORM_API HRESULT WriteClassStm(LPSTREAM stream, REFCLSID clsid);
PLATFORM_API HRESULT ReadClassStm(LPSTREAM stream, CLSID* clsid);
}
