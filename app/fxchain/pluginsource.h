// The plug-in folder tree as the explorer control's storage: the folders and entries of a
// chooser's tree as explorer items with the chooser's icons, and the explorer's requests to
// list, rename, delete, create and move items carried out on the tree. The object owns the
// icons' image list and lives as long as the explorer holds it. UI thread.
#pragma once

#include "app/fxchain/plugintree.h"
#include "kernel/explorer/expstorage.h"
#include "platform/commctrl.h"
#include "platform/com.h"

// The storage object's own interface identifier; its operations are the explorer's storage's.
DEFINE_GUID(IID_IKwExplorerStorage, 0x0F70828A, 0x9929, 0x11D2, 0x9D, 0xB0, 0x00, 0xC0, 0x4F, 0x8E, 0xDC, 0x1E);

// The explorer's node of a tree node and back: the storage hands the tree's nodes out as the
// items' nodes (the explorer never reads into them).
inline ExpNode* PlugInSource_Node(PlugInTreeNode* node) { return reinterpret_cast<ExpNode*>(node); }
inline PlugInTreeNode* PlugInSource_TreeNode(ExpNode* node) { return reinterpret_cast<PlugInTreeNode*>(node); }

// What the storage changes and tells: the chooser's tree, its view root and changed mark, and
// what it does after a change (the explorer refreshed, the chain's names read again).
struct PlugInSourceOwner {
    PlugInTreeNode* root;
    PlugInTreeNode* viewRoot;
    BOOL treeChanged;
    HWND window;  // the chooser's inner window: the refresh (command 600) is posted to it
    void (*namesChanged)(void* context);
    void* context;
};

constexpr UINT kChooserCmdRefresh = 600;

// Image offsets in the storage's list, after `base` images before the strip.
struct PlugInImages {
    int closedFolder;
    int openFolder;
    int plugIn;
    int automatable;
    int package;
};

// A new storage object without a reference (the explorer takes the first); null without
// memory.
IExpStorage* PlugInSource_Create(PlugInSourceOwner* owner);
PlugInImages PlugInSource_Images(IExpStorage* source);
// The message operation of the storage object.
HRESULT PlugInChooser_OnStorageMessage(IExpStorage* source, _EXPMSG* message);
// The explorer item flags of one node; FALSE for a hidden one.
BOOL PlugInSource_ItemFlags(IExpStorage* source, PlugInTreeNode* node, DWORD* flags);
// Appends the explorer item of one node to an item list (nothing for a hidden one).
HRESULT PlugInSource_AppendItem(IExpStorage* source, PlugInTreeNode* node, tKWLIST* list);
// The program's copy of an image list (comctl's, looked up at run time); null without it.
HIMAGELIST PlugInExplorer_ImageListDuplicate(HIMAGELIST list);

