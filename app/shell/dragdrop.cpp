// Drag and drop routing (see dragdrop.h): the frame's OLE drop target, the routing of every
// movement and the drop to the pane under the cursor, and WM_DROPFILES.
// Load: a few calls per mouse movement during a drag; UI thread.
#include "app/shell/dragdrop.h"

#include <atomic>
#include <new>
#include <string>

#include "app/project/media/media.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/shell_services.h"
#include "app/shell/tvdrop.h"
#include "app/trackview/busrows/busrows.h"
#include "kernel/explorer/filehelpers.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/msgbox.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Takes files dragged or dropped onto the frame, turns them into an OpenList and passes each
// movement and the final drop to the pane under the cursor through a replaceable hook table. The
// OLE target and Frame_OnDropFiles both build the list with Frame_AddDroppedFiles, judge it with
// Frame_EvaluateDraggedFiles and finish in Frame_RouteDrop. The state of a drag lives in the
// FrameContext: dragPane is the pane last told of the drag, dragSourcePane says where it began,
// and dragOpenOnly says that the files hold no media. Evaluation has to come before routing
// because it sets the last two.
constexpr UINT kStrNothingOpened = 1048;
constexpr LONG kTrackViewPaneId = 99;

// Until the dock host installs its panes, the track view's main pane is the one pane.
void* TrackViewPaneFromWindow(FrameContext* c, HWND window) {
    HWND tv = c ? c->trackViewWindow : nullptr;
    if (!tv || !window) return nullptr;
    // IsChild accepts descendants at any depth, so a point over a control nested in the track view
    // still counts as its pane.
    return window == tv || IsChild(tv, window) ? static_cast<void*>(tv) : nullptr;
}
LONG TrackViewPaneId(void*) {
    return kTrackViewPaneId;
}
LONG_PTR TrackViewPaneDrag(void* pane, OpenList* list, int x, int y, int code, BOOL* has) {
    *has = TRUE;
    // The track view pane is the main view's window.
    TrackViewWnd* view = TrackView_GetMainView();
    return TvDrop_OnDrop(view && view->hwnd == static_cast<HWND>(pane) ? view : nullptr, list, x, y, code);
}
constexpr FramePaneHooks kTrackViewOnly = {TrackViewPaneFromWindow, TrackViewPaneId, TrackViewPaneDrag};
// Not set to null by Frame_SetPaneHooks. Only the drag entry is tested before use; paneFromWindow
// and paneId are called directly, so an installed table must fill both.
const FramePaneHooks* g_paneHooks = &kTrackViewOnly;

// The answer has two parts: the return value, and has, which tells whether a pane's drag routine
// dealt with the call. Callers that don't need has may pass null.
LONG_PTR PaneDrag(void* pane, OpenList* list, int x, int y, int code, BOOL* has) {
    BOOL dummy = FALSE;
    if (!has) has = &dummy;
    *has = FALSE;
    if (!pane || !g_paneHooks->drag) return 0;
    return g_paneHooks->drag(pane, list, x, y, code, has);
}

// The pane under a screen point; none over the frame itself or outside the program.
void* PaneAt(FrameContext* c, int x, int y, HWND* window) {
    HWND w = WindowFromPoint(POINT{x, y});
    if (window) *window = w;
    if (!w || w == c->frame) return nullptr;
    return g_paneHooks->paneFromWindow(c, w);
}

// dragPane is cleared before the hook runs, so a routing call made from inside the hook finds no
// pane to leave a second time.
void TellLeave(FrameContext* c) {
    if (!c->dragPane) return;
    void* pane = c->dragPane;
    c->dragPane = nullptr;
    PaneDrag(pane, nullptr, -1, -1, kPaneDragLeave, nullptr);
}

// Prefers the text of the loaded language and falls back to the program's own string when no
// language is loaded or its entry is missing or empty.
const char* ShellString(UINT id) {
    const char* s = g_app.lang ? KwGetString(g_app.lang, id) : nullptr;
    return s && *s ? s : App_GetString(id);
}

