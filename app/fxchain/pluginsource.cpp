// The plug-in tree's explorer storage (see pluginsource.h).
#include "app/fxchain/pluginsource.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "kernel/explorer/explorer.h"
#include "kernel/explorer/filehelpers.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/plugins/fxpackages.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

// Slots of the strip that follows the two folder images, numbered from 0; the package image at 16
// is therefore the last of the 17.
constexpr int kStripImages = 17;
constexpr int kPlugInImage = 12, kAutomatableImage = 6, kPackageImage = 16;

// The one name comparison of the storage, ignoring case by the user's locale: sorting, path lookup
// and name clashes all use it, so they agree on which names are equal.
int CompareNoCase(const char* a, const char* b) {
    return lstrcmpiA(a, b);
}

bool IsFolder(const PlugInTreeNode* n) {
    return (n->info.flags & PIN_FOLDER) != 0;
}

// A 16 x 16 image drawn with rectangles, the mask colour (magenta) around it.
int AddDrawn(HIMAGELIST list, void (*draw)(HDC dc)) {
    // The bitmap is made compatible with the screen, not with the memory DC: a new memory DC holds
    // a one-pixel monochrome bitmap, and a bitmap compatible with that would have no colours.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HBRUSH mask = CreateSolidBrush(RGB(255, 0, 255));
    const RECT all{0, 0, 16, 16};
    FillRect(dc, &all, mask);
    DeleteObject(mask);
    // Without a draw function the image stays all mask colour, so it is fully transparent but
    // still takes up its index.
    if (draw) draw(dc);
    // The bitmap must be out of the DC before the image list reads it and before it is deleted.
    SelectObject(dc, old);
    // The image list copies the pixels, so the bitmap can go right after; the result is the new
    // image's index, or -1 on failure.
    const int at = ImageList_AddMasked(list, bitmap, RGB(255, 0, 255));
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return at;
}

// The right and bottom edges are left out, as FillRect does: 1, 3, 7, 5 fills columns 1 to 6 and
// rows 3 and 4.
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
    // The plain plug-in image with a bar across its middle, so the two stay alike when the plain
    // one is changed.
    DrawPlugIn(dc);
    Box(dc, 4, 9, 12, 11, RGB(255, 128, 0));
}
void DrawPackage(HDC dc) {
    Box(dc, 1, 4, 15, 14, RGB(96, 64, 32));
    Box(dc, 2, 5, 14, 13, RGB(200, 160, 96));
    Box(dc, 7, 4, 9, 14, RGB(96, 64, 32));
}

// The storage object.
class PlugInSource final : public IExpStorage {
public:
    // The owner is borrowed: the storage reads its tree pointers afresh at each request and writes
    // its changed mark, so the owner has to outlive the last reference.
    explicit PlugInSource(PlugInSourceOwner* owner) : owner_(owner) { MakeImages(); }
    ~PlugInSource() {
        // Handles given out for EXPMSG_GETIMAGELIST are this same list and die with it; whoever
        // needs the images longer needs a duplicate.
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
        // The count is kept in a local because no member may be read after the delete. A new
        // object starts at 0, so a Release without any AddRef gives -1 and also deletes it.
        const LONG left = --count_;
        if (left <= 0) {
            delete this;
            return 0;
        }
        return ULONG(left);
    }
    HRESULT STDMETHODCALLTYPE Message(_EXPMSG* m) override;

    PlugInImages images{};

