// The plug-in tree's explorer storage (see pluginsource.h).
#include "app/fxchain/pluginsource.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "kernel/foundation/msgbox.h"
#include "kernel/plugins/fxpackages.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

constexpr int kStripImages = 17;
constexpr int kPlugInImage = 12, kAutomatableImage = 6, kPackageImage = 16;

int CompareNoCase(const char* a, const char* b) {
    return lstrcmpiA(a, b);
}

bool IsFolder(const PlugInTreeNode* n) {
    return (n->info.flags & PIN_FOLDER) != 0;
}

// A 16 x 16 image drawn with rectangles, the mask colour (magenta) around it.
int AddDrawn(HIMAGELIST list, void (*draw)(HDC dc)) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HBRUSH mask = CreateSolidBrush(RGB(255, 0, 255));
    const RECT all{0, 0, 16, 16};
    FillRect(dc, &all, mask);
    DeleteObject(mask);
    if (draw) draw(dc);
    SelectObject(dc, old);
    const int at = ImageList_AddMasked(list, bitmap, RGB(255, 0, 255));
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return at;
}

void Box(HDC dc, int l, int t, int r, int b, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    const RECT rc{l, t, r, b};
    FillRect(dc, &rc, brush);
    DeleteObject(brush);
}

void DrawClosedFolder(HDC dc) {
    Box(dc, 1, 3, 7, 5, RGB(128, 96, 0));
    Box(dc, 1, 5, 15, 14, RGB(128, 96, 0));
    Box(dc, 2, 6, 14, 13, RGB(240, 200, 80));
}
void DrawOpenFolder(HDC dc) {
    Box(dc, 1, 3, 7, 5, RGB(128, 96, 0));
    Box(dc, 1, 5, 15, 14, RGB(128, 96, 0));
    Box(dc, 2, 6, 14, 13, RGB(255, 230, 140));
    Box(dc, 4, 9, 15, 14, RGB(240, 200, 80));
}
void DrawPlugIn(HDC dc) {
    Box(dc, 2, 2, 14, 14, RGB(0, 64, 128));
    Box(dc, 4, 4, 12, 12, RGB(96, 160, 224));
}
void DrawAutomatable(HDC dc) {
    DrawPlugIn(dc);
    Box(dc, 4, 9, 12, 11, RGB(255, 128, 0));
}
void DrawPackage(HDC dc) {
    Box(dc, 1, 4, 15, 14, RGB(96, 64, 32));
    Box(dc, 2, 5, 14, 13, RGB(200, 160, 96));
    Box(dc, 7, 4, 9, 14, RGB(96, 64, 32));
}

