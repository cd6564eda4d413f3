// Plug-ins and FX packages dropped on the console (see console.h): onto a strip they fill the
// bus's chain, onto empty space or the insert bar they make a new assignable FX bus. Every way
// out of a drop resumes the transport it suspended, closes the undo step it opened and puts
// the cursor back. UI thread.
#include <string>

#include "app/console/console.h"
#include "app/fxchain/plugintree.h"
#include "app/project/model/project.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/plugins/fxpackages.h"
#include "platform/text.h"

namespace {

constexpr LRESULT kRefused = 32648;  // the no-drop cursor
constexpr LRESULT kNewFxBus = 16;
constexpr LRESULT kIntoChain = 15;
constexpr LONG kFxBusChain = 32;     // plug-ins an assignable FX bus made by a drop takes
constexpr LONG kBusChainLimit = 32;  // the engine's chain capacity, for a bus with no chain yet
constexpr LONG kActBusFx = 329, kActFxBusFx = 535;
constexpr LONG kSaveChain = 23;  // the bus state with its chain
constexpr HRESULT kErrChainFull = static_cast<HRESULT>(0x8004E02Eu);
constexpr HRESULT kErrPackageLoad = static_cast<HRESULT>(0x8004E031u);
constexpr int kAnswerLoadAnyway = 6, kAnswerDelete = 101;
constexpr unsigned kPackageBoxFlags = 315;

const PlugInNodeInfo* First(const MixerDropPayload* d) {
    return d && d->count > 0 && d->items ? d->items[0] : nullptr;
}

// What every handler answers before the drop itself: -1 when the drop goes on.
LRESULT CommonStart(const MixerDropPayload* d, int phase, LRESULT query) {
    const PlugInNodeInfo* first = First(d);
    if (!first) return 0;
    if (phase == 0) return (first->flags & PIN_FOLDER) ? kRefused : query;
    if (phase == 2) return 1;
    if (phase != 3) return 0;
    return -1;
}

bool Loadable(const PlugInNodeInfo* item) {
    return item && !(item->flags & (PIN_FOLDER | PIN_FIXED | PIN_MISSING | PIN_PACKAGE));
}

// The wait cursor while plug-ins load; the old one comes back when it ends.
class WaitCursor {
public:
    void Show() {
        if (!shown_) old_ = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
        shown_ = true;
    }
    ~WaitCursor() {
        if (shown_) SetCursor(old_);
    }

private:
    bool shown_ = false;
    HCURSOR old_ = nullptr;
};

// The transport held while a bus's chain changes, resumed on the way out.
class TransportHold {
public:
    void Suspend() {
        if (!held_) Transport_Suspend();
        held_ = true;
    }
    ~TransportHold() {
        if (held_) Transport_Resume(0);
    }

private:
    bool held_ = false;
};

// An undo step around a chain edit of one bus, closed on the way out.
class ChainUndo {
public:
    ChainUndo(tKWPROJECT* project, LONG action, LONG kind, LONG number) : project_(project) {
        Undo_Begin(project_, action, nullptr);
        Undo_SaveBus(project_, kind, number, kSaveChain);
    }
    void MarkChanged() { changed_ = true; }
    ~ChainUndo() {
        if (changed_) Undo_SetChanged(project_);
        Undo_End(project_, FALSE);
    }

private:
    tKWPROJECT* project_;
    bool changed_ = false;
};

IKWGraphBuilder* NewFxGraph() {
    if (Mixer_CanAddFXBus()) return nullptr;
    IKWGraphBuilder* graph = nullptr;
    if (FAILED(Mixer_CreateGraph(&graph)) || !graph) return nullptr;
    graph->SetProperty(KWGRAPHPROP_MAXFILTERS, &kFxBusChain);
    return graph;
}

bool ChainEmpty(IKWGraphBuilder* graph) {
    LONG count = 0;
    return FAILED(graph->GetProperty(KWGRAPHPROP_FILTERCOUNT, &count)) || count <= 0;
}

// Adds one plug-in by class and name at the chain's end.
HRESULT AddPlugIn(IKWGraphBuilder* graph, const PlugInNodeInfo* item) {
    WCHAR name[257] = {};
    MultiByteToWideChar(CP_ACP, 0, item->name, -1, name, 256);
    name[256] = 0;
    IKWFilterWrapper* wrapper = nullptr;
    const HRESULT hr = graph->AddFilter(item->classId, name, &wrapper);
    if (wrapper) wrapper->Release();
    return hr;
}

// Loads a package into a chain, asking the user after a failure: 1 when it loaded (or was
// loaded anyway), 0 when not.
bool LoadPackage(IKWGraphBuilder* graph, const PlugInNodeInfo* item) {
    IPersistStreamInit* target = nullptr;
    if (FAILED(graph->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&target))) || !target)
        return false;
    tKWFXPACKAGEINFO info{};
    bool loaded = false;
    if (SUCCEEDED(FXPackage_GetPackageInfo(item->classId, &info))) {
        loaded = SUCCEEDED(FXPackage_LoadPackage(target, &info, TRUE, TRUE));
        if (!loaded) {
            const int answer = KwErrorHandler_MsgBox(nullptr, kPackageBoxFlags, 3, kErrPackageLoad, item->name, FALSE);
            if (answer == kAnswerLoadAnyway)
                loaded = SUCCEEDED(FXPackage_LoadPackage(target, &info, FALSE, TRUE));
            else if (answer == kAnswerDelete)
                PlugInExplorer_DeletePackage(item);
        }
    }
    target->Release();
    return loaded;
}

