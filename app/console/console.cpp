// The console object, its strip records and the program's hooks (see console.h).
#include "app/console/console.h"

#include <cstring>
#include <new>

#include "app/console/panner/panner.h"
#include "app/tracklist/busnames.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/engine/bus.h"
#include "platform/memory.h"

namespace {

// Keeps the mixer console and the strip record it has on each bus. The records hang on the buses
// as bus clients: the mixer reaches them through a table of callbacks for attaching, changes,
// saving and loading, and the console finds them again by bus. A new console takes up the strip
// records stored on the project's buses, and a console that goes puts its strips back into stored
// form. The program's hooks act on the one current console held here and do nothing without it.
// While the console is frozen, change flags are gathered and then replayed when the last freeze
// ends.
MixerConsole* g_console = nullptr;
// Kept for the life of the program: what a new console takes over.
LONG g_keptShowPreview = 0;
// Read by every new console; the console's own switch is never written back.
const LONG g_keptShowFx = 0;

// Five 32-bit values. MixerStrip_Persist writes this many bytes and MixerStrip_Load accepts no
// fewer, so both must change together with the stored fields.
constexpr ULONG kStoredSize = 20;

// The groups of a surround master by the project's output channel count.
struct GroupSpec {
    const char* name;
    DWORD mask;
    LONG count;
};
// The count must equal the number of bits set in the mask: 0x30 has two bits and a count of 2, the
// others have one.
const GroupSpec kRear{"Rear", 0x30, 2}, kCenter{"Center", 4, 1}, kRearCenter{"Rear Center", 0x10000, 1},
    kLfe{"LFE", 8, 1};

// The caller's pointer is cleared, so a second call does nothing and later code can tell that the
// control is gone.
void DestroyFader(tKWFADER*& f) {
    if (!f) return;
    FaderInst_Deinit(f);
    GlobalFree(f);
    f = nullptr;
}
void DestroyMeter(tKWMETER*& m) {
    if (!m) return;
    MeterInst_Deinit(m);
    GlobalFree(m);
    m = nullptr;
}
void DestroyPan(tKWPAN*& p) {
    if (!p) return;
    PanInst_Deinit(p);
    GlobalFree(p);
    p = nullptr;
}

// Goes through all the groups whatever groupCount says, as unused ones hold null pointers.
void ReleaseGroupControls(MixerStrip* s) {
    for (MixerStripGroup& g : s->groups) {
        DestroyFader(g.fader);
        DestroyMeter(g.meter);
    }
}

void BuildGroups(MixerStrip* s) {
    s->groupsBuilt = 0;
    if (s->busKind != KWBUS_MASTER || s->mixerType != KWMIXER_SURROUND) return;
    const GroupSpec* specs[4] = {};
    LONG n = 0;
    // Each listed case leaves two channels outside the groups: 6 channels give Rear (2), Center
    // (1) and LFE (1), which is 4. Other channel counts give no groups.
    switch (ProjMixer_GetNumOutChannels(s->project)) {
        case 3: specs[n++] = &kCenter; break;
        case 4: specs[n++] = &kRear; break;
        case 5: specs[n++] = &kRear, specs[n++] = &kCenter; break;
        case 6: specs[n++] = &kRear, specs[n++] = &kCenter, specs[n++] = &kLfe; break;
        case 7: specs[n++] = &kRear, specs[n++] = &kCenter, specs[n++] = &kRearCenter, specs[n++] = &kLfe; break;
        default: break;
    }
    // Must come before the loop, which overwrites the groups and would lose the pointers to their
    // controls.
    ReleaseGroupControls(s);
    for (LONG i = 0; i < 4; ++i) {
        MixerStripGroup& g = s->groups[i];
        // The lock choice survives the rebuild by position in the array, and only where the new
        // group is a pair.
        const LONG unlocked = g.channelsUnlocked;
        g = MixerStripGroup{};
        if (i >= n) continue;
        g.mask = specs[i]->mask;
        g.count = specs[i]->count;
        // The group was zeroed just above, so the name stays terminated even when it fills the
        // array.
        std::strncpy(g.name, specs[i]->name, sizeof g.name - 1);
        g.channelsUnlocked = specs[i]->count == 2 ? unlocked : 0;
    }
    s->groupCount = n;
}

void RefreshName(MixerStrip* s) {
    char name[KWSTRIP_NAME_MAX * 2] = {};
    if (s->busKind == KWBUS_PREVIEW)
        std::strcpy(name, "Preview");
    else
        TrackList_GetBusDisplayName(s->base.bus, name, sizeof name);
    MixerWnd_CopyName(s->name, sizeof s->name, name);
}

void TakeBusReference(MixerStrip* s) {
    // The new reference is taken before the old one is dropped. When both are the same bus, its
    // count cannot reach zero in between.
    if (s->base.bus) s->base.bus->AddRef();
    if (s->busRef) s->busRef->Release();
    s->busRef = s->base.bus;
}

}  // namespace

