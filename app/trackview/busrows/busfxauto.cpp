// The bus effect callback and the feeds it keeps in the bus row records.
#include "app/trackview/busrows/busfxauto.h"

#include "app/project/model/modeltypes.h"
#include "app/project/model/project.h"
#include "app/render/engine/busoutput.h"
#include "app/render/engine/enginecb.h"
#include "app/render/mixer/mixersetup.h"
#include "kernel/plugins/fxgraph.h"

namespace {

// The track view's record of one of the project's engine buses.
TrackViewBusClient* RowOfEngineBus(tKWPROJECT* p, IKWMixerIn* bus) {
    if (!p || !ProjMixer_IsBusInList(p, bus)) return nullptr;
    return reinterpret_cast<TrackViewBusClient*>(ProjMixer_FindBusClient(bus, KWBUSCLIENT_TRACKVIEW));
}

LONG FeedIndex(const tKWLIST* feeds, LONG fxIndex) {
    for (LONG i = 0; feeds && i < feeds->nItems; ++i)
        if (static_cast<FxAutoFeed*>(KwList_Word(const_cast<tKWLIST*>(feeds), i))->fxIndex == fxIndex) return i;
    return -1;
}

LONGLONG TimeOf(DWORD low, DWORD high) {
    return LONGLONG((ULONGLONG(high) << 32) | low);
}

// The bus's play loop, followed by the feed at the project's rate.
void FollowBusLoop(FxAutoFeed* feed, IKWMixerIn* bus, tKWPROJECT* p, LONGLONG t) {
    _tag_looppoint loop{};
    if (SUCCEEDED(bus->GetLoopPoints(&loop))) FxAuto_AdjustForLoop(feed, loop, t, DWORD(p->mixerProps.sampleRate));
}

}  // namespace

FxAutoFeed* FxAuto_FindBusFxFeed(tKWPROJECT* p, IKWMixerIn* bus, LONG fxIndex) {
    TrackViewBusClient* row = RowOfEngineBus(p, bus);
    const LONG i = row ? FeedIndex(row->fxAutomation, fxIndex) : -1;
    return i < 0 ? nullptr : static_cast<FxAutoFeed*>(KwList_Word(row->fxAutomation, i));
}

HRESULT FxAuto_AddBusFxFeed(tKWPROJECT* p, IMediaParamInfo* info, IMediaParams* params, LONG fxIndex,
                            IKWMixerIn* bus) {
    TrackViewBusClient* row = RowOfEngineBus(p, bus);
    if (!row || !info || !params) return S_FALSE;
    // A plug-in announced again replaces its old feed.
    FxAuto_RemoveBusFxFeed(p, bus, params, fxIndex);
    HRESULT hr = TrackView_BusClientEnsureList(row);
    if (FAILED(hr)) return hr;
    FxAutoFeed feed{};
    hr = FxAuto_BuildFeed(&feed, fxIndex, CLSID{}, info, params, &row->envelopes);
    if (FAILED(hr)) {
        FxAuto_DetachUiCallback(&feed, params);
        FxAuto_FreeFeedCursors(&feed);
        return hr;
    }
    // The list's copy of the feed takes over its callback object's reference.
    const HRESULT added = KwList_AllocAndInsertItem(row->fxAutomation, &feed, sizeof feed, -1, nullptr);
    if (FAILED(added)) {
        FxAuto_DetachUiCallback(&feed, params);
        FxAuto_FreeFeedCursors(&feed);
        return added;
    }
    return hr;
}

HRESULT FxAuto_RemoveBusFxFeed(tKWPROJECT* p, IKWMixerIn* bus, IMediaParams* params, LONG fxIndex) {
    TrackViewBusClient* row = RowOfEngineBus(p, bus);
    const LONG i = row ? FeedIndex(row->fxAutomation, fxIndex) : -1;
    if (i < 0) return S_FALSE;
    auto* feed = static_cast<FxAutoFeed*>(KwList_Word(row->fxAutomation, i));
    if (params)
        FxAuto_DetachUiCallback(feed, params);
    else
        FxAuto_DropUiCallback(feed);
    FxAuto_FreeFeedCursors(feed);
    KwList_DeleteList(row->fxAutomation, i, 1, FALSE);
    if (row->fxAutomation->nItems == 0) TrackView_BusClientFreeList(row);
    return S_OK;
}

void FxAuto_DetachBusFx(tKWLIST* feeds, IKWMixerIn*) {
    if (!feeds) return;
    // The plug-ins may be gone already: the callback objects are let go without unregistering.
    for (LONG i = 0; i < feeds->nItems; ++i) {
        auto* feed = static_cast<FxAutoFeed*>(KwList_Word(feeds, i));
        FxAuto_DropUiCallback(feed);
        FxAuto_FreeFeedCursors(feed);
    }
    KwList_Destroy(feeds);
}

LONG FxAuto_BusFxCallback(IKWMixer*, IKWMixerIn* bus, DWORD code, void* context, LONG fxIndex, IMediaParams* params,
                          IMediaParamInfo* info, DWORD w1, DWORD w2, DWORD w3, DWORD w4, DWORD w5) {
    auto* p = static_cast<tKWPROJECT*>(context);
    const LONGLONG time = TimeOf(w1, w2), length = TimeOf(w3, w4);
    switch (code) {
        case KWFXAUTO_ATTACH: {
            ProjectTryReadLock lock(p);
            if (!lock.Ok()) return S_FALSE;
            return FxAuto_AddBusFxFeed(p, info, params, fxIndex, bus);
        }
        case KWFXAUTO_DETACH:
            return FxAuto_RemoveBusFxFeed(p, bus, params, fxIndex);
        case KWFXAUTO_OPEN:
        case KWFXAUTO_CLOSE:
            return 0;
        case KWFXAUTO_RUN:
        case KWFXAUTO_STOP:
        case KWFXAUTO_TIME:
        case KWFXAUTO_TIMEDURATION: {
            // The mixing thread passes a buffer on unfed rather than wait for an edit.
            ProjectTryReadLock lock(p);
            if (!lock.Ok() || !params) return S_FALSE;
            FxAutoFeed* feed = FxAuto_FindBusFxFeed(p, bus, fxIndex);
            if (!feed || !feed->cursors) return S_FALSE;
            switch (code) {
                case KWFXAUTO_STOP:
                    return FxAuto_FlushFeed(feed, params);
                case KWFXAUTO_RUN:
                    FollowBusLoop(feed, bus, p, time);
                    return FxAuto_ResetFeed(feed, params, time, length, 0);
                case KWFXAUTO_TIME:
                    FollowBusLoop(feed, bus, p, time);
                    return S_FALSE;
                default:
                    break;
            }
            if (w5 & 1u) {
                // A jump: the stream starts over where the loop puts it.
                feed->offset = 0;
                FollowBusLoop(feed, bus, p, time);
                return FxAuto_ResetFeed(feed, params, time, length, -feed->offset);
            }
            FollowBusLoop(feed, bus, p, time);
            return FxAuto_FeedStreamRange(feed, params, time, length);
        }
        case 8:
            return S_FALSE;
        default:
            return E_UNEXPECTED;
    }
}

// The project's mixer hands the callback to the engine mixer when it configures it.
void BusFxAuto_Install() {
    ProjMixer_InstallBusFxCallback(&FxAuto_BusFxCallback);
}
