// The FX chain window's targets (see fxtarget.h).
#include "app/fxchain/fxtarget.h"

#include <new>

#include "app/fxchain/fxchainwnd.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/engine/bus.h"
#include "kernel/plugins/fxgraph.h"
#include "platform/window.h"

namespace {

// Hands the FX chain window counted handles to a track's or a bus's chain. A handle stores the
// project pointer plus an id, or a kind and number, and not the track or bus itself. Methods that
// need the object look it up again through Find, which gives null once the project is no longer
// current, so a deleted track ends in a failed lookup rather than a stale pointer. The
// FxTarget_For functions build the handles, the FxChain_Show functions pass them to the window,
// and Reopen goes back through those same functions, which build a fresh handle.
class TargetBase : public FxChainTarget {
public:
    void AddRef() override { ++count_; }
    void Release() override {
        if (--count_ == 0) delete this;
    }

private:
    // Starts at 1 for whoever created the target, so no AddRef follows the new; the Release that
    // reaches 0 deletes it.
    LONG count_ = 1;
};

class TrackFxTarget final : public TargetBase {
public:
    TrackFxTarget(tKWPROJECT* project, DWORD id, LONG anchorX, LONG anchorY)
        : project_(project), id_(id), anchor_{anchorX, anchorY} {}
    BOOL IsValid() override {
        tKWTRACK* t = Find();
        return t && Track_HasFx(t);
    }
    // Reports 0 even when the track is gone and nothing was shown; IsValid is the way to tell.
    HRESULT Reopen() override {
        if (tKWTRACK* t = Find()) FxChain_ShowForObject(nullptr, t, nullptr, &anchor_, FALSE, FALSE);
        return 0;
    }
    HRESULT GetVersion(DWORD* out) override {
        tKWTRACK* t = Find();
        if (!t || !out) return E_UNEXPECTED;
        *out = Track_GetFxChainVersion(t);
        return 0;
    }
    HRESULT BumpVersion() override {
        tKWTRACK* t = Find();
        if (!t) return E_UNEXPECTED;
        Track_BumpFxChainVersion(t);
        return 0;
    }
    // A track's chain has no switch that mutes its FX as a whole (the track flag bit that
    // would be read here is the track's own effective mute): never muted.
    HRESULT IsFxMuted(BOOL* out) override {
        if (!out || !Find()) return E_UNEXPECTED;
        *out = FALSE;
        return 0;
    }

private:
    tKWTRACK* Find() const {
        // The stored pointer is only compared before this point, not followed, because a project
        // that is no longer current may already be closed.
        if (project_ != Project_GetCurrent()) return nullptr;
        return Project_FindTrackById(project_, id_);
    }
    tKWPROJECT* project_;
    DWORD id_;
    SIZE anchor_;
};

class BusFxTarget final : public TargetBase {
public:
    BusFxTarget(tKWPROJECT* project, LONG kind, LONG number) : project_(project), kind_(kind), number_(number) {}
    BOOL IsValid() override {
        IKWMixerIn* bus = Find();
        if (!bus) return FALSE;
        // While the mixer type is 2 the master bus is no valid target, whatever its chain holds.
        if (kind_ == KWBUS_MASTER && ProjMixer_GetMixerType(project_) == 2) return FALSE;
        return FxTarget_BusFxCount(bus) != 0;
    }
    HRESULT Reopen() override {
        if (IKWMixerIn* bus = Find()) FxChain_ShowForBus(bus, nullptr, FALSE, FALSE);
        return 0;
    }
    HRESULT GetVersion(DWORD* out) override {
        if (out) *out = version_;
        return 0;
    }
    HRESULT BumpVersion() override {
        ++version_;
        return 0;
    }
    HRESULT IsFxMuted(BOOL* out) override {
        IKWMixerIn* bus = Find();
        if (!bus || !out) return E_UNEXPECTED;
        // The bus's pass switch routes around its chain.
        *out = bus->IsPass() == S_OK;
        return 0;
    }

private:
    IKWMixerIn* Find() const {
        if (project_ != Project_GetCurrent()) return nullptr;
        return ProjMixer_FindBusByKind(project_, kind_, number_);
    }
    tKWPROJECT* project_;
    LONG kind_;
    LONG number_;
    // Kept in the handle, where a track's counter is read through the track: each new bus target
    // starts again at 0.
    DWORD version_ = 0;
};

}  // namespace

FxChainTarget* FxTarget_ForTrack(tKWPROJECT* project, tKWTRACK* track, LONG anchorX, LONG anchorY) {
    if (!project || !track) return nullptr;
    return new (std::nothrow) TrackFxTarget(project, track->id, anchorX, anchorY);
}

FxChainTarget* FxTarget_ForBus(tKWPROJECT* project, IKWMixerIn* bus) {
    if (!project || !bus) return nullptr;
    return new (std::nothrow) BusFxTarget(project, bus->GetKind(), bus->GetNumber());
}

LONG FxTarget_BusFxCount(IKWMixerIn* bus) {
    LONG count = 0;
    // A bus without a chain is not given one by asking.
    if (!bus || static_cast<KwBusNode*>(bus)->GetCaptureInfo(&count) != S_OK) return 0;
    return count;
}

HRESULT FxChain_ShowForObject(HWND owner, tKWTRACK* track, const POINT* anchor, const SIZE* anchorSize,
                              BOOL openChooser, BOOL activate) {
    if (!track) return 0;
    const SIZE size = anchorSize ? *anchorSize : SIZE{0, 0};
    FxChainTarget* target = nullptr;
    // Other kinds of track keep a null target, which is passed on all the same. The size travels
    // as the anchor pair, and Reopen later returns it as the size.
    if (track->kind == KWTRACK_AUDIO) target = FxTarget_ForTrack(track->project, track, size.cx, size.cy);
    return FxChain_ShowForTarget(target, owner, track, size, GetFocus(), anchor, openChooser, activate);
}

HRESULT FxChain_ShowForBus(IKWMixerIn* bus, const POINT* anchor, BOOL openChooser, BOOL activate) {
    if (!bus) return 0;
    FxChainTarget* target = FxTarget_ForBus(Project_GetCurrent(), bus);
    return FxChain_ShowForBusTarget(target, bus, GetFocus(), anchor, openChooser, activate);
}
