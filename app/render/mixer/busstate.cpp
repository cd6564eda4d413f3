// Bus state records: set-up and clearing of BusStateRecord, and the version 2 stream record.
// Lengths read from a stream are checked against the record's byte count R, and R against
// the bytes the stream holds, before anything is allocated or read from them.
#include "app/render/mixer/busstate.h"

#include <cstring>

#include <memory>

#include "app/project/files/streamio.h"
#include "app/project/files/trackrecords.h"
#include "app/project/model/modeltypes.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/render/mixer/busclient.h"
#include "platform/memory.h"

namespace {

// Size of the heap buffer ProjMixer_ReadStreamBytes copies through: a blob of 150,000 bytes takes
// rounds of 65,536, 65,536 and 18,928 bytes.
constexpr ULONG kCopyBlock = 64 * 1024;
// The pan words are moved as raw 32-bit values, so 1.0 has to be given as its bit pattern and not
// as a number.
const DWORD kOnePointZero = 0x3F800000u;  // 1.0f

// Bits of the choice flags for the three stored strings, strings[1..3].
constexpr DWORD kChoiceFlag[4] = {1, 2, 4, 8};

// Asks for the position with a relative seek of zero bytes, which moves nothing. On failure *at
// keeps the caller's value.
HRESULT Tell(IStream* s, ULONGLONG* at) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER pos{};
    HRESULT hr = s->Seek(zero, STREAM_SEEK_CUR, &pos);
    if (SUCCEEDED(hr)) *at = pos.QuadPart;
    return hr;
}

HRESULT SeekBy(IStream* s, LONGLONG by) {
    LARGE_INTEGER move{};
    move.QuadPart = by;
    return s->Seek(move, STREAM_SEEK_CUR, nullptr);
}