// The bus's chain (made when it has none); null when it cannot be had.
IKWGraphBuilder* BusChain(IKWMixerIn* bus) {
    IKWGraphBuilder* graph = nullptr;
    if (!bus || FAILED(static_cast<KwBusNode*>(bus)->GetCaptureStream(reinterpret_cast<void**>(&graph)))) return nullptr;
    return graph;
}

// The room a bus's chain has for the dragged items: its limit against its count.
bool ChainHasRoom(IKWMixerIn* bus, LONG items) {
    auto* node = static_cast<KwBusNode*>(bus);
    LONG limit = kBusChainLimit, count = 0;
    // A bus without a chain is not given one while the drag only passes over it.
    if (node->GetCaptureInfo(&count) == S_OK) {
        IKWGraphBuilder* graph = BusChain(bus);
        if (!graph) return false;
        graph->GetProperty(KWGRAPHPROP_MAXFILTERS, &limit);
        graph->Release();
    }
    return limit >= 0 && limit >= items + count;
}

// The details line of a plug-in that did not load; an unregistered class gets the hint to
// install it, or (`quietWhenUnregistered`) no line.
void NoteLoadFailure(HRESULT hr, const PlugInNodeInfo* item, bool quietWhenUnregistered) {
    if (hr == kErrChainFull)
        KwErrorHandler_DetailsAddString(
            hr, "Plug-in: '%s' failed to load because the FX send can take no more plug-ins.", item->name);
    else if (hr != REGDB_E_CLASSNOTREG)
        KwErrorHandler_DetailsAddString(hr, "Plug-in: '%s' failed to load.", item->name);
    else if (!quietWhenUnregistered)
        KwErrorHandler_DetailsAddString(
            hr, "Plug-in: '%s' failed to load. Make sure this plug-in is installed properly.", item->name);
}

// After the last plug-in: how many went in (or the sentence for none), in one error box.
void ReportLoadFailures(HRESULT failure, LONG added, const char* noneAdded) {
    if (SUCCEEDED(failure)) return;
    if (added)
        KwErrorHandler_DetailsAddString(failure, "%d plug-in(s) were successfully added to the chain.", int(added));
    else
        KwErrorHandler_DetailsAddString(failure, "%s", noneAdded);
    KwErrorHandler_MsgBox(nullptr, MB_ICONEXCLAMATION, 2, failure, nullptr, FALSE);
}

void AfterChainChange(MixerConsole* c, MixerStrip* s) {
    ++s->stored.fxDropCount;
    Project_SetChanged(c->project, 0x2000);
}

LRESULT AddFxBus(MixerConsole* c, IKWGraphBuilder* graph) {
    if (ProjMixer_AddBus(c->project, KWBUS_FX, graph, nullptr, FALSE) != S_OK) return 0;
    MixerWnd_NoOp();
    Project_SetChanged(c->project, 0x2000);
    return 1;
}

