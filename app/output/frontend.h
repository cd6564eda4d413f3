// The front end's own state, shared by its files (transportui.cpp, enginestart.cpp,
// extsync.cpp). Everything is written on the UI thread except the atomics, which the
// notification path sets on engine threads too.
#pragma once

#include <atomic>

#include "app/output/transportui.h"

struct MidiEngine;
struct tKWMIXERCLIENT;
struct IKwReadAudioStream;

namespace frontend {

// The preview request (restored after a hold).
struct PreviewRequest {
    tKWMEDIASTREAM* stream = nullptr;
    TrackViewWnd* owner = nullptr;
    LONGLONG loopStart = 0, loopLength = 0, end = 0;
    BOOL loopOn = FALSE;
    double rate = 1.0;
    LONG kind = 0;
    const tKWPREVIEWSOURCE* source = nullptr;
};

// Hold bits.
constexpr BYTE kHeldPlaying = 0x01;
constexpr BYTE kHeldPreviewing = 0x02;
constexpr BYTE kHeldRecording = 0x04;
constexpr BYTE kHeldMonitoring = 0x08;
constexpr BYTE kHeldChasing = 0x10;
constexpr BYTE kHeldSyncPlay = 0x20;

struct State {
    std::atomic<bool> engine{false};
    std::atomic<bool> playing{false};
    std::atomic<bool> previewing{false};
    std::atomic<bool> stopInProgress{false};
    std::atomic<bool> chasingSync{false};
    MidiEngine* midi = nullptr;
    TransportClientContext client;
    TransportPlayRequest play{0, -1, -1, -1, FALSE, 1.0};
    PreviewRequest preview;
    // The audio preview's stream as handed to the engine through the mixer context (held
    // while the engine may open it).
    IKwReadAudioStream* previewReader = nullptr;
    LONG holdCount = 0;
    std::atomic<BYTE> holdBits{0};
    // A preview stopped by a hold: the explorer is not told it ended.
    bool previewStoppedByHold = false;
    // Re-tempo state and the five musical positions kept across a tempo-map change.
    bool reTempoActive = false;
    LONGLONG reTempoTick = 0;
    DWORD reTempoTempo = 0;
    LONGLONG beats[5] = {};
    // The position tick: installed, and whether it displaced the frame's own tick.
    bool positionTick = false;
    bool frameTickDisplaced = false;
    DWORD outputRouting[KW_OUTPUT_ROUTING_WORDS] = {};
};
State& S();
const TransportUIShellHooks& Hooks();
bool OnUiThread();
HWND Frame();
void SetUiChanged(DWORD bits);
void RefreshTimeDisplay(BOOL force);
void RefreshStatusBar();

// `chasingSync` with the media-in-use count it owns: raised once when chasing goes on,
// lowered once when it goes off, whoever switches it.
void SetChasing(bool on);
// After a preview: the preview's rate change stopped the engine listening to time code; a
// chase the user switched on listens again (or is switched off when it cannot).
void ResumeChaseAfterPreview();

void InstallPositionTick();
void RemovePositionTick();

tKWMIXERCLIENT* MixerContext();
// Hands the mixer context to the mixer (nothing without the engine side).
void HandOverMixerContext();

// The operation codes of the error box.
constexpr UINT_PTR kOpPlayback = 11;
constexpr UINT_PTR kOpRecord = 12;
void ShowError(UINT_PTR operation, HRESULT result, const char* detail = nullptr);

}  // namespace frontend
