// The record dialog (see recorddlg.h). Its state is one process-wide record, cleared when the
// dialog opens and when it goes. The input's worker reaches it only through the hooks of the
// record callback: the armed test and the elapsed time read and write atomics, and a finished
// take is posted as a heap record that the dialog takes over. A take that ends without the
// dialog asking (a hold of the transport while recording) is kept as Stop keeps it, so the
// dialog never goes on showing Stop for a take that is over.
#include "app/record/recorddlg.h"

#include <algorithm>
#include <limits>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/document/current.h"
#include "app/project/document/projsave.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/recording.h"
#include "app/project/model/tempomap.h"
#include "app/project/undo/undostore.h"
#include "app/record/recordcallback.h"
#include "app/record/recordtime.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/midimonitor.h"
#include "app/render/mixer/softsynth.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "kernel/controls/meter.h"
#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/record.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/explorer/filedlgs.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/winutil.h"
#include "platform/controls.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "kernel/foundation/installcheck.h"

namespace {

constexpr UINT WM_RECORDDLG_TAKEDONE = 0x620;  // lParam: a TakeResult the dialog takes over
constexpr UINT_PTR kMidiTimer = 1, kTickTimer = 2;
constexpr HRESULT kNotAFolder = static_cast<HRESULT>(0x8004E007u);
constexpr int kPathMax = MAX_PATH;
// In the 100 ns units of TakeResult, 600000000 is 60 seconds. Both places that build a MIDI take's
// result use this fixed length, because no block count reaches the dialog for one.
constexpr LONGLONG kMidiTakeLength = 600000000;  // a MIDI take's track reads its real length

const char kTitle[] = "Record";
const char kExistsText[] = "The file %s already exists.\n\nPlease enter a new name.";
const char kFolderText[] = "You cannot record to this directory.  Please select a different location and try again.";
const char kCancelText[] = "You have canceled recording.\n\nWould you like to delete the recorded file?";

// The kind decides what iface may be cast to: IKWMixerOut for an audio input, IKWMixerMIDIOut for
// a MIDI input. Each entry holds its own reference on iface, which ReleaseList gives back. Copying
// an entry does not add one, so a copy outside the two lists must not be released.
struct InputEntry {
    LONG kind = 0;  // 1 audio input, 0 MIDI input
    LONG device = -1;
    char name[64] = {};
    LONG channelMode = 0;  // audio: 0 stereo, 1 left only, 2 right only
    IUnknown* iface = nullptr;
    LONG enabled = 1;
};

// Travels as a heap record in the lParam of WM_RECORDDLG_TAKEDONE. Whoever takes the message out
// of the queue owns it and has to delete it; a sender whose post failed deletes it itself.
struct TakeResult {
    std::string path;
    LONGLONG start, length;
};

// A MIDI output that echoes the chosen input (its thru source is that input): the port, its
// place in the project's outputs (-1: not among them) and whether it was on when listed.
struct ThruEntry {
    // A counted reference, taken over from the QueryInterface in BuildThruList and released by
    // ReleaseThru. Copies of a ThruEntry share that one reference.
    IKWMIDIOutPort* port = nullptr;
    LONG index = -1;
    char name[64] = {};
    bool enabled = false;
};

// Assigning a fresh record frees only the strings, the vectors' memory and a pending take. The
// references in the lists, the thru ports and the meter are raw pointers, so they have to be
// released before the record is reset, as OnDestroy does.
struct RecordDlgState {
    HWND dialog = nullptr;
    BOOL recording = FALSE;
    BOOL monitoring = FALSE;
    LONG midi = 0;
    BOOL midiTimer = FALSE;
    // Milliseconds from GetTickCount when a MIDI take began. The local startTicks in BeginTake is
    // something else: a musical position of the project's tempo map.
    DWORD startTicks = 0;
    // An index into Inputs(), not a combo row. The two differ as soon as FillInputCombo leaves out
    // an entry whose port refuses the record format.
    int selected = -1;  // into the list of the record type
    std::vector<InputEntry> audioIns, midiIns;
    std::vector<ThruEntry> thru;
    int thruSelected = -1;  // into thru; -1: no thru port chosen
    std::string takePath;   // the take being recorded
    LONGLONG takeStart = 0;
    BOOL midiEndPosted = FALSE;  // the end of a MIDI take the transport ended was posted
    char folder[kPathMax] = {};
    char* nameBuffer = nullptr;  // the creation parameter: the take name kept
    BOOL restoreMidiMonitor = FALSE;
    BOOL stopping = FALSE;  // the dialog itself is ending the take
    BOOL looping = FALSE;
    // In 100 ns units, converted from ticks in BeginTake, which sets both to -1 when the track
    // view's loop is off.
    LONGLONG loopStart = 0, loopLength = 0;
    std::unique_ptr<TakeResult> take;
    tKWMETER* meter = nullptr;
    RECT meterRect{};
    // The text last put into each label. Both start empty like the labels in the template, so the
    // first real text differs and is shown.
    std::string shownElapsed, shownFree;
};

RecordDlgState g_state;
char g_nameBuffer[kPathMax];
const tKWRECORDDLGSHELL* g_shell = nullptr;

// What the input's worker reads and writes.
std::atomic<HWND> g_window{nullptr};
// The lowest LONG stands for no device. BuildAudioInputs treats a negative assignment as
// unassigned, so a marker such as -1 could match an input that has not been given its number yet.
constexpr LONG kNoDevice = std::numeric_limits<LONG>::min();
std::atomic<LONG> g_armedDevice{kNoDevice};  // the chosen audio input's device
std::atomic<LONG> g_armedMidi{kNoDevice};    // the chosen MIDI input, while its take starts
std::atomic<LONGLONG> g_elapsed{0};
// A running count, not a flag: BeginTake notes the value before it stops monitoring and waits for
// it to change, so nothing has to be reset between runs.
std::atomic<int> g_inputsClosed{0};

tKWPROJECT* Project() {
    return Project_GetCurrent();
}

std::vector<InputEntry>& Inputs() {
    return g_state.midi ? g_state.midiIns : g_state.audioIns;
}

// Null when nothing is chosen or the index lies outside the current list. The pointer goes into
// the vector, so it holds only until that list is rebuilt.
const InputEntry* Selected() {
    std::vector<InputEntry>& list = Inputs();
    return g_state.selected >= 0 && g_state.selected < int(list.size()) ? &list[size_t(g_state.selected)] : nullptr;
}

// Has to follow every change of g_state.selected or of the record type, since the worker tests the
// atomic and not g_state. With a MIDI input chosen it stores kNoDevice, so that no audio input is
// armed. The three entries of one port share a device number, so the choice of channel makes no
// difference here.
void PublishArmed() {
    const InputEntry* e = Selected();
    g_armedDevice.store(e && e->kind == 1 ? e->device : kNoDevice);
}

bool IsFolder(const char* path) {
    const DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Text beyond 259 characters is cut to the buffer; a control that cannot be read gives an empty
// string.
std::string ItemText(HWND dialog, int id) {
    char text[kPathMax] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// The caller passes the remembered text that belongs to the control. The tick timer comes here
// several times a second, and an unchanged text sends the control nothing, which spares a repaint.
// Text set past this function would leave the remembered copy out of step.
void SetTextIfChanged(HWND dialog, int id, const std::string& text, std::string& shown) {
    if (text == shown) return;
    shown = text;
    SetDlgItemTextA(dialog, id, text.c_str());
}

// ---- Hooks the record callback calls on the input's worker --------------------------------------

BOOL HookIsDeviceArmed(LONG device) {
    return RecordDlg_IsDeviceArmed(device);
}
void HookSetTakeResult(const char* path, LONGLONG start, LONGLONG length) {
    RecordDlg_SetTakeResult(path, start, length);
}
void HookShowElapsed(LONGLONG elapsed) {
    // Relaxed order is enough: the value stands alone, and no other data is read on the strength
    // of it.
    g_elapsed.store(elapsed, std::memory_order_relaxed);  // read by the dialog's timer
}
void HookInputClosed(LONG) {
    g_inputsClosed.fetch_add(1);
}
BOOL HookIsMidiDeviceArmed(LONG device) {
    // True only while BeginTake is inside startRecord, since g_armedMidi holds kNoDevice at other
    // times. RecordDlg_IsDeviceFree turns this into its S_OK.
    return g_armedMidi.load() == device ? TRUE : FALSE;
}
// The initialisers go by position, so their order has to follow the members of tKWRECORDDLGHOOKS.
// The callback keeps the pointer and not a copy, so the table must have static life: a worker may
// have loaded the pointer just before the dialog takes the hooks out.
const tKWRECORDDLGHOOKS kHooks = {HookIsDeviceArmed, HookSetTakeResult, HookShowElapsed, HookInputClosed,
                                  HookIsMidiDeviceArmed};

// ---- The template -------------------------------------------------------------------------------

const LPCSTR kButton = MAKEINTRESOURCEA(0x80), kEdit = MAKEINTRESOURCEA(0x81), kStatic = MAKEINTRESOURCEA(0x82),
             kCombo = MAKEINTRESOURCEA(0x85);
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kTab = kChild | WS_TABSTOP;

// The order of the items is the tab order, and WS_GROUP starts each run of radio buttons, so
// moving a line can change which buttons exclude each other. The format text and the thru combo
// share one place, and ShowFormatLine shows one of them. The meter item has no WS_VISIBLE: it only
// marks the rectangle that CreateMeter reads.
const tKWDLGITEMDESC kItems[] = {
    {kChild | SS_LEFT, 0, 7, 9, 50, 8, KWRECDLG_TYPELABEL, kStatic, "Record type:"},
    {kTab | WS_GROUP | BS_AUTORADIOBUTTON, 0, 60, 8, 40, 10, KWRECDLG_AUDIO, kButton, "&Audio"},
    {kTab | BS_AUTORADIOBUTTON, 0, 105, 8, 40, 10, KWRECDLG_MIDI, kButton, "&MIDI"},
    {kChild | SS_LEFT, 0, 7, 25, 50, 8, 0xFFFF, kStatic, "Input:"},
    {kTab | WS_GROUP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 60, 23, 174, 80, KWRECDLG_INPUT, kCombo, nullptr},
    {kChild | SS_LEFT, 0, 7, 41, 50, 8, KWRECDLG_FORMATLABEL, kStatic, "Attributes:"},
    {kChild | SS_LEFT, 0, 60, 41, 110, 8, KWRECDLG_FORMAT, kStatic, ""},
    {kTab | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 60, 39, 110, 80, KWRECDLG_THRU, kCombo, nullptr},
    {kTab | BS_PUSHBUTTON, 0, 174, 38, 60, 14, KWRECDLG_PROPERTIES, kButton, "Pr&operties..."},
    {kChild | SS_LEFT, 0, 7, 59, 50, 8, 0xFFFF, kStatic, "Folder:"},
    // A long folder keeps to the field's line, its start and end shown.
    {kChild | SS_LEFT | SS_SUNKEN | SS_PATHELLIPSIS | SS_CENTERIMAGE | SS_NOPREFIX, 0, 60, 57, 140, 12, KWRECDLG_FOLDER,
     kStatic, ""},
    {kTab | BS_PUSHBUTTON, 0, 204, 56, 30, 14, KWRECDLG_BROWSE, kButton, "&..."},
    {kChild | SS_LEFT, 0, 7, 75, 50, 8, 0xFFFF, kStatic, "Free space:"},
    {kChild | SS_LEFT, 0, 60, 75, 120, 8, KWRECDLG_FREESPACE, kStatic, ""},
    {kChild | SS_LEFT, 0, 7, 91, 50, 8, 0xFFFF, kStatic, "Name:"},
    {kTab | WS_BORDER | ES_AUTOHSCROLL, 0, 60, 89, 174, 12, KWRECDLG_NAME, kEdit, ""},
    {kTab | WS_GROUP | BS_AUTORADIOBUTTON, 0, 7, 107, 90, 10, KWRECDLG_ATSTART, kButton, "Start at &project start"},
    {kTab | BS_AUTORADIOBUTTON, 0, 7, 121, 90, 10, KWRECDLG_ATPOSITION, kButton, "Start at p&osition:"},
    {kTab | WS_BORDER | ES_AUTOHSCROLL, 0, 100, 120, 70, 12, KWRECDLG_POSITION, kEdit, ""},
    {kTab | BS_AUTOCHECKBOX, 0, 7, 137, 120, 10, KWRECDLG_MONITOR, kButton, "Mo&nitor inputs"},
    {kTab | BS_AUTOCHECKBOX, 0, 7, 150, 160, 10, KWRECDLG_BEATMAPPED, kButton, "Make new audio tracks &beat-mapped"},
    // The second option's setting is kept and stored, but it stands for nothing a user could
    // choose: its box is not shown.
    {WS_CHILD | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 163, 160, 10, KWRECDLG_OPTION2, kButton, ""},
    {kChild | SS_LEFT, 0, 7, 179, 50, 8, 0xFFFF, kStatic, "Elapsed:"},
    {kChild | SS_LEFT, 0, 60, 179, 80, 8, KWRECDLG_ELAPSED, kStatic, ""},
    {WS_CHILD | SS_LEFT, 0, 242, 8, 28, 170, KWRECDLG_METER, kStatic, ""},
    {kTab | BS_DEFPUSHBUTTON, 0, 150, 194, 60, 14, KWRECDLG_START, kButton, "&Start"},
    {kTab | BS_PUSHBUTTON, 0, 214, 194, 56, 14, KWRECDLG_CANCEL, kButton, "Cancel"},
};

// ---- Lists of inputs ----------------------------------------------------------------------------

void ReleaseList(std::vector<InputEntry>& list) {
    for (InputEntry& e : list)
        if (e.iface) e.iface->Release();
    list.clear();
}

// Each port gives three entries (stereo, left, right) with the same device number, so two ports
// fill six entries. The old list is released first, which leaves an empty list when there is no
// project.
void BuildAudioInputs(tKWPROJECT* p) {
    ReleaseList(g_state.audioIns);
    const LONG n = p ? ProjMixer_GetAudioInListCount(p) : 0;
    for (LONG i = 0; i < n; ++i) {
        auto* port = static_cast<IKWMixerOut*>(ProjMixer_GetAudioInListItem(p, i));
        if (!port) continue;
        // The engine asks by assignment; an input nobody assigned gets its place in the list.
        LONG device = port->GetAssignment();
        // The number is written back to the port so that the engine's later question, which
        // carries the port's assignment, matches what PublishArmed stores. An unassigned port
        // third in the list becomes device 2.
        if (device < 0) {
            port->SetAssignment(i);
            device = i;
        }
        char name[64] = {};
        port->GetName(name, sizeof name);
        static const char* const kSuffix[3] = {"", " (Mono, Left Channel)", " (Mono, Right Channel)"};
        for (LONG mode = 0; mode < 3; ++mode) {
            InputEntry e;
            e.kind = 1;
            e.device = device;
            e.channelMode = mode;
            // The name is also the key under which the choice is remembered. It is cut at 63
            // characters; the longest suffix takes 22, so a port name of up to 41 characters keeps
            // its suffix whole.
            std::snprintf(e.name, sizeof e.name, "%s%s", name, kSuffix[mode]);
            e.iface = port;
            // One reference for each of the three entries, because ReleaseList releases once per
            // entry.
            port->AddRef();
            g_state.audioIns.push_back(e);
        }
    }
}

void BuildMidiInputs(tKWPROJECT* p) {
    ReleaseList(g_state.midiIns);
    const LONG n = p ? ProjMixer_GetMidiInListCount(p) : 0;
    for (LONG i = 0; i < n; ++i) {
        auto* port = static_cast<IUnknown*>(ProjMixer_GetMidiInListItem(p, i));
        if (!port) continue;
        InputEntry e;
        e.kind = 0;
        // Here the device is the place in the project's MIDI input list, the same number the MIDI
        // engine passes to RecordDlg_IsDeviceFree. It is not an assignment as for an audio input.
        e.device = i;
        static_cast<IKWMixerMIDIOut*>(port)->GetName(e.name, sizeof e.name);
        if (!e.name[0]) std::snprintf(e.name, sizeof e.name, "MIDI Input %d", int(i + 1));
        e.iface = port;
        port->AddRef();
        g_state.midiIns.push_back(e);
    }
}

// Whether the port takes the device's record format.
bool AcceptsRecordFormat(const InputEntry& e) {
    // For audio entries only, since iface is cast to IKWMixerOut; FillInputCombo skips the call
    // for MIDI.
    WAVEFORMATEX f{};
    if (FAILED(Mixer_GetDeviceAudioFormat(&f, TRUE)) || !f.nSamplesPerSec) return true;  // no engine: listed
    return SUCCEEDED(static_cast<IKWMixerOut*>(e.iface)->CheckDeviceFormat(&f, FALSE));
}

// ---- MIDI thru ports ---------------------------------------------------------------------------

// The driver port's identity of a MIDI input entry; false without one.
bool InputId(const InputEntry& e, GUID* id) {
    IKWMIDIInPort* in = nullptr;
    auto* source = static_cast<IKWMixerMIDIOut*>(e.iface);
    // QueryPort hands out a reference, which is released below whether or not the identity could
    // be read.
    if (!source || FAILED(source->QueryPort(IID_IKWMIDIInPort, reinterpret_cast<void**>(&in))) || !in) return false;
    const bool ok = SUCCEEDED(in->GetPortID(id));
    in->Release();
    return ok;
}

bool IsOn(IKWMIDIOutPort* port) {
    return port->IsArmed() == S_OK;
}

// Switches a thru port on or off for recording.
void SwitchThru(const ThruEntry& t, bool on) {
    // The mixer offers only a toggle, so the present state is compared first. Asking for a state
    // the port already has does nothing, which lets callers run over the whole list without
    // keeping track.
    if (IsOn(t.port) != on) ProjMixer_ToggleMidiInPort(Project(), t.port);
}

void ReleaseThru() {
    for (ThruEntry& t : g_state.thru)
        if (t.port) t.port->Release();
    g_state.thru.clear();
    g_state.thruSelected = -1;
}

// The ports go back to how they were listed.
void RestoreThru() {
    // Must run while the ports are still referenced and before g_state is reset, as both the
    // listed states and the pointers live there.
    for (const ThruEntry& t : g_state.thru) SwitchThru(t, t.enabled);
    ReleaseThru();
}

// The mixer's MIDI outputs that take thru from the input (outputs of the input's device).
void BuildThruList(const InputEntry* input) {
    // The previous list is put back before anything is read. Otherwise IsOn below would record the
    // states that OnThruChange had set as if they were the ports' own.
    RestoreThru();
    GUID id{};
    if (!input || input->kind != 0 || !InputId(*input, &id)) return;
    IEnumMIDIMixerIn* outs = nullptr;
    if (FAILED(MIDIMixer_EnumMixerMIDIIn(&outs)) || !outs) return;
    IKWMIDIMixerOut* proxy = nullptr;
    // Next gives a reference on each proxy, released at the end of every pass. An output is listed
    // only when the identity of its thru source equals the chosen input's; comparing identities
    // and not pointers works even when the two sides hold different objects for one port.
    while (outs->Next(1, &proxy, nullptr) == S_OK && proxy) {
        IKWMIDIOutPort* port = nullptr;
        IKWMIDIInPort* source = nullptr;
        GUID from{};
        if (SUCCEEDED(proxy->QueryInterface(IID_IKWMIDIOutPort, reinterpret_cast<void**>(&port))) && port &&
            SUCCEEDED(port->GetThruSource(&source)) && source && SUCCEEDED(source->GetPortID(&from)) && from == id) {
            ThruEntry t;
            t.port = port;
            // The list entry has taken over the reference; clearing the local keeps the release at
            // the end of the pass from dropping it.
            port = nullptr;
            t.index = proxy->GetIndex();
            proxy->GetPortName(t.name, sizeof t.name);
            t.enabled = IsOn(t.port);
            g_state.thru.push_back(t);
        }
        if (source) source->Release();
        if (port) port->Release();
        proxy->Release();
    }
    outs->Release();
}

// The thru combo over the list: "(None)" first, then the ports; the first port that is on is
// chosen (and stays on); with none on, every port is switched on and the first chosen.
void FillThruCombo(HWND dialog) {
    // For an audio type the null input just restores and empties the list.
    BuildThruList(g_state.midi ? Selected() : nullptr);
    HWND combo = GetDlgItem(dialog, KWRECDLG_THRU);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("(None)"));
    for (const ThruEntry& t : g_state.thru) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.name));
    int chosen = -1;
    for (size_t i = 0; i < g_state.thru.size() && chosen < 0; ++i)
        if (g_state.thru[i].enabled) chosen = int(i);
    if (chosen < 0 && !g_state.thru.empty()) {
        for (ThruEntry& t : g_state.thru) {
            SwitchThru(t, true);
            // The listed state is changed together with the port, so RestoreThru later leaves
            // these ports on.
            t.enabled = true;
        }
        chosen = 0;
    }
    g_state.thruSelected = chosen;
    // Row 0 is "(None)", so port i stands in row i + 1, and a chosen value of -1 selects row 0.
    SendMessageA(combo, CB_SETCURSEL, WPARAM(chosen + 1), 0);
}