// Frees what the record owns but not the record itself. The pointers are null afterwards, so a
// repeated call finds nothing to free.
void MixerStrip_Release(MixerStrip* s) {
    if (!s) return;
    DestroyMeter(s->meter);
    DestroyFader(s->fader);
    ReleaseGroupControls(s);
    DestroyMeter(s->inputMeter);
    DestroyFader(s->inputFader);
    DestroyPan(s->pan);
    if (s->busRef) s->busRef->Release();
    s->busRef = nullptr;
}

void MixerStrip_Destroy(BusClientRecord* r, LONG flags) {
    // The cast relies on the base record being the first member of the strip. The other callbacks
    // depend on this too.
    auto* s = reinterpret_cast<MixerStrip*>(r);
    MixerStrip_Release(s);
    // With the base table in place, MixerWnd_StripOf no longer takes the record for a strip, which
    // matters when the memory is kept because bit 0 of the flags is clear.
    s->base.ops = &ProjMixer_BaseClientOps;
    if (flags & 1) GlobalFree(s);
}

// Fills the record from its bus. A null bus is accepted and gives the kind KWBUS_NONE. BuildGroups
// comes last because it reads the project, bus kind and mixer type set before it.
HRESULT MixerStrip_Attach(BusClientRecord* r) {
    auto* s = reinterpret_cast<MixerStrip*>(r);
    s->project = s->console ? s->console->project : Project_GetCurrent();
    TakeBusReference(s);
    IKWMixerIn* bus = s->base.bus;
    s->busKind = bus ? bus->GetKind() : KWBUS_NONE;
    s->mixerType = ProjMixer_GetMixerType(s->project);
    if (bus) bus->EnableMeter(TRUE);
    RefreshName(s);
    BuildGroups(s);
    return S_OK;
}