// The frame's OLE drop target, in a zeroed global-heap block: the frame owns it and deletes it
// when it is destroyed, so its count never frees it.
class FrameDropTarget final : public IDropTarget {
public:
    explicit FrameDropTarget(FrameContext* c) : context_(c) {}
    ~FrameDropTarget() {
        if (data_) data_->Release();
        OpenList_Free(list_);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualGUID(riid, IID_IDropTarget)) return E_NOINTERFACE;
        *object = static_cast<IDropTarget*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        const ULONG n = ++refs_;
        return n < 2 ? 2 : n;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        // From the starting count of 1 this reaches 0 and reports 1. The number is only
        // informative; the memory goes in Frame_RevokeDropTarget.
        const ULONG n = --refs_;
        return n < 1 ? 1 : n;
    }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        if (!data) return E_INVALIDARG;
        // The new object is referenced before the old one is released, so entering again with the
        // same object can't destroy it in between.
        data->AddRef();
        if (data_) data_->Release();
        data_ = data;
        OpenList_Free(list_);
        list_ = nullptr;
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        const HRESULT got = data->GetData(&format, &medium);
        if (FAILED(got)) return got;
        HRESULT built = S_OK;
        if (medium.tymed == TYMED_HGLOBAL) built = Frame_AddDroppedFiles(&list_, medium.hGlobal);
        ReleaseStgMedium(&medium);
        // When an add fails after some names were taken, the drag goes on with the names already
        // in the list.
        if (FAILED(built) && !list_) return E_OUTOFMEMORY;
        // list_ is kept only for an accepted drag. DragOver, DragLeave and Drop all read a
        // non-null list_ as permission to route.
        if (list_ && Frame_EvaluateDraggedFiles(context_, list_, kDragSourceOutside, FALSE)) {
            if (effect) *effect = DROPEFFECT_COPY;
        } else {
            if (effect) *effect = DROPEFFECT_NONE;
            OpenList_Free(list_);
            list_ = nullptr;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL point, DWORD* effect) override {
        if (!data_) return E_INVALIDARG;
        DWORD answer = DROPEFFECT_NONE;
        // Every routed cursor but kCursorNo becomes a copy effect, kCursorOpenOnly included.
        if (list_ && Frame_RouteDragOver(context_, list_, point.x, point.y) != kCursorNo) answer = DROPEFFECT_COPY;
        if (effect) *effect = answer;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override {
        // DragOver routes only with a list, so without one this target has told no pane of the
        // drag and there is none to leave.
        if (list_) {
            TellLeave(context_);
            context_->dragSourcePane = 0;
            OpenList_Free(list_);
            list_ = nullptr;
        }
        if (data_) data_->Release();
        data_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override {
        // A drop of another object than the one that entered ends the old drag first; the block
        // below then enters with the new object to build its list.
        if (data_ && data_ != data) DragLeave();
        HRESULT result = S_OK;
        if (!data_) {
            if (!data) return S_OK;
            result = DragEnter(data, keys, point, effect);
            if (!data_) return result;
        }
        if (list_) Frame_RouteDrop(context_, list_, point.x, point.y, (keys & MK_RBUTTON) ? TRUE : FALSE);
        // Used as cleanup here. Frame_RouteDrop has already cleared dragPane, so the pane that got
        // the drop is not sent a leave as well.
        DragLeave();
        return result;
    }

private:
    std::atomic<ULONG> refs_{1};
    FrameContext* context_;
    IDataObject* data_ = nullptr;
    OpenList* list_ = nullptr;
};

}  // namespace

void Frame_SetPaneHooks(const FramePaneHooks* hooks) {
    g_paneHooks = hooks ? hooks : &kTrackViewOnly;
}
KW_INSTALL_TABLE("frame's panes", g_paneHooks);

const FramePaneHooks* Frame_GetPaneHooks() {
    return g_paneHooks;
}

const FramePaneHooks* Frame_TrackViewPaneHooks() {
    return &kTrackViewOnly;
}

HRESULT Frame_AddDroppedFiles(OpenList** list, HGLOBAL block) {
    if (!list) return E_POINTER;
    // The lock only tests that the block is usable and is given back at once; the names are read
    // through DragQueryFileA.
    if (!block || !GlobalLock(block)) return E_UNEXPECTED;
    GlobalUnlock(block);
    const UINT count = DragQueryFileA(block, 0xFFFFFFFFu, nullptr, 0);
    HRESULT last = 1;
    for (UINT i = 0; i < count; ++i) {
        // Whole names, however long: the block's names are not cut to a fixed buffer.
        std::string name(DragQueryFileA(block, i, nullptr, 0) + 1, '\0');
        DragQueryFileA(block, i, name.data(), static_cast<UINT>(name.size()));
        // Drops the room made for the terminator: a name of 12 characters is read into 13 bytes
        // and ends up 12 long.
        name.resize(std::char_traits<char>::length(name.c_str()));
        // An empty name ends the whole loop, not just this entry, and the result of the last add
        // stands.
        if (name.empty()) break;
        last = OpenList_AddFile(list, name.c_str());
        if (FAILED(last)) break;
    }
    return last;
}

LONG Frame_EvaluateDraggedFiles(FrameContext* c, OpenList* list, LONG sourcePane, BOOL offerInstall) {
    if (!c || !list) return 0;
    DWORD kinds = 0;
    OpenList_Classify(list, TRUE, &kinds, FALSE);
    for (const OpenListEntry& e : list->entries)
        if (e.result == kErrNoFileIoPlugin && offerInstall)
            if (KwShowFioInstallWizard(c->frame, Media_GetFileIOManager(), e.path, 3, 1) == 0) break;
    // A refusal returns before any drag state in the context is touched.
    if (!(kinds & kOpenKindsOpenable)) return 0;
    c->dragOpenOnly = (kinds & kOpenKindsMedia) ? FALSE : TRUE;
    c->dragSourcePane = sourcePane;
    return 1;
}

