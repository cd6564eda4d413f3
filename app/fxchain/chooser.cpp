// The plug-in chooser (see chooser.h).
#include "app/fxchain/chooser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "app/base/prefs.h"
#include "app/fxchain/fxchainwnd.h"
#include "app/fxchain/pluginnames.h"
#include "app/fxchain/pluginsource.h"
#include "app/project/model/fxblocks.h"
#include "app/project/model/track.h"
#include "app/project/model/currentproject.h"
#include "app/render/engine/trackfxgraph.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/tabctl.h"
#include "kernel/explorer/explorer.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "kernel/plugins/fxpackages.h"
#include "platform/commctrl_views.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "platform/window.h"
#include "kernel/foundation/installcheck.h"

namespace {

// PlugInChooser_Open returns this when it has no owner window, before it builds anything.
constexpr HRESULT kErrNoFrame = static_cast<HRESULT>(0x8004E00Fu);
// These numbers serve as control ids, as WM_COMMAND codes in OnCommand and as keys of kHelpTable,
// so a changed id reaches all three uses through the constant. The two shift ids name toolbar
// buttons, not windows, so GetDlgItem cannot find them.
constexpr UINT kCmdOk = 214, kCmdCancel = 213, kCmdAdd = 210, kCmdRemove = 402, kCmdSaveAs = 209;
constexpr UINT kCmdShiftLeft = 403, kCmdShiftRight = 404, kChainBarId = 205, kExplorerId = 212, kEmptyTextId = 215;
constexpr UINT kChainBoxId = 216, kToolbarId = 217;
constexpr LONG kPackageTypeChooser = 4;

// Entries carry where they stood when the chooser opened (their serial) so their envelopes
// can be found again however the chain was edited; added ones get serials past those.
struct EntryTag {
    LONG serial;
};

// A locked global block, as chain state holders expect.
void* LockedBlock(SIZE_T bytes) {
    // A movable block of zero bytes comes back from GlobalAlloc as a discarded one that cannot be
    // locked, so an empty request is raised to one byte. The block stays locked while its pointer
    // is in use; freeing it starts from GlobalHandle on that pointer.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes ? bytes : 1);
    if (!h) return nullptr;
    void* p = GlobalLock(h);
    if (!p) GlobalFree(h);
    return p;
}

// A null result has two meanings, told apart by the size: empty input gives null with size 0,
// while a failed allocation gives null with the true size already stored. StateOf relies on this
// by testing the source vector as well as the pointer.
void* BlockOf(const std::vector<BYTE>& bytes, DWORD* size) {
    *size = DWORD(bytes.size());
    if (bytes.empty()) return nullptr;
    void* p = LockedBlock(bytes.size());
    if (p) std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

// The chain as a chain state block; null when memory runs out.
tKWCHAINSTATE* StateOf(const PlugInChain& chain) {
    // The block is zeroed, so items and count start empty and KwGraph_FreeChainState can be given
    // a half-built state on the early ways out.
    auto* state = static_cast<tKWCHAINSTATE*>(LockedBlock(sizeof(tKWCHAINSTATE)));
    if (!state) return nullptr;
    // A negative capacity, meaning no limit, is passed on unchanged.
    state->maxFilters = chain.capacity;
    if (FAILED(KwList_CreateExZ(&state->items, sizeof(void*), 8, 8, KWLIST_HEAPITEMS, 0, 0, 0)) || !state->items) {
        KwGraph_FreeChainState(state);
        return nullptr;
    }
    for (const PlugInChainEntry& e : chain.entries) {
        tKWCHAINSTATEITEM item{};
        item.clsid = e.classId;
        std::snprintf(item.name, sizeof item.name, "%s", e.name.c_str());
        item.state = BlockOf(e.state, &item.stateSize);
        item.flags = BlockOf(e.flags, &item.flagsSize);
        // Data that was there but got no block means memory ran out. Going on would build a state
        // whose plug-in has lost its settings, and Cancel or ApplyChain would then put that into
        // the graph.
        const bool lost = (!e.state.empty() && !item.state) || (!e.flags.empty() && !item.flags);
        if (lost || FAILED(KwList_AllocAndInsertItem(state->items, &item, sizeof item, -1, nullptr))) {
            // This item did not get into the list, so freeing the state does not reach its two
            // blocks and they are released here. Items inserted in earlier rounds go with the
            // state below.
            for (void* b : {item.state, item.flags})
                if (b) {
                    HGLOBAL h = GlobalHandle(b);
                    GlobalUnlock(h);
                    GlobalFree(h);
                }
            KwGraph_FreeChainState(state);
            return nullptr;
        }
        ++state->count;
    }
    return state;
}

// Copies a chain state block into `out`, which owns its bytes afterwards, so the block may be
// freed at once. A null state gives an empty chain without a limit (capacity -1). When memory runs
// out it returns false and `out` may hold the first few entries, so callers must not use it then.
bool ChainFromState(const tKWCHAINSTATE* state, PlugInChain* out) {
    out->entries.clear();
    out->capacity = state ? state->maxFilters : -1;
    const LONG count = state && state->items ? state->items->nItems : 0;
    try {
        for (LONG i = 0; i < count; ++i) {
            const auto* item = static_cast<const tKWCHAINSTATEITEM*>(KwList_Word(state->items, i));
            if (!item) continue;
            PlugInChainEntry e{};
            e.classId = item->clsid;
            // strnlen bounds the read to the field, so a name that fills it without a terminator
            // is still copied correctly.
            e.name.assign(item->name, strnlen(item->name, sizeof item->name));
            // The position is taken from the entries made so far, not from `i`, because null list
            // items are skipped: with item 1 of 3 null, the third item becomes entry 1.
            e.applied = LONG(out->entries.size());
            if (item->state && item->stateSize)
                e.state.assign(static_cast<const BYTE*>(item->state), static_cast<const BYTE*>(item->state) + item->stateSize);
            if (item->flags && item->flagsSize)
                e.flags.assign(static_cast<const BYTE*>(item->flags), static_cast<const BYTE*>(item->flags) + item->flagsSize);
            out->entries.push_back(std::move(e));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    out->applied = LONG(out->entries.size());
    return true;
}

// Compares class ids, state bytes and flag bytes in order; names and capacity do not count. The
// sizes are compared before the bytes, so memcmp stays inside both blocks.
bool SameChain(const PlugInChain& a, const tKWCHAINSTATE* b) {
    const LONG count = b && b->items ? b->items->nItems : 0;
    if (LONG(a.entries.size()) != count) return false;
    for (LONG i = 0; i < count; ++i) {
        const auto* item = static_cast<const tKWCHAINSTATEITEM*>(KwList_Word(b->items, i));
        const PlugInChainEntry& e = a.entries[size_t(i)];
        if (!IsEqualGUID(e.classId, item->clsid) || e.state.size() != item->stateSize ||
            e.flags.size() != item->flagsSize)
            return false;
        if (!e.state.empty() && std::memcmp(e.state.data(), item->state, e.state.size()) != 0) return false;
        if (!e.flags.empty() && std::memcmp(e.flags.data(), item->flags, e.flags.size()) != 0) return false;
    }
    return true;
}

// The per-chooser record of the target's FX envelopes as they were at the start.
struct EnvelopeStart {
    // The envelope is found again by id, since its plugInIndex is rewritten while the chain is
    // edited.
    LONG id;
    // The plug-in's position in the opening chain, which is also that plug-in's serial.
    LONG plugIn;
};
struct ChooserExtra {
    // Runs parallel to chain.entries: an insert, erase or move in one must be made in the other at
    // the same index, or RenumberEnvelopes binds envelopes to the wrong plug-in.
    std::vector<LONG> serials;  // per entry of the chain
    // Starts at the opening entry count and goes up with each serial given out, so an added
    // plug-in cannot be mistaken for an opening one.
    LONG nextSerial = 0;
    std::vector<EnvelopeStart> envelopes;
    // The tree source holds a pointer to this member, so the record has to outlive the source;
    // PlugInChooser_Destroy releases the source before deleting it.
    PlugInSourceOwner owner{};
};
// The chooser's sourceOwner pointer really holds a ChooserExtra, stored there by
// PlugInChooser_Create. It must not be dereferenced as a PlugInSourceOwner; the real one is the
// `owner` member.
ChooserExtra* Extra(PlugInChooser* c) {
    return reinterpret_cast<ChooserExtra*>(c->sourceOwner);
}

// `target` is untyped, and targetIsTrack decides the cast: a track carries its envelopes itself,
// while a bus is looked up through the mixer. Null without a target, so callers must test the
// result before walking it.
EnvelopeSet* TargetEnvelopes(PlugInChooser* c) {
    if (!c->target) return nullptr;
    if (c->targetIsTrack) return &static_cast<tKWTRACK*>(c->target)->envelopes;
    return ProjMixer_GetBusEnvelopes(static_cast<IKWMixerIn*>(c->target));
}

// Every envelope of a plug-in that was in the opening chain follows that plug-in to where it
// stands now; one whose plug-in is gone is marked (and bound to none) until OK or Cancel.
void RenumberEnvelopes(PlugInChooser* c) {
    EnvelopeSet* set = TargetEnvelopes(c);
    if (!set) return;
    const std::vector<LONG>& serials = Extra(c)->serials;
    for (const EnvelopeStart& s : Extra(c)->envelopes) {
        Envelope* e = Envelope_Find(set, s.id);
        if (!e) continue;
        // The place of the opening serial among the current ones is the plug-in's new index.
        // Opening serials 0, 1, 2 with the first plug-in moved to the end give 1, 2, 0, so an
        // envelope of plug-in 0 gets index 2. With plug-in 1 removed they are 0, 2: its envelopes
        // get -1 and the mark, and those of plug-in 2 get index 1.
        const auto at = std::find(serials.begin(), serials.end(), s.plugIn);
        e->plugInIndex = at == serials.end() ? -1 : LONG(at - serials.begin());
        e->removalMark = at == serials.end() ? 1 : 0;
    }
}

// Makes the chooser's list agree with what the graph really runs, after a package load or a chain
// the graph refused. The block is read into a separate chain first, so a failed copy leaves the
// current list as it was. The capacity is kept; the block is freed on both outcomes.
void ReloadFromGraph(PlugInChooser* c) {
    void* block = nullptr;
    if (FAILED(c->graph->GetChainState(&block)) || !block) return;
    PlugInChain fresh{};
    if (ChainFromState(static_cast<tKWCHAINSTATE*>(block), &fresh)) {
        // What the graph holds replaces the chain; entries keep their serials by position.
        std::vector<LONG>& serials = Extra(c)->serials;
        // Places beyond the old length are filled with -1 and then numbered by the loop below:
        // from two entries to four with nextSerial 2, the new ones get 2 and 3. A shorter chain
        // drops serials from the end.
        serials.resize(fresh.entries.size(), -1);
        for (LONG& s : serials)
            if (s < 0) s = Extra(c)->nextSerial++;
        c->chain.entries = std::move(fresh.entries);
        c->chain.applied = LONG(c->chain.entries.size());
    }
    KwGraph_FreeChainState(block);
}

// How many more plug-ins fit. A negative capacity means no limit and gives the largest LONG; a
// chain already over its capacity gives 0 rather than a negative number, for example capacity 4
// with 6 entries.
LONG Room(const PlugInChooser* c) {
    if (c->chain.capacity < 0) return 0x7FFFFFFF;
    return std::max<LONG>(0, c->chain.capacity - LONG(c->chain.entries.size()));
}

// Folders and packages share the tree with plug-ins, and this keeps them out of the chain. Null is
// accepted and gives false, so callers may pass an empty selection straight through.
bool IsPlugInEntry(const PlugInTreeNode* n) {
    return n && !(n->info.flags & (PIN_FOLDER | PIN_PACKAGE));
}

// Puts a new plug-in, without state or flags, into the chooser's list; the graph learns of it when
// the caller runs PlugInChooser_ApplyChain. It does not check the capacity, so callers test Room
// first.
void Insert(PlugInChooser* c, const PlugInTreeNode* node, LONG at) {
    PlugInChainEntry e{};
    e.classId = node->info.classId;
    char name[kPlugInNodeNameMax];
    // The registered name is preferred; the tree's own name is the fallback when the lookup finds
    // none.
    e.name = PlugInExplorer_GetPlugInName(name, node->info.classId, sizeof name) ? name : node->info.name;
    // -1 marks an entry the graph does not hold yet; PlugInChooser_ApplyChain replaces it with the
    // real position.
    e.applied = -1;
    at = std::clamp<LONG>(at, 0, LONG(c->chain.entries.size()));
    c->chain.entries.insert(c->chain.entries.begin() + at, std::move(e));
    std::vector<LONG>& serials = Extra(c)->serials;
    serials.insert(serials.begin() + at, Extra(c)->nextSerial++);
}

// `at` must be a valid index, as nothing is clamped here. Entry and serial go together; the
// missing serial is how RenumberEnvelopes later sees that the plug-in is gone.
void Erase(PlugInChooser* c, LONG at) {
    c->chain.entries.erase(c->chain.entries.begin() + at);
    Extra(c)->serials.erase(Extra(c)->serials.begin() + at);
}

// ---- The window ----

void ShowChain(PlugInChooser* c);

PlugInTreeNode* SelectedNode(PlugInChooser* c);
std::string PathOf(PlugInChooser* c, PlugInTreeNode* node);

// Brings the buttons in line with the chain, the current tab and the explorer's selection.
// ShowChain ends with it, and the explorer's selection and folder notifications call it too, so it
// must also work before the toolbar exists.
void UpdateControls(PlugInChooser* c) {
    HWND w = c->window;
    if (!w) return;
    const LONG count = LONG(c->chain.entries.size());
    // Read before the buttons are disabled, since the check at the end needs to know which control
    // had the focus.
    HWND focus = GetFocus();
    // Add takes the selected entry (the explorer selects one at a time) when the chain has room
    // for it, or replaces the one plug-in of a chain of capacity 1.
    const PlugInTreeNode* selected = SelectedNode(c);
    // Packages pass this test on purpose, as Add loads them; folders alone are turned away.
    const bool entry = selected && !(selected->info.flags & PIN_FOLDER);
    const bool add = entry && (c->chain.capacity < 0 || c->chain.capacity == 1 || Room(c) >= 1);
    EnableWindow(GetDlgItem(w, kCmdAdd), add);
    EnableWindow(GetDlgItem(w, kCmdRemove), count > 0);
    EnableWindow(GetDlgItem(w, kCmdSaveAs), count > 0);
    // A shift button that cannot be used is shown indeterminate.
    const bool shift[2] = {count >= 2 && c->current > 0, count >= 2 && c->current < count - 1};
    for (int i = 0; i < 2 && c->toolbar; ++i)
        SendMessageA(c->toolbar, TB_SETSTATE, i ? kCmdShiftRight : kCmdShiftLeft,
                     MAKELONG(shift[i] ? TBSTATE_ENABLED : TBSTATE_INDETERMINATE, 0));
    // A button that lost its focus by being disabled hands it on: from Remove or Save As to Add
    // when Add can be used, else to OK.
    if (focus && GetParent(focus) == w && !IsWindowEnabled(focus)) {
        const UINT id = UINT(GetDlgCtrlID(focus));
        const bool toAdd = add && (id == kCmdRemove || id == kCmdSaveAs);
        SetFocus(GetDlgItem(w, toAdd ? kCmdAdd : kCmdOk));
    }
}

// Rebuilds the chain bar from chain.entries, so it has to follow each change of the list. It shows
// either the bar or the empty-chain text, and the current tab is set after the items because it
// refers to the new ones.
void ShowChain(PlugInChooser* c) {
    if (!c->chainBar) return;
    FxTabList list{};
    list.size = sizeof list;
    for (const PlugInChainEntry& e : c->chain.entries) {
        if (list.count >= DWORD(kFxTabListEntries)) break;
        FxTabList::Entry& t = list.entries[list.count];
        char name[kPlugInNodeNameMax];
        // In modes up to 1 the name is looked up by class id, so a plug-in no longer registered
        // shows as such; in higher modes the name stored in the entry is shown without a lookup.
        if (c->mode <= 1 && !PlugInExplorer_GetPlugInName(name, e.classId, sizeof name))
            std::snprintf(name, sizeof name, "%s", "(UNREGISTERED)");
        else if (c->mode > 1)
            std::snprintf(name, sizeof name, "%s", e.name.c_str());
        PlugInExplorer_ShortDisplayName(name, t.name, 32);
        t.index = list.count++;
    }
    list.flags = list.count >= 2 ? 0x1 : 0;
    SendMessageA(c->chainBar, KWTCM_SETITEMS, 0, reinterpret_cast<LPARAM>(&list));
    const bool empty = c->chain.entries.empty();
    ShowWindow(c->chainBar, empty ? SW_HIDE : SW_SHOWNA);
    if (c->emptyText) ShowWindow(c->emptyText, empty ? SW_SHOWNA : SW_HIDE);
    if (!empty) SendMessageA(c->chainBar, KWTCM_SETCURSEL, WPARAM(c->current), 0);
    InvalidateRect(c->chainBar, nullptr, TRUE);
    UpdateControls(c);
}

// Clamps the wished tab into the chain before redrawing, so callers may pass a position that no
// longer exists: tab 5 of a chain of 3 becomes 2, and an empty chain gives 0.
void Select(PlugInChooser* c, LONG tab) {
    const LONG count = LONG(c->chain.entries.size());
    c->current = count > 0 ? std::clamp<LONG>(tab, 0, count - 1) : 0;
    ShowChain(c);
}

// Searches the tree by comparing addresses, without reading through `node`, so the pointer may
// belong to an entry that has been deleted meanwhile.
bool Holds(const PlugInTreeNode* tree, const PlugInTreeNode* node) {
    if (tree == node) return true;
    for (const PlugInTreeNode* c : tree ? tree->children : std::vector<PlugInTreeNode*>{})
        if (Holds(c, node)) return true;
    return false;
}

// The explorer lists the tree again; the selection stays where it was when its entry is still
// there (compared, never read).
void RefreshTree(PlugInChooser* c) {
    if (!c->explorer) return;
    PlugInTreeNode* was = SelectedNode(c);
    SendMessageA(c->explorer, WM_EXPLORER_FILE_CHANGED, 0, 0);
    if (was && Holds(c->tree, was)) PlugInChooser_SelectEntry(c, was);
}

// The explorer's selection: the first selected list entry (the focused one first), else the
// folder selected in its tree.
PlugInTreeNode* SelectedNode(PlugInChooser* c) {
    // The result may be a folder or a package as well as a plug-in, since the folder shown is the
    // fallback, so callers check its flags. It is null without an explorer or when neither request
    // yields a node.
    if (!c->explorer) return nullptr;
    tKWLIST* files = nullptr;
    if (SUCCEEDED(ExpFileList_Create(&files))) {
        SendMessageA(c->explorer, WM_EXPLORER_GET_SELECTION, 1, reinterpret_cast<LPARAM>(files));
        const ExpFileRecord* first = ExpFileList_At(files, 0);
        PlugInTreeNode* node = first ? PlugInSource_TreeNode(first->node) : nullptr;
        // The list was made here and is destroyed here on both outcomes; the node found lives in
        // the chooser's tree and stays usable.
        KwList_Destroy(files);
        if (node) return node;
    }
    ExpNode* folder = nullptr;
    if (SendMessageA(c->explorer, WM_EXPLORER_GET_FOLDER, reinterpret_cast<WPARAM>(&folder), 0))
        return PlugInSource_TreeNode(folder);
    return nullptr;
}

void Layout(PlugInChooser* c) {
    RECT rc{};
    GetClientRect(c->window, &rc);
    InflateRect(&rc, -2, -2);
    const SIZE* font = KwGetUIFontSize(100);
    const int ch = font ? font->cy : 13, cw = font ? font->cx : 7;
    // Sizes follow the UI font. With a font of 13 by 7 pixels a button is max(21, 22) = 22 high
    // and max(84, 87) = 87 wide, and the top row is 29 high.
    const int bh = std::max(ch + 8, ch * 14 / 8), bw = std::max(12 * cw, cw * 50 / 4);
    const int top = ch + 16;
    const int column = rc.right - bw;
    // The toolbar at the right of the top row, ending where the explorer does; the chain box from
    // the left edge to it, the chain bar (or the empty-chain text) inside the box, 4 pixels in.
    const LRESULT button = c->toolbar ? SendMessageA(c->toolbar, TB_GETBUTTONSIZE, 0, 0) : 0;
    // The packed button size holds the width in its low word and the height in its high word.
    // There are two buttons, hence twice the width; without a toolbar both values are 0 and the
    // chain box takes the room.
    const int toolWidth = button ? 2 * LOWORD(button) : 0, toolHeight = std::min(int(HIWORD(button)), top);
    // Uses the same right edge as the explorer below, column - cw / 2 - 2, so the two line up; a
    // change to one has to be made to the other.
    const int toolLeft = column - cw / 2 - 2 - toolWidth;
    const int boxWidth = std::max(0, toolLeft - 4 - int(rc.left));
    if (c->chainBox)
        SetWindowPos(c->chainBox, nullptr, rc.left, rc.top, boxWidth, top, SWP_NOZORDER | SWP_NOACTIVATE);
    if (c->chainBar)
        SetWindowPos(c->chainBar, nullptr, 4, 4, std::max(0, boxWidth - 8), top - 8, SWP_NOZORDER | SWP_NOACTIVATE);
    if (c->emptyText)
        SetWindowPos(c->emptyText, nullptr, 4, (top - ch) / 2, std::max(0, boxWidth - 8), ch,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    if (c->toolbar)
        SetWindowPos(c->toolbar, nullptr, toolLeft, rc.top + (top - toolHeight) / 2, toolWidth, toolHeight,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    int y = rc.top;
    for (UINT id : {kCmdOk, kCmdCancel, kCmdAdd, kCmdRemove, kCmdSaveAs}) {
        // A button that would cross the bottom edge gets height 0, which hides it without touching
        // its visible state, so it comes back when the window grows.
        const int h = y + bh > rc.bottom ? 0 : bh;
        SetWindowPos(GetDlgItem(c->window, id), nullptr, column, y, bw, h, SWP_NOZORDER | SWP_NOACTIVATE);
        // Half a character height separates the buttons, with three eighths more after Cancel to
        // set the chain commands apart. At a 13-pixel font the steps are 28, and 32 after Cancel,
        // so the tops are 2, 30, 62, 90 and 118.
        y += bh + ch * 4 / 8 + (id == kCmdCancel ? ch * 3 / 8 : 0);
    }
    if (c->explorer)
        SetWindowPos(c->explorer, nullptr, rc.left, rc.top + top + 11, std::max(0, column - cw / 2 - 2 - rc.left),
                     std::max(0, int(rc.bottom - rc.top - top - 11)), SWP_NOZORDER | SWP_NOACTIVATE);
}

constexpr char kBoxClass[] = "Merid.PlugInExplorerBox";

// The chain box: the chain bar's frame. Lit (a 2-pixel frame in the highlight colour) while a
// package is dragged over it; what its children tell goes on to the inner window.
LRESULT CALLBACK BoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
        // The chain bar is a child of the box, so its messages arrive here first. Without this
        // hand-over the inner window would not hear of tab selections or moves.
        case WM_NOTIFY: return SendMessageA(GetParent(window), message, wParam, lParam);
        case WM_PAINT: {
            PAINTSTRUCT ps{};
            HDC dc = BeginPaint(window, &ps);
            RECT rc{};
            GetClientRect(window, &rc);
            FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
            // The window's user data is the lit flag. ShowAim sets it and invalidates the box.
            if (GetWindowLongPtrA(window, GWLP_USERDATA)) {
                HBRUSH lit = GetSysColorBrush(COLOR_HIGHLIGHT);
                for (int i = 0; i < 2; ++i) {
                    FrameRect(dc, &rc, lit);
                    InflateRect(&rc, -1, -1);
                }
            }
            EndPaint(window, &ps);
            return 0;
        }
        // WM_PAINT fills the whole client area itself, so erasing first would only cause flicker.
        case WM_ERASEBKGND: return 1;
        default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

// Controls are made with no size or place; Layout gives them both, so one added here must be added
// there too or it stays invisible.
HWND Child(HWND parent, const char* cls, const char* text, DWORD style, UINT id) {
    HWND w = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                             reinterpret_cast<HMENU>(UINT_PTR(id)), nullptr, nullptr);
    if (w) SendMessageA(w, WM_SETFONT, WPARAM(KwGetUIFont(100)), 0);
    return w;
}

constexpr LONG kSettingSize = 0;
constexpr DWORD kViewRecordSize = kExplorerViewStateStoredSize;
// Mode 1 keeps its view in setting 2 and the other modes share setting 1, so their folders and
// columns do not overwrite each other. Setting 0 is taken by the window size.
LONG ViewSetting(const PlugInChooser* c) {
    return c->mode == 1 ? 2 : 1;
}

// The kernel's explorer over the tree storage: the stored view when there is one (with the
// folder shown last, by its id), else the tree beside a list, opened on the maker's folder.
HWND CreateExplorer(PlugInChooser* c) {
    if (!c->source) return nullptr;
    ExplorerViewState v{};
    v.flags = EXPVS_SHOWTREE | EXPVS_LISTVIEW;
    v.treeWidth = 150;
    BYTE record[kViewRecordSize + 4] = {};
    LONG id = 0;
    // The record is the stored view followed by four bytes of folder id. A record of another
    // length is ignored as a whole, so the defaults above and id 0 stay in force.
    if (KwGetMetricBinary(PlugInTree_GetSettings(), ViewSetting(c), record, sizeof record) == LONG(sizeof record) &&
        ExplorerViewState_Load(record, kViewRecordSize, &v))
        std::memcpy(&id, record + kViewRecordSize, sizeof id);
    // Set after the stored view is loaded, so these three fields hold this chooser's values
    // whatever the load left in them.
    v.storage = c->source;
    v.patterns = nullptr;
    v.filter = nullptr;
    PlugInTreeNode* view = Extra(c)->owner.viewRoot;
    PlugInTreeNode* start = view && id ? PlugInTree_FindById(view, id) : nullptr;
    // The start folder is chosen in steps: the stored one if it still exists and is a folder, then
    // the node with class id PIN_CLSID_ALL, then the view root itself.
    if (!start || !(start->info.flags & PIN_FOLDER)) start = view ? PlugInTree_FindByClassId(view, PIN_CLSID_ALL) : nullptr;
    if (!start) start = view;
    const std::string path = start ? PathOf(c, start) : std::string();
    // A path that does not fit is refused, because a shortened one would name a different folder.
    // The chooser then runs without an explorer, which the other functions allow for.
    if (path.size() >= sizeof v.folder) return nullptr;
    std::snprintf(v.folder, sizeof v.folder, "%s", path.c_str());
    return CreateWindowExA(WS_EX_CLIENTEDGE, kExplorerClassName, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | EXPS_SYNCOPEN,
                           0, 0, 0, 0, c->window, reinterpret_cast<HMENU>(UINT_PTR(kExplorerId)), nullptr, &v);
}

// Builds the child windows in the order Tab walks them, explorer first. Layout comes after all of
// them exist, and Select last, as it fills the bar and sets the button states.
void CreateControls(PlugInChooser* c) {
    HWND w = c->window;
    c->explorer = CreateExplorer(c);
    Child(w, "BUTTON", "OK", WS_TABSTOP | BS_DEFPUSHBUTTON, kCmdOk);
    Child(w, "BUTTON", "Cancel", WS_TABSTOP, kCmdCancel);
    Child(w, "BUTTON", "&Add", WS_TABSTOP, kCmdAdd);
    Child(w, "BUTTON", "&Remove", WS_TABSTOP, kCmdRemove);
    Child(w, "BUTTON", "&Save As...", WS_TABSTOP, kCmdSaveAs);
    tKWFXCHAINHOOKS hooks{};
    FxChain_GetHooks(&hooks);
    // The toolbar comes from the frame's hooks, which may be absent; c->toolbar then stays null
    // and its users skip it. It must be destroyed through the matching hook, as
    // PlugInChooser_PaneMessage does.
    if (hooks.createToolbar) {
        // Toolbar images 70 and 71: the arrows.
        TBBUTTON shift[2] = {};
        for (int i = 0; i < 2; ++i) {
            shift[i].iBitmap = 70 + i;
            shift[i].idCommand = int(i ? kCmdShiftRight : kCmdShiftLeft);
            shift[i].fsState = TBSTATE_ENABLED;
        }
        c->toolbar = hooks.createToolbar(w, kToolbarId, shift, 2);
    }
    struct {
        DWORD size = 52;
        DWORD count = 32;
        DWORD flags = 0;
        KWTABENTRY entry{};
    } create;
    // The bar is told how many tabs to expect: the capacity when there is one, else the present
    // entries plus 32, so an unlimited chain of 3 asks for 35.
    create.count = c->chain.capacity < 0 ? DWORD(c->chain.entries.size() + 32) : DWORD(c->chain.capacity);
    c->chainBox = CreateWindowExA(0, kBoxClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 0, w,
                                  reinterpret_cast<HMENU>(UINT_PTR(kChainBoxId)), nullptr, nullptr);
    // If the box could not be made, the bar and the text go straight into the inner window, and
    // their messages reach it without the detour through BoxProc.
    HWND box = c->chainBox ? c->chainBox : w;
    c->chainBar = CreateWindowExA(0, KWTABCONTROL_CLASSNAME, "", WS_CHILD | WS_VISIBLE | 0x180, 0, 0, 0, 0, box,
                                  reinterpret_cast<HMENU>(UINT_PTR(kChainBarId)), nullptr, &create);
    if (c->chainBar) {
        SendMessageA(c->chainBar, WM_SETFONT, WPARAM(KwGetUIFont(100)), 0);
        SendMessageA(c->chainBar, KWTCM_SETMOVABLE, 1, 0);
    }
    c->emptyText = Child(box, "STATIC", "No Plug-Ins in Chain", SS_LEFT, kEmptyTextId);
    Layout(c);
    Select(c, c->current);
}

// Ends the pane dialog around the chooser with `result`.
void End(PlugInChooser* c, INT_PTR result) {
    if (c->dialog) EndDialog(c->dialog, result);
}

// The explorer's selection as the chooser adds it: Add, Enter and a double click.
void AddSelection(PlugInChooser* c, BOOL closeIfSingle) {
    // A package replaces the chain and leaves the chooser open, while a plug-in is appended. With
    // nothing selected the null node is passed to PlugInChooser_Add, which skips it.
    PlugInTreeNode* n = SelectedNode(c);
    if (n && (n->info.flags & PIN_PACKAGE)) {
        PlugInChooser_LoadPackage(c, n);
        return;
    }
    // Add answers TRUE only when `closeIfSingle` is set and a chain of capacity 1 has just been
    // filled, so a double click there picks and closes in one go, while the Add button, which
    // passes FALSE, keeps the chooser open.
    if (PlugInChooser_Add(c, {n}, closeIfSingle)) End(c, PlugInChooser_Ok(c));
}

// The explorer's menus at its point: on the selected entries (12, the list) or the folder under
// the mouse (15, the tree), or on the current folder when the list has no selection.
void ExplorerContextMenu(PlugInChooser* c, const ExplorerNotify* n) {
    PlugInTreeNode* node = nullptr;
    if (n->hdr.code == EXPN_TREEMENU) {
        ExpNode* folder = nullptr;
        if (SendMessageA(c->explorer, WM_EXPLORER_GET_FOLDER, reinterpret_cast<WPARAM>(&folder), 0))
            node = PlugInSource_TreeNode(folder);
    } else {
        tKWLIST* files = nullptr;
        if (SUCCEEDED(ExpFileList_Create(&files))) {
            SendMessageA(c->explorer, WM_EXPLORER_GET_SELECTION, 1, reinterpret_cast<LPARAM>(files));
            if (const ExpFileRecord* first = ExpFileList_At(files, 0)) node = PlugInSource_TreeNode(first->node);
            KwList_Destroy(files);
        }
    }
    HMENU menu = PlugInChooser_BuildExplorerMenu(c, node);
    if (!menu) return;
    POINT at{n->x, n->y};
    // A point of 0, 0 is taken as no position given, and the menu opens just inside the explorer's
    // top left corner.
    if (!at.x && !at.y) {
        RECT rc{};
        GetWindowRect(c->explorer, &rc);
        at = POINT{rc.left + 4, rc.top + 4};
    }
    // TPM_RETURNCMD hands the choice back here instead of sending WM_COMMAND, so the command runs
    // on the node found above and not on whatever is selected later.
    const UINT command = UINT(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, c->window, nullptr));
    DestroyMenu(menu);
    if (command) PlugInChooser_RunExplorerCommand(c, command, node);
}

// The explorer's Views button arrow: its menu under the button, the chosen view command back to
// the explorer.
void ExplorerViewsMenu(PlugInChooser* c, const ExplorerNotify* n) {
    HMENU menu = PlugInChooser_BuildViewsMenu(c);
    if (!menu) return;
    // The notification's data is the area the menu must not cover, passed on so that the menu does
    // not hide the button it belongs to.
    const auto* tpm = reinterpret_cast<const TPMPARAMS*>(n->data);
    const UINT command = UINT(TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_VERTICAL, n->x, n->y,
                                               c->window, tpm));
    DestroyMenu(menu);
    if (command) SendMessageA(c->explorer, WM_COMMAND, command, 0);
}

void ExplorerToolbarImages(ExplorerToolbarBuild* build) {
    tKWFXCHAINHOOKS hooks{};
    FxChain_GetHooks(&hooks);
    if (hooks.explorerImages) hooks.explorerImages(&build->normal, &build->hot, &build->disabled);
}

// While the explorer has the focus, the chooser's inner window is the frame's current dialog.
void SetActiveDialog(HWND window) {
    tKWFXCHAINHOOKS hooks{};
    FxChain_GetHooks(&hooks);
    if (hooks.setActiveDialog) hooks.setActiveDialog(window);
}

// What the explorer tells the chooser.
LRESULT OnExplorer(PlugInChooser* c, ExplorerNotify* n) {
    switch (n->hdr.code) {
        case EXPN_VIEWSMENU:
            ExplorerViewsMenu(c, n);
            return 0;
        case EXPN_FOCUS:
            SetActiveDialog(c->window);
            return 0;
        case EXPN_KILLFOCUS:
            SetActiveDialog(nullptr);
            return 0;
        case EXPN_OPEN:  // Enter or a double click on entries
            AddSelection(c, TRUE);
            return 0;
        case EXPN_SELECTION:
        case EXPN_FOLDER:
            UpdateControls(c);
            return 0;
        case EXPN_LISTMENU:
        case EXPN_TREEMENU:
            ExplorerContextMenu(c, n);
            return 0;
        case EXPN_LISTDRAG:
        case EXPN_LISTRDRAG: {
            // Entries dragged from the list go to the chain; the chooser tracks the drag itself.
            std::vector<PlugInTreeNode*> items;
            // The dragged nodes are copied out because the list is not kept after this
            // notification, while the drag goes on through later mouse messages.
            auto* files = reinterpret_cast<tKWLIST*>(n->data);
            for (LONG i = 0; files && i < files->nItems; ++i)
                if (PlugInTreeNode* node = PlugInSource_TreeNode(ExpFileList_At(files, i)->node)) items.push_back(node);
            if (!items.empty()) PlugInChooser_BeginDrag(c, items);
            return 0;  // the explorer frees its list
        }
        case EXPN_DRAGBEGIN:
        case EXPN_RDRAGBEGIN:
            return 0;  // folders dragged in the tree stay the explorer's
        default:
            return 0;
    }
}

// Sorts notifications by sender and code, and the order of the tests matters: some come while the
// explorer's handle is not known yet, and tooltip requests carry a button command as idFrom, so
// both are handled before the general explorer test at the end.
LRESULT OnNotify(PlugInChooser* c, const NMHDR* h) {
    if (h->code == TTN_NEEDTEXTA && c->toolbar &&
        h->hwndFrom == reinterpret_cast<HWND>(SendMessageA(c->toolbar, TB_GETTOOLTIPS, 0, 0))) {
        auto* info = const_cast<NMTTDISPINFOA*>(reinterpret_cast<const NMTTDISPINFOA*>(h));
        if (h->idFrom == kCmdShiftLeft) info->lpszText = const_cast<char*>("Move Left");
        if (h->idFrom == kCmdShiftRight) info->lpszText = const_cast<char*>("Move Right");
        return 0;
    }
    // The user dragged a tab. The bar reports the move, and PlugInChooser_Shift makes the same
    // move in the list and the graph, then shows the chain again.
    if (h->idFrom == kChainBarId && h->code == KWTCN_MOVED) {
        const auto* moved = reinterpret_cast<const KWTCNMOVED*>(h);
        PlugInChooser_Shift(c, moved->from, moved->to);
        return 1;
    }
    // The explorer asks for its toolbar's images while it is being made, before its handle is
    // known here.
    if (h->code == EXPN_TOOLBARBUILD && h->idFrom == kExplorerId) {
        ExplorerToolbarImages(reinterpret_cast<ExplorerToolbarBuild*>(const_cast<NMHDR*>(h)));
        return 0;
    }
    // The explorer's toolbar tooltips come with the button's command as their id.
    if (h->code == EXPN_TOOLTIP && c->explorer && h->hwndFrom == c->explorer) {
        auto* info = reinterpret_cast<NMTTDISPINFOA*>(reinterpret_cast<const ExplorerNotify*>(h)->data);
        if (info) info->lpszText = const_cast<char*>(PlugInChooser_ExplorerTip(UINT(h->idFrom)));
        return 0;
    }
    // The sender must be the explorer or a direct child of it, because the code below casts the
    // header to the larger ExplorerNotify.
    if (h->idFrom == kExplorerId && c->explorer && h->hwndFrom &&
        (h->hwndFrom == c->explorer || GetParent(h->hwndFrom) == c->explorer))
        return OnExplorer(c, reinterpret_cast<ExplorerNotify*>(const_cast<NMHDR*>(h)));
    return 0;
}

// Reached from the inner window and from the pane's dialog, so a command works through either.
// False means the command is not the chooser's and default handling goes on.
bool OnCommand(PlugInChooser* c, WPARAM wParam) {
    switch (LOWORD(wParam)) {
        case kCmdOk:
        // The argument is worked out first, so the envelopes are settled before the dialog is told
        // to end. The chooser itself lives on until PlugInChooser_Open destroys it after the pane
        // returns.
        case IDOK: End(c, PlugInChooser_Ok(c)); return true;
        case kCmdCancel:
        case IDCANCEL:
            // Escape while a drag runs ends only the drag: one from the explorer, or a tab's in
            // the chain bar.
            if (c->dragging) {
                PlugInChooser_CancelDrag(c);
                return true;
            }
            if (c->chainBar && SendMessageA(c->chainBar, KWTCM_ISDRAGGING, 0, 0)) {
                SendMessageA(c->chainBar, WM_CANCELMODE, 0, 0);
                return true;
            }
            End(c, PlugInChooser_Cancel(c));
            return true;
        case kCmdAdd: AddSelection(c, FALSE); return true;
        case kCmdRemove: PlugInChooser_Remove(c); return true;
        // At either end the target is -1 or the count, which PlugInChooser_Shift rejects, so no
        // range check is needed here.
        case kCmdShiftLeft: PlugInChooser_Shift(c, c->current, c->current - 1); return true;
        case kCmdShiftRight: PlugInChooser_Shift(c, c->current, c->current + 1); return true;
        case kChainBarId: Select(c, LONG(HIWORD(wParam))); return true;
        case kCmdSaveAs: {
            char name[261] = "New Package";
            // With a package selected its name is offered, so saving over it takes no typing;
            // PlugInChooser_SavePackage still asks before replacing.
            if (PlugInTreeNode* n = SelectedNode(c); n && (n->info.flags & PIN_PACKAGE))
                std::snprintf(name, sizeof name, "%s", n->info.name);
            if (FxChain_AskChainPresetName(c->window, name) == IDOK) PlugInChooser_SavePackage(c, nullptr, name);
            return true;
        }
        case kChooserCmdRefresh:
            RefreshTree(c);
            ShowChain(c);
            return true;
        default: return false;
    }
}

}  // namespace

// The text is a string literal and stays valid after the call, as a tooltip that keeps the pointer
// needs. An unknown command gives an empty string, not null.
const char* PlugInChooser_ExplorerTip(UINT command) {
    static const struct {
        UINT command;
        const char* text;
    } kTips[] = {{EXPCMD_UP, "Up One Level"},          {EXPCMD_REFRESH, "Refresh"},
                 {EXPCMD_NEWFOLDER, "New Folder"},     {EXPCMD_DELETE, "Delete"},
                 {EXPCMD_ADDFAVORITE, "Add to My Favorites"}, {EXPCMD_STARTPREVIEW, "Start Preview"},
                 {EXPCMD_STOPPREVIEW, "Stop Preview"}, {EXPCMD_AUTOPREVIEW, "Auto Preview"},
                 {EXPCMD_VIEWS, "Views"},              {EXPCMD_WEBMEDIA, "Get Media from the Web"}};
    for (const auto& t : kTips)
        if (t.command == command) return t.text;
    return "";
}

// The check marks come from the explorer's present state, so the menu is built afresh for each
// use. The caller owns it and must destroy it.
HMENU PlugInChooser_BuildViewsMenu(PlugInChooser* c) {
    if (!c || !c->explorer) return nullptr;
    ExplorerViewState state{};
    SendMessageA(c->explorer, WM_EXPLORER_GET_STATE, 0, reinterpret_cast<LPARAM>(&state));
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    AppendMenuA(menu, MF_STRING | ((state.flags & EXPVS_SHOWTREE) ? MF_CHECKED : 0), EXPCMD_TOGGLETREE,
                "Folder &Tree");
    AppendMenuA(menu, MF_STRING | ((state.flags & EXPVS_DETAILS) ? MF_CHECKED : 0), EXPCMD_DETAILS, "&Details");
    return menu;
}

namespace {

// Pop-up help: each control of the chooser, and each button of its toolbar, has its topic in
// the chooser's section of the help file.
constexpr DWORD kHelpTable[] = {kCmdOk,        24214, kCmdCancel,     24213, kCmdAdd,      24210,
                                kCmdRemove,    24402, kCmdSaveAs,     24209, kCmdShiftLeft, 24403,
                                kCmdShiftRight, 24404, kChainBarId,   24205, kChainBoxId,  24205,
                                kEmptyTextId,  24205, kExplorerId,    24212, 0,            0};
const DWORD* HelpTable() {
    return kHelpTable;
}

// The inner window that holds every control of the chooser, inside the pane's window.
LRESULT CALLBACK InnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_NCCREATE has stored the pointer, and earlier messages do occur, which is why
    // the cases below test it.
    auto* c = reinterpret_cast<PlugInChooser*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
        case WM_NCCREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
            break;
        }
        case WM_SIZE:
            if (c) Layout(c);
            return 0;
        case WM_NOTIFY:
            if (c && lParam) return OnNotify(c, reinterpret_cast<const NMHDR*>(lParam));
            return 0;
        case WM_COMMAND:
            if (c && OnCommand(c, wParam)) return 0;
            break;
        case WM_MENUSELECT:
            // Menu selections show their help in the frame's status bar.
            if (c && c->dialog && GetParent(c->dialog)) return SendMessageA(GetParent(c->dialog), message, wParam, lParam);
            break;
        case WM_MOUSEMOVE:
            if (c && c->dragging) {
                POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                ClientToScreen(window, &at);
                // The mouse is captured, so moves outside the window arrive too, with client
                // coordinates that can be negative. They are turned into screen points because the
                // drop target is tested against screen rectangles.
                SetCursor(KwGetUICursor(int(PlugInChooser_DragOver(c, at))));
                return 0;
            }
            break;
        case WM_LBUTTONUP:
            if (c && c->dragging) {
                POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                ClientToScreen(window, &at);
                PlugInChooser_Drop(c, at);
                return 0;
            }
            break;
        case WM_CAPTURECHANGED:
            // Another window taking the capture ends the drag, since its mouse messages would stop
            // coming. EndDrag clears the dragging flag before it releases the capture, so the
            // chooser's own release does not cancel a second time.
            if (c && c->dragging && reinterpret_cast<HWND>(lParam) != window) PlugInChooser_CancelDrag(c);
            return 0;
        case WM_HELP:
            if (const auto* info = reinterpret_cast<const HELPINFO*>(lParam); info && c)
                KwHelp_ContextPopupHelp(KWHELP_WINHELP, c->window, 0, PlugInChooser_HelpControl(c, info), HelpTable(),
                                        nullptr);
            return 1;
        default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

constexpr char kInnerClass[] = "Merid.PlugInExplorerParent";

void RegisterClasses() {
    WNDCLASSA wc{};
    // One test stands for both classes, as they are registered together; the box class reuses the
    // style, cursor and background of the inner one.
    if (GetClassInfoA(nullptr, kInnerClass, &wc)) return;
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = InnerProc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kInnerClass;
    RegisterClassA(&wc);
    wc.lpfnWndProc = BoxProc;
    wc.lpszClassName = kBoxClass;
    RegisterClassA(&wc);
}

// The chooser's window settings: the size (setting 0, 8 bytes) and, per mode, the view record
// with the id of the folder shown last (settings 1 and 2).

void SaveWindowSettings(PlugInChooser* c) {
    HKWMETRIC settings = PlugInTree_GetSettings();
    if (!settings) return;
    if (c->dialog) {
        RECT r{};
        GetWindowRect(c->dialog, &r);
        const LONG size[2] = {r.right - r.left, r.bottom - r.top};
        // An empty size is not stored, and PlugInChooser_Open ignores one as well.
        if (size[0] > 0 && size[1] > 0) KwSetMetricBinary(settings, kSettingSize, size, sizeof size);
    }
    // The explorer's view record with the id of the folder it shows.
    if (!c->explorer) return;
    ExplorerViewState v{};
    SendMessageA(c->explorer, WM_EXPLORER_GET_STATE, 0, reinterpret_cast<LPARAM>(&v));
    BYTE record[kViewRecordSize + 4] = {};
    if (!ExplorerViewState_Store(&v, record, kViewRecordSize)) return;
    ExpNode* folder = nullptr;
    SendMessageA(c->explorer, WM_EXPLORER_GET_FOLDER, reinterpret_cast<WPARAM>(&folder), 0);
    const PlugInTreeNode* n = PlugInSource_TreeNode(folder);
    // 0 stands for no folder; CreateExplorer then opens on its default one.
    const LONG id = n ? n->id : 0;
    std::memcpy(record + kViewRecordSize, &id, sizeof id);
    KwSetMetricBinary(settings, ViewSetting(c), record, sizeof record);
}

}  // namespace

// Ties the chooser to its pane window. A null pane means the windows are already destroyed, so the
// handles are just forgotten while the chain and its envelopes stay. An existing inner window is
// moved to the new pane instead of being built again.
void PlugInChooser_AttachPane(PlugInChooser* c, HWND pane) {
    if (!c) return;
    if (!pane) {
        // The windows are gone with the pane's.
        c->dialog = c->window = c->explorer = c->chainBox = c->chainBar = c->emptyText = c->toolbar = nullptr;
        c->dragging = FALSE;
        c->dragItems.clear();
        Extra(c)->owner.window = nullptr;
        return;
    }
    c->dialog = pane;
    if (c->window) {
        SetParent(c->window, pane);
        return;
    }
    RegisterClasses();
    RECT rc{};
    GetClientRect(pane, &rc);
    c->window = CreateWindowExA(WS_EX_CONTROLPARENT, kInnerClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                rc.right, rc.bottom, pane, nullptr, nullptr, c);
    if (!c->window) return;
    // Set before the controls are made, so the tree source's owner record already names the window
    // when the explorer starts to use the source.
    Extra(c)->owner.window = c->window;
    CreateControls(c);
    SetFocus(GetDlgItem(c->window, kCmdOk));
}

// The pane's window procedure offers its messages here first. TRUE means handled, with the answer
// in `result`; FALSE lets the pane go on with its own handling, even where something was done
// here, as for WM_DESTROY.
BOOL PlugInChooser_PaneMessage(PlugInChooser* c, HWND pane, UINT message, WPARAM wParam, LPARAM lParam,
                               LRESULT* result) {
    if (!c) return FALSE;
    *result = 0;
    switch (message) {
        case WM_SIZE:
            if (c->window) {
                RECT rc{};
                GetClientRect(pane, &rc);
                SetWindowPos(c->window, nullptr, 0, 0, rc.right, rc.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return TRUE;
        case WM_CLOSE:
            // The title bar's close is Cancel.
            End(c, PlugInChooser_Cancel(c));
            *result = 1;
            return TRUE;
        case WM_COMMAND:
            // Enter and Escape reach the dialog as IDOK and IDCANCEL: the chooser's OK and Cancel.
            if (!OnCommand(c, wParam)) return FALSE;
            *result = 1;
            return TRUE;
        case WM_DESTROY:
            // What the chooser keeps of its window, while the window is still there.
            if (c->window) SaveWindowSettings(c);
            if (c->toolbar) {
                tKWFXCHAINHOOKS hooks{};
                FxChain_GetHooks(&hooks);
                // The hook that made the toolbar also destroys it. Clearing the handle stops later
                // layout and button updates from using it.
                if (hooks.destroyToolbar) hooks.destroyToolbar(c->toolbar);
                c->toolbar = nullptr;
            }
            return FALSE;
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE && c->explorer) SetFocus(c->explorer);
            return FALSE;
        case WM_MENUSELECT:
            *result = SendMessageA(GetParent(pane), message, wParam, lParam);
            return TRUE;
        default: return FALSE;
    }
}

// Finds the chooser from its pane by looking among the direct children for the inner window's
// class and reading the pointer stored there. Null for a null window or one without a chooser.
PlugInChooser* PlugInChooser_FromWindow(HWND window) {
    for (HWND child = window ? GetWindow(window, GW_CHILD) : nullptr; child; child = GetWindow(child, GW_HWNDNEXT)) {
        char cls[64] = "";
        GetClassNameA(child, cls, sizeof cls);
        if (std::strcmp(cls, kInnerClass) == 0)
            return reinterpret_cast<PlugInChooser*>(GetWindowLongPtrA(child, GWLP_USERDATA));
    }
    return nullptr;
}

namespace {
// The function that shows the pane and runs it until it ends, put in by
// PlugInChooser_InstallPaneRunner. Without one, PlugInChooser_Open shows nothing.
PlugInChooserRunPane g_runPane = nullptr;
}  // namespace

void PlugInChooser_InstallPaneRunner(PlugInChooserRunPane run) {
    g_runPane = run;
}
KW_INSTALL_SLOTS("plug-in chooser pane", g_runPane);

namespace {
}  // namespace

BOOL PlugInChooser_ChainFromState(const void* chainState, PlugInChain* out) {
    return out && ChainFromState(static_cast<const tKWCHAINSTATE*>(chainState), out) ? TRUE : FALSE;
}

// Packs the arguments of PlugInChooser_Open into one block that can travel as the untyped request
// of PlugInChooser_EditChainCallback. Only the title is copied; graph, position and target are
// kept as pointers and must stay valid until the callback has run. Free it with
// PlugInChooser_FreeRequest.
PlugInChooserRequest* PlugInChooser_NewRequest(HWND owner, const char* title, LONG mode, IKWGraphBuilder* graph,
                                               LONG pane, LONG reserved, LONG* position, BOOL targetIsTrack,
                                               void* target) {
    // With GMEM_FIXED the handle is the pointer itself, so no lock is needed and GlobalFree takes
    // the pointer directly.
    auto* r = static_cast<PlugInChooserRequest*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(PlugInChooserRequest)));
    if (!r) return nullptr;
    r->owner = owner;
    std::snprintf(r->title, sizeof r->title, "%s", title ? title : "");
    r->mode = mode;
    r->graph = graph;
    r->pane = pane;
    r->reserved = reserved;
    r->position = position;
    r->targetIsTrack = targetIsTrack;
    r->target = target;
    return r;
}

