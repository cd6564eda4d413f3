// The drop marks of a file drag over the main view (tlpane.h): the list keeps the index and
// the kind of mark, and its header drawing shows them. UI thread.
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/trackview.h"

namespace {

void SetDropMark(TrackViewWnd* view, LONG index, BOOL onTrack) {
    TrackListState* s = view ? TrackList_State(view) : nullptr;
    if (!s) return;
    const BOOL shown = index >= 0 ? TRUE : FALSE;
    if (s->dropMarkShown == shown && (!shown || (s->dropIndex == index && s->dropOnTrack == onTrack))) return;
    s->dropMarkShown = shown;
    s->dropIndex = shown ? index : -1;
    s->dropOnTrack = shown ? onTrack : FALSE;
    TrackView_InvalidatePane(view, &view->trackListPane);
}

}  // namespace

void TrackList_ShowDropInsertMark(TrackViewWnd* view, LONG index) {
    SetDropMark(view, index, FALSE);
}

void TrackList_ShowDropOnTrackMark(TrackViewWnd* view, LONG index) {
    SetDropMark(view, index, TRUE);
}

void TrackList_HideDropInsertMark(TrackViewWnd* view) {
    SetDropMark(view, -1, FALSE);
}
