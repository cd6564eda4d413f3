// The strip menus and the bus rename (see stripmenus.h).
#include "app/tracklist/strips/stripmenus.h"

#include <cstdio>
#include <cstring>

#include "app/base/prefs.h"
#include "app/project/model/project.h"
#include "app/project/model/undo_services.h"
#include "app/project/model/view_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "app/console/panner/panner.h"
#include "app/tracklist/busnames.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/hwbus.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/plugins/fxgraph.h"
#include "platform/menu.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Each pointer is tested before it is called, so a hook left null switches its feature off or
// falls back to plain Win32.
TrackListStripHooks g_stripHooks{};

// Matches the Windows speaker bit for the low-frequency channel. A pan mask counts as LFE only
// when it equals this value; the bit together with others does not.
constexpr LONG kSpeakerLfe = 8;
constexpr LONG kUndoBusSettings = 24;
constexpr LONG kUndoBusRouting = 30;
constexpr LONG kUndoFxWithSettings = 29;
constexpr LONG kActBusPanType = 860;
constexpr LONG kActBusBypass = 410;    // + number: "Master FX Bypass/Enable", "Bus %c FX Bypass/Enable"
constexpr LONG kActFxBusBypass = 631;  // + number: "Assignable FX $d FX Bypass/Enable"
constexpr LONG kActBusChain = 329;     // + number: "Master FX Chain Change", "Bus %c FX Chain Change"
constexpr LONG kActBusName = 299;      // + number, kinds 2 and 3
constexpr LONG kActFxBusName = 503;
constexpr LONG kActSynthName = 697;
constexpr DWORD kChangeBusFx = 0x2000;
constexpr DWORD kChangeBusName = 0x1000;
constexpr DWORD kChangePanType = 0x100000;
constexpr int kRenameLimit = 100;

UINT SmTrack(HWND window, HMENU menu, POINT at) {
    if (!menu) return 0;
    if (window) ClientToScreen(window, &at);
    if (g_stripHooks.trackPopupMenu) return g_stripHooks.trackPopupMenu(window, menu, &at, TPM_LEFTALIGN | TPM_RIGHTBUTTON);
    // TPM_RETURNCMD makes the call return the chosen command, or 0 when the menu is dismissed;
    // callers take 0 as no choice because it lies below their first command.
    const UINT chosen = UINT(TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, at.x, at.y, 0,
                                            window, nullptr));
    // Takes attached submenus with it, such as the pan type list; callers must not use the handle
    // after SmTrack returns.
    DestroyMenu(menu);
    return chosen;
}

// One item radio-checked by command (the others of a menu start unchecked).
void SmRadio(HMENU menu, UINT id) {
    CheckMenuRadioItem(menu, id, id, id, MF_BYCOMMAND);
}

// The engine mixer with the device's format, when it has more than one hardware output.
struct HardwareOutputs {
    IKWMixer* mixer = nullptr;
    WAVEFORMATEX format{};
    LONG ports = 0;
    // Leaves ports at 0, and so Usable false, when the mixer cannot be had, there is a single port
    // or the device's format cannot be read. The output menus are then not shown.
    HardwareOutputs() {
        if (FAILED(Mixer_QueryAudioInterface(IID_IKWMixer, reinterpret_cast<void**>(&mixer))) || !mixer) return;
        ports = mixer->NumBusTypePorts(BUSTYPE_HARDWARE);
        if (ports == 1 || FAILED(mixer->GetDeviceAudioFormat(&format, FALSE))) ports = 0;
    }
    ~HardwareOutputs() {
        // The mixer reference taken by the constructor lasts as long as the object, so Append may
        // use it while the menu is built.
        if (mixer) mixer->Release();
    }
    bool Usable() const { return mixer && ports > 0; }
    // Port j by name as command first + j, greyed when it cannot play the device's format.
    void Append(HMENU menu, UINT first) const {
        for (LONG j = 0; j < ports; ++j) {
            char name[260] = {};
            IKWMixerIn* hw = nullptr;
            bool plays = false;
            // A port that cannot be fetched still gets its greyed, nameless line, which keeps
            // command first + j on port j.
            if (SUCCEEDED(mixer->GetBus(&hw, BUSTYPE_HARDWARE, j)) && hw) {
                hw->GetName(name, sizeof name);
                plays = SUCCEEDED(static_cast<KwHardwareBus*>(hw)->CheckDeviceFormat(&format, FALSE));
                hw->Release();
            }
            name[sizeof name - 1] = 0;
            AppendMenuA(menu, MF_STRING | (plays ? 0u : MF_GRAYED), first + UINT(j), name);
        }
    }
};

