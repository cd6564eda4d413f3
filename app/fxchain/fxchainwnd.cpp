// The FX chain window (see fxchainwnd.h).
#include "app/fxchain/fxchainwnd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/base/prefs.h"
#include "app/fxchain/fxtarget.h"
#include "app/fxchain/pluginnames.h"
#include "app/fxchain/plugintree.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/fxblocks.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/undo_services.h"
#include "app/project/model/view_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/engine/trackfxgraph.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/tabctl.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/uilook.h"
#include "kernel/plugins/fxgraph.h"
#include "platform/gdi.h"
#include "platform/window.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Runs the single FX chain window, whose record g_window points to while it exists. A show call
// fills a request for a track or bus chain; the plug-in chooser may run on it first, and then its
// target and graph references move into the record. From there the tabs are filled, the current
// plug-in gets a wrapper and its pages, and the layout follows. Change notifications later recheck
// the chain, refresh the window or reopen a chain it had to let go. Steps that can destroy the
// window are followed by a comparison with g_window before the record is used again.
tKWFXCHAINHOOKS g_hooks{};
FxChainWindow* g_window = nullptr;
// While this is set, GetPlugInWrapper asks it for wrappers on track and bus chains alike, and the
// usual lookup is not reached.
FxChainWrapperSource g_wrapperSource = nullptr;

constexpr const char* kContentClass = "Merid.FxViewParent";
constexpr LONG kBusChainCapacity = 32;
constexpr LONG kTrackChainCapacity = 32;
constexpr int kTabStripFlags = 0x4;
// These masks are tested against the second argument of FxChain_OnUiChange. kChangeRefresh joins
// 0x1000000, 0x800000 and 0x2000, and one of those bits is enough to trigger a refresh.
constexpr DWORD kChangeRevalidate = 0x1000;
constexpr DWORD kChangeMuteOrSolo = 0x8000;
constexpr DWORD kChangeRefresh = 0x1802000;
constexpr DWORD kChangeReopen = 0x4000;

// GetKeyState sets the high bit while a key is down, so a negative SHORT means pressed. Shift
// alone asks for the chooser even on a chain that already has plug-ins; Ctrl+Shift does not.
bool ShiftWithoutCtrl() {
    return GetKeyState(VK_SHIFT) < 0 && GetKeyState(VK_CONTROL) >= 0;
}

// The pointer leads into the live preferences, so reading and storing a position use the same
// slot. Kinds without a chain get null, which the callers read as position 0 or ignore when
// storing.
LONG* RememberedSlot(LONG kind) {
    AppPrefs* p = Prefs_Get();
    if (kind == kFxKindTrack) return &p->setting10114;
    if (kind == kFxKindFxBus) return &p->setting10161;
    if (kind == kFxKindBus) return &p->setting10162;
    return nullptr;
}

// The upper bound is applied before the floor, so an empty chain gives 0 and not -1: position 5 of
// 3 becomes 2, and position 5 of 0 becomes min(5, -1) = -1, then 0.
LONG Capped(LONG position, LONG count) {
    return std::max<LONG>(0, std::min(position, count - 1));
}

// Text too long for the buffer is cut and still terminated, and a null input gives an empty
// string.
void CopyText(char* out, size_t size, const char* in) {
    std::snprintf(out, size, "%s", in ? in : "");
}

// The pointer is taken by reference and cleared, so a second call on the same field releases
// nothing.
void ReleaseTargetRef(FxChainTarget*& target) {
    if (target) target->Release();
    target = nullptr;
}

// The chain's count: the track's FX or the bus graph's plug-ins.
LONG ChainCount(const FxChainWindow* w) {
    if (w->kind == kFxKindTrack) return w->track ? Track_GetFxCount(w->track) : 0;
    if (w->kind == kFxKindFxBus || w->kind == kFxKindBus) {
        // Starting from 0 makes a missing graph, or a property read that leaves the value alone,
        // count as an empty chain.
        LONG count = 0;
        if (w->graph) w->graph->GetProperty(KWGRAPHPROP_FILTERCOUNT, &count);
        return count;
    }
    return 0;
}

// The same count as ChainCount, but taken from a request before the window owns it, which is when
// the need for the chooser is decided.
LONG RequestCount(const FxChainShowRequest& r) {
    if (r.kind == kFxKindTrack) return r.track ? Track_GetFxCount(r.track) : 0;
    LONG count = 0;
    if (r.graph) r.graph->GetProperty(KWGRAPHPROP_FILTERCOUNT, &count);
    return count;
}

// The results are string literals, so they stay valid after the request that chose them is gone.
// The bus kind matters only for buses that are not assignable FX.
const char* KindText(LONG kind, LONG busKind) {
    if (kind == kFxKindTrack) return "Audio Track FX";
    if (kind == kFxKindFxBus) return "Assignable FX";
    if (busKind == KWBUS_MASTER) return "Master FX...";
    return "Bus FX";
}

// This is the row of the table in FxChain_BusUndoAction, whose first row serves changes to a bus's
// chain.
constexpr LONG kBusOpChainChange = 0;

// Undo_CommitFxSnapshot takes this as its callback. The context must be the FxChainTarget pointer
// itself, because the cast from void* cannot adjust any other type.
void BumpThunk(void* context) {
    static_cast<FxChainTarget*>(context)->BumpVersion();
}

void Flush() {
    if (g_hooks.flushUiChanges) g_hooks.flushUiChanges();
}

// ---- The chooser --------------------------------------------------------------------------

// The chooser on a copy of the track's chain: 1 confirmed (the chain replaced), 0 cancelled,
// a failure. The copy holds the plug-in objects the track plays: joining them to it, the live
// edits and its teardown change their graph and clock, so the transport is held from the copy
// until the copy is gone.
HRESULT ChooseOnHeldTransport(FxChainTarget* target, tKWPROJECT* project, tKWTRACK* track, const char* caption,
                              LONG* position) {
    // A failed copy returns before an undo step is opened, so there is nothing to close on that
    // path.
    IKWGraphBuilder* graph = nullptr;
    HRESULT hr = FxChain_CopyTrackChain(track, &graph);
    if (FAILED(hr)) return hr;
    char title[300];
    std::snprintf(title, sizeof title, "Plug-In Chooser - %s", caption);
    Undo_Begin(project, KWACT_TRACK_FXCHAIN, nullptr);
    // The track is saved before the chooser runs, because the copy shares plug-in objects with the
    // track and edits made in the chooser already reach them.
    Undo_SaveTrack(project, track, 17, FALSE);
    Undo_SaveTrack(project, track, 35, FALSE);
    // Mode 1 goes with the restricted setting. FxChain_ReplaceTrackChain reads the same preference
    // to decide how it puts the plug-ins back on the track.
    const LONG mode = Prefs_Get()->allowAnyFXAsTrackInsert ? 0 : 1;
    const HRESULT chosen = g_hooks.runChooser(GetActiveWindow(), title, mode, graph, TRUE, track, position);
    // S_OK is itself 0, so a confirmed choice is mapped to 1 to keep it apart from a cancelled
    // one. Other success codes such as S_FALSE become 0, and failures pass through unchanged.
    HRESULT result = chosen == S_OK ? 1 : FAILED(chosen) ? chosen : 0;
    if (result == 1) {
        // The copy goes back into the track inside the step, so undo takes it out again.
        hr = FxChain_ReplaceTrackChain(project, track, graph);
        // A refused plug-in turns the confirmed result into that failure, and Undo_End below then
        // receives TRUE. A cancelled choice ends the step with FALSE.
        if (FAILED(hr)) result = hr;
        Undo_SetChanged(project);
        if (target) target->BumpVersion();
        PlugInTree_UpdateAutomatable(graph);
    }
    Undo_End(project, FAILED(result));
    graph->Release();
    return result;
}

