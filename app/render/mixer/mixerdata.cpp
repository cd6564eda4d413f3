// The mixer data record, written and read field by field (little-endian, UTF-16 device name).
#include "app/render/mixer/mixerdata.h"

#include "app/project/files/streamio.h"
#include "app/project/model/modeltypes.h"
#include "app/project/model/shell_services.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busstate.h"

namespace {

// The mixer record after the device name: offsets relative to byte 536.
constexpr DWORD kNameAt = 16;
// Room for 260 UTF-16 units.
constexpr DWORD kNameBytes = 520;
constexpr DWORD kTailAt = kNameAt + kNameBytes;
constexpr DWORD kTailBytes = KWMIXERRECORD_SIZE - kTailAt;  // 1228
// Five words (driver model, driver option and three bus counts) take the first 20 bytes of the
// tail. Each table then starts where the one before it ends.
constexpr DWORD kMasterAt = 20;
constexpr DWORD kBusAt = kMasterAt + 4 * KWMIXER_MASTER_PAIRS;
constexpr DWORD kFxAt = kBusAt + 4 * KWMIXER_BUS_WORDS;
constexpr DWORD kSynthAt = kFxAt + 4 * KWMIXER_FX_WORDS;
constexpr DWORD kPreviewAt = kSynthAt + 4 * KWMIXER_SYNTH_WORDS;
// Four words follow the synth table. If a table size changes without the record size, the build
// stops here instead of the later fields silently shifting in stored files.
static_assert(kPreviewAt + 16 == kTailBytes, "mixer record layout");

// The smallest bus state record: header, R and nothing behind it.
constexpr ULONGLONG kMinBusRecord = KWBUSSTATE_HEADER + 4;

// A seek by zero from the current position reports where the stream stands without moving it.
HRESULT Tell(IStream* s, ULONGLONG* at) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER pos{};
    HRESULT hr = s->Seek(zero, STREAM_SEEK_CUR, &pos);
    if (SUCCEEDED(hr)) *at = pos.QuadPart;
    return hr;
}

HRESULT SeekTo(IStream* s, ULONGLONG at) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(at);
    return s->Seek(to, STREAM_SEEK_SET, nullptr);
}

HRESULT PutU32(IStream* s, DWORD v) {
    KwRecord<4> r;
    r.I32(0, v);
    return r.Write(s);
}

