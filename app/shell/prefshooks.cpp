// What a preferences apply tells the program: the shell's answers to the Preferences sheet's
// table (recent files, skin, frame, accelerators, the wheel) and the subsystems below it that
// the sheet's library may not name (the reader, the track view, the project's length).
#include <algorithm>
#include <iterator>

#include "app/prefsui/exteditor.h"
#include "app/prefsui/prefsheet.h"
#include "app/project/document/current.h"
#include "app/project/media/media.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/render/engine/enginecb.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/midiports.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/softsynth.h"
#include "app/shell/explorerpane.h"
#include "app/shell/frame.h"
#include "app/shell/keys.h"
#include "app/shell/mru.h"
#include "app/shell/shell.h"
#include "app/chrome/skins.h"
#include "app/shell/standins.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/video/videodrv.h"
#include "kernel/controls/kwwheel.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/printf.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/text.h"

namespace {

// The video output devices as the Video page lists them.
UINT VideoDeviceCount() {
    return UINT(VideoDrv_CountDevices(VideoDrv_Manager()));
}
BOOL VideoDevice(UINT index, PrefsVideoDevice* out) {
    const VideoOutputDevice* d = VideoDrv_GetDevice(VideoDrv_Manager(), LONG(index));
    // A null device or a null `out` ends the call before anything is written, so the caller's
    // record changes only when TRUE comes back.
    if (!d || !out) return FALSE;
    *out = PrefsVideoDevice{};
    VideoDrv_GetDeviceName(d, out->name, sizeof out->name);
    GUID id{};
    VideoDrv_GetDeviceGuid(d, &id);
    char text[40] = {};
    KwGuidToString(id, text, sizeof text);
    // The text gets an opening and a closing brace here and capital letters on the next line.
    // SelectExternalMonitor steps over one leading brace before it parses, so it takes text with
    // or without it.
    KwPrintFN(out->classId, int(sizeof out->classId), "{%s}", text);
    CharUpperA(out->classId);
    DWORD flags = 0;
    VideoDrv_GetDeviceId(d, &flags);
    // Only these four bits of the device's flags reach the page. A device that counts as failed is
    // reported as disabled even when its own flags lack that bit.
    out->flags = (flags & (VDEV_CHECKPRESENCE | VDEV_FLAG1 | VDEV_AVAILABLE | VDEV_DISABLED)) |
                 (VideoDrv_IsFailed(d) ? VDEV_DISABLED : 0);
    return TRUE;
}
UINT VideoDevicePageCount(UINT index) {
    const LONG n = VideoDrv_HasSettings(VideoDrv_GetDevice(VideoDrv_Manager(), LONG(index)));
    // The count is signed, and a negative one must not reach the cast: -1 would become 4294967295
    // pages.
    return n > 0 ? UINT(n) : 0;
}
HRESULT VideoDevicePage(UINT index, UINT page, IPropertyPage** out) {
    return VideoDrv_ShowDeviceSettings(VideoDrv_GetDevice(VideoDrv_Manager(), LONG(index)), LONG(page), out);
}
IUnknown* VideoDeviceConfig(UINT index) {
    IKwVideoOutDevice* device = VideoDrv_GetDeviceObject(VideoDrv_GetDevice(VideoDrv_Manager(), LONG(index)));
    // The caller receives a reference of its own and must release it. A device without an object
    // gives null.
    if (device) device->AddRef();
    return device;
}
// The chosen device becomes the selected one, and the devices are checked again.
void SelectExternalMonitor(const char* guidText, BOOL) {
    GUID id{};
    if (guidText && *guidText == '{') ++guidText;
    // Null text and text that does not parse both leave `known` false, so the selection gets a
    // null pointer and not the address of a zeroed GUID.
    const bool known = guidText && SUCCEEDED(KwGuidFromString(guidText, &id));
    VideoDrv_SelectDevice(VideoDrv_Manager(), known ? &id : nullptr);
    VideoDrv_CheckDevices(VideoDrv_Manager());
}

// The table is filled by position, so the entries must keep the order of the struct's fields, and
// a null entry holds the place of a hook that is not supplied. The lambdas capture nothing, as
// plain function pointers require; they look up the frame, project or view at each call, since any
// of these may be absent or replaced between two applies.
const tKWPREFSAPPLYHOOKS kHooks = {
    nullptr,  // every run keeps its recent files and preferences
    [](DWORD) { Mru_Save(g_app.frame, Mru_GetList()); },
    [] { TransportUI_ApplySyncSettings(); },
    [] { AsyncRead_Restart(); },
    [](DWORD skinId) {
        // The skin is loaded before the frame and the menus take it over, and the redraw comes
        // last so that it covers both changes.
        Skin_Load(Skin_Get(), static_cast<LONG>(skinId));
        App_ApplySkinToFrame(static_cast<LONG>(skinId));
        Frame_ApplySkinToMenus();
        // This only marks the frame and all its child windows for repainting; the painting itself
        // follows with later paint messages.
        if (g_app.frame) RedrawWindow(g_app.frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    },
    [] {
        if (TrackViewWnd* view = TrackView_GetMainView()) TrackView_Invalidate(view, 0xFFFFFFFFu);
    },
    [] { ExtEditor_IdentifyAll(Prefs_Get()); },
    SelectExternalMonitor,
    [] {
        if (tKWPROJECT* p = Project_GetCurrent()) Project_UpdateLength(p, TRUE);
    },
    [] { Mru_BuildMenu(g_app.frame, Mru_GetList()); },
    nullptr,  // the tempo dialogs read the range from the preferences each time
    MediaExplorer_NotifyPrefs,
    [] {
        if (g_app.frame) InvalidateRect(g_app.frame, nullptr, TRUE);
        Keys_BuildAccelerators(4);
        KwWheel_UpdatePrefs(Prefs_Get()->enableAdvancedMouseWheelSupport ? 1 : 0);
    },
    nullptr,  // one menu layout
    []() -> IUnknown* { return Media_GetFileIOManager(); },
    [] { TransportUI_StopAll(0); },
    [](HWND sheet, HWND focus) { App_RunModalLoop(sheet, FALSE, TRUE, nullptr, nullptr, focus); },
    VideoDeviceCount,
    VideoDevice,
    TransportUI_ReconfigureMixer,
    [](LONGLONG time, char* out, size_t size) {
        // The buffer starts empty, so without a main view the caller gets an empty string. The
        // copy below cuts longer text to `size` - 1 characters and ends it with a zero.
        char text[128] = {};
        if (TrackViewWnd* view = TrackView_GetMainView()) TrackView_TimeToText(view, text, time, 1, 0);
        lstrcpynA(out, text, static_cast<int>(size));
    },
    [](const char* text, LONGLONG* time) -> BOOL {
        TrackViewWnd* view = TrackView_GetMainView();
        // Without a main view there is nothing to convert with, and `*time` keeps its old value.
        if (!view) return FALSE;
        *time = TrackView_TextToTime(view, text, 1);
        return TRUE;
    },
    [] {
        if (tKWPROJECT* p = Project_GetCurrent()) ProjMixer_GetSoftSynthClassCount(p, TRUE);
    },
    TransportUI_GetStatus,
    TransportUI_ToggleExternalSync,
    TransportUI_SyncRequest,
    TransportUI_CanSync,
    TransportUI_SyncOutputState,
    TransportUI_EnableExternalSync,
    []() -> LONG {
        tKWPROJECT* p = Project_GetCurrent();
        // With no project open the answer is 1.
        return p ? ProjMixer_GetMixerType(p) : 1;
    },
    VideoDevicePageCount,
    VideoDevicePage,
    VideoDeviceConfig,
    [](WAVEFORMATEX* out) -> BOOL {
        tKWPROJECT* p = Project_GetCurrent();
        // The project is tested first, so the mixer is never asked with a null one. FALSE covers
        // both a missing project and a failed query.
        return p && SUCCEEDED(ProjMixer_GetAudioFormats(p, nullptr, out)) ? TRUE : FALSE;
    },
};

}  // namespace

void Shell_InstallPrefsHooks() {
    // The address is handed over, not a local copy; the table has static storage and so stays
    // valid until the program ends.
    Prefs_InstallApplyHooks(&kHooks);
    Prefs_InitCheckList();
}