    // Works out the explorer flags and both images from the node's own flags. Each output may be
    // null; for a null or hidden node nothing is written.
    BOOL Flags(PlugInTreeNode* node, DWORD* flags, int* image, int* openImage) const {
        if (!node || (node->info.flags & PIN_HIDDEN)) return FALSE;
        const DWORD f = node->info.flags;
        DWORD out = 0;
        int closed, open;
        if (f & PIN_FOLDER) {
            out |= EXPITEM_CONTAINER;
            // Only subfolders count as children here: a folder holding nothing but plug-ins is a
            // container without this flag.
            if (std::any_of(node->children.begin(), node->children.end(), IsFolder)) out |= EXPITEM_HASCHILDREN;
            closed = images.closedFolder;
            open = images.openFolder;
        } else {
            // The package bit is tested first, so an entry with both bits shows the package image.
            // Entries have one image for both states.
            closed = open = (f & PIN_PACKAGE)       ? images.package
                            : (f & PIN_AUTOMATABLE) ? images.automatable
                                                    : images.plugIn;
        }
        // A fixed drop-target folder gets NODELETE and NORENAME but may take new folders; a user
        // folder gets none of the three restrictions; a plain plug-in entry gets NONEWFOLDER and
        // NODELETE and can still be renamed.
        if (!(f & PIN_DROPTARGET)) out |= EXPITEM_NONEWFOLDER;
        // Plug-in entries are neither folder nor package and so cannot be deleted, in step with
        // PlugInTree_DeleteItem, which refuses them.
        if ((f & PIN_FIXED) || !(f & (PIN_FOLDER | PIN_PACKAGE))) out |= EXPITEM_NODELETE;
        if (f & PIN_FIXED) out |= EXPITEM_NORENAME;
        if (flags) *flags = out;
        if (image) *image = closed;
        if (openImage) *openImage = open;
        return TRUE;
    }
    HRESULT Append(PlugInTreeNode* node, tKWLIST* list) const {
        DWORD flags = 0;
        int closed = 0, open = 0;
        if (!list) return E_POINTER;
        // S_FALSE is a success code: callers testing with FAILED pass over a hidden node and go
        // on.
        if (!Flags(node, &flags, &closed, &open)) return S_FALSE;
        return ExpItem_Append(list, flags, closed, open, PlugInSource_Node(node), node->info.name, nullptr, nullptr);
    }

private:
    void MakeImages() {
        // No system small-icon list here: our own list, the folders first, then the strip.
        images_ = ImageList_Create(16, 16, ILC_MASK | ILC_COLOR24, 0, 4);
        // Without a list the indexes in `images` stay 0 and the destructor has nothing to destroy.
        if (!images_) return;
        const int base = ImageList_GetImageCount(images_);
        images.closedFolder = AddDrawn(images_, DrawClosedFolder);
        images.openFolder = AddDrawn(images_, DrawOpenFolder);
        // The index of the strip's slot 0. The new list is empty, so base is 0, the folders take 0
        // and 1, and n is 2.
        const int n = base + 2;
        // The unused slots are added as blank images, since the indexes below are plain offsets
        // from n and hold only when each slot exists.
        for (int i = 0; i < kStripImages; ++i)
            AddDrawn(images_, i == kPlugInImage        ? DrawPlugIn
                              : i == kAutomatableImage ? DrawAutomatable
                              : i == kPackageImage     ? DrawPackage
                                                       : nullptr);
        ImageList_SetBkColor(images_, CLR_NONE);
        // With n at 2 the plug-in image is 14, the automatable one 8 and the package one 18.
        images.plugIn = n + kPlugInImage;
        images.automatable = n + kAutomatableImage;
        images.package = n + kPackageImage;
    }

