// Project header, tempo and project video records, field by field.
#include "app/project/files/projrecords.h"

#include <cstring>
#include <vector>

#include "app/project/files/mediaref.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/videolist.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"
#include "kernel/imaging/vfx/kwvideoplugin.h"

// Saves and reloads a project's header, tempo defaults, tempo changes and project video as records
// whose first word holds their own size. The Persist functions place values at fixed byte offsets
// and write any strings straight after the record, with the string byte counts stored inside it.
// The Create functions need the stream to stand at a record's start; they read the same offsets,
// refuse or repair damaged values and only then fill the project. Header and video also accept
// shorter records, so an offset that moves in a writer has to move in its reader too. Effects
// travel separately through the video plug-in's cache list functions.
BOOL Save_ArchiveFlag = FALSE;
BOOL Save_CopyMediaFlag = FALSE;

// Bare names only in a file whose media all lie beside it (an archive's inner file, a save that
// copied every media): any other file, an autosave of an archive's project among them, names
// its media where they are, so that it opens from wherever it is read.
bool ProjFile_StoresBareNames(const tKWPROJECT*) {
    return Save_ArchiveFlag || Save_CopyMediaFlag;
}

namespace {

// Fills 40 bytes from `at`, so the block placed at 8 ends at 47, clear of the string lengths at 56
// and 60. GetPosFormat mirrors these offsets.
void PutPosFormat(KwRecord<KWPROJ_HEADER_SIZE>& r, size_t at, const AppPosFormat& f) {
    r.I32(at, f.format);
    r.I32(at + 4, f.sampleRate);
    r.I32(at + 8, f.word2);
    r.I32(at + 12, f.word3);
    r.F64(at + 16, f.tempo);
    r.I32(at + 24, f.timeSig);
    for (int i = 0; i < 3; ++i) r.I32(at + 28 + 4 * i, f.reserved[i]);
}

// A signature with a zero half divides by zero wherever measures are counted.
bool UsableTimeSig(DWORD sig) {
    // Both 16-bit halves must be nonzero: 0x00040004 (4/4) passes, 0x00040000 does not.
    return (sig & 0xFFFF) != 0 && (sig >> 16) != 0;
}

AppPosFormat GetPosFormat(const KwRecord<KWPROJ_HEADER_SIZE>& r, size_t at) {
    AppPosFormat f{};
    f.format = r.U32(at);
    f.sampleRate = r.U32(at + 4);
    f.word2 = r.U32(at + 8);
    f.word3 = r.U32(at + 12);
    f.tempo = r.GetF64(at + 16);
    f.timeSig = r.U32(at + 24);
    for (int i = 0; i < 3; ++i) f.reserved[i] = r.U32(at + 28 + 4 * i);
    // Damaged values take the defaults: the time displays divide by both. A frame rate of 0 is
    // "none" (the displays use their own), as the program has always stored it.
    if (!UsableTimeSig(f.timeSig))
        f.timeSig = UsableTimeSig(Prefs_Get()->posFormat.timeSig) ? Prefs_Get()->posFormat.timeSig : 4u | (4u << 16);
    // The two words together hold the bytes of one double; memcpy joins them without breaking the
    // aliasing rules.
    double frameRate;
    const DWORD rateWords[2] = {f.word2, f.word3};
    std::memcpy(&frameRate, rateWords, sizeof frameRate);
    // The negated range test also catches NaN, which fails both comparisons. A rate of 29.97
    // stays; 0.5 or 5000 clears both words to "none".
    if (!(frameRate >= 1 && frameRate <= 1000)) f.word2 = f.word3 = 0;
    return f;
}

}  // namespace

HRESULT Project_PersistHeader(tKWPROJECT* p, IStream* s, BOOL) {
    if (!p || !s) return E_INVALIDARG;
    KwRecord<KWPROJ_HEADER_SIZE> r;
    // The lengths are measured before anything is written because the record that holds them goes
    // ahead of the strings. File name first, then record folder: the reader consumes them in that
    // order.
    const DWORD nameBytes = ProjFile_WideFieldBytes(p->fileName);
    const DWORD folderBytes = ProjFile_WideFieldBytes(p->recordFolder);
    r.I32(0, KWPROJ_HEADER_SIZE);
    r.I32(4, KWPROJ_HEADER_VERSION);
    PutPosFormat(r, 8, p->posFormat);
    r.I32(56, nameBytes);
    r.I32(60, folderBytes);
    r.I64(64, static_cast<uint64_t>(p->nextObjectId));
    r.I32(72, static_cast<uint32_t>(p->stretchQuality));
    // The loop switch in the word after the stretch quality: 0 (what older files hold) leaves
    // the switch as the program has it.
    r.I32(76, p->loopSwitch <= 2 ? p->loopSwitch : 0);
    r.I64(80, static_cast<uint64_t>(p->selectionStart));
    r.I64(88, static_cast<uint64_t>(p->selectionEnd));
    r.I32(96, static_cast<uint32_t>(p->lfeLowPass));
    r.I32(100, static_cast<uint32_t>(p->lfeCutoffHz));
    r.I32(104, static_cast<uint32_t>(p->lfeQuality));
    HRESULT hr = r.Write(s);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteWideString(s, p->fileName, nameBytes);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteWideString(s, p->recordFolder, folderBytes);
    return hr;
}

