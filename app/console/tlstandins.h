// What the console calls of the track list's bus rules and drawing until the track list pane
// exists (it will install the real ones): mute and solo with the exclusive (Ctrl) rule, the
// bus's display name and kind icon, and whether the bus offers an output choice. UI thread.
#pragma once

#include "platform/gdi.h"
#include "platform/types.h"

struct IKWMixerIn;
struct tKWPROJECT;

// Toggles the bus's mute; exclusive: every other bus loses its mute. Muting clears the solo.
HRESULT TrackList_ApplyMute(tKWPROJECT* project, IKWMixerIn* bus, BOOL exclusive);
// Toggles the bus's solo; exclusive: every other bus loses its solo. Soloing clears the mute.
HRESULT TrackList_ApplySolo(tKWPROJECT* project, IKWMixerIn* bus, BOOL exclusive);
void TrackList_GetBusDisplayName(IKWMixerIn* bus, char* text, int size);
// Draws the kind's icon at the rectangle's top left; its size.
SIZE TrackList_DrawKindIcon(HDC dc, const RECT* rect, LONG kind);
BOOL TrackList_HasOutputChoice(IKWMixerIn* bus);