// Builds the bytes with shifts, lowest first, so the stored order does not depend on the machine:
// 0x1234 is stored as 34 12 00 00.
HRESULT PutU32(IStream* s, DWORD v) {
    BYTE b[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
    return ProjFile_WriteAll(s, b, 4);
}

HRESULT PutU64(IStream* s, ULONGLONG v) {
    BYTE b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<BYTE>(v >> (8 * i));
    return ProjFile_WriteAll(s, b, 8);
}

// Null and empty text both count as 0 bytes. The writer uses this for the length field and again
// for the text itself, so the two agree; the difference between null and empty is lost on the way
// through a stream.
DWORD TextBytes(const char* text) {
    return text && text[0] ? ProjFile_WideFieldBytes(text) : 0;
}

// Writes an optional stream as a 64-bit length and its bytes (0 when none).
HRESULT PutBlob(IStream* s, IStream* blob) {
    // A missing stream still costs its eight length bytes, because the reader finds fields by
    // their order alone.
    if (!blob) return PutU64(s, 0);
    ULONGLONG size = 0;
    HRESULT hr = ProjMixer_StreamSize(blob, &size);
    if (SUCCEEDED(hr)) hr = PutU64(s, size);
    if (SUCCEEDED(hr)) hr = ProjMixer_WriteStreamBytes(s, blob);
    return hr;
}

// Takes the pointer by reference and nulls it, so clearing the same record twice frees nothing
// twice. The text must come from GlobalAlloc.
void FreeText(char*& text) {
    if (text) GlobalFree(text);
    text = nullptr;
}

// Reads fields while counting them off the record's byte count: at 0 the record has ended;
// a field that does not fit in what is left is damage.
struct Budget {
    IStream* s;
    ULONGLONG left;
    bool Done() const { return left == 0; }
    // Has to run before the matching read, so that a damaged length is refused before the stream
    // is touched. With 10 bytes left, taking 4 leaves 6; taking 8 then fails and the 6 stay
    // counted.
    HRESULT Take(ULONGLONG bytes) {
        if (bytes > left) return KWERR_READFAILED;
        left -= bytes;
        return S_OK;
    }
    // *v is written only when the budget and the read both succeed, so a default set by the caller
    // survives a failure.
    HRESULT U32(DWORD* v) {
        HRESULT hr = Take(4);
        KwRecord<4> r;
        if (SUCCEEDED(hr)) hr = r.Read(s);
        if (SUCCEEDED(hr)) *v = r.U32(0);
        return hr;
    }
    HRESULT U64(ULONGLONG* v) {
        HRESULT hr = Take(8);
        KwRecord<8> r;
        if (SUCCEEDED(hr)) hr = r.Read(s);
        if (SUCCEEDED(hr)) *v = r.U64(0);
        return hr;
    }
    HRESULT Text(char* dest, DWORD destChars, DWORD bytes) {
        HRESULT hr = Take(bytes);
        return SUCCEEDED(hr) ? ProjFile_ReadWideString(s, dest, destChars, bytes) : hr;
    }
    // The block belongs to the caller as soon as *dest is set, even when the read after it fails.
    // ReadSynth passes pointers inside the record, so ProjMixer_ClearBusState frees them on the
    // error path.
    HRESULT HeapText(char** dest, DWORD bytes) {
        *dest = nullptr;
        // A zero length gives a null pointer, not an empty string, and reads nothing.
        if (!bytes) return S_OK;
        HRESULT hr = Take(bytes);
        if (FAILED(hr)) return hr;
        // Room for every UTF-16 unit as three bytes of UTF-8.
        const DWORD chars = bytes / 2 * 3 + 1;
        *dest = static_cast<char*>(GlobalAlloc(GPTR, chars));
        // The size is in bytes of UTF-8: a field of 10 bytes holds 5 units and gets 5 * 3 + 1 = 16
        // bytes, the last for the terminator.
        if (!*dest) return E_OUTOFMEMORY;
        return ProjFile_ReadWideString(s, *dest, chars, bytes);
    }
    // Counts off the eight length bytes and then the content, so a length larger than the rest of
    // the record fails before a stream is made. A zero length succeeds with *out null.
    HRESULT Blob(IStream** out) {
        *out = nullptr;
        ULONGLONG bytes = 0;
        HRESULT hr = U64(&bytes);
        if (SUCCEEDED(hr)) hr = Take(bytes);
        if (SUCCEEDED(hr) && bytes) hr = ProjMixer_ReadStreamBytes(s, bytes, out);
        return hr;
    }
};

// On success the list takes over the caller's reference; on failure the caller still has to
// release it. A null client is stored too, which keeps the later clients at their stored
// positions.
HRESULT AppendClient(BusStateRecord* r, IStream* client) {
    if (!r->clientStreams) {
        HRESULT hr = KwList_CreateExZ(&r->clientStreams, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0);
        if (FAILED(hr)) return hr;
    }
    void* word = client;
    return KwList_InsertList(r->clientStreams, r->clientStreams->nItems, &word, 1);
}

// Sub buses are numbered from 1 because 0 is the master, so number 3 gives index 2 and number 0
// gives -1. FX and soft-synth numbers are already indexes; other kinds get 0.
LONG IndexFromNumber(LONG kind, LONG number) {
    switch (kind) {
        case KWBUS_SUB:
            return number > 0 ? number - 1 : -1;
        case KWBUS_FX:
        case KWBUS_SYNTH:
            return number;
        default:
            return 0;
    }
}

// Reads the part a soft-synth record has between the clients and the effect chain: the choice of
// synth in its extended or older form, then the synth's state. Strings go straight into the
// record, so a failure halfway leaves them there for the caller's cleanup.
HRESULT ReadSynth(Budget& b, BOOL extended, BusStateRecord* r) {
    tKWSYNTHCHOICE& c = r->synthChoice;
    HRESULT hr = S_OK;
    if (extended) {
        DWORD size = 0;
        hr = b.U32(&size);
        if (FAILED(hr) || b.Done()) return hr;
        if (size < 28) return KWERR_BADLENGTH;
        KwRecord<28> rec;
        // Counts off the whole stated size, including what is skipped below. A size of 36 reads 28
        // bytes and skips 8, so a longer record still leaves the stream at the first string.
        hr = b.Take(size);
        if (SUCCEEDED(hr)) hr = rec.Read(b.s);
        if (SUCCEEDED(hr) && size > 28) hr = ProjFile_Skip(b.s, size - 28);
        if (FAILED(hr)) return hr;
        c.synthKind = rec.S32(4);
        c.words[0] = rec.S32(20);
        c.words[1] = rec.S32(24);
        for (int i = 0; i < 3 && SUCCEEDED(hr); ++i) {
            // The lengths lie at offsets 8, 12 and 16 and belong to strings[1] to strings[3]. For
            // i = 2 that is offset 16, strings[3] and flag 8. Zero leaves the pointer null and its
            // flag unset.
            const DWORD bytes = rec.U32(8 + 4 * i);
            if (!bytes) continue;
            hr = b.HeapText(&c.strings[i + 1], bytes);
            if (SUCCEEDED(hr)) c.flags |= kChoiceFlag[i + 1];
        }
    } else {
        // The older form: synth kind, a name length in characters and the name.
        DWORD kind = 0, chars = 0;
        hr = b.U32(&kind);
        if (SUCCEEDED(hr) && !b.Done()) hr = b.U32(&chars);
        if (FAILED(hr)) return hr;
        c.synthKind = static_cast<LONG>(kind);
        // Compares with half of what is left because the count is doubled below: 0x80000001
        // characters would wrap to 2 bytes in a DWORD and pass the budget check.
        if (chars > b.left / 2) return KWERR_READFAILED;
        if (chars) {
            hr = b.HeapText(&c.strings[1], chars * 2);
            if (SUCCEEDED(hr)) c.flags |= kChoiceFlag[1];
        }
    }
    if (SUCCEEDED(hr) && !b.Done()) hr = b.Blob(&r->synthState);
    return hr;
}

// Fills the record from the header and then from the fields behind it. The budget running out
// between fields is a normal end with S_OK, and the fields not reached keep what the record held
// before. It does not undo a partial read; ProjMixer_CreateBusState does that.
HRESULT ReadBody(IStream* s, DWORD word, const KwRecord<KWBUSSTATE_HEADER>& h, BOOL withTrackData, BusStateRecord* r) {
    const BOOL settingsOnly = (word & KWBUSSTATE_SETTINGSONLY) != 0;
    r->settingsOnly = settingsOnly;
    r->kind = h.S32(8);
    r->routing = h.S32(12);
    r->number = h.S32(16);
    // The index is not stored, it is worked out from kind and number.
    r->index = IndexFromNumber(r->kind, r->number);
    // The gains are pairs of doubles, 16 bytes a pair: the last pair lies at 52 and 60, and the
    // bus's own gains follow at 68.
    for (int pair = 0; pair < 3; ++pair) {
        r->channelGains[pair][0] = h.GetF64(20 + 16 * pair);
        r->channelGains[pair][1] = h.GetF64(28 + 16 * pair);
    }
    r->gains[0] = h.GetF64(68);
    r->gains[1] = h.GetF64(76);
    r->option = h.S32(84);
    r->mute = h.S32(88);
    r->solo = h.S32(92);
    for (int i = 0; i < 7; ++i) r->pan[i] = h.U32(96 + 4 * i);
    r->pan[2] = kOnePointZero;  // always 1.0, whatever was stored

    KwRecord<4> rw;
    HRESULT hr = rw.Read(s);
    if (FAILED(hr)) return hr;
    ULONGLONG available = 0;
    hr = ProjMixer_BytesLeft(s, &available);
    if (FAILED(hr)) return hr;
    // The word behind the header is R, the byte count of everything after it. From here on the
    // fields are read through the budget, which starts at R.
    Budget b{s, rw.U32(0)};
    if (b.left > available) return KWERR_READFAILED;

    char* texts[3] = {r->outputName, r->busName, r->busLabel};
    for (int i = 0; i < 3; ++i) {
        if (b.Done()) return S_OK;
        hr = b.Text(texts[i], KWMIXER_NAME_MAX, h.U32(124 + 4 * i));
        if (FAILED(hr)) return hr;
    }
    if (b.Done()) return S_OK;
    const DWORD clients = h.U32(136);
    // With 40 bytes left, at most 5 clients can be real; a larger count is refused before the loop
    // starts.
    if (clients > b.left / 8) return KWERR_READFAILED;  // each takes at least its length word
    for (DWORD i = 0; i < clients; ++i) {
        if (b.Done()) return S_OK;
        IStream* client = nullptr;
        hr = b.Blob(&client);
        if (SUCCEEDED(hr)) hr = AppendClient(r, client);
        if (FAILED(hr)) {
            // Reached with a stream only when the list did not take it, so the reference is still
            // held here.
            if (client) client->Release();
            return hr;
        }
    }
    // A settings-only record ends here and has no synth, effect chain or track data.
    if (settingsOnly || b.Done()) return S_OK;
    if (r->kind == KWBUS_SYNTH) {
        hr = ReadSynth(b, (word & KWBUSSTATE_EXTENDED) != 0, r);
        if (FAILED(hr) || b.Done()) return hr;
    }
    DWORD graph = 0;
    hr = b.U32(&graph);
    if (FAILED(hr) || b.Done()) return hr;
    // Set even when the chain's stream turns out to be empty; whether a chain is taken away is
    // decided by this word, not by the stream.
    r->fxGraph = static_cast<LONG>(graph);
    // A record that says the bus ran no chain takes away one the bus runs now (an undo of the
    // first plug-ins added to it).
    r->clearFx = graph == 0 ? 1 : 0;
    hr = b.Blob(&r->fxGraphStream);
    if (FAILED(hr) || b.Done() || !withTrackData) return hr;
    return b.Blob(&r->trackData);
}

}  // namespace