void PlugInChooser_FreeRequest(PlugInChooserRequest* request) {
    if (request) GlobalFree(request);
}

HRESULT PlugInChooser_EditChainCallback(void* request, void* chainState) {
    auto* r = static_cast<PlugInChooserRequest*>(request);
    auto* state = static_cast<tKWCHAINSTATE*>(chainState);
    if (!r || !state) return E_POINTER;
    PlugInChain chain{};
    const bool copied = ChainFromState(state, &chain);
    // The items are the callback's to free.
    KwGraph_FreeChainStateItems(state->items);
    // Cleared so that nobody releases or reads the freed list again. This happens before the
    // copy's result is tested, so the items are gone on the failure path too.
    state->items = nullptr;
    if (!copied) return E_OUTOFMEMORY;
    const HRESULT hr =
        PlugInChooser_Open(r->owner, r->title, r->mode, &chain, r->graph, r->pane, r->position, r->targetIsTrack, r->target);
    // 1 means nothing changed, a failure code passes through, and any other success becomes 0.
    return hr == 1 ? 1 : FAILED(hr) ? hr : 0;
}

// Builds the chooser without any window: it copies the chain, notes which envelope belongs to
// which plug-in, makes the block for Cancel and then the plug-in tree. It returns null without a
// chain or graph, or when memory runs out; a missing tree is tolerated and leaves the chooser
// without an explorer. The result goes to PlugInChooser_Destroy.
PlugInChooser* PlugInChooser_Create(LONG mode, PlugInChain* chain, IKWGraphBuilder* graph, LONG* position,
                                    BOOL targetIsTrack, void* target) {
    if (!chain || !graph) return nullptr;
    auto* c = new (std::nothrow) PlugInChooser{};
    auto* extra = new (std::nothrow) ChooserExtra{};
    if (!c || !extra) {
        delete c;
        delete extra;
        return nullptr;
    }
    // Done before anything that can fail further down, because PlugInChooser_Destroy reaches the
    // extra record through this field.
    c->sourceOwner = reinterpret_cast<PlugInSourceOwner*>(extra);
    c->mode = mode;
    c->graph = graph;
    c->targetIsTrack = targetIsTrack;
    c->target = target;
    c->position = position;
    try {
        c->chain = *chain;
        // At the start a serial equals the position, so a chain of 3 gets 0, 1, 2 and the next
        // added plug-in gets 3.
        for (size_t i = 0; i < c->chain.entries.size(); ++i) extra->serials.push_back(LONG(i));
        extra->nextSerial = LONG(c->chain.entries.size());
        if (EnvelopeSet* set = TargetEnvelopes(c))
            for (LONG i = 0; i < Envelope_GetCount(set); ++i)
                if (const Envelope* e = Envelope_GetAt(set, i); e && e->plugInIndex >= 0)
                    extra->envelopes.push_back(EnvelopeStart{e->id, e->plugInIndex});
    } catch (const std::bad_alloc&) {
        PlugInChooser_Destroy(c);
        return nullptr;
    }
    // The opening chain as the block Cancel hands back: made before anything changes, so
    // Cancel needs no memory of its own.
    c->opening = StateOf(c->chain);
    if (!c->opening) {
        PlugInChooser_Destroy(c);
        return nullptr;
    }
    const LONG count = LONG(c->chain.entries.size());
    // The remembered tab may come from a longer chain: 7 in a chain of 3 becomes 2.
    c->current = position && count > 0 ? std::clamp<LONG>(*position, 0, count - 1) : 0;
    c->tree = PlugInTree_Build(FALSE);
    extra->owner.root = c->tree;
    extra->owner.viewRoot = c->tree ? PlugInTree_FindByClassId(c->tree, PIN_CLSID_AUDIOFX) : nullptr;
    c->source = c->tree ? PlugInSource_Create(&extra->owner) : nullptr;
    if (c->source) c->source->AddRef();
    return c;
}

