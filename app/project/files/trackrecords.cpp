// Track, mix block, FX, loop head, event and fade records, field by field.
// Sizes read from a stream are checked against the listed sizes before anything is applied.
#include "app/project/files/trackrecords.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/project/files/looprecords.h"
#include "app/midi/midiengine.h"
#include "app/midi/midieventdata.h"
#include "app/project/files/mediaref.h"
#include "app/project/files/removable.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/event.h"
#include "app/project/model/fxblocks.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "kernel/foundation/kwstring.h"
#include "platform/memory.h"

namespace {

constexpr DWORD kFxBlockMax = 64u << 20;  // no FX state block is larger; bigger counts are damage
// The highest colour index; Track_Create lowers larger stored values to it.
constexpr DWORD kLastTrackColour = 7;

HRESULT WriteI32(IStream* s, DWORD v) {
    KwRecord<4> r;
    r.I32(0, v);
    return r.Write(s);
}

// The output is written on success alone, so callers set their own starting value and test the
// result before using it.
HRESULT ReadI32(IStream* s, DWORD* v) {
    KwRecord<4> r;
    HRESULT hr = r.Read(s);
    if (SUCCEEDED(hr)) *v = r.U32(0);
    return hr;
}

// Packs the sends 16 bytes apart: flags, level and two reserved words. The caller must leave 16 *
// count bytes free at the given place.
void PutSends(BYTE* out, const tKWTRACKSEND* sends, int count) {
    for (int i = 0; i < count; ++i) {
        KwRecord<16> r;
        r.I32(0, sends[i].flags);
        r.F32(4, sends[i].level);
        r.I32(8, sends[i].reserved[0]);
        r.I32(12, sends[i].reserved[1]);
        std::memcpy(out + 16 * i, r.b, 16);
    }
}

// Reverses PutSends and stops at the first level that is out of range. The sends before it are
// already overwritten by then, so callers pass scratch arrays and not the track's own.
HRESULT GetSends(const BYTE* in, tKWTRACKSEND* sends, int count) {
    for (int i = 0; i < count; ++i) {
        KwRecord<16> r;
        std::memcpy(r.b, in + 16 * i, 16);
        sends[i].flags = r.U32(0);
        HRESULT hr = ProjFile_GetFloatInRange(r.GetF32(4), 0.0f, KWREC_GAIN_MAX, &sends[i].level);
        if (FAILED(hr)) return hr;
        sends[i].reserved[0] = r.U32(8);
        sends[i].reserved[1] = r.U32(12);
    }
    return S_OK;
}

}  // namespace

// ---- mix block and FX ----

HRESULT Track_PersistFxChain(tKWTRACK* t, IStream* s, BOOL deep) {
    if (!t || !s) return E_INVALIDARG;
    KwRecord<968> r;
    // A record opens with its own size, and Track_CreateFxChain picks the layout by it. A change
    // of layout therefore needs a size of its own.
    r.I32(0, 968);
    r.I32(4, static_cast<uint32_t>(KWREC_TRACK_MARKER));
    // The output word: an audio track's bus (0 the master); a MIDI track keeps its object there.
    r.I32(8, t->kind == KWTRACK_AUDIO ? static_cast<DWORD>(t->outputBus) : 0);
    r.F32(12, t->volume);
    r.F32(16, t->mixFloat2);
    for (int i = 0; i < 3; ++i) r.I32(20 + 4 * i, t->mixPrefs[i]);
    // The offsets leave no gap: 32 to 544 is 512 bytes, room for 32 sends of 16 bytes, and 544 to
    // 960 is 416 bytes, room for 26. Changing either send count would move what follows.
    PutSends(r.b + 32, t->fxSends, KWTRACK_FXSENDS);
    PutSends(r.b + 544, t->busSends, KWTRACK_BUSSENDS);
    // These two words are stored in reverse order, index 1 before index 0. The reader swaps them
    // back, so both sides must change together.
    r.I32(960, t->mixPrefs2[1]);
    r.I32(964, t->mixPrefs2[0]);
    HRESULT hr = r.Write(s);
    // A shallow write ends after the mix block, without an FX count. The reader must be given the
    // same deep value, or it would take the next record's first word for the count.
    if (FAILED(hr) || !deep) return hr;
    const LONG n = Track_GetFxCount(t);
    hr = WriteI32(s, static_cast<DWORD>(n));
    for (LONG i = 0; i < n && SUCCEEDED(hr); ++i) hr = FxItem_Persist(Track_GetFxEntry(t, i), s);
    return hr;
}

