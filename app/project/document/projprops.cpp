// The data side of the project properties sheet. Undo: the summary is saved once per sheet,
// the header record once for the record folder and before every LFE change, so that one
// sheet is one undo step however often it applies.
#include "app/project/document/projprops.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/project/document/current.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/undo_services.h"
#include "kernel/foundation/kwstring.h"

namespace {

// The rates must stay in ascending order: ProjProps_BuildSampleRateList slots a foreign rate in
// before the first larger entry and stops at the first entry above 192000.
constexpr DWORD kSampleRates[] = {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 200000};
constexpr LONG kCutoffs[] = {80, 116, 120, 180};
// Index i here and case i in PrefSummary must name the same field, since saving and loading the
// defaults pair the two by position. Reordering one without the other would put, say, the artist's
// text under the title.
constexpr DWORD kSummaryOrder[] = {KWSUM_IENG, KWSUM_INAM, KWSUM_IART, KWSUM_ICOP, KWSUM_ICMT};

// The preferences' default summary text of kSummaryOrder[i] and its buffer's size.
struct PrefSummaryText {
    char* text;
    int size;
};
// The returned pointer leads into the preferences block itself, so writing through it changes the
// preferences. Index 4 takes the default branch.
PrefSummaryText PrefSummary(AppPrefs* p, int i) {
    switch (i) {
        case 0: return {p->defaultSummaryEngineer, static_cast<int>(sizeof p->defaultSummaryEngineer)};
        case 1: return {p->defaultSummaryTitle, static_cast<int>(sizeof p->defaultSummaryTitle)};
        case 2: return {p->defaultSummaryArtist, static_cast<int>(sizeof p->defaultSummaryArtist)};
        case 3: return {p->defaultSummaryRights, static_cast<int>(sizeof p->defaultSummaryRights)};
        default: return {p->defaultSummaryComments, static_cast<int>(sizeof p->defaultSummaryComments)};
    }
}

// Keeps the quality within 0 to 2: 7 becomes 2, -1 becomes 0, and 1 stays 1.
LONG ClampQuality(LONG q) {
    return q >= 3 ? 2 : (q < 0 ? 0 : q);
}

}  // namespace

// The texts are copied into strings, so the result stays valid after the project's list is freed.
// A null project gives an empty list, and an item without text becomes an empty string.
ProjSummary ProjSummary_FromProject(tKWPROJECT* p) {
    ProjSummary out;
    const _summarylisttag* sum = p ? &p->summary : nullptr;
    for (DWORD i = 0; sum && sum->items && i < sum->count; ++i)
        out.emplace_back(sum->items[i].id, sum->items[i].text ? sum->items[i].text : "");
    return out;
}

