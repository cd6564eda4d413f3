// The composition root: the tables through which the lower layers reach the upper ones are
// installed here, once, before anything else of the program runs. A library installs nothing
// by being linked; a table left out here is a call that answers as if its layer were absent.
#include <algorithm>

#include "app/base/prefs.h"
#include "app/chrome/chromeshell.h"
#include "app/console/console.h"
#include "app/console/panner/panner.h"
#include "app/fxchain/fxautochooser.h"
#include "app/fxchain/fxchainwnd.h"
#include "app/fxchain/fxtarget.h"
#include "app/shell/timedisp.h"
#include "app/chopper/chopper.h"
#include "app/chrome/dock.h"
#include "app/shell/shellpanes.h"
#include "app/midi/midichaindlg.h"
#include "app/midi/midiengine.h"
#include "app/project/document/current.h"
#include "app/project/model/currentproject.h"
#include "app/project/document/projopen.h"
#include "app/project/document/projprops.h"
#include "app/project/model/currentproject.h"
#include "app/output/explorerhelpers.h"
#include "app/render/mixer/synthchooser.h"
#include "app/output/mediadlgs.h"
#include "app/project/document/docshell.h"
#include "app/project/document/projsave.h"
#include "app/shell/fileopendlg.h"
#include "app/project/media/mediapool.h"
#include "app/prefsui/cmdtemplate.h"
#include "app/prefsui/prefsheet.h"
#include "app/project/undo/undostore.h"
#include "app/record/metronome.h"
#include "app/record/recordcallback.h"
#include "app/record/recorddlg.h"
#include "app/record/takerecord.h"
#include "app/render/engine/enginecb.h"
#include "app/render/engine/fxautomation.h"
#include "app/render/mixer/midiports.h"
#include "app/render/mixer/mixersetup.h"
#include "app/render/mixer/projmixer.h"
#include "app/chrome/menus.h"
#include "app/shell/beatmapshell.h"
#include "app/shell/cmddispatch.h"
#include "app/eventprops/eventprops.h"
#include "app/shell/frame.h"
#include "app/shell/undohist.h"
#include "app/shell/netpubhost.h"
#include "app/shell/dragdrop.h"
#include "app/midifx/midifxpane.h"
#include "app/shell/mru.h"
#include "app/shell/openlist.h"
#include "app/shell/saveas.h"
#include "app/shell/shell.h"
#include "app/shell/trackcmds.h"
#include "app/synthprops/synthprops.h"
#include "app/shell/explorerpane.h"
#include "app/trackprops/trackprops.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/strips/stripmenus.h"
#include "app/project/model/view_services.h"
#include "app/trackview/busarea/busarea.h"
#include "app/trackview/busrows/busfxauto.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/busrows/panlane.h"
#include "app/shell/standins.h"
#include "app/shell/threadfault.h"
#include "app/shell/videopane.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvcommands.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvtempobar.h"
#include "app/trackview/tvtimebox.h"
#include "app/trackview/tvtransport.h"
#include "app/pannerwnd/pannerwnd.h"
#include "app/shell/statusbar.h"
#include "platform/shelllink.h"
#include "app/shell/renderdlg.h"
#include "app/shell/renderas.h"
#include "app/chrome/skins.h"
#include "app/chrome/toolbars.h"
#include "app/chrome/uidraw.h"
#include "app/shell/tvdrop.h"
#include "app/video/videocache.h"
#include "app/video/videorender.h"
#include "kernel/imaging/vfx/kwvideoplugin.h"
#include "kernel/plugins/pluginlist.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/engine/drivers/driverscan.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace {

// A project the user opened or saved: listed as a recent file, and the one the next start
// reopens when the user asked for that.
void RememberProjectFile(const char* path) {
    Mru_AddFile(g_app.frame, path, Mru_GetList());
    if (path && path[0]) KwStrCopyN(Prefs_Get()->lastOpenProject, path, sizeof Prefs_Get()->lastOpenProject);
}

// A project written to its file: remembered as an opened one, and shown in the open explorer.
void RememberSavedProject(const char* path) {
    RememberProjectFile(path);
    MediaExplorer_NotifyFileChanged(path);
}

