// The plug-in folder tree (see plugintree.h).
#include "app/fxchain/plugintree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/base/appbase.h"
#include "app/fxchain/pluginnames.h"
#include "app/project/model/plugin_services.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "kernel/plugins/dshow.h"
#include "kernel/plugins/fxpackages.h"
#include "kernel/plugins/pluginlist.h"
#include "platform/window.h"

// These class ids are stored with the tree and are the only way the built-in folders are found
// again after loading. With a changed value, folders in stored trees would no longer be recognised
// and would receive no plug-ins.
const GUID PIN_CLSID_AUDIOFX = {0x5A800154, 0x82FB, 0x11D2, {0x95, 0xF1, 0x00, 0xC0, 0x4F, 0x8E, 0xDC, 0x2D}};
const GUID PIN_CLSID_ALL = {0x26BDC5E9, 0x96E0, 0x4B3E, {0xA5, 0x3D, 0xE6, 0x46, 0xF5, 0xC5, 0x67, 0x01}};
const GUID PIN_CLSID_MAKER = {0xDD65FD9C, 0x96B5, 0x4F47, {0x9C, 0x73, 0x9B, 0x4A, 0xCC, 0xFD, 0x7C, 0x82}};
const GUID PIN_CLSID_THIRDPARTY = {0x3BE879D1, 0xF50D, 0x4971, {0xB6, 0x67, 0xBA, 0xA4, 0x0B, 0x87, 0x39, 0xC3}};
const GUID PIN_CLSID_AUTOMATABLE = {0x4293E74E, 0x039F, 0x4F92, {0x89, 0xA8, 0x2A, 0x94, 0x14, 0xA2, 0x38, 0x60}};
const GUID PIN_CLSID_TRACKOPTIMIZED = {0x07A4D183, 0x0454, 0x494F, {0x9F, 0x76, 0x74, 0xA1, 0x09, 0x19, 0x1C, 0x61}};
const GUID PIN_CLSID_PACKAGES = {0x0662DC1B, 0xC462, 0x46E1, {0x98, 0x88, 0x66, 0xB9, 0xF9, 0x62, 0x81, 0x52}};