// Project, bus reference and name are refreshed on every code; the code then selects the further
// work.
LONG MixerStrip_OnBusChange(BusClientRecord* r, LONG code) {
    auto* s = reinterpret_cast<MixerStrip*>(r);
    s->project = s->console ? s->console->project : Project_GetCurrent();
    TakeBusReference(s);
    RefreshName(s);
    MixerConsole* c = s->console;
    if (code == KWBUSCHANGE_RECREATED || code == 11) {
        const LONG type = ProjMixer_GetMixerType(s->project);
        // Controls are dropped only when the type really differs, so a bus recreated under the
        // same type keeps its pan and fader.
        if (type != s->mixerType) {
            // BuildGroups returns early when the new type is not surround, so the old group
            // controls have to be released here.
            if (s->busKind == KWBUS_MASTER) ReleaseGroupControls(s);
            if (s->busKind == KWBUS_SUB || s->busKind == KWBUS_FX || s->busKind == KWBUS_SYNTH) {
                DestroyPan(s->pan);
                DestroyFader(s->fader);
            }
        }
        s->mixerType = type;
        BuildGroups(s);
    }
    switch (code) {
        case KWBUSCHANGE_CHANNELGAINS:
        case KWBUSCHANGE_GAINS: MixerWnd_RefreshFaders(s); break;
        case KWBUSCHANGE_MUTE:
        case 5:
        case KWBUSCHANGE_SOLO:
        case 7:
            // A mute or solo on one bus refreshes the enables of the whole console, not just those
            // of this strip.
            if (c) MixerWnd_RefreshAllEnables(c);
            Project_SetChanged(s->project, 0x80000);
            break;
        case KWBUSCHANGE_ROUTING:
            // A change of routing drops the pan and fader of surround sub strips only; other
            // strips keep theirs.
            if (s->mixerType == KWMIXER_SURROUND && s->busKind == KWBUS_SUB) {
                DestroyPan(s->pan);
                DestroyFader(s->fader);
            }
            break;
        case 11: Project_SetChanged(s->project, 0x80000); break;
        default: break;
    }
    return 0;
}

namespace {

// Lowest byte first, whatever the machine's own order: 0x00020001 is stored as 01 00 02 00.
void PutLong(BYTE* at, DWORD v) {
    for (int i = 0; i < 4; ++i) at[i] = BYTE(v >> (8 * i));
}
DWORD GetLong(const BYTE* at) {
    // The top byte is widened to DWORD before the shift, since a set high bit would not fit a
    // signed int.
    return at[0] | at[1] << 8 | at[2] << 16 | DWORD(at[3]) << 24;
}

}  // namespace

HRESULT MixerStrip_Persist(BusClientRecord* r, IStream* stream, LONG) {
    auto* s = reinterpret_cast<MixerStrip*>(r);
    // The client key goes into the stream ahead of the 20 bytes. MixerStrip_Load reads only those
    // bytes, so it must be given a stream already past the key.
    HRESULT hr = ProjMixer_PersistClientKey(r, stream);
    if (FAILED(hr)) return hr;
    BYTE b[kStoredSize];
    const MixerStripStored& st = s->stored;
    PutLong(b, DWORD(st.reserved0));
    PutLong(b + 4, DWORD(st.stripId));
    PutLong(b + 8, DWORD(st.fxDropCount));
    PutLong(b + 12, st.flags);
    PutLong(b + 16, DWORD(st.reserved1));
    ULONG written = 0;
    hr = stream->Write(b, kStoredSize, &written);
    // A write that reports success but stores fewer bytes is turned into a failure, so a cut
    // record does not pass as saved.
    return SUCCEEDED(hr) && written != kStoredSize ? STG_E_MEDIUMFULL : hr;
}

HRESULT MixerStrip_Load(BusClientRecord* r, IStream* stream, LONG_PTR) {
    auto* s = reinterpret_cast<MixerStrip*>(r);
    BYTE b[kStoredSize];
    ULONG got = 0;
    const HRESULT hr = stream ? stream->Read(b, kStoredSize, &got) : E_POINTER;
    if (FAILED(hr)) return hr;
    if (got != kStoredSize) return STG_E_READFAULT;
    // Assigned only after a full read, so a failed or short one leaves the stored values as they
    // were.
    s->stored = MixerStripStored{LONG(GetLong(b)), LONG(GetLong(b + 4)), LONG(GetLong(b + 8)), GetLong(b + 12),
                                 LONG(GetLong(b + 16))};
    return S_OK;
}

