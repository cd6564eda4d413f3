// Stand-in bodies of the view-services table (viewstandins.h): each works on the model alone,
// the way the subsystem it stands for will at its simplest. UI thread.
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

namespace {

HRESULT StandInMakeUniqueFileName(const char* folder, UINT textId, const char* argument, BOOL fullPath, char* out,
                                  int size) {
    if (!folder || !out || size <= 0) return E_INVALIDARG;
    out[0] = 0;
    char base[KW_NAME_MAX];
    KwStrCopyN(base, folder, sizeof(base));
    KwAddSlashToPathName(base, sizeof(base));
    for (int n = 1; n < 100000; ++n) {
        char name[KW_NAME_MAX];
        KwPrintFN(name, sizeof(name), App_GetString(textId), n, argument ? argument : "");
        const std::string full = std::string(base) + name;
        if (full.size() >= KW_NAME_MAX) return E_INVALIDARG;
        if (GetFileAttributesA(full.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        const std::string& result = fullPath ? full : std::string(name);
        if (result.size() >= static_cast<size_t>(size)) return E_INVALIDARG;
        KwStrCopyN(out, result.c_str(), size);
        return S_OK;
    }
    return E_FAIL;
}

// No FX chain window, so no plug-in edit is ever open.
void StandInCommitFxUndo() {}

}  // namespace

void ViewStandIns_Install() {
    static const tKWVIEWSERVICES kStandIns = {
        // A new track from a file is the drop code's (TvDrop_InstallServices).
        StandInMakeUniqueFileName, nullptr, nullptr,
        // The nearest marker and the grid are the track view's own (TrackView_InstallServices).
        nullptr, nullptr,
        // The track commands are the shell's own (TrackCmds_InstallServices).
        nullptr, nullptr, StandInCommitFxUndo,
        // The loop region and the shown project are the track view's own.
        nullptr, nullptr,
    };
    ViewServices_Install(&kStandIns);
}