// Overwrites without releasing, so a record that owns streams or strings must go through
// ProjMixer_ClearBusState first. Gains start at 1.0 because zero-filled ones would silence the
// bus.
HRESULT ProjMixer_InitBusState(BusStateRecord* r) {
    if (!r) return E_POINTER;
    *r = BusStateRecord{};
    r->gains[0] = r->gains[1] = 1.0;
    for (auto& pair : r->channelGains) pair[0] = pair[1] = 1.0;
    r->pan[2] = kOnePointZero;
    r->synthChoice.size = KWSYNTHCHOICE_SIZE;
    return S_OK;
}

// Frees all four strings, then resets the rest and restores the size field, so the structure can
// be filled again at once.
void FxChain_FreePlugInInfoStrings(tKWSYNTHCHOICE* c) {
    if (!c) return;
    for (char*& text : c->strings) FreeText(text);
    *c = tKWSYNTHCHOICE{};
    c->size = KWSYNTHCHOICE_SIZE;
}

// Gives back what the record owns: client streams, the three single streams and the synth strings.
// Numbers and names outside the synth choice stay, so a caller that wants defaults calls
// ProjMixer_InitBusState afterwards.
void ProjMixer_ClearBusState(BusStateRecord* r) {
    if (!r) return;
    if (r->clientStreams) {
        for (LONG i = 0; i < r->clientStreams->nItems; ++i)
            if (auto* client = static_cast<IStream*>(KwList_Word(r->clientStreams, i))) client->Release();
        KwList_Destroy(r->clientStreams);
        r->clientStreams = nullptr;
    }
    for (IStream** s : {&r->fxGraphStream, &r->synthState, &r->trackData}) {
        if (*s) (*s)->Release();
        *s = nullptr;
    }
    FxChain_FreePlugInInfoStrings(&r->synthChoice);
}

