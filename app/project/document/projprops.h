// Project properties: the new-project settings record, the private state the properties
// pages edit, and the operations behind them (init from a project or from the new-project
// record, apply to either, save as the defaults of new projects, the sample-rate and LFE
// lists with their clamps), and the sheet of two pages (Summary, Audio) that edits them.
// Applying to the current project runs under one undo transaction per sheet. UI thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/project/model/modeltypes.h"
#include "platform/window.h"

constexpr DWORD KWSUM_INAM = 0x4D414E49;  // "INAM" title
constexpr DWORD KWSUM_IART = 0x54524149;  // "IART" artist
constexpr DWORD KWSUM_IENG = 0x474E4549;  // "IENG" engineer
constexpr DWORD KWSUM_ICOP = 0x504F4349;  // "ICOP" copyright
constexpr DWORD KWSUM_ICMT = 0x544D4349;  // "ICMT" comments

using ProjSummary = std::vector<std::pair<DWORD, std::string>>;

struct tKWNEWPROJECTSETTINGS {
    _tmixerprops mixerProps;
    ProjSummary summary;
    LONG stretchQuality;
    AppPosFormat posFormat;
    char recordFolder[KW_NAME_MAX];
    BOOL cancelled;
    BOOL lfeLowPass;
    LONG lfeCutoffHz;
    LONG lfeQuality;
};

struct ProjPropsState {
    char title[32];
    char recordFolder[KW_NAME_MAX];
    tKWPROJECT* project;                // target when editing a project
    tKWNEWPROJECTSETTINGS* newProject;  // target when editing the new-project record
    ProjSummary summary;
    _tmixerprops mixerEdited;  // lists and bus-state stream: the target's, never released here
    _tmixerprops mixerFound;
    LONG stretchQuality;
    BOOL lfeLowPass;
    LONG lfeCutoffHz;
    LONG lfeQuality;
    AppPosFormat posFormat;
    BOOL isNewProject;
    BOOL audioApplied;
    BOOL summaryApplied;
    BOOL changed;
    BOOL applied;
    BOOL makeDefault;
    BOOL summarySaved;  // once-per-sheet undo saves
    BOOL headerSaved;
    BOOL mixerLayoutSaved;     // "prml" saved in this sheet
    BOOL mixerPropsSaved;      // "prm " saved in this sheet
    _tmixerprops mixerBefore;  // the project's block as it was when "prml" was saved
};

// The project's summary list as pairs, and replacing it from pairs.
ProjSummary ProjSummary_FromProject(tKWPROJECT* project);
HRESULT ProjSummary_ToProject(tKWPROJECT* project, const ProjSummary& summary);
const char* ProjSummary_Get(const ProjSummary& summary, DWORD id);
void ProjSummary_Set(ProjSummary* summary, DWORD id, const char* text);

void ProjProps_InitFromProject(ProjPropsState* state, tKWPROJECT* project);
void ProjProps_InitFromNewDefaults(ProjPropsState* state, tKWNEWPROJECTSETTINGS* settings);
// Runs after a page applied (its applied flag set); nothing unless the state is marked changed.
HRESULT ProjProps_ApplyToProject(ProjPropsState* state, tKWPROJECT* project);
HRESULT ProjProps_ApplyToNewDefaults(ProjPropsState* state, tKWNEWPROJECTSETTINGS* settings);
void ProjProps_SaveAsDefaults(const ProjPropsState* state);
// Opens and closes the undo transaction that spans one sheet on the current project.
HRESULT ProjProps_BeginSheet(ProjPropsState* state, tKWPROJECT* project);
HRESULT ProjProps_EndSheet(ProjPropsState* state);

void ProjProps_CopySettingsToProject(const tKWNEWPROJECTSETTINGS* settings, tKWPROJECT* project);
void ProjProps_FreeSettings(tKWNEWPROJECTSETTINGS* settings);

// Lists of the audio page: sample rates (project rate and device rate inserted in order),
// LFE cut-offs (a stored value outside the list added as "(Custom)"), and the clamps of
// typed values.
std::vector<DWORD> ProjProps_BuildSampleRateList(DWORD projectRate, DWORD deviceRate);
std::vector<std::pair<LONG, std::string>> ProjProps_BuildCutoffList(LONG stored);
DWORD ProjProps_ClampSampleRate(LONGLONG typed);
LONG ProjProps_ClampCutoff(LONGLONG typed);

// The device format and bus layout fields of the mixer properties block that the audio page
// edits: sample rate, bit depth, channel mode (the mixer type: 1 stereo, 2 5.1 surround, with
// its channel count), bus-count value (new buses are routed to the master).
struct ProjMixerFormat {
    DWORD sampleRate;
    LONG bitDepth;
    LONG channelMode;
    LONG busCount;
};
constexpr LONG PROJMIXER_MAX_BUSCOUNT = 26;
ProjMixerFormat ProjMixer_GetFormat(const _tmixerprops& mixerProps);
void ProjMixer_SetFormat(_tmixerprops& mixerProps, const ProjMixerFormat& format);

// The sheet: init fills the cleared state from the target, apply runs after each page applied,
// save-defaults runs after the sheet when its "new projects" box was checked. Answers 0 without
// showing anything while a sheet is open, else the property sheet's answer (1 when something
// was applied). The start page (0 Summary, 1 Audio) is clamped to the last page.
using ProjPropsInitFn = void (*)(ProjPropsState* state, void* target);
using ProjPropsApplyFn = HRESULT (*)(ProjPropsState* state, void* target);
using ProjPropsSaveFn = void (*)(const ProjPropsState* state);
INT_PTR ProjProps_ShowSheet(HWND owner, UINT startPage, ProjPropsInitFn init, ProjPropsApplyFn apply,
                            ProjPropsSaveFn saveDefaults, void* target);
// The two uses: a project ("Project Properties") and the new-project record ("New Project").
INT_PTR ProjProps_ShowProjectSheet(HWND owner, UINT startPage, tKWPROJECT* project);
INT_PTR ProjProps_ShowNewProjectSheet(HWND owner, tKWNEWPROJECTSETTINGS* settings);
BOOL ProjProps_IsSheetOpen();
