// Drag and drop of files from outside the program: drop blocks (DROPFILES in global memory)
// and their readers, the file data object, drop target registration per window, and the
// delivery of a drag's phases to the window under the point (an OLE drop target, or
// WM_DROPFILES for a window that only accepts files). The back ends feed it: SDL's file drops
// and the headless injection of platform/winsys.h.
// Load: a few calls per drag, on the UI thread.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/oleidl.h"
#include "platform/src/win_internal.h"
#include "platform/text.h"
#include "platform/winsys.h"

extern "C" {
const IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDropTarget = {0x00000122, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}

namespace {

// Blocks built here put the first name right after this header, and the readers give up on a block
// smaller than it.
constexpr UINT kDropHeader = sizeof(DROPFILES);

// The names of a locked drop block, each checked against the block's size: a name that runs
// past the end ends the list.
std::vector<std::string> DropNames(HDROP drop) {
    std::vector<std::string> names;
    // A null handle counts as size 0, so it leaves at the header check with an empty list.
    const SIZE_T size = drop ? GlobalSize(drop) : 0;
    if (size < kDropHeader) return names;
    auto* base = static_cast<const BYTE*>(GlobalLock(drop));
    if (!base) return names;
    DROPFILES head;
    std::memcpy(&head, base, sizeof head);
    // pFiles is the byte offset of the first name from the start of the block. It comes from the
    // block itself, so both loops compare it with size before they read.
    SIZE_T at = head.pFiles;
    if (!head.fWide) {
        // For "a\0bc\0\0" this yields "a" at offset 0 and "bc" at offset 2, then stops on the zero
        // at offset 5 that ends the list.
        while (at < size && base[at]) {
            const void* end = std::memchr(base + at, 0, size - at);
            if (!end) break;
            const SIZE_T n = static_cast<const BYTE*>(end) - (base + at);
            names.emplace_back(reinterpret_cast<const char*>(base + at), n);
            at += n + 1;
        }
    } else {
        for (;;) {
            std::u16string wide;
            bool ended = false;
            // A wide character takes two bytes, so both must lie inside the block; an odd byte at
            // the end is ignored.
            while (at + 1 < size) {
                char16_t ch;
                std::memcpy(&ch, base + at, 2);
                at += 2;
                if (!ch) {
                    ended = true;
                    break;
                }
                wide.push_back(ch);
            }
            // An empty name is the end of the list. A name cut off by the end of the block is
            // dropped with it.
            if (!ended || wide.empty()) break;
            // The first call only measures. The length is passed explicitly, so no terminator is
            // counted and the name gets exactly the converted bytes. A name that fails to convert
            // is added empty, which keeps the indexes of the names after it.
            const int need = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.c_str()),
                                                 static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
            std::string name(static_cast<size_t>(need > 0 ? need : 0), '\0');
            if (need > 0)
                WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.c_str()), static_cast<int>(wide.size()),
                                    name.data(), need, nullptr, nullptr);
            names.push_back(std::move(name));
        }
    }
    GlobalUnlock(drop);
    return names;
}

// The data object of a file drag: CF_HDROP in global memory, a fresh block per request.
class FileDataObject final : public IDataObject {
public:
    explicit FileDataObject(std::vector<std::string> names) : names_(std::move(names)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IDataObject)) return E_NOINTERFACE;
        *object = static_cast<IDataObject*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        // The destructor is private, so the object ends here. The count was copied to a local
        // first, because refs_ is gone after the delete.
        if (!left) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (!format || !medium) return E_INVALIDARG;
        // The same test as QueryGetData, so a refused format gives the same code in both, and the
        // medium is left untouched.
        const HRESULT ok = QueryGetData(format);
        if (ok != S_OK) return ok;
        std::vector<const char*> list;
        for (const std::string& n : names_) list.push_back(n.c_str());
        HDROP block = DragCreateDropBlock(list.data(), static_cast<UINT>(list.size()), POINT{0, 0}, FALSE);
        if (!block) return E_OUTOFMEMORY;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block;
        // With no release object the receiver owns the block: ReleaseStgMedium then frees it with
        // GlobalFree.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        if (!format) return E_INVALIDARG;
        if (format->cfFormat != CF_HDROP) return DV_E_FORMATETC;
        // tymed is a bit mask, so a request that names global memory among other media is
        // accepted.
        if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        if (out) out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IUnknown*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IUnknown**) override { return E_NOTIMPL; }

private:
    ~FileDataObject() = default;
    // Starts at 1: the creator holds the first reference and has to release it.
    std::atomic<ULONG> refs_{1};
    std::vector<std::string> names_;
};

std::mutex g_targetsLock;
// An entry holds one reference to its target, taken by RegisterDragDrop and given back by
// RevokeDragDrop or by the removal of a stale entry in TargetAt.
std::map<HWND, IDropTarget*> g_targets;

