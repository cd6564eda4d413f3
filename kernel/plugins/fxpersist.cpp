// The chain's own stream (Save, Load, GetSizeMax), the class-id families of the effects and
// the creation of a saved plug-in. A stream comes from project files, packages and presets
// that may have been downloaded: every size is checked against the bytes really left, counts
// are capped by them, and only installed effects are created, in-process. UI thread.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/streampos.h"
#include "kernel/plugins/fxgraphobj.h"
#include "kernel/plugins/fxpersist.h"
#include "platform/text.h"

namespace {

constexpr UINT kPlugInFailedText = 48298;
constexpr UINT kPresetNotRestoredText = 48301;
constexpr UINT kSettingsNotSavedText = 48434;
constexpr HRESULT kDamaged = STG_E_READFAULT;

// {3873D131-2D0F-11D3-87C0-00C04F8EF35F}: streams that carry it have a bypass word per plug-in.
const GUID kStreamMarker = {0x3873D131, 0x2D0F, 0x11D3, {0x87, 0xC0, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F}};

// The smallest plug-in record: class id and, with the marker, the bypass word; then the node's
// record: name size, class id, data size and preset index.
constexpr ULONGLONG kMinRecord = 16 + 4 + 16 + 4 + 4;
// Id, name size and data size at 4 bytes each, which is what a preset with an empty name and no
// data takes.
constexpr ULONGLONG kMinPresetRecord = 12;

struct FamilyPair {
    CLSID original;
    CLSID twin;
};

// The table is built on the first call, so a pair can be added however early the caller runs. Both
// mapping directions search it from the front, and where ids repeat the earliest pair wins.
std::vector<FamilyPair>& FamilyTable() {
    static std::vector<FamilyPair> table;
    return table;
}

bool g_hasVariantRule = false;
KWFXVARIANTRULE g_variantRule{};

// Stops at `limit` without reading s[limit], so a field filled to its end without a terminator is
// still measured safely. `s` must not be null.
LONG TextLength(const WCHAR* s, LONG limit) {
    LONG n = 0;
    while (n < limit && s[n]) ++n;
    return n;
}

// `out` needs room for 2 * chars + 2 bytes, since the terminator is written as well. Units go out
// one by one, low byte first, so the stream does not depend on the size or byte order of WCHAR in
// memory.
void PutText(BYTE* out, const WCHAR* text, LONG chars) {
    for (LONG i = 0; i < chars; ++i) kwbytes::PutLE16(out + 2 * i, uint16_t(text[i]));
    kwbytes::PutLE16(out + 2 * chars, 0);
}

// The node's display name in UTF-8 for the details lines.
std::string NarrowName(const WCHAR* name) {
    // The zeroed buffer already gives the empty string for a null or empty name. A failed
    // conversion may leave part of a text behind, so that case is cut back to empty.
    char text[2 * MAX_FILTER_NAME + 8] = {};
    if (name && name[0] && WideCharToMultiByte(CP_ACP, 0, name, -1, text, sizeof text, nullptr, nullptr) <= 0)
        text[0] = 0;
    text[sizeof text - 1] = 0;
    return text;
}

}  // namespace

// ---- field readers and writers ----