// Plug-ins dropped on a strip of either kind; `fx` for an assignable FX strip.
LRESULT DropPlugInsOn(MixerConsole* c, MixerStrip* s, const MixerDropPayload* d, int phase, bool fx) {
    const PlugInNodeInfo* first = First(d);
    if (!first) return 0;
    if (phase == 0)
        return (first->flags & PIN_FOLDER) || !ChainHasRoom(s->base.bus, d->count) ? kRefused : kNewFxBus;
    if (phase == 2) return 1;
    if (phase != 3) return 0;
    // A chain made for this drop goes again when nothing loads into it: the bus shows no FX.
    const bool hadChain = static_cast<KwBusNode*>(s->base.bus)->GetCaptureInfo(nullptr) == S_OK;
    IKWGraphBuilder* graph = BusChain(s->base.bus);
    if (!graph) return 0;
    LONG limit = -1, count = 0;
    graph->GetProperty(KWGRAPHPROP_MAXFILTERS, &limit);
    graph->GetProperty(KWGRAPHPROP_FILTERCOUNT, &count);
    LONG room = limit < 0 ? 0x7FFFFFFF : limit - count;
    LONG added = 0, tried = 0;
    HRESULT failure = S_OK;
    WaitCursor cursor;
    TransportHold transport;
    {
        ChainUndo undo(c->project, (fx ? kActFxBusFx : kActBusFx) + s->base.bus->GetNumber(), s->busKind,
                       s->base.bus->GetNumber());
        KwErrorHandler_DetailsInit();
        for (LONG i = 0; i < d->count; ++i) {
            const PlugInNodeInfo* item = d->items[i];
            if (!Loadable(item)) continue;
            if (tried++ == 0) {
                cursor.Show();
                transport.Suspend();
            }
            // A bus strip names no plug-in the chain had no room for; an FX send does.
            const HRESULT hr = room <= 0 ? kErrChainFull : AddPlugIn(graph, item);
            if (SUCCEEDED(hr)) {
                ++added;
                --room;
                continue;
            }
            failure = hr;
            if (fx || hr != kErrChainFull) NoteLoadFailure(hr, item, !fx);
        }
        if (tried) undo.MarkChanged();
    }
    graph->Release();
    if (!added && !hadChain) {
        static_cast<KwBusNode*>(s->base.bus)->SetEffectGraph(nullptr);
        MixerWnd_RefreshNames(c);
    }
    ReportLoadFailures(failure, added, "No plug-ins succeeded in loading. No plug-ins were added to the chain.");
    if (tried) ++s->stored.fxDropCount;
    if (!added) return 0;
    Project_SetChanged(c->project, 0x2000);
    return 1;
}

// A package dropped on a strip; `fx` for an assignable FX strip, which goes when the package
// left its chain empty.
LRESULT DropPackageOn(MixerConsole* c, MixerStrip* s, const MixerDropPayload* d, int phase, bool fx) {
    const LRESULT start = CommonStart(d, phase, kIntoChain);
    if (start != -1) return start;
    IKWGraphBuilder* graph = BusChain(s->base.bus);
    if (!graph) return 0;
    const LONG number = s->base.bus->GetNumber();
    bool done = false, empty = false;
    {
        WaitCursor cursor;
        TransportHold transport;
        ChainUndo undo(c->project, (fx ? kActFxBusFx : kActBusFx) + number, s->busKind, number);
        cursor.Show();
        transport.Suspend();
        done = LoadPackage(graph, First(d));
        if (done) undo.MarkChanged();
        empty = done && ChainEmpty(graph);
    }
    graph->Release();
    if (empty && fx) {
        ProjMixer_RemoveBus(c->project, number, KWBUS_FX, FALSE);
        KwMsgBox(nullptr, MB_ICONEXCLAMATION,
                 "No plug-ins from the package succeeded in loading. The Assignable FX send has been removed.");
        Project_SetChanged(c->project, 0x2000);
        return 1;
    }
    if (empty) KwMsgBox(nullptr, MB_ICONEXCLAMATION, "No plug-ins from the package succeeded in loading.");
    if (!done) return 0;
    AfterChainChange(c, s);
    return 1;
}

}  // namespace

LRESULT MixerWnd_DropPackageAsFxBus(MixerConsole* c, const MixerDropPayload* d, int phase) {
    const LRESULT start = CommonStart(d, phase, Mixer_CanAddFXBus() ? kRefused : kNewFxBus);
    if (start != -1 || !c) return start == -1 ? 0 : start;
    WaitCursor cursor;
    cursor.Show();
    IKWGraphBuilder* graph = NewFxGraph();
    if (!graph) return 0;
    LRESULT answer = 0;
    if (LoadPackage(graph, First(d))) {
        if (ChainEmpty(graph))
            KwMsgBox(nullptr, MB_ICONEXCLAMATION,
                     "No plug-ins from the package succeeded in loading. No Assignable FX send was created.");
        else
            answer = AddFxBus(c, graph);
    }
    graph->Release();
    return answer;
}

