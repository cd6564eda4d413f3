// FileIO plug-in records: one tKWFIOPLUGIN per plug-in class with its four class slots, the
// registration and cache readers and writers ("File Format Cache"), loading of the plug-in
// library and its class objects, the class id filters and sub-folder search. Not the manager
// object (fiomanager.h) nor the lookups. Records live on the manager's UI thread; no locks.
#pragma once

#include "kernel/foundation/kwlist.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/files.h"

constexpr DWORD KWFIO_FLAVOUR_BETA = 2;
constexpr DWORD KWFIO_FLAVOUR_BOTH = 3;
constexpr DWORD KWFIO_FLAVOUR_REGISTERED = 4;
constexpr DWORD KWFIO_FLAVOUR_FOLDER = 5;

constexpr DWORD KWFIO_LOAD_NOTTRIED = 0;
constexpr DWORD KWFIO_LOAD_LOADED = 1;
constexpr DWORD KWFIO_LOAD_FAILED = 2;

struct tKWFIOCLASS {
    GUID clsid;
    DWORD index;
    IUnknown* object;
    DWORD loadState;
    char* extensions;  // heap copy (malloc)
};

struct tKWFIOPLUGIN {
    DWORD size;
    GUID clsid;
    HMODULE library;
    IClassFactory* factory;
    char name[260];
    char path[260];
    char* dialogName;  // heap copy (malloc)
    DWORD language;
    DWORD cacheSaved;
    DWORD streamType;
    DWORD access;
    DWORD flags;
    DWORD registeredFlags;
    DWORD modTime;
    DWORD dirty;
    tKWFIOCLASS reader;
    tKWFIOCLASS renderer;
    tKWFIOCLASS editor;
    tKWFIOCLASS netReader;
    DWORD flavour;
};

namespace kwfio {

// GUID compares: all 16 bytes, or the first 10 where lookups fall back to them.
bool SameGuid(const GUID& a, const GUID& b);
bool SameGuid10(const GUID& a, const GUID& b);
bool IsPreloadedClass(const GUID& clsid);

tKWFIOPLUGIN* AllocRecord();
// The records of a list (pointer list of tKWFIOPLUGIN*).
inline LONG RecordCount(tKWLIST* list) {
    return list ? list->nItems : 0;
}
inline tKWFIOPLUGIN* RecordAt(tKWLIST* list, LONG i) {
    return static_cast<tKWFIOPLUGIN*>(KwList_Word(list, i));
}

// The class slot of a role (one KWFIO_ACCESS_ bit); null for anything else.
tKWFIOCLASS* ClassSlot(tKWFIOPLUGIN* record, DWORD access);

// The kernel's current language id (0 when no language handle is open).
DWORD KernelLanguageId();
// Replaces a heap text (malloc) with a copy of text; NULL or empty gives an empty copy.
void SetHeapText(char** slot, const char* text);
// Upper-cases ASCII letters in place (multibyte sequences are left alone).
void UpperAscii(char* text);
// HRESULT from the calling thread's last system error.
HRESULT LastErrorResult();

}  // namespace kwfio

HRESULT FileIOPlugin_CreateClassInstance(tKWFIOPLUGIN* record, REFIID iid, void** out);
HRESULT FileIOPlugin_LoadReaderClass(IKwFileIOManager* manager, tKWFIOPLUGIN* record);
HRESULT FileIOPlugin_LoadRendererClass(IKwFileIOManager* manager, tKWFIOPLUGIN* record);
HRESULT FileIOPlugin_LoadEditorClass(IKwFileIOManager* manager, tKWFIOPLUGIN* record);
HRESULT FileIOPlugin_LoadNetReaderClass(IKwFileIOManager* manager, tKWFIOPLUGIN* record);
HRESULT FileIOPlugin_LoadClasses(IKwFileIOManager* manager, tKWFIOPLUGIN* record);
BOOL FileIOPlugin_ReadRegistration(HKEY key, const char* clsidText, const char* application, tKWFIOPLUGIN* record);
// The cache root key text for the record's flavour; a per-call copy in buffer (MAX_PATH bytes).
const char* FileIOCache_GetRootKey(const char* application, DWORD flavour, char* buffer);
BOOL FileIOCache_ReadRecord(const char* application, const char* clsidText, tKWFIOPLUGIN* record);
void FileIOCache_WriteRecord(const char* application, tKWFIOPLUGIN* record);
LONG FileIOCache_WritePluginKey(const char* root, const char* name, DWORD modTime, const char* path);
// The folder scan's whole entry of one library: every class's sub key first, then the
// library's values, and last the count of classes that marks the entry complete (a scan that
// finds the count missing or different from the classes it reads probes the library instead:
// another process may still be writing the entry).
LONG FileIOCache_WritePluginEntry(const char* root, const char* name, DWORD modTime, const char* path,
                                  tKWFIOPLUGIN* const* classes, DWORD count);
BOOL FileIOCache_DeletePluginKey(const char* root, const char* name);
BOOL FileIOPlugin_IsExcluded(const GUID& clsid);
BOOL FileIOClsidList_Contains(DWORD count, const GUID* list, const GUID& clsid);
BOOL FileIOClsidList_Filter(const GUID& clsid, const GUID* list, DWORD count, BOOL include);
void FileIOPlugin_Free(tKWFIOPLUGIN* record);
HRESULT FileIOPlugin_FillInfo(tKWFIOPLUGININFO* info, const tKWFIOPLUGIN* record);
HANDLE FileIOFind_FirstSubfolder(const char* folder, WIN32_FIND_DATAA* data);
BOOL FileIOFind_NextSubfolder(HANDLE search, WIN32_FIND_DATAA* data);