namespace {

// Borrowed from the caller of PlugInTree_SetSettings and never closed here. The tree's records and
// the node id counter are both kept under it.
HKWMETRIC g_treeSettings = nullptr;

// A stored tree is never deeper or wider than these, nor larger in all: what lies beyond is
// left unread (a damaged store cannot make loading run away or exhaust the stack).
constexpr LONG kMaxStoredChildren = 4096;
// The root is depth 0, and the record limit below counts the root as well.
constexpr int kMaxStoredDepth = 32;
constexpr LONG kMaxStoredRecords = 65536;

// Fixed means not renamed, deleted or moved; a folder can be fixed and still accept drops and new
// folders inside it.
constexpr DWORD kBuiltInFolder = PIN_FOLDER | PIN_FIXED | PIN_DROPTARGET;
constexpr DWORD kUserFolder = PIN_FOLDER | PIN_DROPTARGET;
// Tested against the flags of a listed plug-in, not those of a tree node: plug-ins with this bit
// are left out when the tree is filled.
constexpr DWORD kSoftSynth = 0x10;
// The UI change bit of a renamed plug-in: views showing plug-in names read them again.
constexpr DWORD kUiDirtyPlugInNames = 0x2000;

struct BuiltIn {
    const GUID* classId;
    UINT nameId;
    DWORD flags;
};
// Below "Audio FX", in this order.
constexpr BuiltIn kBuiltIns[] = {
    {&PIN_CLSID_ALL, 2340, kBuiltInFolder},          {&PIN_CLSID_MAKER, 2341, kBuiltInFolder},
    {&PIN_CLSID_THIRDPARTY, 2342, kBuiltInFolder},   {&PIN_CLSID_AUTOMATABLE, 2343, kBuiltInFolder},
    {&PIN_CLSID_TRACKOPTIMIZED, 1301, kBuiltInFolder}, {&PIN_CLSID_PACKAGES, 1305, PIN_FOLDER | PIN_FIXED},
};

// A zero class id marks the root and the folders a user made; built-in folders have one of the ids
// above.
bool IsZero(const GUID& g) {
    static const GUID zero{};
    return IsEqualGUID(g, zero) != 0;
}

void SetName(PlugInNodeInfo* info, const char* name) {
    // Cuts to the field's size less one and always terminates; a null name becomes an empty one.
    lstrcpynA(info->name, name ? name : "", int(sizeof info->name));
}

PlugInNodeInfo MakeInfo(const GUID& classId, const char* name, DWORD flags) {
    PlugInNodeInfo info{};
    info.classId = classId;
    SetName(&info, name);
    info.flags = flags;
    return info;
}

// The next node id from the counter (4096 when none is stored); false when it cannot be
// written back.
bool TakeNodeId(LONG* id) {
    DWORD value = 0;
    // With nothing stored, the first call hands out 4096 and stores 4097.
    if (KwGetMetricBinary(g_treeSettings, kPlugInTreeIdCounter, &value, sizeof value) != sizeof value) value = 4096;
    const DWORD next = value + 1;
    // The counter is advanced before the id is handed out: if the write fails no id is given, so
    // the same one cannot be used twice.
    if (FAILED(KwSetMetricBinary(g_treeSettings, kPlugInTreeIdCounter, &next, sizeof next))) return false;
    *id = LONG(value);
    return true;
}

// An entry for a listed plug-in: the name without the maker's prefix.
PlugInNodeInfo PlugInEntry(tKWPLUGIN_LIST_NODE* node) {
    const char* shown = nullptr;
    // For "Vantorel Reverb" the node shows "Reverb" and gets PIN_MAKERNAME, which is what lets a
    // later rename put the prefix back.
    const bool stripped = PlugInExplorer_StripMakerPrefix(node->name, &shown) == 0;
    PlugInNodeInfo info = MakeInfo(node->clsid, shown, 0);
    if (stripped) info.flags |= PIN_MAKERNAME;
    if (node->flags & KWPLUGIN_F_AUTOMATION) info.flags |= PIN_AUTOMATABLE;
    // A pointer into the program's plug-in list, not owned: it is stale once that list is freed or
    // rebuilt.
    info.listNode = node;
    return info;
}

// Files a plug-in the way a fresh tree does; a missing built-in folder receives nothing.
void FilePlugIn(PlugInTreeNode* root, tKWPLUGIN_LIST_NODE* node) {
    // One plug-in becomes several separate nodes, each with its own id: an automatable one of the
    // maker's lands in the "all", maker and automatable folders, three nodes with one class id.
    const PlugInNodeInfo info = PlugInEntry(node);
    auto add = [&](const GUID& folder) {
        if (PlugInTreeNode* f = PlugInTree_FindByClassId(root, folder)) PlugInTree_AddChild(f, info, TRUE);
    };
    add(PIN_CLSID_ALL);
    add(info.flags & PIN_MAKERNAME ? PIN_CLSID_MAKER : PIN_CLSID_THIRDPARTY);
    if (info.flags & PIN_AUTOMATABLE) add(PIN_CLSID_AUTOMATABLE);
    if (node->flags & KWPLUGIN_F_TRACK) add(PIN_CLSID_TRACKOPTIMIZED);
}

// Calls `f` for every installed package of a listed type.
template <typename F>
void ForEachPackage(F&& f) {
    // When the enumerator cannot be made, `f` is simply never called, as if no package were
    // installed.
    IKwFXPackageEnum* e = nullptr;
    if (FAILED(FXPackage_CreateEnumerator(&e)) || !e) return;
    tKWFXPACKAGEINFO info{};
    ULONG fetched = 0;
    while (e->Next(1, &info, &fetched) == S_OK && fetched == 1)
        if (info.Type <= 4) f(info);
    e->Release();
}

bool PackageInstalled(const GUID& id) {
    bool found = false;
    // Goes through all installed packages at each call; the loader calls it once for every stored
    // package entry.
    ForEachPackage([&](const tKWFXPACKAGEINFO& p) { found = found || IsEqualGUID(p.Guid, id); });
    return found;
}

void Populate(PlugInTreeNode* root, bool fresh) {
    // A fresh tree gets its built-in folders first, because FilePlugIn finds them by class id and
    // drops what has no folder. A loaded tree brings its own folders and only gets what is not in
    // it yet.
    if (fresh) {
        PlugInTreeNode* audio = PlugInTree_AddChild(root, MakeInfo(PIN_CLSID_AUDIOFX, App_GetString(1303), PIN_FOLDER | PIN_FIXED), TRUE);
        for (const BuiltIn& b : kBuiltIns)
            if (audio) PlugInTree_AddChild(audio, MakeInfo(*b.classId, App_GetString(b.nameId), b.flags), TRUE);
    }
    PlugInTreeNode* all = PlugInTree_FindByClassId(root, PIN_CLSID_ALL);
    for (tKWPLUGIN_LIST_NODE* n = PlugInList_Get(); n; n = n->next) {
        // Only audio effects belong in this tree, and soft synths are left out even when listed
        // under that type.
        if (n->type != KWPLUGIN_TYPE_AUDIOFX || (n->flags & kSoftSynth)) continue;
        // Presence in the "all" folder decides whether a plug-in is known. A known one is not
        // filed again, so the places it was moved to are kept.
        if (!fresh && all && PlugInTree_FindByClassId(all, n->clsid)) continue;
        FilePlugIn(root, n);
    }
    PlugInTreeNode* packages = PlugInTree_FindByClassId(root, PIN_CLSID_PACKAGES);
    if (!packages) return;
    ForEachPackage([&](const tKWFXPACKAGEINFO& p) {
        // Packages are looked for only below the packages folder, by their GUID.
        if (!fresh && PlugInTree_FindByClassId(packages, p.Guid)) return;
        PlugInTree_AddChild(packages, MakeInfo(p.Guid, p.Name, PIN_PACKAGE), TRUE);
    });
}

// Reads the node record at `*next` into `node` (null: read through, keep nothing). Every
// record consumes the same ids whether kept or not, so the numbering stays in step.
struct Loader {
    // A record is the node's id and child count, then for each child its class id, name and flags
    // followed by the child's own record. A leaf's record takes 2 ids, so a root with one leaf
    // takes 2 + 3 + 2 = 7. SaveRecord must write in exactly this order.
    LONG next = kPlugInTreeFirstRecord;
    LONG records = 0;
    bool stop = false;