// Returns null when memory runs out. The block is given back with ProjMixer_DestroyBusState and
// freeBlock set.
BusStateRecord* ProjMixer_NewBusState() {
    auto* r = static_cast<BusStateRecord*>(GlobalAlloc(GPTR, sizeof(BusStateRecord)));
    if (r) ProjMixer_InitBusState(r);
    return r;
}

// Without freeBlock only the contents go, which suits a record that is a local variable or part of
// another structure.
void ProjMixer_DestroyBusState(BusStateRecord* r, BOOL freeBlock) {
    if (!r) return;
    ProjMixer_ClearBusState(r);
    if (freeBlock) GlobalFree(r);
}

// Makes a deep copy. The target must have been set up, since its old strings are freed first, and
// it must not be the source, whose strings would then be gone before the copy.
HRESULT ProjMixer_CopySynthChoice(const tKWSYNTHCHOICE* from, tKWSYNTHCHOICE* to) {
    if (!from || !to) return E_POINTER;
    FxChain_FreePlugInInfoStrings(to);
    *to = *from;
    // The assignment above copied the source's pointers. They are nulled before the first
    // allocation, because the cleanup after a failed one would otherwise free strings the source
    // still owns.
    for (char*& text : to->strings) text = nullptr;
    for (int i = 0; i < 4; ++i) {
        const char* source = from->strings[i];
        if (!source) continue;
        const size_t bytes = std::strlen(source) + 1;
        char*& text = to->strings[i];
        text = static_cast<char*>(GlobalAlloc(GPTR, bytes));
        if (!text) {
            FxChain_FreePlugInInfoStrings(to);
            return E_OUTOFMEMORY;
        }
        std::memcpy(text, source, bytes);
    }
    return S_OK;
}

