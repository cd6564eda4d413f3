// The Preferences sheet: up to nine pages over one working copy of the preferences record,
// applied to the live record with Prefs_ApplyChanges, which then tells each subsystem that a
// change concerns. The subsystems sit above this library, so it reaches them through a table
// the shell installs (Prefs_InstallApplyHooks); without it only the record changes. UI thread;
// one sheet at a time.
#pragma once

#include "app/base/prefs.h"

struct PrefTableRow;
struct IPropertyPage;
struct WAVEFORMATEX;

// The dialog ids that name the pages (also the page ids a caller opens the sheet on).
constexpr UINT kPrefsPageGeneral = 791;
constexpr UINT kPrefsPageAudio = 321;
constexpr UINT kPrefsPageMidi = 1368;
constexpr UINT kPrefsPageVsti = 1675;
constexpr UINT kPrefsPageVideo = 1294;
constexpr UINT kPrefsPageEditing = 1359;
constexpr UINT kPrefsPageSync = 406;
constexpr UINT kPrefsPageOther = 991;
constexpr UINT kPrefsPageInternal = 101;

constexpr int kPrefsEnvelopeKinds = 20;

// One opening of the sheet, shared by its pages (their lParam).
struct PrefsSheetContext {
    AppPrefs* working;  // the copy the pages edit, validated at creation
    AppPrefs* live;     // the record the sheet was opened on
    BOOL changed;       // a page reported an edit not yet applied
    BOOL applied;       // an apply ran
    BOOL initialising;
    // The Internal page's rows: copies of the settings table's named rows, and its filter.
    PrefTableRow* internalRows;
    UINT internalRowCount;
    PrefTableRow* filteredRows;
    UINT filteredCount;
    // The Other page: the envelope kind shown, and which kinds take their default colour.
    int otherKind;
    BOOL otherUseDefault[kPrefsEnvelopeKinds];
    // Change marks of the device, MIDI, sync and soft-synth pages.
    BOOL audioPrefsChanged, latencyChanged, deviceChanged, bufferChanged, midiPortsChanged, syncChanged,
        softSynthChanged;
    // The Audio page's apply already set the mixer up again with the MIDI ports changed.
    BOOL midiMixerDone;
};

// A video output device as the Video page lists it.
struct PrefsVideoDevice {
    char name[64];
    char classId[40];  // braced GUID text
    DWORD flags;       // 0x1 hot pluggable, 0x2 recompresses, 0x200 connected, 0x400 faulty
};

// What an apply tells the layers above. Every entry may be null (nothing to tell).
struct tKWPREFSAPPLYHOOKS {
    BOOL (*noSave)();                        // the program keeps nothing at exit (recent files untouched)
    void (*trimRecentFiles)(DWORD maximum);  // before the record changes
    void (*applySync)();                     // the transport's sync settings
    void (*restartReader)();                 // the media reader's pool changed
    void (*loadSkin)(DWORD skinId);
    void (*repaintTrackView)();
    void (*identifyEditors)();
    void (*selectExternalMonitor)(const char* guidText, BOOL enabled);
    void (*updateProjectLength)();  // the quick fade time changed
    void (*rebuildRecentMenu)();
    void (*tempoRangeChanged)();
    void (*explorerPreviewChanged)();
    void (*refreshFrame)();   // the frame repainted, accelerators and the wheel's settings
    void (*rebuildMenus)();
    IUnknown* (*fileIoManager)();  // the FileIO manager whose settings the record carries
    // Opening the sheet: stop the transport, and run the program's modal loop over the
    // modeless sheet until PSM_GETCURRENTPAGEHWND answers 0 (default: a loop of its own).
    void (*stopTransport)();
    void (*runModalLoop)(HWND sheet, HWND focus);
    // The video output devices the Video page offers (none without them).
    UINT (*videoDeviceCount)();
    BOOL (*videoDevice)(UINT index, PrefsVideoDevice* out);
    // The MIDI ports changed: the project's mixer reopens its device (`reopenOnly`) or is set up
    // again on the record's device with these request flags.
    void (*reconfigureMixer)(BOOL reopenOnly, DWORD options);
    // A position as the main view writes it (measures, beats and ticks) and back; the command
    // marker dialog's position field (without them: the time as a number).
    void (*timeToText)(LONGLONG time, char* out, size_t size);
    BOOL (*textToTime)(const char* text, LONGLONG* time);
    // The soft-synth driver's settings changed: the project's mixer counts its synth classes again.
    void (*recountSoftSynths)();
    // The transport's sync front end (the Sync page pauses running sync while it is open and
    // resets a group whose port went away): the status word (0x70000 chasing, 0x300000 time
    // code out, 0xC00000 clock out), chasing toggled, generation of kind 1 (time code) or 2
    // (clock) switched, whether each can start (0 yes), and chasing switched.
    DWORD (*syncStatus)();
    HRESULT (*toggleExternalSync)();
    HRESULT (*syncRequest)(BOOL on, DWORD kind);
    HRESULT (*canSync)(DWORD kind);
    HRESULT (*syncOutputState)(DWORD kind);
    HRESULT (*enableExternalSync)(BOOL on, DWORD kind);
    // The current project's mixer: 1 stereo, 2 5.1 surround (stereo without it).
    LONG (*projectMixerType)();
    // A video output device's own settings pages (Video page): how many, page `page` of device
    // `device` (one reference), and the configuration object the pages edit (one reference).
    UINT (*videoDevicePageCount)(UINT device);
    HRESULT (*videoDevicePage)(UINT device, UINT page, IPropertyPage** out);
    IUnknown* (*videoDeviceConfig)(UINT device);
    // The format the current project's mixer asks of its audio device (FALSE without a project).
    BOOL (*projectDeviceFormat)(WAVEFORMATEX* out);
};
void Prefs_InstallApplyHooks(const tKWPREFSAPPLYHOOKS* hooks);
const tKWPREFSAPPLYHOOKS* Prefs_GetApplyHooks();

