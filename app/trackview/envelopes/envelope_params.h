// The parameter description interface of effect plug-ins that effect-parameter envelopes read
// (type, curve capabilities, range, label, units and enumeration texts of one parameter).
// Declared here for the envelope model; plug-ins implement it. UI thread, once per binding.
#pragma once

#include "platform/com.h"
#include "platform/types.h"

extern const IID IID_KwEnvelopeParamInfo;  // {6D6CBB60-A223-44AA-842F-A2F06750BE6D}

struct MP_PARAMINFO {
    LONG mpType;  // 0 integer, 1 real, 2 boolean, 3 enumeration
    DWORD mopCaps;
    float mpdMinValue;
    float mpdMaxValue;
    float mpdNeutralValue;
    WCHAR szUnitText[32];
    WCHAR szLabel[32];
};

struct IMediaParamInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetParamCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParamInfo(DWORD index, MP_PARAMINFO* info) = 0;
    // One CoTaskMemAlloc block of zero-terminated texts: name, units, then the value texts.
    virtual HRESULT STDMETHODCALLTYPE GetParamText(DWORD index, WCHAR** text) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumTimeFormats(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSupportedTimeFormat(DWORD index, GUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentTimeFormat(GUID* format, DWORD* unitsPerQuarter) = 0;
};