// Only the chosen thru port echoes the input while recording; no port chosen: all of them do.
void OnThruChange(HWND dialog) {
    const LRESULT row = SendDlgItemMessageA(dialog, KWRECDLG_THRU, CB_GETCURSEL, 0, 0);
    // Row 2 gives port 1. Row 0, and the negative answer for no selection, give -1, which switches
    // every listed port on in the loop below.
    g_state.thruSelected = row > 0 && row <= LRESULT(g_state.thru.size()) ? int(row - 1) : -1;
    for (size_t i = 0; i < g_state.thru.size(); ++i)
        SwitchThru(g_state.thru[i], g_state.thruSelected < 0 || int(i) == g_state.thruSelected);
}

// ---- Monitoring and meters ---------------------------------------------------------------------

void StopMonitoring() {
    if (!g_state.monitoring) return;
    // Cleared before the shell is called, so a call that comes back here during the stop finds
    // nothing left to do.
    g_state.monitoring = FALSE;
    if (g_shell && g_shell->stopRecMonitor) g_shell->stopRecMonitor(0);
}

// The transport's monitoring run: the chosen audio input is heard through its bus, and what
// comes in at the MIDI inputs goes on to the outputs that take thru from them.
void StartMonitoring() {
    // The monitor box stays usable during a take, so this test is what keeps a monitoring run from
    // being started on top of a recording. The flag is set only when the shell reports success,
    // and StopMonitoring acts only on a run that really began.
    if (g_state.monitoring || g_state.recording || !Selected()) return;
    if (!Prefs_Get()->setting10245) return;
    if (g_shell && g_shell->startRecMonitor && SUCCEEDED(g_shell->startRecMonitor(0))) g_state.monitoring = TRUE;
}

