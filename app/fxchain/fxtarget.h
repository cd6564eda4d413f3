// What the FX chain window edits: the chain of an audio track or of a bus, held through a small
// counted target that outlives the window's own view of the chain. A target tells whether its
// chain still exists (and holds an FX), brings the window back to it, carries the chain's
// change counter and whether its FX are muted as a whole. UI thread.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/com.h"

struct tKWPROJECT;
struct tKWTRACK;
struct IKWMixerIn;

class FxChainTarget {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // Nonzero while the target exists and its chain holds at least one FX.
    virtual BOOL IsValid() = 0;
    // Shows the FX chain window on this target again; 0.
    virtual HRESULT Reopen() = 0;
    virtual HRESULT GetVersion(DWORD* out) = 0;
    virtual HRESULT BumpVersion() = 0;
    virtual HRESULT IsFxMuted(BOOL* out) = 0;

protected:
    virtual ~FxChainTarget() = default;
};

// A track's chain, found again by the track's id in the project that held it (while that
// project is current). The anchor words are handed back to the window by Reopen.
FxChainTarget* FxTarget_ForTrack(tKWPROJECT* project, tKWTRACK* track, LONG anchorX, LONG anchorY);
// A bus's chain, found again by its kind and number in the current project.
FxChainTarget* FxTarget_ForBus(tKWPROJECT* project, IKWMixerIn* bus);
// The bus's chain: its graph's FX count (0 without a chain) and whether its FX are switched on.
LONG FxTarget_BusFxCount(IKWMixerIn* bus);

// Opens the FX chain window on a track (an audio track's chain; a MIDI track has none, and the
// window opens with no chain), with the point and size of what opened it, the chooser asked for
// or not, brought to the front or not. 0.
HRESULT FxChain_ShowForObject(HWND owner, tKWTRACK* track, const POINT* anchor, const SIZE* anchorSize,
                              BOOL openChooser, BOOL activate);
// Opens the FX chain window on a bus's chain. 0.
HRESULT FxChain_ShowForBus(IKWMixerIn* bus, const POINT* anchor, BOOL openChooser, BOOL activate);