void PlugInChooser_Destroy(PlugInChooser* c) {
    if (!c) return;
    // The tab shown last goes back to the caller, so the next opening can start on it; the
    // caller's variable must therefore still exist here.
    if (c->position) *c->position = c->current;
    ChooserExtra* extra = Extra(c);
    // The tree is saved and the plug-in list rebuilt only after a change, and before the tree is
    // freed below.
    if (c->tree && extra && extra->owner.treeChanged) {
        PlugInTree_Save(c->tree);
        PlugInExplorer_RebuildPlugInList();
    }
    // The source works on the tree and on the owner record inside `extra`, so it is released
    // before either of them goes.
    if (c->source) c->source->Release();
    if (c->tree) PlugInTree_Free(c->tree);
    if (c->opening) KwGraph_FreeChainState(c->opening);
    delete extra;
    delete c;
}

// Hands the whole edited list to the graph. Every edit in the chooser takes effect at once this
// way, which is why Cancel has to put the opening chain back instead of just dropping the list.
HRESULT PlugInChooser_ApplyChain(PlugInChooser* c) {
    if (!c || !c->graph) return E_POINTER;
    tKWCHAINSTATE* state = StateOf(c->chain);
    if (!state) return E_OUTOFMEMORY;
    // The transport stays suspended until the envelopes are renumbered as well, so playback does
    // not run the new order of plug-ins with indexes meant for the old one.
    Transport_Suspend();
    HRESULT hr = c->graph->SetChainState(state);
    RenumberEnvelopes(c);
    Transport_Resume(0);
    KwGraph_FreeChainState(state);
    for (size_t i = 0; i < c->chain.entries.size(); ++i) c->chain.entries[i].applied = LONG(i);
    c->chain.applied = LONG(c->chain.entries.size());
    // When the graph refuses the chain, the list is read back from it, so the tabs show what is
    // there and not what was asked for. The failure code is still returned.
    if (FAILED(hr)) ReloadFromGraph(c);
    return hr;
}

