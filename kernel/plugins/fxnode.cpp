// The plug-in node: joining and leaving the plug-in, its proxies and connection, stream states
// and automation announcements, presets, the node's record in the chain's stream and the
// property page catalogue. Every call into plug-in code goes through Call (guarded). Chain
// thread only.
#include "kernel/plugins/fxnode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/streams.h"
#include "kernel/plugins/filterpresets.h"
#include "kernel/plugins/fxpersist.h"

namespace {

constexpr HRESULT kReadFault = static_cast<HRESULT>(0x8003001Eu);  // STG_E_READFAULT: record cut short
// These two ids select the texts that GetPresetName shows for built-in presets and that
// UserPresetName refuses for the user's own, so both places must go on using the same pair.
constexpr UINT kUntitled = 48293;
constexpr UINT kSystemPrefix = 48433;

// The limit keeps the scan inside a fixed buffer even when a plug-in left its text without a
// terminator; in that case the limit itself comes back.
LONG WideLength(const WCHAR* s, LONG limit) {
    LONG n = 0;
    while (n < limit && s[n]) ++n;
    return n;
}

// Copies a UTF-8 text into a UTF-16 buffer, cut to fit with its terminator.
void ToWide(const char* text, LPWSTR buffer, LONG capacity) {
    // With no room even for a terminator the buffer stays untouched. Otherwise it must really hold
    // capacity characters, because all of them are overwritten.
    if (capacity <= 0) return;
    // The scratch buffer starts out zeroed, so whatever the conversion leaves unwritten is copied
    // as zeros and not as stray characters.
    std::vector<WCHAR> wide(size_t(capacity) + 1);
    KwMultiByteToWide(wide.data(), text, capacity);
    std::copy(wide.begin(), wide.begin() + capacity, buffer);
    buffer[capacity - 1] = 0;
}

using kwfxio::ReadExact;

// Moves relative to origin and, if asked, reports the new position. That position starts at 0, so
// a seek that fails without setting it reports 0, not garbage.
HRESULT SeekBy(IStream* s, LONGLONG by, DWORD origin, ULONGLONG* now = nullptr) {
    LARGE_INTEGER move;
    move.QuadPart = by;
    ULARGE_INTEGER pos{};
    const HRESULT hr = s->Seek(move, origin, &pos);
    if (now) *now = pos.QuadPart;
    return hr;
}

// Leaves *v alone unless the whole value was read, so the default a caller put there, such as -1
// for a preset index, survives a short stream.
HRESULT ReadLong(IStream* s, LONG* v) {
    DWORD u = 0;
    const HRESULT hr = kwfxio::ReadU32(s, &u);
    if (hr == S_OK) *v = LONG(u);
    return hr;
}

}  // namespace

// ---- node ----

CKwFxNode::CKwFxNode(IKwFxGraphHost* graph) : graph_(graph) {}

// TearDown disconnects through inputPin_ and sourcePin_, so the pins may only be released after
// it. After Destroy the first two steps find nothing left to do.
CKwFxNode::~CKwFxNode() {
    FreePages();
    if (filter_) TearDown();
    KwReleaseAndClear(sourcePin_);
    KwReleaseAndClear(inputPinPin_);
    KwReleaseAndClear(sourceProxy_);
    KwReleaseAndClear(inputPin_);
}

// Unties the node from its plug-in before giving up the caller's reference. A live connection can
// hold references on the node's pins, and waiting for the destructor to break it could mean
// waiting forever.
void CKwFxNode::Destroy() {
    FreePages();
    if (filter_) TearDown();
    Release();
}