// Called on each change of type, so an earlier meter is taken down first. The meter is no window
// of its own: it is a block of MeterInst_GetSize() bytes that the dialog draws in WM_PAINT and
// feeds with mouse messages, placed where the hidden template item lies.
void CreateMeter(HWND dialog) {
    if (g_state.meter) {
        MeterInst_Deinit(g_state.meter);
        std::free(g_state.meter);
        g_state.meter = nullptr;
    }
    HWND place = GetDlgItem(dialog, KWRECDLG_METER);
    if (!place) return;
    GetWindowRect(place, &g_state.meterRect);
    // Two points are mapped because a RECT is read as its top left and bottom right corners. The
    // result is in the dialog's client coordinates, which the painting and InMeter use.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&g_state.meterRect), 2);
    g_state.meter = static_cast<tKWMETER*>(std::calloc(1, MeterInst_GetSize()));
    if (!g_state.meter) return;
    const AppPrefs* prefs = Prefs_Get();
    // A stored style of 0 counts as not set and gives way to 0x600; the floor below falls back to
    // 1024 in the same way.
    const DWORD style = (prefs->mixerMeterStyle ? prefs->mixerMeterStyle : 0x600) | KWMS_VERTICAL | KWMS_MENU;
    MeterInst_Init(g_state.meter, style, &g_state.meterRect, dialog, KWRECDLG_METER);
    MeterInst_Message(g_state.meter, KWMTR_SETCHANNELS, 0x10000, 2);
    MeterInst_Message(g_state.meter, KWMTR_SETFULLSCALE, 0x10000, prefs->mixerMeterFloor ? prefs->mixerMeterFloor : 1024);
    InvalidateRect(dialog, &g_state.meterRect, FALSE);
}

