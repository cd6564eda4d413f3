// The program's cursors of the track area, as the program carries them: every id the hit codes
// map to is a shape of its own, none the arrow.
#include <gtest/gtest.h>

#include <set>

#include "kernel/foundation/uilook.h"
#include "platform/resource.h"
#include "platform/window.h"

namespace {

TEST(ProgramCursors, TrackAreaIdsAreDistinctShapes) {
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    std::set<HCURSOR> shapes;
    const int ids[] = {100, 101, 102, 103, 104, 118, 119, 122, 123, 127};
    for (int id : ids) {
        HCURSOR c = KwGetUICursor(id);
        EXPECT_NE(c, arrow) << id;
        shapes.insert(c);
    }
    EXPECT_EQ(shapes.size(), std::size(ids));
    EXPECT_EQ(KwGetUICursor(120), arrow);  // an id the program has no cursor for
    KwFreeUICursors();
}

}  // namespace