// The node poses as the plug-in's filter graph but answers for IFilterGraph and IUnknown alone. A
// plug-in that asks its graph for another interface gets E_NOINTERFACE and a null pointer.
HRESULT CKwFxNode::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IFilterGraph) {
        *out = static_cast<IFilterGraph*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CKwFxNode::AddRef() {
    return ULONG(++refs_);
}

ULONG CKwFxNode::Release() {
    // The result is taken from this local copy because refs_ no longer exists once the node has
    // deleted itself.
    const LONG n = --refs_;
    if (n == 0) delete this;
    return ULONG(n < 0 ? 0 : n);
}

void CKwFxNode::MarkFailed() {
    failed_ = TRUE;
    // From now on the audio goes past the plug-in.
    if (sourceProxy_) sourceProxy_->SetBypassFlag(TRUE);
}

// Joins the plug-in to this node and collects the interfaces used later. S_FALSE means that it has
// no input pin and was let go again. A refusal up to the IMediaFilter query also takes the plug-in
// out of the graph, so it keeps no pointer to a node that does not hold it.
HRESULT CKwFxNode::AddFilter(IBaseFilter* filter, LPCWSTR name) {
    if (!filter) return E_POINTER;
    if (filter_) return E_UNEXPECTED;  // a node holds one plug-in
    // A fault of an earlier plug-in must not count against the new one, since Connect refuses a
    // node marked as failed.
    failed_ = FALSE;
    HRESULT hr = E_FAIL;
    IEnumPins* pins = nullptr;
    IPin* input = nullptr;
    bool clean = Call([&] {
        hr = filter->JoinFilterGraph(this, name);
        if (FAILED(hr)) return;
        hr = filter->EnumPins(&pins);
        if (hr != S_OK || !pins) {
            // S_FALSE from EnumPins, or success without an enumerator, is turned into an error
            // here, because S_FALSE is this method's answer for a missing input pin.
            if (SUCCEEDED(hr)) hr = E_FAIL;
            filter->JoinFilterGraph(nullptr, nullptr);
            return;
        }
        IPin* pin = nullptr;
        ULONG got = 0;
        // Takes the first input pin in the plug-in's own order. The reference that Next handed out
        // passes to input; pins that are outputs, or whose direction cannot be read, are released
        // at once.
        while (!input && pins->Next(1, &pin, &got) == S_OK && got == 1 && pin) {
            PIN_DIRECTION d = PINDIR_OUTPUT;
            if (SUCCEEDED(pin->QueryDirection(&d)) && d == PINDIR_INPUT) input = pin;
            else pin->Release();
            pin = nullptr;
        }
        pins->Release();
        if (!input) {
            filter->JoinFilterGraph(nullptr, nullptr);
            hr = S_FALSE;
            return;
        }
        hr = filter->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter_));
        if (FAILED(hr)) {
            filter->JoinFilterGraph(nullptr, nullptr);
            input->Release();
            input = nullptr;
            return;
        }
        // The clock has to be passed on here because the plug-in joins a chain whose clock may
        // already have been chosen.
        if (graph_) mediaFilter_->SetSyncSource(graph_->GetReferenceClock());
        if (FAILED(filter->QueryInterface(IID_IKwPlugInPresets, reinterpret_cast<void**>(&presets_)))) presets_ = nullptr;
        hr = filter->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist_));
        if (FAILED(hr)) persist_ = nullptr;
        // From here on the node owns the plug-in: one reference on the filter, and the pin
        // reference moves from input to pluginInput_. TearDown gives both back.
        filter->AddRef();
        filter_ = filter;
        pluginInput_ = input;
        input = nullptr;
        FILTER_INFO info{};
        if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
            // The name comes from the plug-in, so its end is forced before GetSizeMax and Save
            // measure it.
            info.achName[MAX_FILTER_NAME - 1] = 0;
            // The reference on this node that the answer carries would keep the node alive
            // through its own plug-in.
            if (info.pGraph) info.pGraph->Release();
            info_ = info;
        }
    });
    if (!clean) return KWERR_EXCEPTION;
    // Automation is attached only once filter_ is set, since AttachAutomation queries the plug-in
    // through it.
    if (hr == S_FALSE || !filter_) return hr;
    AttachAutomation();
    return hr;
}

// Undoes the connection first, then the collected interfaces, then automation, and the filter
// last. Each step has its own guard, so a fault in one does not keep the following ones from
// running.
void CKwFxNode::TearDown() {
    // A plug-in that faulted gets no more work, but it is still disconnected and given back its
    // references (guarded): the pins it holds would otherwise keep both sides alive.
    auto unwind = [&](auto&& f) {
        if (!KwPlugIn_Guarded(f)) failed_ = TRUE;
    };
    if (connected_) {
        unwind([&] {
            inputPin_->DisconnectPluginOutput();
            sourcePin_->Disconnect();
        });
        connected_ = FALSE;
    }
    unwind([&] {
        KwReleaseAndClear(pluginInput_);
        KwReleaseAndClear(mediaFilter_);
        KwReleaseAndClear(presets_);
        KwReleaseAndClear(persist_);
    });
    DetachAutomation();
    // The clock is taken away before the plug-in leaves the graph. The node's reference is
    // released only when the plug-in confirms leaving with S_OK; filter_ ends up null in either
    // case, which lets the node accept another plug-in.
    unwind([&] {
        filter_->SetSyncSource(nullptr);
        if (filter_->JoinFilterGraph(nullptr, nullptr) == S_OK) KwReleaseAndClear(filter_);
    });
    filter_ = nullptr;
}

// Compares plain pointers: a null or a filter other than the one held gives S_FALSE and changes
// nothing.
HRESULT CKwFxNode::RemoveFilter(IBaseFilter* filter) {
    if (!filter || filter != filter_) return S_FALSE;
    TearDown();
    return S_OK;
}