namespace kwfxio {

// A read that succeeds but comes up short counts as a failure, and the stream's own error code is
// replaced. Load depends on this: STG_E_READFAULT is also kDamaged, the code by which it
// recognises a record cut short.
HRESULT ReadExact(IStream* s, void* buffer, ULONG size) {
    if (!size) return S_OK;
    ULONG got = 0;
    const HRESULT hr = s->Read(buffer, size, &got);
    return SUCCEEDED(hr) && got == size ? S_OK : STG_E_READFAULT;
}

// On failure *v is 0, so a caller never works with a half-read number.
HRESULT ReadU32(IStream* s, DWORD* v) {
    BYTE b[4];
    const HRESULT hr = ReadExact(s, b, 4);
    *v = hr == S_OK ? kwbytes::GetLE32(b) : 0;
    return hr;
}

HRESULT ReadU64(IStream* s, ULONGLONG* v) {
    BYTE b[8];
    const HRESULT hr = ReadExact(s, b, 8);
    *v = hr == S_OK ? kwbytes::GetLE64(b) : 0;
    return hr;
}

// A stream may report success and still take fewer bytes. That becomes STG_E_MEDIUMFULL, which
// Save treats as the end of the save and not as one plug-in's trouble.
HRESULT WriteAll(IStream* s, const void* data, ULONG size) {
    if (!size) return S_OK;
    ULONG done = 0;
    const HRESULT hr = s->Write(data, size, &done);
    if (FAILED(hr)) return hr;
    return done == size ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT WriteU32(IStream* s, DWORD v) {
    BYTE b[4];
    kwbytes::PutLE32(b, v);
    return WriteAll(s, b, 4);
}

HRESULT WriteU64(IStream* s, ULONGLONG v) {
    BYTE b[8];
    kwbytes::PutLE64(b, v);
    return WriteAll(s, b, 8);
}

// Measures by seeking to the end and back to the old position, so reading goes on where it was. A
// position at or past the end gives 0 instead of a wrapped, huge difference, and callers then
// refuse any size above 0.
ULONGLONG BytesLeft(IStream* s) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER here{}, end{};
    if (FAILED(s->Seek(zero, STREAM_SEEK_CUR, &here)) || FAILED(s->Seek(zero, STREAM_SEEK_END, &end))) return 0;
    LARGE_INTEGER back{};
    back.QuadPart = LONGLONG(here.QuadPart);
    s->Seek(back, STREAM_SEEK_SET, nullptr);
    return end.QuadPart > here.QuadPart ? end.QuadPart - here.QuadPart : 0;
}

// The length is checked first because a stream may accept a seek past its end, and the damage
// would then show only at some later read.
HRESULT Skip(IStream* s, ULONGLONG by) {
    if (!by) return S_OK;
    if (by > BytesLeft(s)) return STG_E_READFAULT;
    LARGE_INTEGER d{};
    d.QuadPart = LONGLONG(by);
    return SUCCEEDED(s->Seek(d, STREAM_SEEK_CUR, nullptr)) ? S_OK : STG_E_READFAULT;
}

}  // namespace kwfxio

// ---- the class-id families ----