// Compares the two words and the four strings; synthKind, flags and size do not count. A null
// string differs from an empty one, and two null choices are the same.
BOOL ProjMixer_SameSynthChoice(const tKWSYNTHCHOICE* a, const tKWSYNTHCHOICE* b) {
    if (!a || !b) return a == b;
    if (a->words[0] != b->words[0] || a->words[1] != b->words[1]) return FALSE;
    for (int i = 0; i < 4; ++i) {
        const char* x = a->strings[i];
        const char* y = b->strings[i];
        if (!x != !y) return FALSE;
        if (x && std::strcmp(x, y) != 0) return FALSE;
    }
    return TRUE;
}

// Writes the header, a length word R, and then the fields in the order ReadBody takes them; a
// field added to one must go at the same place in the other. R is not known until the end, so the
// stream must be able to seek.
HRESULT ProjMixer_PersistBusState(const BusStateRecord* r, IStream* s, BOOL withTrackData, BOOL settingsOnly) {
    if (!r || !s) return E_POINTER;
    // A record that was read as settings-only holds nothing for the later parts, so it is written
    // back in that form whatever the caller asks for.
    settingsOnly = settingsOnly || r->settingsOnly;
    const LONG clients = settingsOnly || !r->clientStreams ? 0 : r->clientStreams->nItems;
    KwRecord<KWBUSSTATE_HEADER> h;
    h.I32(0, KWBUSSTATE_VERSION | KWBUSSTATE_EXTENDED | (settingsOnly ? KWBUSSTATE_SETTINGSONLY : 0));
    h.I32(4, KWBUSSTATE_HEADER);
    h.I32(8, static_cast<DWORD>(r->kind));
    h.I32(12, static_cast<DWORD>(r->routing));
    h.I32(16, static_cast<DWORD>(r->number));
    for (int pair = 0; pair < 3; ++pair) {
        h.F64(20 + 16 * pair, r->channelGains[pair][0]);
        h.F64(28 + 16 * pair, r->channelGains[pair][1]);
    }
    h.F64(68, r->gains[0]);
    h.F64(76, r->gains[1]);
    h.I32(84, static_cast<DWORD>(r->option));
    h.I32(88, static_cast<DWORD>(r->mute));
    h.I32(92, static_cast<DWORD>(r->solo));
    for (int i = 0; i < 7; ++i) h.I32(96 + 4 * i, r->pan[i]);
    const char* texts[3] = {r->outputName, r->busName, r->busLabel};
    for (int i = 0; i < 3; ++i) h.I32(124 + 4 * i, TextBytes(texts[i]));
    h.I32(136, static_cast<DWORD>(clients));
    HRESULT hr = h.Write(s);
    ULONGLONG lengthAt = 0, end = 0;
    if (SUCCEEDED(hr)) hr = Tell(s, &lengthAt);
    if (SUCCEEDED(hr)) hr = PutU32(s, 0);  // R, filled in last
    for (int i = 0; i < 3 && SUCCEEDED(hr); ++i) hr = ProjFile_WriteWideString(s, texts[i], TextBytes(texts[i]));
    for (LONG i = 0; i < clients && SUCCEEDED(hr); ++i)
        hr = PutBlob(s, static_cast<IStream*>(KwList_Word(r->clientStreams, i)));
    if (SUCCEEDED(hr) && !settingsOnly) {
        if (r->kind == KWBUS_SYNTH) {
            const tKWSYNTHCHOICE& c = r->synthChoice;
            KwRecord<28> rec;
            rec.I32(0, 28);
            rec.I32(4, static_cast<DWORD>(c.synthKind));
            for (int i = 0; i < 3; ++i) rec.I32(8 + 4 * i, TextBytes(c.strings[i + 1]));
            rec.I32(20, static_cast<DWORD>(c.words[0]));
            rec.I32(24, static_cast<DWORD>(c.words[1]));
            // This word is the size the reader goes by; the 28 inside the record itself is not
            // looked at when reading.
            hr = PutU32(s, 28);
            if (SUCCEEDED(hr)) hr = rec.Write(s);
            for (int i = 1; i < 4 && SUCCEEDED(hr); ++i)
                hr = ProjFile_WriteWideString(s, c.strings[i], TextBytes(c.strings[i]));
            if (SUCCEEDED(hr)) hr = PutBlob(s, r->synthState);
        }
        if (SUCCEEDED(hr)) hr = PutU32(s, static_cast<DWORD>(r->fxGraph));
        // Without a chain an empty blob is written, even if the record still holds a stream, so
        // the stored flag and data agree.
        if (SUCCEEDED(hr)) hr = PutBlob(s, r->fxGraph ? r->fxGraphStream : nullptr);
        // Track data comes last, so a reader asking for it in a record without it finds the budget
        // used up and leaves the field null.
        if (SUCCEEDED(hr) && withTrackData) hr = PutBlob(s, r->trackData);
    }
    if (SUCCEEDED(hr)) hr = Tell(s, &end);
    // The difference includes the four bytes of R itself. With R at 140 and the end at 500, R is
    // 356: back 360 to 140, write to 144, forward 356 to 500.
    if (SUCCEEDED(hr) && end - lengthAt - 4 > 0xFFFFFFFFull) hr = KWERR_BADLENGTH;
    // Back to the length word and forward again, by relative moves so that a windowed stream
    // measures them the same way.
    if (SUCCEEDED(hr)) hr = SeekBy(s, -static_cast<LONGLONG>(end - lengthAt));
    if (SUCCEEDED(hr)) hr = PutU32(s, static_cast<DWORD>(end - lengthAt - 4));
    if (SUCCEEDED(hr)) hr = SeekBy(s, static_cast<LONGLONG>(end - lengthAt - 4));
    return hr;
}