HRESULT CKwFxNode::EnumFilters(IEnumFilters** out) {
    if (!out) return E_POINTER;
    // An empty node passes a count of 0, so the null in the array is not offered as a filter.
    IBaseFilter* items[1] = {filter_};
    return KwComObject_HandOut(new (std::nothrow) CKwEnumFilters(items, filter_ ? 1 : 0), IID_IEnumFilters,
                               reinterpret_cast<void**>(out));
}

// ---- proxies and connection ----

int CKwFxNode::PreparePins(const AM_MEDIA_TYPE* type, CKwMemAllocator* allocator) {
    // A chain format that is no usable audio format never reaches a proxy's arithmetic.
    if (!KwMediaType_GetAudioFormat(type) || !allocator) return 0;
    // Each proxy is made once and kept; a later call only gives it the new format and allocator.
    // The input pin comes first because the source proxy is constructed with it. If the second one
    // cannot be made, the first stays for the next attempt or the destructor.
    if (!inputPin_) {
        inputPin_ = new (std::nothrow) CKwInputPin(this, nullptr);
        if (!inputPin_) return 0;
        inputPin_->AddRef();
        inputPin_->QueryInterface(IID_IPin, reinterpret_cast<void**>(&inputPinPin_));
    }
    inputPin_->SetConnection(type, allocator);
    if (!sourceProxy_) {
        sourceProxy_ = new (std::nothrow) CKwSourceProxy(this, inputPin_);
        if (!sourceProxy_) return 0;
        sourceProxy_->AddRef();
        sourceProxy_->QueryInterface(IID_IPin, reinterpret_cast<void**>(&sourcePin_));
        // MarkFailed can only set the bypass on a proxy that exists, so one made after the fault
        // has to catch up here.
        if (failed_) sourceProxy_->SetBypassFlag(TRUE);
    }
    sourceProxy_->SetConnection(type, allocator);
    return 1;
}

// Needs AddFilter and PreparePins to have succeeded. Returns what ConnectPluginOutput reported
// once both sides and the allocator are settled, and 0 otherwise.
int CKwFxNode::Connect(AM_MEDIA_TYPE* type, void*) {
    if (!filter_ || !pluginInput_ || !sourcePin_ || !inputPin_ || failed_) return 0;
    int result = 0;
    Call([&] {
        // The input side is connected first, since a DirectShow transform usually offers output
        // types only after its input type is known.
        if (sourcePin_->Connect(pluginInput_, type) != S_OK) return;
        const int connected = inputPin_->ConnectPluginOutput(type, filter_);
        if (!connected) {
            sourcePin_->Disconnect();
            connected_ = TRUE;
            return;
        }
        // The allocator is announced last, when both pins are connected. If the plug-in refuses
        // it, the two connections are undone in reverse order.
        if (FAILED(sourceProxy_->NotifyPeerAllocator())) {
            inputPin_->DisconnectPluginOutput();
            sourcePin_->Disconnect();
            return;
        }
        connected_ = TRUE;
        result = connected;
    });
    return result;
}

// Returns 1 if there was a connection to undo, even when the plug-in faulted meanwhile. connected_
// is cleared in any case, so TearDown does not disconnect a second time.
int CKwFxNode::Disconnect() {
    if (!connected_) return 0;
    // Also for a plug-in that faulted: disconnecting only gives back references.
    if (!KwPlugIn_Guarded([&] {
            inputPin_->DisconnectPluginOutput();
            sourcePin_->Disconnect();
        }))
        failed_ = TRUE;
    connected_ = FALSE;
    return 1;
}

// ---- stream states and automation ----

void CKwFxNode::Announce(DWORD code, LONGLONG time) {
    // The two parameter interfaces are present only if the host accepted the plug-in in
    // AttachAutomation, so this test also silences plug-ins the host turned down.
    if (!params_ || !paramInfo_ || !graph_) return;
    void* context = nullptr;
    // The time travels as two 32-bit halves, low one first. A time of 5,000,000,000 is 0x12A05F200
    // and goes out as 0x2A05F200 and 1.
    if (KWFXAUTOMATIONPROC proc = graph_->GetAutomationCallback(&context))
        proc(graph_->GraphObject(), code, context, index, Params(), ParamInfo(), DWORD(time), DWORD(ULONGLONG(time) >> 32), 0, 0, 0);
}

// Hands back the host's own answer, or S_FALSE when nobody listens. A duration of 0 counts as
// unknown and selects the code without one.
LONG CKwFxNode::AnnounceTime(REFERENCE_TIME start, REFERENCE_TIME duration, BOOL discontinuity) {
    if (!params_ || !paramInfo_ || !graph_) return S_FALSE;
    void* context = nullptr;
    KWFXAUTOMATIONPROC proc = graph_->GetAutomationCallback(&context);
    if (!proc) return S_FALSE;
    return proc(graph_->GraphObject(), duration ? KWFXAUTO_TIMEDURATION : KWFXAUTO_TIME, context, index, Params(),
                ParamInfo(), DWORD(start), DWORD(ULONGLONG(start) >> 32), DWORD(duration),
                DWORD(ULONGLONG(duration) >> 32), discontinuity ? 1 : 0);
}