LRESULT MixerWnd_DropPlugInsAsFxBus(MixerConsole* c, const MixerDropPayload* d, int phase) {
    const LRESULT start = CommonStart(d, phase, Mixer_CanAddFXBus() ? kRefused : kNewFxBus);
    if (start != -1 || !c) return start == -1 ? 0 : start;
    WaitCursor cursor;
    cursor.Show();
    IKWGraphBuilder* graph = NewFxGraph();
    if (!graph) return 0;
    KwErrorHandler_DetailsInit();
    LONG added = 0;
    HRESULT failure = S_OK;
    for (LONG i = 0; i < d->count; ++i) {
        const PlugInNodeInfo* item = d->items[i];
        if (!Loadable(item)) continue;
        // A plug-in that fails to load takes no place of the chain's.
        const HRESULT hr = added >= kFxBusChain ? kErrChainFull : AddPlugIn(graph, item);
        if (SUCCEEDED(hr)) {
            ++added;
            continue;
        }
        failure = hr;
        NoteLoadFailure(hr, item, false);
    }
    ReportLoadFailures(failure, added, "No plug-ins succeeded in loading. No Assignable FX send was created.");
    const LRESULT answer = added ? AddFxBus(c, graph) : 0;
    graph->Release();
    return answer;
}

LRESULT MixerWnd_DropPackageOnStrip(MixerConsole* c, MixerStrip* s, const MixerDropPayload* d, int phase) {
    return c && s ? DropPackageOn(c, s, d, phase, false) : 0;
}

LRESULT MixerWnd_DropPackageOnFxStrip(MixerConsole* c, MixerStrip* s, const MixerDropPayload* d, int phase) {
    return c && s ? DropPackageOn(c, s, d, phase, true) : 0;
}

LRESULT MixerWnd_DropPlugInsOnStrip(MixerConsole* c, MixerStrip* s, const MixerDropPayload* d, int phase) {
    return c && s ? DropPlugInsOn(c, s, d, phase, false) : 0;
}

LRESULT MixerWnd_DropPlugInsOnFxStrip(MixerConsole* c, MixerStrip* s, const MixerDropPayload* d, int phase) {
    return c && s ? DropPlugInsOn(c, s, d, phase, true) : 0;
}

namespace {

LRESULT RefusedDrop(int phase) {
    return phase == 0 ? kRefused : phase == 2 ? 1 : 0;
}

}  // namespace

LRESULT MixerWnd_DragDrop(MixerConsole* c, const MixerDropPayload* d, int x, int y, int phase) {
    if (!c || !d) return RefusedDrop(phase);
    const bool packages = (d->kinds & KWCON_DROP_PACKAGES) != 0, plugIns = (d->kinds & KWCON_DROP_PLUGINS) != 0;
    const POINT pt{x, y};
    MixerStrip* s = MixerWnd_StripAt(c, MixerWnd_StripIndexAt(c, &pt));
    if (!s) {
        if (packages) return MixerWnd_DropPackageAsFxBus(c, d, phase);
        if (plugIns) return MixerWnd_DropPlugInsAsFxBus(c, d, phase);
    } else if (s->busKind == KWBUS_MASTER || s->busKind == KWBUS_SUB) {
        if (packages) return MixerWnd_DropPackageOnStrip(c, s, d, phase);
        if (plugIns) return MixerWnd_DropPlugInsOnStrip(c, s, d, phase);
    } else if (s->busKind == KWBUS_FX) {
        if (packages) return MixerWnd_DropPackageOnFxStrip(c, s, d, phase);
        if (plugIns) return MixerWnd_DropPlugInsOnFxStrip(c, s, d, phase);
    }
    return RefusedDrop(phase);
}

LRESULT MixerWnd_InsertBarDragDrop(MixerConsole* c, const MixerDropPayload* d, int, int, int phase) {
    if (c && d && (d->kinds & KWCON_DROP_PACKAGES)) return MixerWnd_DropPackageAsFxBus(c, d, phase);
    if (c && d && (d->kinds & KWCON_DROP_PLUGINS)) return MixerWnd_DropPlugInsAsFxBus(c, d, phase);
    return phase == 0 ? kRefused : 0;
}