// The old list is freed before the new items go in, so a failure midway leaves the project with
// just the items set so far. Callers in this file hold the project's write lock around the call.
HRESULT ProjSummary_ToProject(tKWPROJECT* p, const ProjSummary& summary) {
    if (!p) return E_INVALIDARG;
    KwSummary_Free(&p->summary);
    for (const auto& [id, text] : summary) {
        HRESULT hr = KwSummary_SetItem(&p->summary, id, text.c_str());
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// The pointer belongs to the string inside the summary and is good until that summary changes. A
// null answer means the item is absent, which callers tell apart from an item that is present but
// empty.
const char* ProjSummary_Get(const ProjSummary& summary, DWORD id) {
    for (const auto& [key, text] : summary)
        if (key == id) return text.c_str();
    return nullptr;
}

// An existing item is changed in place and a new one goes to the end. Keeping the order matters
// because summaries are compared with !=, which also sees two lists with the same items in a
// different order as different.
void ProjSummary_Set(ProjSummary* summary, DWORD id, const char* text) {
    for (auto& [key, value] : *summary) {
        if (key == id) {
            value = text ? text : "";
            return;
        }
    }
    summary->emplace_back(id, text ? text : "");
}

// The LFE values are clamped on the way in, so a stored cut-off of 300 is edited as 240. When the
// audio page is later applied, that difference from the project counts as a change and the clamped
// value is stored.
void ProjProps_InitFromProject(ProjPropsState* s, tKWPROJECT* p) {
    *s = ProjPropsState{};
    s->project = p;
    s->mixerEdited = p->mixerProps;
    s->mixerFound = p->mixerProps;
    s->stretchQuality = p->stretchQuality;
    s->lfeLowPass = p->lfeLowPass;
    s->lfeCutoffHz = ProjProps_ClampCutoff(p->lfeCutoffHz);
    s->lfeQuality = ClampQuality(p->lfeQuality);
    s->summary = ProjSummary_FromProject(p);
    s->posFormat = p->posFormat;
    KwStrCopyN(s->recordFolder, p->recordFolder, sizeof(s->recordFolder));
    KwStrCopyN(s->title, "Project Properties", sizeof(s->title));
}

void ProjProps_InitFromNewDefaults(ProjPropsState* s, tKWNEWPROJECTSETTINGS* r) {
    *s = ProjPropsState{};
    // Cancelled is the starting assumption. ProjProps_ApplyToNewDefaults clears it, so a sheet
    // dismissed without applying leaves the record marked as cancelled.
    r->cancelled = TRUE;
    s->newProject = r;
    s->summary = r->summary;
    s->mixerEdited = r->mixerProps;
    s->mixerFound = r->mixerProps;
    s->lfeLowPass = r->lfeLowPass;
    s->lfeCutoffHz = r->lfeCutoffHz;
    s->lfeQuality = r->lfeQuality;
    s->stretchQuality = r->stretchQuality;
    s->posFormat = r->posFormat;
    KwStrCopyN(s->recordFolder, r->recordFolder, sizeof(s->recordFolder));
    KwStrCopyN(s->title, "New Project", sizeof(s->title));
    s->isNewProject = TRUE;
}

namespace {

// The mixer settings of two blocks: every field before the bus and port lists (the lists and
// the callback table are the engine's, not settings).
bool MixerSettingsDiffer(const _tmixerprops& a, const _tmixerprops& b) {
    // The comparison covers the bytes in front of busList, so the field order of _tmixerprops
    // matters: a setting placed behind busList would change without being noticed here.
    return std::memcmp(&a, &b, offsetof(_tmixerprops, busList)) != 0;
}

// The project's mixer before the sheet's first change, once per sheet: with the bus count
// unchanged the layout record "prml" (and a copy of the block as it was); with a new bus count
// the full record "prm ", written from that copy when "prml" came first.
void SaveMixerForUndo(ProjPropsState* s, tKWPROJECT* p) {
    if (s->mixerEdited.busCount == p->mixerProps.busCount) {
        // Either record already holds the state before the sheet's first mixer change, so later
        // applies with the same bus count add nothing.
        if (s->mixerLayoutSaved || s->mixerPropsSaved) return;
        // This copy must be taken before the new settings are applied, because a later change of
        // the bus count writes its full record from it.
        s->mixerBefore = p->mixerProps;
        Undo_SaveProject(p, nullptr, KWUNDO_MIXERLAYOUT, FALSE);
        s->mixerLayoutSaved = TRUE;
        return;
    }
    if (s->mixerPropsSaved) return;
    if (s->mixerLayoutSaved) {
        // The old settings are put back just long enough for the full record to be written. If one
        // apply changed the bit depth and the next raises the buses from 2 to 4, the record must
        // show the first bit depth, not the one from the earlier apply. The copies stop at
        // busList, so the project's current lists stay in place throughout.
        const _tmixerprops now = p->mixerProps;
        std::memcpy(&p->mixerProps, &s->mixerBefore, offsetof(_tmixerprops, busList));
        Undo_SaveProject(p, nullptr, KWUNDO_MIXERPROPS, FALSE);
        std::memcpy(&p->mixerProps, &now, offsetof(_tmixerprops, busList));
    } else {
        Undo_SaveProject(p, nullptr, KWUNDO_MIXERPROPS, FALSE);
    }
    s->mixerPropsSaved = TRUE;
}

}  // namespace

// Clearing the saved flags makes the first change in this transaction write its undo records
// again. It has to run before the first apply.
HRESULT ProjProps_BeginSheet(ProjPropsState* s, tKWPROJECT* p) {
    s->summarySaved = s->headerSaved = FALSE;
    s->mixerLayoutSaved = s->mixerPropsSaved = FALSE;
    return Undo_Begin(p, KWACT_PROJECT_PROPERTIES, nullptr);
}

// Editing the new-project record has no project and so nothing to close. The project is marked
// changed just when an apply stored something.
HRESULT ProjProps_EndSheet(ProjPropsState* s) {
    if (!s->project) return S_OK;
    if (s->applied) Undo_SetChanged(s->project);
    return Undo_End(s->project, FALSE);
}

// Each group of settings is compared with the project first and its undo record is written before
// the new values, so an untouched group costs no undo data and a record never holds the new state.
HRESULT ProjProps_ApplyToProject(ProjPropsState* s, tKWPROJECT* p) {
    if (!s || !p) return E_INVALIDARG;
    if (!s->changed) return S_OK;
    bool stored = false;
    HRESULT hr = S_OK;
    if (s->audioApplied) {
        s->audioApplied = FALSE;
        if (s->stretchQuality != p->stretchQuality) {
            if (!s->headerSaved) Undo_SaveProject(p, nullptr, KWUNDO_PROJECTHEADER, FALSE);
            s->headerSaved = TRUE;
            Project_SetStretchQuality(p, s->stretchQuality);
            stored = true;
        }
        if (std::strcmp(s->recordFolder, p->recordFolder) != 0) {
            if (!s->headerSaved) Undo_SaveProject(p, nullptr, KWUNDO_PROJECTHEADER, FALSE);
            s->headerSaved = TRUE;
            // The undo record is written before the lock is taken, and the lock ends with this
            // block, ahead of the mixer step.
            ProjectWriteLock lock(p);
            KwStrCopyN(p->recordFolder, s->recordFolder, sizeof(p->recordFolder));
            stored = true;
        }
        if (MixerSettingsDiffer(s->mixerEdited, p->mixerProps)) {
            SaveMixerForUndo(s, p);
            // The edited copy names the project's lists and saved stream as they were at the
            // sheet's start; only its settings are applied.
            _tmixerprops edited = s->mixerEdited;
            edited.busList = edited.audioInList = edited.midiOutList = edited.midiInList = nullptr;
            edited.callbacks.busStates = nullptr;
            HRESULT applied = MixerServices_ApplyMixerProps(p, &edited, FALSE);
            // A mixer failure does not stop the apply: the LFE settings below are still compared
            // and stored, and the error is returned at the end.
            if (FAILED(applied)) hr = applied;
            stored = true;
        }
        if (s->lfeLowPass != p->lfeLowPass || s->lfeCutoffHz != p->lfeCutoffHz || s->lfeQuality != p->lfeQuality) {
            Undo_SaveProject(p, nullptr, KWUNDO_PROJECTHEADER, TRUE);
            // The record just written covers the whole header, so a later change of stretch
            // quality or folder in this sheet needs no further save.
            s->headerSaved = TRUE;
            ProjectWriteLock lock(p);
            p->lfeLowPass = s->lfeLowPass;
            p->lfeCutoffHz = s->lfeCutoffHz;
            p->lfeQuality = s->lfeQuality;
            stored = true;
        }
    } else if (s->summaryApplied) {
        s->summaryApplied = FALSE;
        if (s->summary != ProjSummary_FromProject(p)) {
            // The save must come before ProjSummary_ToProject, which frees the old items.
            if (!s->summarySaved) Undo_SaveProject(p, nullptr, KWUNDO_PROJECTSUMMARY, FALSE);
            s->summarySaved = TRUE;
            ProjectWriteLock lock(p);
            hr = ProjSummary_ToProject(p, s->summary);
            stored = true;
        }
    }
    if (stored) {
        // With the mark cleared, an apply for a page without edits of its own returns at once; the
        // sheet sets the mark again for a page that has some. The applied flag is what
        // ProjProps_EndSheet reads.
        s->changed = FALSE;
        s->applied = TRUE;
    }
    return hr;
}

// Unlike the project's version, this one ignores the changed mark and keeps no undo. Being called
// at all counts as acceptance, so the cancelled flag is cleared even when there is no state to
// copy.
HRESULT ProjProps_ApplyToNewDefaults(ProjPropsState* s, tKWNEWPROJECTSETTINGS* r) {
    if (!r) return E_INVALIDARG;
    r->cancelled = FALSE;
    if (!s) return S_OK;
    if (s->audioApplied) {
        s->audioApplied = FALSE;
        if (std::memcmp(&r->mixerProps, &s->mixerEdited, sizeof(r->mixerProps)) != 0) r->mixerProps = s->mixerEdited;
        r->stretchQuality = s->stretchQuality;
        r->lfeLowPass = s->lfeLowPass;
        r->lfeCutoffHz = s->lfeCutoffHz;
        r->lfeQuality = s->lfeQuality;
        r->posFormat = s->posFormat;
        KwStrCopyN(r->recordFolder, s->recordFolder, sizeof(r->recordFolder));
    }
    if (s->summaryApplied) {
        s->summaryApplied = FALSE;
        r->summary = s->summary;
    }
    s->applied = TRUE;
    return S_OK;
}

void ProjProps_SaveAsDefaults(const ProjPropsState* s) {
    AppPrefs* prefs = Prefs_Get();
    prefs->stretchQuality = s->stretchQuality;
    prefs->defaultTempo = s->posFormat.tempo;
    // The time signature is stored twice, here with its halves swapped and in posFormat as it
    // stands. The tempo is stored twice as well, so both places must be kept in step.
    prefs->defaultTimeSignature = Prefs_SwapTimeSigHalves(s->posFormat.timeSig);
    prefs->posFormat.tempo = s->posFormat.tempo;
    prefs->posFormat.timeSig = s->posFormat.timeSig;
    prefs->posFormat.format = s->posFormat.format;
    prefs->posFormat.sampleRate = s->posFormat.sampleRate;
    prefs->posFormat.word2 = s->posFormat.word2;
    prefs->posFormat.word3 = s->posFormat.word3;
    prefs->lfeLowPass = s->lfeLowPass;
    prefs->lfeCutoffHz = s->lfeCutoffHz;
    prefs->lfeQuality = s->lfeQuality;
    // An item missing from the summary leaves the old default text alone, while one that is
    // present but empty clears it.
    for (int i = 0; i < 5; ++i)
        if (const char* text = ProjSummary_Get(s->summary, kSummaryOrder[i])) {
            const PrefSummaryText field = PrefSummary(prefs, i);
            KwStrCopyN(field.text, text, field.size);
        }
}

// The summary is rebuilt from nothing, so a record can be filled again without gathering
// duplicates. The record folder comes from the documents folder, not from the preferences.
HRESULT Project_FillNewDefaults(tKWNEWPROJECTSETTINGS* r) {
    if (!r) return E_INVALIDARG;
    const AppPrefs* prefs = Prefs_Get();
    MixerServices_InitMixerProps(&r->mixerProps);
    r->posFormat = prefs->posFormat;
    r->stretchQuality = prefs->stretchQuality;
    r->lfeLowPass = prefs->lfeLowPass;
    r->lfeCutoffHz = prefs->lfeCutoffHz;
    r->lfeQuality = prefs->lfeQuality;
    Project_GetDocumentsFolder(r->recordFolder, sizeof(r->recordFolder));
    r->summary.clear();
    for (int i = 0; i < 5; ++i) {
        const PrefSummaryText field = PrefSummary(const_cast<AppPrefs*>(prefs), i);
        // An empty default adds no item, so the new project does not start with blank summary
        // entries.
        if (field.text[0]) r->summary.emplace_back(kSummaryOrder[i], field.text);
    }
    return S_OK;
}

// The project's mixer is freed before its block is overwritten, since the copy would otherwise
// replace the list pointers that the freeing needs. The copied pointers are then nulled so that
// the project does not share lists with the record.
void ProjProps_CopySettingsToProject(const tKWNEWPROJECTSETTINGS* r, tKWPROJECT* p) {
    ProjectWriteLock lock(p);
    // The record holds no buses: the project's own are dropped with its old settings.
    MixerServices_FreeMixer(p, FALSE);
    p->mixerProps = r->mixerProps;
    p->mixerProps.busList = p->mixerProps.audioInList = p->mixerProps.midiOutList = p->mixerProps.midiInList = nullptr;
    p->mixerProps.callbacks.busStates = nullptr;
    KwStrCopyN(p->recordFolder, r->recordFolder, sizeof(p->recordFolder));
    p->stretchQuality = r->stretchQuality;
    p->lfeLowPass = r->lfeLowPass;
    p->lfeCutoffHz = r->lfeCutoffHz;
    p->lfeQuality = r->lfeQuality;
    if (r->summary != ProjSummary_FromProject(p)) ProjSummary_ToProject(p, r->summary);
}

void ProjProps_FreeSettings(tKWNEWPROJECTSETTINGS* r) {
    if (r) r->summary.clear();
}

// Merges the project and device rates into the fixed list without repeating a listed one. With
// both at 50000, the rate goes in once, between 48000 and 88200. The project's rate is in the
// result whatever its value, which the sheet relies on to select it.
std::vector<DWORD> ProjProps_BuildSampleRateList(DWORD project, DWORD device) {
    std::vector<DWORD> out;
    bool projectAdded = false, deviceAdded = false;
    for (DWORD rate : kSampleRates) {
        if (rate > 192000) break;
        if (rate > project && !projectAdded) {
            out.push_back(project);
            projectAdded = true;
        }
        if (rate > device && !deviceAdded && device != project) {
            out.push_back(device);
            deviceAdded = true;
        }
        // Marking a listed rate as added stops the next, larger entry from inserting it again:
        // 44100 is marked here, so 48000 does not trigger a second one.
        if (rate == project) projectAdded = true;
        if (rate == device) deviceAdded = true;
        out.push_back(rate);
    }
    // Reached when the rate is above the last listed one: 384000 ends up after 192000.
    if (!projectAdded) out.push_back(project);
    return out;
}

// A custom value goes to the end, not into numeric order: 100 gives 80, 116, 120, 180 and then
// "100 (Custom)". The number leads the text so that it can be parsed back.
std::vector<std::pair<LONG, std::string>> ProjProps_BuildCutoffList(LONG stored) {
    std::vector<std::pair<LONG, std::string>> out;
    bool found = false;
    for (LONG c : kCutoffs) {
        out.emplace_back(c, std::to_string(c));
        found = found || c == stored;
    }
    if (!found) out.emplace_back(stored, std::to_string(stored) + " (Custom)");
    return out;
}

// The wide parameter lets a huge typed number reach the upper bound instead of wrapping:
// 4294967297 gives 384000, not 2000. An empty box parses as 0 and gives 2000.
DWORD ProjProps_ClampSampleRate(LONGLONG typed) {
    if (typed < 2000) return 2000;
    if (typed > 384000) return 384000;  // the engine's highest rate
    return static_cast<DWORD>(typed);
}

// Bounds both typed and stored cut-offs to 20 to 240 Hz, so an empty box, read as 0, gives 20.
LONG ProjProps_ClampCutoff(LONGLONG typed) {
    if (typed < 20) return 20;
    if (typed > 240) return 240;
    return static_cast<LONG>(typed);
}