LONG Clamp(LONG v, LONG lo, LONG hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

HRESULT WriteMixerRecord(const _tmixerprops* m, IStream* s) {
    KwRecord<kNameAt> head;
    head.I32(0, KWMIXERRECORD_SIZE);
    head.I32(4, static_cast<DWORD>(m->mixerType));
    head.I32(8, m->channelCount);
    head.I32(12, static_cast<DWORD>(m->driverModel));
    KwRecord<kTailBytes> t;
    t.I32(0, static_cast<DWORD>(m->midiDriverModel));
    t.I32(4, static_cast<DWORD>(m->midiDriverOption));
    t.I32(8, static_cast<DWORD>(m->busCount));
    t.I32(12, static_cast<DWORD>(m->fxBusCount));
    t.I32(16, static_cast<DWORD>(m->synthBusCount));
    for (LONG i = 0; i < KWMIXER_MASTER_PAIRS; ++i) t.I32(kMasterAt + 4 * i, static_cast<DWORD>(m->masterOutputs[i]));
    for (LONG i = 0; i < KWMIXER_BUS_WORDS; ++i) t.I32(kBusAt + 4 * i, static_cast<DWORD>(m->busRouting[i]));
    for (LONG i = 0; i < KWMIXER_FX_WORDS; ++i) t.I32(kFxAt + 4 * i, static_cast<DWORD>(m->fxRouting[i]));
    for (LONG i = 0; i < KWMIXER_SYNTH_WORDS; ++i) t.I32(kSynthAt + 4 * i, static_cast<DWORD>(m->synthRouting[i]));
    t.I32(kPreviewAt, static_cast<DWORD>(m->previewOutput));
    t.I32(kPreviewAt + 4, static_cast<DWORD>(m->formatTag));
    t.I32(kPreviewAt + 8, static_cast<DWORD>(m->sampleRate));
    t.I32(kPreviewAt + 12, static_cast<DWORD>(m->bitDepth));
    HRESULT hr = head.Write(s);
    // The name field has to fill its 520 bytes whatever the length of the name, because the tail's
    // offsets count from its end.
    if (SUCCEEDED(hr)) hr = ProjFile_WriteWideString(s, m->deviceName, kNameBytes);
    if (SUCCEEDED(hr)) hr = t.Write(s);
    return hr;
}

HRESULT ReadMixerRecord(IStream* s, _tmixerprops* m) {
    KwRecord<kNameAt> head;
    HRESULT hr = head.Read(s);
    if (FAILED(hr)) return hr;
    // The offsets are fixed, so a record of any other size cannot be read field by field and is
    // refused before the block is touched.
    if (head.U32(0) != KWMIXERRECORD_SIZE) return KWERR_BADLENGTH;
    hr = ProjFile_ReadWideString(s, m->deviceName, KWMIXER_NAME_MAX, kNameBytes);
    KwRecord<kTailBytes> t;
    // The tail is read whole before any of its fields is stored. A stream that ends early leaves
    // only the device name changed.
    if (SUCCEEDED(hr)) hr = t.Read(s);
    if (FAILED(hr)) return hr;
    m->mixerType = head.S32(4);
    // At most ten master pairs exist; a larger count from a file is damage, clamped.
    m->channelCount = static_cast<DWORD>(Clamp(head.S32(8), 0, 2 * KWMIXER_MASTER_PAIRS));
    m->driverModel = head.S32(12);
    m->midiDriverModel = t.S32(0);
    m->midiDriverOption = t.S32(4);
    // A negative count becomes 0 and one above the limit becomes the limit, so loops over the
    // buses stay within what the block allows.
    m->busCount = Clamp(t.S32(8), 0, KWMIXER_MAX_BUSES);
    m->fxBusCount = Clamp(t.S32(12), 0, KWMIXER_MAX_FXBUSES);
    m->synthBusCount = Clamp(t.S32(16), 0, KWMIXER_MAX_SYNTHBUSES);
    for (LONG i = 0; i < KWMIXER_MASTER_PAIRS; ++i) m->masterOutputs[i] = t.S32(kMasterAt + 4 * i);
    for (LONG i = 0; i < KWMIXER_BUS_WORDS; ++i) m->busRouting[i] = t.S32(kBusAt + 4 * i);
    // Negative routing words become 0 here and for the synth buses, while the master outputs and
    // sub bus words are taken as stored, negative or not.
    for (LONG i = 0; i < KWMIXER_FX_WORDS; ++i) m->fxRouting[i] = t.S32(kFxAt + 4 * i) < 0 ? 0 : t.S32(kFxAt + 4 * i);
    for (LONG i = 0; i < KWMIXER_SYNTH_WORDS; ++i)
        m->synthRouting[i] = t.S32(kSynthAt + 4 * i) < 0 ? 0 : t.S32(kSynthAt + 4 * i);
    m->previewOutput = t.S32(kPreviewAt);
    m->formatTag = t.S32(kPreviewAt + 4);
    // A rate the engine cannot run (0 from a damaged file would divide every position) is
    // not taken: the block keeps its default.
    const LONG rate = t.S32(kPreviewAt + 8);
    // Skipping the store only works because ProjMixer_CreateBusStates initialises the block before
    // it reads the record.
    if (rate > 0 && rate <= KWMIXER_MAX_RATE) m->sampleRate = rate;
    m->bitDepth = t.S32(kPreviewAt + 12);
    return S_OK;
}

// Any filter other than these three kinds lets every bus through, without asking the bus for its
// kind.
bool InFilter(LONG filter, IKWMixerIn* bus) {
    return filter != KWBUS_SUB && filter != KWBUS_FX && filter != KWBUS_SYNTH ? true : bus->GetKind() == filter;
}

// Reads `count` bus state records (they must end within `end`) into a new stream that holds
// the count and the records written again.
HRESULT CopyBusRecords(IStream* s, DWORD count, ULONGLONG end, BOOL settingsOnly, IStream** out) {
    *out = nullptr;
    IStream* copy = nullptr;
    HRESULT hr = ProjMixer_NewMemStream(&copy);
    if (FAILED(hr)) return hr;
    // The count is written ahead of the records it promises. That is sound because a failure on
    // any record discards the whole copy.
    hr = PutU32(copy, count);
    for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i) {
        BusStateRecord r;
        ProjMixer_InitBusState(&r);
        hr = ProjMixer_CreateBusState(s, TRUE, &r);
        ULONGLONG at = 0;
        if (SUCCEEDED(hr)) hr = Tell(s, &at);
        // The record reader is bounded by the stream, not by this mixer record, so a bus record
        // that runs past `end` into the data behind it is caught here.
        if (SUCCEEDED(hr) && at > end) hr = KWERR_READFAILED;
        if (SUCCEEDED(hr)) hr = ProjMixer_PersistBusState(&r, copy, TRUE, settingsOnly);
        // Cleared on failure too, since a read that stops midway may already have put streams into
        // the record.
        ProjMixer_ClearBusState(&r);
    }
    if (SUCCEEDED(hr)) hr = ProjMixer_Rewind(copy);
    if (FAILED(hr)) {
        copy->Release();
        return hr;
    }
    *out = copy;
    return S_OK;
}

}  // namespace