// The MIDI engine plays on the project mixer's output ports: a plug-in's note-on ends by
// itself after its length, its system exclusive goes out whole, and its port list names the
// mixer's ports.
HRESULT SendMidiNoteNow(tKWPROJECT* project, LONG index, DWORD message, LONGLONG duration) {
    IKWMIDIMixerOut* port = ProjMixer_GetMidiOut(project, index);
    return port ? port->SendShortMsg(duration, message) : S_FALSE;
}
HRESULT SendMidiLongNow(tKWPROJECT* project, LONG index, const BYTE* bytes, ULONG count) {
    IKWMIDIMixerOut* port = ProjMixer_GetMidiOut(project, index);
    if (!bytes || !count) return E_INVALIDARG;
    return port ? port->SendLongMsg(0, bytes, count) : S_FALSE;
}
HRESULT DescribeMidiPort(tKWPROJECT* project, BOOL output, LONG index, IUnknown** port, char* name, LONG size,
                         DWORD words[4]) {
    if (port) *port = nullptr;
    if (name && size > 0) name[0] = 0;
    if (words) words[0] = words[1] = words[2] = words[3] = 0;
    IUnknown* found = nullptr;
    if (output) {
        IKWMIDIMixerOut* out = ProjMixer_GetMidiOut(project, index);
        if (out && name && size > 0) out->GetName(name, static_cast<ULONG>(size));
        found = out;
    } else {
        IKWMixerMIDIOut* in = ProjMixer_GetMidiIn(project, index);
        if (in && name && size > 0) in->GetName(name, static_cast<ULONG>(size));
        found = in;
    }
    if (!found) return E_INVALIDARG;
    if (port) {
        found->AddRef();
        *port = found;
    }
    return S_OK;
}
const tKWMIDIPORTSERVICES kMidiPorts = {ProjMixer_GetNumMidiOuts, ProjMixer_SendMidiNow, SendMidiNoteNow,
                                        SendMidiLongNow, ProjMixer_GetNumMidiIns, DescribeMidiPort};

// A project takes the engine over: its mixer's MIDI ports are set up for it, and the MIDI
// engine's tracks hear of them (a project just read takes the ports its tracks were saved on).
HRESULT TakeOverEngine(tKWPROJECT* project, tKWPROJECT* previous) {
    const HRESULT hr = ProjMixer_TakeOverEngine(project, previous);
    if (MidiEngine* midi = SUCCEEDED(hr) ? Midi_GetEngine() : nullptr)
        Midi_EngineOps(midi)->notifyPortsChanged(midi, nullptr, nullptr, 1);
    return hr;
}

HRESULT SetTempoMapEntry(tKWPROJECT* project, LONGLONG position, DWORD tempo, LONG key, DWORD timeSig, BOOL undo) {
    const TempoMapEntry entry{project, position, tempo, key, timeSig, undo};
    return Cmd_SetTempoMapEntry(&entry);
}

// The strip menus of the bus headers and the console: the shell's menu tracker and edit box,
// the FX chain window.
const TrackListStripHooks kStripHooks = {
    App_TrackPopupMenu,
    [](HWND parent, UINT id, const RECT* rect, int font, char* text, int size) {
        return static_cast<int>(App_InPlaceEditText(parent, id, rect, font, text, size));
    },
    [](IKWMixerIn* bus, const RECT* screen) {
        const POINT anchor{screen->left, screen->bottom};
        FxChain_ShowForBus(bus, &anchor, TRUE, TRUE);
    },
    // A bypass changed from a menu is the open FX window's new starting point for undo.
    FxChain_SnapshotForUndo};

// The console's strip menus are the shared ones, at its screen points.
POINT ClientPoint(HWND owner, const POINT* screen) {
    POINT at = screen ? *screen : POINT{};
    if (owner) ScreenToClient(owner, &at);
    return at;
}

void FillStripMenuHooks(tKWCONSOLEHOOKS* hooks) {
    hooks->showOutputMenu = [](HWND owner, IKWMixerIn* bus, const POINT* point) {
        const POINT at = ClientPoint(owner, point);
        TrackList_ShowOutputMenu(Project_GetCurrent(), bus, owner, at.x, at.y);
    };
    hooks->panMenu = [](HWND owner, IKWMixerIn* bus, const POINT* point) {
        TrackList_PanMenu(Project_GetCurrent(), bus, owner, ClientPoint(owner, point), nullptr);
    };
    hooks->fxMenu = [](HWND owner, IKWMixerIn* bus, const POINT* point) {
        TrackList_FxMenu(Project_GetCurrent(), bus, owner, ClientPoint(owner, point), nullptr);
    };
    hooks->renameBus = [](HWND window, const RECT* rect, IKWMixerIn* bus) {
        TrackList_RenameBus(bus, Project_GetCurrent(), window, rect, nullptr, 0);
    };
}

