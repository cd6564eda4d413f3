// A plug-in double for the automation feed's tests: one parameter with chosen curve
// capabilities that keeps the segments it is given (a flush takes back those inside its range)
// and counts the calls; with `registers` it takes a parameter-change callback.
#pragma once

#include <algorithm>
#include <tuple>
#include <vector>

#include "app/render/engine/fxautomation.h"
#include "kernel/foundation/comobject.h"

namespace fakeparams {

using Segment = std::tuple<LONGLONG, LONGLONG, float, float, DWORD>;

// One parameter with the given curve capabilities; queued segments and the calls counted. With
// `registers` it takes a parameter-change callback (one reference while registered).
class FakeParams : public KwComObject<IMediaParams, IMediaParamInfo, IMediaParamsSetUICallback> {
public:
    explicit FakeParams(DWORD caps, bool registers = false) : caps_(caps), registers_(registers) {}
    ~FakeParams() override {
        if (callback) callback->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!registers_ && iid == IID_IMediaParamsSetUICallback) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return Answer(iid, out, IID_IMediaParams, IID_IMediaParamInfo, IID_IMediaParamsSetUICallback);
    }
    HRESULT STDMETHODCALLTYPE SetUICallback(IMediaParamsUICallback* c) override {
        if (c) c->AddRef();
        if (callback) callback->Release();
        callback = c;
        registrations += c ? 1 : 0;
        return registerResult;
    }
    HRESULT STDMETHODCALLTYPE GetParam(DWORD, float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetParam(DWORD, float) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddEnvelope(DWORD, DWORD count, MP_ENVELOPE_SEGMENT* s) override {
        ++adds;
        for (DWORD i = 0; i < count; ++i)
            queue.emplace_back(s[i].rtStart, s[i].rtEnd, s[i].valStart, s[i].valEnd, s[i].iCurve);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FlushEnvelope(DWORD, REFERENCE_TIME start, REFERENCE_TIME end) override {
        ++flushes;
        flushLog.emplace_back(start, end);
        std::erase_if(queue, [&](const Segment& g) { return std::get<0>(g) >= start && std::get<1>(g) <= end; });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTimeFormat(GUID, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetParamCount(DWORD* count) override {
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetParamInfo(DWORD, MP_PARAMINFO* info) override {
        *info = MP_PARAMINFO{};
        info->mpType = MPT_FLOAT;
        info->mopCaps = caps_;
        info->mpdMaxValue = 1.0f;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetParamText(DWORD, WCHAR**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNumTimeFormats(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSupportedTimeFormat(DWORD, GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentTimeFormat(GUID*, DWORD*) override { return E_NOTIMPL; }

    std::vector<Segment> queue;
    int adds = 0;
    int flushes = 0;
    std::vector<std::pair<LONGLONG, LONGLONG>> flushLog;  // every flush's range, in order
    IMediaParamsUICallback* callback = nullptr;
    int registrations = 0;
    HRESULT registerResult = S_OK;

private:
    DWORD caps_;
    bool registers_;
};

constexpr DWORD kAllCurves = MP_CURVE_JUMP | MP_CURVE_LINEAR | MP_CURVE_SQUARE | MP_CURVE_INVSQUARE;

inline EnvelopePoint Point(LONGLONG time, float value, LONG curve) {
    EnvelopePoint p{};
    p.time = time;
    p.value = value;
    p.curve = curve;
    return p;
}

}  // namespace fakeparams
