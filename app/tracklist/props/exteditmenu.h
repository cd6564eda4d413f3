// The external editors as the track properties offer them: the "Edit in" entries of a menu
// (commands 40141 to 40143 for editors 1 to 3 of the preferences), and the commands that hand
// the track's file, with the selected region for the audio editor, to the shell's launcher.
// The editor records and their identification are the preferences' (app/prefsui/exteditor.h).
// UI thread.
#pragma once

#include "app/project/model/modeltypes.h"
#include "platform/menu.h"

constexpr UINT kCmdEditInEditor1 = 40141;
constexpr UINT kCmdEditInEditor2 = 40142;
constexpr UINT kCmdEditInEditor3 = 40143;

// Removes the old entries, then appends "Edit in <name>" for each editor with a name, after a
// separator; a MIDI track (kind 4) is offered only editors of kind 1 (plain programs). The
// number of entries added.
int ExtEditor_AddMenuItems(HMENU menu, DWORD trackKind);
// Deletes the entries and the separators they leave behind.
void ExtEditor_RemoveMenuItems(HMENU menu);
// Sets the state of the three entries (as EnableMenuItem takes it: 0 enabled, 1 greyed).
void ExtEditor_EnableMenuItems(HMENU menu, UINT state);

// What the track properties' waveform shows: its track and the selection (100-ns units from
// the start of the media; a length of 0 is no selection).
struct TrackPropsWaveView {
    tKWTRACK* track;
    LONGLONG selectionStart;
    LONGLONG selectionLength;
};
// Runs an "Edit in" command for the media of the view's track: editor 1 gets the selection as a
// region in samples of the media (none without one), editors 2 and 3 the file alone. An
// offline media is refused with a message. S_FALSE when nothing was started.
HRESULT TrackProps_EditInExternalEditor(const TrackPropsWaveView* view, UINT command);