// A MIDI track's plug-in chain in the chain dialog: the dialog reads and changes the chain
// through the track's own MIDI host; the installed plug-ins are the list the kernel's host built.
HRESULT EditMidiChain(HWND owner, TrackListMidiChainEdit* edit) {
    if (!edit || !edit->midi) return E_INVALIDARG;
    MidiTrackChainHost chain(edit->midi, edit->kind, edit->owner);
    MidiChainDlgRecord record{};
    const HRESULT hr = MidiChainDlg_FillFromList(&record, &chain, edit->kind, edit->available);
    if (FAILED(hr)) return hr;
    return FxChain_EditChainDlg(owner, &record) == 0 ? S_OK : S_FALSE;
}

// The track list's commands end in the shell's track commands.
const TrackListCommandHooks kTrackListCommands = {
    Cmd_TransposeTracks,
    SetTempoMapEntry,
    Cmd_DeleteTracks,
    App_SetUiChanged,
    App_TrackPopupMenu,
    Cmd_SetTrackMute,
    Cmd_ToggleTrackMute,
    Cmd_ToggleTrackSolo,
    [](tKWTRACK* track, const RECT* screen, BOOL chooser) {
        const POINT anchor{screen->left, screen->top};
        const SIZE size{screen->right - screen->left, screen->bottom - screen->top};
        FxChain_ShowForObject(nullptr, track, &anchor, &size, chooser, TRUE);
    },
    Panner_OpenForTrack,
    FxChain_SnapshotForUndo,
    EditMidiChain,
    TrackProps_RefreshPropertyPagesFor,
    [] {
        Dock_OpenPaneById(g_app.context, kTrackPropsPaneId, FALSE);
    },
    Envelope_ChooseTrackFxParams,
    [](tKWTRACK* track) { FxChain_ShowChainPane(g_app.frame, track, FALSE); }};

// The track view's commands on tracks: the track list's and the shell's track commands.
const TrackViewCommandHooks kTrackViewCommands = {
    [](TrackViewWnd* view, UINT command, tKWTRACK* track) {
        return TrackList_OnCommand(view, view->panes[KWTV_PANE_TRACKLIST], command, 0, track);
    },
    [](TrackViewWnd* view, LONG index) { TrackList_SelectTrack(view, index, 0, TRUE); },
    [](TrackViewWnd* view, LONG index) { TrackList_EnsureTrackVisible(view, index, FALSE); },
    TrackList_BuildTrackEnvelopeMenu,
    TrackList_AttachFxEnvelopeMenu,
    Cmd_DeleteTracks,
    Cmd_SetTrackMute,
    Cmd_SetTrackSolo,
    Cmd_DuplicateTracks,
    [](tKWPROJECT* project, LONGLONG position, DWORD tempo) {
        return SetTempoMapEntry(project, position, tempo, 0, 0, TRUE);
    },
    [](HWND frame) {
        if (tKWPROJECT* p = Project_GetCurrent()) ProjProps_ShowProjectSheet(frame, 1, p);
    },
    TrackList_ZoomTrackHeights,
    TrackList_ToggleMinimizeAll,
    Envelope_ToggleTrackEnvelope,
    [](tKWEVENT* event) { EventProps_ShowPane(event, FALSE); },
    [](HMENU submenu, tKWPROJECT* project) { Cmd_InitBusMenu(nullptr, submenu, project); },
};

// The command bar's dialog is the command templates' one; a marker's name is its comment.
HRESULT EditCommandMarker(HWND owner, CommandMarkerFields* fields) {
    CommandMarkerEdit edit{};
    edit.position = fields->position;
    KwStrCopyN(edit.comment, fields->name, sizeof edit.comment);
    KwStrCopyN(edit.type, fields->type, sizeof edit.type);
    KwStrCopyN(edit.parameter, fields->parameter, sizeof edit.parameter);
    const HRESULT hr = CmdTemplate_EditDialog(owner, &edit);
    if (hr != S_OK) return FAILED(hr) ? hr : E_ABORT;
    fields->position = edit.position;
    KwStrCopyN(fields->name, edit.comment, sizeof fields->name);
    KwStrCopyN(fields->type, edit.type, sizeof fields->type);
    KwStrCopyN(fields->parameter, edit.parameter, sizeof fields->parameter);
    return S_OK;
}

