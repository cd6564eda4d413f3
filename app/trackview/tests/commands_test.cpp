// The view's commands: pitch and gain steps with their modifiers, clamps and undo steps (each
// step under the project's write lock), quick fade edges on mixed selections, trim only with the
// time-selection tool, video synchronisation (moves, trims, deletes only after a confirm, Cancel
// restores), the owner's dispatch by id, the context track's commands, and the commands that
// must change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/media_services.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/tvcommands.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvtempobar.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/msgbox.h"
#include "platform/dialog.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

constexpr LONGLONG q = 24576;  // ticks a quarter; 120 BPM: 2 quarters a second
// The ids of the WM_COMMAND messages the frame window received, as decimal text in order of
// arrival.
std::vector<std::string> g_frame;

LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Just the low word, the command id, is kept; a notification code in the high word would not
    // show up in g_frame.
    if (msg == WM_COMMAND) g_frame.push_back(std::to_string(LOWORD(wParam)));
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND MakeFrame() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = "CommandsFrame";
    // This runs again for every test, so the class may already be registered. The result is
    // ignored because the window is created by class name either way.
    RegisterClassA(&wc);
    return CreateWindowExA(0, "CommandsFrame", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, nullptr, nullptr, nullptr,
                           nullptr);
}

// What the track hooks were asked.
std::vector<std::string> g_hooks;
// The slots are filled by position, so a change to the order of the hook struct has to be matched
// here. The envelope slot holds the real function rather than a recorder, which is why tests can
// look for inserted envelopes on the track. The recorders capture nothing, as plain function
// pointers require, and write to g_hooks.
const TrackViewCommandHooks kRecordingHooks = {
    [](TrackViewWnd*, UINT id, tKWTRACK*) -> LRESULT {
        g_hooks.push_back("list " + std::to_string(id));
        return 1;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](tKWPROJECT*, tKWTRACK* t, BOOL on) {
        // The state asked for is logged as 0 or 1. The track itself is left as it was, so its mute
        // flag does not follow the command.
        g_hooks.push_back(std::string("mute ") + t->name + " " + std::to_string(on));
    },
    [](tKWPROJECT*, tKWTRACK* t, BOOL on) {
        g_hooks.push_back(std::string("solo ") + t->name + " " + std::to_string(on));
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    Envelope_ToggleTrackEnvelope,
    nullptr,
    nullptr,
};

// What AnswerBox returns for the next box. SetUp puts it back to IDOK, so a test that wants a
// refusal sets IDCANCEL itself.
int g_answer = IDOK;
std::vector<std::string> g_boxes;
int AnswerBox(void*, HWND, const char* text, const char*, unsigned) {
    g_boxes.push_back(text);
    return g_answer;
}

struct Commands : ::testing::Test {
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    tKWEVENT* a = nullptr;  // [q, 5q)
    tKWEVENT* b = nullptr;  // [6q, 10q)
    TrackViewWnd view;
    HWND frame = nullptr;
    // A made-up clock for injected keys; Hold moves it on by 5 for each key, so the time stamps
    // always rise.
    DWORD time = 1000;

    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        g_frame.clear();
        g_hooks.clear();
        g_boxes.clear();
        g_answer = IDOK;
        KwMsgBoxSetAppData(nullptr, nullptr, "commands");  // hooks belong to the box's thread
        ASSERT_TRUE(KwMsgBoxSetHook(AnswerBox, nullptr));
        TrackView_InstallCommandHooks(&kRecordingHooks);
        TvFrontEnd_Trace().clear();
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        // 500000 microseconds a quarter is 120 quarters a minute, the tempo that the tick and
        // second sums in these tests rely on.
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "audio"), S_OK);
        ASSERT_EQ(Event_Create(&a, p, t, q, 4 * q, 0, FALSE), S_OK);
        ASSERT_EQ(Event_Create(&b, p, t, 6 * q, 4 * q, 0, FALSE), S_OK);
        // Both events start at gain 0.5 so that a step has room in either direction. The fade
        // block is copied first so that its other fields keep their values.
        for (tKWEVENT* e : {a, b}) {
            tKWFADEBLOCK f = e->fades;
            f.gain = 0.5f;
            ASSERT_EQ(Event_SetFades(e, &f), S_OK);
        }
        frame = MakeFrame();
        TrackView_InitObject(&view, &frame);
        view.project = p;
        MarkerBar_InstallMainViewBars(&view);
        view.spanPixels = 800;
        TrackView_SetTimeExtent(&view, 64 * q);
        TrackView_SetScrollPosition(&view, 0, 16 * q, 1);
        // Drops whatever the set-up above recorded, so that the tests count their own undo steps
        // from here.
        Undo_Reset(Project_GetUndoStore(p));
        // The selection holds bare event pointers. The fixture creates this list itself and
        // destroys it in TearDown; Select needs it to exist.
        ASSERT_EQ(KwList_CreateExZ(&view.selectedEvents, sizeof(void*), 0, 16, 0, 0, 0, 0), S_OK);
    }
    void TearDown() override {
        for (UINT vk : {VK_SHIFT, VK_CONTROL}) Hold(vk, false);
        // The media object belongs to the VideoSync fixture, not to the project, so both pointers
        // to it are cleared before the project is destroyed.
        t->media = nullptr;
        p->projectVideo.media = nullptr;
        // The command hooks and the box hook are installed outside the fixture object and would
        // otherwise stay in place for the next test.
        TrackView_InstallCommandHooks(nullptr);
        KwMsgBoxSetHook(nullptr, nullptr);
        KwList_Destroy(view.selectedEvents);
        MarkerBar_FreeMarkerTimes(&view);
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
        DestroyWindow(frame);
    }
    void Hold(UINT vk, bool down) {
        kwplat::WinInjectKey(vk, down, time += 5);
        // The injected key has to be pumped through before the command runs, or the command could
        // still see the old modifier state.
        kwtest::PumpMessages();
    }
    void Select(std::initializer_list<tKWEVENT*> events) {
        TvEdit_ClearEventSelection(&view);
        for (tKWEVENT* e : events) TvEdit_AddEventToSelection(&view, e);
    }
    // The command with these modifiers held.
    void Run(UINT id, std::vector<UINT> held = {}, const TrackViewHit* context = nullptr) {
        for (UINT m : held) Hold(m, true);
        // A null context stands for a command from the keyboard; a context names the track that
        // was clicked.
        TrackView_OnCommand(&view, &view.trackArea.pane, id, context);
        for (UINT m : held) Hold(m, false);
    }
    // Counts the undo side alone; steps that Undo has moved to the redo side are not included.
    DWORD Records() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    std::string TopName() {
        // Starts empty, so a call that finds no record and writes nothing yields an empty name.
        char name[128] = "";
        Undo_GetRecordName(&Project_GetUndoStore(p)->undo, 0, name, sizeof name);
        return name;
    }
    void Undo() {
        tKWUNDOSTORE* store = Project_GetUndoStore(p);
        DWORD mask = 0;
        ASSERT_EQ(Undo_ApplyStep(store, &mask, &store->undo, &store->redo), S_OK);
    }
};

