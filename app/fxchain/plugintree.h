// The plug-in folder tree: built-in folders filled by fixed rules (every plug-in, the maker's,
// third parties', the automatable and track-optimized ones, the packaged chains) beside the
// user's own folders, kept in the "PlugInManager" settings and merged with what is installed
// each time it is read back. Trees are short-lived copies (each chooser builds its own); the
// settings are the only shared state. UI thread. Stored counts and nesting are capped, so a
// damaged store loads in bounded time and stack.
#pragma once

#include <vector>

#include "kernel/foundation/metric.h"
#include "platform/com.h"

struct tKWPLUGIN_LIST_NODE;
struct IKWGraphBuilder;

constexpr DWORD PIN_HIDDEN = 0x001;
constexpr DWORD PIN_FOLDER = 0x002;
constexpr DWORD PIN_FIXED = 0x004;
constexpr DWORD PIN_DROPTARGET = 0x008;
constexpr DWORD PIN_MISSING = 0x020;
constexpr DWORD PIN_PACKAGE = 0x080;
constexpr DWORD PIN_AUTOMATABLE = 0x100;
constexpr DWORD PIN_MAKERNAME = 0x200;

constexpr int kPlugInNodeNameMax = 260;

struct PlugInNodeInfo {
    GUID classId;  // plug-in, package or built-in folder id; zero for user folders and the root
    char name[kPlugInNodeNameMax];
    DWORD flags;
    tKWPLUGIN_LIST_NODE* listNode;  // a plug-in entry's node in the program's list
};

struct PlugInTreeNode {
    LONG id;
    PlugInNodeInfo info;
    std::vector<PlugInTreeNode*> children;  // owned, in the order added
};

// The built-in folders, found again by these ids (names may be renamed or translated).
extern const GUID PIN_CLSID_AUDIOFX, PIN_CLSID_ALL, PIN_CLSID_MAKER, PIN_CLSID_THIRDPARTY, PIN_CLSID_AUTOMATABLE,
    PIN_CLSID_TRACKOPTIMIZED, PIN_CLSID_PACKAGES;

// Settings ids in the "PlugInManager" settings.
constexpr LONG kPlugInTreeStored = 1000;
constexpr LONG kPlugInTreeVersionId = 1001;
constexpr LONG kPlugInTreeFirstRecord = 1002;
constexpr LONG kPlugInTreeIdCounter = 102;
constexpr LONG kPlugInTreeVersion = 12;

// The settings the trees are kept in (the shell opens them at start-up); null keeps nothing.
void PlugInTree_SetSettings(HKWMETRIC settings);
HKWMETRIC PlugInTree_GetSettings();

// A new tree: fresh (and saved) when nothing of this version is stored, on `rebuild`, or while
// Shift and Ctrl are held; else the stored tree merged with what is installed. Null without
// memory. Freed with PlugInTree_Free.
PlugInTreeNode* PlugInTree_Build(BOOL rebuild);
void PlugInTree_Free(PlugInTreeNode* node);
// Writes the tree from its first record, then marks it stored; the first failure, else 0.
HRESULT PlugInTree_Save(const PlugInTreeNode* root);

// Appends a child (a new id from the counter with `newId`, else 0); null when the parent is
// null, memory runs out or the counter cannot be written.
PlugInTreeNode* PlugInTree_AddChild(PlugInTreeNode* parent, const PlugInNodeInfo& info, BOOL newId);
PlugInTreeNode* PlugInTree_FindByClassId(PlugInTreeNode* subtree, REFGUID classId);
PlugInTreeNode* PlugInTree_FindById(PlugInTreeNode* subtree, LONG id);
PlugInTreeNode* PlugInTree_FindParent(PlugInTreeNode* root, const PlugInTreeNode* node);
// Removes and frees the node with its subtree; E_FAIL for the root or a node not in the tree.
HRESULT PlugInTree_DeleteNode(PlugInTreeNode* root, PlugInTreeNode* node);
// The class id of the nearest folder, the node counted, whose id is not zero.
GUID PlugInTree_Category(PlugInTreeNode* root, PlugInTreeNode* node);
BOOL PlugInTree_CanMove(PlugInTreeNode* root, PlugInTreeNode* folder, PlugInTreeNode* item);
HRESULT PlugInTree_MoveNode(PlugInTreeNode* root, PlugInTreeNode* folder, PlugInTreeNode* item);
// A folder: its name. A package: every node with its id. A plug-in (its entry below "All"):
// the full name is given to the kernel, every entry and the list node take it.
HRESULT PlugInTree_Rename(PlugInTreeNode* root, PlugInTreeNode* node, const char* name);
// The chooser's delete: an empty user folder (folders only below), or a package (deleted
// itself, then every entry of it); anything else E_INVALIDARG.
HRESULT PlugInTree_DeleteItem(PlugInTreeNode* root, PlugInTreeNode* node);
// A user folder under `parent` named "New Folder", numbered while the name is taken.
PlugInTreeNode* PlugInTree_NewFolder(PlugInTreeNode* parent);

// After a chain was confirmed in the chooser: each plug-in of the graph that answers both
// automation interfaces is marked automatable below "All" and filed under "Automatable" (one
// that no longer answers is taken out), and the stored tree saved when anything changed. The
// last plug-in's result (E_POINTER when it has no entry below "All"), the enumeration's
// failure, or E_OUTOFMEMORY.
HRESULT PlugInTree_UpdateAutomatable(IKWGraphBuilder* graph);

// A package whose dropped data could not be loaded and that the user chose to delete: the
// package goes, and with it every entry of it in the stored tree.
HRESULT PlugInExplorer_DeletePackage(const PlugInNodeInfo* package);