// The track view's pop-up menus come from the program's resources.
const TrackViewMenuServices kTrackViewMenus = {App_LoadPopupMenu, App_TrackPopupMenu};

// The envelope commands discard buffered audio through the transport front end.
const EnvelopeCommandHooks kEnvelopeCommands = {TransportUI_FlushBusOf};
// The time display's and scroll bars' pieces of the shell: toolbar buttons and tips, skin glyphs,
// button drawing, the track list's time field.
const TrackViewChromeHooks kTrackViewChrome = {
    [](int barId, TrackViewToolButton* out, int capacity) {
        ToolbarButtonRecord built[KWTV_TIMEBUTTONS] = {};
        const int n = Toolbar_BuildButtons(barId, built, std::min(capacity, KWTV_TIMEBUTTONS));
        for (int i = 0; i < n; ++i)
            out[i] = TrackViewToolButton{built[i].image, built[i].flags, built[i].command, built[i].state, built[i].style};
        return n;
    },
    Toolbar_GetCommandText,
    [](HIMAGELIST lists[3], int* count, int* width, int* height) {
        const SkinGlyphList& g = Skin_Get()->mainButtons;
        for (int i = 0; i < 3; ++i) lists[i] = g.lists[i];
        *count = g.count;
        *width = g.width;
        *height = g.height;
    },
    [](HDC dc, const RECT* cell, int x, int y, int image, HIMAGELIST normal, HIMAGELIST hot, BOOL enabled, BOOL isHot,
       BOOL pressed, BOOL checked) {
        UiDraw_ImageButton(dc, cell, x, y, image, normal, hot, 0, enabled, isHot, pressed, checked);
    },
    [](TrackViewWnd* view, RECT* field) -> BOOL {
        const TrackListState* s = TrackList_State(view);
        if (!s || s->timeDisplay.right <= s->timeDisplay.left) return FALSE;
        *field = s->timeDisplay;
        field->top += TimeDisp_GetLabelHeight();
        return TRUE;
    },
    Dock_DrawButtonEdge,
};

}  // namespace