TEST_F(Commands, PitchStepsByModifierAndShiftCtrlResets) {
    // A plain step is 1, Shift makes it 4 and Ctrl 12: 1 + 4 = 5 and 5 - 12 = -7. Both keys
    // together give 0 from either side, as 50668 does without keys. In the last row 20 + 12 = 32
    // is cut to 24.
    struct Case {
        UINT id;
        std::vector<UINT> held;
        float from, to;
    } cases[] = {
        {50666, {}, 0, 1},         {50667, {}, 0, -1},        {50666, {VK_SHIFT}, 1, 5},
        {50667, {VK_CONTROL}, 5, -7},  {50666, {VK_SHIFT, VK_CONTROL}, 7, 0}, {50667, {VK_SHIFT, VK_CONTROL}, -7, 0},
        {50668, {}, 3, 0},         {50666, {VK_CONTROL}, 20, 24},  // held at the model's +24
    };
    Select({a});
    for (const Case& c : cases) {
        // Written straight into the event, so a row does not depend on the result of the one
        // before.
        a->pitch = c.from;
        Run(c.id, c.held);
        EXPECT_EQ(a->pitch, c.to) << c.id << " " << c.held.size() << " from " << c.from;
    }
    EXPECT_EQ(TopName(), "Event Pitch Change");
    // A beat-mapped track keeps its events' pitch unless it lets them change.
    t->trackType = KWTRACKTYPE_BEATMAPPED;
    a->pitch = 0;
    Run(50666);
    EXPECT_EQ(a->pitch, 0);
    // Read this flag by its effect, not its name: with it set the same command does change the
    // pitch, from 0 to 1.
    t->flags |= KWTRACK_FLAG_PRESERVEPITCH;
    Run(50666);
    EXPECT_EQ(a->pitch, 1);
}

