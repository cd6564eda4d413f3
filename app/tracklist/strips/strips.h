// What the track list's bus headers and the mixing console's strips share of a bus: mute and
// solo with the exclusive (Ctrl) rule, whether the strip offers an output choice and the image
// its output button shows, and the bus kind's icon. Above the project mixer; the console and the
// track list pane call these. UI thread.
#pragma once

#include "platform/gdi.h"
#include "platform/types.h"

struct IKWMixerIn;
struct tKWPROJECT;

// Toggles the bus's mute in the current project. Exclusive: every other bus but the preview
// bus loses its mute (nothing for a kind-6 bus). Turning mute on clears the bus's solo. No undo
// step: the title and history follow when the project is clean.
HRESULT TrackList_ToggleBusMute(IKWMixerIn* bus, BOOL exclusive);
// The mirror of mute: soloing clears the bus's mute; exclusive clears every other bus's solo.
HRESULT TrackList_ToggleBusSolo(IKWMixerIn* bus, BOOL exclusive);
// The names the console's commands know them by.
inline constexpr auto& TrackList_ApplyMute = TrackList_ToggleBusMute;
inline constexpr auto& TrackList_ApplySolo = TrackList_ToggleBusSolo;

// Whether the bus's strip shows an output assignment button.
BOOL TrackList_HasOutputChoice(tKWPROJECT* project, IKWMixerIn* bus);

// The image sets an output button draws from.
constexpr LONG KWTL_IMAGES_OUTPUT = 0;  // the hardware outputs (image 26)
constexpr LONG KWTL_IMAGES_BUS = 1;     // buses A..Z (0..25) and the master (26)
constexpr LONG KWTL_IMAGE_MASTER = 26;
// The image of the bus's output button, and in `set` the set it comes from; -1 for none. A
// routing word that names no bus image draws the master's.
LONG TrackList_GetOutputButtonImage(tKWPROJECT* project, IKWMixerIn* bus, LONG* set);

// The kind icons (a square of this size).
constexpr LONG KWTL_KIND_ICON = 12;
// Draws the icon of the bus's kind (of `kind` without a bus) with its top left at the point;
// buses with envelopes are marked. Kinds 0 and 7 draw nothing.
void TrackList_DrawKindIcon(HDC dc, POINT at, IKWMixerIn* bus, LONG kind);