// The chosen input's levels: a clipped channel shows at least just above full scale; a mono
// entry shows nothing on the other channel.
void UpdateMeters(HWND dialog) {
    if (!g_state.meter) return;
    float levels[2] = {0.0f, 0.0f};
    const InputEntry* e = Selected();
    if (e && e->kind == 1) {
        // The first two values are the channels' levels, the last two their clip marks. A level of
        // 0.98 with its clip mark set becomes 1.00001, while a level of 1.2 stays as it is.
        float peaks[4] = {};
        LONGLONG count = 0;
        if (SUCCEEDED(Mixer_GetOutputDevicePeak(DWORD(e->device), peaks, &count))) {
            for (int c = 0; c < 2; ++c) {
                levels[c] = peaks[c];
                if (peaks[2 + c] != 0.0f && levels[c] <= 1.00001f) levels[c] = 1.00001f;
            }
        }
        if (e->channelMode == 1) levels[1] = 0.0f;
        if (e->channelMode == 2) levels[0] = 0.0f;
    } else if (e && e->iface) {
        // A MIDI input shows one level, on both channels.
        float level = 0.0f;
        DWORD clip = 0;
        if (static_cast<IKWMixerMIDIOut*>(e->iface)->GetLevel(&level, &clip) == S_OK) {
            if (clip && level <= 1.00001f) level = 1.00001f;
            levels[0] = levels[1] = level;
        }
    }
    LONG bits[2];
    // The meter is sent the bit patterns of the floats in LONGs, not rounded numbers;
    // RecordDlg_GetMeterLevels copies them back the same way.
    std::memcpy(bits, levels, sizeof bits);
    MeterInst_Message(g_state.meter, KWMTR_SETLEVELS, WPARAM(2) << 16, reinterpret_cast<LPARAM>(bits));
    InvalidateRect(dialog, &g_state.meterRect, FALSE);
}

void ShowFreeSpace(HWND dialog) {
    char text[64] = {};
    KwFormatDiskFreeSpace(g_state.folder, text);
    SetTextIfChanged(dialog, KWRECDLG_FREESPACE, text, g_state.shownFree);
}

void ShowElapsed(HWND dialog, LONGLONG time) {
    char text[64] = {};
    RecordDlg_FormatElapsed(text, time);
    SetTextIfChanged(dialog, KWRECDLG_ELAPSED, text, g_state.shownElapsed);
}

// ---- Names, folder, type -----------------------------------------------------------------------

const char* Extension() {
    return g_state.midi ? ".mid" : ".wav";
}

void SuggestTakeName(HWND dialog) {
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "Record Take %s", g_state.midi ? "$d.mid" : "$d.wav");
    char name[kPathMax] = {};
    if (FAILED(Project_MakeUniqueFileName(name, sizeof name, g_state.folder, pattern))) name[0] = 0;
    // The extension is dropped because TakePath adds the one of the current type: Take.wav is kept
    // as Take and becomes Take.mid when the type is MIDI. A failure above leaves the name empty.
    if (char* dot = std::strrchr(name, '.')) *dot = 0;
    KwStrCopyN(g_state.nameBuffer, name, kPathMax);
    SetDlgItemTextA(dialog, KWRECDLG_NAME, name);
}

// record folder + name + extension, refused (never cut) when it does not fit a path.
bool TakePath(const char* name, std::string& out) {
    // The folder and the name are joined with nothing between them, so the folder has to bring its
    // closing slash. The limit leaves room for the terminating zero: 259 characters pass, 260 are
    // refused.
    out = std::string(g_state.folder) + name + Extension();
    return out.size() < size_t(kPathMax);
}

bool ValidateTakeName(HWND dialog) {
    std::string name = ItemText(dialog, KWRECDLG_NAME);
    // A name equal to the kept one is taken as it stands, without another look at the disk. This
    // also lets SetRecordType call the check while the dialog opens, since SuggestTakeName has
    // just filled both the field and the buffer.
    if (name == g_state.nameBuffer && !name.empty()) return true;
    if (name.empty()) {
        SuggestTakeName(dialog);
        return true;
    }
    char clean[kPathMax];
    KwStrCopyN(clean, name.c_str(), sizeof clean);
    KwValidateFileName(clean, TRUE);
    std::string path;
    if (!TakePath(clean, path)) {
        KwMsgBox(dialog, MB_OK | MB_ICONEXCLAMATION, "%s", kFolderText);
        return false;
    }
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        KwMsgBox(dialog, MB_OK | MB_ICONEXCLAMATION, kExistsText, path.c_str());
        HWND edit = GetDlgItem(dialog, KWRECDLG_NAME);
        SetFocus(edit);
        SendMessageA(edit, EM_SETSEL, 0, -1);
        return false;
    }
    // The cleaned name goes into the buffer and back into the field. BeginTake reads the field
    // again after this check, so it has to hold the form that was tested.
    KwStrCopyN(g_state.nameBuffer, clean, kPathMax);
    SetDlgItemTextA(dialog, KWRECDLG_NAME, clean);
    return true;
}

// The folder the user browsed to for an untitled project, with the project it was chosen for
// (its own temporary folder tells one untitled project from the next).
struct ChosenFolder {
    tKWPROJECT* project = nullptr;
    // Kept outside g_state so that the choice outlives the dialog and is still known when it opens
    // again.
    std::string projectFolder, folder;
} g_chosen;

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// Both paths get a closing slash before they are compared, so /a/b and /a/b/ count as the same
// folder.
bool ChosenForProject(tKWPROJECT* p, const std::string& folder) {
    return g_chosen.project == p && g_chosen.projectFolder == Project_GetMediaFolder(p) &&
           WithSlash(g_chosen.folder) == WithSlash(folder);
}

// An untitled project's record folder that nobody chose: the working root, or the documents
// folder every new project is given. Its takes belong with the project until it is saved.
bool UnchosenUntitledFolder(tKWPROJECT* p, const std::string& folder) {
    // Example: an untitled project still set to the documents folder answers true, and its takes
    // go elsewhere. Once the user has picked that same folder in Browse, ChosenForProject matches
    // and the answer is false, so the folder is respected.
    if (!p || !p->untitled) return false;
    if (lstrcmpiA(folder.c_str(), App_GetTempFolder()) == 0) return true;
    char documents[kPathMax] = {};
    if (FAILED(Project_GetDocumentsFolder(documents, sizeof documents)) || !documents[0]) return false;
    return WithSlash(folder) == WithSlash(documents) && !ChosenForProject(p, folder);
}

