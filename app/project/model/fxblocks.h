// One track FX with its settings as a self-contained global memory block (the track record,
// FX presets and the clipboard carry it), the FX preset record, and the FX lookups beside
// the chain: the filter interface of an entry and the automation interface of a plug-in
// object. Not the chain itself (trackfx.h). UI thread.
#pragma once

#include "app/project/model/modeltypes.h"
#include "platform/com.h"

constexpr HRESULT KWFX_S_PRESETNOTLOADED = static_cast<HRESULT>(0x0004E009u);
// A block was made, but the plug-in could not save its settings: it holds none, and the
// plug-in comes back from it with its defaults.
constexpr HRESULT KWFX_S_SETTINGSNOTSAVED = static_cast<HRESULT>(0x0004E0C1u);
constexpr HRESULT KWFX_E_BADBLOCK = static_cast<HRESULT>(0x8004E035u);
constexpr DWORD KWFX_OLDNAME_SIZE = 260;

IUnknown* Track_GetFxFilter(const tKWTRACK* track, LONG index);
HRESULT Track_QueryFxAutomation(IUnknown* object, IUnknown** out);
HRESULT Track_AppendFxObjectEx(tKWPROJECT* project, tKWTRACK* track, IUnknown* object, REFCLSID clsid, BOOL bypass);

// The block is a moveable global block owned by the caller; size is its byte count. A plug-in
// whose own save fails still gets a block, without settings (KWFX_S_SETTINGSNOTSAVED).
HRESULT Track_SaveFxToBlock(const tKWTRACKFX* entry, HGLOBAL* block, DWORD* size);
// Reads a block of `size` bytes into the entry (the entry's track counts hosted filters).
// With reuse the entry keeps its plug-in and only loads the settings. The plug-in's name goes
// to the buffer when one is given. A plug-in whose settings do not load stays (0x0004E009).
HRESULT Track_LoadFxFromBlock(tKWTRACKFX* entry, const void* block, DWORD size, char* name, int nameSize, BOOL reuse,
                              tKWTRACK* track);
// The FX record of one chain entry: int32 8, int32 n, then the n-byte block.
HRESULT Track_SaveFxPreset(const tKWTRACK* track, LONG index, IStream* stream, BOOL deep);
