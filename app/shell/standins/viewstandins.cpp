// Stand-in bodies of the view-services table for the test programs of the project's layers
// (viewstandins.h): each works on the model alone. UI thread.
#include "app/shell/standins/viewstandins.h"

#include <string>

#include "app/base/appbase.h"
#include "app/project/model/media_services.h"
#include "app/project/model/miditracks.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/view_services.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"
#include "platform/files.h"

// Every stand-in body sits in a section of its own, so that a check of the program's start-up
// can tell a slot that still points at a stand-in from one that points at the real thing.
#ifndef KW_STANDIN
#define KW_STANDIN __attribute__((section("kw_standins"), noinline))
#endif

namespace {

// No FX chain window, so no plug-in edit is ever open.
KW_STANDIN void StandInCommitFxUndo() {}

}  // namespace

void ViewStandIns_Install() {
    static const tKWVIEWSERVICES kStandIns = {
        // Numbered file names are the render dialogs' (RenderAs_InstallServices); a new track
        // from a file is the drop code's (TvDrop_InstallServices).
        nullptr, nullptr, nullptr,
        // The nearest marker and the grid are the track view's own (TrackView_InstallServices).
        nullptr, nullptr,
        // The track commands are the shell's own (TrackCmds_InstallServices).
        nullptr, nullptr, StandInCommitFxUndo,
        // The loop region, the shown project and the loop switch are the track view's own.
        nullptr, nullptr, nullptr,
    };
    ViewServices_Install(&kStandIns);
}
