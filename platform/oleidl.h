// OLE drag and drop as far as a drop target needs it: the data object with its formats and
// storage media, the drop target interface and its registration per window. Files dragged in
// from the desktop arrive as a data object that offers CF_HDROP in global memory (see
// platform/winsys.h for how the back ends deliver them).
#pragma once

#include "platform/clipboard.h"
#include "platform/com.h"
#include "platform/shellapi.h"

#define DROPEFFECT_NONE 0u
#define DROPEFFECT_COPY 1u
#define DROPEFFECT_MOVE 2u
#define DROPEFFECT_LINK 4u

#define DVASPECT_CONTENT 1u
#define TYMED_NULL 0u
#define TYMED_HGLOBAL 1u
#define TYMED_FILE 2u
#define TYMED_ISTREAM 4u

#define DRAGDROP_E_NOTREGISTERED static_cast<HRESULT>(0x80040100u)
#define DRAGDROP_E_ALREADYREGISTERED static_cast<HRESULT>(0x80040101u)
#define DRAGDROP_E_INVALIDHWND static_cast<HRESULT>(0x80040102u)
#define DV_E_FORMATETC static_cast<HRESULT>(0x80040064u)
#define DV_E_TYMED static_cast<HRESULT>(0x80040069u)

using CLIPFORMAT = WORD;

struct POINTL {
    LONG x;
    LONG y;
};

struct FORMATETC {
    CLIPFORMAT cfFormat;
    void* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};

struct STGMEDIUM {
    DWORD tymed;
    union {
        HGLOBAL hGlobal;
        IStream* pstm;
        LPOLESTR lpszFileName;
    };
    IUnknown* pUnkForRelease;
};

struct IDataObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IUnknown** enumerator) = 0;
    virtual HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* format, DWORD flags, IUnknown* sink, DWORD* connection) = 0;
    virtual HRESULT STDMETHODCALLTYPE DUnadvise(DWORD connection) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumDAdvise(IUnknown** enumerator) = 0;
};

struct IDropTarget : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) = 0;
    virtual HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL point, DWORD* effect) = 0;
    virtual HRESULT STDMETHODCALLTYPE DragLeave() = 0;
    virtual HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) = 0;
};

extern "C" {
PLATFORM_API extern const IID IID_IDataObject;
PLATFORM_API extern const IID IID_IDropTarget;
}

// One drop target per window; the window holds a reference until it is revoked.
PLATFORM_API HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target);
PLATFORM_API HRESULT RevokeDragDrop(HWND hwnd);
PLATFORM_API void ReleaseStgMedium(STGMEDIUM* medium);
// A data object offering CF_HDROP for these files (UTF-8 paths); reference count 1.
PLATFORM_API IDataObject* DragCreateFileDataObject(const char* const* names, UINT count);