// The record must be set up and own nothing, because streams and strings are stored over the old
// pointers and clients are added to the list. If the body fails to read, the record is cleared and
// back at its defaults.
HRESULT ProjMixer_CreateBusState(IStream* s, BOOL withTrackData, BusStateRecord* r) {
    if (!s || !r) return E_POINTER;
    KwRecord<KWBUSSTATE_HEADER> h;
    HRESULT hr = h.Read(s, 4);
    if (FAILED(hr)) return hr;
    const DWORD word = h.U32(0);
    // The two flag bits are masked out before the version is compared. For version 1, S_OK comes
    // back with the record untouched.
    if (word == 1 || (word & ~(KWBUSSTATE_EXTENDED | KWBUSSTATE_SETTINGSONLY)) != KWBUSSTATE_VERSION) {
        // Puts the version word back, so whoever reads the record next starts at its first byte.
        SeekBy(s, -4);
        return word == 1 ? S_OK : KWERR_MIXERVERSION;
    }
    KwRecord<4> size;
    hr = size.Read(s);
    if (FAILED(hr)) return hr;
    if (size.U32(0) != KWBUSSTATE_HEADER) return KWERR_BADLENGTH;
    // The version and length words are already consumed, so the rest goes in at offset 8, which
    // keeps the header offsets in ReadBody counted from the start of the record.
    hr = ProjFile_ReadAll(s, h.b + 8, KWBUSSTATE_HEADER - 8);
    if (SUCCEEDED(hr)) hr = ReadBody(s, word, h, withTrackData, r);
    if (FAILED(hr)) {
        ProjMixer_ClearBusState(r);
        ProjMixer_InitBusState(r);
    }
    return hr;
}

// ---- track data ----

namespace {

// The smallest entry: the id and the oldest mix block record (484 bytes).
constexpr ULONGLONG kMinTrackEntry = 4 + 484;
// Byte offset of the output bus word within a mix block record; ReadTrackEntry reads 12 bytes to
// reach it.
constexpr ULONG kMixBlockOutputAt = 8;

// Tells whether removing the bus would change this track. Sub bus index 2 is number 3, so the
// track uses it when outputBus is 3 or busSends[3] has a level. FX sends go by the index itself,
// and a send at level 0 does not count.
bool UsesBus(const tKWTRACK* t, LONG kind, LONG index) {
    if (t->kind != KWTRACK_AUDIO) return false;
    if (kind == KWBUS_FX) return index >= 0 && index < KWTRACK_FXSENDS && t->fxSends[index].level != 0.0f;
    const LONG number = index + 1;
    if (t->outputBus == number) return true;
    return number < KWTRACK_BUSSENDS && t->busSends[number].level != 0.0f;
}

// Reads one entry's mix block into `scratch` (which starts as the track's own values, so
// that an older, shorter record leaves what it does not hold) and its output word.
HRESULT ReadTrackEntry(IStream* s, tKWTRACK* scratch, LONG* outputBus) {
    ULONGLONG at = 0;
    HRESULT hr = Tell(s, &at);
    KwRecord<kMixBlockOutputAt + 4> head;
    if (SUCCEEDED(hr)) hr = head.Read(s);
    // The 12 bytes were only a look ahead. Track_CreateFxChain has to start at the beginning of
    // the block and then moves the stream past it.
    if (SUCCEEDED(hr)) hr = SeekBy(s, -static_cast<LONGLONG>(sizeof head.b));
    if (SUCCEEDED(hr)) hr = Track_CreateFxChain(s, FALSE, scratch);
    if (FAILED(hr)) return hr == E_INVALIDARG ? KWERR_READFAILED : hr;
    const LONG output = head.S32(kMixBlockOutputAt);
    // The master or one of the sub buses; anything else is damage.
    if (output < 0 || output > KWMIXER_MAX_BUSES) return KWERR_READFAILED;
    *outputBus = output;
    return S_OK;
}

}  // namespace