TEST_F(Commands, GainStepsClampAndLeaveNoStepWithoutAChange) {
    // The steps are 0.01 plain, 0.1 with Shift and 0.25 with Ctrl, held to the range 0 to 1: 0.9 +
    // 0.25 stops at 1 and 0.1 - 0.25 at 0. Both keys together go straight to the end of the range
    // in the command's direction.
    struct Case {
        UINT id;
        std::vector<UINT> held;
        float from, to;
    } cases[] = {
        {50744, {}, 0.5f, 0.51f},         {50743, {VK_SHIFT}, 0.5f, 0.4f},   {50744, {VK_CONTROL}, 0.5f, 0.75f},
        {50744, {VK_CONTROL}, 0.9f, 1.0f}, {50743, {VK_CONTROL}, 0.1f, 0.0f},
        {50744, {VK_SHIFT, VK_CONTROL}, 0.2f, 1.0f}, {50743, {VK_SHIFT, VK_CONTROL}, 0.8f, 0.0f},
    };
    Select({a});
    for (const Case& c : cases) {
        a->fades.gain = c.from;
        Run(c.id, c.held);
        EXPECT_FLOAT_EQ(a->fades.gain, c.to) << c.id << " " << c.held.size() << " from " << c.from;
    }
    EXPECT_EQ(TopName(), "Event Fade Change");
    // Already at 1.0: nothing changes and no undo step is kept.
    a->fades.gain = 1.0f;
    // The rows above have left records behind, so the count is compared with this value and not
    // with zero.
    const DWORD before = Records();
    Run(50744);
    EXPECT_EQ(a->fades.gain, 1.0f);
    EXPECT_EQ(Records(), before);
    // One step for all selected events, undone together.
    Select({a, b});
    a->fades.gain = b->fades.gain = 0.5f;
    // Clears the earlier steps, so the count of 1 below can come from this command alone, although
    // it changes two events.
    Undo_Reset(Project_GetUndoStore(p));
    Run(50743, {VK_SHIFT});
    EXPECT_EQ(Records(), 1u);
    Undo();
    EXPECT_FLOAT_EQ(a->fades.gain, 0.5f);
    EXPECT_FLOAT_EQ(b->fades.gain, 0.5f);
}

// Each pitch and gain step saves and changes its event under the project's write lock.
bool g_savedUnlocked = false;
// Replaces the undo services with stubs for the length of a command. The save stub is the probe:
// it runs inside the command and asks whether the calling thread holds the project for writing.
TEST_F(Commands, PitchAndGainStepsHoldTheWriteLock) {
    static tKWUNDOSERVICES watch{};
    watch.begin = [](tKWPROJECT*, LONG, const char*) -> HRESULT { return S_OK; };
    watch.end = [](tKWPROJECT*, BOOL) -> HRESULT { return S_OK; };
    watch.setChanged = [](tKWPROJECT*) -> tKWUNDOSTORE* { return nullptr; };
    watch.saveTrack = [](tKWPROJECT*, tKWTRACK*, LONG, BOOL) -> HRESULT { return S_OK; };
    watch.saveEvent = [](tKWPROJECT* project, tKWEVENT*, LONG, BOOL) -> HRESULT {
        // Set here but never cleared here, so one unlocked save among the two events is enough to
        // fail the id.
        if (!Project_IsWritingThread(project)) g_savedUnlocked = true;
        return S_OK;
    };
    Select({a, b});
    // The order matters: each up step is followed by its down step, so pitch goes 0, 1, 0 and gain
    // 0.5, 0.51, 0.5, and the checks after the loop find the starting values.
    for (UINT id : {50666u, 50667u, 50744u, 50743u}) {
        g_savedUnlocked = false;
        UndoServices_Install(&watch);
        Run(id);
        // Puts the real services back before the next id, so the stubs see nothing but the command
        // under test.
        Undo_InstallServices();
        EXPECT_FALSE(g_savedUnlocked) << id;
    }
    EXPECT_FLOAT_EQ(a->fades.gain, 0.5f);
    EXPECT_EQ(a->pitch, 0);
}

