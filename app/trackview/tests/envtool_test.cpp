// The envelope tool's clipboard: a copy needs a time selection, a volume span pasted onto a pan
// envelope is converted to the pan range and shows pan envelopes, a destination without a
// current envelope gets the default one first (nothing pasted when none can be made), and the
// tool's entry and exit move the point selection.
#include <gtest/gtest.h>

#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/trackview/envedit.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvenvtool.h"
#include "kernel/foundation/kwlist.h"
#include "platform/module.h"

namespace {

constexpr LONGLONG kBeat = 24576;

LRESULT CALLBACK PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The envelope commands the shell installs through the bus area; a failing one for the case
// where no envelope can be made.
HRESULT FailInsert(tKWPROJECT*, tKWTRACK*, LONG) {
    return E_OUTOFMEMORY;
}
const TrackViewEnvelopeHooks kEnvelopes = {nullptr, Envelope_InsertOnSelection, Envelope_AddBusEnvelope};
const TrackViewEnvelopeHooks kFailing = {nullptr, FailInsert, nullptr};
const TrackViewBusAreaHooks kBusArea = {nullptr, nullptr, nullptr, &kEnvelopes};
const TrackViewBusAreaHooks kFailingBusArea = {nullptr, nullptr, nullptr, &kFailing};

struct EnvTool : ::testing::Test {
    tKWPROJECT* p = nullptr;
    tKWTRACK* source = nullptr;
    tKWTRACK* dest = nullptr;
    TrackViewWnd view;
    HWND window = nullptr;

    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->setting10103 = 0;
        Envelope_SetDefaultPrefs(Envelope_GetPrefs());
        WNDCLASSA wc{};
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = "EnvToolView";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "EnvToolView", "", WS_POPUP, 0, 0, 400, 100, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        ASSERT_EQ(Project_CreateTrack(&source, p, KWTRACK_AUDIO, -1, "source"), S_OK);
        ASSERT_EQ(Project_CreateTrack(&dest, p, KWTRACK_AUDIO, -1, "dest"), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        view.hwnd = window;
        TrackView_BindEnvelopeEditor(&view);
        view.trackArea.editTool = KWTV_TOOL_ENVELOPE;
        TrackView_SetTimeExtent(&view, 64 * kBeat);
        // The source's volume: full at one beat, silent at two.
        ASSERT_EQ(Envelope_InsertDefault(p, &source->envelopes, 2, KWENV_ID_VOLUME), S_OK);
        Envelope* volume = Envelope_Find(&source->envelopes, KWENV_ID_VOLUME);
        ASSERT_NE(volume, nullptr);
        Envelope_InsertPointAt(&source->envelopes, volume, kBeat, volume->maximum, 1);
        Envelope_InsertPointAt(&source->envelopes, volume, 2 * kBeat, volume->minimum, 1);
        Envelope_SetCurrent(&source->envelopes, 0);
        Undo_Reset(Project_GetUndoStore(p));
        TrackView_InstallBusArea(&kBusArea);
    }
    void TearDown() override {
        TrackView_InstallBusArea(nullptr);
        TrackView_UnbindEnvelopeEditor(&view);
        if (view.clipList) {
            TvEdit_FreeClipList(view.clipList);
            KwList_Destroy(view.clipList);
        }
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
        DestroyWindow(window);
    }
    LONG ClipItems() const { return view.clipList ? view.clipList->nItems : 0; }
    // The points of the source's volume between its two edits, copied with the tool.
    void CopyVolumeSpan() {
        view.focusTrack = 0;
        TrackView_SetSelection(&view, kBeat - 100, kBeat + 200, 0);
        TvEdit_SyncEnvelopeSelection(&view);
        ASSERT_EQ(TvEdit_CanCopyEnvelope(&view), 1);
        TvEdit_EnvelopeEditMessage(&view, WM_COPY, 0, 0);
        ASSERT_EQ(ClipItems(), 2);
    }
    static LONG EnvelopeCountOf(const tKWTRACK* t) {
        return t->envelopes.envelopes ? t->envelopes.envelopes->nItems : 0;
    }
    static std::vector<float> Values(const Envelope* e) {
        std::vector<float> v;
        for (LONG i = 0; i < Envelope_GetPointCount(e); ++i) v.push_back(Envelope_GetPoints(e)[i].value);
        return v;
    }
};

// Without a time selection a copy does nothing, however many points are selected.
TEST_F(EnvTool, CopyWithoutATimeSelectionDoesNothing) {
    view.focusTrack = 0;
    TrackView_SetSelection(&view, kBeat - 100, kBeat + 200, 0);
    TvEdit_SyncEnvelopeSelection(&view);
    ASSERT_GT(source->envelopes.selCount, 0);
    const LONG points = Envelope_GetPointCount(Envelope_Find(&source->envelopes, KWENV_ID_VOLUME));
    TrackView_SetSelection(&view, kBeat, 0, 0);
    source->envelopes.selFirst = 0;
    source->envelopes.selCount = 2;
    EXPECT_EQ(TvEdit_CanCopyEnvelope(&view), 0);
    TvEdit_EnvelopeEditMessage(&view, WM_COPY, 0, 0);
    TvEdit_EnvelopeEditMessage(&view, WM_CUT, 0, 0);
    EXPECT_EQ(ClipItems(), 0);
    EXPECT_EQ(Envelope_GetPointCount(Envelope_Find(&source->envelopes, KWENV_ID_VOLUME)), points);
}

// A volume span pasted where the current envelope is pan: the values come in the pan range and
// pan envelopes are shown.
TEST_F(EnvTool, VolumeSpanPastedOntoPanIsConvertedAndPanShows) {
    ASSERT_EQ(Envelope_InsertDefault(p, &dest->envelopes, 2, KWENV_ID_PAN), S_OK);
    Envelope_SetCurrent(&dest->envelopes, 0);
    Envelope* pan = Envelope_Find(&dest->envelopes, KWENV_ID_PAN);
    ASSERT_NE(pan, nullptr);
    Envelope_SetKindShown(KWENV_ID_PAN, FALSE);
    CopyVolumeSpan();
    const LONG before = Envelope_GetPointCount(pan);
    view.focusTrack = 1;
    TrackView_SetSelection(&view, 4 * kBeat, 0, 0);
    TvEdit_EnvelopeEditMessage(&view, WM_PASTE, 0, 0);
    ASSERT_GT(Envelope_GetPointCount(pan), before);
    for (float v : Values(pan)) {
        EXPECT_GE(v, pan->minimum);
        EXPECT_LE(v, pan->maximum);
    }
    EXPECT_TRUE(Envelope_IsKindShown(KWENV_ID_PAN));
    EXPECT_EQ(Envelope_Find(&dest->envelopes, KWENV_ID_VOLUME), nullptr);
}

// No current envelope: the default (volume) one is made and takes the span; when none can be
// made nothing is pasted.
TEST_F(EnvTool, AMissingDestinationEnvelopeIsMadeFirst) {
    CopyVolumeSpan();
    view.focusTrack = 1;
    TrackView_SetSelection(&view, 4 * kBeat, 0, 0);
    TvEdit_EnvelopePaste(&view, 0, 1);
    Envelope* made = Envelope_Find(&dest->envelopes, KWENV_ID_VOLUME);
    ASSERT_NE(made, nullptr);
    EXPECT_GE(Envelope_GetPointCount(made), 2);
    // When the envelope cannot be made the paste ends with nothing changed.
    tKWTRACK* third = nullptr;
    ASSERT_EQ(Project_CreateTrack(&third, p, KWTRACK_AUDIO, -1, "third"), S_OK);
    TrackView_InstallBusArea(&kFailingBusArea);
    view.focusTrack = 2;
    const DWORD records = Undo_GetRecordCount(&Project_GetUndoStore(p)->undo);
    TvEdit_EnvelopePaste(&view, 0, 1);
    EXPECT_EQ(EnvelopeCountOf(third), 0);
    EXPECT_EQ(Undo_GetRecordCount(&Project_GetUndoStore(p)->undo), records);
}

}  // namespace