HRESULT Project_CreateHeader(IStream* s, BOOL, tKWPROJECT* p, BOOL* olderVersion) {
    if (!p || !s) return E_INVALIDARG;
    // Starts as TRUE and is cleared only once a fully read record shows the current version, so
    // every earlier return after this point reports an older file.
    if (olderVersion) *olderVersion = TRUE;
    const DWORD size = ProjFile_PeekRecordSize(s);
    KwRecord<KWPROJ_HEADER_SIZE> r;
    if (size != 112 && size != 104 && size != 96 && size != 80) {
        // With an unfamiliar size only the size and version words are read, enough to refuse a
        // newer file. Otherwise the call succeeds and the project keeps the header values it
        // already had.
        HRESULT hr = r.Read(s, 8);
        if (FAILED(hr)) return hr;
        if (r.U32(4) > KWPROJ_HEADER_VERSION) return KWERR_NEWERVERSION;
        return S_OK;
    }
    const AppPrefs* prefs = Prefs_Get();
    // Defaults go into the record before the read, so fields past the end of a shorter record keep
    // them. An 80-byte record stops before the selection, which becomes 0 to 0x30000, with the LFE
    // values from the preferences; a 96-byte one brings its selection but still takes all three
    // LFE values from the preferences; a 104-byte one lacks only the LFE quality at 104.
    r.I64(80, 0);
    r.I64(88, 0x30000);
    r.I32(72, static_cast<uint32_t>(prefs->stretchQuality));
    r.I32(96, static_cast<uint32_t>(prefs->lfeLowPass));
    r.I32(100, static_cast<uint32_t>(prefs->lfeCutoffHz));
    r.I32(104, static_cast<uint32_t>(prefs->lfeQuality));
    HRESULT hr = r.Read(s, size);
    if (FAILED(hr)) return hr;
    const DWORD version = r.U32(4);
    if (version == KWPROJ_HEADER_VERSION && olderVersion) *olderVersion = FALSE;
    // Tested before the first project field is set, so a refused version changes nothing. A string
    // that fails to read further down does leave the project partly filled.
    if (version < 0x00010000) return KWERR_UNSUPPORTED;
    p->nextObjectId = r.S64(64);
    p->posFormat = GetPosFormat(r, 8);
    p->stretchQuality = r.S32(72);
    const DWORD nameBytes = r.U32(56), folderBytes = r.U32(60);
    if (nameBytes) {
        // Read into a local buffer so that a failed read cannot damage the name in the project. A
        // zero length means no string follows, and the present name stays.
        char buffer[KW_NAME_MAX];
        hr = ProjFile_ReadWideString(s, buffer, KW_NAME_MAX, nameBytes);
        if (FAILED(hr)) return hr;
        KwStrCopyN(p->fileName, buffer, KW_NAME_MAX);
    }
    if (folderBytes) {
        char buffer[KW_NAME_MAX];
        hr = ProjFile_ReadWideString(s, buffer, KW_NAME_MAX, folderBytes);
        if (FAILED(hr)) return hr;
        KwStrCopyN(p->recordFolder, buffer, KW_NAME_MAX);
    }
    p->selectionStart = r.S64(80);
    p->selectionEnd = r.S64(88);
    // Any value above 2 becomes 0, the same rule the writer applies.
    p->loopSwitch = r.U32(76) <= 2 ? r.U32(76) : 0;
    p->lfeLowPass = r.S32(96);
    p->lfeCutoffHz = r.S32(100);
    p->lfeQuality = r.S32(104);
    return S_OK;
}