    void Record(PlugInTreeNode* node, int depth) {
        if (stop) return;
        if (++records > kMaxStoredRecords || depth > kMaxStoredDepth) {
            // The flag ends the loops of all enclosing levels too: once a record is left unread,
            // `next` no longer points at the start of the following one.
            stop = true;
            return;
        }
        DWORD id = 0;
        KwGetMetricBinary(g_treeSettings, next++, &id, sizeof id);
        if (node) node->id = LONG(id);
        LONG count = KwGetMetric(g_treeSettings, next++);
        // A negative count from a damaged store reads as no children.
        count = std::clamp<LONG>(count, 0, kMaxStoredChildren);
        for (LONG i = 0; i < count && !stop; ++i) {
            PlugInNodeInfo info{};
            KwGetMetricBinary(g_treeSettings, next++, &info.classId, sizeof info.classId);
            KwGetMetricStringEx(g_treeSettings, next++, info.name, sizeof info.name, "", TRUE);
            // The maker's-name bit is not trusted from the store: it follows from the plug-in's
            // present list name and is set again below.
            info.flags = DWORD(KwGetMetric(g_treeSettings, next++)) & ~PIN_MAKERNAME;
            // A folder needs nothing outside the tree and is kept as stored.
            if (info.flags & PIN_FOLDER) {
            } else if (info.flags & PIN_PACKAGE) {
                // A package that is no longer installed is marked so that it is not added below.
                if (!PackageInstalled(info.classId)) info.flags |= PIN_MISSING;
            } else {
                tKWPLUGIN_LIST_NODE* listed = nullptr;
                for (tKWPLUGIN_LIST_NODE* n = PlugInList_Get(); n && !listed; n = n->next)
                    if (n->type == KWPLUGIN_TYPE_AUDIOFX && IsEqualGUID(n->clsid, info.classId)) listed = n;
                if (listed) {
                    // The stored flags win, such as an automatable mark corrected by
                    // PlugInTree_UpdateAutomatable, while the name, the list node and the
                    // maker's-name bit come from the list.
                    const DWORD flags = info.flags;
                    info = PlugInEntry(listed);
                    info.flags = flags | (info.flags & PIN_MAKERNAME);
                } else {
                    info.flags |= PIN_MISSING;
                }
            }
            PlugInTreeNode* child = nullptr;
            // For a missing entry `child` stays null, and the call below still reads through its
            // record. The id is not taken from the counter here, as the child's record sets the
            // stored one.
            if (node && !(info.flags & PIN_MISSING)) child = PlugInTree_AddChild(node, info, FALSE);
            Record(child, depth + 1);
        }
    }
};

// Writes what Loader::Record reads, id for id; `next` runs on through the whole recursion. A
// change to the layout has to be made in both and calls for a new kPlugInTreeVersion, or old trees
// would be misread.
HRESULT SaveRecord(const PlugInTreeNode* node, LONG* next) {
    const DWORD id = DWORD(node->id);
    HRESULT hr = KwSetMetricBinary(g_treeSettings, (*next)++, &id, sizeof id);
    if (SUCCEEDED(hr)) hr = KwSetMetric(g_treeSettings, (*next)++, LONG(node->children.size()));
    for (const PlugInTreeNode* c : node->children) {
        if (FAILED(hr)) break;
        hr = KwSetMetricBinary(g_treeSettings, (*next)++, &c->info.classId, sizeof c->info.classId);
        // The id is used up even when no name is written. Plug-in entries store none, since the
        // loader takes their name from the plug-in list.
        const LONG nameId = (*next)++;
        if (SUCCEEDED(hr) && (c->info.flags & (PIN_FOLDER | PIN_PACKAGE)))
            hr = KwSetMetricString(g_treeSettings, nameId, c->info.name);
        if (SUCCEEDED(hr)) hr = KwSetMetric(g_treeSettings, (*next)++, LONG(c->info.flags));
        if (SUCCEEDED(hr)) hr = SaveRecord(c, next);
    }
    return hr;
}

template <typename F>
PlugInTreeNode* FindFirst(PlugInTreeNode* node, F&& match) {
    // Depth first, the node itself before its children, and children in stored order; with several
    // matches the first in that order is returned.
    if (!node) return nullptr;
    if (match(node)) return node;
    for (PlugInTreeNode* c : node->children)
        if (PlugInTreeNode* hit = FindFirst(c, match)) return hit;
    return nullptr;
}

template <typename F>
void ForEachNode(PlugInTreeNode* node, F&& f) {
    if (!node) return;
    // `f` must not add or remove nodes, because the loop is running over the child vectors.
    f(node);
    for (PlugInTreeNode* c : node->children) ForEachNode(c, f);
}

bool IsAncestorOrSelf(PlugInTreeNode* item, const PlugInTreeNode* node) {
    return FindFirst(item, [&](PlugInTreeNode* n) { return n == node; }) != nullptr;
}

void Detach(PlugInTreeNode* parent, PlugInTreeNode* node) {
    // Only unlinks: the node and its subtree live on, and the caller has to free them or link them
    // elsewhere.
    std::erase(parent->children, node);
}

// A folder holding nothing but user folders (no entries, nothing fixed).
bool OnlyUserFolders(const PlugInTreeNode* node) {
    // An empty user folder passes, as all_of is true for no children. A plug-in or package at any
    // depth makes the answer false.
    if (!(node->info.flags & PIN_FOLDER) || (node->info.flags & PIN_FIXED)) return false;
    return std::all_of(node->children.begin(), node->children.end(), OnlyUserFolders);
}

// Removes every node of the tree with the class id.
void RemoveAll(PlugInTreeNode* root, REFGUID classId) {
    // The search starts again from the root after each deletion, since deleting changes the child
    // vectors being walked. The root is left out because PlugInTree_DeleteNode refuses it, and a
    // match on it would repeat forever.
    while (PlugInTreeNode* n = FindFirst(root, [&](PlugInTreeNode* x) {
               return x != root && IsEqualGUID(x->info.classId, classId);
           }))
        PlugInTree_DeleteNode(root, n);
}

}  // namespace