LONG_PTR Frame_RouteDragOver(FrameContext* c, OpenList* list, int x, int y) {
    HWND window = WindowFromPoint(POINT{x, y});
    if (!window) return kCursorNo;
    // Answered before a pane is looked up, so panes are not offered files that can only be opened.
    if (c->dragOpenOnly) return kCursorOpenOnly;
    if (window == c->frame) return kCursorNo;
    void* pane = g_paneHooks->paneFromWindow(c, window);
    // The old pane hears of the leave before the new one gets its first movement.
    if (c->dragPane && c->dragPane != pane) TellLeave(c);
    if (!pane) return kCursorNo;
    BOOL has = FALSE;
    const LONG_PTR cursor = PaneDrag(pane, list, x, y, kPaneDragOver, &has);
    // A pane without a drag routine, or one that clears has, is not remembered and so gets no
    // leave later.
    if (!has) return kCursorNo;
    c->dragPane = pane;
    return cursor;
}

LONG Frame_RouteDragLeave(FrameContext* c) {
    if (c->dragPane) {
        TellLeave(c);
        c->dragSourcePane = 0;
    }
    return 1;
}

LONG Frame_RouteDrop(FrameContext* c, OpenList* list, int x, int y, BOOL right) {
    void* pane = PaneAt(c, x, y, nullptr);
    if (c->dragPane && c->dragPane != pane) TellLeave(c);
    // The pane under the cursor gets the drop in place of a leave; only a different pane was told
    // to leave above.
    c->dragPane = nullptr;
    const int code = right ? kPaneDropRight : kPaneDropLeft;
    // A drag that ends in the pane it began in goes straight back to that pane and opens nothing.
    // The test for above 0 keeps out kDragSourceOutside, which is -1.
    if (pane && c->dragSourcePane > 0 && g_paneHooks->paneId(pane) == c->dragSourcePane) {
        PaneDrag(pane, list, x, y, code, nullptr);
        return 1;
    }
    if (list) {
        // Fixed order: components, then a project, then CD tracks. The list is tested for
        // emptiness between the steps, and only what is left at the end reaches the pane.
        OpenList_RegisterComponents(list, c->frame);
        if (list->entries.empty()) return 1;
        OpenList_OpenFirstProject(list, c->frame);
        if (list->entries.empty()) return 1;
        OpenList_OpenCdTracks(list, c->frame);
        if (!list->entries.empty() && !c->dragOpenOnly && pane) PaneDrag(pane, list, x, y, code, nullptr);
    }
    return 1;
}

LONG Frame_RouteInternalDrag(FrameContext* c, int x, int y) {
    void* pane = PaneAt(c, x, y, nullptr);
    if (!pane) return 0;
    const LONG_PTR took = PaneDrag(pane, nullptr, x, y, kPaneDragInternal, nullptr);
    // The pane has been called by now; over the pane where the drag began its answer is overridden
    // with 1.
    if (c->dragSourcePane > 0 && g_paneHooks->paneId(pane) == c->dragSourcePane) return 1;
    return took ? 1 : 0;
}

LRESULT Frame_OnDropFiles(FrameContext* c, HDROP drop) {
    HCURSOR cursor = SetCursor(KwLoadCursor(nullptr, IDC_WAIT));
    OpenList* list = nullptr;
    Frame_AddDroppedFiles(&list, drop);
    if (list) {
        POINT pt{};
        DragQueryPoint(drop, &pt);
        // DragQueryPoint gives client coordinates, while the routing looks windows up by screen
        // point.
        ClientToScreen(c->frame, &pt);
        const LONG accepted = Frame_EvaluateDraggedFiles(c, list, kDragSourceOutside, TRUE);
        Frame_RouteDrop(c, list, pt.x, pt.y, FALSE);
        OpenList_Free(list);
        if (!accepted) KwMsgBox(c->frame, MB_ICONEXCLAMATION, ShellString(kStrNothingOpened));
    }
    // Frees the block the system made for the message, so it must follow the last read of names
    // and point.
    DragFinish(drop);
    SetCursor(cursor);
    return 0;
}

void Frame_RegisterDropTarget(FrameContext* c) {
    if (!c || c->dropTarget) return;
    void* block = GlobalAlloc(GPTR, sizeof(FrameDropTarget));
    if (!block) return;
    // Built by placement new in a GlobalAlloc block, so it is taken down by an explicit destructor
    // call and GlobalFree, never by delete.
    auto* target = new (block) FrameDropTarget(c);
    if (FAILED(RegisterDragDrop(c->frame, target))) {
        target->~FrameDropTarget();
        GlobalFree(block);
        return;
    }
    c->dropTarget = target;
}

void Frame_RevokeDropTarget(FrameContext* c) {
    if (!c || !c->dropTarget) return;
    // OLE releases its reference to the target during this call, so the object must still exist;
    // it is destroyed only afterwards.
    RevokeDragDrop(c->frame);
    auto* target = static_cast<FrameDropTarget*>(c->dropTarget);
    c->dropTarget = nullptr;
    target->~FrameDropTarget();
    GlobalFree(target);
}