HRESULT TempoMap_Persist(const KwTrel_TempoMap* m, IStream* s) {
    if (!m || !s) return E_INVALIDARG;
    KwRecord<20> r;
    r.I32(0, 20);
    r.I32(4, m->ticksPerQuarter);
    r.I32(8, m->defaultTempo);
    r.I32(12, static_cast<uint32_t>(m->defaultKey));
    r.I32(16, m->defaultTimeSig);
    return r.Write(s);
}

HRESULT TempoMap_Create(IStream* s, tKWPROJECT* p) {
    if (!p || !s) return E_INVALIDARG;
    KwRecord<20> r;
    HRESULT hr = r.Read(s);
    if (FAILED(hr)) return hr;
    // A map without ticks or tempo cannot convert a single position.
    if (r.U32(4) == 0 || r.U32(8) == 0) return KWERR_READFAILED;
    KwTrel_TempoMap& m = p->tempoMap;
    // Nothing is stored until ticks and tempo have been checked, so a rejected record leaves the
    // project's map as it was.
    m.ticksPerQuarter = r.U32(4);
    m.defaultTempo = r.U32(8);
    m.defaultKey = r.S32(12);
    DWORD sig = r.U32(16);
    // Falls back in two steps, first to the preferences' signature and then to 4/4. Unlike a tempo
    // change, the map's default cannot be left at 0, since it has no earlier signature to carry
    // on.
    if (!UsableTimeSig(sig)) sig = Prefs_Get()->posFormat.timeSig;
    if (!UsableTimeSig(sig)) sig = 4u | (4u << 16);
    m.defaultTimeSig = sig;
    return S_OK;
}

HRESULT TempoEvent_Persist(const KwTrel_TempoEvent* e, IStream* s) {
    if (!e || !s) return E_INVALIDARG;
    KwRecord<40> r;
    r.I32(0, 40);
    // The word at offset 4 is not set here and the reader ignores it; the 64-bit values begin at
    // 8.
    r.I64(8, static_cast<uint64_t>(e->time));
    r.I64(16, static_cast<uint64_t>(e->tick));
    r.I32(24, e->tempo);
    r.I32(28, static_cast<uint32_t>(e->key));
    r.I32(32, e->timeSig);
    return r.Write(s);
}

// An index inside the list overwrites that entry, any other inserts a new one. With 3 entries,
// index 2 rewrites the last, while 3 or -1 inserts.
HRESULT TempoEvent_Create(IStream* s, tKWLIST* list, LONG index) {
    if (!s || !list) return E_INVALIDARG;
    KwRecord<40> r;
    HRESULT hr = r.Read(s);
    if (FAILED(hr)) return hr;
    KwTrel_TempoEvent e{};
    e.time = r.S64(8);
    e.tick = r.S64(16);
    e.tempo = r.U32(24);
    e.key = r.S32(28);
    e.timeSig = r.U32(32);
    // A signature with a zero half is no signature change.
    if (!UsableTimeSig(e.timeSig)) e.timeSig = 0;
    // Changes lie within a project's reach; a tick beyond it is damage. The stored time is
    // derived data the caller recomputes: a slow tempo far out saturates it, which is no damage.
    constexpr LONGLONG kLimit = 1ll << 56;
    // Refused before the list is touched. The limit itself, 2 to the power 56, is still accepted.
    if (e.tick < 0 || e.tick > kLimit) return KWERR_READFAILED;
    if (index >= 0 && index < list->nItems) {
        if (!list->pItems) return E_FAIL;
        auto* at = static_cast<KwTrel_TempoEvent*>(KwList_ItemPtr(list, index));
        // Copied field by field, so whatever else the entry holds is kept.
        at->time = e.time;
        at->tick = e.tick;
        at->tempo = e.tempo;
        at->key = e.key;
        at->timeSig = e.timeSig;
        return S_OK;
    }
    return KwList_InsertList(list, -1, &e, 1);
}

HRESULT ProjectVideo_Persist(const tKWPROJECTVIDEO* v, IStream* s) {
    if (!s) return E_INVALIDARG;
    KwRecord<64> r;
    r.I32(0, 64);
    // No video still writes a full 64-byte record, because the reader refuses sizes other than 64
    // and 56.
    if (!v) return r.Write(s);
    char mediaPath[KW_NAME_MAX] = {}, sourcePath[KW_NAME_MAX] = {};
    if (v->media) Media_BuildSavePaths(v->media, nullptr, mediaPath, sourcePath);
    // Both lengths are 0 without media, so no string follows the record, while start, length and
    // offset are still saved.
    const DWORD mediaBytes = v->media ? ProjFile_WideFieldBytes(mediaPath) : 0;
    const DWORD sourceBytes = v->media ? ProjFile_WideFieldBytes(sourcePath) : 0;
    r.I64(8, static_cast<uint64_t>(v->start));
    r.I64(16, static_cast<uint64_t>(v->length));
    r.I64(24, static_cast<uint64_t>(v->mediaOffset));
    r.I32(32, mediaBytes);
    if (v->media) r.I32(36, static_cast<uint32_t>(v->streamIndex));
    r.I32(56, sourceBytes);
    HRESULT hr = r.Write(s);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteWideString(s, mediaPath, mediaBytes);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteWideString(s, sourcePath, sourceBytes);
    return hr;
}