HRESULT ProjMixer_PersistBusStates(_tmixerprops* m, IStream* s, BOOL withBuses, BOOL settingsOnly) {
    if (!m || !s) return E_POINTER;
    ULONGLONG start = 0, end = 0;
    // The settings-only flag shares the version word, and ProjMixer_CreateBusStates masks it off
    // before comparing versions.
    HRESULT hr = PutU32(s, KWMIXERDATA_VERSION | (settingsOnly ? KWMIXERDATA_SETTINGSONLY : 0));
    if (SUCCEEDED(hr)) hr = Tell(s, &start);
    if (SUCCEEDED(hr)) hr = PutU32(s, 0);  // length, filled in last
    if (SUCCEEDED(hr)) hr = WriteMixerRecord(m, s);
    // The removed bus kind doubles as the filter for the buses written. With KWBUS_MASTER no bus
    // section is written, not even a count, and the reader accepts a record that ends after the
    // mixer fields.
    const LONG filter = m->removedBusKind;
    if (SUCCEEDED(hr) && withBuses && filter != KWBUS_MASTER) {
        tKWLIST* list = m->busList;
        if (list) {
            DWORD count = 0;
            for (LONG i = 0; i < list->nItems; ++i)
                if (InFilter(filter, static_cast<IKWMixerIn*>(KwList_Word(list, i)))) ++count;
            // The count precedes the records, so the list is walked twice. Both walks have to use
            // the same filter, or the reader would expect a different number of records than
            // follow.
            hr = PutU32(s, count);
            for (LONG i = 0; i < list->nItems && SUCCEEDED(hr); ++i) {
                auto* bus = static_cast<IKWMixerIn*>(KwList_Word(list, i));
                if (InFilter(filter, bus)) hr = ProjMixer_PersistEngineBus(m, bus, s, TRUE, settingsOnly);
            }
        } else {
            // A block not opened into the engine keeps its buses in its saved states.
            hr = ProjMixer_PersistSavedStates(m, s, filter, settingsOnly);
        }
        // A filter of one of the three kinds stays in the block, while any other value is reset
        // once the buses have been dealt with.
        if (filter != KWBUS_SUB && filter != KWBUS_FX && filter != KWBUS_SYNTH) m->removedBusKind = 0;
    }
    if (SUCCEEDED(hr)) hr = Tell(s, &end);
    if (SUCCEEDED(hr) && end - start - 4 > 0xFFFFFFFFull) hr = KWERR_BADLENGTH;
    if (SUCCEEDED(hr)) hr = SeekTo(s, start);
    // The length leaves out the version word and its own four bytes. A record without a bus
    // section has a length of exactly KWMIXERRECORD_SIZE.
    if (SUCCEEDED(hr)) hr = PutU32(s, static_cast<DWORD>(end - start - 4));
    // Back behind the record, so that what the caller writes next does not overwrite it.
    if (SUCCEEDED(hr)) hr = SeekTo(s, end);
    return hr;
}

HRESULT ProjMixer_CreateBusStates(IStream* s, BOOL withBuses, _tmixerprops* m) {
    if (!s || !m) return E_POINTER;
    ProjMixer_SetBusStateStream(m, nullptr);
    ProjMixer_InitMixerProps(m);
    KwRecord<8> head;
    // Only the version word is read at first, so another version can be handed back with the
    // stream standing where it was.
    HRESULT hr = head.Read(s, 4);
    if (FAILED(hr)) return hr;
    const DWORD word = head.U32(0);
    if ((word & ~KWMIXERDATA_SETTINGSONLY) != KWMIXERDATA_VERSION) {
        LARGE_INTEGER back{};
        back.QuadPart = -4;
        s->Seek(back, STREAM_SEEK_CUR, nullptr);
        return KWERR_MIXERVERSION;
    }
    hr = ProjFile_ReadAll(s, head.b + 4, 4);
    // Both values are taken behind the length word, the point from which the length counts.
    ULONGLONG left = 0, start = 0;
    if (SUCCEEDED(hr)) hr = ProjMixer_BytesLeft(s, &left);
    if (SUCCEEDED(hr)) hr = Tell(s, &start);
    if (FAILED(hr)) return hr;
    const ULONGLONG length = head.U32(4);
    // The lower bound also keeps the subtraction below from wrapping around.
    if (length > left || length < KWMIXERRECORD_SIZE) return KWERR_READFAILED;
    hr = ReadMixerRecord(s, m);
    if (FAILED(hr)) return hr;
    ULONGLONG rest = length - KWMIXERRECORD_SIZE;
    if (withBuses && rest >= 4) {
        KwRecord<4> count;
        hr = count.Read(s);
        if (FAILED(hr)) return hr;
        rest -= 4;
        // A count the remaining bytes cannot hold is refused before any record is read. The
        // smallest record takes 144 bytes, so with 1440 bytes left a count of 10 passes and 11
        // fails.
        if (count.U32(0) > rest / kMinBusRecord) return KWERR_READFAILED;
        if (count.U32(0)) {
            IStream* states = nullptr;
            hr = CopyBusRecords(s, count.U32(0), start + length, (word & KWMIXERDATA_SETTINGSONLY) != 0, &states);
            if (FAILED(hr)) return hr;
            ProjMixer_SetBusStateStream(m, states);
        }
    }
    // The next record starts behind this one, whatever of it was read.
    return SeekTo(s, start + length);
}