// Links this node's output to the next node's source proxy, so PreparePins must have run on both
// beforehand. The last node gets no successor and its link is left as it is.
int CKwFxNode::Open(const AM_MEDIA_TYPE*, CKwFxNode* next) {
    if (next && inputPin_) inputPin_->LinkNext(next->sourceProxy_);
    Announce(KWFXAUTO_OPEN, 0);
    return 1;
}

// The caller says whether Open had made a link, because the node keeps no note of it.
int CKwFxNode::Close(BOOL hadNext) {
    if (hadNext && inputPin_) inputPin_->LinkNext(nullptr);
    Announce(KWFXAUTO_CLOSE, 0);
    return 1;
}

int CKwFxNode::Run(REFERENCE_TIME start) {
    // A new run starts from silence: no resampler carries the last run's tail into it.
    if (sourceProxy_) sourceProxy_->ResetStream();
    if (inputPin_) inputPin_->ResetStream();
    if (mediaFilter_) Call([&] { mediaFilter_->Run(start); });
    // Kept for Stop, which announces the start time of the run that ends and not the moment of
    // stopping.
    runStart_ = start;
    Announce(KWFXAUTO_RUN, start);
    return 1;
}

int CKwFxNode::Pause() {
    if (mediaFilter_) Call([&] { mediaFilter_->Pause(); });
    return 1;
}

int CKwFxNode::Stop() {
    if (mediaFilter_) Call([&] { mediaFilter_->Stop(); });
    Announce(KWFXAUTO_STOP, runStart_);
    return 1;
}

// Can be repeated: the old interfaces are released before new ones are fetched. The second one is
// asked for only if the first is there, as automation needs the pair.
void CKwFxNode::AttachAutomation() {
    if (!graph_ || !filter_) return;
    Call([&] {
        KwReleaseAndClear(params_);
        KwReleaseAndClear(paramInfo_);
        if (FAILED(filter_->QueryInterface(IID_IMediaParams, reinterpret_cast<void**>(&params_)))) params_ = nullptr;
        if (params_ &&
            FAILED(filter_->QueryInterface(IID_IMediaParamInfo, reinterpret_cast<void**>(&paramInfo_))))
            paramInfo_ = nullptr;
    });
    // The host decides whether the pair is kept: a negative answer or 1 declines, while 0 or 2
    // accepts. Without a callback nothing is kept, so a callback set later hears nothing of this
    // plug-in until AttachAutomation runs again.
    bool keep = false;
    if (params_ && paramInfo_) {
        void* context = nullptr;
        if (KWFXAUTOMATIONPROC proc = graph_->GetAutomationCallback(&context)) {
            const LONG r = proc(graph_->GraphObject(), KWFXAUTO_ATTACH, context, index, Params(), ParamInfo(), 0, 0, 0, 0, 0);
            keep = r >= 0 && r != 1;
        }
    }
    if (!keep) Call([&] {
            KwReleaseAndClear(params_);
            KwReleaseAndClear(paramInfo_);
        });
}

void CKwFxNode::DetachAutomation() {
    if (!params_ && !paramInfo_) return;
    // The host hears of the detachment while the interfaces it is handed are still held; releasing
    // them first would pass it nulls.
    if (graph_) {
        void* context = nullptr;
        if (KWFXAUTOMATIONPROC proc = graph_->GetAutomationCallback(&context))
            proc(graph_->GraphObject(), KWFXAUTO_DETACH, context, index, Params(), ParamInfo(), 0, 0, 0, 0, 0);
    }
    // Uses the bare guard, as TearDown does, so that the references are also given back for a
    // plug-in that has faulted.
    KwPlugIn_Guarded([&] {
        KwReleaseAndClear(params_);
        KwReleaseAndClear(paramInfo_);
    });
}

// ---- presets ----

LONG CKwFxNode::BuiltInPresetCount() {
    if (!presets_) return 0;
    // Counts by asking for names from 0 up until one is refused, so a gap ends the list. The cap
    // of 65536 stops a plug-in that answers every index, and after a fault the names counted so
    // far still stand.
    LONG n = 0;
    Call([&] {
        WCHAR name[256];
        while (n < 0x10000 && presets_->GetPresetName(n, name, 256) == S_OK) ++n;
    });
    return n;
}