// Opens the sheet on the page whose dialog id is the low word of `pageId` (General for any
// other id) over a working copy of `prefs`; the Internal page is added, last, only while Shift
// is held. Returns when the sheet closed: 1, 0 when memory ran out.
int Prefs_ShowSheet(HWND parent, AppPrefs* prefs, UINT pageId);
BOOL Prefs_IsSheetOpen();
// Validates `working`, copies it over `live` and tells the subsystems what changed.
void Prefs_ApplyChanges(AppPrefs* working, AppPrefs* live);
// Makes the General page's option rows (frame creation; the page makes them when it opens first).
void Prefs_InitCheckList();
// True while Shift is held; tests replace it.
extern BOOL (*Prefs_ShiftHeld)();

// Page procedures (the sheet's page table).
INT_PTR CALLBACK Prefs_GeneralPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK Prefs_OtherPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK Prefs_VideoPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK Prefs_AudioPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK Prefs_MidiPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK Prefs_VstiPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK Prefs_EditingPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK Prefs_SyncPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK Prefs_InternalPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// The Sync page's check of the live record's sync ports against the ports enabled on the MIDI
// page: a group whose port is no longer enabled is reset and switched off (also run by the
// MIDI page's apply).
void SyncPage_CheckSyncPorts();
// The same over the record a sheet was opened on.
void SyncPage_CheckSyncPortsOf(AppPrefs* live);
// The Advanced Sync Preferences sheet over the sheet's working copy: page mask 1 MTC Input,
// 2 MTC Output, 8 MIDI Clock Output. Modal; returns 1 when it closed.
int SyncAdv_ShowSheet(HWND owner, DWORD mask, PrefsSheetContext* ctx);
INT_PTR CALLBACK SyncAdv_MtcInPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK SyncAdv_MtcOutPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK SyncAdv_ClockPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// ---- shared by the pages ----
// The context a page stored at WM_INITDIALOG.
PrefsSheetContext* PrefsPage_Context(HWND page);
// WM_INITDIALOG's common part: stores the context and sets the font.
PrefsSheetContext* PrefsPage_Init(HWND page, LPARAM lParam);
// Marks the page changed and tells the sheet.
void PrefsPage_MarkChanged(HWND page);
// The common PSN_RESET (live record back over the working copy) and PSN_APPLY (apply when
// changed); answers for DWLP_MSGRESULT.
void PrefsPage_Reset(PrefsSheetContext* ctx);
void PrefsPage_Apply(PrefsSheetContext* ctx);
// The sheet's notifications as every page of this library answers them: `commit` stores what
// a field holds (before leaving and applying), `refresh` shows the working copy again. Either
// may be null. TRUE when the code was one of the sheet's.
using PrefsPageStep = void (*)(HWND page, PrefsSheetContext* ctx);
BOOL PrefsPage_OnSheetNotify(HWND page, PrefsSheetContext* ctx, UINT code, PrefsPageStep commit, PrefsPageStep refresh);

// The Internal page's filter: the rows of `rows` whose lower-cased name holds `filter`, with a
// heading kept only after a kept row that is not one (none leads). Returns the count.
UINT Prefs_FilterRows(const PrefTableRow* rows, UINT count, const char* filter, PrefTableRow* out);
// The Internal page's rows built from the settings table (named rows, no two headings in a
// row); returns the count written to `out` (room for every table row).
UINT Prefs_BuildInternalRows(PrefTableRow* out);
