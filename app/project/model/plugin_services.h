// What the track FX chain needs of plug-in hosting and FX automation until they exist: the
// plug-in list lookup by class id (name and flags of a plug-in), the interface ids, and the
// automation feed release calls. The plug-in hosting subsystem replaces the list with its
// discovered plug-ins and cache; a node may carry a creation routine in place of COM
// activation (used where no in-process server is registered). UI thread.
#pragma once

#include "app/project/model/modeltypes.h"
#include "kernel/plugins/dshow.h"
#include "platform/com.h"

extern const IID IID_IKwDxPlugIn;

constexpr BYTE KWPLUGIN_DXINTERFACE = 1u << 2;

using KWPLUGINCREATEPROC = HRESULT (*)(REFIID riid, void** object);

struct tKWPLUGINNODE {
    CLSID clsid;
    char name[KW_NAME_MAX];
    BYTE flags;
    KWPLUGINCREATEPROC create;
};

// The process-wide plug-in list (null: the default list).
tKWPLUGINNODE* KwPlugIn_FindNode(tKWLIST* list, REFCLSID clsid);
HRESULT KwPlugIn_AddNode(const tKWPLUGINNODE* node);
void KwPlugIn_ClearNodes();

// The two plug-in families: a class id of one family has a twin in the other. Here the twins
// are the pairs added below; the variant pattern leaves a class id as it is (S_FALSE).
HRESULT KwGraph_MapFxGUID_OriginalToMeridVideo(CLSID* clsid);
HRESULT KwGraph_MapFxGUID_MeridVideoToOriginal(CLSID* clsid);
HRESULT KwGraph_SetFxGUIDVariantBits(CLSID* clsid);
HRESULT KwGraph_AddFxFamilyPair(REFCLSID original, REFCLSID twin);
void KwGraph_ClearFxFamilyPairs();

void FxAuto_DetachTrackFx(tKWTRACKFX* entry);
void FxAuto_ReleaseTrackFxFeed(tKWTRACKFX* entry);
// The FX chain window finishes the plug-in edit it has open, before the undo store drops the
// FX snapshot taken for it.
void FxChain_CommitUndo();