namespace {

// The model asks the main track view, which the shell's pane registers, for its loop region
// when it saves, and has it show a project that becomes current.
BOOL MainViewLoopRegion(LONGLONG* start, LONGLONG* length) {
    TrackViewWnd* view = TrackView_GetMainView();
    if (!view) return FALSE;
    TrackView_GetLoopRegion(view, start, length);
    return TRUE;
}

BOOL MainViewLoopOn() {
    TrackViewWnd* view = TrackView_GetMainView();
    return view && TrackView_IsLoopOn(view) ? TRUE : FALSE;
}

void MainViewShowProject(tKWPROJECT* project) {
    // The main view always shows the current project.
    if (TrackViewWnd* view = TrackView_GetMainView()) TrackView_SetProject(view, nullptr);
    // Every pane holding a project, track or bus lets go of the previous project's now, while
    // it still exists: it is destroyed before the next change broadcast, and a paint may come
    // first.
    MixerWnd_OnCurrentProjectChanged(project);
    Panner_CheckTargetInProject(project);
    MidiFxPane_OnCurrentProjectChanged(project);
}

// The record dialog: opened by Record on the timeline (Ctrl+R); it holds the frame's UI while
// open and records through the engine's transport.
void InstallRecordDialog() {
    static const tKWRECORDDLGSHELL shell = {
        [] { Frame_SuspendUi(g_app.context, FALSE); },
        [] { Frame_ResumeUi(g_app.context); },
        [](HWND dialog) { App_SetActiveDialog(dialog); },
        // The front end records and listens for the dialog; play along is the preference.
        [](tKWPROJECT* project, const char* takePath, LONG channelMode, LONGLONG start, LONGLONG length,
           LONGLONG loopStart, LONGLONG loopLength, BOOL loopOn, BOOL, BOOL, BOOL punch) {
            return TransportUI_StartRecord(project, takePath, channelMode, start, length, loopStart, loopLength,
                                           loopOn, 0, 0, punch);
        },
        TransportUI_StopRecord,
        TransportUI_StartRecMonitor,
        TransportUI_StopRecMonitor,
        [](HWND owner) {
            if (tKWPROJECT* p = Project_GetCurrent()) ProjProps_ShowProjectSheet(owner, 1, p);
        },
        MediaExplorer_NotifyFileChanged};
    RecordDlg_InstallShell(&shell);
    TrackView_InstallRecordDialog([] { RecordDlg_Create(g_app.frame); });
}

void InstallMainViewServices() {
    tKWVIEWSERVICES services = {};
    services.getMainLoopRegion = MainViewLoopRegion;
    services.isMainLoopOn = MainViewLoopOn;
    services.showProject = MainViewShowProject;
    ViewServices_Install(&services);
}


// What the transport front end reaches of the shell: the frame, the main loop's periodic
// callback, the displays that follow the transport, and the dialogs it opens. The soft synth
// page's timer runs in the frame's tick, which the position tick runs inside its own.
IShellLinkA* ProgramShellLink() {
    static IShellLinkA* link = [] {
        IShellLinkA* made = nullptr;
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, reinterpret_cast<void**>(&made));
        return made;
    }();
    return link;
}
TransportUIShellHooks MakeTransportHooks() {
    TransportUIShellHooks h{};
    h.frame = [] { return g_app.frame; };
    h.uiThread = [] { return g_app.uiThread; };
    h.setUiChanged = App_SetUiChanged;
    h.setIdleCallback = App_SetIdleCallback;
    h.enableIdleTimer = App_EnableIdleTimer;
    h.frameIdleTick = App_IdleTick;
    h.frameStarted = [] { return (g_app.flags & kAppFrameStarted) ? TRUE : FALSE; };
    h.closeSplash = App_CloseSplash;
    h.refreshStatusBar = StatusBar_Refresh;
    h.clearOverload = StatusBar_ClearOverload;
    h.refreshTimeDisplay = TimeDisp_Refresh;
    h.meterTick = MixerWnd_OnMeterTick;
    h.updateMeters = MixerWnd_UpdateMeters;
    h.synthPropsTick = [](LONGLONG playTime) {
        if (Frame_FindPane(kSynthPropsPaneId))
            SynthProps_OnTimer(static_cast<DWORD>(playTime), static_cast<DWORD>(playTime >> 32), 0);
    };
    h.recordDialogTick = RecordDlg_OnTick;
    h.modalWindow = App_GetModalWindow;
    h.showPreferences = [](UINT page) { return Prefs_ShowSheet(g_app.frame, Prefs_Get(), page); };
    h.showProjectProperties = [](HWND owner, tKWPROJECT* project, int page) {
        return ProjProps_ShowProjectSheet(owner ? owner : g_app.frame, static_cast<UINT>(page), project) > 0 ? TRUE
                                                                                                            : FALSE;
    };
    h.waitCursor = [](BOOL on) { SetCursor(LoadCursorA(nullptr, on ? IDC_WAIT : IDC_ARROW)); };
    h.explorerWindow = MediaExplorer_Window;
    h.shellLink = ProgramShellLink;
    return h;
}
const TransportUIShellHooks kTransportHooks = MakeTransportHooks();

}  // namespace