void SmBusLabel(IKWMixerIn* bus, char* text, int size) {
    TrackList_GetBusDisplayName(bus, text, size);
}

// Master and sub buses: the buses (sub buses only with indirection), then the outputs.
void SmBusOutputMenu(tKWPROJECT* p, IKWMixerIn* bus, HWND window, POINT at) {
    HardwareOutputs hw;
    if (!hw.Usable()) return;
    const bool master = bus->GetKind() == KWBUS_MASTER;
    // A routing word with its top bit set names a bus in the low 31 bits, 0 for the master;
    // without that bit the word is a hardware port. The getter counts sub buses from 0, while the
    // setter at the end takes the bus number itself.
    const LONG word = master ? ProjMixer_GetMasterOutput(p, 0) : ProjMixer_GetBusOutput(p, bus->GetNumber() - 1);
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    // Command offsets below `entries` mean buses, the rest ports. It stays 0 for the master bus,
    // which can only go to a port.
    LONG entries = 0;
    if (!master) {
        AppendMenuA(menu, MF_STRING, KWTL_CMD_OUTPUT_FIRST, "Master");
        entries = 1;
        if (Prefs_Get()->maxLevelOfBusIndirection >= 2) {
            // i starts at 1 because command offset 0 is the master; the bus getter is zero-based,
            // hence i - 1.
            for (LONG i = 1; i <= ProjMixer_GetNumBuses(p); ++i, ++entries) {
                char name[128];
                SmBusLabel(ProjMixer_GetBus(p, i - 1), name, sizeof name);
                AppendMenuA(menu, MF_STRING, KWTL_CMD_OUTPUT_FIRST + UINT(i), name);
            }
        }
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        // A bus target that the menu does not list, such as a sub bus while indirection is below
        // 2, gets no radio mark.
        if (word < 0 && (word & 0x7FFFFFFF) < entries)
            SmRadio(menu, KWTL_CMD_OUTPUT_FIRST + UINT(word & 0x7FFFFFFF));
    }
    const UINT firstPort = KWTL_CMD_OUTPUT_FIRST + UINT(entries);
    hw.Append(menu, firstPort);
    if (word >= 0 && word < hw.ports)
        SmRadio(menu, firstPort + UINT(word));
    const UINT chosen = SmTrack(window, menu, at);
    if (chosen < KWTL_CMD_OUTPUT_FIRST || chosen >= firstPort + UINT(hw.ports)) return;
    const LONG value = LONG(chosen - KWTL_CMD_OUTPUT_FIRST);
    // With three sub buses listed, entries is 4: offset 2 becomes 0x80000002, sub bus 2, and
    // offset 5 becomes port 1.
    const LONG routing = value < entries ? LONG(DWORD(value) | 0x80000000u) : value - entries;
    if (routing == word) return;
    ProjMixer_SetBusOutput(p, bus->GetKind(), bus->GetNumber(), routing, 3, TRUE);
}

