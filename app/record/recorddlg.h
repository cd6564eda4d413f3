// The record dialog: a modeless window (dialog 332, built from an in-memory template) where the
// user picks audio or MIDI, the input, the record folder and the take's name and start, watches
// the input meters, the elapsed time and the free disk space, and starts and stops a take; the
// finished take becomes a pool entry, a track and an event in one undo step. One dialog at a
// time, on the UI thread; what the input's worker tells it (a take's end) comes as a posted
// record, and the time recorded so far through one atomic word.
#pragma once

#include "app/project/model/modeltypes.h"
#include "platform/dialog.h"

// What the dialog asks of the program above it, installed by the shell's composition root.
// Without a table the dialog cannot start a take (Start answers E_UNEXPECTED).
struct tKWRECORDDLGSHELL {
    // The frame's UI held from opening to closing.
    void (*suspendUi)();
    void (*resumeUi)();
    // The application's active modeless dialog (null: none).
    void (*setActiveDialog)(HWND dialog);
    // The transport front end's record calls.
    HRESULT (*startRecord)(tKWPROJECT* project, const char* takePath, LONG channelMode, LONGLONG start,
                           LONGLONG length, LONGLONG loopStart, LONGLONG loopLength, BOOL loopOn, BOOL playWhileRecording,
                           BOOL recordFlags, BOOL punch);
    HRESULT (*stopRecord)(tKWPROJECT* project, int full, int ignored, int midi);
    HRESULT (*startRecMonitor)(int keepInputs);
    HRESULT (*stopRecMonitor)(int keepInputs);
    // The project's properties (modal); the format line is read again afterwards.
    void (*showProjectProperties)(HWND owner);
    // A take was kept as a file (the open explorer lists it at once).
    void (*fileWritten)(const char* path);
};
void RecordDlg_InstallShell(const tKWRECORDDLGSHELL* shell);

// Control ids of dialog 332.
constexpr int KWRECDLG_START = 1, KWRECDLG_CANCEL = 2;
constexpr int KWRECDLG_MONITOR = 1063, KWRECDLG_ELAPSED = 1068, KWRECDLG_INPUT = 1070, KWRECDLG_FREESPACE = 1071;
constexpr int KWRECDLG_FORMAT = 1072, KWRECDLG_THRU = 1073, KWRECDLG_NAME = 1080, KWRECDLG_BROWSE = 1082;
constexpr int KWRECDLG_FOLDER = 1083, KWRECDLG_ATSTART = 1084, KWRECDLG_ATPOSITION = 1085;
constexpr int KWRECDLG_POSITION = 1086, KWRECDLG_PROPERTIES = 1087, KWRECDLG_AUDIO = 1134, KWRECDLG_MIDI = 1135;
constexpr int KWRECDLG_BEATMAPPED = 1186, KWRECDLG_OPTION2 = 1187, KWRECDLG_METER = 1632;
constexpr int KWRECDLG_FORMATLABEL = 1639, KWRECDLG_TYPELABEL = 1652;
// Refreshes the meters and, while recording, the free space (as the position tick does).
constexpr UINT WM_RECORDDLG_TICK = 0x61C;

// Opens the dialog (or brings the open one forward); null when it cannot be made.
HWND RecordDlg_Create(HWND parent);
BOOL RecordDlg_IsOpen();
HWND RecordDlg_GetWindow();
// The levels the dialog's meter shows (full scale 1.0); FALSE without a meter.
BOOL RecordDlg_GetMeterLevels(float* levels);
// Whether the dialog's chosen input is the audio input `device` (an input port's assignment).
BOOL RecordDlg_IsDeviceArmed(LONG device);
// Meters while monitoring, free space while recording; the dialog's own timer calls it too.
void RecordDlg_OnTick();
// A take ended (the input's worker): its file, start and recorded length (100 ns).
void RecordDlg_SetTakeResult(const char* path, LONGLONG start, LONGLONG length);
INT_PTR RecordDlg_DlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Ends a running take and keeps it as a track (cancel: the user is asked whether to delete the
// file instead). 1 when no take ran.
HRESULT RecordDlg_StopAndKeep(BOOL cancel);

// A finished take to turn into a track.
struct tKWRECORDTAKE {
    tKWPROJECT* project;
    const char* path;
    LONGLONG start, length;  // 100 ns
    BOOL beatMapped;         // audio: a beat-mapped track, else a one-shot
    BOOL looping;            // recorded with loop playback on, over this loop region (100 ns)
    LONGLONG loopStart, loopLength;
    LONG thruPort;    // MIDI: the output port (an index of the project's MIDI outputs) the track
                      // plays on, -1 for the track's own
    tKWTRACK* track;  // out: the track made
};
// One undo step: the file into the project's pool, a track at the end of the list named after
// the file, one event over the take (a quarter note at least). An audio take makes a one-shot
// or beat-mapped track, a MIDI take (a MIDI file) a MIDI file track on the thru port whose
// event lasts as long as the recorded data. 0; 0x8004E007 when the file cannot join the pool;
// else the first failure (the step is rolled back).
HRESULT RecordDlg_MakeTracksFromTakes(tKWRECORDTAKE* take);