// Appends the selected plug-ins. The result does not say whether anything was added: it is TRUE
// only when the caller should close the chooser, that is with `closeIfSingle`, capacity 1 and a
// plug-in just put in.
BOOL PlugInChooser_Add(PlugInChooser* c, const std::vector<PlugInTreeNode*>& selection, BOOL closeIfSingle) {
    if (!c) return FALSE;
    bool added = false;
    for (PlugInTreeNode* n : selection) {
        if (!IsPlugInEntry(n)) continue;
        // A chain of one slot is replaced rather than full. This comes after the entry test, so a
        // folder or package does not empty the slot; with several plug-ins selected the last one
        // stays.
        if (c->chain.capacity == 1 && c->chain.entries.size() == 1) Erase(c, 0);
        if (Room(c) <= 0) break;
        Insert(c, n, LONG(c->chain.entries.size()));
        added = true;
    }
    if (added) {
        PlugInChooser_ApplyChain(c);
        c->modified = TRUE;
        Select(c, LONG(c->chain.entries.size()) - 1);
    }
    return closeIfSingle && c->chain.capacity == 1 && c->chain.entries.size() == 1 && added;
}

BOOL PlugInChooser_Remove(PlugInChooser* c) {
    if (!c || c->chain.entries.empty()) return FALSE;
    const LONG at = std::clamp<LONG>(c->current, 0, LONG(c->chain.entries.size()) - 1);
    // Asked before anything changes, while `at` still matches the envelopes' indexes. A refusal
    // leaves the chain untouched.
    if (!FxChain_AskRemoveAutomated(c->window, TargetEnvelopes(c), at)) return FALSE;
    Erase(c, at);
    PlugInChooser_ApplyChain(c);
    c->modified = TRUE;
    // The left neighbour becomes current: removing tab 2 selects 1, and removing tab 0 selects the
    // new first one.
    Select(c, std::max<LONG>(at - 1, 0));
    return TRUE;
}