// FX and soft-synth buses feed the master (id 0) or a sub bus (its number).
void SmFeedMenu(tKWPROJECT* p, IKWMixerIn* bus, HWND window, POINT at) {
    const LONG kind = bus->GetKind();
    // Here the word is a plain bus id with no flag bit, since this menu offers no hardware ports:
    // 0 is the master and 2 is sub bus 2.
    const LONG word = kind == KWBUS_FX ? ProjMixer_GetFxBusOutput(p, bus->GetNumber())
                                       : ProjMixer_GetSynthOutput(p, bus->GetNumber());
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    const LONG buses = ProjMixer_GetNumBuses(p);
    for (LONG id = 0; id <= buses; ++id) {
        char name[128];
        SmBusLabel(id == 0 ? ProjMixer_FindBusByKind(p, KWBUS_MASTER, 0) : ProjMixer_GetBus(p, id - 1), name,
                   sizeof name);
        AppendMenuA(menu, MF_STRING, KWTL_CMD_OUTPUT_FIRST + UINT(id), name[0] ? name : "Master");
    }
    if (word >= 0 && word <= buses)
        SmRadio(menu, KWTL_CMD_OUTPUT_FIRST + UINT(word));
    const UINT chosen = SmTrack(window, menu, at);
    if (chosen < KWTL_CMD_OUTPUT_FIRST || chosen > KWTL_CMD_OUTPUT_FIRST + UINT(buses)) return;
    const LONG routing = LONG(chosen - KWTL_CMD_OUTPUT_FIRST);
    if (routing == word) return;
    ProjMixer_SetBusOutput(p, kind, bus->GetNumber(), routing, 3, TRUE);
}

void SmPreviewMenu(tKWPROJECT* p, IKWMixerIn* bus, HWND window, POINT at) {
    HardwareOutputs hw;
    if (!hw.Usable()) return;
    // This menu lists hardware ports alone, so the port index is the routing word as it stands.
    const LONG word = ProjMixer_GetPreviewOutput(p);
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    hw.Append(menu, KWTL_CMD_OUTPUT_FIRST);
    if (word >= 0 && word < hw.ports)
        SmRadio(menu, KWTL_CMD_OUTPUT_FIRST + UINT(word));
    const UINT chosen = SmTrack(window, menu, at);
    if (chosen < KWTL_CMD_OUTPUT_FIRST || chosen >= KWTL_CMD_OUTPUT_FIRST + UINT(hw.ports)) return;
    const LONG routing = LONG(chosen - KWTL_CMD_OUTPUT_FIRST);
    if (routing != word) ProjMixer_SetBusOutput(p, bus->GetKind(), bus->GetNumber(), routing, 3, TRUE);
}

struct PanWords {
    float x = 0;
    LONG v[6] = {};
};

PanWords SmPan(IKWMixerIn* bus) {
    PanWords w;
    bus->GetPan(&w.x, &w.v[0], &w.v[1], &w.v[2], &w.v[3], &w.v[4], &w.v[5]);
    return w;
}

// One "Bus Pan Type Change" step that rewrites one word of the bus's pan state.
HRESULT SmSetPanWord(tKWPROJECT* p, IKWMixerIn* bus, int word, LONG value) {
    if (!p || !bus) return E_POINTER;
    // SetPan takes the whole pan state, so all of it is read first and only `word` is replaced;
    // the others go back as they were.
    PanWords w = SmPan(bus);
    HRESULT hr = Undo_Begin(p, kActBusPanType, nullptr);
    if (FAILED(hr)) return hr;
    // Saved before SetPan, so the step holds the old state; a failing SetPan ends the step as a
    // rollback.
    Undo_SaveBus(p, bus->GetKind(), bus->GetNumber(), kUndoBusSettings);
    w.v[word] = value;
    hr = bus->SetPan(w.x, w.v[0], w.v[1], w.v[2], w.v[3], w.v[4], w.v[5]);
    Project_SetChanged(p, kChangePanType);
    if (SUCCEEDED(hr)) Undo_SetChanged(p);
    Undo_End(p, FAILED(hr));
    return hr;
}

// Places in PanWords::v, which follows the argument order of GetPan and SetPan after x.
constexpr int kPanWordMask = 4;
constexpr int kPanWordType = 5;

// The number of plug-ins on the bus's chain (0 without one).
LONG SmPlugInCount(IKWMixerIn* bus) {
    LONG count = 0;
    // Only S_OK counts; another success code such as S_FALSE reads as an empty chain.
    return static_cast<KwBusNode*>(bus)->GetCaptureInfo(&count) == S_OK ? count : 0;
}