void PlugInTree_SetSettings(HKWMETRIC settings) {
    g_treeSettings = settings;
}

HKWMETRIC PlugInTree_GetSettings() {
    return g_treeSettings;
}

PlugInTreeNode* PlugInTree_AddChild(PlugInTreeNode* parent, const PlugInNodeInfo& info, BOOL newId) {
    if (!parent) return nullptr;
    LONG id = 0;
    // The id is taken before the allocation; if that then fails the id is lost, which only leaves
    // a gap in the numbering. Without `newId` the id is 0 until the loader sets it.
    if (newId && !TakeNodeId(&id)) return nullptr;
    auto* node = new (std::nothrow) PlugInTreeNode{id, info, {}};
    if (!node) return nullptr;
    try {
        parent->children.push_back(node);
    } catch (const std::bad_alloc&) {
        // The parent never got the node, so it is freed here and the parent is unchanged.
        delete node;
        return nullptr;
    }
    return node;
}

void PlugInTree_Free(PlugInTreeNode* node) {
    if (!node) return;
    // Frees the whole subtree but does not touch the parent's vector, so a node still linked must
    // be detached first.
    for (PlugInTreeNode* c : node->children) PlugInTree_Free(c);
    delete node;
}

PlugInTreeNode* PlugInTree_Build(BOOL rebuild) {
    auto* root = new (std::nothrow) PlugInTreeNode{0, MakeInfo(GUID{}, App_GetString(1302), PIN_FOLDER | PIN_FIXED), {}};
    if (!root) return nullptr;
    // Holding Shift and Control while the tree is built forces a fresh one; a negative result
    // means the key is down.
    const bool chord = GetAsyncKeyState(VK_SHIFT) < 0 && GetAsyncKeyState(VK_CONTROL) < 0;
    if (KwGetMetric(g_treeSettings, kPlugInTreeVersionId) != kPlugInTreeVersion ||
        !KwGetMetric(g_treeSettings, kPlugInTreeStored) || rebuild || chord) {
        // The fresh tree is saved over the stored one at once, so folders made by the user and
        // moved entries are gone.
        Populate(root, true);
        PlugInTree_Save(root);
    } else {
        Loader loader;
        loader.Record(root, 0);
        // Newly installed plug-ins and packages are filed in memory only; they reach the store
        // when a caller saves the tree.
        Populate(root, false);
    }
    return root;
}

