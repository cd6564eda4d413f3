// The program's start-up sets the video render pipeline up over the engine's video outputs:
// list B holds the device source's three channels, list A no capture device (this system
// lists none), and the project made at start-up has one video stream entry per output.
#include "app/project/media/videolist.h"
#include "app/project/model/currentproject.h"
#include "app/shell/tests/shellrig.h"
#include "app/video/videorender.h"

namespace {

class VideoStartUp : public shelltest::RunningShell {};

TEST_F(VideoStartUp, ThePipelineListsTheEnginesVideoOutputsAndTheProjectHasAnEntryForEach) {
    EXPECT_EQ(VideoRender_CountOutputs(0), 3);
    EXPECT_EQ(VideoRender_CountOutputs(1), 0);
    for (LONG i = 0; i < 3; ++i) EXPECT_NE(VideoRender_GetOutput(i), nullptr) << i;
    EXPECT_EQ(VideoRender_GetOutput(3), nullptr);
    EXPECT_EQ(VideoRender_CountPlugins(0), 3) << "what the model asks reaches the pipeline";
    EXPECT_EQ(Project_GetVideoCount(Project_GetCurrent(), 0), 3);
}

}  // namespace
