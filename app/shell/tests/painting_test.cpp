// The draw tool painting events in the main view, driven by injected input: a drag in an empty
// lane is one "Draw Event" step from the press to the release, and Escape before the release
// takes the event away and leaves no step.
#include "app/shell/tests/mouseeditrig.h"

#include "app/project/model/event.h"
#include "app/project/model/track.h"

using mainviewtest::kBeat;
using mainviewtest::MouseEdit;

namespace {

TEST_F(MouseEdit, TheDrawToolPaintsOneStepAndEscapeLeavesNone) {
    TrackView_SetEditTool(view, KWTV_TOOL_DRAW);
    const DWORD before = Records();
    const int x0 = TrackView_TimeToX(view, kBeat);
    for (int track : {0, 1}) {
        const int y = LaneY(track);
        Later();
        MoveTo(x0, y);
        Button(0, true, x0, y);
        MoveTo(x0 + 10, y);
        MoveTo(x0 + 200, y);
        if (track == 1) Tap(VK_ESCAPE);
        Button(0, false, x0 + 200, y);
        EXPECT_EQ(view->dragKind, 0);
    }
    ASSERT_EQ(Track_GetEventCount(tracks[0]), 1);
    EXPECT_EQ(First(0)->start, kBeat);
    EXPECT_GT(Event_GetLengthTicks(First(0)), 180 * 96);
    EXPECT_EQ(Track_GetEventCount(tracks[1]), 0);
    EXPECT_EQ(Records(), before + 1);
    EXPECT_EQ(TopRecordName(), "Draw Event");
}

}  // namespace
