// The plug-in folder tree as the explorer control's storage: the folders and entries of a
// chooser's tree as explorer items with the chooser's icons, and the explorer's requests to
// list, rename, delete, create and move items carried out on the tree. The object owns the
// icons' image list and lives as long as the explorer holds it. UI thread.
#pragma once

#include <vector>

#include "app/fxchain/plugintree.h"
#include "platform/commctrl.h"
#include "platform/com.h"

// The explorer's storage interface: QueryInterface, AddRef, Release, then the message.
DEFINE_GUID(IID_IKwExplorerStorage, 0x0F70828A, 0x9929, 0x11D2, 0x9D, 0xB0, 0x00, 0xC0, 0x4F, 0x8E, 0xDC, 0x1E);

// Item flags.
constexpr DWORD kExpItemFolder = 0x10000;
constexpr DWORD kExpItemHasSubfolders = 0x20000;
constexpr DWORD kExpItemNoDrop = 0x40000;
constexpr DWORD kExpItemNoDelete = 0x80000;
constexpr DWORD kExpItemNoRename = 0x100000;

// One tree node as the explorer sees it.
struct ExplorerItem {
    DWORD flags;
    int closedImage;
    int openImage;
    PlugInTreeNode* node;
    WORD nameSize;  // the name's length plus one
    WORD zero;
    char name[kPlugInNodeNameMax];
};

// Request codes.
enum : DWORD {
    kExpAskCapability = 0,
    kExpListFolder = 1,
    kExpCopyText = 2,
    kExpImageList = 3,
    kExpRename = 8,
    kExpDelete = 9,
    kExpNewFolder = 10,
    kExpDrop = 12,
    kExpAskCapability2 = 13,
    kExpAskNo = 14,
    kExpAskNo2 = 18,
    kExpCanDrop = 19,
    kExpAskCapability3 = 1039,
};

// The explorer's message record: the code and, by code, the items (listed out, or acted on),
// the folder (null: the top), a path, a second text and the yes/no answer.
struct ExplorerMessage {
    DWORD code;
    std::vector<ExplorerItem>* items;
    PlugInTreeNode* folder;
    const char* path;
    char* text;      // 260 characters
    DWORD result;
    HIMAGELIST imageList;
};

struct IKwExplorerStorage : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnMessage(ExplorerMessage* message) = 0;
};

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
IKwExplorerStorage* PlugInSource_Create(PlugInSourceOwner* owner);
PlugInImages PlugInSource_Images(IKwExplorerStorage* source);
// The message operation of the storage object.
HRESULT PlugInChooser_OnStorageMessage(IKwExplorerStorage* source, ExplorerMessage* message);
// The explorer record of one node (null for a hidden one).
BOOL PlugInSource_MakeItem(IKwExplorerStorage* source, PlugInTreeNode* node, ExplorerItem* out);