// Moves one plug-in with its state, flags and serial, so its envelopes follow it. `to` is the
// position after the move: in A, B, C a shift from 0 to 2 gives B, C, A. Indexes out of range,
// equal ones or a null chooser do nothing.
void PlugInChooser_Shift(PlugInChooser* c, LONG from, LONG to) {
    const LONG count = c ? LONG(c->chain.entries.size()) : 0;
    if (from < 0 || to < 0 || from >= count || to >= count || from == to) return;
    PlugInChainEntry moved = std::move(c->chain.entries[size_t(from)]);
    const LONG serial = Extra(c)->serials[size_t(from)];
    Erase(c, from);
    // Put back by hand and not through Insert, which would make an entry without state and with a
    // new serial, cutting the plug-in off from its envelopes.
    c->chain.entries.insert(c->chain.entries.begin() + to, std::move(moved));
    Extra(c)->serials.insert(Extra(c)->serials.begin() + to, serial);
    PlugInChooser_ApplyChain(c);
    c->modified = TRUE;
    Select(c, to);
}

LONG PlugInChooser_DropPlugIns(PlugInChooser* c, const std::vector<PlugInTreeNode*>& items, LONG at) {
    if (!c) return 0;
    LONG added = 0, wanted = 0;
    at = std::clamp<LONG>(at, 0, LONG(c->chain.entries.size()));
    for (PlugInTreeNode* n : items) {
        if (!IsPlugInEntry(n)) continue;
        ++wanted;
        // The loop goes on when the chain is full, so `wanted` counts all the plug-ins dropped and
        // the message below can tell that some were left out.
        if (Room(c) <= 0) continue;
        // Adding the number already placed keeps the dropped order: X and Y dropped at 1 into A, B
        // give A, X, Y, B.
        Insert(c, n, at + added);
        ++added;
    }
    if (added) {
        PlugInChooser_ApplyChain(c);
        c->modified = TRUE;
        // The first of the dropped plug-ins becomes current.
        Select(c, at);
    }
    if (added < wanted)
        KwMsgBox(c->window, MB_ICONEXCLAMATION, "%s",
                 "There was not enough room for all of the plug-ins you dropped into the chain.");
    return added;
}