// With `set` FALSE the strings are still read, which moves the stream past them, and the timing is
// still stored, but no media is opened and the current video source stays. S_FALSE means the
// record names no media.
HRESULT ProjectVideo_Create(IStream* s, tKWPROJECT* p, BOOL set) {
    if (!s || !p) return E_INVALIDARG;
    const DWORD size = ProjFile_PeekRecordSize(s);
    if (size != 64 && size != 56) return KWERR_READFAILED;
    KwRecord<64> r;
    HRESULT hr = r.Read(s, size);
    if (FAILED(hr)) return hr;
    char path[KW_NAME_MAX] = {}, source[KW_NAME_MAX] = {};
    const DWORD mediaBytes = r.U32(32);
    // A 56-byte record ends just where this length would begin, so it counts as having no source
    // path.
    const DWORD sourceBytes = size == 64 ? r.U32(56) : 0;
    if (mediaBytes) {
        hr = ProjFile_ReadWideString(s, path, KW_NAME_MAX, mediaBytes);
        if (SUCCEEDED(hr) && sourceBytes) hr = ProjFile_ReadWideString(s, source, KW_NAME_MAX, sourceBytes);
        if (FAILED(hr)) return hr;
    }
    hr = S_OK;
    if (set) {
        tKWMEDIA* media = nullptr;
        if (path[0]) {
            Media_ResolveAndComplete(p, path, source);
            hr = MediaPool_OpenMedia(&p->mediaPool, path, &media, KWPOOL_OPEN_KEEPOFFLINE, nullptr);
            // A failed open is tolerated as long as the pool still hands back a media, which then
            // stands in offline. Only a failure without one ends the read.
            if (FAILED(hr) && !media) return hr;
            // A source path the media already has wins; otherwise the stored one is used, or the
            // media path when none was stored.
            if (media && !media->sourcePath[0]) Media_SetSourcePath(media, source[0] ? source : path);
            hr = S_OK;
        }
        // The video takes its pool use and stream as any project video does (none: removed).
        const LONG streamIndex = r.S32(36);
        tKWMEDIASTREAM* stream = media ? Media_GetStreamOfType(media, KWSTREAM_VIDEO, streamIndex) : nullptr;
        // Runs before the timing is assigned below, so the start, length and offset from the file
        // are the ones that remain.
        Project_SetVideoFromMedia(p, media, streamIndex, stream, nullptr, nullptr, FALSE);
    }
    p->projectVideo.start = r.S64(8);
    p->projectVideo.length = r.S64(16);
    p->projectVideo.mediaOffset = r.S64(24);
    return path[0] ? hr : S_FALSE;
}

HRESULT ProjectVideo_PersistEffects(const tKWPROJECTVIDEO* v, IStream* s) {
    if (!s || !v) return E_INVALIDARG;
    return KwVideoPlugin_PersistCacheList(v->effects, s);
}

HRESULT ProjectVideo_CreateEffects(IStream* s, tKWPROJECT* p) {
    if (!s || !p) return E_INVALIDARG;
    tKWLIST* list = nullptr;
    LONG missing = 0;
    // Loaded into a local list first: on failure the project keeps the effects it had.
    const HRESULT hr = KwVideoPlugin_LoadCacheList(s, &list, nullptr, 0, &missing);
    if (FAILED(hr)) return hr;
    // An empty list is stored as null, so "no effects" has one form.
    if (list && list->nItems == 0) {
        KwVideoPlugin_DestroyCacheList(list);
        list = nullptr;
    }
    // The lock covers only the pointer swap. The old list is destroyed after the unlock, when the
    // project no longer refers to it, which keeps the lock short.
    Project_Lock(p, 1);
    tKWLIST* old = p->projectVideo.effects;
    p->projectVideo.effects = list;
    Project_Unlock(p, 1);
    KwVideoPlugin_DestroyCacheList(old);
    // S_FALSE tells the caller that the list was installed although some effects were counted as
    // missing.
    return missing ? S_FALSE : S_OK;
}