LONG CKwFxNode::GetPresetCount() {
    LONG count = BuiltInPresetCount();
    if (persist_) {
        DWORD user = 0;
        // The user's presets are numbered behind the built-in ones. The number is capped before
        // the cast, because a huge DWORD would turn negative as a LONG and shrink the sum.
        if (KwDSFilter_GetPresetCount(persist_, &user, 0) == 0) count += LONG(std::min<DWORD>(user, 0x10000));
    }
    // Counting presets changes nothing: a plug-in without any simply has none.
    return count;
}

// Indexes below the built-in count belong to the plug-in, the rest to the user's stored presets.
// Returns 0 for an index without a name; the buffer is then an empty string, provided the
// arguments themselves were usable.
int CKwFxNode::GetPresetName(LONG index, LPWSTR buffer, LONG capacity) {
    if (!buffer || capacity <= 0 || index < 0) return 0;
    buffer[0] = 0;
    const LONG builtIn = BuiltInPresetCount();
    if (index < builtIn) {
        // The first built-in preset is shown under a fixed text and the plug-in is not asked for
        // its name. SelectPreset still passes it index 0.
        if (index == 0) {
            ToWide(kwf::KernelString(kUntitled), buffer, capacity);
            return 1;
        }
        WCHAR own[256] = {};
        bool named = false;
        Call([&] { named = presets_->GetPresetName(index, own, 256) == S_OK; });
        if (!named) return 0;
        own[255] = 0;
        ToWide(kwf::KernelString(kSystemPrefix), buffer, capacity);
        const LONG used = WideLength(buffer, capacity);
        // ToWide always leaves a terminator, so room cannot be negative. With a capacity of 16 and
        // a prefix of 9 characters, 6 characters of the plug-in's name fit and the terminator
        // lands at index 15 at the latest.
        const LONG room = capacity - 1 - used;
        const LONG n = std::min(room, WideLength(own, 256));
        if (n > 0) std::copy(own, own + n, buffer + used);
        buffer[used + std::max<LONG>(n, 0)] = 0;
        buffer[capacity - 1] = 0;
        return 1;
    }
    if (!persist_) return 0;
    char name[256] = {};
    DWORD size = sizeof name;
    // Stored presets count from 0 on their own: with 3 built-in ones, index 5 asks for stored
    // preset 2.
    if (KwDSFilter_GetPresetName(persist_, DWORD(index - builtIn), name, &size, 0) != 0) return 0;
    name[255] = 0;
    if (!name[0]) return 0;
    ToWide(name, buffer, capacity);
    return 1;
}

int CKwFxNode::SelectPreset(LONG index) {
    if (index < 0) return 0;
    const LONG builtIn = BuiltInPresetCount();
    if (index < builtIn) {
        currentPreset_ = index;
        HRESULT hr = E_FAIL;
        Call([&] { hr = presets_->SelectPreset(index); });
        return hr == 0 ? 1 : 0;
    }
    // A stored preset is loaded by name, so its index is first translated into one. An index
    // without a name fails here and leaves currentPreset_ unchanged.
    if (!persist_) return 0;
    char name[256] = {};
    DWORD size = sizeof name;
    if (KwDSFilter_GetPresetName(persist_, DWORD(index - builtIn), name, &size, 0) != 0 || !name[0]) return 0;
    name[255] = 0;
    currentPreset_ = index;
    HRESULT hr = E_FAIL;
    Call([&] { hr = KwDSFilter_LoadPreset(persist_, name, 0); });
    return hr == 0 ? 1 : 0;
}

namespace {
// 1 for an empty name, E_ACCESSDENIED for a reserved one, S_OK with the UTF-8 name otherwise.
HRESULT UserPresetName(LPCWSTR name, char (&out)[256]) {
    // The answer 1 is not a failure code, so callers have to compare with S_OK; a FAILED test
    // would let an empty name through to the preset store.
    if (!name || !name[0]) return 1;
    KwWideToMultiByte(out, name, 256);
    const char* untitled = kwf::KernelString(kUntitled);
    const char* prefix = kwf::KernelString(kSystemPrefix);
    // Refuses names that would look like built-in presets in the list. The test of prefix[0]
    // matters because a comparison over zero characters always matches, and an empty prefix would
    // therefore reserve every name.
    if (std::strcmp(out, untitled) == 0 || (prefix[0] && std::strncmp(out, prefix, std::strlen(prefix)) == 0))
        return E_ACCESSDENIED;
    return S_OK;
}
}  // namespace

// An unusable name is answered before the plug-in is touched. KWERR_EXCEPTION reports a plug-in
// that faulted while saving.
HRESULT CKwFxNode::SavePreset(LPCWSTR name) {
    char text[256];
    const HRESULT check = UserPresetName(name, text);
    if (check != S_OK) return check;
    HRESULT hr = E_FAIL;
    if (!Call([&] { hr = KwDSFilter_SavePreset(persist_, text, 0); })) return KWERR_EXCEPTION;
    return hr;
}