HRESULT ChooseTrackPlugIns(FxChainTarget* target, tKWPROJECT* project, tKWTRACK* track, const char* caption,
                           LONG* position) {
    // Without a chooser or a track the answer is 0, the same as a cancelled choice, so callers go
    // on to judge by what the chain holds.
    if (!g_hooks.runChooser || !track) return 0;
    // The work sits in a function of its own so that each of its returns, the early one after a
    // failed copy included, comes back here and the suspend is matched by a resume.
    Transport_Suspend();
    const HRESULT result = ChooseOnHeldTransport(target, project, track, caption, position);
    Transport_Resume(0);
    return result;
}

// The chooser on a bus's chain, inside one undo step: 1 confirmed, 0 cancelled. An assignable
// FX bus left without plug-ins is removed inside the same step.
HRESULT ChooseBusPlugIns(FxChainTarget* target, FxChainShowRequest* r, LONG* position) {
    if (!g_hooks.runChooser || !r->graph) return 0;
    char title[300];
    std::snprintf(title, sizeof title, "Plug-In Chooser - %s", r->caption);
    Undo_Begin(r->project, FxChain_BusUndoAction(r->busKind, r->busNumber, kBusOpChainChange), nullptr);
    Undo_SaveBus(r->project, r->busKind, r->busNumber, 30);
    // The chooser works on the request's own graph and not on a copy, so a confirmed choice is
    // already in place and needs no replace step as a track does.
    const HRESULT chosen = g_hooks.runChooser(GetActiveWindow(), title, 0, r->graph, FALSE, r->bus, position);
    const bool confirmed = chosen == S_OK;
    if (confirmed) {
        if (target) target->BumpVersion();
        PlugInTree_UpdateAutomatable(r->graph);
        Undo_SetChanged(r->project);
    }
    Project_SetChanged(r->project, 0x2000);
    // The count is read after a cancelled choice as well. Opening an empty assignable FX bus and
    // cancelling therefore removes the bus and marks the step as changed. The request still holds
    // the graph, so its count can be read afterwards.
    LONG count = 0;
    r->graph->GetProperty(KWGRAPHPROP_FILTERCOUNT, &count);
    if (count == 0 && r->busKind == KWBUS_FX) {
        FxChain_RemoveAssignableFx(r->project, r->busNumber);
        Undo_SetChanged(r->project);
    }
    Undo_End(r->project, FALSE);
    // The step has ended normally by now even if the chooser failed; the failure code is just
    // handed on to the caller.
    return confirmed ? 1 : FAILED(chosen) ? chosen : 0;
}

// ---- Tabs, plug-ins and layout --------------------------------------------------------------

void FillPlugInTabs(FxChainWindow* w) {
    FxTabList list{};
    list.size = sizeof list;
    const LONG count = w->kind == kFxKindTrack ? Track_GetFxCount(w->track) : ChainCount(w);
    // The loop stops at the list's capacity and at the first plug-in that cannot be read. It never
    // skips one, so tab i stands for chain position i, which OnCommand relies on when it passes a
    // tab index to SelectPlugIn.
    for (LONG i = 0; i < count && list.count < DWORD(kFxTabListEntries); ++i) {
        CLSID clsid{};
        BOOL bypassed = FALSE;
        if (!FxChain_PlugInAt(w, i, &clsid, &bypassed)) break;
        FxTabList::Entry& e = list.entries[list.count++];
        char name[kPlugInNodeNameMax];
        if (PlugInExplorer_GetPlugInName(name, clsid, sizeof name))
            PlugInExplorer_ShortDisplayName(name, e.name, sizeof e.name);
        else
            CopyText(e.name, sizeof e.name, "(Unregistered)");
        e.index = DWORD(i);
        e.state = bypassed ? 1 : 0;
    }
    list.flags = (list.count >= 2 ? 0x1 : 0) | 0x2 | 0x4;
    // The count is kept even when there is no tab control yet, because RefreshWindow uses it to
    // limit the current position.
    w->tabCount = LONG(list.count);
    if (w->tabs) {
        // SendMessageA returns after the control has handled the message, so the list can live on
        // the stack.
        SendMessageA(w->tabs, KWTCM_SETITEMS, 0, reinterpret_cast<LPARAM>(&list));
        InvalidateRect(w->tabs, nullptr, TRUE);
    }
}

// Hands out references that the caller must release. A track's filter gets a newly made wrapper,
// and the filter comes back beside it. A bus graph supplies the wrapper itself and leaves the
// filter null, as does the replacement source.
HRESULT GetPlugInWrapper(FxChainWindow* w, LONG n, IKWFilterWrapper** out, IUnknown** filter) {
    *out = nullptr;
    *filter = nullptr;
    if (g_wrapperSource) return g_wrapperSource(w, n, out);
    if (w->kind == kFxKindTrack) {
        IUnknown* object = Track_GetFxFilter(w->track, n);
        IBaseFilter* base = nullptr;
        if (!object) return E_FAIL;
        HRESULT hr = object->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base));
        // The object is released whether or not the query worked: from here on the base filter
        // carries its own reference.
        object->Release();
        if (FAILED(hr)) return hr;
        IKWFilterWrapper* wrapper = nullptr;
        hr = KwAudio_CreateFilterWrapper(&wrapper);
        if (SUCCEEDED(hr)) hr = wrapper->Init(base);
        // Either the creation or Init may have failed, so the wrapper is released if it exists,
        // and the filter's reference is given back with it.
        if (FAILED(hr)) {
            if (wrapper) wrapper->Release();
            base->Release();
            return hr;
        }
        *out = wrapper;
        *filter = base;
        return S_OK;
    }
    if (!w->graph) return E_FAIL;
    return ProjMixer_GetGraphPlugIn(w->graph, n, out);
}

// The pages were listed from the wrapper, so they go before the wrapper and filter are released.
// The pointers are cleared afterwards, which makes a repeated call harmless to the reference
// counts.
void ReleasePlugIn(FxChainWindow* w) {
    FxPage_Release(&w->area);
    FxPage_FreeList(&w->area);
    w->area.current = 0;
    if (w->wrapper) w->wrapper->Release();
    if (w->filter) w->filter->Release();
    w->wrapper = nullptr;
    w->filter = nullptr;
}

RECT ContentRect(FxChainWindow* w) {
    RECT rc{};
    if (w->content) GetClientRect(w->content, &rc);
    return rc;
}

void Layout(FxChainWindow* w, BOOL fit);

// The area needs its rectangle before a page is activated, and the second layout takes in the page
// that is now active. A muted chain, or one without pages, has the area hidden instead.
void ListAndShowPages(FxChainWindow* w, BOOL fit) {
    Layout(w, fit);
    if (!w->muted && w->area.count > 0) {
        FxPage_Activate(&w->area, 0);
        Layout(w, fit);
    } else {
        FxPage_ShowArea(&w->area, FALSE);
    }
}

// Whatever was bound before is released first, so a window without a chain simply ends up with no
// plug-in. The wrapper and its pages belong to the window until the next ReleasePlugIn.
void SelectPlugIn(FxChainWindow* w, LONG n) {
    ReleasePlugIn(w);
    if (w->kind != kFxKindTrack && w->kind != kFxKindFxBus && w->kind != kFxKindBus) return;
    if (SUCCEEDED(GetPlugInWrapper(w, n, &w->wrapper, &w->filter)) && w->wrapper)
        FxPage_ListPages(&w->area, w->wrapper);
    // If position 2 yields no pages, n becomes 0, the tab strip moves to the first tab and
    // w->current ends as 0. Callers must read w->current afterwards and not trust the index they
    // passed.
    if (w->area.count == 0 && n != 0) {
        // A plug-in without a page of its own shows the first plug-in's.
        ReleasePlugIn(w);
        n = 0;
        if (SUCCEEDED(GetPlugInWrapper(w, 0, &w->wrapper, &w->filter)) && w->wrapper)
            FxPage_ListPages(&w->area, w->wrapper);
        if (w->tabs) SendMessageA(w->tabs, KWTCM_SETCURSEL, 0, 0);
    }
    w->current = n;
    FxChain_FillPresetCombo(w, nullptr);
    ListAndShowPages(w, FALSE);
    // The snapshot records the plug-in under w->current, so it has to follow the assignment above.
    // It is the starting state that the next undo commit works from.
    FxChain_SnapshotForUndo();
}

