// Loop information from the media file (read through loopfile.h: the reader contract carries
// no loop interface), the head and stretch values copied into the first audio stream, and the
// track types decided from them or from the length.
#include "app/project/media/medialoop.h"

#include <cstring>

#include "app/project/media/loopfile.h"
#include "app/project/media/mediaprefs.h"

namespace {
// Loop head flag bits (the head's first word) and the beat count's offset.
constexpr uint32_t kOneShot = 0x1;
constexpr uint32_t kKind2 = 0x4;
constexpr uint32_t kKind3 = 0x8;
constexpr size_t kBeatsOffset = 12;
}  // namespace

HRESULT Media_ReadLoopInfo(tKWMEDIA* m) {
    if (!m) return E_POINTER;
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    if (!s) return E_FAIL;
    s->loopValid = FALSE;
    s->stretchValid = FALSE;
    DWORD stretch[5] = {};
    const HRESULT hr = MediaLoopFile_Read(m->fileName, s->loopHead, &s->loopValid, stretch, &s->stretchValid);
    if (s->stretchValid) std::memcpy(s->stretch, stretch, sizeof(stretch));
    if (FAILED(hr)) return hr;
    return s->loopValid ? S_OK : S_FALSE;
}

HRESULT Media_GetDefaultTrackType(const tKWMEDIA* m, LONG* type, BOOL* noLoopInfo) {
    if (!m || !type) return E_POINTER;
    *type = KWMEDIA_TYPE_ONESHOT;
    if (noLoopInfo) *noLoopInfo = FALSE;
    const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    if (!s) {
        if (!Media_GetFirstStreamOfType(m, KWSTREAM_MIDI)) return E_FAIL;
        // Without the MIDI engine's loop query a MIDI file is taken as not looping.
        *type = KWMEDIA_TYPE_MIDI;
        return S_OK;
    }
    if (!s->loopValid) {
        if (noLoopInfo) *noLoopInfo = TRUE;
        return S_OK;
    }
    uint32_t flags = 0, beats = 0;
    std::memcpy(&flags, s->loopHead, 4);
    std::memcpy(&beats, s->loopHead + kBeatsOffset, 4);
    if ((flags & kOneShot) || ((flags & kKind3) && !(flags & kKind2)))
        *type = KWMEDIA_TYPE_ONESHOT;
    else if (flags & kKind2)
        *type = KWMEDIA_TYPE_BEATMAPPED;
    else
        *type = beats ? KWMEDIA_TYPE_LOOP : KWMEDIA_TYPE_ONESHOT;
    return S_OK;
}

HRESULT Media_GetSuggestedTrackType(const tKWMEDIA* m, LONG* type) {
    if (!m || !type) return E_POINTER;
    const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    if (!s || Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO)) {
        *type = KWMEDIA_TYPE_ONESHOT;
        return S_OK;
    }
    const MediaPrefs* prefs = MediaPrefs_Get();
    const LONGLONG ms = s->length / 10000;
    if (ms > prefs->loopThresholdMs)
        *type = ms < prefs->beatmapThresholdMs ? KWMEDIA_TYPE_LOOP : KWMEDIA_TYPE_BEATMAPPED;
    else
        *type = ms >= prefs->beatmapThresholdMs ? KWMEDIA_TYPE_BEATMAPPED : KWMEDIA_TYPE_ONESHOT;
    return S_OK;
}