// ---- the mixer properties stream form ----

namespace {

// The older form has no version and begins with the mixer type, so the two can be told apart only
// while no mixer type equals this value.
constexpr DWORD kPropsVersion = 4096;
constexpr ULONG kPropsWords = 9;  // behind the version word

// The nine words in the current form's order; the older form lacks the MIDI driver option.
struct PropsWords {
    // Index 3 is the MIDI driver option, 4 to 6 are the bus counts, 7 is the sample rate and 8 the
    // bit depth. Persist, Create and PropsInRange all rely on these places.
    LONG v[kPropsWords];
};

// Unlike the mixer data record, whose counts are clamped, a value out of range here refuses the
// whole block.
bool PropsInRange(const PropsWords& w) {
    auto within = [](LONG v, LONG hi) { return v >= 0 && v <= hi; };
    // A rate of 0 would divide every position the engine computes.
    return within(w.v[4], KWMIXER_MAX_BUSES) && within(w.v[5], KWMIXER_MAX_FXBUSES) &&
           within(w.v[6], KWMIXER_MAX_SYNTHBUSES) && w.v[7] > 0 && w.v[7] <= KWMIXER_MAX_RATE;
}

}  // namespace

HRESULT _tmixerprops::Persist(IStream* stream, int) const {
    if (!stream) return E_POINTER;
    KwRecord<4 + 4 * kPropsWords> r;
    const LONG words[kPropsWords] = {mixerType, driverModel, midiDriverModel, midiDriverOption, busCount,
                                     fxBusCount, synthBusCount, sampleRate, bitDepth};
    r.I32(0, kPropsVersion);
    for (ULONG i = 0; i < kPropsWords; ++i) r.I32(4 + 4 * i, static_cast<DWORD>(words[i]));
    return r.Write(stream);
}

HRESULT _tmixerprops::Create(IStream* stream, int, _tmixerprops* props) {
    if (!stream || !props) return E_POINTER;
    ULONGLONG start = 0;
    HRESULT hr = Tell(stream, &start);
    if (FAILED(hr)) return hr;
    // One buffer serves every read, and each read starts again at its first byte. In the current
    // form the nine words therefore overwrite the version, and word i lies at 4 * i.
    KwRecord<4 * kPropsWords> r;
    hr = r.Read(stream, 4);
    if (FAILED(hr)) return hr;
    PropsWords w{};
    if (r.U32(0) == kPropsVersion) {
        hr = r.Read(stream, 4 * kPropsWords);
        if (FAILED(hr)) return hr;
        for (ULONG i = 0; i < kPropsWords; ++i) w.v[i] = r.S32(4 * i);
    } else {
        // No version: the word was the first of the older form.
        SeekTo(stream, start);
        hr = r.Read(stream, 4 * (kPropsWords - 1));
        if (FAILED(hr)) return hr;
        // The source index k stands still at i = 3. Word 2 comes from byte 8, word 3 is set to 0,
        // word 4 comes from byte 12 and word 8 from byte 28, the last of the eight stored.
        for (ULONG i = 0, k = 0; i < kPropsWords; ++i) w.v[i] = i == 3 ? 0 : r.S32(4 * k++);
    }
    // The check comes before the first assignment, so a refused stream leaves the caller's
    // properties as they were.
    if (!PropsInRange(w)) return KWERR_READFAILED;
    props->mixerType = w.v[0];
    props->driverModel = w.v[1];
    props->midiDriverModel = w.v[2];
    props->midiDriverOption = w.v[3];
    props->busCount = w.v[4];
    props->fxBusCount = w.v[5];
    props->synthBusCount = w.v[6];
    props->sampleRate = w.v[7];
    props->bitDepth = w.v[8];
    return S_OK;
}
