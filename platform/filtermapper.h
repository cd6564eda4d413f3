// The filter mapper: the registrations of the filters installed on the machine (HKEY_CLASSES_ROOT
// "Filter\{class}" with its name, and "CLSID\{class}" with its merit and its pins, each pin with
// its direction and its media types as "Types\{major}\{sub}" keys), written and searched by
// media type. Plug-in servers register their filters through it; hosts list what matches.
#pragma once

#include "platform/strmif.h"

DEFINE_GUID(CLSID_FilterMapper, 0xE436EBB2, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IFilterMapper, 0x56A868A3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumRegFilters, 0x56A868A4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;

// One match: the record and its name are one CoTaskMemAlloc block (free the record only).
struct REGFILTER {
    CLSID Clsid;
    LPWSTR Name;
};

struct IEnumRegFilters : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, REGFILTER** filters, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumRegFilters** out) = 0;
};

struct IFilterMapper : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterFilter(CLSID clsid, LPCWSTR name, DWORD merit) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterFilterInstance(CLSID clsid, LPCWSTR name, CLSID* instance) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterPin(CLSID filter, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero,
                                                  BOOL many, CLSID connectsToFilter, LPCWSTR connectsToPin) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterPinType(CLSID filter, LPCWSTR pin, CLSID major, CLSID sub) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterFilter(CLSID filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterFilterInstance(CLSID instance) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterPin(CLSID filter, LPCWSTR name) = 0;
    // Filters of at least `merit` with an input pin of the input types (when `inputNeeded`),
    // a rendered input (when `render`) and an output pin of the output types (when
    // `outputNeeded`); a null major or sub type matches any, as does a pin type registered with
    // a null sub type. S_OK with an enumerator (possibly empty).
    virtual HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumRegFilters** out, DWORD merit, BOOL inputNeeded,
                                                          CLSID inMajor, CLSID inSub, BOOL render, BOOL outputNeeded,
                                                          CLSID outMajor, CLSID outSub) = 0;
};