namespace {

// Where a drag at a screen point would go.
struct DropAim {
    enum Kind { kNone, kPlugIns, kPackage } kind;
    LONG at;  // the insertion point of plug-ins
};

// With several packages in the drag the last one counts, as a load replaces the whole chain and
// the earlier ones would not remain.
PlugInTreeNode* LastPackage(const PlugInChooser* c) {
    for (auto it = c->dragItems.rbegin(); it != c->dragItems.rend(); ++it)
        if (*it && ((*it)->info.flags & PIN_PACKAGE)) return *it;
    return nullptr;
}

// Decides what a drop at this screen point would do, without changing anything; the drag feedback
// and the drop itself both use it, so they agree. It needs the dragging flag and the items, so it
// must run before EndDrag.
DropAim Aim(PlugInChooser* c, POINT screen) {
    if (!c->dragging || !c->chainBox) return {DropAim::kNone, -1};
    RECT box{};
    GetWindowRect(c->chainBox, &box);
    if (!PtInRect(&box, screen)) return {DropAim::kNone, -1};
    // One package in the drag outranks the plug-ins beside it, and packages are accepted in modes
    // up to 1.
    if (LastPackage(c)) return {c->mode <= 1 ? DropAim::kPackage : DropAim::kNone, -1};
    const bool plugIns = std::any_of(c->dragItems.begin(), c->dragItems.end(), IsPlugInEntry);
    if (!plugIns || Room(c) <= 0) return {DropAim::kNone, -1};
    const LONG count = LONG(c->chain.entries.size());
    LONG at = -1;
    // ShowChain hides the bar of an empty chain, and a hidden bar is not asked; `at` then stays -1
    // and becomes the end of the chain below.
    if (c->chainBar && IsWindowVisible(c->chainBar))
        at = LONG(SendMessageA(c->chainBar, KWTCM_INSERTHITTEST, 0, MAKELPARAM(screen.x, screen.y)));
    // Over the box but past the tabs (or an empty chain): the end of the chain.
    if (at < 0 || at > count) at = count;
    return {DropAim::kPlugIns, at};
}

void ShowAim(PlugInChooser* c, const DropAim& aim) {
    if (c->chainBar) {
        if (aim.kind == DropAim::kPlugIns)
            SendMessageA(c->chainBar, KWTCM_SETINSERTMARK, WPARAM(aim.at), 0);
        else
            SendMessageA(c->chainBar, KWTCM_REMOVEINSERTMARK, 0, 0);
    }
    const BOOL lit = aim.kind == DropAim::kPackage;
    // The box is repainted only when the frame goes on or off, not at each mouse move.
    if (lit != c->boxLit && c->chainBox) {
        SetWindowLongPtrA(c->chainBox, GWLP_USERDATA, lit);
        InvalidateRect(c->chainBox, nullptr, TRUE);
    }
    c->boxLit = lit;
}

void EndDrag(PlugInChooser* c) {
    // The feedback is removed first, and the capture is released last, when the dragging flag is
    // already clear; WM_CAPTURECHANGED then finds no drag to cancel.
    ShowAim(c, {DropAim::kNone, -1});
    c->dragging = FALSE;
    c->dragItems.clear();
    if (c->window && GetCapture() == c->window) ReleaseCapture();
}

}  // namespace