// The drop target of the window or its nearest ancestor that has one (a stale entry of a
// window that died unrevoked is dropped), with a reference for the caller.
IDropTarget* TargetAt(HWND hwnd, HWND* owner) {
    std::lock_guard<std::mutex> lock(g_targetsLock);
    for (HWND w = hwnd; w; w = GetParent(w)) {
        auto it = g_targets.find(w);
        if (it == g_targets.end()) continue;
        if (!IsWindow(w)) {
            it->second->Release();
            g_targets.erase(it);
            continue;
        }
        // Taken while the lock is still held; otherwise a revoke on another thread could drop the
        // last reference before the caller has its own.
        it->second->AddRef();
        *owner = w;
        return it->second;
    }
    return nullptr;
}

// The window that takes files the old way: the window under the point or an ancestor with
// WS_EX_ACCEPTFILES.
HWND AcceptingWindow(HWND hwnd) {
    for (HWND w = hwnd; w; w = GetParent(w))
        if (static_cast<DWORD>(GetWindowLongA(w, GWL_EXSTYLE)) & WS_EX_ACCEPTFILES) return w;
    return nullptr;
}

// One drag from outside at a time: the target it is over and the data it carries.
struct OutsideDrag {
    // Holds its own reference, apart from the one in g_targets, so the target outlives a revoke
    // during the drag.
    IDropTarget* target = nullptr;
    HWND owner = nullptr;
    // Also the mark of a drag in progress: while it is null, phases other than an enter do
    // nothing.
    IDataObject* data = nullptr;
    std::vector<std::string> files;
};
OutsideDrag g_drag;

// The fields are cleared before the target is called, so a DragLeave that comes back through
// RevokeDragDrop finds no current target and does not end it twice. tellLeave is false when
// DragEnter failed, since that target never took the drag.
void EndTarget(bool tellLeave) {
    if (!g_drag.target) return;
    IDropTarget* t = g_drag.target;
    g_drag.target = nullptr;
    g_drag.owner = nullptr;
    if (tellLeave) t->DragLeave();
    t->Release();
}

// The target is told to leave before the data it was offered is released. With no drag in progress
// this changes nothing.
void EndDrag() {
    EndTarget(true);
    if (g_drag.data) g_drag.data->Release();
    g_drag.data = nullptr;
    g_drag.files.clear();
}

}  // namespace

HDROP DragCreateDropBlock(const char* const* names, UINT count, POINT point, BOOL nonClient) {
    // The header, each name with its terminator, and one more zero that ends the list: "a" and
    // "bc" need the header plus 1 + 2 + 3 = 6 bytes.
    SIZE_T bytes = kDropHeader + 1;
    for (UINT i = 0; i < count; ++i) bytes += std::strlen(names[i]) + 1;
    // GHND zero-fills the block, so the zero that ends the list is already there and is not
    // written below.
    HGLOBAL block = GlobalAlloc(GHND, bytes);
    if (!block) return nullptr;
    auto* base = static_cast<BYTE*>(GlobalLock(block));
    DROPFILES head{};
    head.pFiles = kDropHeader;
    head.pt = point;
    head.fNC = nonClient;
    head.fWide = FALSE;
    std::memcpy(base, &head, sizeof head);
    SIZE_T at = kDropHeader;
    for (UINT i = 0; i < count; ++i) {
        const SIZE_T n = std::strlen(names[i]);
        std::memcpy(base + at, names[i], n + 1);
        at += n + 1;
    }
    GlobalUnlock(block);
    return block;
}

UINT DragQueryFileA(HDROP drop, UINT index, char* buffer, UINT size) {
    const std::vector<std::string> names = DropNames(drop);
    // This index asks for the number of names; a null buffer further down asks for a name's length
    // without its terminator.
    if (index == 0xFFFFFFFFu) return static_cast<UINT>(names.size());
    if (index >= names.size()) return 0;
    const std::string& name = names[index];
    if (!buffer) return static_cast<UINT>(name.size());
    // With size 0 the size - 1 below would wrap to the largest UINT.
    if (!size) return 0;
    // Room is kept for the terminator: "a.txt" into a buffer of 4 copies "a.t" and returns 3.
    const UINT n = static_cast<UINT>(name.size() < size - 1 ? name.size() : size - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = 0;
    return n;
}

BOOL DragQueryPoint(HDROP drop, POINT* point) {
    if (!drop || !point || GlobalSize(drop) < kDropHeader) return FALSE;
    const void* base = GlobalLock(drop);
    if (!base) return FALSE;
    DROPFILES head;
    std::memcpy(&head, base, sizeof head);
    GlobalUnlock(drop);
    *point = head.pt;
    // The point is filled in either way; FALSE here says that it lies outside the client area.
    return head.fNC ? FALSE : TRUE;
}

void DragFinish(HDROP drop) {
    if (drop) GlobalFree(drop);
}

void DragAcceptFiles(HWND hwnd, BOOL accept) {
    const DWORD ex = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE));
    SetWindowLongA(hwnd, GWL_EXSTYLE, static_cast<LONG>(accept ? ex | WS_EX_ACCEPTFILES : ex & ~WS_EX_ACCEPTFILES));
}

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target) {
    if (!target) return E_INVALIDARG;
    if (!IsWindow(hwnd)) return DRAGDROP_E_INVALIDHWND;
    std::lock_guard<std::mutex> lock(g_targetsLock);
    // A second target is refused rather than swapped in, so the reference held for the first one
    // is not lost.
    if (g_targets.count(hwnd)) return DRAGDROP_E_ALREADYREGISTERED;
    target->AddRef();
    g_targets[hwnd] = target;
    return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd) {
    IDropTarget* target = nullptr;
    {
        // The lock covers only the map. DragLeave and Release below run the target's code, which
        // may call back into these functions, and this mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(g_targetsLock);
        auto it = g_targets.find(hwnd);
        if (it == g_targets.end()) return DRAGDROP_E_NOTREGISTERED;
        target = it->second;
        g_targets.erase(it);
    }
    if (g_drag.target == target) EndTarget(true);
    target->Release();
    return S_OK;
}