HRESULT PlugInTree_Save(const PlugInTreeNode* root) {
    if (!root) return E_POINTER;
    LONG next = kPlugInTreeFirstRecord;
    // Hundreds of values: one durable write of the store for all of them.
    RegBeginWriteGroup();
    HRESULT hr = SaveRecord(root, &next);
    // The stored mark and the version come after the records: if a first save fails halfway, the
    // next build finds no valid tree and makes a fresh one.
    if (SUCCEEDED(hr)) hr = KwSetMetric(g_treeSettings, kPlugInTreeStored, 1);
    if (SUCCEEDED(hr)) hr = KwSetMetric(g_treeSettings, kPlugInTreeVersionId, kPlugInTreeVersion);
    // Called whether or not the writes succeeded, so the group is always closed. An earlier error
    // is reported in preference to the one from this final write.
    const LONG written = RegEndWriteGroup();
    if (SUCCEEDED(hr) && written != ERROR_SUCCESS) hr = HRESULT_FROM_WIN32(DWORD(written));
    return FAILED(hr) ? hr : S_OK;
}

PlugInTreeNode* PlugInTree_FindByClassId(PlugInTreeNode* subtree, REFGUID classId) {
    // `subtree` itself can be the match, which is why some callers compare the result with the
    // folder they searched.
    return FindFirst(subtree, [&](PlugInTreeNode* n) { return IsEqualGUID(n->info.classId, classId) != 0; });
}