// The project's record folder, made usable: a folder that is gone gives way to the project
// file's folder, and an untitled project (which has none) records into its own folder in this
// instance's working folder, never the process's current folder nor the documents folder it
// was given by default.
void ResolveFolder(tKWPROJECT* p) {
    std::string folder = p ? Project_GetRecordFolder(p) : "";
    const bool workingRoot = UnchosenUntitledFolder(p, folder);
    if (p && (!IsFolder(folder.c_str()) || workingRoot)) {
        char own[kPathMax] = {};
        // Only a saved project can use its file's folder, and only if that folder still exists.
        // Every other case falls to the project's media folder, which is created here if the
        // project has none yet.
        if (!p->untitled && p->fileName[0] && KwGetPathNameFromFilePath(p->fileName, own, sizeof own) > 0 &&
            IsFolder(own)) {
            folder = own;
        } else {
            if (!Project_GetMediaFolder(p)[0]) Project_CreateTempFolder(p, nullptr);
            folder = Project_GetMediaFolder(p);
        }
        if (!folder.empty() && folder.back() != '/') folder += '/';
        // The project is told of the replacement only when the folder exists, so a failed creation
        // does not overwrite its setting. g_state.folder takes the name either way.
        if (IsFolder(folder.c_str())) Project_SetRecordFolder(p, folder.c_str());
    }
    if (!folder.empty() && folder.back() != '/') folder += '/';
    KwStrCopyN(g_state.folder, folder.c_str(), sizeof g_state.folder);
}

void FillInputCombo(HWND dialog) {
    HWND combo = GetDlgItem(dialog, KWRECDLG_INPUT);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    std::vector<InputEntry>& list = Inputs();
    // Entries are matched by their full name, suffix included, so a remembered left-channel choice
    // comes back as such. If the name is not found, the first listed entry is chosen and the
    // remembered name is left alone, so the input is found again once it returns.
    const char* wanted = g_state.midi ? Prefs_Get()->defaultRecordMIDIPortLabel : Prefs_Get()->defaultRecordPortLabel;
    int chosen = -1, first = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!g_state.midi && !AcceptsRecordFormat(list[i])) continue;
        const LRESULT at = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(list[i].name));
        // Each row carries its index into Inputs(). If the first port's three entries are refused,
        // row 0 holds index 3, and OnInputChange has to read this value and not the row number.
        SendMessageA(combo, CB_SETITEMDATA, WPARAM(at), LPARAM(i));
        if (first < 0) first = int(i);
        if (chosen < 0 && std::strcmp(list[i].name, wanted) == 0) chosen = int(i);
    }
    if (chosen < 0) chosen = first;
    g_state.selected = chosen;
    const bool none = chosen < 0;
    if (none) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("(None)"));
    // Select the row that holds the chosen entry.
    const LRESULT rows = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT r = 0; r < rows; ++r)
        if (none || SendMessageA(combo, CB_GETITEMDATA, WPARAM(r), 0) == chosen) {
            SendMessageA(combo, CB_SETCURSEL, WPARAM(r), 0);
            break;
        }
    EnableWindow(combo, none ? FALSE : TRUE);
    EnableWindow(GetDlgItem(dialog, KWRECDLG_START), none ? FALSE : TRUE);
    // Published after the selection is settled, and also when nothing was found, so that an input
    // chosen earlier does not stay armed.
    PublishArmed();
    if (g_state.midi) FillThruCombo(dialog);
}

void ShowFormatLine(HWND dialog) {
    tKWPROJECT* p = Project();
    const bool midi = g_state.midi != 0;
    SetDlgItemTextA(dialog, KWRECDLG_FORMATLABEL, midi ? "MIDI Thru:" : "Attributes:");
    ShowWindow(GetDlgItem(dialog, KWRECDLG_FORMAT), midi ? SW_HIDE : SW_SHOW);
    ShowWindow(GetDlgItem(dialog, KWRECDLG_PROPERTIES), midi ? SW_HIDE : SW_SHOW);
    ShowWindow(GetDlgItem(dialog, KWRECDLG_THRU), midi ? SW_SHOW : SW_HIDE);
    if (!midi && p) {
        char text[64];
        KwPrintF(text, "$d Hz$, %d Bit", int(p->mixerProps.sampleRate), int(p->mixerProps.bitDepth));
        SetDlgItemTextA(dialog, KWRECDLG_FORMAT, text);
    }
}

// The order matters. Monitoring stops while the old input is still the chosen one; the type is
// stored before the combo is filled, because Inputs, Extension and the remembered label depend on
// it; monitoring starts again only after the new input has been published. The clamp takes care of
// stored types outside 0 and 1.
void SetRecordType(HWND dialog, LONG midi) {
    midi = midi < 0 ? 0 : midi > 1 ? 1 : midi;
    if (midi != g_state.midi) StopMonitoring();
    g_state.midi = midi;
    CheckRadioButton(dialog, KWRECDLG_AUDIO, KWRECDLG_MIDI, midi ? KWRECDLG_MIDI : KWRECDLG_AUDIO);
    EnableWindow(GetDlgItem(dialog, KWRECDLG_BEATMAPPED), midi ? FALSE : TRUE);
    FillInputCombo(dialog);
    ShowFormatLine(dialog);
    CreateMeter(dialog);
    ShowFreeSpace(dialog);
    if (SendDlgItemMessageA(dialog, KWRECDLG_MONITOR, BM_GETCHECK, 0, 0) == BST_CHECKED) StartMonitoring();
    ValidateTakeName(dialog);
}

void OnInputChange(HWND dialog) {
    HWND combo = GetDlgItem(dialog, KWRECDLG_INPUT);
    const LRESULT row = SendMessageA(combo, CB_GETCURSEL, 0, 0);
    if (row < 0) return;
    const int index = int(SendMessageA(combo, CB_GETITEMDATA, WPARAM(row), 0));
    std::vector<InputEntry>& list = Inputs();
    if (index < 0 || index >= int(list.size())) return;
    const InputEntry* before = Selected();
    // Going from stereo to left only on the same port keeps the device number, so the monitoring
    // run goes on and only the meter changes. Another device needs a stop before the new choice is
    // published and a start after it.
    const bool otherDevice = !before || before->device != list[size_t(index)].device;
    if (otherDevice) StopMonitoring();
    g_state.selected = index;
    PublishArmed();
    char* label = g_state.midi ? Prefs_Get()->defaultRecordMIDIPortLabel : Prefs_Get()->defaultRecordPortLabel;
    KwStrCopyN(label, list[size_t(index)].name, 64);
    if (otherDevice && SendDlgItemMessageA(dialog, KWRECDLG_MONITOR, BM_GETCHECK, 0, 0) == BST_CHECKED)
        StartMonitoring();
    if (g_state.midi) FillThruCombo(dialog);
    UpdateMeters(dialog);
}

// Asks again after a refused folder, starting from the current one, until a folder is accepted or
// the user cancels. Nothing is changed before the acceptance.
void Browse(HWND dialog) {
    tKWPROJECT* p = Project();
    for (;;) {
        char path[kPathMax];
        KwStrCopyN(path, g_state.folder, sizeof path);
        if (FAILED(KwSelectDirectoryDlgEx(dialog, "Select the folder to record into", path, sizeof path, 1, TRUE)))
            return;
        if (Save_IsProjectOrTempFolder(path) || !KwIsDirectoryWritable(path)) {
            KwMsgBox(dialog, MB_OK | MB_ICONEXCLAMATION, "%s", kFolderText);
            continue;
        }
        KwStrCopyN(g_state.folder, path, sizeof g_state.folder);
        if (p) {
            // The media folder is noted beside the pointer, since a later project could be created
            // at the same address. UnchosenUntitledFolder relies on this record.
            g_chosen = {p, Project_GetMediaFolder(p), path};
            Project_SetRecordFolder(p, path);
            Undo_SetModified(p, 1);
        }
        SetDlgItemTextA(dialog, KWRECDLG_FOLDER, g_state.folder);
        ShowFreeSpace(dialog);
        return;
    }
}