namespace {

// The entries are positional and must follow the field order of BusClientOps. The address of this
// table is also what MixerWnd_StripOf recognises a strip by.
const BusClientOps kStripOps = {MixerStrip_Destroy, MixerStrip_Attach, MixerStrip_OnBusChange, MixerStrip_Persist,
                                MixerStrip_Load};

const tKWBUSCLIENTKIND kStripKind = {MixerWnd_CreateStripFromStream, nullptr};

// A strip record for the bus, attached to it (null when it cannot be made).
MixerStrip* NewStrip(MixerConsole* c, IKWMixerIn* bus, IStream* stream) {
    // The memory comes zeroed. That lets the failure path below destroy a half-made record, since
    // null controls and references are skipped.
    auto* s = static_cast<MixerStrip*>(GlobalAlloc(GPTR, sizeof(MixerStrip)));
    if (!s) return nullptr;
    s->base.ops = &kStripOps;
    s->base.key = KWBUSCLIENT_CONSOLE;
    s->base.bus = bus;
    s->console = c;
    // Attaching comes first, so the stored values are read into a record that already has its bus,
    // name and groups. If either step fails the record is destroyed and freed.
    HRESULT hr = s->base.ops->setUp(&s->base);
    if (SUCCEEDED(hr) && stream) hr = s->base.ops->owner(&s->base, stream, 0);
    if (FAILED(hr)) {
        s->base.ops->destroy(&s->base, 1);
        return nullptr;
    }
    return s;
}

}  // namespace

// Copies at most size - 1 bytes and always terminates; a null input gives an empty name. With size
// 4 and the bytes 61 62 C3 A9, n starts at 3, finds the continuation byte A9, steps back to C3 and
// stops, so only 61 62 is copied.
void MixerWnd_CopyName(char* out, size_t size, const char* in) {
    if (!out || size == 0) return;
    size_t n = in ? std::strlen(in) : 0;
    if (n >= size) {
        n = size - 1;
        // Back off continuation bytes so that no character is cut in two.
        while (n > 0 && (static_cast<unsigned char>(in[n]) & 0xC0) == 0x80) --n;
    }
    if (n) std::memcpy(out, in, n);
    out[n] = 0;
}

HRESULT MixerWnd_CreateStripFromStream(IStream* stream, IKWMixerIn* bus, LONG_PTR, BusClientRecord** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Without a console the record waits on the bus as it was read.
    if (!g_console) return S_FALSE;
    MixerStrip* s = NewStrip(g_console, bus, stream);
    if (!s) return E_FAIL;
    *out = &s->base;
    return S_OK;
}

void MixerWnd_Install() {
    ProjMixer_InstallBusClientKind(KWBUSCLIENT_CONSOLE, &kStripKind);
}

MixerStrip* MixerWnd_StripOf(IKWMixerIn* bus) {
    BusClientRecord* r = ProjMixer_FindBusClient(bus, KWBUSCLIENT_CONSOLE);
    // The key alone is not enough: a record under it may carry another table, and casting that one
    // to a strip would be wrong.
    return r && r->ops == &kStripOps ? reinterpret_cast<MixerStrip*>(r) : nullptr;
}

// Counts the buses of the project, not the strips. MixerWnd_StripAt can therefore return null for
// an index within the range.
LONG MixerWnd_StripCount(MixerConsole* c) {
    tKWLIST* list = c ? ProjMixer_GetBusList(c->project) : nullptr;
    return list ? list->nItems : 0;
}

MixerStrip* MixerWnd_StripAt(MixerConsole* c, LONG index) {
    if (index < 0 || index >= MixerWnd_StripCount(c)) return nullptr;
    return MixerWnd_StripOf(static_cast<IKWMixerIn*>(KwList_Word(ProjMixer_GetBusList(c->project), index)));
}

// The result is a position in the project's bus list, found by a linear search. It holds only
// until that list changes; -1 means a null strip or one not in the list.
LONG MixerWnd_StripIndex(MixerConsole* c, const MixerStrip* strip) {
    for (LONG i = 0; strip && i < MixerWnd_StripCount(c); ++i)
        if (MixerWnd_StripAt(c, i) == strip) return i;
    return -1;
}

