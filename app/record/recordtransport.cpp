// The record calls over the engine (recordtransport.h).
#include "app/record/recordtransport.h"

#include <cstring>

#include "app/render/engine/enginecb.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"

namespace {
// Passes the record calls on to the engine's transport and hands back its result. A start first
// fills the mixer client context and sets it, so that the context is in place before the transport
// runs. The two start calls report a failure in a message box as well; the stop calls only return
// it.
constexpr UINT_PTR kOpRecording = 12;  // "An error occurred while recording."
constexpr LONGLONG kNoEnd = 0x0FFFFFFFFFFFFFFFLL;
}  // namespace

HRESULT RecordTransport_StartRecord(tKWPROJECT* project, const char* takePath, LONG channelMode, LONGLONG start,
                                    LONGLONG length, LONGLONG loopStart, LONGLONG loopLength, BOOL loopOn,
                                    BOOL playWhileRecording, BOOL, BOOL punch) {
    if (!project || !takePath) return E_POINTER;
    Transport_SetRate(1.0, 0);
    // A negative length means no limit, so the transport gets kNoEnd instead.
    Transport_SetLength(length < 0 ? kNoEnd : length);
    if (tKWMIXERCLIENT* c = Engine_GetClientContext()) {
        c->project = project;
        c->start = start;
        KwStrCopyN(c->takePath, takePath, sizeof c->takePath);
        c->channelMode = channelMode;
        c->takeStarted = 0;
        Mixer_SetContext(c);
    }
    // Playing along and punch combine by bits: both on gives 0xBC000000, punch alone 0x1C000000.
    DWORD flags = playWhileRecording ? 0xB0000000u : 0x10000000u;
    if (punch) flags |= 0x0C000000u;
    const HRESULT hr = Transport_StartRec(flags, start, -1, loopStart, loopLength, loopOn ? 1 : 0,
                                          playWhileRecording ? 1 : 0);
    if (FAILED(hr)) KwErrorHandler_MsgBox(nullptr, 48, kOpRecording, hr, "Unable to Start Record.", FALSE);
    return hr;
}

HRESULT RecordTransport_StopRecord(tKWPROJECT*, int full, int ignored, int midi) {
    return Transport_StopRec(full, ignored, midi);
}

HRESULT RecordTransport_StartRecMonitor(int keepInputs) {
    // Without a client context this step is skipped and monitoring is still started.
    if (tKWMIXERCLIENT* c = Engine_GetClientContext()) {
        c->start = 0;
        Mixer_SetContext(c);
    }
    const HRESULT hr = Transport_StartRecMonitor(keepInputs);
    if (FAILED(hr)) KwErrorHandler_MsgBox(nullptr, 48, kOpRecording, hr, nullptr, FALSE);
    return hr;
}

HRESULT RecordTransport_StopRecMonitor(int keepInputs) {
    return Transport_StopRecMonitor(keepInputs);
}
