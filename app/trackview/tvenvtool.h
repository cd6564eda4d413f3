// The envelope tool of the track area: its handlers, the point selection that follows the time
// selection, and the envelope forms of cut, copy, paste and delete (the can-copy answer and the
// edit messages are declared in trackview.h). UI thread.
#pragma once

#include "app/trackview/trackview.h"

struct EnvelopeSet;

LRESULT TvEdit_EnvelopeToolMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
int TvEdit_EnvelopeToolCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
// Phase 1 (left): every point selection cleared, no active set; phase 2 (entered): the points
// inside the time selection on the focused track or bus row selected.
void TvEdit_EnvelopeToolChange(TrackViewWnd* view, TrackViewPane* pane, int phase, int tool);
void TvEdit_SyncEnvelopeSelection(TrackViewWnd* view);
void TvEdit_OnCursorMovedEnvelope(TrackViewWnd* view, DWORD flags);
void TvEdit_OnTrackSelectedEnvelope(TrackViewWnd* view);
// With the envelope tool, selects the track owning the set alone.
void TvEdit_SelectEnvelopeTrack(TrackViewWnd* view, EnvelopeSet* set);
int TvEdit_HasEnvelopeSelection(TrackViewWnd* view);
void TvEdit_EnvelopeSelectAll(TrackViewWnd* view, int select);
void TvEdit_EnvelopeCopy(TrackViewWnd* view, int cut);
void TvEdit_EnvelopeDelete(TrackViewWnd* view);
// count -1 or 0 asks with the paste repeat dialog.
void TvEdit_EnvelopePaste(TrackViewWnd* view, int reserved, int count);
// 1 for the edit messages the envelope tool answers itself (the rest are the view's own).
int TvEdit_IsEnvelopeEditMessage(UINT msg);
