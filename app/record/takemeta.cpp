// A recorded take's loop information and regions (takemeta.h).
#include "app/record/takemeta.h"

#include "app/project/media/medialoop.h"
#include "app/project/model/markers.h"
#include "app/project/model/recording.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"

HRESULT TakeRecord_WriteTakeMetadata(tKWPROJECT* p, tKWMEDIA* media, LONGLONG start, LONGLONG length,
                                     LONG trackType, BOOL looping, LONGLONG loopStart, LONGLONG loopLength) {
    if (!p || !media) return E_POINTER;
    const KwTrel_TempoMap* map = &p->tempoMap;
    LONGLONG startTick = 0, endTick = 0;
    TempoMap_TimeToTicks(map, start, &startTick);
    TempoMap_TimeToTicks(map, start + length, &endTick);

    tKWLOOPCHUNK head{};
    LoopInfo_InitChunkDefaults(&head);
    head.flags |= KWLOOP_KIND2 | KWLOOP_KIND3;
    if (trackType == KWMEDIA_TYPE_ONESHOT) head.flags |= KWLOOP_ONESHOT;
    head.beats = 0;
    head.tempo = float(TempoMap_BpmOf(TempoMap_GetTempoAt(map, startTick)));
    // The key it was played in, so that a later change of the project's key moves it along.
    const LONG key = TempoMap_GetKeyAt(map, startTick);
    if (key != KW_KEY_NONE) {
        head.rootNote = uint16_t(key);
        head.flags |= KWLOOP_ROOTNOTE;
    }
    HRESULT hr = Media_SaveLoopInfo(media, &head, nullptr);
    // A format without loop information still takes the regions.
    if (hr == KWMEDIA_E_UNSUPPORTED) hr = S_OK;
    if (FAILED(hr)) return hr;

    tKWLIST* list = nullptr;
    if (FAILED(hr = Track_CreateTakeList(&list))) return hr;
    if (looping) {
        hr = Track_BuildTakeList(start, length, loopStart, loopLength, list);
        // One pass or none is no list of takes: the measures say more.
        if (SUCCEEDED(hr) && list->nItems <= 1) KwList_DeleteList(list, 0, -1, FALSE);
    }
    if (SUCCEEDED(hr) && list->nItems == 0) hr = Track_BuildMeasureRegions(p, start, startTick, endTick, list);
    if (SUCCEEDED(hr) && list->nItems > 0) hr = Media_WriteRecordedMetadata(media, list);
    KwList_DeleteList(list, 0, -1, FALSE);
    KwList_Destroy(list);
    return hr;
}