void MixerWnd_SetProject(MixerConsole* c, tKWPROJECT* project) {
    if (!c || c->project == project) return;
    // The selection and the held strip belong to the buses of the project that goes.
    MixerWnd_FreeSelection(c);
    c->grouped = 0;
    c->project = project;
    // Only marks the layout as due. The callers that need it at once follow with
    // MixerWnd_OnProjectChange and the 0x1000 bit.
    c->relayout = 1;
}

void MixerWnd_OnCurrentProjectChanged(tKWPROJECT* project) {
    MixerConsole* c = g_console;
    if (!c || c->project == project) return;
    MixerWnd_SetProject(c, project);
    // Its buses' stored strip records are taken up as a new console takes them.
    tKWLIST* list = ProjMixer_GetBusList(project);
    for (LONG i = 0; list && i < list->nItems; ++i)
        ProjMixer_ReadKeptBusClient(static_cast<IKWMixerIn*>(KwList_Word(list, i)), KWBUSCLIENT_CONSOLE);
    for (LONG i = 0; i < MixerWnd_StripCount(c); ++i)
        if (MixerStrip* s = MixerWnd_StripAt(c, i)) s->console = c;
    // Laid out on the new project's buses now: a paint before the next change broadcast must
    // not reach the buses of the project that goes.
    MixerWnd_OnProjectChange(c, 0, 0x1000 | 0x2000);
}

MixerConsole* MixerWnd_CreateConsole(tKWPROJECT* project) {
    auto* c = static_cast<MixerConsole*>(GlobalAlloc(GPTR, sizeof(MixerConsole)));
    if (!c) return nullptr;
    // Zero is a valid strip index, so "no strip" has to be set explicitly in the zeroed memory.
    c->tipStripIndex = -1;
    c->showFx = g_keptShowFx;
    c->showPreview = g_keptShowPreview;
    // The scroll bar hides while every strip fits.
    c->scrollBar.flags = 0x100;
    c->scrollBar.code = 0x10000;
    c->insertBar.code = 0x30000;
    // MixerWnd_InitConsole can fail only before it stores the console in g_console, so freeing it
    // here leaves no dangling global.
    if (FAILED(MixerWnd_InitConsole(c, project))) {
        GlobalFree(c);
        return nullptr;
    }
    return c;
}

HRESULT MixerWnd_InitConsole(MixerConsole* c, tKWPROJECT* project) {
    if (!c) return E_POINTER;
    c->project = project;
    if (!c->insertBar.Prepare(c, FALSE)) return E_FAIL;
    // Must be set before the stored records are read: MixerWnd_CreateStripFromStream makes no
    // strip while there is no console.
    g_console = c;
    // Stored records that waited for a console are taken up before the layout makes new ones.
    tKWLIST* list = ProjMixer_GetBusList(project);
    for (LONG i = 0; list && i < list->nItems; ++i)
        ProjMixer_ReadKeptBusClient(static_cast<IKWMixerIn*>(KwList_Word(list, i)), KWBUSCLIENT_CONSOLE);
    // Strips take their project from their console on each bus change, so those already on the
    // buses are pointed at this one.
    for (LONG i = 0; i < MixerWnd_StripCount(c); ++i)
        if (MixerStrip* s = MixerWnd_StripAt(c, i)) s->console = c;
    MixerWnd_LoadMetrics(c);
    MixerWnd_LayoutStrips(c);
    return S_OK;
}

