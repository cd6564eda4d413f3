// The record callback (see recordcallback.h). Runs on the input ports' workers; the take state
// needs no lock of its own, since one take runs at a time and its start, blocks and end come
// from the same input.
#include "app/record/recordcallback.h"

#include <atomic>
#include <string>

#include "app/record/takerecord.h"
#include "app/render/engine/enginecb.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/engine/record.h"
#include "platform/realtime.h"

namespace {

std::atomic<const tKWRECORDDLGHOOKS*> g_dialog{nullptr};

void MarkWriteFault() {
    if (MixState* state = Engine_GetMixState()) state->writeFault = 1;
}

LONG OnTakeBegins(tKWMIXERCLIENT* c, DWORD flags) {
    TakeRecord_IgnoreMessage();
    if (!(flags & KWREC_FOR_RECORDING) || c->takeStarted) return 0;
    if (MixState* state = Engine_GetMixState()) state->writeFault = 0;  // a new take, no fault yet
    const HRESULT hr = TakeRecord_Start(c->project, c->takePath, c->channelMode);
    if (FAILED(hr)) {
        // The recording runs on, but nothing of it can be kept: said after the stop.
        MarkWriteFault();
        return 0;
    }
    c->takeStarted = 1;
    return 0;
}

LONG OnTakeEnds(tKWMIXERCLIENT* c, const WAVEFORMATEX* format) {
    const LONGLONG frames = TakeRecord_OnPosition();
    const bool fault = TakeRecord_HasWriteFault() != FALSE;
    const HRESULT hr = TakeRecord_Stop();
    if (!c->takeStarted) return 0;
    c->takeStarted = 0;
    if (fault || FAILED(hr)) MarkWriteFault();
    const DWORD rate = format ? format->nSamplesPerSec : 0;
    const LONGLONG length = rate ? LONGLONG(double(frames) / rate * 10000000.0 + 0.5) : 0;
    // The writer never replaces a file, so the take may have gone to the next free name.
    const std::string written = TakeRecord_FileName();
    const tKWRECORDDLGHOOKS* dialog = g_dialog.load();
    if (dialog && dialog->setTakeResult) dialog->setTakeResult(written.c_str(), c->start, length);
    return 0;
}

}  // namespace

void RecordDlg_InstallHooks(const tKWRECORDDLGHOOKS* hooks) {
    g_dialog.store(hooks);
}

HRESULT RecordDlg_IsDeviceFree(LONG device) {
    const tKWRECORDDLGHOOKS* dialog = g_dialog.load();
    if (!dialog) return S_FALSE;
    BOOL (*armed)(LONG) = dialog->isMidiDeviceArmed ? dialog->isMidiDeviceArmed : dialog->isDeviceArmed;
    return armed && armed(device) ? S_OK : S_FALSE;
}

LONG RecordDlg_OnEngineRecord(IKWMixer*, LONG message, void* context, const WAVEFORMATEX* format, void* data,
                              LONG assignment, DWORD flags, LONGLONG position, DWORD frames, DWORD) {
    auto* c = static_cast<tKWMIXERCLIENT*>(context);
    if (!c) return 0;
    const tKWRECORDDLGHOOKS* dialog = g_dialog.load();
    switch (message) {
        case KWREC_OPENING:
            return dialog && dialog->isDeviceArmed && dialog->isDeviceArmed(assignment) ? 1 : 0;
        case KWREC_BUFFERING:
            return OnTakeBegins(c, flags);
        case KWREC_BLOCK: {
            if (!format || !data) return 0;
            // The input device's thread: the block is queued for the writer, never written here.
            KwRealTimeScope realTime;
            TakeRecord_OnData(data, frames * format->nBlockAlign, position);
            if (dialog && dialog->showElapsed) dialog->showElapsed(TakeRecord_GetElapsed());
            return 0;
        }
        case KWREC_STOPPED:
            return OnTakeEnds(c, format);
        case KWREC_CLOSED:
            if (dialog && dialog->inputClosed) dialog->inputClosed(assignment);
            return 0;
        default:
            return 0;
    }
}

// Project mixer properties made from then on carry the callback.
void RecordCallback_Install() {
    ProjMixer_InstallRecordCallback(&RecordDlg_OnEngineRecord);
}