    // A path of names from the view root, joined by "\": the view root's name exactly, the
    // others among the children ignoring case.
    PlugInTreeNode* Resolve(const char* path) const {
        // Walks down one name at a time: "Root\A\B" checks "Root" against the view root, then
        // looks for "A" among its children and "B" among those of "A". One unknown name makes the
        // whole path fail.
        PlugInTreeNode* node = owner_->viewRoot;
        if (!path || !node) return nullptr;
        std::string rest = path;
        size_t cut = rest.find('\\');
        if (rest.substr(0, cut) != node->info.name) return nullptr;
        while (cut != std::string::npos) {
            rest = rest.substr(cut + 1);
            cut = rest.find('\\');
            const std::string name = rest.substr(0, cut);
            // Empty parts are skipped, so a trailing or doubled backslash leads to the same node.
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

    static PlugInTreeNode* NodeAt(tKWLIST* list, LONG_PTR index) {
        // The range test comes before the cast: an index wider than 31 bits would be cut by LONG
        // and could pick some other item.
        const ExpItem* item = index >= 0 && index <= 0x7FFFFFFF ? ExpItem_At(list, LONG(index)) : nullptr;
        return item ? PlugInSource_TreeNode(item->node) : nullptr;
    }

    void Changed(bool names) {
        owner_->treeChanged = TRUE;
        // Posted, not sent: the refresh runs from the message queue later, after the explorer
        // request that caused it has had the chance to finish.
        if (owner_->window) PostMessageA(owner_->window, WM_COMMAND, kChooserCmdRefresh, 0);
        // Only a rename passes `names`; moving items leaves the names in the chain as they are.
        if (names && owner_->namesChanged) owner_->namesChanged(owner_->context);
    }

    HRESULT List(_EXPMSG* m);
    HRESULT Rename(_EXPMSG* m);
    HRESULT Delete(_EXPMSG* m);
    HRESULT Drop(_EXPMSG* m);
    bool CanDrop(_EXPMSG* m) const;

    PlugInSourceOwner* owner_;
    HIMAGELIST images_ = nullptr;
    std::atomic<LONG> count_{0};
};

HRESULT PlugInSource::List(_EXPMSG* m) {
    auto* out = reinterpret_cast<tKWLIST*>(m->value);
    if (!out) return E_POINTER;
    // The index is both input (the folder's place in the list) and output, so it is read before it
    // is overwritten.
    const LONG_PTR index = m->index;
    m->index = 0;  // one column set
    // No list means the explorer asks for the top: the view root itself is the only item. A hidden
    // root gives S_FALSE, which is returned as S_OK with nothing appended.
    if (!m->list) {
        const HRESULT hr = Append(owner_->viewRoot, out);
        return FAILED(hr) ? hr : S_OK;
    }
    PlugInTreeNode* folder = NodeAt(m->list, index);
    if (!folder) return E_INVALIDARG;
    // A copy of the pointers is sorted, so showing a folder never changes the stored order of its
    // children.
    std::vector<PlugInTreeNode*> shown;
    try {
        for (PlugInTreeNode* c : folder->children)
            if (!(c->info.flags & PIN_HIDDEN)) shown.push_back(c);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Folders come before entries and each group goes by name ignoring case; the stable sort keeps
    // tree order between names that compare equal.
    std::stable_sort(shown.begin(), shown.end(), [](const PlugInTreeNode* a, const PlugInTreeNode* b) {
        if (IsFolder(a) != IsFolder(b)) return IsFolder(a);
        return CompareNoCase(a->info.name, b->info.name) < 0;
    });
    for (PlugInTreeNode* c : shown)
        if (FAILED(Append(c, out))) return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT PlugInSource::Rename(_EXPMSG* m) {
    // `text` is the path of the item and `buffer` its new name, which may come with a path before
    // it: of "Root\A\New" only "New" is used.
    PlugInTreeNode* node = Resolve(m->text);
    if (!node || !m->buffer) return E_INVALIDARG;
    const char* slash = std::strrchr(m->buffer, '\\');
    const std::string name = slash ? slash + 1 : m->buffer;
    if (name.empty() || name.find_first_of("\\\n:;") != std::string::npos) return S_OK;  // ignored
    if (node->info.flags & PIN_FIXED) return E_ACCESSDENIED;
    PlugInTreeNode* parent = PlugInTree_FindParent(owner_->root, node);
    // The node itself is left out of the comparison, so changing only the case of its own name
    // works. The root has no parent and so no siblings to clash with.
    if (parent)
        for (PlugInTreeNode* c : parent->children)
            if (c != node && CompareNoCase(c->info.name, name.c_str()) == 0) return S_OK;  // ignored
    HRESULT hr = S_OK;
    if (node->info.flags & PIN_PACKAGE) {
        tKWFXPACKAGEINFO info{};
        // The package's own record is read first and written back with only the name replaced.
        // When either call fails the tree keeps the old name.
        hr = FXPackage_GetPackageInfo(node->info.classId, &info);
        if (SUCCEEDED(hr)) {
            std::snprintf(info.Name, sizeof info.Name, "%s", name.c_str());
            hr = FXPackage_RenamePackage(&info);
        }
    }
    // A plug-in entry: the kernel's list name, and with it every entry of the plug-in.
    if (SUCCEEDED(hr)) hr = PlugInTree_Rename(owner_->root, node, name.c_str());
    if (FAILED(hr)) return hr;
    // The list is touched only when the index really stands for this node. The name is taken from
    // the node, since the tree may have shortened it or cut the maker's prefix.
    if (NodeAt(m->list, m->index) == node) ExpItem_Rename(m->list, LONG(m->index), node->info.name);
    Changed(true);
    return S_OK;
}

HRESULT PlugInSource::Delete(_EXPMSG* m) {
    std::vector<PlugInTreeNode*> nodes;
    // An index of 0 or more names one item; a negative one means `value` holds a list of indexes.
    // With neither, the result is E_INVALIDARG.
    if (m->index >= 0) {
        nodes.push_back(NodeAt(m->list, m->index));
    } else if (auto* indexes = reinterpret_cast<tKWLIST*>(m->value)) {
        for (LONG i = 0; i < indexes->nItems; ++i)
            nodes.push_back(NodeAt(m->list, reinterpret_cast<LONG_PTR>(KwList_Word(indexes, i))));
    }
    HRESULT hr = nodes.empty() ? E_INVALIDARG : S_OK;
    // The nodes were all looked up before the first deletion. The loop ends at the first failure,
    // and what was deleted before it stays deleted.
    for (PlugInTreeNode* n : nodes) {
        hr = n ? PlugInTree_DeleteItem(owner_->root, n) : E_INVALIDARG;
        if (FAILED(hr)) break;
        // Set after each deletion, not at the end: a later failure must not hide that the tree has
        // already changed.
        owner_->treeChanged = TRUE;
    }
    return hr;
}

bool PlugInSource::CanDrop(_EXPMSG* m) const {
    // In this message the index field carries a pointer to the target item, whereas Drop receives
    // the target's node in `value`.
    const auto* target = reinterpret_cast<const ExpItem*>(m->index);
    PlugInTreeNode* folder = target ? PlugInSource_TreeNode(target->node) : nullptr;
    if (!folder || !m->list || !m->list->nItems) return false;
    // All or nothing: one item that cannot move into the folder refuses the whole drop.
    for (LONG i = 0; i < m->list->nItems; ++i) {
        const ExpFileRecord* r = static_cast<const ExpFileRecord*>(KwList_ItemPtr(m->list, i));
        if (!PlugInTree_CanMove(owner_->root, folder, PlugInSource_TreeNode(r->node))) return false;
    }
    return true;
}

HRESULT PlugInSource::Drop(_EXPMSG* m) {
    PlugInTreeNode* folder = PlugInSource_TreeNode(reinterpret_cast<ExpNode*>(m->value));
    if (!folder || !m->list) return E_POINTER;
    std::vector<PlugInTreeNode*> items;
    for (LONG i = 0; i < m->list->nItems; ++i)
        items.push_back(PlugInSource_TreeNode(static_cast<const ExpFileRecord*>(KwList_ItemPtr(m->list, i))->node));
    // Each item is checked before the first one moves, so a refusal here leaves the tree as it
    // was.
    for (PlugInTreeNode* item : items)
        if (!item || !PlugInTree_CanMove(owner_->root, folder, item)) return E_FAIL;
    bool moved = false, skipped = false;
    for (PlugInTreeNode* item : items) {
        // Tested against the folder as it is now, with items moved earlier in this loop: of two
        // dragged items both called "Reverb" the first moves and the second is skipped.
        const bool taken = std::any_of(folder->children.begin(), folder->children.end(), [&](PlugInTreeNode* c) {
            return CompareNoCase(c->info.name, item->info.name) == 0;
        });
        if (taken) {
            skipped = true;
            continue;
        }
        if (SUCCEEDED(PlugInTree_MoveNode(owner_->root, folder, item))) moved = true;
    }
    if (moved) Changed(false);
    if (skipped)
        KwMsgBox(owner_->window, MB_ICONSTOP, "%s",
                 "One or more items were not moved because they had names that already existed in the destination "
                 "folder.");
    return S_OK;
}

// One entry for all explorer requests. The fields of the message change meaning with its code:
// `value` may be an answer, a list, a node or the address of a handle.
HRESULT PlugInSource::Message(_EXPMSG* m) {
    if (!m) return E_POINTER;
    switch (m->code) {
        case EXPMSG_QUERY_LOCATIONBAR:
        case EXPMSG_QUERY_DROPRULE:
        case EXPMSG_QUERY_PREVIEWBUTTONS:
            m->value = 1;
            return S_OK;
        case EXPMSG_QUERY_STORAGEDROP:
        case EXPMSG_CANDROP:
            m->value = 0;
            return S_OK;
        case EXPMSG_ENUMERATE:
            return List(m);
        case EXPMSG_GETPATH:
            if (!m->text || !m->buffer) return E_POINTER;
            // The path goes back unchanged, cut to 519 characters; the caller's buffer must hold
            // 520.
            std::snprintf(m->buffer, 520, "%s", m->text);
            return S_OK;
        case EXPMSG_GETIMAGELIST:
            if (m->value) *reinterpret_cast<HIMAGELIST*>(m->value) = images_;
            m->index = 0;
            return S_OK;
        case EXPMSG_RENAME:
            return Rename(m);
        case EXPMSG_DELETE:
            return Delete(m);
        case EXPMSG_NEWFOLDER: {
            PlugInTreeNode* parent = Resolve(m->text);
            // Only folders marked as drop targets take new folders; the built-in packages folder
            // has no such mark and is refused.
            if (!parent || !(parent->info.flags & PIN_DROPTARGET)) return E_INVALIDARG;
            PlugInTreeNode* folder = PlugInTree_NewFolder(parent);
            if (!folder) return E_OUTOFMEMORY;
            owner_->treeChanged = TRUE;
            // The new item goes straight into the explorer's list, so no refresh is posted for it.
            if (m->list) Append(folder, m->list);
            return S_OK;
        }
        case EXPMSG_DROPMOVE:
            return Drop(m);
        case EXPMSG_CANDROPNOTSELF:
            m->value = CanDrop(m) ? 1 : 0;
            return S_OK;
        default:
            return E_NOTIMPL;
    }
}

}  // namespace

IExpStorage* PlugInSource_Create(PlugInSourceOwner* owner) {
    if (!owner) return nullptr;
    // The count starts at 0, so the caller has to take a reference; the matching Release destroys
    // the object.
    return new (std::nothrow) PlugInSource(owner);
}

PlugInImages PlugInSource_Images(IExpStorage* source) {
    // The cast is valid only for an object made by PlugInSource_Create, as in the two item
    // functions below.
    return source ? static_cast<PlugInSource*>(source)->images : PlugInImages{};
}

HRESULT PlugInChooser_OnStorageMessage(IExpStorage* source, _EXPMSG* message) {
    return source ? source->Message(message) : E_POINTER;
}

BOOL PlugInSource_ItemFlags(IExpStorage* source, PlugInTreeNode* node, DWORD* flags) {
    return source ? static_cast<PlugInSource*>(source)->Flags(node, flags, nullptr, nullptr) : FALSE;
}

HRESULT PlugInSource_AppendItem(IExpStorage* source, PlugInTreeNode* node, tKWLIST* list) {
    return source ? static_cast<PlugInSource*>(source)->Append(node, list) : E_POINTER;
}

HIMAGELIST PlugInExplorer_ImageListDuplicate(HIMAGELIST list) { return KwImageList_Duplicate(list); }