// Saves the mix settings of the audio tracks that use a bus, as a count followed by a track id and
// mix block for each. Other bus kinds give S_FALSE and no stream. With no such track the stream
// still holds a count of 0.
HRESULT ProjMixer_CaptureTrackData(tKWPROJECT* p, LONG kind, LONG index, IStream** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!p || (kind != KWBUS_SUB && kind != KWBUS_FX)) return S_FALSE;
    IStream* s = nullptr;
    HRESULT hr = ProjMixer_NewMemStream(&s);
    if (FAILED(hr)) return hr;
    const LONG tracks = Project_GetTrackCount(p);
    // The count stands ahead of the entries, so the tracks are gone through twice; they must not
    // change between the two passes.
    DWORD count = 0;
    for (LONG i = 0; i < tracks; ++i)
        if (const tKWTRACK* t = Project_GetTrack(p, i); t && UsesBus(t, kind, index)) ++count;
    hr = PutU32(s, count);
    for (LONG i = 0; i < tracks && SUCCEEDED(hr); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!t || !UsesBus(t, kind, index)) continue;
        hr = PutU32(s, t->id);
        if (SUCCEEDED(hr)) hr = Track_PersistFxChain(t, s, FALSE);
    }
    if (SUCCEEDED(hr)) hr = ProjMixer_Rewind(s);
    if (FAILED(hr)) {
        s->Release();
        return hr;
    }
    *out = s;
    return S_OK;
}

// Puts back what ProjMixer_CaptureTrackData saved, finding tracks by id because their positions
// may have changed. It rewinds first, so one stream can be applied again and again. A damaged
// entry ends the work, and tracks restored before it keep their restored values.
HRESULT ProjMixer_ApplyTrackData(tKWPROJECT* p, IStream* s) {
    if (!p || !s) return E_POINTER;
    HRESULT hr = ProjMixer_Rewind(s);
    KwRecord<4> count;
    if (SUCCEEDED(hr)) hr = count.Read(s);
    ULONGLONG left = 0;
    if (SUCCEEDED(hr)) hr = ProjMixer_BytesLeft(s, &left);
    if (FAILED(hr)) return hr;
    // An entry takes at least 488 bytes, so 1,000 bytes left allow a count of 2 and no more.
    if (count.U32(0) > left / kMinTrackEntry) return KWERR_READFAILED;
    auto scratch = std::make_unique<tKWTRACK>();
    ProjectWriteLock lock(p);
    for (DWORD i = 0; i < count.U32(0); ++i) {
        KwRecord<4> id;
        hr = id.Read(s);
        if (FAILED(hr)) return hr;
        tKWTRACK* t = Project_FindTrackById(p, id.U32(0));
        const bool audio = t && t->kind == KWTRACK_AUDIO;
        *scratch = tKWTRACK{};
        // Starts from the track's present values, so fields an older block lacks come back
        // unchanged when scratch is copied to the track.
        if (audio) {
            scratch->volume = t->volume;
            scratch->mixFloat2 = t->mixFloat2;
            std::memcpy(scratch->mixPrefs, t->mixPrefs, sizeof t->mixPrefs);
            std::memcpy(scratch->fxSends, t->fxSends, sizeof t->fxSends);
            std::memcpy(scratch->busSends, t->busSends, sizeof t->busSends);
        }
        LONG output = 0;
        // Read even when the track is gone, because parsing the block is what moves the stream to
        // the next entry.
        hr = ReadTrackEntry(s, scratch.get(), &output);
        if (FAILED(hr)) return hr;
        // A track that is gone (or no longer an audio track) has nothing to take back.
        if (!audio) continue;
        // The track is changed only after its whole entry was read, and only in these mix fields.
        t->outputBus = output;
        t->volume = scratch->volume;
        t->mixFloat2 = scratch->mixFloat2;
        std::memcpy(t->mixPrefs, scratch->mixPrefs, sizeof t->mixPrefs);
        std::memcpy(t->fxSends, scratch->fxSends, sizeof t->fxSends);
        std::memcpy(t->busSends, scratch->busSends, sizeof t->busSends);
    }
    return S_OK;
}

