// The surround panner's model: speaker masks and the pan control's ring order, the gain and
// decibel conversions every fader, header and envelope bar shares, the pan state a target
// fills, the target record with its operation table, and the re-pointing, refresh and drop of
// the panner's one target. The panner's window (pane, controls, drawing) installs its record
// here (Panner_SetView) while it exists; without it every hook does nothing. Below the views:
// the track view, the console and the panner window call it. UI thread only.
#pragma once

#include "platform/types.h"

struct IKWMixerIn;
struct tKWPROJECT;
struct tKWTRACK;

// Speaker mask bits (the channel mask of WAVEFORMATEXTENSIBLE).
constexpr DWORD KWSPEAKER_LFE = 0x8;
constexpr DWORD KWSPEAKER_NONE_KNOWN = 0x4FFC0000;  // a configuration the ring does not show

// Gains and tenths of a decibel: 1.0 is 0 exactly, 0.0 (and anything not above it, and NaN)
// the floor; otherwise 200 log10(gain) rounded away from 0 by a tenth and truncated.
LONG Panner_GainToDbTenths(double gain, LONG floor);
// 0 is exactly 1.0; at or below the floor 0.0; else 10^(tenths / 200).
double Panner_DbTenthsToGain(LONG tenths, LONG floor);
DWORD Panner_RingBitsToSpeakerMask(DWORD ring);
DWORD Panner_SpeakerMaskToRingBits(DWORD mask);
// The speakers of an output configuration of `count` channels (2, 4 or 6; others none known).
DWORD Panner_ConfigToSpeakerMask(LONG count);
// 1 when the bus plays on the LFE only (its speaker mask is exactly 8).
LONG Panner_IsBusLfeOnly(IKWMixerIn* bus);

// What a target reads into and the panner shows.
struct SurroundPanState {
    float x, y;  // -1 left / rear to +1 right / front
    float centre;
    float smoothness;
    DWORD speakerMask;
    LONG extra;
};

struct PannerTarget;
// The target's operations, in table order; an empty entry is skipped.
struct PannerTargetOps {
    LONG (*setPosition)(PannerTarget* target, float x, float y);
    LONG (*setCenter)(PannerTarget* target, float centre);
    LONG (*setSmoothness)(PannerTarget* target, float smoothness);
    LONG (*setSpeakerMask)(PannerTarget* target, DWORD mask);
    LONG (*getState)(PannerTarget* target, SurroundPanState* state);
    LONG (*refresh)(PannerTarget* target);
    LONG (*activate)(PannerTarget* target, LONG on);
};

constexpr LONG KWPANTARGET_NONE = 0;
constexpr LONG KWPANTARGET_TRACK = 1;
constexpr LONG KWPANTARGET_BUS = 2;

struct PannerTarget {
    LONG kind;
    void* object;  // the tKWTRACK or the IKWMixerIn
    LONG lfeOnly;
    PannerTargetOps ops;
};

// What opening or re-pointing hands the panner.
struct PannerCreateRecord {
    DWORD configMask;
    const PannerTarget* target;  // kind, object and LFE-only flag
    const PannerTargetOps* ops;
    const char* title;
};

// The window's side of the panner, which its pane fills: resynchronising after a change.
struct PannerViewOps {
    void (*syncControls)(void* view);
    void (*updateToolbar)(void* view);
    void (*relayoutAndRedraw)(void* view);
    void (*invalidate)(void* view);
    // Opening on a clicked control: the zoom from that rectangle (screen) to the window, and
    // bringing the window's pane to the front.
    void (*animateFrom)(void* view, const RECT* screen);
    void (*activate)(void* view);
};

// The panner's record while its window exists.
struct PannerView {
    const PannerViewOps* ops;
    void* view;
    PannerTarget target;
    SurroundPanState state;
    DWORD speakerLayout;
    LONG channelCount;
    LONG moveMode;  // 0 moves freely
    char title[80];
};
// The open panner (null: none). The panner window sets and clears it.
void Panner_SetView(PannerView* view);
PannerView* Panner_GetView();

// Points the panner at the record's target: the old target's Activate(0), the new operations,
// object and title, its state, the speaker layout, free moving, the window resynchronised, and
// the new target's Activate(1).
void Panner_Retarget(PannerView* view, const PannerCreateRecord* record);
// Change broadcast hooks: a target that left the project (or cannot refresh) is dropped, else
// refreshed; a mixer that is no longer surround drops it, a new channel count re-reads it.
void Panner_RevalidateTarget();
void Panner_OnMixerChange();
void Panner_ClearTarget();
// Opens the panner on a target, or points the open one at it (zooming from `screen` when
// given). Without an open panner the window's creation hook makes one; without the hook
// (no panner window in this program) nothing opens.
void Panner_OpenForTarget(const PannerTarget* target, const PannerTargetOps* ops, const char* title,
                          const RECT* screen);
// The panner window installs how it is created from a create record (null: none).
void Panner_InstallShowWindow(void (*show)(const PannerCreateRecord* record));
// Opens the panner on a bus; `rect` is the clicked control in `window`'s client coordinates.
void Panner_OpenForBus(IKWMixerIn* bus, HWND window, const RECT* rect);
// The same from a rectangle already on the screen (null: no zoom).
void Panner_OpenForBusAt(IKWMixerIn* bus, const RECT* screen);
// The bus target's operations: its stored pan read as the state, and the refresh.
const PannerTargetOps* Panner_BusTargetOps();
// The bus target's four edits (position, centre, smoothness, speaker mask) from the code that
// owns a bus's pan envelopes; null empties them.
void Panner_InstallBusTargetEdits(const PannerTargetOps* edits);
// Drops the target unless it is a track or bus of `project` (null: no project, always
// dropped). Called while a project that goes still exists, and after tracks or buses went.
void Panner_CheckTargetInProject(tKWPROJECT* project);

// Pan laws 0 to 4 (add channels, constant power, balance at 0, -3 and -6 dB centre). A stored
// law outside that range is law 0 wherever it is read, so its drawing and its gains agree.
constexpr LONG KWPANNER_LAW_COUNT = 5;
LONG Panner_NormalizeLaw(LONG law);
const char* Panner_LawText(LONG law);
// The target's law (0 without a target), normalised.
LONG Panner_GetTargetLaw(const PannerTarget* target);
// A new law for the target as one undo step; the project's change word gets 0x100000. The same
// law as before changes nothing. A bus keeps its other pan values and gets 0 as the fourth.
void Panner_SetTargetLaw(PannerTarget* target, LONG law);
// LFE only on (the speaker mask 8) or off (`mainMask`) as one undo step; the flag follows. A
// track's change word gets 0x100000 | 0x2000000, the project's 0x2000000 | 0x2000 for a bus.
void Panner_SetTargetLfeOnly(PannerTarget* target, BOOL on, DWORD mainMask);