void EnableWhileRecording(HWND dialog, BOOL recording) {
    static const int kIds[] = {KWRECDLG_NAME,  KWRECDLG_BEATMAPPED, KWRECDLG_ATSTART, KWRECDLG_ATPOSITION,
                               KWRECDLG_POSITION, KWRECDLG_INPUT, KWRECDLG_PROPERTIES, KWRECDLG_BROWSE,
                               KWRECDLG_AUDIO, KWRECDLG_MIDI, KWRECDLG_THRU};
    for (int id : kIds) EnableWindow(GetDlgItem(dialog, id), recording ? FALSE : TRUE);
    // The loop has just enabled everything, but two controls depend on other settings: the
    // beat-mapped box on the audio type, the position field on its radio button. They are
    // corrected here.
    if (!recording) {
        EnableWindow(GetDlgItem(dialog, KWRECDLG_BEATMAPPED), g_state.midi ? FALSE : TRUE);
        EnableWindow(GetDlgItem(dialog, KWRECDLG_POSITION),
                     IsDlgButtonChecked(dialog, KWRECDLG_ATPOSITION) == BST_CHECKED ? TRUE : FALSE);
    }
    SetDlgItemTextA(dialog, KWRECDLG_START, recording ? "&Stop" : "&Start");
}

// S_FALSE means the user has been told why no take began and can correct the entry.
// g_state.recording is set only after the shell's start succeeded, so each earlier return leaves
// the dialog ready for another try.
HRESULT BeginTake(HWND dialog) {
    tKWPROJECT* p = Project();
    if (!p) return E_UNEXPECTED;
    if (!ValidateTakeName(dialog)) return S_FALSE;
    TrackViewWnd* view = TrackView_GetMainView();
    LONGLONG startTicks = 0;
    if (IsDlgButtonChecked(dialog, KWRECDLG_ATPOSITION) == BST_CHECKED) {
        const std::string text = ItemText(dialog, KWRECDLG_POSITION);
        startTicks = std::max<LONGLONG>(0, TrackView_TextToTime(view, text.c_str(), 1));
    }
    if (view) TrackView_SetSelection(view, startTicks, 0, 0);
    const InputEntry* e = Selected();
    if (!e) return E_FAIL;
    std::string path;
    if (!TakePath(ItemText(dialog, KWRECDLG_NAME).c_str(), path)) {
        KwMsgBox(dialog, MB_OK | MB_ICONEXCLAMATION, "%s", kFolderText);
        return S_FALSE;
    }
    g_state.looping = FALSE;
    g_state.loopStart = g_state.loopLength = -1;
    if (view && (view->stateFlags & KWTV_LOOPON)) {
        LONGLONG loopStart = 0, loopLength = 0;
        TrackView_GetLoopRegion(view, &loopStart, &loopLength);
        g_state.looping = TRUE;
        g_state.loopStart = TempoMap_TickToTime(&p->tempoMap, loopStart);
        // The end is converted by itself and the start subtracted, since a tempo change inside the
        // loop makes ticks and time disproportionate. A loop from tick 960 for 1920 ticks converts
        // 2880 and 960 and takes the difference.
        g_state.loopLength = TempoMap_TickToTime(&p->tempoMap, loopStart + loopLength) - g_state.loopStart;
    }
    const LONGLONG start = TempoMap_TickToTime(&p->tempoMap, startTicks);
    const LONGLONG length = TempoMap_TickToTime(&p->tempoMap, Project_GetLengthTicks(p));
    if (!g_shell || !g_shell->startRecord) return E_UNEXPECTED;
    if (g_state.monitoring) {
        // Monitoring ends as a run ends, which closes its inputs: an input still open from
        // monitoring would go on monitoring and never start the take.
        g_state.monitoring = FALSE;
        // Read before the stop is asked for; an input that closed at once would otherwise already
        // be counted and the wait would run its full length. 400 passes of 5 ms limit the wait to
        // about 2 seconds, after which the start is tried anyway.
        const int closed = g_inputsClosed.load();
        if (g_shell->stopRecord) g_shell->stopRecord(p, 1, 0, 0);
        for (int i = 0; i < 400 && g_inputsClosed.load() == closed; ++i) Sleep(5);
    }
    // The leftovers of an earlier take are cleared before the start, because the worker may report
    // time as soon as the input is open.
    g_state.take.reset();
    g_elapsed.store(0);
    const AppPrefs* prefs = Prefs_Get();
    // The MIDI input is armed only while its take starts: the MIDI engine asks as it opens.
    if (e->kind == 0) g_armedMidi.store(e->device);
    const HRESULT hr = g_shell->startRecord(p, path.c_str(), e->channelMode, start, length, g_state.loopStart,
                                            g_state.loopLength, g_state.looping, prefs->setting10170,
                                            prefs->setting10246, g_state.midi);
    // Disarmed whether the start succeeded or failed, so that a MIDI device opened later for
    // another reason is not taken for this take.
    g_armedMidi.store(kNoDevice);
    if (FAILED(hr)) return hr;
    g_state.takePath = path;
    g_state.takeStart = start;
    g_state.midiEndPosted = FALSE;
    g_state.recording = TRUE;
    EnableWhileRecording(dialog, TRUE);
    SetFocus(GetDlgItem(dialog, KWRECDLG_START));
    if (g_state.midi) {
        g_state.midiTimer = SetTimer(dialog, kMidiTimer, 250, nullptr) != 0;
        g_state.startTicks = GetTickCount();
    }
    return S_OK;
}

// The take the input's worker reported, waited for a little when the stop has not brought it yet.
std::unique_ptr<TakeResult> CollectTake(HWND dialog) {
    // Runs on the dialog's own thread, which is not dispatching messages meanwhile, so the posted
    // result is fetched from the queue directly. A result that was dispatched during the stop is
    // already in g_state.take and ends the loop at once. After about 2 seconds the answer is null,
    // which KeepTake turns into S_FALSE.
    for (int i = 0; i < 400 && !g_state.take; ++i) {
        MSG msg;
        if (PeekMessageA(&msg, dialog, WM_RECORDDLG_TAKEDONE, WM_RECORDDLG_TAKEDONE, PM_REMOVE)) {
            g_state.take.reset(reinterpret_cast<TakeResult*>(msg.lParam));
            break;
        }
        Sleep(5);
    }
    return std::move(g_state.take);
}

HRESULT KeepTake(std::unique_ptr<TakeResult> take, BOOL cancel, HWND dialog) {
    tKWPROJECT* p = Project();
    if (!take || take->path.empty() || !p) return S_FALSE;
    // No is the default button, and answering it does not drop the take: the code goes on below
    // and makes the tracks just as Stop does.
    if (cancel && KwMsgBox(dialog, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, "%s", kCancelText) == IDYES) {
        DeleteFileA(take->path.c_str());
        return S_OK;
    }
    tKWRECORDTAKE record{};
    record.project = p;
    record.path = take->path.c_str();
    record.start = take->start;
    record.length = take->length;
    record.beatMapped = IsDlgButtonChecked(dialog, KWRECDLG_BEATMAPPED) == BST_CHECKED;
    record.looping = g_state.looping;
    record.loopStart = g_state.loopStart;
    record.loopLength = g_state.loopLength;
    // -1 stands for no thru port. Otherwise the port's index among the outputs is passed, not its
    // row in the combo.
    record.thruPort = -1;
    if (g_state.midi && g_state.thruSelected >= 0 && g_state.thruSelected < int(g_state.thru.size()))
        record.thruPort = g_state.thru[size_t(g_state.thruSelected)].index;
    const HRESULT hr = RecordDlg_MakeTracksFromTakes(&record);
    if (g_shell && g_shell->fileWritten) g_shell->fileWritten(take->path.c_str());
    return hr;
}

void OnTakeEndedOutside(HWND dialog, TakeResult* result) {
    // Ownership is taken first, so the record is freed on each way out.
    std::unique_ptr<TakeResult> take(result);
    if (!g_state.recording || g_state.stopping) {
        g_state.take = std::move(take);  // the dialog's own stop collects it
        return;
    }
    // The transport ended the take (a hold while recording): kept as Stop keeps it.
    if (g_state.midiTimer) KillTimer(dialog, kMidiTimer);
    g_state.midiTimer = FALSE;
    // Cleared before KeepTake, so that a tick arriving while the take is being kept does not treat
    // the recording as still running.
    g_state.recording = FALSE;
    EnableWhileRecording(dialog, FALSE);
    KeepTake(std::move(take), FALSE, dialog);
    // Comes last, because WM_DESTROY runs OnDestroy within this call and resets g_state.
    DestroyWindow(dialog);
}