// Null for a bus without plug-ins or when the graph cannot be had; otherwise the caller owns a
// reference and releases it.
IKWGraphBuilder* SmGraph(IKWMixerIn* bus) {
    IKWGraphBuilder* graph = nullptr;
    if (SmPlugInCount(bus) <= 0) return nullptr;
    if (FAILED(static_cast<KwBusNode*>(bus)->GetCaptureStream(reinterpret_cast<void**>(&graph)))) return nullptr;
    return graph;
}

LONG SmBypassAction(IKWMixerIn* bus) {
    // The bus number is added to the kind's base: FX bus 2 gives 633, sub bus 2 gives 412.
    return (bus->GetKind() == KWBUS_FX ? kActFxBusBypass : kActBusBypass) + bus->GetNumber();
}

void SmBypassAll(tKWPROJECT* p, IKWMixerIn* bus, BOOL bypass) {
    IKWGraphBuilder* graph = SmGraph(bus);
    if (!graph) return;
    IKwEnumFilterWrappers* e = nullptr;
    if (SUCCEEDED(graph->EnumFilters(&e)) && e) {
        FxChain_CommitUndo();
        if (SUCCEEDED(Undo_Begin(p, SmBypassAction(bus), nullptr))) {
            IKWFilterWrapper* w = nullptr;
            // i is the plug-in's place in the chain and must advance with the enumerator, because
            // each plug-in is saved under that index just before its bypass changes.
            for (LONG i = 0; e->Next(1, &w, nullptr) == S_OK && w; ++i) {
                Undo_SaveMixerFx(p, bus->GetKind(), bus->GetNumber(), i, kUndoFxWithSettings);
                w->SetBypass(bypass);
                w->Release();
                w = nullptr;
            }
            Undo_SetChanged(p);
            Undo_End(p, FALSE);
            if (g_stripHooks.snapshotFxForUndo) g_stripHooks.snapshotFxForUndo();
            Project_SetChanged(p, kChangeBusFx);
        }
        e->Release();
    }
    graph->Release();
}

void SmDeleteAll(tKWPROJECT* p, IKWMixerIn* bus) {
    if (bus->GetKind() == KWBUS_FX) {
        // An assignable FX bus is its chain: it goes with it.
        ProjMixer_RemoveBus(p, bus->GetNumber(), KWBUS_FX, TRUE);
        return;
    }
    IKWGraphBuilder* graph = SmGraph(bus);
    if (!graph) return;
    if (SUCCEEDED(Undo_Begin(p, kActBusChain + bus->GetNumber(), nullptr))) {
        Undo_SaveBus(p, bus->GetKind(), bus->GetNumber(), kUndoBusRouting);
        // The chain is emptied between suspend and resume, after the bus has been saved. Keep the
        // pair free of early returns, or the transport stays suspended.
        Transport_Suspend();
        graph->RemoveAllFilters();
        Transport_Resume(0);
        Undo_SetChanged(p);
        Undo_End(p, FALSE);
        Project_SetChanged(p, kChangeBusFx);
    }
    graph->Release();
}

}  // namespace

void TrackList_InstallStripHooks(const TrackListStripHooks* hooks) {
    // The table is copied, so the caller's need not outlive the call; null clears every hook.
    g_stripHooks = hooks ? *hooks : TrackListStripHooks{};
}
KW_INSTALL_TABLE("strip menus", &g_stripHooks);

const TrackListStripHooks* TrackList_GetStripHooks() {
    // The address of the live table: never null, and a later install shows through it.
    return &g_stripHooks;
}

HRESULT TrackList_ShowOutputMenu(tKWPROJECT* project, IKWMixerIn* bus, HWND window, int x, int y) {
    // The result is 0 on every path, also when the menu is dismissed or none is shown.
    if (!project || !bus) return 0;
    const POINT at{x, y};
    switch (bus->GetKind()) {
        case KWBUS_MASTER:
            if (ProjMixer_GetMixerType(project) != KWMIXER_SURROUND) SmBusOutputMenu(project, bus, window, at);
            break;
        case KWBUS_SUB: SmBusOutputMenu(project, bus, window, at); break;
        case KWBUS_FX:
        case KWBUS_SYNTH: SmFeedMenu(project, bus, window, at); break;
        case KWBUS_PREVIEW: SmPreviewMenu(project, bus, window, at); break;
        default: break;
    }
    return 0;
}

