// Loop information from the media file (read through loopfile.h: the reader contract carries
// no loop interface), the head and stretch marker set copied into the first audio stream, the
// track types decided from them or from the length, the loop record filled for a track type,
// and the save that hands the loop information to the reader's file-format object in a render
// metadata source (its chunks replace the file's own).
#include "app/project/media/medialoop.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "app/project/media/loopfile.h"
#include "app/project/media/mediamemory.h"
#include "app/project/media/mediapeaks.h"
#include "app/base/prefs.h"
#include "app/project/media/mediaproxy.h"
#include "app/project/media/rendermeta.h"
#include "app/render/loopchunks.h"
#include "kernel/media/chunks/fmmeta.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/memory.h"

namespace {
// Loop head flag bits (the head's first word) and the beat count's offset.
constexpr uint32_t kOneShot = 0x1;
constexpr uint32_t kKind2 = 0x4;
constexpr uint32_t kKind3 = 0x8;
constexpr size_t kBeatsOffset = 12;

uint32_t Get32(const BYTE* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
float GetF(const BYTE* p) {
    const uint32_t bits = Get32(p);
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

// The stored 24 bytes of a loop chunk, field by field.
tKWLOOPCHUNK HeadFromBytes(const BYTE* b) {
    tKWLOOPCHUNK h{};
    h.flags = Get32(b);
    h.rootNote = uint16_t(b[4] | b[5] << 8);
    h.reservedWord = uint16_t(b[6] | b[7] << 8);
    h.reserved = GetF(b + 8);
    h.beats = Get32(b + 12);
    h.beatsPerMeasure = uint16_t(b[16] | b[17] << 8);
    h.beatUnit = uint16_t(b[18] | b[19] << 8);
    h.tempo = GetF(b + 20);
    return h;
}

// A file without a loop chunk: the beats its length suggests, a one-shot when it suggests none.
void EstimateHead(tKWLOOPCHUNK* head, int64_t frames, int64_t rate) {
    head->beats = frames < 5 || rate <= 0 ? 0 : LoopInfo_EstimateBeats(head, frames, rate);
    if (!head->beats) head->flags = (head->flags & ~KWLOOP_ROOTNOTE) | KWLOOP_ONESHOT;
}

// The kind of the type. The beat count of a beat-mapped head holds its beat-map offset, so a
// head that becomes beat-mapped starts from offset 0, and one that stops being so gets beats
// again.
void ApplyTrackType(tKWLOOPCHUNK* head, LONG type, int64_t frames, int64_t rate) {
    const bool mapped = (head->flags & KWLOOP_KIND4) != 0;
    if (type == KWMEDIA_TYPE_BEATMAPPED) {
        if (!mapped) head->beats = 0;
        LoopInfo_SetBeatmapped(head);
        return;
    }
    if (type == KWMEDIA_TYPE_ONESHOT) {
        LoopInfo_SetOneShot(head);
        return;
    }
    LoopInfo_SetLoop(head);
    if (mapped || !head->beats) {
        head->beats = LoopInfo_EstimateBeats(head, frames, rate);
        if (!head->beats) head->beats = head->beatsPerMeasure;
    }
}

}  // namespace

HRESULT Media_ReadLoopInfo(tKWMEDIA* m) {
    if (!m) return E_POINTER;
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    if (!s) return E_FAIL;
    s->loopValid = FALSE;
    s->stretchValid = FALSE;
    Stretch_FreeMarkerLists(&s->stretch);
    s->stretch = tKWSTRETCHMARKERS{};
    const HRESULT hr = MediaLoopFile_Read(m->fileName, s->loopHead, &s->loopValid, &s->stretch, &s->stretchValid);
    if (!s->stretchValid) s->stretch = tKWSTRETCHMARKERS{};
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
        // A file without loop information (most files a user makes or records) takes the type
        // its length suggests, the one the open dialog's description names.
        if (noLoopInfo) *noLoopInfo = TRUE;
        return Media_GetSuggestedTrackType(m, type);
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
    const AppPrefs* prefs = Prefs_Get();
    const LONGLONG ms = s->length / 10000;
    if (ms > prefs->loopOpenMinimum)
        *type = ms < prefs->loopOpenMaximum ? KWMEDIA_TYPE_LOOP : KWMEDIA_TYPE_BEATMAPPED;
    else
        *type = ms >= prefs->loopOpenMaximum ? KWMEDIA_TYPE_BEATMAPPED : KWMEDIA_TYPE_ONESHOT;
    return S_OK;
}

HRESULT Media_GetLoopInfoForType(const tKWMEDIA* m, tKWLOOPINFO* info, LONG type) {
    if (!m || !info) return E_POINTER;
    if (type != KWMEDIA_TYPE_LOOP && type != KWMEDIA_TYPE_ONESHOT && type != KWMEDIA_TYPE_BEATMAPPED)
        return E_INVALIDARG;
    const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    if (!s) return E_FAIL;
    const int64_t frames = s->lengthFrames, rate = s->sampleRate;
    tKWLOOPCHUNK head{};
    LoopInfo_InitChunkDefaults(&head);
    if (s->loopValid)
        head = HeadFromBytes(s->loopHead);
    else
        EstimateHead(&head, frames, rate);
    LoopInfo_Validate(&head, frames, rate, FALSE);
    ApplyTrackType(&head, type, frames, rate);
    tKWSTRETCHMARKERS set{};
    if (s->stretchValid) {
        const HRESULT hr = Stretch_CopyMarkerSet(&set, &s->stretch);
        if (FAILED(hr)) return hr;
    }
    // Slices were cut for the old markers and data: the next preparation builds them anew.
    LoopInfo_FreeSegments(info);
    Stretch_FreeMarkerLists(&info->markers);
    info->chunk = head;
    info->markers = set;
    if (!s->stretchValid) LoopInfo_SetDetectDefaults(info);
    LoopInfo_AssignId(info);
    return S_OK;
}

HRESULT Media_SaveLoopInfo(tKWMEDIA* m, const tKWLOOPCHUNK* head, const tKWSTRETCHMARKERS* set) {
    if (!m || !head) return E_POINTER;
    const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    if (!s) return E_FAIL;
    const DWORD rate = s->sampleRate;
    RenderMetaSource* source = RenderMeta_Construct();
    if (!source) return E_OUTOFMEMORY;
    HRESULT hr = RenderMeta_SetLoopInfo(source, head, set);
    if (FAILED(hr)) {
        RenderMeta_Destruct(source);
        RenderMeta_Interface(source)->Release();
        return hr;
    }
    // What is in order before the write stays usable after it: the write changes the file's
    // time but not its audio.
    const bool proxiesInOrder = Media_CheckAudioProxies(m) == 1;
    const bool peaksReady = Media_ArePeaksReady(m) != FALSE;
    hr = Media_CloseFile(m, FALSE);
    if (FAILED(hr)) {
        RenderMeta_Destruct(source);
        RenderMeta_Interface(source)->Release();
        return hr;
    }
    IKwMediaFileFormat* format = nullptr;
    hr = Media_QueryFileFormat(m, &format, nullptr, 0);
    DWORD flags = 0;
    if (SUCCEEDED(hr)) hr = format->GetFlags(&flags);
    if (SUCCEEDED(hr) && !(flags & KWFIO_FORMAT_LOOPINFO)) hr = KWMEDIA_E_UNSUPPORTED;
    if (SUCCEEDED(hr)) hr = format->UpdateMetadata(RenderMeta_Interface(source), rate);
    RenderMeta_Destruct(source);
    RenderMeta_Interface(source)->Release();
    if (format) format->Release();
    if (proxiesInOrder) Media_RefreshAudioStreams(m);
    if (peaksReady) Media_FlushPeaks(m);
    const HRESULT reopened = Media_Open(m);
    if (SUCCEEDED(reopened)) Media_ReadLoopInfo(m);
    return FAILED(hr) ? hr : reopened;
}

HRESULT Media_DescribePreview(tKWMEDIA* m, tKWLOOPINFO* info, void** samples, LONG* kind) {
    if (!m || !info || !samples || !kind) return E_POINTER;
    *samples = nullptr;
    *kind = 0;
    LONG type = KWMEDIA_TYPE_ONESHOT;
    BOOL none = FALSE;
    HRESULT hr = Media_GetDefaultTrackType(m, &type, &none);
    // A beat-mapped file without loop information has no tempo to follow.
    if (FAILED(hr) || (none && type == KWMEDIA_TYPE_BEATMAPPED) ||
        (type != KWMEDIA_TYPE_LOOP && type != KWMEDIA_TYPE_BEATMAPPED))
        return S_OK;
    if (FAILED(hr = Media_GetLoopInfoForType(m, info, type))) return hr;
    if (type == KWMEDIA_TYPE_BEATMAPPED) {
        *kind = 3;
        return S_OK;
    }
    tKWMEDIAMEMORY memory{};
    if (FAILED(hr = Media_GetMemoryData(m, &memory, nullptr))) return hr;
    void* data = memory.block ? GlobalLock(memory.block) : nullptr;
    if (!data) return E_OUTOFMEMORY;
    *samples = data;
    info->format = memory.format;
    info->dataSize = memory.size;
    info->data = samples;
    *kind = 2;
    return S_OK;
}

void Media_EndPreview(tKWMEDIA* m, void** samples) {
    if (!m || !samples || !*samples) return;
    if (m->memData) GlobalUnlock(m->memData);
    *samples = nullptr;
}
