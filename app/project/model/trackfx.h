// The FX chain of an audio track: up to 32 plug-ins created by class id or taken as existing
// objects, appended, inserted, removed, moved and bypassed, counted and looked up. Every
// change bumps the track's chain version under the project write lock so views and the
// render side notice it. UI thread.
#pragma once

#include "app/project/model/modeltypes.h"

constexpr HRESULT KWERR_FXCHAINFULL = static_cast<HRESULT>(0x8004E02Eu);
constexpr HRESULT KWFX_INSERT_FULL = 1452;  // message id the caller shows for a full chain

LONG Track_GetFxCount(const tKWTRACK* track);
LONG Track_CanAddFx(const tKWTRACK* track);
BOOL Track_HasFx(const tKWTRACK* track);
BOOL Track_HasTrackGraph(const tKWTRACK* track);
tKWTRACKFX* Track_GetFxEntry(const tKWTRACK* track, LONG index);
HRESULT Track_GetFxClsid(const tKWTRACK* track, LONG index, CLSID* clsid);
BOOL Track_IsFxBypassed(const tKWTRACKFX* entry);
BOOL Track_HasActiveFx(const tKWTRACK* track);
DWORD Track_GetFxChainVersion(const tKWTRACK* track);
void Track_BumpFxChainVersion(tKWTRACK* track);

HRESULT Track_CreateFxList(tKWTRACK* track);
HRESULT Track_AddFxByClsid(tKWPROJECT* project, tKWTRACK* track, REFCLSID clsid);
HRESULT Track_InsertFxByClsid(tKWPROJECT* project, tKWTRACK* track, REFCLSID clsid, LONG index);
HRESULT Track_AppendFxObject(tKWPROJECT* project, tKWTRACK* track, IUnknown* object, REFCLSID clsid, BOOL bypass);
HRESULT Track_QueryDxPlugIn(REFCLSID clsid, IUnknown* object, IUnknown** out);
HRESULT Track_CreateDxPlugIn(REFCLSID clsid, IUnknown** out);
HRESULT Track_QueryFxParams(tKWTRACKFX* entry);
BOOL Track_FxIsAutomated(const tKWTRACKFX* entry);
HRESULT Track_BuildGraphIfPlaying(tKWPROJECT* project, tKWTRACK* track);

HRESULT Track_RemoveFx(tKWPROJECT* project, tKWTRACK* track, LONG index);
HRESULT Track_ReleaseAllFx(tKWTRACK* track);
BOOL Track_CanMoveFx(const tKWTRACK* track, LONG index, BOOL up);
HRESULT Track_MoveFxStep(tKWTRACK* track, LONG index, BOOL up);
HRESULT Track_MoveFx(tKWTRACK* track, LONG from, LONG to);
HRESULT Track_SetFxBypass(tKWTRACK* track, LONG index, BOOL on);