HRESULT TrackList_SetBusSurroundRouting(tKWPROJECT* project, IKWMixerIn* bus) {
    // Replaces the whole mask with the preference's, which is also how a bus leaves LFE only.
    return SmSetPanWord(project, bus, kPanWordMask, LONG(Prefs_Get()->busChannelMask));
}

HRESULT TrackList_SetBusLfeOnly(tKWPROJECT* project, IKWMixerIn* bus) {
    return SmSetPanWord(project, bus, kPanWordMask, kSpeakerLfe);
}

UINT TrackList_PanMenu(tKWPROJECT* project, IKWMixerIn* bus, HWND window, POINT point, const RECT* rect) {
    if (!project || !bus) return 0;
    const PanWords w = SmPan(bus);
    const bool lfeOnly = w.v[kPanWordMask] == kSpeakerLfe;
    HMENU menu = CreatePopupMenu();
    HMENU types = CreatePopupMenu();
    if (!menu) {
        // The types popup is not attached to anything yet, so it is destroyed by itself.
        if (types) DestroyMenu(types);
        return 0;
    }
    AppendMenuA(menu, MF_STRING, KWTL_CMD_SURROUND_PANNER, "Surround Panner...");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, KWTL_CMD_SURROUND_PAN, "Surround Pan");
    AppendMenuA(menu, MF_STRING, KWTL_CMD_LFE_ONLY, "LFE Only");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    if (types && !lfeOnly) {
        static const struct {
            UINT command;
            const char* name;
        } kTypes[] = {{50621, "Add Channels (0 dB Center)"},
                      {50623, "Balance (0 dB Center)"},
                      {50624, "Balance (-3 dB Center)"},
                      {50625, "Balance (-6 dB Center)"},
                      {50622, "Constant Power"}};
        // The rows are not in command order: Balance (0 dB Center) is the second row, but its
        // command 50623 lies two above 50621. The pan type is taken from the command less
        // KWTL_CMD_PANTYPE_FIRST, not from the row.
        for (const auto& t : kTypes) AppendMenuA(types, MF_STRING, t.command, t.name);
        SmRadio(types, KWTL_CMD_PANTYPE_FIRST + UINT(w.v[kPanWordType]));
        AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(types), "Pan Type");
    } else {
        // An LFE-only bus has one greyed line instead of the submenu; the unattached popup must go
        // here, since destroying `menu` will not reach it.
        if (types) DestroyMenu(types);
        AppendMenuA(menu, MF_STRING | MF_GRAYED, KWTL_CMD_PAN_TYPE, "Pan Type");
    }
    SmRadio(menu, lfeOnly ? KWTL_CMD_LFE_ONLY : KWTL_CMD_SURROUND_PAN);
    // The panner is greyed for an LFE-only bus and is the default item otherwise.
    if (lfeOnly)
        EnableMenuItem(menu, KWTL_CMD_SURROUND_PANNER, MF_BYCOMMAND | MF_GRAYED);
    else
        SetMenuDefaultItem(menu, KWTL_CMD_SURROUND_PANNER, FALSE);
    const UINT chosen = SmTrack(window, menu, point);
    if (chosen == KWTL_CMD_SURROUND_PANNER) {
        Panner_OpenForBus(bus, window, rect);
    } else if (chosen >= KWTL_CMD_PANTYPE_FIRST && chosen <= KWTL_CMD_PANTYPE_FIRST + 4) {
        const LONG type = LONG(chosen - KWTL_CMD_PANTYPE_FIRST);
        if (type != w.v[kPanWordType]) SmSetPanWord(project, bus, kPanWordType, type);
    } else if (chosen == KWTL_CMD_SURROUND_PAN) {
        TrackList_SetBusSurroundRouting(project, bus);
    } else if (chosen == KWTL_CMD_LFE_ONLY) {
        TrackList_SetBusLfeOnly(project, bus);
    }
    return chosen;
}