// Reads the mix block in one of three sizes, checks it in local copies and then hands it to the
// track. With deep set, it then replaces the FX chain. A bad mix block leaves the track's volume,
// sends and output as they were; a failure in the chain comes after those have been taken.
HRESULT Track_CreateFxChain(IStream* s, BOOL deep, tKWTRACK* t) {
    if (!t || !s) return E_INVALIDARG;
    t->mixTypeCode = KWTYPE_MIXBLOCK;
    const DWORD size = ProjFile_PeekRecordSize(s);
    if (size != 968 && size != 952 && size != 484) return KWERR_BADLENGTH;
    KwRecord<968> r;
    HRESULT hr = r.Read(s, size);
    if (FAILED(hr)) return hr;
    // Everything is checked before the track takes any of it.
    float volume = 0.0f, second = 0.0f;
    // The two groups start differently: prefs begins at zero, so the shorter layouts clear the
    // track's three words, while prefs2 begins with the track's values, so a word the record lacks
    // is kept.
    DWORD prefs[3] = {}, prefs2[2] = {t->mixPrefs2[0], t->mixPrefs2[1]};
    tKWTRACKSEND fx[KWTRACK_FXSENDS], bus[KWTRACK_BUSSENDS];
    // Starts from the track's present sends, so those beyond the reach of a short record keep
    // their values.
    std::memcpy(fx, t->fxSends, sizeof fx);
    std::memcpy(bus, t->busSends, sizeof bus);
    hr = ProjFile_GetFloatInRange(r.GetF32(12), 0.0f, KWREC_GAIN_MAX, &volume);
    // This value may be negative, unlike the volume, so its range is as wide below zero as above.
    if (SUCCEEDED(hr)) hr = ProjFile_GetFloatInRange(r.GetF32(16), -KWREC_ANYFLOAT, KWREC_ANYFLOAT, &second);
    if (SUCCEEDED(hr) && size == 968) {
        for (int i = 0; i < 3; ++i) prefs[i] = r.U32(20 + 4 * i);
        hr = GetSends(r.b + 32, fx, KWTRACK_FXSENDS);
        if (SUCCEEDED(hr)) hr = GetSends(r.b + 544, bus, KWTRACK_BUSSENDS);
        prefs2[1] = r.U32(960);
        prefs2[0] = r.U32(964);
    } else if (SUCCEEDED(hr) && size == 952) {
        // This layout lacks the three words at 20, so the sends start 12 bytes earlier than in the
        // 968 one. It also lacks the last word: 12 + 4 accounts for the 16 bytes between the
        // sizes.
        hr = GetSends(r.b + 20, fx, KWTRACK_FXSENDS);
        if (SUCCEEDED(hr)) hr = GetSends(r.b + 532, bus, KWTRACK_BUSSENDS);
        prefs2[1] = r.U32(948);
    } else if (SUCCEEDED(hr)) {
        // The smallest layout holds 16 FX sends and 12 bus sends. The first group ends at 20 + 256
        // = 276, yet the second starts at 284, so its offset cannot be derived from the first.
        hr = GetSends(r.b + 20, fx, 16);
        if (SUCCEEDED(hr)) hr = GetSends(r.b + 284, bus, 12);
    }
    if (FAILED(hr)) return hr;
    // An audio track's output: the master or one of the sub buses (a damaged word leaves the
    // track on the master). A MIDI track keeps its object in that word, which is not stored.
    if (t->kind == KWTRACK_AUDIO) {
        const LONG output = r.S32(8);
        // Both ends count: 0 is the master and KWTRACK_BUSSENDS the last bus. A stored -1 or
        // KWTRACK_BUSSENDS + 1 becomes 0.
        t->outputBus = output >= 0 && output <= KWTRACK_BUSSENDS ? output : 0;
    }
    t->volume = volume;
    t->mixFloat2 = second;
    std::memcpy(t->mixPrefs, prefs, sizeof prefs);
    std::memcpy(t->fxSends, fx, sizeof fx);
    std::memcpy(t->busSends, bus, sizeof bus);
    std::memcpy(t->mixPrefs2, prefs2, sizeof prefs2);
    if (!deep) return S_OK;
    DWORD n = 0;
    hr = ReadI32(s, &n);
    if (FAILED(hr)) return hr;
    // Checked before the old chain is released, so a damaged count leaves the track with the FX it
    // had.
    if (n > static_cast<DWORD>(KWTRACK_MAXFX)) return KWERR_BADLENGTH;
    Track_ReleaseAllFx(t);
    t->fxFilterCount = 0;
    t->trackGraph = nullptr;
    // Entries are appended in stream order, which makes it the chain's order. The first failure
    // ends the load, and the FX read before it stay on the track.
    for (DWORD i = 0; i < n; ++i) {
        hr = FxItem_Create(s, t);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// The FX record wraps the track FX code's block: the plug-in's class id, switches, name and its
// own saved settings, so a reloaded chain sounds as it was saved.
HRESULT FxItem_Persist(const tKWTRACKFX* fx, IStream* s) {
    if (!fx || !s) return E_INVALIDARG;
    HGLOBAL block = nullptr;
    DWORD size = 0;
    // The block belongs to this function once the call succeeds. It is freed below whether or not
    // the writing works.
    const HRESULT made = Track_SaveFxToBlock(fx, &block, &size);
    if (FAILED(made)) return made;
    KwRecord<8> head;
    // The 8 counts the header alone. An FX block of 1000 bytes is stored as the words 8 and 1000
    // followed by the block, 1008 bytes in the stream.
    head.I32(0, 8);
    head.I32(4, size);
    HRESULT hr = head.Write(s);
    if (SUCCEEDED(hr)) {
        hr = ProjFile_WriteAll(s, GlobalLock(block), size);
        GlobalUnlock(block);
    }
    GlobalFree(block);
    return FAILED(hr) ? hr : made;  // a plug-in that kept its settings back is told to the writer
}

// Appends one FX to the track's chain from its record; an FX that cannot be rebuilt leaves no
// entry behind.
HRESULT FxItem_Create(IStream* s, tKWTRACK* t, char* name, int nameSize) {
    if (!s || !t) return E_INVALIDARG;
    KwRecord<8> head;
    HRESULT hr = head.Read(s);
    if (FAILED(hr)) return hr;
    const DWORD n = head.U32(4);
    // The length comes from the stream, so it is limited here, before the buffer is sized by it.
    if (head.U32(0) != 8 || n > kFxBlockMax) return KWERR_BADLENGTH;
    // A block longer than what the stream still holds is a short read; nothing is allocated.
    ULONGLONG left = 0;
    // If the stream cannot tell its extent, this test is passed over and the read below finds a
    // short block instead.
    if (SUCCEEDED(ProjFile_GetStreamExtent(s, nullptr, &left)) && n > left) return KWERR_READFAILED;
    std::vector<BYTE> block(n);
    hr = ProjFile_ReadAll(s, block.data(), n);
    if (FAILED(hr)) return hr;
    if (!t->fxList && FAILED(Track_CreateFxList(t))) return E_OUTOFMEMORY;
    // The block has been read by now, so the stream stands behind this FX even when the chain is
    // full.
    if (Track_GetFxCount(t) >= KWTRACK_MAXFX) return KWERR_FXLOAD;
    void* item = nullptr;
    if (FAILED(KwList_AllocItem(t->fxList, sizeof(tKWTRACKFX), &item))) return E_OUTOFMEMORY;
    auto* e = static_cast<tKWTRACKFX*>(item);
    *e = {};
    // The entry was cleared just before, so after a failed load a non-null plugIn or filter is one
    // the load put there, and the clean-up can go by that.
    const HRESULT loaded = Track_LoadFxFromBlock(e, block.data(), n, name, nameSize, FALSE, t);
    hr = SUCCEEDED(loaded) ? KwList_InsertList(t->fxList, -1, nullptr, -1) : loaded;
    if (FAILED(hr)) {
        // The interfaces are released before the entry that holds their pointers is removed. The
        // filter count is lowered only if a filter was set.
        if (e->plugIn) e->plugIn->Release();
        if (e->filter) {
            e->filter->Release();
            --t->fxFilterCount;
        }
        KwList_DeleteList(t->fxList, -1, -1, FALSE);
        // Whatever the loader or the list reported, the caller gets this one code.
        return KWERR_FXLOAD;
    }
    Track_QueryFxParams(e);
    Track_BumpFxChainVersion(t);
    // The success code for a preset that did not load is passed on, so the caller can tell the
    // user; other successes become S_OK.
    return loaded == KWFX_S_PRESETNOTLOADED ? loaded : S_OK;
}

// ---- events ----

HRESULT Event_Persist(const tKWEVENT* e, IStream* s, BOOL) {
    if (!e || !s) return E_INVALIDARG;
    KwRecord<72> r;
    r.I32(0, 72);
    r.I32(4, static_cast<uint32_t>(KWREC_EVENT_MARKER));
    // The mask keeps bits 0 to 16 except bit 5 (0x20), so the rest do not reach the stream: flags
    // of 0x20021 are stored as 1.
    r.I32(8, e->flags & 0x1FFDF);
    r.I64(16, static_cast<uint64_t>(e->start));
    r.I64(24, static_cast<uint64_t>(e->length));
    r.I64(32, static_cast<uint64_t>(e->mediaOffset));
    r.F64(40, e->pitch);
    r.F64(48, e->rate);
    r.I64(56, static_cast<uint64_t>(e->snapOffset));
    HRESULT hr = r.Write(s);
    if (FAILED(hr)) return hr;
    // The fades follow as a second record with its own size, which the reader checks separately
    // from the event's.
    KwRecord<40> f;
    f.I32(0, 40);
    f.I64(8, static_cast<uint64_t>(e->fades.fadeIn));
    f.I64(16, static_cast<uint64_t>(e->fades.fadeOut));
    f.F32(24, e->fades.gain);
    f.I32(28, e->fades.flags & 7);
    f.I32(32, static_cast<uint32_t>(e->fades.curveIn));
    f.I32(36, static_cast<uint32_t>(e->fades.curveOut));
    hr = f.Write(s);
    // A MIDI track's event carries its data right behind the fades, without a mark in the record.
    // The reader decides by the kind of the track it reads into, so that kind must match.
    if (SUCCEEDED(hr) && e->track && e->track->kind == KWTRACK_MIDI) hr = MidiEventData_Persist(e, s);
    return hr;
}

// Reads the event and fade records and checks positions, pitch, rate and gain before touching the
// track. It then refills the event at the index, or creates one if there is none. If the MIDI data
// fails after that, the event stays in the track and the output remains null.
HRESULT Event_CreateFromStream(IStream* s, BOOL, tKWPROJECT* p, tKWTRACK* t, LONG index, tKWEVENT** out) {
    if (out) *out = nullptr;
    if (!s || !t) return E_INVALIDARG;
    if (ProjFile_PeekRecordSize(s) != 72) return KWERR_BADLENGTH;
    KwRecord<72> r;
    HRESULT hr = r.Read(s);
    if (FAILED(hr)) return hr;
    if (ProjFile_PeekRecordSize(s) != 40) return KWERR_READFAILED;
    KwRecord<40> f;
    hr = f.Read(s);
    if (FAILED(hr)) return hr;
    // Pitch, rate and gain are held as their setters hold them; NaN or infinity is damage.
    const double storedPitch = r.GetF64(40), storedRate = r.GetF64(48);
    // Tested before the clamps below, because comparisons with NaN are false and a clamp cannot be
    // relied on to catch it.
    if (!std::isfinite(storedPitch) || !std::isfinite(storedRate)) return KWERR_READFAILED;
    float gain = 1.0f;
    hr = ProjFile_GetFloatInRange(f.GetF32(24), 0.0f, KWREC_EVENTGAIN_MAX, &gain);
    if (FAILED(hr)) return hr;
    const float pitch = Track_ClampPitch(storedPitch), rate = Event_ClampRate(storedRate);
    const LONGLONG start = r.S64(16), length = r.S64(24), offset = r.S64(32);
    // Positions beyond any real project are damage; refusing them keeps the model's arithmetic
    // (differences of positions) within range.
    constexpr LONGLONG kLimit = 1ll << 56;
    // The two marker lengths are let through even where they exceed the limit. With positions
    // within 2^56 either way, a difference is at most 2^57 and fits easily in 64 bits.
    const bool special = length == KW_LENGTH_ENDLESS || length == KW_LENGTH_MAX;
    if (start < -kLimit || start > kLimit || offset < -kLimit || offset > kLimit || length < 0 ||
        (length > kLimit && !special))
        return KWERR_READFAILED;
    tKWEVENT* e = Track_GetEvent(t, index);
    if (e) {
        // An event already in the track is taken out, set up again with its new start and put back
        // at the index found for it, since its old place in the list may no longer fit.
        Event_Detach(p, e, FALSE);
        hr = Event_Init(e, p, t, t->kind, start);
        if (SUCCEEDED(hr)) {
            void* word = e;
            hr = KwList_InsertList(t->events, Track_FindEventInsertIndex(t, e), &word, 1);
        }
    } else {
        hr = Event_Create(&e, p, t, start, length, offset, FALSE);
    }
    if (FAILED(hr) || !e) return FAILED(hr) ? hr : E_FAIL;
    {
        // The lock covers the whole group of fields, so code that takes the project's lock does
        // not meet an event with a new start and an old length.
        ProjectWriteLock lock(p);
        e->flags = r.U32(8);
        e->start = start;
        e->length = length;
        e->mediaOffset = offset;
        e->pitch = pitch;
        e->rate = rate;
        e->snapOffset = r.S64(56);
        e->fades.fadeIn = f.S64(8);
        e->fades.fadeOut = f.S64(16);
        e->fades.gain = gain;
        e->fades.flags = f.U32(28) & 7;
        e->fades.curveIn = f.S32(32);
        e->fades.curveOut = f.S32(36);
    }
    if (t->kind == KWTRACK_MIDI) {
        hr = MidiEventData_Create(s, e);
        if (FAILED(hr)) return hr;
    }
    if (out) *out = e;
    return S_OK;
}

// ---- track ----

HRESULT Track_Persist(tKWTRACK* t, IStream* s, BOOL deep, BOOL withEvents) {
    if (!t || !s) return E_INVALIDARG;
    char mediaPath[KW_NAME_MAX] = {}, sourcePath[KW_NAME_MAX] = {};
    if (t->media) Media_BuildSavePaths(t->media, t->project, mediaPath, sourcePath);
    // The lengths are worked out first because the header stores them ahead of the strings.
    // Without media both path lengths are 0, and the reader then skips those strings.
    const DWORD mediaBytes = t->media ? ProjFile_WideFieldBytes(mediaPath) : 0;
    const DWORD nameBytes = t->name && t->name[0] ? ProjFile_WideFieldBytes(t->name) : 0;
    const DWORD sourceBytes = t->media ? ProjFile_WideFieldBytes(sourcePath) : 0;
    KwRecord<64> r;
    r.I32(0, 64);
    r.I32(4, static_cast<uint32_t>(KWREC_TRACK_MARKER));
    r.I32(8, t->flags);
    r.I32(12, static_cast<uint32_t>(t->height));
    r.I32(16, t->kind);
    r.I32(20, t->colourIndex);
    r.I32(24, t->trackType);
    r.I32(28, t->id);
    r.I32(32, mediaBytes);
    r.I32(36, nameBytes);
    r.F32(40, t->pitch);
    r.I64(48, static_cast<uint64_t>(t->mediaLength));
    r.I32(56, sourceBytes);
    HRESULT hr = r.Write(s);
    // The strings have no marks of their own, so the order path, name, source is part of the
    // format and Track_Create reads them in the same order.
    if (SUCCEEDED(hr)) hr = ProjFile_WriteWideString(s, mediaPath, mediaBytes);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteWideString(s, t->name, nameBytes);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteWideString(s, sourcePath, sourceBytes);
    if (FAILED(hr)) return hr;
    if (deep && t->kind == KWTRACK_AUDIO) {
        hr = Track_PersistFxChain(t, s, TRUE);
        // The track type decides whether the loop's extra part is written. The type is in the
        // header, so the reader can make the same choice.
        if (SUCCEEDED(hr)) hr = LoopInfo_Persist(&t->loopInfo, s, t->trackType == KWTRACKTYPE_LOOP);
        if (FAILED(hr)) return hr;
    }
    if (deep && t->kind == KWTRACK_MIDI) {
        tKWMIDIOBJECT* o = Track_GetMidiObject(t);
        if (!o) return E_UNEXPECTED;
        hr = o->ops->persist(o, s, TRUE);
        // Track_GetMidiObject hands out a reference, which is given back before the result is
        // looked at, so a failed write does not leak it.
        o->ops->release(o);
        if (FAILED(hr)) return hr;
    }
    // Without events not even a count of 0 is written, and the envelopes are left out too.
    if (withEvents) {
        const LONG n = Track_GetEventCount(t);
        hr = WriteI32(s, static_cast<DWORD>(n));
        for (LONG i = 0; i < n && SUCCEEDED(hr); ++i) hr = Event_Persist(Track_GetEvent(t, i), s, TRUE);
        if (SUCCEEDED(hr)) hr = Track_PersistEnvelope(&t->envelopes, s, TRUE);
    }
    return hr;
}

// Reads what Track_Persist writes, into a new track or, with rebuild, into the one at index. The
// header does not say whether the deep part or the events follow, so both switches must be as they
// were at saving. Header and strings are read before the project changes; a later failure leaves
// the track in the project.
HRESULT Track_Create(IStream* s, BOOL deep, tKWPROJECT* p, tKWTRACK** out, LONG index, BOOL rebuild, BOOL withEvents) {
    if (out) *out = nullptr;
    if (!s || !p) return E_INVALIDARG;
    tKWTRACK* t = nullptr;
    if (rebuild) {
        t = Project_GetTrack(p, index);
        if (!t) return E_POINTER;
    }
    const DWORD size = ProjFile_PeekRecordSize(s);
    if (size != 64 && size != 56 && size != 48) return KWERR_BADLENGTH;
    KwRecord<64> r;
    HRESULT hr = r.Read(s, size);
    if (FAILED(hr)) return hr;
    // The source path came with the 64-byte header that carries the marker. For other records the
    // word at 56 is not used as a length.
    const bool hasSource = size == 64 && r.S32(4) == KWREC_TRACK_MARKER;
    const DWORD kind = r.U32(16);
    if (kind != KWTRACK_AUDIO && kind != KWTRACK_MIDI) return KWERR_READFAILED;
    if (!std::isfinite(r.GetF32(40))) return KWERR_READFAILED;
    const float pitch = Track_ClampPitch(r.GetF32(40));  // as the setter holds it
    char path[KW_NAME_MAX] = {}, source[KW_NAME_MAX] = {};
    std::vector<char> name;
    if (r.U32(32)) hr = ProjFile_ReadWideString(s, path, KW_NAME_MAX, r.U32(32));
    if (SUCCEEDED(hr) && r.U32(36)) {
        char buffer[KW_NAME_MAX];
        hr = ProjFile_ReadWideString(s, buffer, KW_NAME_MAX, r.U32(36));
        // The terminating zero is copied too, so name.data() can be passed on as a C string; an
        // empty vector stands for no name.
        if (SUCCEEDED(hr)) name.assign(buffer, buffer + std::strlen(buffer) + 1);
    }
    if (SUCCEEDED(hr) && hasSource && r.U32(56)) hr = ProjFile_ReadWideString(s, source, KW_NAME_MAX, r.U32(56));
    if (FAILED(hr)) return hr;

    tKWMEDIA* media = nullptr;
    if (path[0]) {
        Media_ResolveAndComplete(p, path, source);
        // A file on a CD-ROM is used from its copy on the hard disk; the disc's path is where it
        // was found.
        char copy[KW_NAME_MAX] = {};
        // Success alone does not mean there is a copy: a file that is not on a disc also gives
        // S_FALSE, with an empty path.
        if (SUCCEEDED(OpenList_CopyFromRemovable(path, copy, 0)) && copy[0]) {
            // The disc's path must be saved before the next line overwrites it with the copy's.
            KwStrCopyN(source, path, sizeof source);
            KwStrCopyN(path, copy, sizeof path);
        }
        // With this flag a missing file can still give a media object marked offline, so the track
        // keeps its reference to it.
        hr = MediaPool_OpenMedia(&p->mediaPool, path, &media, KWPOOL_OPEN_KEEPOFFLINE, nullptr);
        if (FAILED(hr)) return hr;
        // Pooled offline: a file that is not there is reported as such.
        if (media && (media->flags & KWMEDIA_OFFLINE) && media->lastStatus == KWERR_NOTFOUND) hr = KWERR_NOTFOUND;
        if (media) {
            if (hr == KWERR_NOTFOUND) media->flags |= KWMEDIA_NOTFOUND;
            // Without a copy, a source path the media already has is left alone. A stored source
            // that is a bare name such as a.wav does not tell where the file was, so the full path
            // is taken in its place.
            if (copy[0])
                Media_SetSourcePath(media, source);  // where the copy came from
            else if (!media->sourcePath[0])
                Media_SetSourcePath(media, Media_HasFolderPart(source) ? source : path);
        }
    }
    // A stored length of 0 counts as not given and is replaced by this default.
    const LONGLONG mediaLength = r.S64(48) ? r.S64(48) : 600000000;
    const DWORD trackType = r.U32(24);
    if (!rebuild) {
        hr = Track_Insert(&t, p, kind, p->tracks, index, name.empty() ? nullptr : name.data());
        if (FAILED(hr)) return hr;
        hr = Track_Attach(p, t, FALSE);
        if (FAILED(hr)) return hr;
    }
    {
        ProjectWriteLock lock(p);
        if (rebuild) {
            Track_SetName(p, t, name.empty() ? nullptr : name.data());
            // A rebuild takes one flag from the record and keeps the track's others: flags of 0x5
            // with a stored 0x400002 become 0x400005. The height is also left as it is.
            t->flags = (t->flags & ~0x400000u) | (r.U32(8) & 0x400000u);
        } else {
            t->flags = r.U32(8) | KWTRACK_FLAG_REBUILD;
            t->height = Track_ClampHeight(r.S32(12));
        }
        t->mediaLength = mediaLength;
        // The track holds one pool reference to its media. The old one is given up and the new one
        // taken only when the media differs; a record without a path leaves the track with none.
        if (media != t->media) {
            if (t->media) MediaPool_Release(&p->mediaPool, t->media);
            t->media = media;
            if (media) MediaPool_AddRef(&p->mediaPool, media);
        }
        t->colourIndex = std::min<DWORD>(r.U32(20), kLastTrackColour);  // eight colours; a larger one is the last
        t->pitch = pitch;
        t->id = r.U32(28);
        t->trackType = trackType;
    }
    // Set before the deep part is read, so after a later failure the caller still has the track
    // that is now in the project.
    if (out) *out = t;
    if (deep && kind == KWTRACK_AUDIO) {
        hr = Track_CreateFxChain(s, TRUE, t);
        // Stretch markers travel only with loop tracks, as the writer stores them.
        if (SUCCEEDED(hr)) hr = LoopInfo_CreateFromStream(s, &t->loopInfo, trackType == KWTRACKTYPE_LOOP);
        if (FAILED(hr)) return hr;
        // A track rebuilt while the transport plays gets its engine graph now; otherwise the
        // next start of playback prepares it.
        if (Engine_IsPlaybackActive()) {
            ProjectWriteLock lock(p);
            hr = Engine_CreateTrackGraph(p, t, Engine_GetActiveGraphContext());
            if (FAILED(hr)) return hr;
        }
    }
    if (deep && kind == KWTRACK_MIDI) {
        hr = MidiTrackData_Create(t, s);
        if (FAILED(hr)) return hr;
        tKWMIDIOBJECT* o = Track_GetMidiObject(t);
        if (o) {
            // The object applies its data after MidiTrackData_Create has read it and tied it to
            // the track. Its reference is given back before the result is checked.
            hr = o->ops->apply(o, deep);
            o->ops->release(o);
            if (FAILED(hr)) return hr;
        }
    }
    if (withEvents) {
        DWORD n = 0;
        hr = ReadI32(s, &n);
        if (FAILED(hr)) return hr;
        // The first event that cannot be read ends the loop, so a count larger than what the
        // stream holds fails there; the events before it stay.
        for (DWORD i = 0; i < n; ++i) {
            hr = Event_CreateFromStream(s, deep, p, t, static_cast<LONG>(i), nullptr);
            if (FAILED(hr)) return hr;
        }
        hr = Track_CreateEnvelope(s, TRUE, p, &t->envelopes, t);
    }
    // The audio of a loop track is played from memory; the load is queued once the read is over.
    if (SUCCEEDED(hr) && kind == KWTRACK_AUDIO && t->trackType == KWTRACKTYPE_LOOP && t->media)
        t->mediaLoadPending = TRUE;
    // The pitch was stored straight into the field above, so the MIDI object is told of it here,
    // once its data is in place.
    if (SUCCEEDED(hr) && kind == KWTRACK_MIDI) Track_PassPitchToMidi(t);
    return hr;
}

// ---- MIDI track data ----

HRESULT MidiTrackData_Create(tKWTRACK* t, IStream* s) {
    if (!t || !s) return E_INVALIDARG;
    if (t->kind != KWTRACK_MIDI) return E_INVALIDARG;
    // A track that already has its object, as in a rebuild, keeps it and reads the new data into
    // it.
    if (!t->midiObject) {
        HRESULT hr = Track_AttachMidiObject(t);
        if (FAILED(hr)) return hr;
    }
    tKWMIDIOBJECT* o = Track_GetMidiObject(t);
    if (!o) return E_UNEXPECTED;
    HRESULT hr = o->ops->read(o, s, t->media);
    // The object is tied to the track only after its data was read in full; the reference is given
    // back either way.
    if (SUCCEEDED(hr)) o->ops->setTrack(o, t);
    o->ops->release(o);
    return hr;
}

void Track_PassPitchToMidi(tKWTRACK* t) {
    tKWMIDIOBJECT* o = Track_GetMidiObject(t);
    if (!o) return;
    // The object takes whole numbers, so the pitch is rounded to the nearest, halves away from
    // zero: 2.5 becomes 3 and -2.5 becomes -3.
    o->ops->setTransposition(o, static_cast<LONG>(std::lround(t->pitch)));
    o->ops->release(o);
}