void OnInitDialog(HWND dialog, char* nameBuffer) {
    g_state = RecordDlgState{};
    g_state.dialog = dialog;
    g_state.nameBuffer = nameBuffer;
    // Published before the hooks are installed, so a result reported through them finds a window
    // to post to.
    g_window.store(dialog);
    RecordDlg_InstallHooks(&kHooks);
    if (g_shell && g_shell->suspendUi) g_shell->suspendUi();
    tKWPROJECT* p = Project();
    if (p && ProjMixer_IsMidiInputMonitored(p)) {
        ProjMixer_StopMidiInputMonitor(p);
        g_state.restoreMidiMonitor = TRUE;
    }
    BuildAudioInputs(p);
    BuildMidiInputs(p);
    const AppPrefs* prefs = Prefs_Get();
    CheckDlgButton(dialog, KWRECDLG_BEATMAPPED, prefs->setting10246 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, KWRECDLG_OPTION2, prefs->setting10247 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, KWRECDLG_MONITOR, prefs->setting10245 ? BST_CHECKED : BST_UNCHECKED);
    TrackViewWnd* view = TrackView_GetMainView();
    const LONGLONG cursor = view ? view->cursor : 0;
    char position[64] = {};
    TrackView_TimeToText(view, position, std::max<LONGLONG>(0, cursor), 1, 0);
    SetDlgItemTextA(dialog, KWRECDLG_POSITION, position);
    CheckRadioButton(dialog, KWRECDLG_ATSTART, KWRECDLG_ATPOSITION, cursor != 0 ? KWRECDLG_ATPOSITION : KWRECDLG_ATSTART);
    EnableWindow(GetDlgItem(dialog, KWRECDLG_POSITION), cursor != 0 ? TRUE : FALSE);
    // Set for SuggestTakeName, whose file pattern depends on the type.
    g_state.midi = prefs->defaultRecordType > 0 ? 1 : 0;
    ResolveFolder(p);
    SetDlgItemTextA(dialog, KWRECDLG_FOLDER, g_state.folder);
    SuggestTakeName(dialog);
    g_state.midi = -1;  // so that the type below counts as a change
    SetRecordType(dialog, prefs->defaultRecordType);
    ShowElapsed(dialog, 0);
    // A stored period of 0 becomes 10 ms, one of 5000 becomes 1000 ms. The same timer notices the
    // end of a MIDI take, so it must not be too slow.
    const DWORD period = std::clamp<DWORD>(prefs->meterRefreshRateMs, 10, 1000);
    SetTimer(dialog, kTickTimer, period, nullptr);
    KwMonitor_CenterWindow(dialog);
}

void OnDestroy(HWND dialog) {
    KillTimer(dialog, kTickTimer);
    if (g_state.midiTimer) KillTimer(dialog, kMidiTimer);
    StopMonitoring();
    // Take results still on their way go with the window.
    MSG msg;
    // DestroyWindow would discard these messages but not the heap records they point to.
    while (PeekMessageA(&msg, dialog, WM_RECORDDLG_TAKEDONE, WM_RECORDDLG_TAKEDONE, PM_REMOVE))
        delete reinterpret_cast<TakeResult*>(msg.lParam);
    g_window.store(nullptr);
    // With no device armed and the hooks taken out, the record callback answers that no input may
    // open.
    g_armedDevice.store(kNoDevice);
    RecordDlg_InstallHooks(nullptr);
    RestoreThru();
    ReleaseList(g_state.audioIns);
    ReleaseList(g_state.midiIns);
    if (g_state.meter) {
        MeterInst_Deinit(g_state.meter);
        std::free(g_state.meter);
    }
    tKWPROJECT* p = Project();
    // The counterpart of the stop in OnInitDialog. It comes before the reset below, which would
    // lose the mark.
    if (g_state.restoreMidiMonitor && p) ProjMixer_StartMidiInputMonitor(p);
    Prefs_Get()->defaultRecordType = g_state.midi;
    g_state = RecordDlgState{};
    if (g_shell && g_shell->setActiveDialog) g_shell->setActiveDialog(nullptr);
    if (g_shell && g_shell->resumeUi) g_shell->resumeUi();
}

void OnCommand(HWND dialog, int id, int code) {
    switch (id) {
        case KWRECDLG_START:
            if (!g_state.recording) {
                BeginTake(dialog);
            } else {
                // The dialog closes whatever the result, so a take that could not be kept does not
                // leave it open.
                RecordDlg_StopAndKeep(FALSE);
                DestroyWindow(dialog);
            }
            return;
        case KWRECDLG_CANCEL:
            RecordDlg_StopAndKeep(TRUE);
            DestroyWindow(dialog);
            return;
        case KWRECDLG_MONITOR:
            if (code != BN_CLICKED) return;
            Prefs_Get()->setting10245 = IsDlgButtonChecked(dialog, id) == BST_CHECKED;
            if (Prefs_Get()->setting10245) StartMonitoring();
            else StopMonitoring();
            return;
        case KWRECDLG_BEATMAPPED:
            if (code == BN_CLICKED) Prefs_Get()->setting10246 = IsDlgButtonChecked(dialog, id) == BST_CHECKED;
            return;
        case KWRECDLG_OPTION2:
            if (code == BN_CLICKED) Prefs_Get()->setting10247 = IsDlgButtonChecked(dialog, id) == BST_CHECKED;
            return;
        case KWRECDLG_AUDIO:
        case KWRECDLG_MIDI:
            if (code == BN_CLICKED) SetRecordType(dialog, id == KWRECDLG_MIDI ? 1 : 0);
            return;
        case KWRECDLG_INPUT:
            if (code == CBN_SELCHANGE) OnInputChange(dialog);
            return;
        case KWRECDLG_THRU:
            if (code == CBN_SELCHANGE) OnThruChange(dialog);
            return;
        case KWRECDLG_BROWSE:
            if (code == BN_CLICKED) Browse(dialog);
            return;
        case KWRECDLG_ATSTART:
        case KWRECDLG_ATPOSITION:
            if (code == BN_CLICKED) EnableWindow(GetDlgItem(dialog, KWRECDLG_POSITION), id == KWRECDLG_ATPOSITION);
            return;
        case KWRECDLG_POSITION:
            // SetDlgItemTextA sends EN_CHANGE as well. The focus test keeps the program's own
            // writes from moving the choice to the position button.
            if (code == EN_CHANGE && GetFocus() == GetDlgItem(dialog, id)) {
                CheckRadioButton(dialog, KWRECDLG_ATSTART, KWRECDLG_ATPOSITION, KWRECDLG_ATPOSITION);
            } else if (code == EN_KILLFOCUS) {
                TrackViewWnd* view = TrackView_GetMainView();
                // The entry is parsed and written back in the view's own form when the field is
                // left; a negative time becomes 0, as in BeginTake.
                const LONGLONG ticks = TrackView_TextToTime(view, ItemText(dialog, id).c_str(), 1);
                char text[64] = {};
                TrackView_TimeToText(view, text, std::max<LONGLONG>(0, ticks), 1, 0);
                SetDlgItemTextA(dialog, id, text);
            }
            return;
        case KWRECDLG_PROPERTIES:
            if (code != BN_CLICKED) return;
            // Monitoring is stopped while the settings can change. The combo is filled again
            // afterwards because a new record format can admit or refuse other inputs.
            StopMonitoring();
            if (g_shell && g_shell->showProjectProperties) g_shell->showProjectProperties(dialog);
            ShowFormatLine(dialog);
            FillInputCombo(dialog);
            if (IsDlgButtonChecked(dialog, KWRECDLG_MONITOR) == BST_CHECKED) StartMonitoring();
            return;
        default:
            return;
    }
}