HRESULT ProjMixer_NewMemStream(IStream** out) {
    return ProjFile_CreateMemStream(nullptr, TRUE, out);
}

HRESULT ProjMixer_Rewind(IStream* s) {
    LARGE_INTEGER zero{};
    return s->Seek(zero, STREAM_SEEK_SET, nullptr);
}

HRESULT ProjMixer_StreamSize(IStream* s, ULONGLONG* size) {
    if (!s || !size) return E_POINTER;
    return ProjFile_GetStreamExtent(s, size, nullptr);
}

HRESULT ProjMixer_BytesLeft(IStream* s, ULONGLONG* left) {
    if (!s || !left) return E_POINTER;
    return ProjFile_GetStreamExtent(s, nullptr, left);
}

// Copies the whole source from its start, wherever its position is, and then puts that position
// back, so saving a record does not disturb the streams it holds.
HRESULT ProjMixer_WriteStreamBytes(IStream* to, IStream* from) {
    if (!to || !from) return E_POINTER;
    ULONGLONG size = 0;
    HRESULT hr = ProjMixer_StreamSize(from, &size);
    ULONGLONG at = 0;
    if (SUCCEEDED(hr)) hr = Tell(from, &at);
    if (SUCCEEDED(hr)) hr = ProjMixer_Rewind(from);
    BYTE buffer[4096];
    for (ULONGLONG done = 0; SUCCEEDED(hr) && done < size;) {
        // The last round takes what remains: 10,000 bytes go as 4,096, 4,096 and 1,808.
        const ULONG n = static_cast<ULONG>(size - done < sizeof buffer ? size - done : sizeof buffer);
        hr = ProjFile_ReadAll(from, buffer, n);
        if (SUCCEEDED(hr)) hr = ProjFile_WriteAll(to, buffer, n);
        done += n;
    }
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(at);
    // Runs after a failed copy too, and its own result is dropped so that the copy's error is the
    // one returned.
    from->Seek(back, STREAM_SEEK_SET, nullptr);
    return hr;
}

// Copies the next `bytes` bytes into a new memory stream, rewound and owned by the caller, and
// leaves the source just behind them. On failure *out is null.
HRESULT ProjMixer_ReadStreamBytes(IStream* from, ULONGLONG bytes, IStream** out) {
    if (!from || !out) return E_POINTER;
    *out = nullptr;
    ULONGLONG left = 0;
    HRESULT hr = ProjMixer_BytesLeft(from, &left);
    if (FAILED(hr)) return hr;
    // Checked before the new stream is sized, so a damaged length cannot ask for more memory than
    // the source has bytes.
    if (bytes > left) return KWERR_READFAILED;
    IStream* s = nullptr;
    hr = ProjMixer_NewMemStream(&s);
    if (FAILED(hr)) return hr;
    ULARGE_INTEGER want{};
    want.QuadPart = bytes;
    // Takes the full size at once, so a lack of memory shows before the source is read.
    hr = s->SetSize(want);
    BYTE* buffer = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, kCopyBlock));
    if (SUCCEEDED(hr) && !buffer) hr = E_OUTOFMEMORY;
    for (ULONGLONG done = 0; SUCCEEDED(hr) && done < bytes;) {
        const ULONG n = static_cast<ULONG>(bytes - done < kCopyBlock ? bytes - done : kCopyBlock);
        hr = ProjFile_ReadAll(from, buffer, n);
        if (SUCCEEDED(hr)) hr = ProjFile_WriteAll(s, buffer, n);
        done += n;
    }
    if (buffer) GlobalFree(buffer);
    if (SUCCEEDED(hr)) hr = ProjMixer_Rewind(s);
    if (FAILED(hr)) {
        s->Release();
        // A memory stream can report a lack of memory as a full medium; callers get one code for
        // both.
        return hr == E_OUTOFMEMORY || hr == STG_E_MEDIUMFULL ? E_OUTOFMEMORY : hr;
    }
    *out = s;
    return S_OK;
}
