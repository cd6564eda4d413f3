// Stand-ins of the engine's front end, the application side of the engine, the metronome and
// the video subsystem (see standins.h): the least that start-up, the frame's engine messages
// and shutdown need. The front end starts the real engine through its exported functions and
// turns the transport's notifications into frame messages.
#include <atomic>

#include "app/midi/midiengine.h"
#include "app/project/model/shell_services.h"
#include "app/record/recordcallback.h"
#include "app/render/engine/enginecb.h"
#include "app/render/mixer/projmixer.h"
#include "app/shell/frame.h"
#include "app/shell/standins.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/window.h"

namespace {

std::atomic<bool> g_engine{false};
MidiEngine* g_midi = nullptr;
UINT g_lastDeviceEvent = 0;

// Runs on the transport's threads: only posts to the frame.
HRESULT EngineNotify(IKWTransport*, UINT code, DWORD* flags, ULONG_PTR, LONGLONG*, LONG extra) {
    HWND frame = g_app.frame;
    if (!frame) return S_OK;
    const WPARAM word = flags ? *flags : 0;
    switch (code) {
        case TN_STARTED:
            PostMessageA(frame, WM_FRAME_PLAY_STARTED, word, 0);
            break;
        case TN_STOPPED:
            PostMessageA(frame, WM_FRAME_PLAY_STOPPED, word, extra);
            break;
        case TN_PREVIEW_STARTED:
            PostMessageA(frame, WM_FRAME_PREVIEW_STARTED, word, 0);
            break;
        case TN_PREVIEW_STOPPED:
            PostMessageA(frame, WM_FRAME_PREVIEW_STOPPED, word, extra);
            break;
        default:
            break;
    }
    return S_OK;
}

void TransportChanged() {
    App_SetUiChanged(kUiToolbar);
}

}  // namespace

LONG TransportUI_InitEngine(DWORD transportFlags, DWORD mixerFlags) {
    const HRESULT hr = Transport_Init(EngineNotify, 0, transportFlags, mixerFlags, nullptr);
    if (FAILED(hr)) return hr;
    Transport_SetAppGUIThreadID(g_app.uiThread);
    // The MIDI engine answers the mixer's MIDI messages of every project made from now on.
    const HRESULT midi = Midi_CreateEngine(&g_midi);
    if (FAILED(midi)) {
        Transport_Cleanup();
        return midi;
    }
    ProjMixer_InstallMidiCallbacks(reinterpret_cast<void*>(&Midi_MixerCallback), Midi_GetContext(),
                                   reinterpret_cast<void*>(&Midi_InputCallback));
    // A MIDI input device's take is recorded when the record dialog has it armed.
    Midi_InstallRecordDeviceTest(&RecordDlg_IsDeviceFree);
    g_engine = true;
    return 0;
}

void TransportUI_Shutdown() {
    if (!g_engine.exchange(false)) return;
    Transport_Cleanup();
    ProjMixer_InstallMidiCallbacks(nullptr, nullptr);
    Midi_InstallRecordDeviceTest(nullptr);
    if (g_midi) Midi_EngineOps(g_midi)->release(g_midi);
    g_midi = nullptr;
}

BOOL TransportUI_IsEngineRunning() {
    return g_engine ? TRUE : FALSE;
}

void TransportUI_ApplySyncSettings() {}

void TransportUI_OnPlayStarted(WPARAM) {
    TransportChanged();
}
void TransportUI_OnPlayStopped(WPARAM flags, LPARAM) {
    // A run that recorded and was not cut short by a hold has a take to hand on.
    constexpr WPARAM kRecorded = 0x10000000, kHeld = 0x800000;
    if ((flags & kRecorded) && !(flags & kHeld)) Engine_OnStopHook(Project_GetCurrent());
    Engine_OnPlaybackStopped();
    TransportChanged();
}
void TransportUI_OnPreviewStarted(WPARAM) {
    TransportChanged();
}
void TransportUI_OnPreviewStopped(WPARAM, LPARAM) {
    TransportChanged();
}
void TransportUI_Stop() {
    if (g_engine) Transport_Stop(0, -1);
    TransportChanged();
}
void TransportUI_ResetLength() {
    if (g_engine) Transport_SetLength(0x0FFFFFFFFFFFFFFFLL);
    TransportChanged();
}
void TransportUI_MarkTransportChanged() {
    TransportChanged();
}

void VideoRender_Init() {}
void VideoRender_Cleanup() {}
void VideoCache_Start() {}
void VideoCache_Stop() {}
void VideoDrv_Init(HWND, const char*) {}
void VideoDrv_Cleanup() {}
void VideoDrv_ClearNotify() {}

BOOL VideoDrv_IsInterfaceChange(WPARAM event, LPARAM data) {
    // Arrival and removal of a device interface: what a capture or output device does.
    constexpr WPARAM kArrival = 0x8000;
    constexpr WPARAM kRemoved = 0x8004;
    constexpr DWORD kDeviceInterface = 5;
    if ((event != kArrival && event != kRemoved) || !data) return FALSE;
    const auto* header = reinterpret_cast<const DWORD*>(data);  // size, device type, reserved
    if (header[0] < 3 * sizeof(DWORD) || header[1] != kDeviceInterface) return FALSE;
    g_lastDeviceEvent = static_cast<UINT>(event);
    return TRUE;
}

void* Market_CreateHost() {
    return nullptr;  // the marketplace component is not installed
}
void Market_LoadComponent(void*) {}
void Market_ReleaseHost(void*) {}
void Market_WaitAlertsThread(void*) {}