// Applies the same name rules as SavePreset, so the texts reserved for built-in presets cannot be
// deleted either.
HRESULT CKwFxNode::DeletePreset(LPCWSTR name) {
    char text[256];
    const HRESULT check = UserPresetName(name, text);
    if (check != S_OK) return check;
    HRESULT hr = E_FAIL;
    if (!Call([&] { hr = KwDSFilter_DeletePreset(persist_, text, 0); })) return KWERR_EXCEPTION;
    return hr;
}

// ---- the node's record ----

HRESULT CKwFxNode::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    const LONG n = 2 * (WideLength(info_.achName, MAX_FILTER_NAME) + 1);
    ULARGE_INTEGER m{};
    if (persist_) Call([&] { persist_->GetSizeMax(&m); });
    // The fixed 28 bytes are the name length (4), the class id (16), the settings length (4) and
    // the preset index (4). A name of 4 characters adds 10 bytes with its terminator, so 100 bytes
    // of settings give 138. The settings size is cut to 32 bits as in Save.
    size->QuadPart = 28 + ULONGLONG(n) + DWORD(m.QuadPart);
    return S_OK;
}

// Writes the name's byte count and text, the class id, the settings' length and bytes, and the
// preset index. Load reads the same order, so a change here has to be made there and in GetSizeMax
// too.
HRESULT CKwFxNode::Save(IStream* stream) {
    if (!stream) return E_POINTER;
    if (!persist_) return E_UNEXPECTED;
    const LONG chars = WideLength(info_.achName, MAX_FILTER_NAME - 1);
    const LONG n = 2 * (chars + 1);
    BYTE name[2 * MAX_FILTER_NAME] = {};
    for (LONG i = 0; i < chars; ++i) {
        // The text is stored low byte first whatever the machine's own order: 0x0041 becomes 41
        // 00. The terminator comes from the zeroed array and is included in n.
        name[2 * i] = BYTE(info_.achName[i]);
        name[2 * i + 1] = BYTE(info_.achName[i] >> 8);
    }
    HRESULT written = kwfxio::WriteU32(stream, DWORD(n));
    if (SUCCEEDED(written)) written = kwfxio::WriteAll(stream, name, ULONG(n));
    if (FAILED(written)) return written;
    CLSID clsid = GUID_NULL;
    ULARGE_INTEGER max{};
    HRESULT hr = E_FAIL;
    IStream* memory = nullptr;
    // The plug-in saves into memory first: one that writes more than it announced must not
    // overwrite the fields behind its data, nor leave its excess in the record.
    const bool clean = Call([&] {
        persist_->GetClassID(&clsid);
        persist_->GetSizeMax(&max);
        if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &memory))) hr = persist_->Save(memory, TRUE);
    });
    // A plug-in that could not save its settings is written without any: it comes back with
    // its defaults, where zeros of the announced size could be read as settings.
    const DWORD m = clean && SUCCEEDED(hr) && memory ? DWORD(max.QuadPart) : 0;
    // The record carries the announced size, not the written one. If 100 bytes were announced and
    // 60 written, the last 40 stay zero; anything beyond 100 is left behind in memory.
    std::vector<BYTE> data(m);
    if (m) {
        SeekBy(memory, 0, STREAM_SEEK_SET);
        ULONG got = 0;
        memory->Read(data.data(), m, &got);
    }
    if (memory) memory->Release();
    BYTE id[16];
    kwbytes::GuidToBytes(clsid, id);
    written = kwfxio::WriteAll(stream, id, 16);
    if (SUCCEEDED(written)) written = kwfxio::WriteU32(stream, m);
    if (SUCCEEDED(written)) written = kwfxio::WriteAll(stream, data.data(), m);
    if (SUCCEEDED(written)) written = kwfxio::WriteU32(stream, DWORD(currentPreset_));
    if (FAILED(written)) return written;
    // A failed save is reported only after the record is complete, so the stream stays readable
    // for whatever follows it.
    return clean ? hr : KWERR_EXCEPTION;
}