TEST_F(Commands, QuickFadeEdgesMakeAMixedSelectionAlike) {
    struct Case {
        // A set flag means the quick fade is off. The command clears it when all selected events
        // have it and otherwise sets it on all of them.
        DWORD aFlag, bFlag, expected;
    } cases[] = {
        {0, KWEVENT_FLAG_NEWSWITCH, KWEVENT_FLAG_NEWSWITCH},  // mixed: all off
        {0, 0, KWEVENT_FLAG_NEWSWITCH},                       // all on: all off
        {KWEVENT_FLAG_NEWSWITCH, KWEVENT_FLAG_NEWSWITCH, 0},  // all off: all on
    };
    Select({a, b});
    for (const Case& c : cases) {
        a->flags = (a->flags & ~KWEVENT_FLAG_NEWSWITCH) | c.aFlag;
        b->flags = (b->flags & ~KWEVENT_FLAG_NEWSWITCH) | c.bFlag;
        // Cleared for each row, so finding it set afterwards proves that this run asked for the
        // rebuild.
        t->flags &= ~KWTRACK_FLAG_REBUILD;
        Run(50788);
        EXPECT_EQ(a->flags & KWEVENT_FLAG_NEWSWITCH, c.expected);
        EXPECT_EQ(b->flags & KWEVENT_FLAG_NEWSWITCH, c.expected);
        EXPECT_NE(t->flags & KWTRACK_FLAG_REBUILD, 0u);
    }
    EXPECT_EQ(TopName(), "Event Properties Change");
    DWORD any = 0, all = 0;
    // The result says whether anything is selected and is not a count: it is 1 for two events and
    // 0 for an empty selection.
    EXPECT_EQ(TrackView_GetSelectedEventFlags(&view, &any, &all), 1);
    EXPECT_EQ(all & KWEVENT_FLAG_NEWSWITCH, 0u);
    TvEdit_ClearEventSelection(&view);
    EXPECT_EQ(TrackView_GetSelectedEventFlags(&view, &any, &all), 0);
}

TEST_F(Commands, TrimOnlyWithTheTimeSelectionTool) {
    Select({a});
    view.trackArea.editTool = KWTV_TOOL_TIMESELECT;
    // Selects [2q, 4q), which lies inside event a at [q, 5q). A trim that works therefore has to
    // move both of its edges.
    TrackView_SelectRange(&view, 2 * q, 2 * q);
    LONGLONG s0 = 0, n0 = 0;
    TrackView_GetSelection(&view, &s0, &n0);
    ASSERT_EQ(n0, 2 * q);
    // The time selection is still there; just the tool differs, so the unchanged event below is
    // due to the tool alone.
    view.trackArea.editTool = KWTV_TOOL_DRAW;
    Run(40206);
    EXPECT_EQ(a->start, q);
    EXPECT_EQ(Event_GetLengthTicks(a), 4 * q);
    view.trackArea.editTool = KWTV_TOOL_TIMESELECT;
    Run(40206);
    ASSERT_EQ(Track_GetEventCount(t), 2);  // b was not selected
    // Reads the event from the track rather than through a, so the check holds whether or not the
    // trim kept the same object.
    EXPECT_EQ(Track_GetEvent(t, 0)->start, 2 * q);
    EXPECT_EQ(Event_GetLengthTicks(Track_GetEvent(t, 0)), 2 * q);
}