void ReleaseStgMedium(STGMEDIUM* medium) {
    if (!medium) return;
    if (medium->pUnkForRelease) {
        medium->pUnkForRelease->Release();
    } else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal) {
        GlobalFree(medium->hGlobal);
    } else if (medium->tymed == TYMED_ISTREAM && medium->pstm) {
        medium->pstm->Release();
    }
    // The record is reset so that releasing it a second time finds nothing left to free.
    medium->tymed = TYMED_NULL;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

IDataObject* DragCreateFileDataObject(const char* const* names, UINT count) {
    std::vector<std::string> list;
    for (UINT i = 0; i < count; ++i) list.emplace_back(names[i]);
    // A failed allocation gives null, which WinInjectFileDrag takes as a drag that did not start.
    return new (std::nothrow) FileDataObject(std::move(list));
}

namespace kwplat {

DWORD WinInjectFileDrag(int phase, const std::vector<std::string>& files, int x, int y, DWORD keys) {
    const POINT pt{x, y};
    const POINTL ptl{x, y};
    if (phase == kFileDragEnter) {
        // An enter that follows an unfinished drag first ends the older one.
        EndDrag();
        g_drag.files = files;
        std::vector<const char*> list;
        for (const std::string& f : files) list.push_back(f.c_str());
        g_drag.data = DragCreateFileDataObject(list.data(), static_cast<UINT>(list.size()));
        if (!g_drag.data) return DROPEFFECT_NONE;
        // An enter goes on as the first move, so a target gets DragEnter and then DragOver from
        // the same call.
        phase = kFileDragOver;
    }
    if (phase == kFileDragLeave) {
        EndDrag();
        return DROPEFFECT_NONE;
    }
    if (!g_drag.data) return DROPEFFECT_NONE;  // no drag in progress
    HWND under = WindowFromPoint(pt);
    HWND owner = nullptr;
    IDropTarget* target = under ? TargetAt(under, &owner) : nullptr;
    // The pointer changes when the drag moves to another target or off the last one. The old
    // target then gets its DragLeave before the new one gets DragEnter.
    if (target != g_drag.target) {
        EndTarget(true);
        if (target) {
            DWORD effect = DROPEFFECT_COPY;
            g_drag.target = target;
            g_drag.owner = owner;
            // This reference belongs to g_drag; the one that came from TargetAt is released below
            // in every case.
            target->AddRef();
            // After a failed DragEnter no target is current, so the next move over it tries
            // DragEnter again.
            if (FAILED(target->DragEnter(g_drag.data, keys, ptl, &effect))) EndTarget(false);
        }
    }
    if (target) target->Release();
    DWORD effect = DROPEFFECT_NONE;
    if (phase == kFileDragOver) {
        if (g_drag.target) {
            effect = DROPEFFECT_COPY;
            if (FAILED(g_drag.target->DragOver(keys, ptl, &effect))) effect = DROPEFFECT_NONE;
        } else if (under && AcceptingWindow(under)) {
            effect = DROPEFFECT_COPY;
        }
        return effect;
    }
    // The drop.
    if (g_drag.target) {
        // The reference moves from g_drag to t, so the EndDrag at the end sends no DragLeave after
        // the Drop.
        IDropTarget* t = g_drag.target;
        g_drag.target = nullptr;  // Drop ends the target's drag itself
        g_drag.owner = nullptr;
        effect = DROPEFFECT_COPY;
        if (FAILED(t->Drop(g_drag.data, keys, ptl, &effect))) effect = DROPEFFECT_NONE;
        t->Release();
    } else if (HWND accepting = under ? AcceptingWindow(under) : nullptr) {
        POINT client = pt;
        // WindowFromPoint worked in screen coordinates, while the block carries the point in the
        // receiver's client area.
        ScreenToClient(accepting, &client);
        std::vector<const char*> list;
        for (const std::string& f : g_drag.files) list.push_back(f.c_str());
        HDROP block = DragCreateDropBlock(list.data(), static_cast<UINT>(list.size()), client, FALSE);
        // Once posted, the block belongs to the receiver, which frees it with DragFinish. It is
        // freed here only when the post fails.
        if (block && PostMessageA(accepting, WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0))
            effect = DROPEFFECT_COPY;
        else if (block)
            GlobalFree(block);
    }
    EndDrag();
    return effect;
}

}  // namespace kwplat
