// The list of installed audio effect plug-ins and its cache in the registry: the node and its
// flags, the cache's checksums and validity, the single-entry operations, the maker's own
// entries and the finishing steps (drop, add, sort); and discovery: the list's creation, which
// enumerates and probes plug-ins in a separate probing process, the probe passes and the small
// progress window. UI thread of the caller (or the probing process); no locks.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/com.h"
#include "platform/registry.h"

struct tKWLANG;

struct tKWPLUGIN_LIST_NODE {
    tKWPLUGIN_LIST_NODE* next;
    DWORD type;   // 4 for every node the kernel makes: audio in, audio out
    DWORD index;  // position in a finished list
    DWORD flags;
    CLSID clsid;
    char name[64];
};

constexpr DWORD KWPLUGIN_TYPE_AUDIOFX = 4;
constexpr size_t KWPLUGIN_NAME_MAX = 63;

constexpr DWORD KWPLUGIN_F_VALID = 0x00000003;
constexpr DWORD KWPLUGIN_F_TRACK = 0x00000004;
constexpr DWORD KWPLUGIN_F_DXI = 0x00000010;
constexpr DWORD KWPLUGIN_F_AUTOMATION = 0x00000040;
constexpr DWORD KWPLUGIN_F_UNTESTED = 0x00200000;
constexpr DWORD KWPLUGIN_F_NOQUERY = 0x00400000;
constexpr DWORD KWPLUGIN_F_REMOVED = 0x00800000;
constexpr DWORD KWPLUGIN_F_IGNORED = 0x01000000;
constexpr DWORD KWPLUGIN_F_EXCL_SYNTH = 0x40000000;
constexpr DWORD KWPLUGIN_F_EXCL_NOTFX = 0x80000000;
constexpr DWORD KWPLUGIN_F_EXCLMASK = 0xFF000000;

// Request word of KwPlugIn_CreateList.
constexpr DWORD KWPLUGINLIST_RESCAN = 0x2;
constexpr DWORD KWPLUGINLIST_NOCACHE = 0x4;
constexpr DWORD KWPLUGINLIST_INPROCESS = 0x8;
constexpr DWORD KWPLUGINLIST_NOTRACK = 0x10;
constexpr DWORD KWPLUGINLIST_NODXI = 0x20;
constexpr DWORD KWPLUGINLIST_NOAUTOMATION = 0x40;
constexpr DWORD KWPLUGINLIST_PACKAGES = 0x3F00;
constexpr DWORD KWPLUGINLIST_INSTALLEDONLY = 0x4000;
constexpr DWORD KWPLUGINLIST_REGISTER = 0x8000;

constexpr const char* KWPLUGIN_CACHE_KEY = "Software\\Vantorel\\TREL\\4.0\\DXCache";
constexpr const char* KWPLUGIN_AM1_ROOT = "filter\\";
constexpr const char* KWPLUGIN_DX5_ROOT = "CLSID\\{083863F1-70DE-11d0-BD40-00A0C911CE86}\\Instance\\";
constexpr UINT KWPLUGIN_PROGRESS_TEXT = 19999;  // control id of the progress window's plug-in name

DEFINE_GUID(IID_IKwTrackFx, 0x8568D2A1, 0x2A86, 0x11D3, 0x9E, 0x94, 0x00, 0xC0, 0x4F, 0x68, 0xBE, 0x44);
// The track-effect interface of a plug-in. The host only asks whether a plug-in answers it (the
// track bit of its node); what is called through it is the plug-in's and its track's business.
struct IKwTrackFx : IUnknown {};

KWAPI tKWPLUGIN_LIST_NODE* KwPlugIn_FindNode(tKWPLUGIN_LIST_NODE* list, REFCLSID clsid);
KWAPI tKWPLUGIN_LIST_NODE* KwPlugIn_FreeList(tKWPLUGIN_LIST_NODE* list);
KWAPI tKWPLUGIN_LIST_NODE* KwPlugIn_InitRemovedFlags(tKWPLUGIN_LIST_NODE* list);
KWAPI tKWPLUGIN_LIST_NODE* KwPlugIn_DontQueryFirstUntested(tKWPLUGIN_LIST_NODE* list);
KWAPI HRESULT KwPlugIn_SetFlags(REFCLSID clsid, DWORD flags, BOOL flush);
KWAPI HRESULT KwPlugIn_Ignore(REFCLSID clsid, BOOL set, DWORD classes);
KWAPI HRESULT KwPlugIn_Rename(REFCLSID clsid, LPCSTR name);
KWAPI tKWPLUGIN_LIST_NODE* KwPlugIn_AddKwEntries(LONG* count, DWORD request);
KWAPI BOOL KwPlugIn_GetKwDllName(REFCLSID clsid, LPSTR buffer, int size);