// The storage object.
class PlugInSource final : public IKwExplorerStorage {
public:
    explicit PlugInSource(PlugInSourceOwner* owner) : owner_(owner) { MakeImages(); }
    ~PlugInSource() {
        if (images_) ImageList_Destroy(images_);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (!IsEqualGUID(iid, IID_IKwExplorerStorage)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++count_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = --count_;
        if (left <= 0) {
            delete this;
            return 0;
        }
        return ULONG(left);
    }
    HRESULT STDMETHODCALLTYPE OnMessage(ExplorerMessage* m) override;

    PlugInImages images{};

    BOOL MakeItem(PlugInTreeNode* node, ExplorerItem* out) const {
        if (!node || !out || (node->info.flags & PIN_HIDDEN)) return FALSE;
        *out = ExplorerItem{};
        const DWORD f = node->info.flags;
        out->node = node;
        if (f & PIN_FOLDER) {
            out->flags |= kExpItemFolder;
            if (std::any_of(node->children.begin(), node->children.end(), IsFolder)) out->flags |= kExpItemHasSubfolders;
            out->closedImage = images.closedFolder;
            out->openImage = images.openFolder;
        } else {
            const int image = (f & PIN_PACKAGE)       ? images.package
                              : (f & PIN_AUTOMATABLE) ? images.automatable
                                                      : images.plugIn;
            out->closedImage = out->openImage = image;
        }
        if (!(f & PIN_DROPTARGET)) out->flags |= kExpItemNoDrop;
        if ((f & PIN_FIXED) || !(f & (PIN_FOLDER | PIN_PACKAGE))) out->flags |= kExpItemNoDelete;
        if (f & PIN_FIXED) out->flags |= kExpItemNoRename;
        std::snprintf(out->name, sizeof out->name, "%s", node->info.name);
        out->nameSize = WORD(std::strlen(out->name) + 1);
        return TRUE;
    }

private:
    void MakeImages() {
        // No system small-icon list here: our own list, the folders first, then the strip.
        images_ = ImageList_Create(16, 16, ILC_MASK | ILC_COLOR24, 0, 4);
        if (!images_) return;
        const int base = ImageList_GetImageCount(images_);
        images.closedFolder = AddDrawn(images_, DrawClosedFolder);
        images.openFolder = AddDrawn(images_, DrawOpenFolder);
        const int n = base + 2;
        for (int i = 0; i < kStripImages; ++i)
            AddDrawn(images_, i == kPlugInImage        ? DrawPlugIn
                              : i == kAutomatableImage ? DrawAutomatable
                              : i == kPackageImage     ? DrawPackage
                                                       : nullptr);
        ImageList_SetBkColor(images_, CLR_NONE);
        images.plugIn = n + kPlugInImage;
        images.automatable = n + kAutomatableImage;
        images.package = n + kPackageImage;
    }

    // A path of names from the view root, joined by "\": the view root's name exactly, the
    // others among the children ignoring case.
    PlugInTreeNode* Resolve(const char* path) const {
        PlugInTreeNode* node = owner_->viewRoot;
        if (!path || !node) return nullptr;
        std::string rest = path;
        size_t cut = rest.find('\\');
        if (rest.substr(0, cut) != node->info.name) return nullptr;
        while (cut != std::string::npos) {
            rest = rest.substr(cut + 1);
            cut = rest.find('\\');
            const std::string name = rest.substr(0, cut);
            if (name.empty()) continue;
            PlugInTreeNode* next = nullptr;
            for (PlugInTreeNode* c : node->children)
                if (CompareNoCase(c->info.name, name.c_str()) == 0) {
                    next = c;
                    break;
                }
            if (!next) return nullptr;
            node = next;
        }
        return node;
    }

    void Changed(bool names) {
        owner_->treeChanged = TRUE;
        if (owner_->window) PostMessageA(owner_->window, WM_COMMAND, kChooserCmdRefresh, 0);
        if (names && owner_->namesChanged) owner_->namesChanged(owner_->context);
    }

    HRESULT List(ExplorerMessage* m);
    HRESULT Rename(ExplorerMessage* m);
    HRESULT Drop(ExplorerMessage* m);

    PlugInSourceOwner* owner_;
    HIMAGELIST images_ = nullptr;
    std::atomic<LONG> count_{0};
};

HRESULT PlugInSource::List(ExplorerMessage* m) {
    if (!m->items) return E_POINTER;
    m->items->clear();
    ExplorerItem item{};
    if (!m->folder) {
        if (MakeItem(owner_->viewRoot, &item)) m->items->push_back(item);
        return S_OK;
    }
    std::vector<PlugInTreeNode*> shown;
    for (PlugInTreeNode* c : m->folder->children)
        if (!(c->info.flags & PIN_HIDDEN)) shown.push_back(c);
    std::stable_sort(shown.begin(), shown.end(), [](const PlugInTreeNode* a, const PlugInTreeNode* b) {
        if (IsFolder(a) != IsFolder(b)) return IsFolder(a);
        return CompareNoCase(a->info.name, b->info.name) < 0;
    });
    try {
        for (PlugInTreeNode* c : shown)
            if (MakeItem(c, &item)) m->items->push_back(item);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT PlugInSource::Rename(ExplorerMessage* m) {
    PlugInTreeNode* node = Resolve(m->path);
    if (!node || !m->text) return E_INVALIDARG;
    const char* slash = std::strrchr(m->text, '\\');
    const std::string name = slash ? slash + 1 : m->text;
    if (name.empty() || name.find_first_of("\\\n:;") != std::string::npos) return S_OK;  // ignored
    if (node->info.flags & PIN_FIXED) return E_ACCESSDENIED;
    PlugInTreeNode* parent = PlugInTree_FindParent(owner_->root, node);
    if (parent)
        for (PlugInTreeNode* c : parent->children)
            if (c != node && CompareNoCase(c->info.name, name.c_str()) == 0) return S_OK;  // ignored
    HRESULT hr = S_OK;
    if (node->info.flags & PIN_PACKAGE) {
        tKWFXPACKAGEINFO info{};
        hr = FXPackage_GetPackageInfo(node->info.classId, &info);
        if (SUCCEEDED(hr)) {
            std::snprintf(info.Name, sizeof info.Name, "%s", name.c_str());
            hr = FXPackage_RenamePackage(&info);
        }
    }
    // A plug-in entry: the kernel's list name, and with it every entry of the plug-in.
    if (SUCCEEDED(hr)) hr = PlugInTree_Rename(owner_->root, node, name.c_str());
    if (FAILED(hr)) return hr;
    if (m->items && !m->items->empty()) MakeItem(node, &m->items->front());
    Changed(true);
    return S_OK;
}

HRESULT PlugInSource::Drop(ExplorerMessage* m) {
    if (!m->folder || !m->items) return E_POINTER;
    for (const ExplorerItem& item : *m->items)
        if (!PlugInTree_CanMove(owner_->root, m->folder, item.node)) return E_FAIL;
    bool moved = false, skipped = false;
    for (const ExplorerItem& item : *m->items) {
        const bool taken = std::any_of(m->folder->children.begin(), m->folder->children.end(), [&](PlugInTreeNode* c) {
            return CompareNoCase(c->info.name, item.node->info.name) == 0;
        });
        if (taken) {
            skipped = true;
            continue;
        }
        if (SUCCEEDED(PlugInTree_MoveNode(owner_->root, m->folder, item.node))) moved = true;
    }
    if (moved) Changed(false);
    if (skipped)
        KwMsgBox(owner_->window, MB_ICONSTOP, "%s",
                 "One or more items were not moved because they had names that already existed in the destination "
                 "folder.");
    return S_OK;
}

HRESULT PlugInSource::OnMessage(ExplorerMessage* m) {
    if (!m) return E_POINTER;
    switch (m->code) {
        case kExpAskCapability:
        case kExpAskCapability2:
        case kExpAskCapability3:
            m->result = 1;
            return S_OK;
        case kExpAskNo:
        case kExpAskNo2:
            m->result = 0;
            return S_OK;
        case kExpListFolder:
            return List(m);
        case kExpCopyText:
            if (!m->text || !m->path) return E_POINTER;
            std::snprintf(m->text, kPlugInNodeNameMax, "%s", m->path);
            return S_OK;
        case kExpImageList:
            m->imageList = images_;
            return S_OK;
        case kExpRename:
            return Rename(m);
        case kExpDelete: {
            if (!m->items) return E_POINTER;
            HRESULT hr = S_OK;
            for (const ExplorerItem& item : *m->items) {
                hr = PlugInTree_DeleteItem(owner_->root, item.node);
                if (FAILED(hr)) break;
                owner_->treeChanged = TRUE;
            }
            return hr;
        }
        case kExpNewFolder: {
            PlugInTreeNode* parent = Resolve(m->path);
            if (!parent || !(parent->info.flags & PIN_DROPTARGET)) return E_INVALIDARG;
            PlugInTreeNode* folder = PlugInTree_NewFolder(parent);
            if (!folder) return E_OUTOFMEMORY;
            owner_->treeChanged = TRUE;
            ExplorerItem item{};
            if (m->items && MakeItem(folder, &item)) m->items->push_back(item);
            return S_OK;
        }
        case kExpDrop:
            return Drop(m);
        case kExpCanDrop: {
            bool all = m->folder && m->items;
            if (all)
                for (const ExplorerItem& item : *m->items)
                    all = all && PlugInTree_CanMove(owner_->root, m->folder, item.node);
            m->result = all ? 1 : 0;
            return S_OK;
        }
        default:
            return E_NOTIMPL;
    }
}

}  // namespace

IKwExplorerStorage* PlugInSource_Create(PlugInSourceOwner* owner) {
    if (!owner) return nullptr;
    return new (std::nothrow) PlugInSource(owner);
}

PlugInImages PlugInSource_Images(IKwExplorerStorage* source) {
    return source ? static_cast<PlugInSource*>(source)->images : PlugInImages{};
}

HRESULT PlugInChooser_OnStorageMessage(IKwExplorerStorage* source, ExplorerMessage* message) {
    return source ? source->OnMessage(message) : E_POINTER;
}

BOOL PlugInSource_MakeItem(IKwExplorerStorage* source, PlugInTreeNode* node, ExplorerItem* out) {
    return source ? static_cast<PlugInSource*>(source)->MakeItem(node, out) : FALSE;
}