// The selection is freed first, while its strips still exist. The strips then leave their buses
// before the console's memory is freed, because they point to it.
void MixerWnd_DestroyConsole(MixerConsole* c) {
    if (!c) return;
    MixerWnd_FreeSelection(c);
    // The strips' state goes back into stored form on their buses, to be saved and taken up
    // by the next console.
    tKWLIST* list = ProjMixer_GetBusList(c->project);
    for (LONG i = 0; list && i < list->nItems; ++i)
        ProjMixer_KeepAndDetachBusClient(static_cast<IKWMixerIn*>(KwList_Word(list, i)), KWBUSCLIENT_CONSOLE);
    g_keptShowPreview = c->showPreview;
    if (c->frozenPicture) DeleteObject(c->frozenPicture);
    c->insertBar.Prepare(c, TRUE);
    c->insertBar.OnDestroy(c);
    if (c->tooltip) DestroyWindow(c->tooltip);
    // Another console may have become the current one by now; its pointer must stay.
    if (g_console == c) g_console = nullptr;
    GlobalFree(c);
}

MixerConsole* MixerWnd_GetConsole() {
    return g_console;
}

// ---- Hooks ----

void MixerWnd_OnMeterTick(LONGLONG playTime, LONGLONG previewTime) {
    MixerConsole* c = g_console;
    // Levels are updated only for a visible, unfrozen console, so a hidden one costs nothing on
    // the tick.
    if (c && !c->frozen && c->window && IsWindowVisible(c->window)) MixerWnd_UpdateLevels(c, playTime, previewTime);
}

void MixerWnd_UpdateMeters() {
    if (g_console && !g_console->frozen) MixerWnd_ResetMeters(g_console);
}

void MixerWnd_Invalidate() {
    if (g_console && g_console->window) InvalidateRect(g_console->window, nullptr, TRUE);
}

void MixerWnd_OnDisplaySettingsChange(LONG) {
    // A frozen console loads its metrics when it thaws.
    if (g_console && !g_console->frozen) MixerWnd_LoadMetrics(g_console);
}

void MixerWnd_OnUiChange(DWORD a, DWORD b) {
    MixerConsole* c = g_console;
    if (!c) return;
    if (c->frozen) {
        // Only the second flag word is gathered, as MixerWnd_OnProjectChange ignores the first.
        c->frozenChanges |= b;
        return;
    }
    MixerWnd_SetProject(c, Project_GetCurrent());
    MixerWnd_OnProjectChange(c, a, b);
}

// The bits are tested independently, so one call can do several jobs: 0x3000 runs the layout and
// then the names, but not the pans. The layout comes first so that the names go to the strips of
// the present buses.
void MixerWnd_OnProjectChange(MixerConsole* c, DWORD, DWORD b) {
    if (!c) return;
    if (b & 0x1000) {
        c->relayout = 1;
        MixerWnd_LayoutStrips(c);
        MixerWnd_RefreshAllEnables(c);
        if (c->window) InvalidateRect(c->window, nullptr, TRUE);
        MixerWnd_ResetMeters(c);
        MixerWnd_NoOp();
        // The total width is passed on after the layout, so that the extent follows the new set of
        // strips.
        MixerPanel_SetExtent(c, MixerWnd_GetTotalWidth(c));
    }
    if (b & (0x2000 | 0x8000 | 0x80000)) {
        MixerWnd_RefreshNames(c);
        if (c->window) InvalidateRect(c->window, nullptr, TRUE);
    }
    // Pans are refreshed only in a surround project; for other mixer types the bit has no effect.
    if ((b & 0x100000) && ProjMixer_GetMixerType(c->project) == KWMIXER_SURROUND) MixerWnd_RefreshAllPans(c);
}

