// Lane heights read from a project file are kept inside 24..500: a file that stored 0 (which
// would stop every walk over the lanes) or a height of thousands of pixels opens usable. Track
// colours past the eight the headers have are read as the last one.
#include <gtest/gtest.h>

#include <string>

#include "app/base/prefs.h"
#include "app/project/files/projreader.h"
#include "app/project/files/projwriter.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "testing/testenv.h"

namespace {

TEST(TrackRowsFromFile, OutOfRangeHeightsAndColoursAreClampedWhenRead) {
    Prefs_SetDefaults(Prefs_Get());
    const std::string path = kwtest::MakeTempDir("heights") + "/song.trd";
    tKWPROJECT* p = Project_Create();
    tKWPROJECT* q = Project_Create();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    Project_SetFileName(p, path.c_str());
    const LONG stored[] = {0, 9999, 48, -5};
    const LONG read[] = {24, 500, 48, 24};
    const DWORD storedColour[] = {200, 7, 3, 8};
    const DWORD readColour[] = {7, 7, 3, 7};
    for (LONG i = 0; i < 4; ++i) {
        tKWTRACK* t = nullptr;
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "t"), S_OK);
        t->height = stored[i];  // as a damaged or foreign file would hold it
        t->colourIndex = storedColour[i];
    }
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);
    ASSERT_EQ(Project_GetTrackCount(q), 4);
    for (LONG i = 0; i < 4; ++i) {
        EXPECT_EQ(Project_GetTrack(q, i)->height, read[i]) << stored[i];
        EXPECT_EQ(Project_GetTrack(q, i)->colourIndex, readColour[i]) << storedColour[i];
    }
    Project_Destroy(p, FALSE);
    Project_Destroy(q, FALSE);
}

}  // namespace