UINT TrackList_FxMenu(tKWPROJECT* project, IKWMixerIn* bus, HWND window, POINT point, const RECT* rect) {
    if (!project || !bus) return 0;
    const LONG count = SmPlugInCount(bus);
    HMENU menu = CreatePopupMenu();
    if (!menu) return 0;
    const UINT none = count == 0 ? MF_GRAYED : 0u;
    AppendMenuA(menu, MF_STRING | none, KWTL_CMD_BYPASS_ALL, "Bypass All");
    AppendMenuA(menu, MF_STRING | none, KWTL_CMD_ENABLE_ALL, "Enable All");
    // An FX bus keeps Delete All with an empty chain, because there it removes the bus itself.
    AppendMenuA(menu, MF_STRING | (bus->GetKind() == KWBUS_FX ? 0u : none), KWTL_CMD_DELETE_ALL, "Delete All");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, KWTL_CMD_PLUGIN_CHOOSER, "Plug-In Chooser...");
    const UINT chosen = SmTrack(window, menu, point);
    switch (chosen) {
        case KWTL_CMD_BYPASS_ALL: SmBypassAll(project, bus, TRUE); break;
        case KWTL_CMD_ENABLE_ALL: SmBypassAll(project, bus, FALSE); break;
        // For an FX bus this removes the bus, so nothing after the switch may use it.
        case KWTL_CMD_DELETE_ALL: SmDeleteAll(project, bus); break;
        case KWTL_CMD_PLUGIN_CHOOSER:
            if (rect) {
                RECT screen = *rect;
                // The chain hook gets screen coordinates in a copy; `rect` stays in client
                // coordinates for the repaint below.
                if (window) MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&screen), 2);
                if (g_stripHooks.showFxChainForBus) g_stripHooks.showFxChainForBus(bus, &screen);
                if (window) InvalidateRect(window, rect, FALSE);
            }
            break;
        default: break;
    }
    return chosen;
}

HRESULT TrackList_RenameBus(IKWMixerIn* bus, tKWPROJECT* project, HWND window, const RECT* rect, char* out, int size) {
    // Renaming needs the edit hook; without it, or without a rectangle to edit in, nothing happens
    // and 0 is returned.
    if (!bus || !project || !rect || !g_stripHooks.editInPlace) return 0;
    char old[kRenameLimit + 1] = {};
    TrackList_GetBusDisplayName(bus, old, sizeof old);
    char text[kRenameLimit + 1];
    std::memcpy(text, old, sizeof text);
    if (g_stripHooks.editInPlace(window, 0, rect, 100, text, sizeof text) != 0) return 0;
    text[kRenameLimit] = 0;
    if (std::strcmp(text, old) == 0) return 0;
    const LONG kind = bus->GetKind(), number = bus->GetNumber();
    // Stays 0 for other kinds of bus and goes back to 0 when Undo_Begin fails; the rename then
    // goes ahead without an undo step.
    LONG action = 0;
    if (kind == KWBUS_MASTER || kind == KWBUS_SUB)
        action = kActBusName + number;
    else if (kind == KWBUS_FX)
        action = kActFxBusName + number;
    else if (kind == KWBUS_SYNTH)
        action = kActSynthName + number;
    if (action && FAILED(Undo_Begin(project, action, nullptr))) action = 0;
    if (action) Undo_SaveBus(project, kind, number, kUndoBusSettings);
    const HRESULT hr = bus->SetName(text);
    if (SUCCEEDED(hr)) {
        if (out && size > 0) {
            // strncpy adds no terminator when the text fills the space, so the last byte is set by
            // hand: a size of 8 keeps 7 characters.
            std::strncpy(out, text, size_t(size) - 1);
            out[size - 1] = 0;
        }
        Project_SetChanged(project, kChangeBusName);
    }
    if (action) {
        if (SUCCEEDED(hr)) Undo_SetChanged(project);
        Undo_End(project, FAILED(hr));
    }
    return hr;
}
