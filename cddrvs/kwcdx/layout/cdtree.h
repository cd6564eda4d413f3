// The disc layout tree: the folders and files a data disc will hold, with their names on the
// disc, 8.3 short names made in memory, sizes and source files, and the one file system builder
// attached to it, which hears of every node added or removed and lays the tree out. One thread
// uses a tree at a time (the burner, then the burn's reader through the builder's Read); only
// the last error text is locked, so another thread may read it meanwhile.
#pragma once

#include <ctime>

#include <mutex>
#include <vector>

#include "kernel/foundation/kwbase.h"
#include "platform/files.h"

struct tKWCDTREE;
struct tKWCDNODE;
struct tKWLIST;

// The routine table of a file system builder. An empty slot is skipped and counts as success.
struct tKWCDFSCLIENT {
    DWORD size;  // sizeof(tKWCDFSCLIENT)
    DWORD reserved;
    HRESULT (*Open)(void** context, ULONG_PTR param);
    HRESULT (*Close)(void* context);
    HRESULT (*Layout)(void* context, tKWCDTREE* tree, BOOL noPregap, BOOL second);
    HRESULT (*Reset)(void* context);
    HRESULT (*NodeAdded)(void* context, tKWCDNODE* node);
    HRESULT (*NodeRemoved)(void* context, tKWCDNODE* node);
    DWORD (*Read)(void* context, void* buffer, DWORD bytes);
    HRESULT (*NodeChanged)(void* context, tKWCDNODE* node);
};

constexpr DWORD KWCDNODE_SIGNATURE = 0xFACEFEEDu;
constexpr DWORD KWCDNODE_PADDED = 0x08;     // extra zero sectors follow the file
constexpr DWORD KWCDNODE_STAGED = 0x20;     // short name made
constexpr DWORD KWCDNODE_COLLIDES = 0x40;   // the name equals a sibling's (set by the ISO builder)
constexpr DWORD KWCDNODE_HASRECORD = 0x80000000u;

constexpr HRESULT KWERR_CDX_EXISTS = static_cast<HRESULT>(0x8004E032u);
constexpr HRESULT KWERR_CDX_NOTFOUND = static_cast<HRESULT>(0x8004E00Au);

struct tKWCDNODE {
    DWORD signature;
    DWORD recordSize;
    DWORD attributes;  // FILE_ATTRIBUTE_DIRECTORY for folders; FILE_ATTRIBUTE_HIDDEN is kept
    char shortName[MAX_PATH];
    char name[MAX_PATH];
    std::vector<tKWCDNODE*>* children;  // folders only; the folder owns its children
    DWORD flags;
    tKWCDNODE* parent;
    LONG index;  // position in the parent's children
    char sourcePath[MAX_PATH];
    ULONGLONG size;
    DWORD extraPadding;
    void* builderRecord;
    void* vcdRecord;
};

inline bool CdNode_IsFolder(const tKWCDNODE* n) { return (n->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

struct tKWCDTREE {
    tKWCDNODE* root;
    DWORD imageSize;  // sectors, written by the builder's Layout
    DWORD fileCount;
    DWORD folderCount;  // the root counts
    ULONGLONG totalBytes;
    tKWCDFSCLIENT client;
    LONG clientId;  // -1 while none is attached
    void* clientContext;
    ULONG_PTR openParam;
    std::mutex errorLock;
    char errorText[512];
};

// One item of the list CdTree_AddItems takes: a source file and its path on the disc.
struct KWCDITEM {
    char source[MAX_PATH];
    char destination[MAX_PATH];
};

HRESULT CdTree_Create(tKWCDTREE** out);
// The time a volume is stamped with: now, or SOURCE_DATE_EPOCH (seconds) when the environment
// sets it, so that the same files make the same image byte for byte.
time_t CdTree_VolumeTime();
HRESULT CdTree_Destroy(tKWCDTREE* tree);
HRESULT CdTree_AddNode(tKWCDTREE* tree, tKWCDNODE* parent, const char* shortName, const char* name,
                       const char* source, DWORD sizeLow, DWORD sizeHigh, DWORD attributes, BOOL notifyParent,
                       tKWCDNODE** out);
HRESULT CdTree_DeleteNode(tKWCDTREE* tree, tKWCDNODE* node);
HRESULT CdTree_AddItems(tKWCDTREE* tree, tKWLIST* items);
tKWCDNODE* CdTree_FindChild(tKWCDNODE* folder, const char* name);
HRESULT CdTree_FindPath(tKWCDTREE* tree, const char* path, BOOL parentOfFile, tKWCDNODE** out);
HRESULT CdTree_RemoveNode(tKWCDTREE* tree, tKWCDNODE* node);
HRESULT CdTree_AttachClient(const tKWCDFSCLIENT* client, LONG clientId, tKWCDTREE* tree, ULONG_PTR openParam);
HRESULT CdTree_DetachClient(tKWCDTREE* tree);
HRESULT CdTree_Layout(tKWCDTREE* tree, BOOL noPregap, BOOL second);
HRESULT CdTree_Reset(tKWCDTREE* tree);
HRESULT CdTree_NodeChanged(tKWCDTREE* tree, tKWCDNODE* node);
HRESULT CdTree_SetErrorText(tKWCDTREE* tree, const char* text);
HRESULT CdTree_GetErrorText(tKWCDTREE* tree, char* buffer, int size);
// Gives every child of every folder an 8.3 short name, unique in its folder, made in memory
// (a valid 8.3 name stays itself, upper-cased; others become the first six usable characters,
// "~n" and the first three of the extension).
HRESULT CdTree_StageShortNames(tKWCDTREE* tree, tKWCDNODE* folder);
// Whether a name may be a node's name on the disc: not empty, no '/', '\\' or NUL inside, and
// neither "." nor "..".
bool CdTree_IsUsableName(const char* name);
