// FX packages: whole saved FX chains under a name in the current user's registry, inline when
// small (at most 256 bytes) and otherwise in a package file in a folder of its own under the
// user's package folder; and the enumerator of the installed packages. Package files named by
// the registry are used only inside the package folder. UI thread.
#pragma once

#include "kernel/plugins/fxgraph.h"
#include "platform/registry.h"

DEFINE_GUID(IID_IKwFXPackageEnum, 0x7357A77B, 0xAC8D, 0x11D2, 0x87, 0x3C, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);

struct IKwFXPackageEnum : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, tKWFXPACKAGEINFO* items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IKwFXPackageEnum** clone) = 0;
};

constexpr const char* KWFXPACKAGE_KEY = "Software\\DirectShow\\Presets\\FX Packages\\";

KWAPI HRESULT FXPackage_GetDefaultSavePath(char* buffer, DWORD size);
KWAPI HRESULT FXPackage_SetDefaultSavePath(const char* folder);
KWAPI HRESULT FXPackage_GetPackageCount(DWORD reserved, DWORD* count);
KWAPI HRESULT FXPackage_OpenPackageRegKey(GUID id, HKEY* key, BOOL create);
// The package's folder: the package folder and the braced identifier, no trailing separator.
// `path` holds MAX_PATH bytes.
KWAPI HRESULT FXPackage_BuildPath(GUID id, char* path, DWORD reserved);
KWAPI HRESULT FXPackage_GetPackageInfo(GUID id, tKWFXPACKAGEINFO* info);
KWAPI HRESULT FXPackage_LoadPackage(IPersistStreamInit* target, tKWFXPACKAGEINFO* info, BOOL clearOnError,
                                    BOOL reportErrors);
KWAPI HRESULT FXPackage_LoadPackageData(IStream* out, tKWFXPACKAGEINFO* info);
KWAPI HRESULT FXPackage_SavePackage(IPersistStreamInit* graph, tKWFXPACKAGEINFO* info);
KWAPI HRESULT FXPackage_SavePackageData(const BYTE* data, DWORD size, tKWFXPACKAGEINFO* info, const char* extension);
KWAPI HRESULT FXPackage_RenamePackage(tKWFXPACKAGEINFO* info);
KWAPI HRESULT FXPackage_DeletePackage(const GUID* id);
KWAPI HRESULT FXPackage_CreateEnumerator(IKwFXPackageEnum** out);

// The first byte of `text` equal to `c`, walking whole characters (so a trail byte is never
// matched), or its terminating zero.
KWAPI const char* KwStr_FindChar(const char* text, char c);