// ---- the registry keys the program folder carries -------------------------------------------
// For what it installs (the low-latency driver's JACK bridge): every "*.keys" file of its
// "Machine Keys" folder holds lines "<HKLM|HKCR>\<key>\t<value name, empty for the default
// value>\t<text>", where "%PROGRAMDIR%" stands for the folder. A value the machine lacks is
// written; one it has stays as it is.
namespace machine_keys {

std::string ProgramFolder() {
    std::string folder = kwdrv::DriverBaseFolderForTests();
    if (folder.empty()) {
        char self[MAX_PATH];
        const DWORD n = GetModuleFileNameA(kwf::KernelModule(), self, sizeof self);
        if (!n || n >= sizeof self) return {};
        folder.assign(self, n);
        folder.resize(folder.find_last_of('/'));
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

void MergeLine(const std::string& line, const std::string& folder) {
    const size_t tab1 = line.find('\t'), tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) return;
    std::string key = line.substr(0, tab1);
    const std::string name = line.substr(tab1 + 1, tab2 - tab1 - 1);
    std::string text = line.substr(tab2 + 1);
    HKEY hive = nullptr;
    if (key.rfind("HKLM\\", 0) == 0)
        hive = HKEY_LOCAL_MACHINE;
    else if (key.rfind("HKCR\\", 0) == 0)
        hive = HKEY_CLASSES_ROOT;
    else
        return;  // only the machine's hives
    key = key.substr(5);
    for (size_t at; (at = text.find("%PROGRAMDIR%")) != std::string::npos;) text.replace(at, 12, folder);
    HKEY k = nullptr;
    if (RegCreateKeyExA(hive, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS) return;
    const char* value = name.empty() ? nullptr : name.c_str();
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(k, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        RegSetValueExA(k, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
    RegCloseKey(k);
}

}  // namespace machine_keys

void App_MergeMachineKeys() {
    using namespace machine_keys;
    const std::string folder = ProgramFolder();
    if (folder.empty()) return;
    const std::string keys = folder + "/Machine Keys/";
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA((keys + "*.keys").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    // The merge is one change of the machine's settings: saved once, seen whole by others.
    RegBeginWriteGroup();
    do {
        HANDLE file = CreateFileA((keys + found.cFileName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        std::string content;
        char chunk[4096];
        DWORD read = 0;
        while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0 && content.size() < 65536)
            content.append(chunk, read);
        CloseHandle(file);
        size_t at = 0;
        while (at < content.size()) {
            size_t end = content.find('\n', at);
            if (end == std::string::npos) end = content.size();
            std::string line = content.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line[0] != '#') MergeLine(line, folder);
            at = end + 1;
        }
    } while (FindNextFileA(find, &found));
    FindClose(find);
    RegEndWriteGroup();
}

namespace {

// The window chrome's table: the program's state, the frame's services and the pieces of
// views and hosts the chrome cannot name.
const ChromeShell kChromeShell = {
    [] { return g_app.instance; },
    [] { return g_app.settings; },
    [] { return g_app.lang; },
    [] { return g_app.frame; },
    [] { return g_app.context; },
    [] { return (g_app.flags & kAppActive) ? TRUE : FALSE; },
    [] { return (g_app.flags & kAppNoWindow) ? TRUE : FALSE; },
    [] { g_app.flags &= ~kAppModalPopup; },
    App_SetActiveDialog,
    Frame_HandleMenuMessage,
    App_SetHoverWindow,
    App_SetUiChanged,
    App_WaitForMessage,
    App_PreTranslateMessage,
    Frame_EnablePanes,
    StatusBar_GetHeight,
    Frame_TrackViewPaneHooks,
    Frame_SetPaneHooks,
    Frame_GetPaneHooks,
    MixerWnd_InitMeterMetrics,
    UndoHist_ShowDropDown,
    NetPub_GetPublishTarget,
};

// Every pane the frame opens by id, with its owner; a pane whose contents are not built yet is
// stood in.
// The track properties pane's Replace asks for the new file through the program's Open dialog
// over media of the track's kind, from the folder opened last.
BOOL ChooseReplaceFile(HWND owner, tKWTRACK* track, char* path, DWORD size) {
    char chosen[MAX_PATH] = "";
    if (!path || size == 0 || !ReplaceTrackMediaDlg(track, owner, chosen)) return FALSE;
    KwStrCopyN(path, chosen, int(size));
    return TRUE;
}

// The Chopper's selection dragged out of its pane is an entry of an open list routed over the
// frame's panes like any drag, from the Chopper's pane.
OpenList* g_chopperDrag = nullptr;
const ChopperDragHooks kChopperDrag = {
    [](ChopperDropInfo* info) -> BOOL {
        FrameContext* c = g_app.context;
        if (!c || !info) return FALSE;
        if (g_chopperDrag) OpenList_Free(g_chopperDrag);
        g_chopperDrag = nullptr;
        if (FAILED(OpenList_AddFile(&g_chopperDrag, "Chopper Selection", 0, info->regionStart, info->regionLength, 0,
                                    -1, kOpenKindChopper)) ||
            !g_chopperDrag) {
            if (g_chopperDrag) OpenList_Free(g_chopperDrag);
            g_chopperDrag = nullptr;
            return FALSE;
        }
        g_chopperDrag->entries.front().description = info;
        Frame_EvaluateDraggedFiles(c, g_chopperDrag, kChopperPaneId, FALSE);
        return TRUE;
    },
    [](POINT screen) -> LONG_PTR {
        FrameContext* c = g_app.context;
        if (!c || !g_chopperDrag) return kCursorNo;
        return Frame_RouteDragOver(c, g_chopperDrag, screen.x, screen.y);
    },
    [](BOOL drop, POINT screen, BOOL right) {
        if (FrameContext* c = g_app.context; c && g_chopperDrag) {
            if (drop)
                Frame_RouteDrop(c, g_chopperDrag, screen.x, screen.y, right);
            else
                Frame_RouteDragLeave(c);
            c->dragSourcePane = 0;
        }
        if (g_chopperDrag) OpenList_Free(g_chopperDrag);
        g_chopperDrag = nullptr;
    },
    [](OpenList* list) -> BOOL {
        return list && !list->entries.empty() && list->entries.front().kind == kOpenKindChopper;
    },
    TrkDropFile_MakeTrackAndRefocus,
};

void RegisterPaneOwners() {
    Dock_RegisterPane(kExplorerPaneId, MediaExplorer_Show);
    Dock_RegisterPane(kChopperPaneId, Chopper_ShowPane);
    Dock_RegisterPane(kMixerPaneId, MixerWnd_Show);
    Dock_RegisterPane(kVideoPaneId, VideoPreview_Show);
    Dock_RegisterPane(kFxChainPaneId, FxChainPane_Show);
    Dock_RegisterPane(kTrackPropsPaneId, TrackProps_ShowPane);
    Dock_RegisterPane(kPannerPaneId, [](FrameContext* c, BOOL toggle) {
        Panner_ShowWindow(c->frame, toggle && c->panes[kPannerPaneId], nullptr);
        return c->panes[kPannerPaneId];
    });
    Dock_RegisterPane(kSynthPropsPaneId, [](FrameContext* c, BOOL toggle) {
        SynthProps_ShowPane(Project_GetCurrent(), c->frame, nullptr, toggle && c->panes[kSynthPropsPaneId]);
        return c->panes[kSynthPropsPaneId];
    });
    Dock_RegisterPane(kPlugInExplorerPaneId, PlugInExplorerPane_Show);
    Dock_RegisterPane(kTimePaneId, [](FrameContext* c, BOOL toggle) { return TimeDisp_Show(c, toggle, FALSE); });
    Dock_RegisterPane(kMidiFxPaneId, [](FrameContext* c, BOOL toggle) {
        // The MIDI FX pane opens only on a track (FxChain_ShowChainPane): here it may close.
        if (PaneRecord* open = c->panes[kMidiFxPaneId]; open && toggle) Dock_DestroyPane(open);
        return c->panes[kMidiFxPaneId];
    });
}

}  // namespace

void App_InstallServices() {
    Chrome_InstallShell(&kChromeShell);
    RegisterPaneOwners();
    TrackProps_ChooseReplaceFile = ChooseReplaceFile;
    Chopper_InstallDragHooks(&kChopperDrag);
    // What the program folder installs in the machine's registry (the drivers it brings).
    App_MergeMachineKeys();
    // The video plug-in adapters the program folder brings join the next plug-in enumeration.
    KwVideoPlugin_InstallDiscovery((machine_keys::ProgramFolder() + "/Video Effects").c_str());
    // So do the audio effect adapters (the installed LV2 and LADSPA effects).
    KwPlugIn_InstallAdapterFolder((machine_keys::ProgramFolder() + "/Audio Effects").c_str());
    // The transport front end reaches the shell's frame and displays through its table.
    TransportUI_InstallShellHooks(&kTransportHooks);
    // The model's tables: undo store, media pools, MIDI track objects, the engine side, the
    // automation feed and the project's mixer.
    Undo_InstallServices();
    MediaPool_InstallServices();
    Midi_InstallServices();
    Midi_InstallPortServices(&kMidiPorts);
    EngineCallbacks_InstallServices();
    FxAutomation_InstallServices();
    ProjMixer_InstallServices();
    // The video subsystem: the count of the engine's video outputs the project's entries follow,
    // and the preview pane's answers to it.
    Video_InstallServices();
    VideoPreview_InstallPane();
    // A crash in a thumbnail read keeps the user's work and closes the program.
    VideoCache_SetFaultHandler(App_OnGuardedThreadFault);
    Project_SetTakeOverEngineHook(TakeOverEngine);
    // The views and commands the model calls: the track view's, the drop code's, the track
    // commands' and the FX chain window's own (below).
    TrackView_InstallServices();
    InstallMainViewServices();
    TvDrop_InstallServices();
    TrackListPane_Install();
    // Opening the panner on a target makes its pane when none is open.
    Panner_InstallShowWindow([](const PannerCreateRecord* r) { Panner_ShowWindow(g_app.frame, FALSE, r); });
    TrackList_InstallCommandHooks(&kTrackListCommands);
    TrackView_InstallCommandHooks(&kTrackViewCommands);
    TrackView_InstallChopperShowEvent(Chopper_ShowEvent);
    Envelope_InstallCommandHooks(&kEnvelopeCommands);
    MarkerBar_InstallCommandDialog(EditCommandMarker);
    TrackView_InstallChromeHooks(&kTrackViewChrome);
    TrackList_InstallTimeDisplay(TimeDisp_DrawInRect);
    TrackList_InstallTimeDisplayMenu([](TrackViewWnd* view, int x, int y) {
        const TimeDispMenuRequest request{view, nullptr, x, y};
        TimeDisp_ShowFormatMenu(&request);
    });
    TrackView_SetMessageFilterHook(App_SetMessageFilter);
    TrackView_SetMenuHook(Frame_HandleMenuMessage);
    TrackView_SetMenuServices(&kTrackViewMenus);
    TrackView_SetEditTextProc([](HWND parent, UINT id, const RECT* rect, int font, char* text, int size) {
        return static_cast<int>(App_InPlaceEditText(parent, id, rect, font, text, size));
    });
    TrackView_SetDeleteTracksHook(Cmd_DeleteTracks);
    // The track commands the media jobs finish with are the shell's own.
    TrackCmds_InstallServices();
    // The mixer's and the engine's hooks into the record side and the bus rows.
    Metronome_InstallRecordHooks();
    RecordCallback_Install();
    TakeRecord_InstallRecovery();
    InstallRecordDialog();
    BusFxAuto_Install();
    BusRows_Install();
    BusArea_Install();
    static const BusAreaShellHooks busAreaShell = {
        [](HMENU submenu, tKWPROJECT* project) { Cmd_InitBusMenu(nullptr, submenu, project); },
        [](tKWPROJECT* project, HWND window, IKWMixerIn* bus) { SynthProps_ShowPane(project, window, bus, FALSE); },
        FxChooser_ChooseForBusRow};
    BusArea_InstallShellHooks(&busAreaShell);
    MixerWnd_Install();
    // The console's menus go through the shell's tracker; keys it does not take reach the frame.
    static tKWCONSOLEHOOKS consoleHooks{};
    consoleHooks.trackPopupMenu = App_TrackPopupMenu;
    consoleHooks.keyTarget = [] { return g_app.frame; };
    consoleHooks.showFxChain = FxChainPane_ShowForConsoleBus;
    consoleHooks.focusBusRow = TrackView_FocusBusOfStrip;
    consoleHooks.openPanner = Panner_OpenForBusAt;
    consoleHooks.showSynthProps = [](IKWMixerIn* bus) { SynthProps_ShowPane(Project_GetCurrent(), g_app.frame, bus, FALSE); };
    // The console's Audio Properties item opens the project's sheet on its Audio page; its
    // Preferences item the program's sheet on the page it names.
    consoleHooks.showProjectProperties = [] {
        if (tKWPROJECT* p = Project_GetCurrent()) ProjProps_ShowProjectSheet(g_app.frame, 1, p);
    };
    consoleHooks.showPreferences = [](LONG page) { Prefs_ShowSheet(g_app.frame, Prefs_Get(), static_cast<UINT>(page)); };
    MixerPane_FillConsoleHooks(&consoleHooks);
    FillStripMenuHooks(&consoleHooks);
    TrackList_InstallStripHooks(&kStripHooks);
    MixerWnd_InstallHooks(&consoleHooks);
    // The document's save asks the shell's Save As dialog; the files saved and opened join the
    // recent files.
    Save_SetSaveAsDialog(Save_RunProjectSaveAsDlg);
    Save_SetSavedHook(RememberSavedProject);
    Project_SetOpenedHook(RememberProjectFile);
    // A project whose media moved or cannot be opened asks the user through the front end's
    // dialogs, which choose files with the program's Open dialog.
    MediaDlg_SetOpenDialog(Project_FileOpenDlg);
    Project_SetMediaDialogs(MediaDlg_MissingFile, MediaDlg_MediaError);
    Shell_InstallPrefsHooks();
    FxChainPane_Install();
    BeatMapperShell_Install();
    RenderAs_InstallChopperHooks();
    RenderAs_InstallSaveMediaHook();
    // Numbered file names (new MIDI tracks, takes) are the render dialogs'.
    RenderAs_InstallServices();
    LoopExportShell_Install();
    FxChain_SetSoftSynthPrefsOpener([](HWND owner) { Prefs_ShowSheet(owner, Prefs_Get(), kPrefsPageVsti); });
}