bool InMeter(LPARAM lParam) {
    // The casts to short keep the sign: a drag to the left of the dialog can give 0xFFF6, which is
    // -10 and not 65526.
    const POINT pt{short(LOWORD(lParam)), short(HIWORD(lParam))};
    return g_state.meter && PtInRect(&g_state.meterRect, pt);
}

}  // namespace

void RecordDlg_InstallShell(const tKWRECORDDLGSHELL* shell) {
    // The pointer is kept, not the table's contents, so the table has to live as long as the
    // dialog can use it.
    g_shell = shell;
}
KW_INSTALL_TABLE("record dialog's shell", g_shell);

HWND RecordDlg_Create(HWND parent) {
    // g_state holds a single dialog, so a second request brings the open one to the front.
    if (g_state.dialog) {
        SetActiveWindow(g_state.dialog);
        return g_state.dialog;
    }
    const tKWDLGDESC desc = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                             0,
                             WORD(std::size(kItems)),
                             0,
                             0,
                             277,
                             215,
                             0,
                             0,
                             kTitle,
                             8,
                             nullptr};
    DLGTEMPLATE* t = KwCreateDialogTemplate(nullptr, &desc, kItems);
    if (!t) return nullptr;
    g_nameBuffer[0] = 0;
    HWND dialog = CreateDialogIndirectParamA(nullptr, t, parent, RecordDlg_DlgProc, reinterpret_cast<LPARAM>(g_nameBuffer));
    // WM_INITDIALOG has already been handled inside the creation call, and the system does not
    // need the template after it. The pointer is a locked global block, so its handle is looked
    // up, unlocked and freed, also when the creation failed.
    HGLOBAL block = GlobalHandle(t);
    GlobalUnlock(block);
    GlobalFree(block);
    if (dialog) ShowWindow(dialog, SW_SHOW);
    return dialog;
}

BOOL RecordDlg_IsOpen() {
    return g_state.dialog ? TRUE : FALSE;
}

HWND RecordDlg_GetWindow() {
    return g_state.dialog;
}

BOOL RecordDlg_GetMeterLevels(float* levels) {
    if (!levels || !g_state.meter) return FALSE;
    for (int c = 0; c < 2; ++c) std::memcpy(&levels[c], &g_state.meter->ch[c].level, sizeof(float));
    return TRUE;
}

BOOL RecordDlg_IsDeviceArmed(LONG device) {
    return g_armedDevice.load() == device ? TRUE : FALSE;
}

void RecordDlg_SetTakeResult(const char* path, LONGLONG start, LONGLONG length) {
    HWND dialog = g_window.load();
    if (!dialog || !path) return;
    // The path is copied into the record: the callback passes the text of a local string that is
    // gone once it returns. The post also moves the work to the dialog's thread, which owns
    // g_state.
    auto* result = new (std::nothrow) TakeResult{path, start, length};
    if (result && !PostMessageA(dialog, WM_RECORDDLG_TAKEDONE, 0, reinterpret_cast<LPARAM>(result))) delete result;
}

void RecordDlg_OnTick() {
    HWND dialog = g_state.dialog;
    if (!dialog) return;
    if (IsDlgButtonChecked(dialog, KWRECDLG_MONITOR) == BST_CHECKED || g_state.recording) UpdateMeters(dialog);
    if (g_state.recording) {
        ShowFreeSpace(dialog);
        if (!g_state.midi) ShowElapsed(dialog, g_elapsed.load(std::memory_order_relaxed));
    }
    // A MIDI take has no input worker to report its end: a record run the transport ended on
    // its own (a hold) is noticed here, and the take is kept as Stop keeps it.
    if (g_state.recording && g_state.midi && !g_state.stopping && !g_state.midiEndPosted && !Transport_IsRecording()) {
        // Ticks may go on arriving before the posted message is handled; the mark keeps the same
        // take from being posted twice.
        g_state.midiEndPosted = TRUE;
        auto* result = new (std::nothrow) TakeResult{g_state.takePath, g_state.takeStart, kMidiTakeLength};
        if (result && !PostMessageA(dialog, WM_RECORDDLG_TAKEDONE, 0, reinterpret_cast<LPARAM>(result))) delete result;
    }
}

// Answers 1 when no take was running, else what KeepTake answers. The order is: stop the
// transport, obtain the result, clear the flags, then keep the take. KeepTake may show a question,
// whose message loop lets ticks through, so the dialog must no longer count as recording by then.
HRESULT RecordDlg_StopAndKeep(BOOL cancel) {
    HWND dialog = g_state.dialog;
    if (!g_state.recording) {
        StopMonitoring();
        return 1;
    }
    if (g_state.midiTimer) KillTimer(dialog, kMidiTimer);
    g_state.midiTimer = FALSE;
    // Set before the stop, so that a result dispatched during it is handed over by
    // OnTakeEndedOutside and does not close the dialog in the middle of this function. It also
    // keeps a tick from posting a MIDI take that is collected here.
    g_state.stopping = TRUE;
    if (g_shell && g_shell->stopRecord) g_shell->stopRecord(Project(), 1, 0, 1);
    StopMonitoring();
    // The MIDI engine saved a MIDI take as the stop ended it; its length is the recorded data's.
    std::unique_ptr<TakeResult> take;
    if (g_state.midi) {
        // The file's presence is the sign that the MIDI engine saved something. Without it the
        // take stays null and no track is made.
        if (GetFileAttributesA(g_state.takePath.c_str()) != INVALID_FILE_ATTRIBUTES)
            take.reset(new TakeResult{g_state.takePath, g_state.takeStart, kMidiTakeLength});
    } else {
        take = CollectTake(dialog);
    }
    g_state.recording = FALSE;
    g_state.stopping = FALSE;
    EnableWhileRecording(dialog, FALSE);
    return KeepTake(std::move(take), cancel, dialog);
}

INT_PTR RecordDlg_DlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            OnInitDialog(dialog, reinterpret_cast<char*>(lParam));
            return TRUE;
        case WM_COMMAND:
            OnCommand(dialog, LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_TIMER:
            if (wParam == kMidiTimer && g_state.recording) {
                // Milliseconds times 10000 give 100 ns units, so one 250 ms step adds 2500000. The
                // unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to
                // 0x00000100 is 512 ms.
                ShowElapsed(dialog, LONGLONG(GetTickCount() - g_state.startTicks) * 10000);
            } else if (wParam == kTickTimer) {
                RecordDlg_OnTick();
            }
            return TRUE;
        case WM_RECORDDLG_TICK:
            RecordDlg_OnTick();
            return TRUE;
        case WM_RECORDDLG_TAKEDONE:
            OnTakeEndedOutside(dialog, reinterpret_cast<TakeResult*>(lParam));
            return TRUE;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(dialog, &ps);
            if (g_state.meter) MeterInst_Draw(g_state.meter, dc, nullptr, nullptr);
            EndPaint(dialog, &ps);
            return TRUE;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_MOUSEMOVE:
            if (!InMeter(lParam)) return FALSE;
            MeterInst_Message(g_state.meter, msg, wParam, lParam);
            return TRUE;
        case WM_CONTEXTMENU:
            if (g_state.meter && reinterpret_cast<HWND>(wParam) == dialog) {
                POINT pt{short(LOWORD(lParam)), short(HIWORD(lParam))};
                // This message brings screen coordinates, unlike the mouse messages above, so the
                // point is converted for the test. The meter still receives the original lParam.
                ScreenToClient(dialog, &pt);
                if (!PtInRect(&g_state.meterRect, pt)) return FALSE;
                MeterInst_Message(g_state.meter, msg, wParam, lParam);
                return TRUE;
            }
            return FALSE;
        case WM_ACTIVATE:
            if (g_shell && g_shell->setActiveDialog) g_shell->setActiveDialog(LOWORD(wParam) ? dialog : nullptr);
            return FALSE;
        case WM_CLOSE:
            RecordDlg_StopAndKeep(TRUE);
            DestroyWindow(dialog);
            return TRUE;
        case WM_DESTROY:
            OnDestroy(dialog);
            return FALSE;
        default:
            return FALSE;
    }
}
