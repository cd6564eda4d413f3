// The mixer-state branch of the persistence dispatcher: the type codes of the mixer records
// (2 mixer properties with or without bus states, 5 one bus state; 6 FX graph and 7 FX object
// need the plug-in host and are refused) as undo snapshots and the clipboard use them. Reading
// applies the record to the project's mixer. UI thread.
#pragma once

#include "app/render/mixer/mixerprops.h"
#include "platform/com.h"

HRESULT ProjMixer_PersistState(void* object, DWORD typeCode, IStream* stream, BOOL deep);
HRESULT ProjMixer_CreateState(DWORD typeCode, tKWPROJECT* project, void* owner, IStream* stream, BOOL deep);
// The engine bus (IKWMixerIn) of a kind and index of the project's bus list (sub buses 0-based), or
// null while the project has not opened the engine mixer.
void* ProjMixer_FindBusState(tKWPROJECT* project, LONG kind, LONG index);
