// The streaming interfaces that audio effect plug-ins and the kernel's hosting objects share:
// the standard filters, pins, allocators, samples and clocks (platform/strmif.h), and here the
// kernel's sample operations, media types, parameter automation and property-page lists, with
// their ids. Declared as the plug-ins expect them (standard slot order) on the platform's COM
// runtime. Declarations only.
#pragma once

#include "platform/strmif.h"

DEFINE_GUID(IID_IKwMediaSample, 0x87E34971, 0x47D9, 0x11D1, 0x9C, 0x61, 0x00, 0x80, 0xC8, 0x2D, 0x83, 0xC3);
DEFINE_GUID(IID_IKwPlugInPresets, 0x36A22460, 0x0CC9, 0x11D0, 0x85, 0x74, 0x00, 0xA0, 0xC9, 0x05, 0x39, 0x12);
DEFINE_GUID(IID_IMediaParams, 0x6D6CBB61, 0xA223, 0x44AA, 0x84, 0x2F, 0xA2, 0xF0, 0x67, 0x50, 0xBE, 0x6E);
DEFINE_GUID(IID_IMediaParamInfo, 0x6D6CBB60, 0xA223, 0x44AA, 0x84, 0x2F, 0xA2, 0xF0, 0x67, 0x50, 0xBE, 0x6D);
DEFINE_GUID(IID_IMediaParamsSetUICallback, 0xF5011136, 0xC416, 0x48B9, 0x8C, 0x35, 0xE7, 0xC5, 0xF9, 0xAA, 0x6F,
            0xDF);
DEFINE_GUID(IID_IMediaParamsUICallback, 0xB8E0480A, 0xE08D, 0x4A5D, 0x92, 0x28, 0x24, 0x80, 0x17, 0x03, 0x23, 0x68);
DEFINE_GUID(IID_ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
DEFINE_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(FORMAT_WaveFormatEx, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);

// The audio format's size as media types carry it: the record without extension bytes.
constexpr ULONG KW_WAVEFORMATEX_SIZE = 18;

struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

// The kernel's own sample operations, after the standard ones.
struct IKwMediaSample : IMediaSample {
    virtual BOOL STDMETHODCALLTYPE SetBuffer(BYTE* data, LONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetInnerSample(IMediaSample* inner) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSegments(IMediaSample*** segments, LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProcessTimes(LONGLONG first, LONGLONG second, LONGLONG third,
                                                      LONGLONG fourth) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProcessTimes(LONGLONG* first, LONGLONG* second, DWORD* flags) = 0;
};

// Parameter automation: the host only learns whether a plug-in answers these and hands them on
// (their operations are declared by their users), so here they are named only.
// Parameter automation of effect plug-ins: each parameter's description, and the envelope
// segments (on the plug-in's stream time) that drive it while it streams.
enum : DWORD {
    MP_CURVE_JUMP = 1,
    MP_CURVE_LINEAR = 2,
    MP_CURVE_SQUARE = 4,
    MP_CURVE_INVSQUARE = 8,
    MP_CURVE_SINE = 16,
};
enum : LONG {
    MPT_INT = 0,
    MPT_FLOAT = 1,
    MPT_BOOL = 2,
    MPT_ENUM = 3,
};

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

struct MP_ENVELOPE_SEGMENT {
    REFERENCE_TIME rtStart;
    REFERENCE_TIME rtEnd;
    float valStart;
    float valEnd;
    DWORD iCurve;  // one MP_CURVE_ value
    DWORD flags;
};

struct IMediaParams : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetParam(DWORD index, float* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParam(DWORD index, float value) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddEnvelope(DWORD index, DWORD count, MP_ENVELOPE_SEGMENT* segments) = 0;
    // Drops the queued segments of the parameter that lie within [start, end).
    virtual HRESULT STDMETHODCALLTYPE FlushEnvelope(DWORD index, REFERENCE_TIME start, REFERENCE_TIME end) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(GUID format, DWORD unitsPerQuarter) = 0;
};

// What a plug-in tells the host about parameter changes made in its own editor: a capture
// begins, values changed, the capture ends (the plug-in may call from any of its threads).
struct IMediaParamsUICallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ParamsBeginCapture(DWORD count, DWORD* indices) = 0;
    virtual HRESULT STDMETHODCALLTYPE ParamsChanged(DWORD count, DWORD* indices, float* values) = 0;
    virtual HRESULT STDMETHODCALLTYPE ParamsEndCapture(DWORD count, DWORD* indices) = 0;
};

// A plug-in's registration of the host's parameter-change callback (null unregisters).
struct IMediaParamsSetUICallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetUICallback(IMediaParamsUICallback* callback) = 0;
};

struct ISpecifyPropertyPages : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) = 0;
};

// Built-in presets of a plug-in.
struct IKwPlugInPresets : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved() = 0;  // never called by the host
    virtual HRESULT STDMETHODCALLTYPE GetPresetName(LONG index, LPWSTR name, LONG capacity) = 0;
    virtual HRESULT STDMETHODCALLTYPE SelectPreset(LONG index) = 0;
};