void MixerWnd_BeginFrozen() {
    MixerConsole* c = g_console;
    // Freezes nest, and only the first one does the work below. After two calls the count is 2;
    // the first end brings it to 1 and returns, the second one thaws.
    if (!c || c->frozen++) return;
    c->frozenChanges = 0;
    // Marks that no size has arrived during the freeze; MixerWnd_EndFrozen applies a size only
    // when this is 0 or more.
    c->frozenSizeType = -1;
    // The picture as it stands, painted while every strip is still there.
    if (!c->window || c->clientWidth <= 0 || c->clientHeight <= 0) return;
    HDC window = GetDC(c->window);
    HDC mem = window ? CreateCompatibleDC(window) : nullptr;
    // Made compatible with the window's context: a fresh memory context holds a monochrome bitmap
    // and would give a picture without colours.
    HBITMAP picture = mem ? CreateCompatibleBitmap(window, c->clientWidth, c->clientHeight) : nullptr;
    if (picture) {
        HGDIOBJ old = SelectObject(mem, picture);
        const RECT all{0, 0, c->clientWidth, c->clientHeight};
        MixerPanel_Paint(c, mem, &all);
        // The bitmap is taken out of the memory context before that is deleted, since it lives on
        // as frozenPicture. If no picture could be made, the freeze still holds.
        SelectObject(mem, old);
        c->frozenPicture = picture;
    }
    if (mem) DeleteDC(mem);
    if (window) ReleaseDC(c->window, window);
}

void MixerWnd_EndFrozen() {
    MixerConsole* c = g_console;
    // An end without a matching begin is ignored, so the count does not go below zero.
    if (!c || !c->frozen || --c->frozen) return;
    if (c->frozenPicture) DeleteObject(c->frozenPicture);
    c->frozenPicture = nullptr;
    // The selection list may name strips that went; the press in progress ends with them.
    MixerWnd_FreeSelection(c);
    c->pressState = 0;
    c->hotCode = c->highlightCode = 0;
    c->highlight = RECT{};
    if (c->window && GetCapture() == c->window) ReleaseCapture();
    if (c->frozenSizeType >= 0) MixerPanel_Layout(c, c->frozenSizeType, c->frozenWidth, c->frozenHeight);
    MixerWnd_LoadMetrics(c);
    MixerWnd_SetProject(c, Project_GetCurrent());
    // Copied and cleared before the replay. The layout and name bits are added in any case, as
    // buses may have come or gone during the freeze.
    const DWORD changes = c->frozenChanges;
    c->frozenChanges = 0;
    MixerWnd_OnProjectChange(c, 0, changes | 0x1000 | 0x2000);
    // The focus may have moved during the freeze, so the console's own flag is brought into line
    // with the window's real state.
    if (c->window && GetFocus() == c->window)
        MixerWnd_OnSetFocus(c);
    else if (c->hasFocus)
        MixerWnd_OnKillFocus(c);
    if (c->window) InvalidateRect(c->window, nullptr, FALSE);
}

LONG MixerWnd_NoOp() {
    return 0;
}

LONG MixerWnd_QuerySelectedStrip() {
    // A frozen console reports nothing to delete, because its selection may name strips that are
    // gone.
    return g_console && !g_console->frozen ? MixerWnd_CanDeleteSelection(g_console) : 0;
}

LONG MixerWnd_GetMenuState() {
    return g_console ? g_console->hasFocus : 0;
}

IKWMixerIn* MixerWnd_GetSelectedSynthBus() {
    if (!g_console || g_console->frozen) return nullptr;
    IKWMixerIn* bus = MixerWnd_GetFirstSelectedBus(g_console);
    if (bus && bus->GetKind() != KWBUS_SYNTH) {
        // The selected bus comes with a reference. A bus of another kind gives it back here; a
        // synth bus passes it to the caller, who must release it.
        bus->Release();
        bus = nullptr;
    }
    return bus;
}

void MixerWnd_TogglePreview(MixerConsole* c) {
    if (!c) return;
    // The layout is not run here: it is marked as due and the window is asked to repaint.
    // MixerWnd_ToggleFx works the same way.
    c->relayout = 1;
    c->showPreview = !c->showPreview;
    if (c->window) InvalidateRect(c->window, nullptr, FALSE);
}

void MixerWnd_ToggleFx(MixerConsole* c) {
    if (!c) return;
    c->relayout = 1;
    c->showFx = !c->showFx;
    if (c->window) InvalidateRect(c->window, nullptr, FALSE);
}