// Rebuilds the node from what Save wrote and works only on a node without a plug-in.
// KWERR_PLUGINNOTINSTALLED and KWERR_PLUGINPRESETNOTLOADED both come back with the stream behind
// the record, so a caller can go on to the next one.
HRESULT CKwFxNode::Load(IStream* stream) {
    if (!stream) return E_POINTER;
    if (filter_) return E_UNEXPECTED;
    LONG n = 0;
    HRESULT hr = ReadLong(stream, &n);
    if (hr != S_OK) return hr;
    if (n < 0) return kReadFault;
    WCHAR name[MAX_FILTER_NAME] = {};
    BYTE raw[256] = {};
    // 256 bytes are the 128 characters that the name buffer holds. Of a 300-byte name the first
    // 256 are used and the other 44 skipped, which keeps the fields behind it in step.
    const ULONG take = ULONG(std::min<LONG>(n, 256));
    if ((hr = ReadExact(stream, raw, take)) != S_OK) return hr;
    if (n > 256 && (hr = kwfxio::Skip(stream, ULONGLONG(n - 256))) != S_OK) return hr;
    // Joins two bytes into one character, low byte first; an odd byte at the end has no partner
    // and is dropped.
    for (ULONG i = 0; i + 1 < take; i += 2) name[i / 2] = WCHAR(raw[i] | raw[i + 1] << 8);
    name[MAX_FILTER_NAME - 1] = 0;
    // Kept for the chain's report when the plug-in cannot be made.
    std::memcpy(info_.achName, name, sizeof name);
    BYTE id[16];
    if ((hr = ReadExact(stream, id, 16)) != S_OK) return hr;
    CLSID clsid = kwbytes::GuidFromBytes(id);
    LONG m = 0;
    if ((hr = ReadLong(stream, &m)) != S_OK) return hr;
    // Checked before the plug-in is created. A negative length counts as a large unsigned one, so
    // -1 becomes 4294967295 and fails unless the stream really holds that much.
    if (ULONGLONG(DWORD(m)) > kwfxio::BytesLeft(stream)) return kReadFault;
    IPersistStream* persist = nullptr;
    // Only an installed effect, in-process: the stream names the class.
    const HRESULT made = KwPlugIn_CreateSavedEffect(&clsid, IID_IPersistStream, reinterpret_cast<void**>(&persist));
    if (made == KWERR_EXCEPTION) return made;
    if (made != S_OK || !persist) {
        if (persist) KwPlugIn_Guarded([&] { persist->Release(); });
        // The settings are stepped over and the preset index is still read, so the position ends
        // up behind the record although there is no plug-in.
        if ((hr = kwfxio::Skip(stream, DWORD(m))) != S_OK) return hr;
        LONG preset = -1;
        if (ReadLong(stream, &preset) == S_OK) currentPreset_ = preset;
        return KWERR_PLUGINNOTINSTALLED;
    }
    ULONGLONG p = 0;
    SeekBy(stream, 0, STREAM_SEEK_CUR, &p);
    IKwProtectedStream* view = nullptr;
    hr = KwProtectedStream_CreateFromStream(stream, &view);
    if (FAILED(hr) || !view) {
        KwPlugIn_Guarded([&] { persist->Release(); });
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    // The plug-in reads through a view limited to its own m bytes from position p, so it cannot
    // take the next fields of the chain for its settings.
    ULARGE_INTEGER start, length;
    start.QuadPart = p;
    length.QuadPart = DWORD(m);
    view->SetWindow(TRUE, FALSE, start, length);
    view->SetMode(KWPROTECTED_BLANK);
    HRESULT loaded = E_FAIL;
    IBaseFilter* filter = nullptr;
    HRESULT query = E_FAIL;
    // A record without settings (a plug-in that saved none, or could not) leaves the plug-in
    // at its defaults: reading on past the window would hand it blanks as settings.
    const bool clean = KwPlugIn_Guarded([&] {
        loaded = m ? persist->Load(view) : S_OK;
        // The filter interface is fetched before persist is released, as that may be the only
        // reference keeping the plug-in alive.
        query = persist->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        persist->Release();
    });
    view->Release();
    // The settings are known to lie within the stream: whatever the plug-in read, the record
    // goes on right behind them.
    SeekBy(stream, LONGLONG(p + DWORD(m)), STREAM_SEEK_SET);
    if (!clean) {
        failed_ = TRUE;
        return KWERR_EXCEPTION;
    }
    // A plug-in without a filter interface is the graver failure and is reported first. One that
    // merely rejected its settings still joins the node, and the result tells the caller so.
    HRESULT result = FAILED(query) ? query : FAILED(loaded) ? KWERR_PLUGINPRESETNOTLOADED : loaded;
    if (result == S_OK || result == KWERR_PLUGINPRESETNOTLOADED) {
        AddFilter(filter, name);
        // AddFilter takes a reference of its own, so the one from QueryInterface is given back
        // whether or not the plug-in was accepted.
        KwPlugIn_Guarded([&] { filter->Release(); });
        LONG preset = -1;
        // A record cut before its preset index is damaged, though its plug-in could be made.
        if (ReadLong(stream, &preset) == S_OK) currentPreset_ = preset;
        else result = kReadFault;
    } else if (filter) {
        KwPlugIn_Guarded([&] { filter->Release(); });
    }
    return result;
}

// ---- property pages ----

void CKwFxNode::FreePages() {
    if (!pages_) return;
    for (LONG i = 0; i < pageCount_; ++i) {
        tKWPROPPAGEENTRY& e = pages_[i];
        if (e.page) {
            IPropertyPage* page = e.page;
            e.page = nullptr;
            Call([&] {
                if (e.active) page->Deactivate();
                page->Release();
            });
        }
        // These strings were allocated by the page for its caller, so they go back to the COM
        // allocator, while the table itself comes from calloc and goes to free.
        CoTaskMemFree(e.info.pszTitle);
        CoTaskMemFree(e.info.pszDocString);
        CoTaskMemFree(e.info.pszHelpFile);
    }
    std::free(pages_);
    pages_ = nullptr;
    pageCount_ = 0;
}

LONG CKwFxNode::GetPropertyPages(tKWPROPPAGEENTRY** table) {
    // The catalogue is built once and then served from memory. The table stays the node's property
    // and is valid until FreePages; a caller that only wants the count may pass null.
    if (pages_) {
        if (table) *table = pages_;
        return pageCount_;
    }
    if (table) *table = nullptr;
    if (!filter_) return 0;
    CAUUID ids{};
    HRESULT hr = E_FAIL;
    Call([&] {
        ISpecifyPropertyPages* specify = nullptr;
        if (FAILED(filter_->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify))) || !specify)
            return;
        hr = specify->GetPages(&ids);
        specify->Release();
    });
    if (FAILED(hr)) return 0;
    const LONG named = LONG(std::min<ULONG>(ids.cElems, 256));
    pageWidth_ = pageHeight_ = 0;
    // Zeroed memory matters here: fields not yet filled in read as null, which the clean-up can
    // pass to CoTaskMemFree.
    pages_ = named && ids.pElems ? static_cast<tKWPROPPAGEENTRY*>(std::calloc(size_t(named), sizeof(tKWPROPPAGEENTRY)))
                                 : nullptr;
    LONG made = 0;
    for (; pages_ && made < named; ++made) {
        tKWPROPPAGEENTRY& e = pages_[made];
        e.index = -1;
        e.object = filter_;
        e.clsid = ids.pElems[made];
        IPropertyPage* page = nullptr;
        HRESULT created = E_FAIL;
        Call([&] {
            created = CoCreateInstance(e.clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IPropertyPage,
                                       reinterpret_cast<void**>(&page));
        });
        if (FAILED(created) || !page) break;
        auto* site = new (std::nothrow) CKwPropPageSite(graph_);
        if (!site) {
            Call([&] { page->Release(); });
            break;
        }
        site->AddRef();
        e.site = site;
        e.index = made;
        bool ok = false;
        e.info.cb = sizeof(PROPPAGEINFO);
        Call([&] {
            IUnknown* object = filter_;
            ok = SUCCEEDED(page->SetPageSite(site)) && SUCCEEDED(page->SetObjects(1, &object)) &&
                 SUCCEEDED(page->GetPageInfo(&e.info));
        });
        if (!ok) {
            Call([&] { page->Release(); });
            e.site = nullptr;
            e.index = -1;
            site->Release();
            break;
        }
        // Keeps the largest width and height, so pages of 300 by 200 and 250 by 400 give 300 by
        // 400, enough for either of them.
        pageWidth_ = std::max<LONG>(pageWidth_, e.info.size.cx);
        pageHeight_ = std::max<LONG>(pageHeight_, e.info.size.cy);
        Call([&] { page->Release(); });
        e.site = nullptr;
        site->Release();
    }
    // The plug-in allocated the id list for its caller. It is freed only now because the loop
    // copies each class id out of it.
    CoTaskMemFree(ids.pElems);
    // The catalogue holds the pages that were really set up; a walk that stopped early must
    // not report entries that were never filled in.
    pageCount_ = made;
    // Without a single usable page the table is dropped, and since pages_ is null again the next
    // call asks the plug-in anew.
    if (!made) {
        std::free(pages_);
        pages_ = nullptr;
    }
    if (table) *table = pages_;
    return made;
}

int CKwFxNode::ShowPage(HWND parent, POINT topLeft, LONG index) {
    if (!pages_ || index < 0 || index >= pageCount_) return 0;
    tKWPROPPAGEENTRY& e = pages_[index];
    if (!e.page) return 0;
    HRESULT hr = E_FAIL;
    if (!e.show) {
        Call([&] { hr = e.page->Deactivate(); });
        e.active = FALSE;
        return hr == S_OK ? 1 : 0;
    }
    // A RECT holds edges, not sizes: a page of 300 by 200 placed at (10, 20) ends at (310, 220).
    RECT r{topLeft.x, topLeft.y, topLeft.x + e.info.size.cx, topLeft.y + e.info.size.cy};
    Call([&] { hr = e.page->Activate(parent, &r, FALSE); });
    if (FAILED(hr)) return 0;
    e.active = TRUE;
    Call([&] { hr = e.page->Show(SW_SHOW); });
    return hr == S_OK ? 1 : 0;
}