// Without a target the chain counts as not muted. The flag is mirrored into the page area, and the
// notice label exists only while the chain is muted.
void ReadMuted(FxChainWindow* w) {
    BOOL muted = FALSE;
    if (w->target && w->kind != kFxKindNone && w->kind != kFxKindMidi) w->target->IsFxMuted(&muted);
    w->muted = muted;
    w->area.muted = muted;
    // The label starts with no size, and Layout places it. Before the content window exists no
    // label can be made, which is why CreateChildren calls this again.
    if (muted && !w->mutedLabel && w->content) {
        w->mutedLabel = CreateWindowExA(0, "STATIC", "FX Muted", WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0, 0, 0,
                                        w->content, nullptr, nullptr, nullptr);
        if (w->mutedLabel) SendMessageA(w->mutedLabel, WM_SETFONT, WPARAM(KwGetUIFont(100)), 0);
    } else if (!muted && w->mutedLabel) {
        DestroyWindow(w->mutedLabel);
        w->mutedLabel = nullptr;
    }
}

// The fallback of 7 by 13 pixels keeps the layout sums usable when no font size is available.
const SIZE& UiChar() {
    static SIZE fallback{7, 13};
    const SIZE* size = KwGetUIFontSize(100);
    return size ? *size : fallback;
}