PlugInTreeNode* PlugInTree_FindById(PlugInTreeNode* subtree, LONG id) {
    return FindFirst(subtree, [&](PlugInTreeNode* n) { return n->id == id; });
}

PlugInTreeNode* PlugInTree_FindParent(PlugInTreeNode* root, const PlugInTreeNode* node) {
    // Nodes hold no pointer to their parent, so the whole tree is searched. The root, or a node
    // that is not in the tree, gives null.
    return FindFirst(root, [&](PlugInTreeNode* n) {
        return std::find(n->children.begin(), n->children.end(), node) != n->children.end();
    });
}

HRESULT PlugInTree_DeleteNode(PlugInTreeNode* root, PlugInTreeNode* node) {
    PlugInTreeNode* parent = node && node != root ? PlugInTree_FindParent(root, node) : nullptr;
    if (!parent) return E_FAIL;
    // Unlinked before it is freed, so the parent never holds a pointer to a freed node.
    Detach(parent, node);
    PlugInTree_Free(node);
    return S_OK;
}

GUID PlugInTree_Category(PlugInTreeNode* root, PlugInTreeNode* node) {
    // Climbs from the node itself to the nearest folder with a class id. User folders have none
    // and are passed through: an entry in a user folder below the automatable one has the
    // automatable category. Entries have class ids too but are not folders.
    for (PlugInTreeNode* n = node; n; n = PlugInTree_FindParent(root, n))
        if ((n->info.flags & PIN_FOLDER) && !IsZero(n->info.classId)) return n->info.classId;
    return GUID{};
}

BOOL PlugInTree_CanMove(PlugInTreeNode* root, PlugInTreeNode* folder, PlugInTreeNode* item) {
    if (!folder || !item || !(folder->info.flags & PIN_DROPTARGET) || (item->info.flags & PIN_FIXED)) return FALSE;
    // Items stay within their category: an entry may move between user folders below one built-in
    // folder, but not from the "all" folder to the automatable one.
    if (!IsEqualGUID(PlugInTree_Category(root, folder), PlugInTree_Category(root, item))) return FALSE;
    if (PlugInTree_FindParent(root, item) == folder) return FALSE;
    // A folder moved into itself or into one of its own subfolders would be cut off from the root.
    return IsAncestorOrSelf(item, folder) ? FALSE : TRUE;
}

