// What the mixer model asks of the track view above it: converting the tracks' and buses' pan
// envelopes when the mixer becomes surround, and giving a new bus the main view's record before
// its effects go on (the bus effect automation reads the bus's envelopes from that record). The
// track view links the mixer, so it installs these; without it nothing is converted and a bus
// gets no record here. UI thread.
#pragma once

#include "platform/types.h"

struct tKWPROJECT;
struct IKWMixerIn;

struct tKWMIXERVIEWHOOKS {
    HRESULT (*convertPanForMixerType)(tKWPROJECT* project);
    // S_FALSE when the bus has its record already or there is no main view.
    HRESULT (*attachViewClient)(IKWMixerIn* bus);
};
// Installs the hooks (null: none); the table must outlive the mixer's use of it.
void ProjMixer_InstallViewHooks(const tKWMIXERVIEWHOOKS* hooks);
// The installed hooks' answers; S_FALSE without them.
HRESULT ProjMixer_ConvertPanForMixerType(tKWPROJECT* project);
HRESULT ProjMixer_AttachViewClient(IKWMixerIn* bus);
