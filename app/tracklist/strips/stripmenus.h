// The menus and the in-place rename of a bus strip, shared by the track list's bus headers and
// the mixing console: the output assignment menu of each bus kind, the surround pan menu, the
// FX button menu and the bus name. Menus are made, shown and destroyed in one call; every
// change is one undo step of the project (routing records its own). UI thread.
#pragma once

#include "platform/types.h"
#include "platform/window.h"

struct IKWMixerIn;
struct tKWPROJECT;
struct tKWTRACK;

// What the strip menus reach above them; the shell installs it. Without a tracker menus are
// tracked here directly; without the other entries their items do nothing.
struct TrackListStripHooks {
    // Tracks a pop-up menu at a screen point, destroys it, answers the chosen command (0 none).
    UINT (*trackPopupMenu)(HWND owner, HMENU menu, const POINT* point, UINT flags);
    // An in-place edit box over a rectangle of `parent`: 0 when the text was accepted.
    int (*editInPlace)(HWND parent, UINT id, const RECT* rect, int font, char* text, int size);
    // The FX chain window of a bus, anchored at a rectangle on the screen.
    void (*showFxChainForBus)(IKWMixerIn* bus, const RECT* screen);
    // The chain window takes a new snapshot of the chain for its own undo.
    void (*snapshotFxForUndo)();
};
void TrackList_InstallStripHooks(const TrackListStripHooks* hooks);
// The installed table (all null when none).
const TrackListStripHooks* TrackList_GetStripHooks();

// Command ids of the strip menus.
constexpr UINT KWTL_CMD_OUTPUT_FIRST = 6000;  // .. 6255: the output choices
constexpr UINT KWTL_CMD_BYPASS_ALL = 42931;
constexpr UINT KWTL_CMD_ENABLE_ALL = 42932;
constexpr UINT KWTL_CMD_DELETE_ALL = 42933;
constexpr UINT KWTL_CMD_PLUGIN_CHOOSER = 42938;
constexpr UINT KWTL_CMD_PANTYPE_FIRST = 50621;  // .. 50625: pan types 0..4
constexpr UINT KWTL_CMD_SURROUND_PAN = 51022;
constexpr UINT KWTL_CMD_LFE_ONLY = 51023;
constexpr UINT KWTL_CMD_PAN_TYPE = 51024;
constexpr UINT KWTL_CMD_SURROUND_PANNER = 51025;

// The output menu of the bus's kind at (x, y) in `window`'s client coordinates: the master and
// the sub buses (the sub buses only with "Max level of Bus indirection" at 2 or more) and the
// hardware outputs for the master and sub buses, the buses for FX and soft-synth buses, the
// hardware outputs for the preview bus. The current choice is radio-checked; picking it, or
// nothing, changes nothing. 0.
HRESULT TrackList_ShowOutputMenu(tKWPROJECT* project, IKWMixerIn* bus, HWND window, int x, int y);
// The surround pan menu at a point of `window`: pan type, Surround Pan or LFE Only (each one
// "Bus Pan Type Change" step), Surround Panner... over `rect`. The chosen command.
UINT TrackList_PanMenu(tKWPROJECT* project, IKWMixerIn* bus, HWND window, POINT point, const RECT* rect);
// The FX button menu: bypass or enable every plug-in of the bus's chain, delete them all (an
// assignable FX bus goes with its chain), or the plug-in chooser over `rect`. The chosen command.
UINT TrackList_FxMenu(tKWPROJECT* project, IKWMixerIn* bus, HWND window, POINT point, const RECT* rect);
// In-place rename of the bus over `rect`: the set-name result, 0 when nothing changed. The new
// name is copied to `out` when given.
HRESULT TrackList_RenameBus(IKWMixerIn* bus, tKWPROJECT* project, HWND window, const RECT* rect, char* out,
                            int size);
// The pan type menu's sub-menu and the bus pan state changes the pan menu makes.
HRESULT TrackList_SetBusSurroundRouting(tKWPROJECT* project, IKWMixerIn* bus);
HRESULT TrackList_SetBusLfeOnly(tKWPROJECT* project, IKWMixerIn* bus);