// Works from top to bottom with y as the running edge. With no header bar and a 13-pixel character
// height, y starts at 4, the chain preset row moves it to 27, the tabs sit at 33, the page frame
// starts at 60 and the page itself at 94.
void Layout(FxChainWindow* w, BOOL fit) {
    // Size messages can arrive while CreateWindowExA is still running, before w->content is
    // assigned, and those calls end here.
    if (!w->content) return;
    RECT rc = ContentRect(w);
    rc.left += 2;
    rc.right -= 2;
    // The row is never narrower than 30 characters, 210 pixels at a width of 7, so a very narrow
    // pane cuts the controls off and does not squeeze them to nothing.
    rc.right = std::max(rc.right, rc.left + 30 * UiChar().cx);
    RECT bar{}, label{}, toolbar{};
    // Without the hook the three rectangles stay zero, so the rows below start at the top of the
    // window.
    if (g_hooks.layoutHeaderBar) g_hooks.layoutHeaderBar(w->pane, w->toolbar, &bar, &label, &toolbar);
    w->headerLabel = label;
    if (w->toolbar)
        SetWindowPos(w->toolbar, nullptr, toolbar.left, toolbar.top, toolbar.right - toolbar.left,
                     toolbar.bottom - toolbar.top, SWP_NOZORDER | SWP_NOACTIVATE);
    const int showsChain = w->kind != kFxKindNone && w->kind != kFxKindMidi;
    int y = bar.bottom + 4;
    // The chain preset row: its combo box and toolbar under the header.
    const int rowHeight = UiChar().cy + 8;
    // Leaves 60 pixels beside the combo box and stops at 26 characters: at a character width of 7,
    // a row 500 pixels wide gives min(440, 182) = 182.
    const int comboWidth = std::min<int>(std::max<int>(0, rc.right - rc.left - 60), 26 * UiChar().cx);
    for (HWND row : {w->chainPresetCombo, w->chainPresetToolbar, w->presetCombo, w->presetToolbar})
        if (row) ShowWindow(row, showsChain ? SW_SHOWNA : SW_HIDE);
    if (showsChain && w->chainPresetCombo) {
        // The height given to a drop-down combo box includes its open list, hence ten rows here
        // while y moves on by just one.
        SetWindowPos(w->chainPresetCombo, nullptr, rc.left, y, comboWidth, 10 * rowHeight, SWP_NOZORDER | SWP_NOACTIVATE);
        if (w->chainPresetToolbar)
            SetWindowPos(w->chainPresetToolbar, nullptr, rc.left + comboWidth + 4, y, 2 * rowHeight + 8, rowHeight,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        y += rowHeight + 2;
    }
    const int tabHeight = showsChain ? UiChar().cy + 8 : 0;
    if (w->tabs) {
        SetWindowPos(w->tabs, nullptr, rc.left, y + 6, rc.right - rc.left - 2, tabHeight, SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(w->tabs, showsChain ? SW_SHOWNA : SW_HIDE);
    }
    y += 6 + tabHeight + 6;
    // The page frame, its 7-pixel margin inside, the preset row at its top.
    int pageTop = y + 9;
    if (showsChain && w->presetCombo) {
        SetWindowPos(w->presetCombo, nullptr, rc.left + 7, pageTop, comboWidth, 10 * rowHeight,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        if (w->presetToolbar)
            SetWindowPos(w->presetToolbar, nullptr, rc.left + 7 + comboWidth + 4, pageTop, 6 * rowHeight, rowHeight,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        pageTop += rowHeight + 4;
    }
    const RECT content{rc.left + 7, pageTop, rc.right - 7, rc.bottom - 2};
    // A docked pane gets its size from its surroundings, so the resizing at the end is limited to
    // floating ones. Without the hook the pane is treated as docked.
    w->area.floating = g_hooks.isDocked ? !g_hooks.isDocked(w->pane) : FALSE;
    const SIZE needed = FxPage_LayoutArea(&w->area, content);
    w->pageFrame = w->area.frame;
    // The area's frame begins at the page; raising its top to y makes the drawn edge enclose the
    // preset row as well.
    w->pageFrame.top = y;
    if (w->mutedLabel) {
        const RECT& f = w->pageFrame;
        // Puts the notice in the upper part of the frame: with a top of 60, a bottom of 360 and
        // 13-pixel text it is (60 + 360 - 13) / 3 = 135. In a low frame it stays at least 2 pixels
        // under the top edge.
        const int top = std::max<int>(f.top + 2, (f.top + f.bottom - UiChar().cy) / 3);
        SetWindowPos(w->mutedLabel, nullptr, f.left + 2, top, std::max<int>(0, f.right - f.left - 4), UiChar().cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (w->area.floating && w->pane && showsChain && w->area.count > 0) {
        // The page's size is the area's; the pane grows to what lies above it.
        RECT client{};
        GetClientRect(w->pane, &client);
        const SIZE now{client.right - client.left, client.bottom - client.top};
        // The wanted client size adds the left and right margins to the area's width, and
        // everything above the page to its height.
        const SIZE want{needed.cx + 2 + 2 + 7, needed.cy + (content.top - ContentRect(w).top)};
        const SIZE size = FxPage_FitClientSize(now, want, fit);
        // Resizing the pane sends WM_SIZE, which reaches Layout again through the content window.
        // Leaving a matching size alone is what ends that round.
        if (size.cx != now.cx || size.cy != now.cy) {
            RECT frame{0, 0, size.cx, size.cy};
            // SetWindowPos takes the outer size, so the client size is widened by the borders and
            // caption that the pane's current styles imply.
            AdjustWindowRectEx(&frame, DWORD(GetWindowLongPtrA(w->pane, GWL_STYLE)), FALSE,
                               DWORD(GetWindowLongPtrA(w->pane, GWL_EXSTYLE)));
            SetWindowPos(w->pane, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    } else if (w->area.floating && w->pane) {
        // With nothing to show yet the window keeps room for its notice: the stored placement of a
        // window never sized by a chain is a bare caption.
        constexpr SIZE kEmpty{446, 151};
        RECT client{};
        GetClientRect(w->pane, &client);
        if (client.right - client.left < kEmpty.cx || client.bottom - client.top < kEmpty.cy) {
            // Each dimension is raised on its own, so a client area of 600 by 20 becomes 600 by
            // 151 and keeps its width.
            RECT frame{0, 0, std::max<LONG>(client.right - client.left, kEmpty.cx),
                       std::max<LONG>(client.bottom - client.top, kEmpty.cy)};
            AdjustWindowRectEx(&frame, DWORD(GetWindowLongPtrA(w->pane, GWL_STYLE)), FALSE,
                               DWORD(GetWindowLongPtrA(w->pane, GWL_EXSTYLE)));
            SetWindowPos(w->pane, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    // No erase is requested because Paint fills the whole client area itself.
    InvalidateRect(w->content, nullptr, FALSE);
}

void Paint(FxChainWindow* w) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w->content, &ps);
    RECT rc = ContentRect(w);
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    if (w->kind == kFxKindNone || w->kind == kFxKindMidi) {
        if (g_hooks.drawPlaceholder) g_hooks.drawPlaceholder(w->pane, dc, "No FX Selected");
        if (g_hooks.drawHeaderText) g_hooks.drawHeaderText(w->pane, dc, &w->headerLabel, "Audio Plug-In", nullptr);
    } else {
        // DrawEdge takes a rectangle it may write to, so it gets a copy and the stored frame stays
        // as Layout left it.
        RECT frame = w->pageFrame;
        DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
        if (g_hooks.drawHeaderText) g_hooks.drawHeaderText(w->pane, dc, &w->headerLabel, w->kindText, w->caption);
    }
    EndPaint(w->content, &ps);
}

void UpdateToolbar(FxChainWindow* w) {
    if (!w->toolbar) return;
    const bool none = w->kind == kFxKindNone || w->kind == kFxKindMidi;
    for (UINT id : {kFxCmdEditChain, kFxCmdRemovePlugIn}) {
        const LPARAM state = none ? TBSTATE_HIDDEN : TBSTATE_ENABLED;
        SendMessageA(w->toolbar, TB_SETSTATE, id, MAKELONG(state, 0));
    }
    // The automation button is hidden first; the call that follows runs last, so any state it sets
    // is the one that stands.
    SendMessageA(w->toolbar, TB_SETSTATE, kFxCmdAutomation, MAKELONG(TBSTATE_HIDDEN, 0));
    FxChain_UpdateAutomationBypassButton(w);
}

// Runs on every change of target, so the old toolbar is destroyed before a new one is made.
// Without the creation hook or a content window the present toolbar is left alone.
void CreateToolbar(FxChainWindow* w) {
    if (!g_hooks.createToolbar || !w->content) return;
    if (w->toolbar && g_hooks.destroyToolbar) g_hooks.destroyToolbar(w->toolbar);
    TBBUTTON buttons[4] = {};
    const int images[4] = {98, 108, 0, 53};
    const UINT ids[4] = {kFxCmdEditChain, kFxCmdRemovePlugIn, 219, kFxCmdAutomation};
    for (int i = 0; i < 4; ++i) {
        buttons[i].iBitmap = images[i];
        buttons[i].idCommand = int(ids[i]);
        buttons[i].fsState = TBSTATE_ENABLED;
        // Entry 2 is the separator. For a separator iBitmap means a width and not an image, so its
        // 0 selects no picture.
        buttons[i].fsStyle = BYTE(i == 2 ? TBSTYLE_SEP : TBSTYLE_AUTOSIZE);
    }
    w->toolbar = g_hooks.createToolbar(w->content, kFxHeaderToolbarId, buttons, 4);
    UpdateToolbar(w);
}

void SelectTab(FxChainWindow* w) {
    if (w->tabs) SendMessageA(w->tabs, KWTCM_SETCURSEL, WPARAM(w->current), 0);
}

// Takes the request's target and its objects (the request's references move to the window).
void TakeRequest(FxChainWindow* w, FxChainShowRequest* r) {
    // Clearing the request's pointers is what makes the later ReleaseRequest in Show leave these
    // references alone. The window must have released its old target and graph first, since they
    // are overwritten here.
    w->target = r->target;
    r->target = nullptr;
    w->kind = r->kind;
    w->busKind = r->busKind;
    w->busNumber = r->busNumber;
    w->project = r->project;
    // The track and bus are plain pointers without a reference of their own, which is why
    // RevalidateTarget looks them up in the project again.
    w->track = r->kind == kFxKindTrack ? r->track : nullptr;
    w->bus = r->bus;
    w->graph = r->graph;
    r->graph = nullptr;
    CopyText(w->caption, sizeof w->caption, r->caption);
    w->kindText = KindText(r->kind, r->busKind);
    // A request without a focus window keeps the earlier one, so a reopened chain can still give
    // the focus back.
    if (r->focus) w->focusWindow = r->focus;
    w->version = 0;
    if (w->target) w->target->GetVersion(&w->version);
}

// The chooser for a request, when its chain is empty or the chooser was asked for. FALSE when
// the chain is empty afterwards (the caller keeps what it had).
bool RunChooserIfAsked(FxChainShowRequest* r, LONG* position) {
    const LONG count = RequestCount(*r);
    // A chain that already has plug-ins goes straight to the window unless the request or the
    // Shift key asks for the chooser.
    if (count > 0 && !r->openChooser && !ShiftWithoutCtrl()) return true;
    if (r->kind == kFxKindTrack) {
        if (FAILED(ChooseTrackPlugIns(r->target, r->project, r->track, r->caption, position))) return false;
    } else {
        // The result is not needed for a bus: a cancelled or failed chooser still lets the chain
        // be shown if it has plug-ins, and the count below decides that.
        ChooseBusPlugIns(r->target, r, position);
    }
    return RequestCount(*r) > 0;
}

// Pointers the window has taken are null by now, so this gives back just what is left and may be
// called on a request already used up.
void ReleaseRequest(FxChainShowRequest* r) {
    ReleaseTargetRef(r->target);
    if (r->graph) r->graph->Release();
    r->graph = nullptr;
}

}  // namespace

// Shows the request's chain in the existing window and uses the request up, on the refused path
// too. The chooser runs while the old chain is still in place, so backing out of an empty chain
// leaves the window as it was.
void FxChain_SetTarget(FxChainWindow* w, FxChainShowRequest* r, BOOL activate) {
    LONG chosen = -1;
    if (r->kind == kFxKindTrack || r->kind == kFxKindFxBus || r->kind == kFxKindBus) {
        const LONG count = RequestCount(*r);
        if (count == 0 || r->openChooser || ShiftWithoutCtrl()) {
            // Pending edits to the plug-in now shown are committed before the chooser opens an
            // undo step of its own.
            FxChain_CommitUndo();
            chosen = 0;
            if (!RunChooserIfAsked(r, &chosen)) {
                ReleaseRequest(r);
                return;
            }
            // Remembered for the kind of the chain it was chosen on, which the window shows next.
            FxChain_SetRememberedPosition(r->kind, chosen);
        }
    } else if (w->target) {
        FxChain_CommitUndo();
    }
    // The old references go before TakeRequest overwrites the fields that hold them. The wrapper
    // and pages of the old chain go with them.
    FxChain_ReleaseTarget(w);
    TakeRequest(w, r);
    ReadMuted(w);
    const LONG count = ChainCount(w);
    // The remembered position may come from a longer chain, so it is capped: a remembered 4 on a
    // chain of two plug-ins selects position 1.
    w->current = count > 0 ? Capped(FxChain_RememberedPosition(w->kind), count) : 0;
    if (g_hooks.setPaneCaption) g_hooks.setPaneCaption(w->caption);
    FillPlugInTabs(w);
    CreateToolbar(w);
    SelectTab(w);
    // This follows the filling of the tabs because it may fall back to the first plug-in and move
    // the tab selection itself.
    SelectPlugIn(w, w->current);
    Layout(w, FALSE);
    if (w->content) InvalidateRect(w->content, nullptr, TRUE);
    if (activate) {
        if (g_hooks.activatePane) g_hooks.activatePane();
        if (w->content) SetFocus(w->content);
    }
}

namespace {

// Empties the window by showing it a request without a chain, for which FxChain_SetTarget never
// runs the chooser.
void ClearTarget(FxChainWindow* w, bool keep) {
    FxChainShowRequest r{};
    r.kind = kFxKindNone;
    r.project = Project_GetCurrent();
    r.busNumber = 99;
    CopyText(r.caption, sizeof r.caption, "No Context");
    if (keep && w->target) {
        // FxChain_SetTarget releases the window's own reference before it takes the request's, so
        // the kept target needs this extra one to survive the change.
        w->target->AddRef();
        r.target = w->target;
    }
    FxChain_SetTarget(w, &r, FALSE);
}

// A target that is no longer valid is kept while the window is emptied, so ReopenKept can bring
// the chain back. A window without a target has nothing to keep and is simply emptied.
void RevalidateTarget(FxChainWindow* w) {
    if (w->target) {
        // A kept target on an empty window has been dealt with already; clearing it again would
        // just repeat the work.
        if (w->kind == kFxKindNone) return;
        const bool busGone = (w->kind == kFxKindFxBus || w->kind == kFxKindBus) &&
                             !ProjMixer_IsBusInList(w->project, w->bus);
        if (!w->target->IsValid() || busGone) ClearTarget(w, true);
        return;
    }
    if (w->kind == kFxKindTrack) {
        // The order matters: the track is looked up in the project before Track_HasFx reads it, so
        // a track that has been removed is not touched. The bus branch below follows the same
        // order.
        if (!w->track || Project_FindTrackIndex(w->project, w->track) < 0 || !Track_HasFx(w->track))
            ClearTarget(w, false);
    } else if (w->kind == kFxKindFxBus || w->kind == kFxKindBus) {
        if (!ProjMixer_IsBusInList(w->project, w->bus) || FxTarget_BusFxCount(w->bus) == 0) ClearTarget(w, false);
    }
}

// Brings a window left on a kept target back to its chain when it exists again.
bool ReopenKept(FxChainWindow* w) {
    if (w->kind != kFxKindNone || !w->target) return false;
    FxChainTarget* kept = w->target;
    // Reopen can put another target in the window and release the one it held, so this function
    // holds its own reference until it is done.
    kept->AddRef();
    const bool valid = kept->IsValid() != FALSE;
    // A target that is still invalid is dropped here, so later notifications no longer try it. The
    // return value tells whether the target was valid, not whether a chain came up.
    if (valid)
        kept->Reopen();
    else if (g_window == w)
        ClearTarget(w, false);
    kept->Release();
    return valid;
}

// Rebuilds what the window shows from the project as it is now. The chain is checked first,
// because the steps after that read the track or bus directly.
void RefreshWindow(FxChainWindow* w) {
    RevalidateTarget(w);
    if (g_window != w) return;
    if (w->target) w->target->GetVersion(&w->version);
    if (w->bus && (w->kind == kFxKindFxBus || w->kind == kFxKindBus)) {
        // A bus's number can differ from the one stored when the window was opened, so it is read
        // from the bus again, and the name follows it into the caption.
        w->busNumber = w->bus->GetNumber();
        if (IKWMixerIn* bus = ProjMixer_FindBusByKind(w->project, w->busKind, w->busNumber)) {
            w->bus = bus;
            w->bus->GetName(w->caption, sizeof w->caption);
        }
    }
    FillPlugInTabs(w);
    UpdateToolbar(w);
    const LONG count = ChainCount(w);
    // Both limits are needed because filling the tabs can stop early: with 5 plug-ins but 3 tabs,
    // position 4 becomes 2.
    w->current = count > 0 ? Capped(w->current, std::min(count, w->tabCount)) : 0;
    SelectTab(w);
    // The plug-in is bound again even at an unchanged position, since the chain may now hold a
    // different object there.
    if (count > 0) SelectPlugIn(w, w->current);
    else ReleasePlugIn(w);
    Layout(w, FALSE);
    if (w->content) InvalidateRect(w->content, nullptr, TRUE);
}

void OnCommand(FxChainWindow* w, WPARAM wParam) {
    const UINT id = LOWORD(wParam);
    // For the two tab controls the high word carries the tab index; for other commands it goes on
    // to the preset handler as the notification code.
    const LONG index = HIWORD(wParam);
    switch (id) {
        case kFxPageTabsId:
            if (index != w->area.current) {
                FxPage_Activate(&w->area, index);
                Layout(w, FALSE);
            }
            break;
        case kFxPlugInTabsId:
            // Clicking the tab already shown still counts when no plug-in is bound, which lets the
            // user try a failed binding again.
            if (index != w->current || !w->wrapper) {
                // The commit describes the plug-in under w->current, so it must come before the
                // selection moves.
                FxChain_CommitUndo();
                SelectPlugIn(w, index);
                // Remembers w->current and not the clicked index, because SelectPlugIn may have
                // fallen back to the first plug-in.
                FxChain_SetRememberedPosition(w->kind, w->current);
            }
            break;
        case kFxCmdRemovePlugIn:
            FxChain_RemovePlugIn(w, w->current);
            break;
        case kFxCmdHelp:
        case kFxCmdHelp2:
            FxPage_ShowHelp(&w->area, w->content);
            break;
        case kFxCmdEditChain: {
            FxChain_CommitUndo();
            // This request borrows the window's graph without adding a reference, so it must not
            // reach ReleaseRequest or TakeRequest. The target is passed separately.
            FxChainShowRequest r{};
            r.kind = w->kind;
            r.busKind = w->busKind;
            r.busNumber = w->busNumber;
            r.project = w->project;
            r.track = w->track;
            r.bus = w->bus;
            r.graph = w->graph;
            CopyText(r.caption, sizeof r.caption, w->caption);
            LONG chosen = w->current;
            if (w->kind == kFxKindTrack)
                ChooseTrackPlugIns(w->target, w->project, w->track, w->caption, &chosen);
            else if (w->kind == kFxKindFxBus || w->kind == kFxKindBus)
                ChooseBusPlugIns(w->target, &r, &chosen);
            // The pane can be destroyed while the chooser is open, and the record is then deleted.
            // Comparing it with g_window comes before any use of w.
            if (g_window == w && ChainCount(w) > 0) {
                w->current = Capped(chosen, ChainCount(w));
                FxChain_SetRememberedPosition(w->kind, w->current);
            }
            if (g_window == w) RefreshWindow(w);
            break;
        }
        default:
            FxChain_OnPresetCommand(w, id, HIWORD(wParam));
            break;
    }
}

// Setting the closing flag first keeps undo snapshots and commits away from a window that is
// coming apart. The content window is just forgotten, not destroyed: it may be in its own
// WM_DESTROY, when its children still exist and can be taken down one by one.
void DestroyChildren(FxChainWindow* w) {
    w->closing = TRUE;
    // The content window outlives the record when the pane goes first: it forgets it here.
    if (w->content) SetWindowLongPtrA(w->content, GWLP_USERDATA, 0);
    if (w->toolbar && g_hooks.destroyToolbar) g_hooks.destroyToolbar(w->toolbar);
    w->toolbar = nullptr;
    FxChain_DestroyPresetRows(w);
    if (w->mutedLabel) DestroyWindow(w->mutedLabel);
    w->mutedLabel = nullptr;
    FxPage_DestroyArea(&w->area);
    if (w->tabs) DestroyWindow(w->tabs);
    w->tabs = nullptr;
    w->content = nullptr;
}

LRESULT CALLBACK ContentWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* w = reinterpret_cast<FxChainWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
        case WM_CREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            // The record arrives through the last argument of CreateWindowExA. Messages sent
            // before WM_CREATE, and after DestroyChildren has cleared the slot, find null and get
            // default handling or none.
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
            return 0;
        }
        case WM_SIZE:
            if (w) Layout(w, FALSE);
            return 0;
        case WM_PAINT:
            if (w) {
                Paint(w);
                return 0;
            }
            // Without a record the default procedure has to validate the window, or Windows would
            // keep sending WM_PAINT.
            break;
        case WM_ERASEBKGND:
            // Reporting the background as erased avoids a flash, since Paint covers the whole
            // area.
            return 1;
        case WM_MOUSEACTIVATE:
            // Runs before the click is delivered, so a starting state for undo exists by the time
            // the click can change a parameter.
            FxChain_RefreshUndoSnapshotOnActivate();
            return MA_ACTIVATE;
        case WM_COMMAND:
            if (w) OnCommand(w, wParam);
            return 0;
        case WM_NOTIFY:
            return w ? FxChain_OnNotify(w, UINT(wParam), reinterpret_cast<const NMHDR*>(lParam)) : 0;
        case WM_DESTROY:
            if (w) DestroyChildren(w);
            return 0;
        default:
            break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterContentClass() {
    WNDCLASSA wc{};
    if (GetClassInfoA(nullptr, kContentClass, &wc)) return;
    wc.lpfnWndProc = ContentWndProc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // Win32 takes a system colour as a class brush when it is given as its index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kContentClass;
    RegisterClassA(&wc);
}

// The content window comes first because the other controls are its children; if it cannot be
// created the window stays without any. FxChain_CreatePane has set just the position, so the first
// plug-in is bound here.
void CreateChildren(FxChainWindow* w, HWND pane) {
    RegisterContentClass();
    RECT rc{};
    GetClientRect(pane, &rc);
    w->content = CreateWindowExA(WS_EX_CONTROLPARENT, kContentClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                 rc.right, rc.bottom, pane, nullptr, nullptr, w);
    if (!w->content) return;
    struct {
        DWORD size = 52;
        DWORD count = 32;
        DWORD flags = kTabStripFlags;
        KWTABENTRY entry{};
    } create;
    w->tabs = CreateWindowExA(0, KWTABCONTROL_CLASSNAME, "", WS_CHILD | WS_VISIBLE | 0x180, 0, 0, 0, 0, w->content,
                              reinterpret_cast<HMENU>(UINT_PTR(kFxPlugInTabsId)), nullptr, &create);
    if (w->tabs) {
        SendMessageA(w->tabs, WM_SETFONT, WPARAM(KwGetUIFont(100)), 0);
        // Moving tabs is switched on for a track's chain and off for other kinds, by the kind held
        // when the control is created.
        SendMessageA(w->tabs, KWTCM_SETMOVABLE, w->kind == kFxKindTrack ? 1 : 0, 0);
    }
    FxChain_CreateChainPresetRow(w, w->content);
    FxChain_CreatePresetRow(w, w->content, kFxPresetComboId);
    w->area.resetFpu = Prefs_Get()->resetFPUParanoia;
    FxPage_CreateArea(&w->area, w->content);
    ReadMuted(w);
    FillPlugInTabs(w);
    CreateToolbar(w);
    SelectTab(w);
    SelectPlugIn(w, w->current);
    Layout(w, FALSE);
}

// The window shows the current project: one closed since (replaced by an open, or ended with
// an earlier run of the program while its pane was kept) leaves the window empty on the current
// project, and what it kept of the closed one goes without an undo step there nor a read of it.
bool FollowCurrentProject(FxChainWindow* w) {
    if (w->project == Project_GetCurrent()) return true;
    // Releasing the target before ClearTarget is what prevents an undo step: FxChain_SetTarget
    // commits only when the window still has a target. It also keeps the commit from coming back
    // into this function.
    FxChain_ReleaseTarget(w);
    w->track = nullptr;
    w->bus = nullptr;
    // The empty request carries the current project into the record, so the next call finds a
    // match and returns true.
    ClearTarget(w, false);
    return false;
}

// FxChain_InstallServices registers this as the commit service. It works from what the window
// shows now, so code that changes the selection or the target has to commit first.
void CommitUndoBody() {
    FxChainWindow* w = g_window;
    if (!w || w->closing || !FollowCurrentProject(w)) return;
    tKWUNDOSTORE* store = Project_GetUndoStore(w->project);
    if (!w->target || !store) {
        Flush();
        return;
    }
    // Starting from S_FALSE means that a window without a chain causes no flush.
    HRESULT hr = S_FALSE;
    // A track is identified by its pointer, with 0 and -1 in place of a bus kind and number; a bus
    // passes those two and no track. FxChain_SnapshotForUndo uses the same scheme, so the commit
    // names the chain that the snapshot named.
    if (w->kind == kFxKindTrack)
        hr = Undo_CommitFxSnapshot(store, 0, -1, w->current, w->track, BumpThunk, w->target);
    else if (w->kind == kFxKindFxBus || w->kind == kFxKindBus)
        hr = Undo_CommitFxSnapshot(store, w->busKind, w->busNumber, w->current, nullptr, BumpThunk, w->target);
    if (hr == S_OK) Flush();
}

// Uses up the request's references on both paths: an existing window takes or releases them, and
// otherwise the pane creation does so and the rest is released here.
HRESULT Show(FxChainShowRequest* r) {
    if (FxChainWindow* w = g_window) {
        FxChain_SetTarget(w, r, r->activate);
    } else {
        BOOL made = g_hooks.createPane ? g_hooks.createPane(r) : FALSE;
        ReleaseRequest(r);  // what the pane did not take
        // Also returns 0 when no window came up, for example after a cancelled chooser, so callers
        // that need to know look at g_window.
        if (!made || !g_window) return 0;
    }
    FxChainWindow* w = g_window;
    if (!w) return 0;
    if (r->anchor && g_hooks.animate) g_hooks.animate(r->anchor, w->pane);
    if (r->activate && g_hooks.activatePane) g_hooks.activatePane();
    return 0;
}

}  // namespace

// Empties the track's chain and fills it again from the graph, in graph order. A failure leaves
// the track partly filled, so callers need an undo step that has saved the track.
HRESULT FxChain_ReplaceTrackChain(tKWPROJECT* project, tKWTRACK* track, IKWGraphBuilder* graph) {
    if (!track || track->kind != KWTRACK_AUDIO || !graph) return E_UNEXPECTED;
    const BOOL anyFx = Prefs_Get()->allowAnyFXAsTrackInsert;
    Transport_Suspend();
    Track_ReleaseAllFx(track);
    HRESULT hr = S_OK;
    // The first plug-in the track refuses ends the replace with that refusal (the caller's undo
    // step gives the chain back): none is dropped with success reported.
    for (LONG i = 0; SUCCEEDED(hr); ++i) {
        IKWFilterWrapper* node = nullptr;
        // The count is not asked for: the first position the graph cannot supply ends the loop,
        // and hr still holds success then.
        if (ProjMixer_GetGraphPlugIn(graph, i, &node) != S_OK || !node) break;
        IBaseFilter* filter = nullptr;
        CLSID clsid{};
        node->GetClassID(&clsid);
        // GetBypass answers through its result code, with S_OK meaning bypassed, and the state is
        // carried over to the track's entry.
        const BOOL bypass = node->GetBypass() == S_OK;
        if (SUCCEEDED(node->QueryFilterInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter))) && filter) {
            if (anyFx) {
                hr = Track_AppendFxObject(project, track, filter, clsid, bypass);
            } else {
                IUnknown* plugIn = nullptr;
                // With the restricted setting a plug-in must offer the interface this query looks
                // for; success with a null pointer is turned into a refusal too.
                hr = Track_QueryFxAutomation(filter, &plugIn);
                if (SUCCEEDED(hr) && !plugIn) hr = E_NOINTERFACE;
                if (SUCCEEDED(hr)) hr = Track_AppendFxObjectEx(project, track, plugIn, clsid, bypass);
                if (plugIn) plugIn->Release();
            }
            filter->Release();
            // The track's "not taken" (a full chain, an object it cannot host) is a refusal here.
            if (hr == S_FALSE) hr = Track_GetFxCount(track) >= KWTRACK_MAXFX ? KWERR_FXCHAINFULL : E_NOINTERFACE;
        } else {
            hr = E_NOINTERFACE;
        }
        node->Release();
    }
    // The graph lets go of the filters only after the track has accepted them all. After a failure
    // it still holds them.
    if (SUCCEEDED(hr)) graph->RemoveAllFilters();
    Transport_Resume(0);
    return hr;
}

HRESULT FxChain_CopyTrackChain(tKWTRACK* track, IKWGraphBuilder** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!track) return E_INVALIDARG;
    IKWGraphBuilder* graph = nullptr;
    HRESULT hr = Mixer_CreateGraph(&graph);
    // A success code without a graph is reported as E_FAIL, so a caller that sees success can use
    // the pointer without another test.
    if (FAILED(hr) || !graph) return FAILED(hr) ? hr : E_FAIL;
    // A new graph is emptied first so that the track's plug-ins start at position 0.
    graph->RemoveAllFilters();
    graph->SetProperty(KWGRAPHPROP_MAXFILTERS, &kTrackChainCapacity);
    for (LONG i = 0; i < Track_GetFxCount(track); ++i) {
        IUnknown* object = Track_GetFxFilter(track, i);
        IBaseFilter* filter = nullptr;
        if (object && SUCCEEDED(object->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)))) {
            if (SUCCEEDED(graph->AddFilterObject(filter))) {
                IKWFilterWrapper* node = nullptr;
                if (ProjMixer_GetGraphPlugIn(graph, i, &node) == S_OK && node) {
                    // The bypass state belongs to the graph's node and not to the filter, so
                    // adding the filter does not bring it along.
                    node->SetBypass(Track_IsFxBypassed(Track_GetFxEntry(track, i)));
                    node->Release();
                }
            }
            filter->Release();
        }
        // The track's reference is given back even when the object was not a filter, so nothing is
        // left over from a skipped entry.
        if (object) object->Release();
    }
    *out = graph;
    return S_OK;
}

// Each kind and operation has a base to which the bus number is added. A chain change on
// assignable FX bus 3 gives 535 + 3 = 538. An operation out of range is clamped, so 7 on synth bus
// 2 uses the last row: 825 + 2 = 827.
LONG FxChain_BusUndoAction(LONG busKind, LONG busNumber, LONG operation) {
    static const LONG kBases[4][3] = {{329, 535, 729}, {356, 567, 761}, {383, 599, 793}, {410, 631, 825}};
    const int column = busKind == KWBUS_FX ? 1 : busKind == KWBUS_SYNTH ? 2 : 0;
    return kBases[std::clamp<LONG>(operation, 0, 3)][column] + busNumber;
}

// Accepts any position and caps it to the chain. On an empty chain the bound plug-in is released
// and nothing is selected in its place.
void FxChain_SelectAt(FxChainWindow* w, LONG position) {
    if (!w) return;
    const LONG count = ChainCount(w);
    w->current = count > 0 ? Capped(position, count) : 0;
    SelectTab(w);
    if (count > 0) SelectPlugIn(w, w->current);
    else ReleasePlugIn(w);
    Layout(w, FALSE);
}

void FxChain_ClearTarget(FxChainWindow* w, BOOL keep) {
    if (w) ClearTarget(w, keep != FALSE);
}

// The table is copied, so the caller's need not stay alive. Null puts back an empty table, and the
// hook calls here test each pointer before using it.
void FxChain_InstallHooks(const tKWFXCHAINHOOKS* hooks) {
    g_hooks = hooks ? *hooks : tKWFXCHAINHOOKS{};
}
KW_INSTALL_TABLE("FX chain window", &g_hooks);

void FxChain_GetHooks(tKWFXCHAINHOOKS* out) {
    if (out) *out = g_hooks;
}

void FxChain_SetWrapperSource(FxChainWrapperSource source) {
    g_wrapperSource = source;
}

FxChainWindow* FxChain_GetWindow() {
    return g_window;
}

// A negative stored value reads as 0. There is no upper limit here because the length of the chain
// is not known, so callers cap the result.
LONG FxChain_RememberedPosition(LONG kind) {
    const LONG* slot = RememberedSlot(kind);
    return slot ? std::max<LONG>(0, *slot) : 0;
}

void FxChain_SetRememberedPosition(LONG kind, LONG position) {
    if (LONG* slot = RememberedSlot(kind)) *slot = std::max<LONG>(0, position);
}

// Takes over the caller's reference to the target without adding one; it ends up in the window or
// is released before this returns. The anchor is only borrowed for the call.
HRESULT FxChain_ShowForTarget(FxChainTarget* target, HWND, tKWTRACK* track, SIZE anchorSize, HWND focus,
                              const POINT* anchor, BOOL openChooser, BOOL activate) {
    FxChainShowRequest r{};
    r.target = target;
    r.project = track ? track->project : Project_GetCurrent();
    // An audio track counts as a chain only together with a target. A track of another kind is
    // shown without a chain, and no track at all gives an empty window.
    r.kind = !track ? kFxKindNone : track->kind == KWTRACK_AUDIO ? (target ? kFxKindTrack : kFxKindNone) : kFxKindMidi;
    r.track = track;
    r.busNumber = 99;
    if (track) CopyText(r.caption, sizeof r.caption, track->name);
    r.focus = focus;
    r.anchorSize = anchorSize;
    r.anchor = anchor;
    r.openChooser = openChooser;
    r.activate = activate;
    return Show(&r);
}

HRESULT FxChain_ShowForBusTarget(FxChainTarget* target, IKWMixerIn* bus, HWND focus, const POINT* anchor,
                                 BOOL openChooser, BOOL activate) {
    FxChainShowRequest r{};
    r.target = target;
    r.project = Project_GetCurrent();
    // Both a target and a bus are needed for a chain. If either is missing the fields below keep
    // their empty values and the window shows nothing selected.
    r.kind = !target || !bus ? kFxKindNone : bus->GetKind() == KWBUS_FX ? kFxKindFxBus : kFxKindBus;
    r.busNumber = 99;
    if (bus && target) {
        r.bus = bus;
        r.busKind = bus->GetKind();
        r.busNumber = bus->GetNumber();
        // The graph reference obtained here belongs to the request and moves to the window or is
        // released with it.
        static_cast<KwBusNode*>(bus)->GetCaptureStream(reinterpret_cast<void**>(&r.graph));
        if (r.graph) {
            LONG capacity = kBusChainCapacity;
            r.graph->SetProperty(KWGRAPHPROP_MAXFILTERS, &capacity);
        }
        bus->GetName(r.caption, sizeof r.caption);
    }
    r.focus = focus;
    r.anchor = anchor;
    r.openChooser = openChooser;
    r.activate = activate;
    return Show(&r);
}

// The return value tells whether a window exists when the call ends, so after a destroy request 1
// means the pane is still there.
LONG FxChain_ShowWindow(HWND, BOOL destroy) {
    if (destroy) {
        if (g_window && g_hooks.destroyPane) g_hooks.destroyPane();
        return g_window ? 1 : 0;
    }
    if (g_window) {
        if (g_hooks.activatePane) g_hooks.activatePane();
        return 1;
    }
    const int area = g_hooks.focusArea ? g_hooks.focusArea() : 0;
    if (area == 1 && g_hooks.openConsoleSelection) g_hooks.openConsoleSelection();
    if (area == 2 && g_hooks.openTrackSelection) g_hooks.openTrackSelection();
    // If the area with the focus opened nothing, an empty window is shown so that the command
    // still has a visible effect.
    if (!g_window) FxChain_ShowForTarget(nullptr, nullptr, nullptr, SIZE{}, GetFocus(), nullptr, FALSE, FALSE);
    return g_window ? 1 : 0;
}

void FxChain_SetProject(tKWPROJECT* project) {
    FxChainWindow* w = g_window;
    if (!w) return;
    ClearTarget(w, false);
    // Assigned after ClearTarget, because clearing sets the project to the current one.
    w->project = project;
}

void FxChain_OnUiChange(DWORD, DWORD projectChange) {
    FxChainWindow* w = g_window;
    // A window that has just been emptied for a new current project is already up to date. While
    // the window is closing, that check is passed over.
    if (!w || (!w->closing && !FollowCurrentProject(w))) return;
    if (projectChange & kChangeRevalidate) RevalidateTarget(w);
    if (g_window != w) return;
    if (projectChange & (kChangeMuteOrSolo | kChangeRefresh)) {
        // Refreshing destroys and rebuilds pages, which can take the focus away. It is put back
        // only if the window that had it still exists.
        HWND focus = GetFocus();
        // The muted flag is read before the refresh, which decides by it whether the pages or the
        // notice appear.
        if (projectChange & kChangeMuteOrSolo) ReadMuted(w);
        RefreshWindow(w);
        if (focus && IsWindow(focus) && GetFocus() != focus) SetFocus(focus);
    }
    if (g_window == w && (projectChange & kChangeReopen)) {
        // A chain brought back gives the focus back to where it was when the window was shown.
        if (ReopenKept(w) && g_window && g_window->focusWindow && IsWindow(g_window->focusWindow))
            SetFocus(g_window->focusWindow);
    }
}

void FxChain_Refresh() {
    if (g_window) RefreshWindow(g_window);
}

void FxChain_RefreshContents() {
    if (g_window && g_window->target) g_window->target->BumpVersion();
}

void FxChain_RefreshTabs() {
    if (g_window) FillPlugInTabs(g_window);
}

// S_FALSE tells the caller that nothing was done because the window does not show a track's chain.
HRESULT FxChain_ApplyGraphToTrack(IKWGraphBuilder* graph) {
    FxChainWindow* w = g_window;
    if (!w || w->kind != kFxKindTrack) return S_FALSE;
    return FxChain_ReplaceTrackChain(w->project, w->track, graph);
}

// An empty chain has no plug-in whose state could be stored, so it takes no snapshot.
void FxChain_SnapshotForUndo() {
    FxChainWindow* w = g_window;
    if (!w || w->closing) return;
    tKWUNDOSTORE* store = Project_GetUndoStore(w->project);
    if (!store || ChainCount(w) == 0) return;
    if (w->kind == kFxKindTrack)
        Undo_SnapshotFxChain(store, 0, -1, w->current, w->track);
    else if (w->kind == kFxKindFxBus || w->kind == kFxKindBus)
        Undo_SnapshotFxChain(store, w->busKind, w->busNumber, w->current, nullptr);
}

void FxChain_RefreshUndoSnapshotOnActivate() {
    FxChainWindow* w = g_window;
    if (!w || !w->target || w->kind == kFxKindNone || w->closing) return;
    tKWUNDOSTORE* store = Project_GetUndoStore(w->project);
    // A snapshot already waiting is left alone: replacing it now would lose the state from before
    // the edits made since.
    if (store && !store->fxSnapshot) FxChain_SnapshotForUndo();
}

void FxChain_InstallServices() {
    tKWVIEWSERVICES services{};
    services.commitFxUndo = CommitUndoBody;
    ViewServices_Install(&services);
}

// Prepares the record for a new pane; FxChain_DestroyWindow later deletes it. The chooser runs
// before anything is allocated, so a cancelled choice on an empty chain creates no window.
FxChainWindow* FxChain_CreatePane(FxChainShowRequest* r) {
    if (!r) return nullptr;
    LONG chosen = -1;
    if (r->kind == kFxKindTrack || r->kind == kFxKindFxBus || r->kind == kFxKindBus) {
        const LONG count = RequestCount(*r);
        if (count == 0 || r->openChooser || ShiftWithoutCtrl()) {
            // The chooser starts on the plug-in last used on this kind of chain, capped to the
            // present length.
            chosen = count > 0 ? Capped(FxChain_RememberedPosition(r->kind), count) : 0;
            if (!RunChooserIfAsked(r, &chosen)) {
                ReleaseRequest(r);
                // The project is told of a change even though no window opens, since the chooser
                // may have altered the chain or removed an empty assignable FX bus.
                Project_SetChanged(r->project, r->kind == kFxKindTrack ? 0x1000000 : 0x2000);
                return nullptr;
            }
            FxChain_SetRememberedPosition(r->kind, chosen);
        }
    }
    auto* w = new (std::nothrow) FxChainWindow{};
    if (!w) {
        ReleaseRequest(r);
        return nullptr;
    }
    TakeRequest(w, r);
    const LONG count = ChainCount(w);
    w->current = count > 0 ? Capped(FxChain_RememberedPosition(w->kind), count) : 0;
    // The record is published before it has any child windows; those are created when
    // FxChain_Reparent gives it a pane. Until then the layout ends at once.
    g_window = w;
    return w;
}

LRESULT FxChain_PaneProc(FxChainWindow* w, HWND pane, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!w) return DefWindowProcA(pane, message, wParam, lParam);
    switch (message) {
        case WM_SIZE:
            if (w->content) {
                RECT rc{};
                GetClientRect(pane, &rc);
                // Resizing the content window sends it WM_SIZE, which is what runs Layout.
                SetWindowPos(w->content, nullptr, 0, 0, rc.right, rc.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return 0;
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                // Remembers which control had the focus when the pane lost activation, for
                // WM_SETFOCUS to return to. That control may have been destroyed with its page
                // meanwhile, hence the IsWindow test there.
                if (focus && w->content && IsChild(w->content, focus)) w->focusChild = focus;
            }
            return 0;
        case WM_SETFOCUS:
            if (w->focusChild && IsWindow(w->focusChild)) SetFocus(w->focusChild);
            else if (w->content) SetFocus(w->content);
            return 0;
        case WM_SYSCOLORCHANGE:
        case WM_SETTINGCHANGE:
            Layout(w, FALSE);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case 0x61D:  // the framework's fit: a double click on a floating pane's caption
            if (w->area.count > 0) {
                Layout(w, TRUE);
                FxPage_ShowArea(&w->area, w->area.active);
                SelectTab(w);
            } else if (g_hooks.isDocked && !g_hooks.isDocked(pane)) {
                // Without pages a floating pane gets a default size of ten text lines plus 24
                // pixels, twice as wide as high: 154 by 308 with 13-pixel text.
                const int height = 10 * UiChar().cy + 24;
                RECT frame{0, 0, 2 * height, height};
                AdjustWindowRectEx(&frame, DWORD(GetWindowLongPtrA(pane, GWL_STYLE)), FALSE,
                                   DWORD(GetWindowLongPtrA(pane, GWL_EXSTYLE)));
                SetWindowPos(pane, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return 0;
        default:
            break;
    }
    return DefWindowProcA(pane, message, wParam, lParam);
}

// The first pane causes the children to be created, and later ones just take over the existing
// content window. A null pane records that there is none and leaves the content as it is.
void FxChain_Reparent(FxChainWindow* w, HWND pane) {
    if (!w) return;
    w->pane = pane;
    if (!pane) return;
    if (!w->content) {
        CreateChildren(w, pane);
        return;
    }
    SetParent(w->content, pane);
    if (w->toolbar && g_hooks.setToolbarParent) g_hooks.setToolbarParent(w->toolbar, w->content);
    if (g_hooks.setPaneCaption) g_hooks.setPaneCaption(w->caption);
}

// The wrapper may come from the graph, so the plug-in is released before the graph and the target.
// The track and bus pointers stay as they were, because they hold no reference.
void FxChain_ReleaseTarget(FxChainWindow* w) {
    if (!w) return;
    ReleasePlugIn(w);
    if (w->graph) w->graph->Release();
    w->graph = nullptr;
    ReleaseTargetRef(w->target);
}

void FxChain_DestroyWindow(FxChainWindow* w) {
    if (!w) return;
    if (w->content) DestroyChildren(w);
    // Set again here for a record that never got a content window and so did not pass through
    // DestroyChildren.
    w->closing = TRUE;
    FxChain_ReleaseTarget(w);
    // The global pointer is cleared before the record is deleted, so code that compares with
    // g_window afterwards sees that the window is gone.
    if (g_window == w) g_window = nullptr;
    delete w->packages;
    delete w;
}