// A one-shot track on the project video's media; 1 s of video start is 2 quarters.
struct VideoSync : Commands {
    tKWMEDIA media{};
    void SetUp() override {
        Commands::SetUp();
        t->trackType = KWTRACKTYPE_ONESHOT;
        // A one-shot event's length is media time: 2 s, four quarters.
        a->length = b->length = 20000000;
        // The track and the project video share one media object, which is what links the events
        // to the video.
        t->media = &media;
        p->projectVideo.media = &media;
        p->projectVideo.startTime = 10000000;
    }
};

TEST_F(VideoSync, MovesTrimsAndDeletesOnlyAfterAConfirm) {
    Select({a});
    Run(50847);
    // The video starts at 1 s with no offset, which is 2q, so the event moves there from q.
    EXPECT_EQ(a->start, 2 * q);
    EXPECT_EQ(TopName(), "Event Video Synchronize");
    EXPECT_TRUE(g_boxes.empty());
    // 1 s (two quarters) before the start: the head of the 4-quarter event is cut off, the rest
    // starts at 0.
    p->projectVideo.mediaOffset = 20000000;
    Run(50847);
    EXPECT_EQ(a->start, 0);
    // The length is stored as media time and converted back to ticks, so rounding may cost one
    // tick.
    EXPECT_NEAR(Event_GetLengthTicks(a), 2 * q, 1);
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(VideoSync, ADeletionIsAskedForAndCancelRestoresAll) {
    Select({a, b});
    p->projectVideo.mediaOffset = 10 * 10000000LL;  // 9 s before the start: both lie wholly before 0
    const DWORD records = Records();
    g_answer = IDCANCEL;
    Run(50847);
    // One box covers both events; the user is not asked once per event.
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_NE(g_boxes[0].find("will be deleted"), std::string::npos);
    ASSERT_EQ(Track_GetEventCount(t), 2);
    EXPECT_EQ(Track_GetEvent(t, 0)->start, q);
    EXPECT_EQ(Track_GetEvent(t, 1)->start, 6 * q);
    // A cancelled run must leave no undo step behind, and the line after this checks that both
    // events are still selected.
    EXPECT_EQ(Records(), records);
    EXPECT_EQ(TvEdit_CountSelectedEvents(&view), 2);
    g_answer = IDOK;
    Run(50847);
    EXPECT_EQ(Track_GetEventCount(t), 0);
    // Deleted events must also leave the selection, since the list holds pointers to them.
    EXPECT_EQ(TvEdit_CountSelectedEvents(&view), 0);
    EXPECT_EQ(TopName(), "Event Video Synchronize");
}

TEST_F(Commands, OwnerDispatchesByIdRange) {
    const LONG markers = Project_GetMarkers(p)->nItems;
    // The bus area's commands reach whatever bus area is installed.
    static const TrackViewBusAreaHooks busArea = {
        nullptr, [](TrackViewWnd*, TrackViewPane*, UINT command, int flag, IKWMixerIn*) -> LRESULT {
            TvFrontEnd_Trace().push_back("bus command " + std::to_string(command) + " " + std::to_string(flag));
            return 0;
        },
        nullptr, nullptr};
    TrackView_InstallBusArea(&busArea);
    // A row gives the message parameters and who should hear of it: the frame, the bus area or
    // neither. In the two envelope rows lParam carries the track pointer, and the effect is
    // checked on the track after the loop.
    struct Case {
        WPARAM wParam;
        LPARAM lParam;
        std::vector<std::string> frame, trace;
    } cases[] = {
        {40301, 0, {"40301"}, {}},
        {40315, 0, {"40315"}, {}},
        {41425, 0, {}, {"bus command 41425 0"}},
        {51021, 0, {"51021"}, {}},
        {MAKEWPARAM(41650, 3), reinterpret_cast<LPARAM>(t), {}, {}},
        {MAKEWPARAM(41760, 0), reinterpret_cast<LPARAM>(t), {}, {}},
        {40510, 0, {"40510"}, {}},
    };
    for (const Case& c : cases) {
        g_frame.clear();
        TvFrontEnd_Trace().clear();
        EXPECT_EQ(TrackView_OwnerCommand(&view, c.wParam, c.lParam), 0);
        EXPECT_EQ(g_frame, c.frame) << LOWORD(c.wParam);
        EXPECT_EQ(TvFrontEnd_Trace(), c.trace) << LOWORD(c.wParam);
    }
    // The envelope entries insert their kind on the track lParam names.
    EXPECT_NE(Envelope_Find(&t->envelopes, 0), nullptr);
    EXPECT_NE(Envelope_Find(&t->envelopes, 14), nullptr);
    // This id is handled by the view itself and adds one marker, hence the count taken at the
    // start of the test.
    TrackView_OwnerCommand(&view, 41304, 0);
    EXPECT_EQ(Project_GetMarkers(p)->nItems, markers + 1);
    // With the bus area focused the envelope entries are the bus area's.
    view.busAreaFocus = 1;
    TvFrontEnd_Trace().clear();
    TrackView_OwnerCommand(&view, 41651, 0);
    // The trailing 1 is the flag passed to the bus area; the unfocused call in the table above
    // passed 0.
    EXPECT_EQ(TvFrontEnd_Trace(), std::vector<std::string>{"bus command 41651 1"});
    // TearDown does not remove the bus area, so the test has to do it.
    TrackView_InstallBusArea(nullptr);
}

TEST_F(Commands, TrackCommandsNeedAContextTrack) {
    tKWTRACK* other = nullptr;
    ASSERT_EQ(Project_CreateTrack(&other, p, KWTRACK_AUDIO, -1, "other"), S_OK);
    Undo_Reset(Project_GetUndoStore(p));
    // Mute starts on and solo off, so the two toggles must ask for opposite states: "mute other 0"
    // and "solo other 1".
    other->flags |= KWTRACK_FLAG_MUTE;
    const TrackViewHit onOther = {1, other, -1, nullptr, -1};
    Run(41153, {}, &onOther);
    Run(41154, {}, &onOther);
    Run(51010, {}, &onOther);
    EXPECT_EQ(g_hooks, (std::vector<std::string>{"mute other 0", "solo other 1", "list 51010"}));
    // Without a context (the keyboard) the envelope entries reach the event commands and change
    // nothing; the right-drag menu's ids change nothing either.
    Select({a});
    TvFrontEnd_Trace().clear();
    for (UINT id : {41650u, 41651u, 41110u, 41111u, 2u}) {
        Run(id);
        EXPECT_EQ(Records(), 0u) << id;
    }
    EXPECT_TRUE(TvFrontEnd_Trace().empty());
    EXPECT_EQ(a->start, q);
    // With a track as context this id empties the selection, which still held a from the Select
    // above.
    Run(50774, {}, &onOther);
    EXPECT_EQ(TvEdit_CountSelectedEvents(&view), 0);
}

TEST_F(Commands, EnvelopeShowMasksToggleAndLoopCommandsAct) {
    // The shown state is kept per envelope kind and not in the view, so the starting values are
    // read here and not assumed.
    const BOOL volume = Envelope_IsKindShown(0), pan = Envelope_IsKindShown(30), busB = Envelope_IsKindShown(5),
               fx3 = Envelope_IsKindShown(67);
    Run(41450);
    Run(41451);
    Run(41551);
    Run(41477);
    EXPECT_NE(Envelope_IsKindShown(0), volume);
    EXPECT_NE(Envelope_IsKindShown(30), pan);
    EXPECT_NE(Envelope_IsKindShown(5), busB);
    EXPECT_NE(Envelope_IsKindShown(67), fx3);
    // A second toggle puts all four kinds back, so that later tests find the state unchanged.
    for (UINT id : {41450u, 41451u, 41551u, 41477u}) Run(id);
    EXPECT_EQ(Envelope_IsKindShown(0), volume);
    view.loopStart = 4 * q;
    view.loopLength = 2 * q;
    Run(42949);
    // The length doubles from 2q to 4q. The next command then moves the start on by that new
    // length, from 4q to 8q.
    EXPECT_EQ(view.loopLength, 4 * q);
    Run(42952);
    EXPECT_EQ(view.loopStart, 8 * q);
}

}  // namespace