HRESULT PlugInTree_MoveNode(PlugInTreeNode* root, PlugInTreeNode* folder, PlugInTreeNode* item) {
    PlugInTreeNode* parent = item && item != root ? PlugInTree_FindParent(root, item) : nullptr;
    // Checks only what would break the tree's structure. Fixed items, drop targets and categories
    // are for PlugInTree_CanMove, which the caller asks first.
    if (!parent || !folder || IsAncestorOrSelf(item, folder)) return E_FAIL;
    try {
        // The room is made before the item leaves its old parent: push_back can then no longer
        // throw, and the item cannot end up in neither folder.
        folder->children.reserve(folder->children.size() + 1);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    Detach(parent, item);
    folder->children.push_back(item);
    return S_OK;
}

HRESULT PlugInTree_Rename(PlugInTreeNode* root, PlugInTreeNode* node, const char* name) {
    if (!node || !name) return E_POINTER;
    // A folder's name belongs to this node alone, whereas packages and plug-ins are renamed in
    // each node with the same class id.
    if (node->info.flags & PIN_FOLDER) {
        SetName(&node->info, name);
        return S_OK;
    }
    if (node->info.flags & PIN_PACKAGE) {
        // Changes the tree only; the package's own record is renamed by the caller beforehand.
        ForEachNode(root, [&](PlugInTreeNode* n) {
            if (IsEqualGUID(n->info.classId, node->info.classId)) SetName(&n->info, name);
        });
        return S_OK;
    }
    char full[kPlugInNodeNameMax];
    const size_t maker = std::strlen(kPlugInMakerName);
    // The user sees and edits the name without the prefix, so it is put back: "Hall" becomes
    // "Vantorel Hall". A name typed with the prefix is taken as it is.
    if ((node->info.flags & PIN_MAKERNAME) && std::strncmp(name, kPlugInMakerName, maker) != 0)
        std::snprintf(full, sizeof full, "%s %s", kPlugInMakerName, name);
    else
        lstrcpynA(full, name, int(sizeof full));
    // The kernel's name is changed first; if that fails, the tree and the program's list keep the
    // old one.
    const HRESULT hr = KwPlugIn_Rename(node->info.classId, full);
    if (FAILED(hr)) return hr;
    const GUID classId = node->info.classId;
    ForEachNode(root, [&](PlugInTreeNode* n) {
        if (!IsEqualGUID(n->info.classId, classId)) return;
        const char* shown = full;
        // Nodes that show the short name get it again: "Vantorel Hall" is shown as "Hall", the
        // others show the full text.
        if (n->info.flags & PIN_MAKERNAME) PlugInExplorer_StripMakerPrefix(full, &shown);
        SetName(&n->info, shown);
    });
    // The program's list is corrected in place, so name lookups give the new name without a
    // rebuild.
    if (tKWPLUGIN_LIST_NODE* listed = KwPlugIn_FindNode(PlugInList_Get(), classId))
        lstrcpynA(listed->name, full, int(sizeof listed->name));
    UiDirty_Or(kUiDirtyPlugInNames);
    return S_OK;
}

HRESULT PlugInTree_DeleteItem(PlugInTreeNode* root, PlugInTreeNode* node) {
    if (!node || node == root) return E_INVALIDARG;
    if (node->info.flags & PIN_PACKAGE) {
        // A copy, because RemoveAll takes the id by reference and frees the very node it would
        // otherwise come from.
        const GUID id = node->info.classId;
        // The package itself is deleted, not just its entry. Its nodes are removed only after that
        // succeeded.
        const HRESULT hr = FXPackage_DeletePackage(&id);
        if (FAILED(hr)) return hr;
        RemoveAll(root, id);
        return S_OK;
    }
    // Plug-in entries, fixed folders and folders with an entry at any depth are refused, so
    // deleting a folder never loses an entry.
    if (!OnlyUserFolders(node)) return E_INVALIDARG;
    return PlugInTree_DeleteNode(root, node);
}

PlugInTreeNode* PlugInTree_NewFolder(PlugInTreeNode* parent) {
    if (!parent) return nullptr;
    const char* base = App_GetString(1140);
    char name[kPlugInNodeNameMax];
    lstrcpynA(name, base, int(sizeof name));
    auto taken = [&](const char* n) {
        return std::any_of(parent->children.begin(), parent->children.end(),
                           [&](const PlugInTreeNode* c) { return lstrcmpiA(c->info.name, n) == 0; });
    };
    // Numbering starts at 2: if the base name is taken the folder gets "(2)" after it, then "(3)"
    // and so on. The upper bound only keeps the loop finite.
    for (int k = 2; taken(name) && k < 100000; ++k) std::snprintf(name, sizeof name, "%s (%d)", base, k);
    // The zero class id makes it a user folder, so its category is that of the built-in folder
    // above it.
    return PlugInTree_AddChild(parent, MakeInfo(GUID{}, name, kUserFolder), TRUE);
}

HRESULT PlugInExplorer_DeletePackage(const PlugInNodeInfo* package) {
    if (!package) return E_POINTER;
    // Works on a tree of its own, loaded, changed, saved and freed here. A tree that another view
    // holds in memory does not see the change.
    PlugInTreeNode* root = PlugInTree_Build(FALSE);
    if (!root) return E_OUTOFMEMORY;
    PlugInTreeNode* node = PlugInTree_FindByClassId(root, package->classId);
    HRESULT hr = node && (node->info.flags & PIN_PACKAGE) ? PlugInTree_DeleteItem(root, node) : E_INVALIDARG;
    // The save also stores the new plug-ins and packages that the build above has just filed.
    if (SUCCEEDED(hr)) hr = PlugInTree_Save(root);
    PlugInTree_Free(root);
    return hr;
}

namespace {

bool AnswersAutomation(IKWFilterWrapper* w) {
    IUnknown* info = nullptr;
    IUnknown* params = nullptr;
    // Both interfaces are needed. If the first is refused the second is not asked for and stays
    // null, so the releases below cover each case.
    const bool both = SUCCEEDED(w->QueryFilterInterface(IID_IMediaParamInfo, reinterpret_cast<void**>(&info))) &&
                      info && SUCCEEDED(w->QueryFilterInterface(IID_IMediaParams, reinterpret_cast<void**>(&params))) &&
                      params;
    if (info) info->Release();
    if (params) params->Release();
    return both;
}

}  // namespace

HRESULT PlugInTree_UpdateAutomatable(IKWGraphBuilder* graph) {
    if (!graph) return E_POINTER;
    PlugInTreeNode* root = PlugInTree_Build(FALSE);
    if (!root) return E_OUTOFMEMORY;
    IKwEnumFilterWrappers* e = nullptr;
    HRESULT hr = graph->EnumFilters(&e);
    if (FAILED(hr) || !e) {
        PlugInTree_Free(root);
        return FAILED(hr) ? hr : E_FAIL;
    }
    PlugInTreeNode* all = PlugInTree_FindByClassId(root, PIN_CLSID_ALL);
    PlugInTreeNode* automatable = PlugInTree_FindByClassId(root, PIN_CLSID_AUTOMATABLE);
    bool changed = false;
    IKWFilterWrapper* w = nullptr;
    ULONG fetched = 0;
    while (e->Next(1, &w, &fetched) == S_OK && fetched == 1 && w) {
        // The filter is asked itself, as its answer may differ from the mark the plug-in got from
        // the list.
        const bool supports = AnswersAutomation(w);
        CLSID clsid{};
        w->GetClassID(&clsid);
        // The wrapper's reference is given back before the tree is looked at, so each way out of
        // this round, `continue` included, leaves nothing held.
        w->Release();
        w = nullptr;
        PlugInTreeNode* entry = all ? PlugInTree_FindByClassId(all, clsid) : nullptr;
        if (!entry || entry == all) {
            hr = E_POINTER;
            continue;
        }
        hr = S_OK;
        // Nothing to do when the mark already agrees with the filter; in a chain with the same
        // plug-in twice, the second one normally ends here.
        if (((entry->info.flags & PIN_AUTOMATABLE) != 0) == supports) continue;
        // The two are known to differ, so flipping the bit sets it to the filter's answer. It is
        // done before the copy below, which then carries the new mark.
        entry->info.flags ^= PIN_AUTOMATABLE;
        changed = true;
        if (supports) {
            // Without an automatable folder PlugInTree_AddChild gets a null parent and adds
            // nothing.
            PlugInTree_AddChild(automatable, entry->info, TRUE);
        } else if (PlugInTreeNode* filed = automatable ? PlugInTree_FindByClassId(automatable, clsid) : nullptr;
                   filed && filed != automatable) {
            PlugInTree_DeleteNode(root, filed);
        }
    }
    e->Release();
    // The store is written only after a real change, and once for the whole graph.
    if (changed) PlugInTree_Save(root);
    PlugInTree_Free(root);
    return hr;
}