// Starts a drag and takes the mouse, so the following moves and the button release come to the
// inner window. Refused without items or while another drag runs. The items are copied before the
// flag is set, so a failed copy leaves no drag behind.
BOOL PlugInChooser_BeginDrag(PlugInChooser* c, const std::vector<PlugInTreeNode*>& items) {
    if (!c || items.empty() || c->dragging) return FALSE;
    try {
        c->dragItems = items;
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    c->dragging = TRUE;
    if (c->window) SetCapture(c->window);
    return TRUE;
}

// Updates the insertion mark or the lit box for the point and returns the cursor to show, which
// InnerProc sets.
LRESULT PlugInChooser_DragOver(PlugInChooser* c, POINT screen) {
    if (!c || !c->dragging) return kChooserCursorNo;
    const DropAim aim = Aim(c, screen);
    ShowAim(c, aim);
    return aim.kind == DropAim::kNone ? kChooserCursorNo : kChooserCursorCopy;
}

BOOL PlugInChooser_Drop(PlugInChooser* c, POINT screen) {
    if (!c || !c->dragging) return FALSE;
    const DropAim aim = Aim(c, screen);
    PlugInTreeNode* package = LastPackage(c);
    std::vector<PlugInTreeNode*> items;
    // Taken out of the chooser because EndDrag clears its list. The drag is over before the chain
    // changes, so a message box opened by the load or the drop does not appear while the mouse is
    // still captured.
    items.swap(c->dragItems);
    EndDrag(c);
    if (aim.kind == DropAim::kPackage) return SUCCEEDED(PlugInChooser_LoadPackage(c, package));
    if (aim.kind == DropAim::kPlugIns) return PlugInChooser_DropPlugIns(c, items, aim.at) > 0;
    return FALSE;
}

void PlugInChooser_CancelDrag(PlugInChooser* c) {
    if (c && c->dragging) EndDrag(c);
}

DWORD PlugInChooser_HelpTopic(int controlId) {
    for (const DWORD* row = HelpTable(); row[0]; row += 2)
        if (int(row[0]) == controlId) return row[1];
    return 0;
}

// Help on a toolbar must name the button, not the bar, so for the toolbar the button under the
// request's point is looked up in a copy of the request. Other controls keep their own id; a point
// on no button gives 0.
int PlugInChooser_HelpControl(PlugInChooser* c, const HELPINFO* request) {
    if (!request) return 0;
    auto* on = static_cast<HWND>(request->hItemHandle);
    // The toolbar is the host window itself or the toolbar inside it.
    if (!c || !c->toolbar || !on || (on != c->toolbar && GetParent(on) != c->toolbar)) return request->iCtrlId;
    HELPINFO button = *request;
    return KwHelp_HitTestToolbar(on, &button) ? button.iCtrlId : 0;
}

namespace {

// An entry's path as the storage resolves it: the names from the view root down, joined by "\".
std::string PathOf(PlugInChooser* c, PlugInTreeNode* node) {
    std::string path;
    // Climbs from the node to the view root, which is still included, and puts each name in front:
    // a node C in B under the root A gives A\B\C. A null node gives an empty path.
    for (PlugInTreeNode* n = node; n; n = n == Extra(c)->owner.viewRoot ? nullptr : PlugInTree_FindParent(c->tree, n))
        path = path.empty() ? std::string(n->info.name) : std::string(n->info.name) + "\\" + path;
    return path;
}

// The folder that new folders go into: the selected folder, or the folder of the selected entry.
PlugInTreeNode* CurrentFolder(PlugInChooser* c) {
    PlugInTreeNode* n = SelectedNode(c);
    // A package or plug-in is not a folder, so its parent is taken. Null when nothing is selected.
    if (n && !(n->info.flags & PIN_FOLDER)) n = PlugInTree_FindParent(c->tree, n);
    return n;
}

}  // namespace

// With a node the menu offers Delete and Rename; without one, Refresh and New Folder. The caller
// shows it, destroys it and passes the choice to PlugInChooser_RunExplorerCommand.
HMENU PlugInChooser_BuildExplorerMenu(PlugInChooser* c, PlugInTreeNode* node) {
    if (!c || !c->source) return nullptr;
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    if (node) {
        DWORD flags = 0;
        // When the storage cannot tell what is allowed, both commands are grayed, so doubt does
        // not lead to a deletion.
        if (!PlugInSource_ItemFlags(c->source, node, &flags)) flags = EXPITEM_NODELETE | EXPITEM_NORENAME;
        AppendMenuA(menu, MF_STRING | (flags & EXPITEM_NODELETE ? MF_GRAYED : 0), kChooserCmdDelete, "&Delete");
        AppendMenuA(menu, MF_STRING | (flags & EXPITEM_NORENAME ? MF_GRAYED : 0), kChooserCmdRename, "Rena&me");
        return menu;
    }
    const PlugInTreeNode* folder = CurrentFolder(c);
    AppendMenuA(menu, MF_STRING, kChooserCmdRefreshTree, "&Refresh");
    // New Folder is offered only where the current folder accepts new entries.
    AppendMenuA(menu, MF_STRING | (folder && (folder->info.flags & PIN_DROPTARGET) ? 0 : MF_GRAYED),
                kChooserCmdNewFolder, "&New Folder");
    return menu;
}

namespace {

// A one-item list holding the node's explorer item, as the storage's requests on an item take it.
tKWLIST* ItemListOf(PlugInChooser* c, PlugInTreeNode* node) {
    tKWLIST* list = nullptr;
    if (FAILED(ExpItemList_Create(&list))) return nullptr;
    // Tested against S_OK and not with FAILED, so any other success code also counts as no item.
    // The caller destroys the list it gets.
    if (PlugInSource_AppendItem(c->source, node, list) != S_OK) {
        KwList_Destroy(list);
        return nullptr;
    }
    return list;
}

}  // namespace

HRESULT PlugInChooser_RunExplorerCommand(PlugInChooser* c, UINT command, PlugInTreeNode* node) {
    if (!c || !c->source) return E_POINTER;
    switch (command) {
        case kChooserCmdDelete: {
            tKWLIST* list = node ? ItemListOf(c, node) : nullptr;
            if (!list) return E_INVALIDARG;
            // Kept in a local string because the message holds just a pointer to its text; it has
            // to live until the storage has answered.
            const std::string path = PathOf(c, node);
            _EXPMSG m{};
            m.code = EXPMSG_DELETE;
            m.hwnd = c->explorer;
            m.list = list;
            m.index = 0;
            m.text = path.c_str();
            const HRESULT hr = PlugInChooser_OnStorageMessage(c->source, &m);
            KwList_Destroy(list);
            if (SUCCEEDED(hr)) RefreshTree(c);
            return hr;
        }
        case kChooserCmdRename:
            // The entry's label edited in place, in the tree for a folder, else in the list.
            if (!node || !PlugInChooser_SelectEntry(c, node)) return E_INVALIDARG;
            SendMessageA(c->explorer, WM_EXPLORER_RENAME, 0, 0);
            return S_OK;
        case kChooserCmdNewFolder: {
            PlugInTreeNode* folder = CurrentFolder(c);
            if (!folder) return E_INVALIDARG;
            const std::string path = PathOf(c, folder);
            tKWLIST* made = nullptr;
            if (FAILED(ExpItemList_Create(&made))) return E_OUTOFMEMORY;
            _EXPMSG m{};
            m.code = EXPMSG_NEWFOLDER;
            m.hwnd = c->explorer;
            m.list = made;
            m.text = path.c_str();
            const HRESULT hr = PlugInChooser_OnStorageMessage(c->source, &m);
            PlugInTreeNode* added = nullptr;
            // The new node is read from the list before the list is destroyed. The refresh comes
            // next, since the explorer must list the folder before it can select and rename it.
            if (const ExpItem* item = ExpItem_At(made, 0)) added = PlugInSource_TreeNode(item->node);
            KwList_Destroy(made);
            if (SUCCEEDED(hr)) {
                RefreshTree(c);
                // The new folder selected, ready to be named.
                if (added) PlugInChooser_RunExplorerCommand(c, kChooserCmdRename, added);
            }
            return hr;
        }
        case kChooserCmdRefreshTree: RefreshTree(c); return S_OK;
        default: return E_INVALIDARG;
    }
}

// Asks the explorer to select the node by its path. The result comes from reading the selection
// back, so FALSE tells that the explorer did not go there, for instance because the entry is not
// listed.
BOOL PlugInChooser_SelectEntry(PlugInChooser* c, const PlugInTreeNode* node) {
    if (!c || !c->explorer || !node) return FALSE;
    const std::string path = PathOf(c, const_cast<PlugInTreeNode*>(node));
    tKWLIST* paths = nullptr;
    if (FAILED(KwList_CreateExZ(&paths, sizeof(void*), 2, 4, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0))) return FALSE;
    // One more byte than the length, so the copy in the list carries its terminator.
    KwList_AllocAndInsertItem(paths, path.c_str(), path.size() + 1, -1, nullptr);
    SendMessageA(c->explorer, WM_EXPLORER_SELECT_FILES, 0, reinterpret_cast<LPARAM>(paths));
    KwList_Destroy(paths);
    UpdateControls(c);
    return SelectedNode(c) == node;
}

// Sends the storage the same rename request the explorer would, with the old full path in `text`
// and the new one in `buffer`. The new name stays in the same folder, as the parent's path is put
// in front of it. The return value is the storage's answer.
HRESULT PlugInChooser_RenameEntry(PlugInChooser* c, PlugInTreeNode* node, const char* name) {
    if (!c || !c->source || !node || !name) return E_POINTER;
    const std::string path = PathOf(c, node);
    PlugInTreeNode* parent = PlugInTree_FindParent(c->tree, node);
    const std::string target = (parent ? PathOf(c, parent) + "\\" : std::string()) + name;
    char text[2 * kPlugInNodeNameMax];
    std::snprintf(text, sizeof text, "%s", target.c_str());
    _EXPMSG m{};
    m.code = EXPMSG_RENAME;
    m.hwnd = c->explorer;
    m.text = path.c_str();
    m.buffer = text;
    return PlugInChooser_OnStorageMessage(c->source, &m);
}

// Saves the graph's chain as a package and lists it in `folder`, or in the packages folder when
// that is null. A package of the same name, compared without case, is replaced after a question
// and keeps its id, so the tree needs no change; a refusal returns E_ABORT.
HRESULT PlugInChooser_SavePackage(PlugInChooser* c, PlugInTreeNode* folder, const char* name) {
    if (!c || !name || !c->tree) return E_POINTER;
    PlugInTreeNode* packages = PlugInTree_FindByClassId(c->tree, PIN_CLSID_PACKAGES);
    if (!folder) folder = packages;
    if (!folder) return E_FAIL;
    tKWFXPACKAGEINFO info{};
    std::snprintf(info.Name, sizeof info.Name, "%s", name);
    for (PlugInTreeNode* child : folder->children)
        if (lstrcmpiA(child->info.name, name) == 0 && (child->info.flags & PIN_PACKAGE)) {
            if (KwMsgBox(c->window, MB_OKCANCEL | MB_ICONEXCLAMATION,
                         "The package '%s' already exists in the packages folder. Do you want to replace it?",
                         name) != IDOK)
                return E_ABORT;
            info.Guid = child->info.classId;
            return FXPackage_SavePackage(c->graph, &info);
        }
    info.Type = kPackageTypeChooser;
    info.Flags = FxChain_AllTrackPlugIns(c->graph) ? 1 : 0;
    // Saved before the tree entry is made, since the entry takes its id from `info` after the save
    // and a failed save must leave no entry behind.
    const HRESULT hr = FXPackage_SavePackage(c->graph, &info);
    if (FAILED(hr)) return hr;
    PlugInNodeInfo entry{};
    entry.classId = info.Guid;
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    entry.flags = PIN_PACKAGE;
    if (!PlugInTree_AddChild(folder, entry, TRUE)) return E_OUTOFMEMORY;
    Extra(c)->owner.treeChanged = TRUE;
    // Posted and not sent, so the refresh runs after the present command has finished.
    if (c->window) PostMessageA(c->window, WM_COMMAND, kChooserCmdRefresh, 0);
    return hr;
}

// Replaces the chain with a package's plug-ins and reads the result back from the graph. If the
// full load fails the user chooses; keeping the old chain, with or without deleting the package,
// returns E_ABORT.
HRESULT PlugInChooser_LoadPackage(PlugInChooser* c, PlugInTreeNode* package) {
    if (!c || !c->graph || !package || !(package->info.flags & PIN_PACKAGE)) return E_INVALIDARG;
    tKWFXPACKAGEINFO info{};
    info.Guid = package->info.classId;
    std::snprintf(info.Name, sizeof info.Name, "%s", package->info.name);
    Transport_Suspend();
    HRESULT hr = FXPackage_LoadPackage(c->graph, &info, TRUE, TRUE);
    // The transport is resumed before the question is shown, so playback is not held up while the
    // user thinks.
    Transport_Resume(0);
    if (FAILED(hr)) {
        // Yes loads what loads, Delete removes the package; any answer but Yes keeps the chain.
        const int answer = KwErrorHandler_MsgBox(c->window, 315, 3, static_cast<HRESULT>(0x8004E031u), info.Name, FALSE);
        if (answer != IDYES) {
            if (answer == 101 && SUCCEEDED(PlugInTree_DeleteItem(c->tree, package))) {
                Extra(c)->owner.treeChanged = TRUE;
                if (c->window) PostMessageA(c->window, WM_COMMAND, kChooserCmdRefresh, 0);
            }
            // The failed load may already have changed the graph, so the chooser's own list, still
            // untouched, is put back into it.
            PlugInChooser_ApplyChain(c);
            return E_ABORT;
        }
        Transport_Suspend();
        FXPackage_LoadPackage(c->graph, &info, FALSE, FALSE);
        Transport_Resume(0);
        LONG count = 0;
        c->graph->GetProperty(KWGRAPHPROP_FILTERCOUNT, &count);
        if (count == 0) KwMsgBox(c->window, MB_ICONEXCLAMATION, "%s", "No plug-ins from the package succeeded in loading.");
        // The user accepted a partial load, so it counts as success even when no plug-in came
        // through.
        hr = S_OK;
    }
    // The package's plug-ins are the chain now.
    c->modified = TRUE;
    ReloadFromGraph(c);
    Select(c, 0);
    return hr;
}

// Makes the edits final: envelopes marked by RenumberEnvelopes are removed for good. The chain
// itself is already in the graph. A chain equal to the opening one answers IDCANCEL, so adding a
// plug-in and removing it again counts as no change.
INT_PTR PlugInChooser_Ok(PlugInChooser* c) {
    if (!c) return IDCANCEL;
    if (EnvelopeSet* set = TargetEnvelopes(c)) Envelope_PurgeMarked(set);
    return SameChain(c->chain, static_cast<tKWCHAINSTATE*>(c->opening)) ? IDCANCEL : IDOK;
}

INT_PTR PlugInChooser_Cancel(PlugInChooser* c) {
    if (!c) return IDCANCEL;
    // The opening block goes back as it is: nothing to allocate, nothing to fail half-way.
    Transport_Suspend();
    c->graph->SetChainState(c->opening);
    Transport_Resume(0);
    if (EnvelopeSet* set = TargetEnvelopes(c)) {
        // The recorded indexes fit the opening chain just restored. They are written directly, not
        // worked out from serials, and UnmarkAll then takes back the removal marks so that no
        // envelope is lost.
        for (const EnvelopeStart& s : Extra(c)->envelopes)
            if (Envelope* e = Envelope_Find(set, s.id)) e->plugInIndex = s.plugIn;
        Envelope_UnmarkAll(set);
    }
    ChainFromState(static_cast<tKWCHAINSTATE*>(c->opening), &c->chain);
    // Serials match positions again, as after PlugInChooser_Create, so a later edit would still
    // renumber correctly.
    Extra(c)->serials.clear();
    for (size_t i = 0; i < c->chain.entries.size(); ++i) Extra(c)->serials.push_back(LONG(i));
    return IDCANCEL;
}

// Runs the chooser from start to end and returns 1 when nothing was changed, else 0, or a failure
// code when it could not start. The edits go straight into the graph; `chain` is read as the
// opening chain and is not written back.
HRESULT PlugInChooser_Open(HWND owner, const char* title, LONG mode, PlugInChain* chain, IKWGraphBuilder* graph,
                           LONG, LONG* position, BOOL targetIsTrack, void* target) {
    if (!owner) return kErrNoFrame;
    PlugInChooser* c = PlugInChooser_Create(mode, chain, graph, position, targetIsTrack, target);
    if (!c) return E_OUTOFMEMORY;
    // The size kept from last time, else two thirds of the frame (at least 512 x 256), centred
    // on the frame and kept on the desktop.
    RECT frame{};
    GetClientRect(owner, &frame);
    LONG size[2] = {};
    if (KwGetMetricBinary(PlugInTree_GetSettings(), 0, size, sizeof size) != LONG(sizeof size) || size[0] <= 0 ||
        size[1] <= 0) {
        // A frame of 1200 by 600 gives 800 by 400; one of 600 by 300 would give 400 by 200 and is
        // raised to 512 by 256.
        size[0] = std::max<LONG>(512, (frame.right - frame.left) * 2 / 3);
        size[1] = std::max<LONG>(256, (frame.bottom - frame.top) * 2 / 3);
    }
    // Centred in the owner's client area: 800 in a width of 1200 starts at 200. A chooser larger
    // than the frame gives a negative start, which the desktop check below corrects if it leaves
    // the screen.
    POINT origin{(frame.right - frame.left - size[0]) / 2, (frame.bottom - frame.top - size[1]) / 2};
    ClientToScreen(owner, &origin);
    RECT rect{origin.x, origin.y, origin.x + size[0], origin.y + size[1]};
    KwForceRectOntoDesktop(&rect, 0, 0);
    const INT_PTR result = g_runPane ? g_runPane(owner, title, &rect, c) : -1;
    // The pane has ended by now, so nothing uses the chooser any more; this also writes the last
    // tab to `position` and saves a changed tree.
    PlugInChooser_Destroy(c);
    return result == IDCANCEL ? 1 : 0;
}
