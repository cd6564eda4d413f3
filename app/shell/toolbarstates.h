// The main toolbar's button states from the program's state: the undo history, the main track
// view's edit tool, selection and loop, the preferences the buttons toggle, the MIDI input
// monitor and the transport's sync. UI thread only.
#pragma once

struct PaneRecord;

void Toolbar_UpdateStates(PaneRecord* pane);