KWAPI tKWPLUGIN_LIST_NODE* KwPlugIn_CreateList(LONG* count, DWORD request, LONG progressTemplate);
// The probing process's entry: command line "<template id> <channel>".
KWAPI LONG KwPlugIn_Grovel(HWND window, HINSTANCE instance, LPSTR commandLine, int show);
KWAPI tKWPLUGIN_LIST_NODE* KwPlugIn_UpdateTrackAndAutomationFlags(tKWPLUGIN_LIST_NODE* list, BOOL mark, BOOL track,
                                                                  BOOL automation);
KWAPI tKWPLUGIN_LIST_NODE* KwPlugIn_UpdateTrackFlags(tKWPLUGIN_LIST_NODE* list, BOOL mark);
KWAPI tKWPLUGIN_LIST_NODE* KwPlugIn_UpdateDXiFlags(tKWPLUGIN_LIST_NODE* list);
KWAPI tKWPLUGIN_LIST_NODE* KwPlugIn_UpdateIgnoreFlags(tKWPLUGIN_LIST_NODE* list);
KWAPI HWND KwPlugIn_MiniProg_Create(tKWLANG* lang, LONG templateId);
KWAPI void KwPlugIn_MiniProg_Destroy();
KWAPI void KwPlugIn_MiniProg_UpdateMiniProgress(LPCSTR text);

// Internal: the cache and the finishing steps, shared by discovery.
struct KWPLUGINCHECKSUM {
    DWORD words[4];
    bool operator==(const KWPLUGINCHECKSUM&) const = default;
};
struct KWPLUGINCACHESTATE {
    BOOL valid;
    BOOL trackValid;
    BOOL automationValid;
    BOOL interrupted;
};
// Sum of the class ids named by the sub keys of HKEY_CLASSES_ROOT\path (all zero when it does
// not open); names that are no class id add nothing.
KWPLUGINCHECKSUM KwPlugIn_KeyChecksum(const char* path);
KWPLUGINCACHESTATE KwPlugIn_EvaluateCache(HKEY cache, const KWPLUGINCHECKSUM& am1, const KWPLUGINCHECKSUM& dx5);
tKWPLUGIN_LIST_NODE* KwPlugIn_ReadCache(HKEY cache, tKWPLUGIN_LIST_NODE* list, LONG* count);
BOOL KwPlugIn_WriteCache(const tKWPLUGIN_LIST_NODE* list, const KWPLUGINCHECKSUM& am1, const KWPLUGINCHECKSUM& dx5,
                         BOOL trackDetermined, BOOL automationDetermined);
tKWPLUGIN_LIST_NODE* KwPlugIn_FinishList(tKWPLUGIN_LIST_NODE* list, DWORD request, LONG* count);
BOOL KwPlugIn_IsExcluded(REFCLSID clsid);
// The braced, upper-case text form (38 characters and the terminator).
void KwPlugIn_ClsidText(REFCLSID clsid, char text[39]);
BOOL KwPlugIn_ParseClsid(const char* text, CLSID* clsid);
// A new node of type 4 (calloc), or null.
tKWPLUGIN_LIST_NODE* KwPlugIn_NewNode(REFCLSID clsid, DWORD flags, DWORD index, const char* name);
// Copies a display name into a node's field, cut to 63 bytes at a character boundary.
void KwPlugIn_CopyName(char name[64], const char* text);
// Calls fn(name) for each sub key of `key` in index order until fn returns false or the
// enumeration ends; names longer than `chars` - 1 characters (at most 260) are passed over.
template <class F>
void KwPlugIn_ForEachSubKey(HKEY key, DWORD chars, F&& fn) {
    for (DWORD i = 0;; ++i) {
        char name[261] = {};
        DWORD size = chars < sizeof name ? chars : DWORD(sizeof name - 1);
        const LONG r = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_MORE_DATA) continue;
        if (r != ERROR_SUCCESS || !fn(static_cast<const char*>(name))) return;
    }
}

// Sets KWPLUGIN_F_NOQUERY on a cached entry and flushes it (a probe of it never came back).
HRESULT KwPlugIn_MarkNoQuery(REFCLSID clsid);

// Internal: the probing process's program (null: "RunDLL32" beside the kernel library) and how
// long it may stay silent before it counts as hung (0: the default), for tests.
void KwPlugIn_SetProbeHost(const char* program, DWORD silenceMs);
// The folder of plug-in adapters the program brings (libraries that register the plug-ins of
// another kind installed on the machine as filters, e.g. "Audio Effects"): each library's
// DllRegisterServer runs, under the fault guard, before a list creation checks its cache, so
// what was installed or removed since is seen.
KWAPI HRESULT KwPlugIn_InstallAdapterFolder(const char* folder);