HRESULT KwGraph_AddFxFamilyPair(REFCLSID original, REFCLSID twin) {
    // push_back may throw when memory runs out; the exception is turned into a result code here
    // and does not reach the caller.
    try {
        FamilyTable().push_back({original, twin});
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void KwGraph_ClearFxFamilyPairs() {
    FamilyTable().clear();
}

// The rule is copied, so the caller's structure need not outlive the call. Null removes the rule,
// after which every id is left as it is.
HRESULT KwGraph_SetFxVariantRule(const KWFXVARIANTRULE* rule) {
    g_hasVariantRule = rule != nullptr;
    g_variantRule = rule ? *rule : KWFXVARIANTRULE{};
    return S_OK;
}

HRESULT KwGraph_SetFxGUIDVariantBits(GUID* id) {
    if (!id) return E_POINTER;
    if (!g_hasVariantRule) return S_FALSE;
    const KWFXVARIANTRULE& r = g_variantRule;
    const DWORD tail = kwbytes::GetLE32(id->Data4 + 4);
    bool variant = false;
    // A zero mask is skipped, since (tail & 0) == 0 would make every id a variant. With mask
    // 0x00000003, last bytes 03 00 00 00 match and 01 00 00 00 do not, because all bits of the
    // mask are needed.
    for (DWORD mask : r.masks) variant = variant || (mask && (tail & mask) == mask);
    if (!variant) return S_FALSE;
    bool group = id->Data2 == r.groupData2 && id->Data3 == r.groupData3;
    if (group) {
        group = false;
        for (const BYTE* pattern : r.groupPatterns)
            group = group || (id->Data4[0] == pattern[0] && id->Data4[1] == pattern[1]);
    }
    const BYTE* suffix = group ? r.groupSuffix : r.suffix;
    // An id that already ends in the plain suffix reports S_FALSE even if that suffix itself holds
    // the mask bits. KwPlugIn_CreateSavedEffect therefore does not try the same id twice.
    if (std::memcmp(id->Data4 + 2, suffix, 6) == 0) return S_FALSE;
    std::memcpy(id->Data4 + 2, suffix, 6);
    return S_OK;
}

// The id is looked up exactly as given, and only the twin found is brought to its plain form. *id
// is unchanged when no pair matches.
HRESULT KwGraph_MapFxGUID_OriginalToMeridVideo(GUID* id) {
    if (!id) return E_POINTER;
    for (const FamilyPair& p : FamilyTable())
        if (p.original == *id) {
            *id = p.twin;
            KwGraph_SetFxGUIDVariantBits(id);
            return S_OK;
        }
    return E_NOINTERFACE;
}

HRESULT KwGraph_MapFxGUID_MeridVideoToOriginal(GUID* id) {
    if (!id) return E_POINTER;
    // Works on a copy, so *id stays as it was when no pair matches. The rewrite comes before the
    // search, so a variant of a twin also finds its pair; in turn, the table must hold twins in
    // plain form, or they are never matched here.
    GUID plain = *id;
    KwGraph_SetFxGUIDVariantBits(&plain);
    for (const FamilyPair& p : FamilyTable())
        if (p.twin == plain) {
            *id = p.original;
            return S_OK;
        }
    return E_NOINTERFACE;
}

HRESULT KwPlugIn_CreateSavedEffect(CLSID* clsid, REFIID iid, void** out) {
    if (!clsid || !out) return E_POINTER;
    *out = nullptr;
    const CLSID stored = *clsid;
    // Four candidates in order of preference: the stored id, its plain form, its twin, its
    // original. Each mapping starts from the stored id and not from the previous result, and a
    // false in `tried` means that the mapping gave nothing to create.
    CLSID candidates[4] = {stored, stored, stored, stored};
    bool tried[4] = {true, false, false, false};
    tried[1] = KwGraph_SetFxGUIDVariantBits(&candidates[1]) == S_OK;
    tried[2] = KwGraph_MapFxGUID_OriginalToMeridVideo(&candidates[2]) == S_OK;
    tried[3] = KwGraph_MapFxGUID_MeridVideoToOriginal(&candidates[3]) == S_OK;
    // Stays REGDB_E_CLASSNOTREG when no candidate is a known effect. Otherwise the result is the
    // failure of the last one that was attempted.
    HRESULT last = REGDB_E_CLASSNOTREG;
    for (int i = 0; i < 4; ++i) {
        if (!tried[i] || !KwPlugIn_IsKnownEffect(candidates[i])) continue;
        KwPlugIn_ResetFpu();
        HRESULT made = E_FAIL;
        IUnknown* object = nullptr;
        // In-process only: a class that only a local server offers is not started.
        if (!KwPlugIn_Guarded([&] {
                made = CoCreateInstance(candidates[i], nullptr, CLSCTX_INPROC_SERVER, iid,
                                        reinterpret_cast<void**>(&object));
            }))
            return KWERR_EXCEPTION;
        if (made == S_OK && object) {
            *clsid = candidates[i];
            *out = object;
            return S_OK;
        }
        // An object handed back with any result but S_OK is not used, yet its reference must still
        // be given up. That again runs plug-in code, hence the guard.
        if (object) KwPlugIn_Guarded([&] { object->Release(); });
        last = FAILED(made) ? made : E_FAIL;
    }
    return last;
}

// ---- the chain's stream ----

HRESULT CKwGraphBuilder::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    // 76 is the fixed part of what Save writes: 64 bytes of header with an empty name (4 + 16 + 4
    // + 2 + 8 + 18 + 12), then the bypass word, preset count and current preset. A field added to
    // Save must be added here too.
    ULONGLONG total = 76 + 2ull * ULONGLONG(TextLength(name_, KWGRAPH_NAME_SIZE - 1));
    for (tKWGRAPHNODE* n = filters_; n; n = n->next) {
        ULARGE_INTEGER node{};
        n->filter->GetSizeMax(&node);
        // 20 is the class id and bypass word that Save puts before each plug-in's own record. A
        // node whose size query leaves `node` untouched adds just these 20.
        total += 20 + node.QuadPart;
    }
    for (tKWGRAPHPRESET* p = presets_; p; p = p->next)
        total += 12 + 2ull * ULONGLONG(TextLength(p->name, KWGRAPH_NAME_SIZE)) + p->dataSize;
    size->QuadPart = total & 0xFFFFFFFFull;
    return S_OK;
}

// Every write is checked: a stream that runs out of room (a full disk under a project file)
// must not come back as a saved chain.
HRESULT CKwGraphBuilder::Save(IStream* stream, BOOL) {
    using namespace kwfxio;
    if (!stream) return E_POINTER;
    const WAVEFORMATEX* format = KwMediaType_GetAudioFormat(inputType_);
    if (!format) return E_UNEXPECTED;  // nothing to write in the format field
    // Edits wait; the audio does not: the plug-ins save their settings while they stream.
    CKwGraphLock edit(&editLock_);
    const LONG chars = TextLength(name_, KWGRAPH_NAME_SIZE - 1);
    // The whole fixed header is built in memory and written at once. The sum must agree with the
    // offsets below, which end at p + 38 once p has moved past the name.
    std::vector<BYTE> head(4 + 16 + 4 + 2 * size_t(chars) + 2 + 8 + KW_WAVEFORMATEX_SIZE + 12);
    BYTE* p = head.data();
    kwbytes::PutLE32(p, version_);
    kwbytes::GuidToBytes(kStreamMarker, p + 4);
    // The size counts bytes and includes the terminator: a name of 4 characters gives 10. The next
    // field then starts at 24 + 10 = 34, which is the step of 26 + 2 * chars below.
    kwbytes::PutLE32(p + 20, DWORD(2 * chars + 2));
    PutText(p + 24, name_, chars);
    p += 26 + 2 * chars;
    kwbytes::PutLE64(p, ULONGLONG(bufferDuration_));
    kwbytes::PutLE16(p + 8, format->wFormatTag);
    kwbytes::PutLE16(p + 10, format->nChannels);
    kwbytes::PutLE32(p + 12, format->nSamplesPerSec);
    kwbytes::PutLE32(p + 16, format->nAvgBytesPerSec);
    kwbytes::PutLE16(p + 20, format->nBlockAlign);
    kwbytes::PutLE16(p + 22, format->wBitsPerSample);
    // The extension size is written as 0, because no extension bytes follow and Load expects the
    // next field right here.
    kwbytes::PutLE16(p + 24, 0);
    kwbytes::PutLE32(p + 26, allocatorMode_);
    kwbytes::PutLE32(p + 30, DWORD(filterCount_.load()));
    kwbytes::PutLE32(p + 34, DWORD(maxFilters_));
    HRESULT hr = WriteAll(stream, head.data(), ULONG(head.size()));
    // Kept apart from `hr`, which stops the loop. A plug-in that fails to save its settings must
    // not keep the plug-ins after it out of the stream.
    HRESULT nodeResult = S_OK;
    for (tKWGRAPHNODE* n = filters_; n && SUCCEEDED(hr); n = n->next) {
        BYTE record[20];
        kwbytes::GuidToBytes(n->clsid, record);
        kwbytes::PutLE32(record + 16, n->wrapper && n->wrapper->GetBypass() == S_OK ? 1 : 0);
        hr = WriteAll(stream, record, sizeof record);
        if (SUCCEEDED(hr)) {
            const HRESULT saved = n->filter->Save(stream);
            // A write failure ends the save; a plug-in that could not save its settings is
            // reported once its record (with empty settings) is in place.
            if (saved == STG_E_MEDIUMFULL || saved == STG_E_WRITEFAULT || saved == STG_E_CANTSAVE ||
                saved == E_OUTOFMEMORY) {
                hr = saved;
            } else if (FAILED(saved)) {
                if (SUCCEEDED(nodeResult)) nodeResult = saved;
                KwErrorHandler_DetailsAddString(saved, kwf::KernelString(kSettingsNotSavedText),
                                                NarrowName(n->filter->Name()).c_str());
            }
        }
    }
    if (SUCCEEDED(hr)) hr = WriteU32(stream, DWORD(bypassAll_));
    // Load looks for the preset block only under version 1, so both sides must keep the same
    // condition.
    if (SUCCEEDED(hr) && version_ == 1) {
        hr = WriteU32(stream, DWORD(presetCount_));
        if (SUCCEEDED(hr)) hr = WriteU32(stream, DWORD(currentPreset_));
        for (tKWGRAPHPRESET* pr = presets_; pr && SUCCEEDED(hr); pr = pr->next) {
            // Preset names go out without a terminator, unlike the chain's name. The extra 2 bytes
            // in `text` are there only because PutText writes one.
            const LONG n = TextLength(pr->name, KWGRAPH_NAME_SIZE);
            std::vector<BYTE> text(2 * size_t(n) + 2);
            PutText(text.data(), pr->name, n);
            hr = WriteU32(stream, DWORD(pr->id));
            if (SUCCEEDED(hr)) hr = WriteU32(stream, DWORD(2 * n));
            if (SUCCEEDED(hr)) hr = WriteAll(stream, text.data(), ULONG(2 * n));
            if (SUCCEEDED(hr)) hr = WriteU32(stream, pr->dataSize);
            if (SUCCEEDED(hr) && pr->dataSize) hr = WriteAll(stream, pr->data, pr->dataSize);
        }
    }
    if (FAILED(hr)) return hr;
    // Reached with a complete stream. An exception in a plug-in is still passed on, while other
    // settings failures appear only in the error details.
    return nodeResult == KWERR_EXCEPTION ? nodeResult : S_OK;
}

HRESULT CKwGraphBuilder::Load(IStream* stream) {
    using namespace kwfxio;
    if (!stream) return E_POINTER;
    // The edit lock is taken before the stream lock; code that needs both must keep this order or
    // two threads can block each other. Deliver holds lock_ too, so a buffer under way is finished
    // before its nodes are removed.
    CKwGraphLock edit(&editLock_);
    CKwGraphLock lock(&lock_);
    // A package loads into a live chain: what it held goes first.
    if (filters_) RemoveAllFilters();
    DWORD version = 0;
    HRESULT hr = ReadU32(stream, &version);
    if (hr != S_OK) return hr;
    // Streams without the marker have the name size directly after the version. The position is
    // remembered so that the 16 bytes tried as a marker can be read again as ordinary fields.
    const LONGLONG afterVersion = KwStream_Tell(stream);
    BYTE marker[16];
    const bool hasMarker =
        ReadExact(stream, marker, 16) == S_OK && kwbytes::GuidFromBytes(marker) == kStreamMarker;
    if (!hasMarker && FAILED(KwStream_SeekTo(stream, ULONGLONG(afterVersion)))) return kDamaged;

    // The name: at most what the field holds is kept; a size the stream cannot hold is refused.
    DWORD nameSize = 0;
    if ((hr = ReadU32(stream, &nameSize)) != S_OK) return hr;
    if (nameSize > BytesLeft(stream)) return kDamaged;
    BYTE raw[2 * KWGRAPH_NAME_SIZE] = {};
    const DWORD keep = std::min<DWORD>(nameSize, 2 * (KWGRAPH_NAME_SIZE - 1));
    if ((hr = ReadExact(stream, raw, keep)) != S_OK || (hr = Skip(stream, nameSize - keep)) != S_OK) return hr;
    WCHAR name[KWGRAPH_NAME_SIZE] = {};
    // `i + 1 < keep` drops an odd last byte: 5 bytes give two characters and byte 4 is ignored.
    // The zeroed array ends the name even when the stored one has no terminator.
    for (DWORD i = 0; i + 1 < keep; i += 2) name[i / 2] = WCHAR(kwbytes::GetLE16(raw + i));

    ULONGLONG duration = 0;
    BYTE f[KW_WAVEFORMATEX_SIZE];
    if ((hr = ReadU64(stream, &duration)) != S_OK || (hr = ReadExact(stream, f, sizeof f)) != S_OK) return hr;
    WAVEFORMATEX format{};
    format.wFormatTag = kwbytes::GetLE16(f);
    format.nChannels = kwbytes::GetLE16(f + 2);
    format.nSamplesPerSec = kwbytes::GetLE32(f + 4);
    format.nAvgBytesPerSec = kwbytes::GetLE32(f + 8);
    format.nBlockAlign = kwbytes::GetLE16(f + 12);
    format.wBitsPerSample = kwbytes::GetLE16(f + 14);
    format.cbSize = 0;
    // Buffer sizes and every division of the chain come from these two fields.
    const LONGLONG d = LONGLONG(duration);
    // Duration counts 100 ns units, so the upper limit is one second. A stored value with its top
    // bit set turns negative in the conversion and fails d < 1.
    if (!KwAudio_IsValidFormat(&format) || d < 1 || d > 10000000) return kDamaged;

    DWORD mode = 0, count = 0, most = 0;
    if ((hr = ReadU32(stream, &mode)) != S_OK || (hr = ReadU32(stream, &count)) != S_OK ||
        (hr = ReadU32(stream, &most)) != S_OK)
        return hr;
    // Without the marker a record has no bypass word, so its minimum drops from 44 to 40 bytes.
    // With 400 bytes left, a count of 10 passes and 11 is refused before any node is allocated.
    const ULONGLONG record = hasMarker ? kMinRecord : kMinRecord - 4;
    if (count > BytesLeft(stream) / record) return kDamaged;

    AM_MEDIA_TYPE* type = KwMediaType_Create(KwMediaType_MakeAudio(&format));
    if (!type) return E_OUTOFMEMORY;
    // Both pointers may name the same media type, as Configure sets them when there is no separate
    // output. Deleting without this test would free it twice.
    if (outputType_ != inputType_) KwMediaType_Delete(outputType_);
    KwMediaType_Delete(inputType_);
    inputType_ = type;
    // No output type until the chain is next configured.
    outputType_ = nullptr;
    bufferDuration_ = d;
    SetName(name);
    if (!pool_ && !(pool_ = new (std::nothrow) CKwSamplePool(this))) return E_OUTOFMEMORY;
    // Derives the buffer size from inputType_ and bufferDuration_, so both must be in place first.
    // The pool and its allocator then take their sizes from bufferProps_.
    ComputeBufferProps();
    pool_->ConfigurePool(&bufferProps_);
    allocatorMode_ = mode;
    if (poolAllocator_) pool_->ReconfigureAllocator(poolAllocator_, allocatorMode_, &bufferProps_);
    else poolAllocator_ = pool_->CreateAllocator(allocatorMode_, &bufferProps_);
    if (!poolAllocator_) return E_OUTOFMEMORY;
    maxFilters_ = LONG(most) < 0 ? -1 : LONG(most);

    // `hr` carries failures that make the rest of the stream unusable and always empty the chain.
    // `firstFailure` carries a plug-in that could not be loaded, which by itself costs only that
    // plug-in unless clearOnLoadError_ is set.
    HRESULT firstFailure = S_OK;
    // Points at the link to fill next, so the first node needs no special case and the saved order
    // is kept.
    tKWGRAPHNODE** tail = &filters_;
    for (DWORD i = 0; i < count; ++i) {
        BYTE head[20];
        if ((hr = ReadExact(stream, head, hasMarker ? 20 : 16)) != S_OK) break;
        const DWORD bypass = hasMarker ? kwbytes::GetLE32(head + 16) : 0;
        auto* fx = new (std::nothrow) CKwFxNode(this);
        if (!fx) {
            hr = E_OUTOFMEMORY;
            break;
        }
        fx->AddRef();
        fx->index = filterCount_.load();
        fx->PreparePins(inputType_, poolAllocator_);
        const HRESULT loaded = fx->Load(stream);
        if (FAILED(loaded)) {
            // The name is copied out first, because it belongs to the node that Destroy is about
            // to end.
            const std::string shown = NarrowName(fx->Name());
            fx->Destroy();
            // A record cut short leaves nothing behind it to read.
            if (loaded == kDamaged) {
                hr = kDamaged;
                break;
            }
            if (reportLoadErrors_)
                KwErrorHandler_DetailsAddString(loaded, kwf::KernelString(kPlugInFailedText), shown.c_str());
            if (SUCCEEDED(firstFailure)) firstFailure = loaded;
            if (loaded == KWERR_EXCEPTION) break;
            // The next round reads on from where fx->Load stopped, so a Load that fails this way
            // must have consumed its whole record.
            continue;
        }
        if (loaded == KWERR_PLUGINPRESETNOTLOADED && reportLoadErrors_)
            KwErrorHandler_DetailsAddString(loaded, kwf::KernelString(kPresetNotRestoredText),
                                            NarrowName(fx->Name()).c_str());
        // Zeroed memory matters: `next` ends the list, and the name copied below without its
        // terminator is still terminated. Being a calloc block, the node is released with free.
        auto* node = static_cast<tKWGRAPHNODE*>(std::calloc(1, sizeof(tKWGRAPHNODE)));
        auto* wrapper = node ? new (std::nothrow) CKwFilterWrapper(node) : nullptr;
        if (!node || !wrapper) {
            std::free(node);
            fx->Destroy();
            hr = E_OUTOFMEMORY;
            break;
        }
        wrapper->AddRef();
        node->filter = fx;
        node->wrapper = wrapper;
        // The class that was really made (a twin of the stored one when that was missing).
        node->clsid = kwbytes::GuidFromBytes(head);
        if (IBaseFilter* plugIn = fx->Filter())
            KwPlugIn_Guarded([&] {
                IPersist* persist = nullptr;
                if (SUCCEEDED(plugIn->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist))) && persist) {
                    CLSID made{};
                    if (SUCCEEDED(persist->GetClassID(&made))) node->clsid = made;
                    persist->Release();
                }
            });
        const LONG n = TextLength(fx->Name(), MAX_FILTER_NAME - 1);
        std::memcpy(node->name, fx->Name(), sizeof(WCHAR) * size_t(n));
        // Uses inputType_ because outputType_ is still null at this point.
        fx->Connect(inputType_, poolAllocator_);
        *tail = node;
        tail = &node->next;
        // Counts only the plug-ins that were really added, so a skipped record leaves no gap in
        // the indexes given to later nodes.
        ++filterCount_;
        wrapper->SetBypass(bypass ? TRUE : FALSE);
    }
    Renumber();
    // A stream that fails partway leaves an empty chain, never the front part of one.
    if (FAILED(hr)) {
        RemoveAllFilters();
        return hr;
    }
    if (FAILED(firstFailure) && clearOnLoadError_) {
        RemoveAllFilters();
        return firstFailure;
    }
    if (firstFailure == KWERR_EXCEPTION) return firstFailure;
    DWORD all = 0;
    if ((hr = ReadU32(stream, &all)) != S_OK) {
        RemoveAllFilters();
        return hr;
    }
    bypassAll_ = all ? TRUE : FALSE;
    if (version == 1) {
        // The chain keeps its built-in presets; the stored ones are passed over.
        DWORD presets = 0, current = 0;
        hr = ReadU32(stream, &presets);
        if (hr == S_OK) hr = ReadU32(stream, &current);
        // The count is checked against the bytes left before the loop. With 120 bytes left, at
        // most 10 presets are accepted.
        if (hr == S_OK && presets > BytesLeft(stream) / kMinPresetRecord) hr = kDamaged;
        for (DWORD i = 0; hr == S_OK && i < presets; ++i) {
            DWORD id = 0, size = 0;
            hr = ReadU32(stream, &id);
            if (hr == S_OK) hr = ReadU32(stream, &size);
            // `size` serves twice: here it is the length of the name, and after the next read the
            // length of the data.
            if (hr == S_OK) hr = Skip(stream, size);
            if (hr == S_OK) hr = ReadU32(stream, &size);
            if (hr == S_OK) hr = Skip(stream, size);
        }
        if (hr != S_OK) {
            RemoveAllFilters();
            return hr;
        }
        // The stored index refers to presets that were just passed over, so it is read only to
        // move on and the chain starts at its own first one.
        currentPreset_ = 0;
    }
    loaded_ = TRUE;
    // Also the result when some plug-ins were left out and clearOnLoadError_ is off; the error
    // details name them if reportLoadErrors_ is set.
    return S_OK;
}
