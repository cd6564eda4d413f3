// The clip data and the edit commands: copy and paste in one instance through the edit
// messages, cut of a time range, the pieces a copy cuts from events, the stream written and
// read back byte for byte, streams from outside (hostile counts and sizes, no header), a paste
// that fails part way, paste repeat and insert, whole tracks, and the range edits.
#include <cstdlib>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/files/streamio.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvdialogs.h"
#include "app/trackview/tvtempobar.h"
#include "app/tracklist/tracklist.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kwlist.h"
#include "platform/clipboard.h"
#include "platform/com.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/window.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

extern char** environ;

namespace {

struct Span {
    LONGLONG start, length;
    bool operator==(const Span&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Span& s) {
    return os << "{" << s.start << "," << s.length << "}";
}

TrackViewWnd* g_view = nullptr;
LRESULT CALLBACK ViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (g_view && (msg == WM_RENDERFORMAT || msg == WM_RENDERALLFORMATS || msg == WM_DESTROYCLIPBOARD))
        return TvEdit_OnEditMessage(g_view, msg, wParam, lParam);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND MakeWindow(const char* cls) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ViewProc;
    wc.lpszClassName = cls;
    RegisterClassA(&wc);
    return CreateWindowExA(0, cls, "", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
}

struct Clip : ::testing::Test {
    TrackViewWnd view;
    tKWPROJECT* p = nullptr;
    tKWTRACK* t0 = nullptr;
    tKWTRACK* t1 = nullptr;
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->setting10019 = 0;  // ripple off
        Prefs_Get()->setting10222 = 0;  // envelopes stay
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(Project_CreateTrack(&t0, p, KWTRACK_AUDIO, -1, "T0"), S_OK);
        ASSERT_EQ(Project_CreateTrack(&t1, p, KWTRACK_AUDIO, -1, "T1"), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        ASSERT_EQ(KwList_CreateExZ(&view.selectedEvents, sizeof(void*), 0, 16, 0, 0, 0, 0), S_OK);
        ASSERT_EQ(KwList_CreateExZ(&view.clipList, sizeof(void*), 0, 16, 0, 0, 0, 0), S_OK);
        view.hwnd = MakeWindow("ClipTestView");
        ASSERT_NE(view.hwnd, nullptr);
        g_view = &view;
    }
    void TearDown() override {
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            CloseClipboard();
        }
        g_view = nullptr;
        DestroyWindow(view.hwnd);
        TvEdit_FreeClipList(view.clipList);
        KwList_Destroy(view.clipList);
        KwList_Destroy(view.selectedEvents);
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }
    tKWEVENT* Add(tKWTRACK* t, LONGLONG start, LONGLONG length, bool selected = false) {
        tKWEVENT* e = nullptr;
        EXPECT_EQ(Event_Create(&e, p, t, start, length, 0, FALSE), S_OK);
        if (selected) e->flags |= KWEVENT_FLAG_SELECTED;
        TvEdit_RebuildSelectedEvents(&view);
        return e;
    }
    static std::vector<Span> Spans(tKWTRACK* t) {
        std::vector<Span> v;
        for (LONG i = 0; i < Track_GetEventCount(t); ++i) v.push_back({Track_GetEvent(t, i)->start, Track_GetEvent(t, i)->length});
        return v;
    }
    DWORD Records() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    std::string TopRecord() {
        char name[128] = {};
        Undo_GetRecordName(&Project_GetUndoStore(p)->undo, 0, name, sizeof name);
        return name;
    }
    void Select(LONGLONG start, LONGLONG length) {
        view.cursor = start;
        view.selLength = length;
    }
};

// Ctrl+C and Ctrl+V in one instance: the copy lands on its own track at the cursor, selected,
// as one "Paste Event" step; the clipboard holds only the announcement until asked.
TEST_F(Clip, CopyAndPasteInTheSameInstance) {
    Add(t0, 49152, 24576, true);
    Add(t1, 0, 10000);
    TvEdit_OnEditMessage(&view, WM_COPY, 0, 0);
    EXPECT_EQ(GetClipboardOwner(), view.hwnd);
    EXPECT_EQ(TvEdit_OnEditMessage(&view, TVM_CANPASTE, 0, 0), 1);
    Select(98304, 0);
    const DWORD before = Records();
    TvEdit_OnEditMessage(&view, WM_PASTE, 0, 0);
    EXPECT_EQ(Spans(t0), (std::vector<Span>{{49152, 24576}, {98304, 24576}}));
    EXPECT_EQ(Spans(t1), (std::vector<Span>{{0, 10000}}));
    EXPECT_TRUE(Track_GetEvent(t0, 1)->flags & KWEVENT_FLAG_SELECTED);
    EXPECT_FALSE(Track_GetEvent(t0, 0)->flags & KWEVENT_FLAG_SELECTED);
    ASSERT_EQ(TvEdit_CountSelectedEvents(&view), 1);
    EXPECT_EQ(Records(), before + 1);
    EXPECT_EQ(TopRecord(), "Paste Event");
    // The cursor moves past what was pasted.
    EXPECT_EQ(view.cursor, 122880);
}

// Cut with the time selection tool, no event selected, ripple off: the range leaves every
// track as one "Cut Event" step.
TEST_F(Clip, CutOfATimeRange) {
    Add(t0, 0, 73728);
    Add(t1, 24576, 24576);
    TrackView_SetEditTool(&view, KWTV_TOOL_TIMESELECT);
    Select(12288, 49152);
    const DWORD before = Records();
    TvEdit_OnEditMessage(&view, WM_CUT, 0, 0);
    EXPECT_EQ(Spans(t0), (std::vector<Span>{{0, 12288}, {61440, 12288}}));
    EXPECT_TRUE(Spans(t1).empty());
    EXPECT_EQ(Records(), before + 1);
    EXPECT_EQ(TopRecord(), "Cut Event");
    // What was cut pastes back: the pieces start at the range start.
    LONGLONG start = 0, length = 0;
    TvEdit_GetClipStats(view.clipList, &start, nullptr, &length, nullptr, nullptr, nullptr);
    EXPECT_EQ(start, 12288);
    EXPECT_EQ(length, 49152);
}

// When the project goes, the view renders what it only announced: the clipboard keeps the clip
// (without an owner) and it still pastes.
TEST_F(Clip, AClipOutlivesItsProject) {
    Add(t0, 0, 24576, true);
    ASSERT_EQ(TvEdit_Copy(&view, 0), S_OK);
    TvEdit_ReleaseClipboard(&view);
    EXPECT_EQ(view.clipList->nItems, 0);
    EXPECT_EQ(GetClipboardOwner(), nullptr);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_NE(GetClipboardData(TvEdit_ClipFormat()), nullptr);
    CloseClipboard();
    Select(49152, 0);
    ASSERT_EQ(TvEdit_Paste(&view, 0, 1, 0), S_OK);
    EXPECT_EQ(Spans(t0), (std::vector<Span>{{0, 24576}, {49152, 24576}}));
}

// A cut whose copy could not reach the clipboard deletes nothing.
TEST_F(Clip, CutDeletesNothingWhenTheClipboardStaysClosed) {
    Add(t0, 0, 24576, true);
    // Another thread holds the clipboard open while the cut runs.
    std::promise<void> opened, done;
    std::thread holder([&] {
        EXPECT_TRUE(OpenClipboard(nullptr));
        opened.set_value();
        done.get_future().wait();
        CloseClipboard();
    });
    opened.get_future().wait();
    TvEdit_Cut(&view, 0);
    done.set_value();
    holder.join();
    EXPECT_EQ(Spans(t0), (std::vector<Span>{{0, 24576}}));
}

// The pieces a range cuts from events: start, media offset, fades and the snap mark.
TEST_F(Clip, PiecesCutToTheRange) {
    struct Case {
        const char* name;
        LONGLONG rangeStart, rangeLength;
        LONGLONG snap, fadeIn, fadeOut;
        LONGLONG start, length, mediaOffset, snapOut, fadeInOut, fadeOutOut;
        bool copied;
    };
    // The event: [10000, 20000) with media offset 0 at its start.
    const Case cases[] = {
        {"whole", 0, 40000, 3000, 2000, 1000, 10000, 10000, 0, 3000, 2000, 1000, true},
        {"start cut", 13000, 40000, 5000, 4000, 1000, 13000, 7000, 3000, 2000, 1000, 1000, true},
        {"snap in the cut part", 13000, 40000, 2000, 0, 0, 13000, 7000, 3000, 0, 0, 0, true},
        {"end cut", 0, 17000, 0, 0, 5000, 10000, 7000, 0, 0, 0, 2000, true},
        {"fade-in longer than the piece", 12000, 3000, 0, 9000, 0, 12000, 3000, 2000, 0, 3000, 0, true},
        {"ends at the range start", 20000, 1000, 0, 0, 0, 0, 0, 0, 0, 0, 0, false},
        {"starts at the range end", 0, 10000, 0, 0, 0, 0, 0, 0, 0, 0, 0, false},
    };
    tKWEVENT* e = Add(t0, 10000, 10000);
    tKWLIST* events = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&events, sizeof(void*), 0, 4, 0, 0, 0, 0), S_OK);
    void* word = e;
    KwList_InsertList(events, 0, &word, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        e->snapOffset = c.snap;
        e->fades.fadeIn = c.fadeIn;
        e->fades.fadeOut = c.fadeOut;
        TvEdit_FreeClipList(view.clipList);
        ASSERT_EQ(TvEdit_CopyEventsInRange(p, events, view.clipList, c.rangeStart, c.rangeLength, 0, nullptr), S_OK);
        ASSERT_EQ(view.clipList->nItems, c.copied ? 1 : 0);
        if (!c.copied) continue;
        const auto* it = static_cast<ClipItem*>(KwList_Word(view.clipList, 0));
        EXPECT_EQ(it->start, c.start);
        EXPECT_EQ(it->length, c.length);
        EXPECT_EQ(it->mediaOffset, Event_MediaOffsetAt(e, c.start));
        EXPECT_EQ(it->snapOffset, c.snapOut);
        EXPECT_EQ(it->fades.fadeIn, c.fadeInOut);
        EXPECT_EQ(it->fades.fadeOut, c.fadeOutOut);
        EXPECT_EQ(it->trackIndex, 0);
        EXPECT_EQ(it->trackId, LONG(t0->id));
    }
    KwList_Destroy(events);
}

std::vector<BYTE> StreamBytes(IStream* s) {
    std::vector<BYTE> out(size_t(KwStream_Tell(s)));
    KwStream_SeekTo(s, 0);
    if (!out.empty()) ProjFile_ReadAll(s, out.data(), ULONG(out.size()));
    return out;
}

IStream* StreamOf(const std::vector<BYTE>& bytes) {
    IStream* s = nullptr;
    ProjFile_CreateMemStream(nullptr, TRUE, &s);
    if (!bytes.empty()) ProjFile_WriteAll(s, bytes.data(), ULONG(bytes.size()));
    KwStream_SeekTo(s, 0);
    return s;
}

void AddPoints(EnvelopeSet* set, LONG id) {
    const EnvelopePoint points[] = {{1000, 0.25f, 1, 0, 0, 0, 0}, {5000, 0.75f, 1, 0, 0, 0, 0}};
    ASSERT_EQ(Envelope_AddNew(set, 0, KW_LENGTH_ENDLESS, 0.0f, 1.0f, 0.5f, id, 2, points), S_OK);
}

// A list written, read back and written again gives the same bytes: events, a track with its
// persisted bytes, a track's envelope span and a bus row's span.
TEST_F(Clip, StreamRoundTripIsByteExact) {
    tKWEVENT* e = Add(t1, 24576, 12288, true);
    e->fades.fadeIn = 100;
    e->snapOffset = 50;
    e->pitch = 2.0f;
    AddPoints(&t1->envelopes, 1);
    tKWLIST* events = view.selectedEvents;
    ASSERT_EQ(TvEdit_CopyEventsInRange(p, events, view.clipList, 0, KWCLIP_ALL_TIME, 0, nullptr), S_OK);
    ASSERT_EQ(TvEdit_CopyTrackItem(p, t1, view.clipList), S_OK);
    ASSERT_EQ(TvEdit_CopyTrackEnvelopeSpan(p, t1, view.clipList, 0, KWCLIP_ALL_TIME, -1), S_OK);
    // A bus row's span: the second sub bus's envelopes.
    EnvelopeSet busSet{};
    AddPoints(&busSet, 1);
    struct {
        LONG type = 5;
    } busOwner;
    busSet.owner = &busOwner;
    {
        auto* item = static_cast<ClipItem*>(calloc(1, sizeof(ClipItem)));
        item->kind = KWCLIP_ENVELOPE;
        item->trackIndex = 2;
        item->busKind = 3;
        item->start = 1000;
        item->length = 4001;
        ASSERT_EQ(Envelope_SetTimeSpan(&item->envelopes, &busSet, item, 0, KWCLIP_ALL_TIME, -1), S_OK);
        void* word = item;
        KwList_InsertList(view.clipList, view.clipList->nItems, &word, 1);
    }
    Envelope_FreeAll(&busSet);
    ASSERT_EQ(TvEdit_AddClipHeader(view.clipList, 1, 24576, 12288, 0), S_OK);

    IStream* first = StreamOf({});
    ASSERT_EQ(TvEdit_WriteClipList(view.clipList, first), S_OK);
    const std::vector<BYTE> bytes = StreamBytes(first);
    first->Release();
    ASSERT_EQ(kwbytes::GetLE32(bytes.data() + 8), 4u);  // item count

    tKWLIST* back = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&back, sizeof(void*), 0, 8, 0, 0, 0, 0), S_OK);
    IStream* in = StreamOf(bytes);
    ASSERT_EQ(TvEdit_ReadClipList(p, back, in), S_OK);
    in->Release();
    ASSERT_EQ(back->nItems, 5);
    const auto* track = static_cast<ClipItem*>(KwList_Word(back, 2));
    ASSERT_EQ(track->kind, KWCLIP_TRACK);
    const auto* original = static_cast<ClipItem*>(KwList_Word(view.clipList, 2));
    EXPECT_NE(track->trackData, original->trackData);  // fresh blocks
    EXPECT_EQ(track->trackDataSize, original->trackDataSize);
    const auto* bus = static_cast<ClipItem*>(KwList_Word(back, 4));
    EXPECT_EQ(bus->busKind, 3);
    EXPECT_EQ(Envelope_GetCount(&bus->envelopes), 1);

    IStream* second = StreamOf({});
    ASSERT_EQ(TvEdit_WriteClipList(back, second), S_OK);
    const std::vector<BYTE> again = StreamBytes(second);
    ASSERT_EQ(again.size(), bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(again[i], bytes[i]) << "at byte " << i;
    second->Release();
    TvEdit_FreeClipList(back);
    KwList_Destroy(back);
}

TEST_F(Clip, WritingAnUnknownKindFailsWhereItBegan) {
    ASSERT_EQ(TvEdit_CopyTrackItem(p, t0, view.clipList), S_OK);
    ASSERT_EQ(TvEdit_AddClipHeader(view.clipList, 0, 0, 0, 0), S_OK);
    auto* odd = static_cast<ClipItem*>(calloc(1, sizeof(ClipItem)));
    odd->kind = 52;
    void* word = odd;
    KwList_InsertList(view.clipList, 2, &word, 1);
    IStream* s = StreamOf({});
    EXPECT_EQ(TvEdit_WriteClipList(view.clipList, s), E_FAIL);
    const LONGLONG at = KwStream_Tell(s);
    s->Release();
    KwList_DeleteList(view.clipList, 2, 1, FALSE);
    free(odd);
    IStream* one = StreamOf({});
    ASSERT_EQ(TvEdit_WriteClipItem(static_cast<ClipItem*>(KwList_Word(view.clipList, 1)), one), S_OK);
    EXPECT_EQ(at, LONGLONG(KWCLIP_HEADER_BYTES) + KwStream_Tell(one));
    one->Release();
}

// A list that lacks its header (as a copy that never added one) is still written with a header
// first, counting the items that follow, so no reader takes a track index for a count.
TEST_F(Clip, EveryStreamStartsWithItsHeader) {
    Add(t1, 24576, 12288, true);
    ASSERT_EQ(TvEdit_CopyEventsInRange(p, view.selectedEvents, view.clipList, 0, KWCLIP_ALL_TIME, 0, nullptr), S_OK);
    ASSERT_EQ(TvEdit_CopyTrackItem(p, t1, view.clipList), S_OK);
    IStream* s = StreamOf({});
    ASSERT_EQ(TvEdit_WriteClipList(view.clipList, s), S_OK);
    const std::vector<BYTE> bytes = StreamBytes(s);
    s->Release();
    ASSERT_GE(bytes.size(), size_t(KWCLIP_HEADER_BYTES));
    EXPECT_EQ(kwbytes::GetLE32(bytes.data()), uint32_t(KWCLIP_HEADER));
    EXPECT_EQ(kwbytes::GetLE32(bytes.data() + 8), 2u);
    EXPECT_EQ(kwbytes::GetLE64(bytes.data() + 24), 24576u);  // the clip's start
    tKWLIST* back = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&back, sizeof(void*), 0, 8, 0, 0, 0, 0), S_OK);
    IStream* in = StreamOf(bytes);
    EXPECT_EQ(TvEdit_ReadClipList(p, back, in), S_OK);
    in->Release();
    EXPECT_EQ(back->nItems, 3);
    TvEdit_FreeClipList(back);
    KwList_Destroy(back);
}

std::vector<BYTE> Header(LONG count) {
    std::vector<BYTE> b(KWCLIP_HEADER_BYTES, 0);
    kwbytes::PutLE32(b.data(), KWCLIP_HEADER);
    kwbytes::PutLE32(b.data() + 4, KWCLIP_EVENT);
    kwbytes::PutLE32(b.data() + 8, uint32_t(count));
    return b;
}

std::vector<BYTE> Item(LONG kind, LONG trackIndex, uint32_t nameSize = 0, uint32_t dataSize = 0) {
    std::vector<BYTE> b(KWCLIP_ITEM_BYTES, 0);
    kwbytes::PutLE32(b.data(), uint32_t(kind));
    kwbytes::PutLE32(b.data() + 4, KWTRACK_AUDIO);
    kwbytes::PutLE32(b.data() + 8, uint32_t(trackIndex));
    kwbytes::PutLE32(b.data() + 16, 0xFFFFFFFFu);  // every flag bit
    kwbytes::PutLE64(b.data() + 32, 1000);
    if (kind == KWCLIP_TRACK) kwbytes::PutLE32(b.data() + 40, dataSize);
    kwbytes::PutLE32(b.data() + 104, nameSize);
    return b;
}

std::vector<BYTE> With64(std::vector<BYTE> b, size_t at, uint64_t value) {
    kwbytes::PutLE64(b.data() + at, value);
    return b;
}

std::vector<BYTE> WithF64(std::vector<BYTE> b, size_t at, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return With64(std::move(b), at, bits);
}

std::vector<BYTE> Join(std::initializer_list<std::vector<BYTE>> parts) {
    std::vector<BYTE> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Streams from another process are outside input: counts and sizes the stream cannot hold,
// names without their zero and unknown kinds are refused before anything is allocated; what
// came before stays.
TEST_F(Clip, HostileStreamsAreRefused) {
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        bool ok;
        LONG items;  // read into the list, header included
    };
    const std::vector<BYTE> noZero = {'a', 'b', 'c', 'd'};
    const Case cases[] = {
        {"huge item count", Join({Header(0x7FFFFFFF), Item(49, 0)}), false, 1},
        {"negative count", Join({Header(-5), Item(49, 0)}), true, 1},
        {"count of zero", Header(0), true, 1},
        {"huge name", Join({Header(1), Item(51, 0, 0x80000000u, 4), noZero}), false, 1},
        {"name without its zero", Join({Header(1), Item(51, 0, 4, 4), noZero, noZero}), false, 1},
        {"huge track data", Join({Header(1), Item(51, 0, 2, 0x7FFFFFF0u), {'a', 0}}), false, 1},
        {"negative track index", Join({Header(1), Item(49, -1)}), false, 1},
        {"unknown kind", Join({Header(2), Item(49, 0), Item(53, 0)}), false, 2},
        {"short item", Join({Header(1), std::vector<BYTE>(100, 0)}), false, 1},
        {"short header", std::vector<BYTE>(20, 0), false, 0},
        // Values the model cannot hold, as the project reader refuses them.
        {"NaN rate", Join({Header(1), WithF64(Item(49, 0), 56, std::nan(""))}), false, 1},
        {"infinite pitch", Join({Header(1), WithF64(Item(49, 0), 48, HUGE_VAL)}), false, 1},
        {"negative length", Join({Header(1), With64(Item(49, 0), 32, uint64_t(-5))}), false, 1},
        {"start near the end of time", Join({Header(1), With64(Item(49, 0), 24, 0x7FFFFFFFFFFFFFF0ull)}), false, 1},
        {"header start near the end of time", With64(Header(1), 24, 0x7FFFFFFFFFFFFFF0ull), false, 0},
        {"negative fade", Join({Header(1), With64(Item(49, 0), 80, uint64_t(-1))}), false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tKWLIST* list = nullptr;
        ASSERT_EQ(KwList_CreateExZ(&list, sizeof(void*), 0, 8, 0, 0, 0, 0), S_OK);
        IStream* s = StreamOf(c.bytes);
        const HRESULT hr = TvEdit_ReadClipList(p, list, s);
        s->Release();
        EXPECT_EQ(SUCCEEDED(hr), c.ok) << std::hex << hr;
        EXPECT_EQ(list->nItems, c.items);
        TvEdit_FreeClipList(list);
        KwList_Destroy(list);
    }
}

// A stream without a header (an item first) is read to its end: two items, though the first
// item's track index (where a header keeps its count) is 5. The flags a paste may not carry
// are dropped.
TEST_F(Clip, AStreamWithoutAHeaderReadsItsItems) {
    tKWLIST* list = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&list, sizeof(void*), 0, 8, 0, 0, 0, 0), S_OK);
    IStream* s = StreamOf(Join({Item(49, 5), Item(49, 6)}));
    EXPECT_EQ(TvEdit_ReadClipList(p, list, s), S_OK);
    s->Release();
    ASSERT_EQ(list->nItems, 2);
    EXPECT_EQ(static_cast<ClipItem*>(KwList_Word(list, 1))->trackIndex, 6);
    EXPECT_EQ(static_cast<ClipItem*>(KwList_Word(list, 0))->eventFlags, KWCLIP_EVENT_FLAGS);
    TvEdit_FreeClipList(list);
    KwList_Destroy(list);
}

// Paste repeat end to end and paste insert: three copies of a two-beat clip.
TEST_F(Clip, PasteRepeatAndInsert) {
    Add(t0, 0, 49152, true);
    Add(t1, 98304, 1000);
    TvEdit_Copy(&view, 0);
    Select(98304, 0);
    ASSERT_EQ(TvEdit_Paste(&view, 0, 3, 0), S_OK);
    EXPECT_EQ(Spans(t0), (std::vector<Span>{{0, 49152}, {98304, 49152}, {147456, 49152}, {196608, 49152}}));
    EXPECT_EQ(TvEdit_CountSelectedEvents(&view), 3);
    EXPECT_EQ(Spans(t1), (std::vector<Span>{{98304, 1000}}));
    // Insert: everything at or after the cursor moves on by the pasted length first.
    Select(98304, 0);
    ASSERT_EQ(TvEdit_Paste(&view, 1, 1, 0), S_OK);
    EXPECT_EQ(Spans(t1), (std::vector<Span>{{147456, 1000}}));
    EXPECT_EQ(Spans(t0)[1], (Span{98304, 49152}));
}

// The paste repeat dialog's spacing: copies at c0 + round(k x spacing).
LRESULT g_dialogSeen = 0;
void CALLBACK AnswerRepeat(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = FindWindowA(nullptr, "Paste Repeat");
    if (!dialog) return;
    KillTimer(nullptr, timer);
    g_dialogSeen = 1;
    SetDlgItemTextA(dialog, 1129, "0");  // becomes 1... then typed again
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(1129, EN_KILLFOCUS), 0);
    char text[16] = {};
    GetDlgItemTextA(dialog, 1129, text, sizeof text);
    if (std::string(text) != "1") g_dialogSeen = 2;
    // Centred across the screen (its owner is hidden here), a third of the way down.
    RECT r{};
    GetWindowRect(dialog, &r);
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    if (std::abs(r.left + r.right - sw) > 2 || std::abs(r.top - (sh / 3 - (r.bottom - r.top) / 3)) > 2)
        g_dialogSeen = 3;
    SetDlgItemTextA(dialog, 1129, "2");
    SendMessageA(GetDlgItem(dialog, 1136), BM_CLICK, 0, 0);
    SetDlgItemTextA(dialog, 1130, "3");
    SendDlgItemMessageA(dialog, 1076, CB_SETCURSEL, 1, 0);  // quarter notes
    kwtest::PumpMessages();
    kwtest::SaveScreenPng(kwtest::ScreenshotDir("trackview") + "/paste_repeat_dialog.png");
    SendMessageA(dialog, WM_COMMAND, IDOK, 0);
}

TEST_F(Clip, PasteRepeatSpacedThroughTheDialog) {
    Add(t0, 0, 24576, true);
    TvEdit_Copy(&view, 0);
    Select(98304, 0);
    g_dialogSeen = 0;
    SetTimer(nullptr, 0, 20, AnswerRepeat);
    EXPECT_EQ(TvEdit_Paste(&view, 0, -1, 0), S_OK);
    EXPECT_EQ(g_dialogSeen, 1);
    EXPECT_EQ(Spans(t0), (std::vector<Span>{{0, 24576}, {98304, 24576}, {98304 + 3 * 24576, 24576}}));
    EXPECT_EQ(Prefs_Get()->pasteRepeatObjectCount, 2);
    EXPECT_EQ(Prefs_Get()->pasteRepeatEvenSpacing, 0);  // the end-to-end flag
    EXPECT_EQ(Prefs_Get()->pasteRepeatDefaultSpacing, 3.0 * 24576);
}

// The user of the error box: answers it and counts it.
int g_boxes = 0;
void CALLBACK AnswerBox(HWND, UINT, UINT_PTR, DWORD) {
    if (HWND box = FindWindowA("#32770", nullptr)) {
        ++g_boxes;
        SendMessageA(box, WM_COMMAND, IDOK, 0);
    }
}

// Whole tracks paste as new tracks at the focus index; a pass that fails part way rolls the
// whole paste back (no track made by the failed paste stays, and no step is kept).
TEST_F(Clip, WholeTracksAndAPasteThatFailsPartWay) {
    Add(t0, 0, 1000);
    t0->flags |= KWTRACK_FLAG_SELECTED;
    view.focusArea = KWTV_PANE_TRACKLIST;
    ASSERT_EQ(TvEdit_Copy(&view, 1), S_OK);
    view.focusArea = 0;
    view.focusTrack = 1;
    ASSERT_GE(TvEdit_Paste(&view, 0, 1, 1), 0);
    ASSERT_EQ(Project_GetTrackCount(p), 3);
    EXPECT_EQ(Project_GetTrack(p, 1)->kind, KWTRACK_AUDIO);
    EXPECT_NE(Project_GetTrack(p, 1)->id, t0->id);

    // A second track item whose bytes are damaged: the first is made, then the second fails.
    ClipItem* good = nullptr;
    for (LONG i = 0; i < view.clipList->nItems; ++i)
        if (static_cast<ClipItem*>(KwList_Word(view.clipList, i))->kind == KWCLIP_TRACK)
            good = static_cast<ClipItem*>(KwList_Word(view.clipList, i));
    ASSERT_NE(good, nullptr);
    auto* bad = static_cast<ClipItem*>(calloc(1, sizeof(ClipItem)));
    bad->kind = KWCLIP_TRACK;
    bad->trackKind = KWTRACK_AUDIO;
    bad->trackIndex = 7;
    bad->nameSize = 1;
    bad->name = static_cast<char*>(calloc(1, 1));
    bad->trackDataSize = 16;
    bad->trackData = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
    void* word = bad;
    KwList_InsertList(view.clipList, view.clipList->nItems, &word, 1);
    const DWORD before = Records();
    g_boxes = 0;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, AnswerBox);
    EXPECT_LT(TvEdit_Paste(&view, 0, 1, 1), 0);
    KillTimer(nullptr, timer);
    EXPECT_EQ(g_boxes, 1);
    EXPECT_EQ(Project_GetTrackCount(p), 3);
    EXPECT_EQ(Records(), before);
}

// Delete with and without ripple, split, insert, join, fade and trim.
TEST_F(Clip, RangeEdits) {
    // Delete a range with ripple: the right part moves back, later events too.
    Prefs_Get()->setting10019 = 1;
    Add(t0, 0, 40000);
    Add(t0, 50000, 1000);
    Select(10000, 5000);
    TvEdit_Delete(&view, 0);
    EXPECT_EQ(Spans(t0), (std::vector<Span>{{0, 10000}, {10000, 25000}, {45000, 1000}}));
    Prefs_Get()->setting10019 = 0;

    // Delete with a selected event: only it is cut; its right part stays selected.
    Add(t1, 0, 30000, true);
    Add(t1, 40000, 1000);
    Select(10000, 5000);
    TvEdit_Delete(&view, 0);
    EXPECT_EQ(Spans(t1), (std::vector<Span>{{0, 10000}, {15000, 15000}, {40000, 1000}}));
    EXPECT_TRUE(Track_GetEvent(t1, 1)->flags & KWEVENT_FLAG_SELECTED);
}

// With ripple, what a range deletion or an inserting paste moves takes the markers with it
// ("Ripple Markers"), inside the command's one step.
TEST_F(Clip, RippleMovesTheMarkers) {
    TrackListState listState{};
    view.trackListState = &listState;  // the main view: its markers follow
    Prefs_Get()->setting10019 = 1;
    Prefs_Get()->rippleMarkers = 1;
    Add(t0, 0, 40000);
    for (LONGLONG at : {5000, 12000, 30000})
        ASSERT_EQ(Marker_Insert(p->markers, -1, at, 0, 0, 0, "m", nullptr, nullptr), S_OK);
    auto marks = [&] {
        std::vector<LONGLONG> v;
        for (LONG i = 0; i < p->markers->nItems; ++i) v.push_back(Marker_Get(p->markers, i)->position);
        return v;
    };
    Select(10000, 5000);
    const DWORD before = Records();
    TvEdit_Delete(&view, 0);
    EXPECT_EQ(marks(), (std::vector<LONGLONG>{5000, 25000}));
    EXPECT_EQ(Records(), before + 1);
    EXPECT_EQ(TopRecord(), "Delete Event");
    DWORD mask = 0;
    ASSERT_EQ(Project_Undo(p, &mask), S_OK);
    EXPECT_EQ(marks(), (std::vector<LONGLONG>{5000, 12000, 30000}));
    EXPECT_EQ(Spans(t0), (std::vector<Span>{{0, 40000}}));

    // Paste insert makes room on every track and moves the later markers on.
    Track_DeleteAllEvents(p, t0);
    Add(t1, 0, 2000, true);
    Select(0, 0);
    TvEdit_Copy(&view, 0);
    Select(10000, 0);
    ASSERT_EQ(TvEdit_Paste(&view, 1, 1, 0), S_OK);
    EXPECT_EQ(marks(), (std::vector<LONGLONG>{5000, 14000, 32000}));
    // Without "Ripple Markers" they stay.
    Prefs_Get()->rippleMarkers = 0;
    Select(10000, 1000);
    TvEdit_SelectNoEvents(&view);
    TvEdit_Delete(&view, 0);
    EXPECT_EQ(marks(), (std::vector<LONGLONG>{5000, 14000, 32000}));
    view.trackListState = nullptr;
}

// A paste with ripple editing makes room only on the tracks the clip's items go to.
TEST_F(Clip, RipplePasteMovesOnlyTheTracksPastedTo) {
    Add(t0, 0, 10000, true);
    Add(t0, 50000, 1000);
    Add(t1, 50000, 1000);
    TvEdit_Copy(&view, 0);
    Prefs_Get()->setting10019 = 1;
    Select(40000, 0);
    ASSERT_EQ(TvEdit_Paste(&view, 0, 1, 0), S_OK);
    EXPECT_EQ(Spans(t0), (std::vector<Span>{{0, 10000}, {40000, 10000}, {60000, 1000}}));
    EXPECT_EQ(Spans(t1), (std::vector<Span>{{50000, 1000}}));
}

// The track maps: every item keeps its own track; the drag map's set-up refuses a destination
// above the lanes or of another kind, and takes the row below the last lane.
TEST_F(Clip, TrackMaps) {
    tKWTRACK* midi = nullptr;
    ASSERT_EQ(Project_CreateTrack(&midi, p, KWTRACK_MIDI, -1, "M"), S_OK);
    TvTrackMap* drag = TvEdit_DragTrackMap();
    drag->ops->init(drag, p, 0);
    struct Case {
        const char* name;
        LONG dest;
        DWORD kind;
        int refused;
    };
    const Case cases[] = {
        {"above the lanes", -1, KWTRACK_AUDIO, 1},
        {"below the last lane", -2, KWTRACK_AUDIO, 0},
        {"same kind", 1, KWTRACK_AUDIO, 0},
        {"audio onto MIDI", 2, KWTRACK_AUDIO, 1},
        {"MIDI onto MIDI", 2, KWTRACK_MIDI, 0},
        {"past the last track", 7, KWTRACK_AUDIO, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drag->ops->setup(drag, 3, c.dest, LONG(c.kind), 0, 0), c.refused);
    }
    for (TvTrackMap* map : {drag, TvEdit_PasteTrackMap()}) {
        LONG out[2] = {0, 0};
        EXPECT_EQ(map->ops->map(map, 2, KWTRACK_MIDI, 3, 1000, 0, out), S_OK);
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out[1], 2);
    }
    EXPECT_EQ(TvEdit_PasteTrackMap()->ops->setup, nullptr);
}

TEST_F(Clip, SplitInsertJoinFadeTrim) {
    // Split without selection at both ends of the time selection; an event starting at the
    // cursor stays whole.
    Add(t0, 0, 30000);
    Add(t1, 10000, 5000);
    Select(10000, 10000);
    TvEdit_Split(&view);
    EXPECT_EQ(Spans(t0), (std::vector<Span>{{0, 10000}, {10000, 10000}, {20000, 10000}}));
    EXPECT_EQ(Spans(t1), (std::vector<Span>{{10000, 5000}}));
    EXPECT_EQ(TopRecord(), "Split Events");

    // Insert time inside an event: split there, the rest of that track moves on.
    Track_DeleteAllEvents(p, t0);
    Add(t0, 0, 30000);
    EXPECT_GT(TvEdit_InsertTime(&view, 0, 10000, 4000, 1, 0), 0);
    EXPECT_EQ(Spans(t0), (std::vector<Span>{{0, 10000}, {14000, 20000}}));
    EXPECT_EQ(Spans(t1), (std::vector<Span>{{14000, 5000}}));

    // Join: three selected with an unselected one between, all absorbed.
    Track_DeleteAllEvents(p, t0);
    Track_DeleteAllEvents(p, t1);
    Add(t0, 0, 1000, true);
    Add(t0, 2000, 1000);
    Add(t0, 4000, 1000, true);
    Add(t0, 6000, 1000, true);
    TvEdit_JoinEvents(&view);
    EXPECT_EQ(Spans(t0), (std::vector<Span>{{0, 7000}}));

    // Fade: overlapping events on two tracks cross-fade over the overlap; one track alone
    // does nothing.
    Track_DeleteAllEvents(p, t0);
    tKWEVENT* a = Add(t0, 0, 10000, true);
    tKWEVENT* b = Add(t1, 7000, 10000, true);
    TvEdit_FadeEvents(&view);
    EXPECT_EQ(a->fades.fadeOut, 3000);
    EXPECT_EQ(b->fades.fadeIn, 3000);

    // Trim: every event cut to the time selection.
    TvEdit_SelectNoEvents(&view);
    Select(2000, 6000);
    TvEdit_TrimToRange(&view, 2000, 8000, 60);
    EXPECT_EQ(Spans(t0), (std::vector<Span>{{2000, 6000}}));
    EXPECT_EQ(Spans(t1), (std::vector<Span>{{7000, 1000}}));
}

// Fit to time: nothing below a sixteenth note; the scale is one "Fit to Time" step that undo
// takes back; the bounds of the dialog.
TEST_F(Clip, FitToTime) {
    Add(t0, 0, 3000);
    Project_UpdateLength(p, TRUE);
    const DWORD before = Records();
    TvEdit_FitToTime(&view);  // shorter than a sixteenth: no dialog, nothing
    EXPECT_EQ(Records(), before);

    const LONG tempo = LONG(p->tempoMap.defaultTempo);
    TvFrontEnd_Trace().clear();
    view.cursor = 777;
    ASSERT_EQ(TvEdit_ScaleTempoMap(&view, 0.5), S_OK);
    EXPECT_EQ(TopRecord(), "Fit to Time");
    // The transport keeps its positions in musical time across the scale.
    EXPECT_EQ(TvFrontEnd_Trace(), (std::vector<std::string>{"begin tempo change 777", "end tempo change"}));
    EXPECT_NE(LONG(p->tempoMap.defaultTempo), tempo);
    DWORD mask = 0;
    ASSERT_EQ(Project_Undo(p, &mask), S_OK);
    EXPECT_EQ(LONG(p->tempoMap.defaultTempo), tempo);

    // 60 s at 120 BPM fitted to 10 s: held to 24 s (300 BPM); the user is asked.
    LONGLONG shortest = 0, longest = 0;
    ASSERT_EQ(TvDlg_FitBounds(600000000, 120, 120, &shortest, &longest), 0);
    EXPECT_EQ(shortest, 240000000);
    EXPECT_EQ(longest, 1800000000);
    double ratio = 0;
    LONGLONG bounded = 0;
    EXPECT_EQ(TvDlg_FitRatio(600000000, shortest, longest, 100000000, &ratio, &bounded), 2);
    EXPECT_EQ(bounded, 240000000);
    EXPECT_EQ(TvDlg_FitRatio(600000000, shortest, longest, 300000000, &ratio, &bounded), 0);
    EXPECT_DOUBLE_EQ(ratio, 0.5);
    EXPECT_EQ(TvDlg_FitRatio(600000000, shortest, longest, 0, &ratio, &bounded), 1);
}

// Another instance pastes what this one copied after this one's view went: the clip was
// rendered when its window closed, and the other instance, which has no track on the same
// media, makes the track from the copied track data at its focus index and pastes the event
// at its cursor. The other instance is this test program started again.
TEST_F(Clip, AnotherInstancePastesAfterTheCopierClosed) {
    if (std::getenv("KW_CLIP_ROLE")) GTEST_SKIP();
    Prefs_Get()->setting10222 = 1;  // envelopes follow: a track item travels with the event
    Add(t1, 24576, 24576, true);
    ASSERT_EQ(TvEdit_Copy(&view, 0), S_OK);
    ASSERT_EQ(GetClipboardOwner(), view.hwnd);
    DestroyWindow(view.hwnd);  // renders the clip
    view.hwnd = MakeWindow("ClipTestView");

    std::string filter = "--gtest_filter=ClipHelper.PasteFromAnotherInstance";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.emplace_back("KW_TEST_SHARE_RUNTIME_DIR=1");
    env.emplace_back("KW_CLIP_ROLE=paste");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ClipHelper, PasteFromAnotherInstance) {
    const char* role = std::getenv("KW_CLIP_ROLE");
    if (!role || std::string(role) != "paste") GTEST_SKIP();
    Prefs_SetDefaults(Prefs_Get());
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    ProjectModel_SetCurrent(p);
    tKWTRACK* mine = nullptr;
    ASSERT_EQ(Project_CreateTrack(&mine, p, KWTRACK_AUDIO, -1, "mine"), S_OK);
    TrackViewWnd view;
    TrackView_InitObject(&view, nullptr);
    view.project = p;
    ASSERT_EQ(KwList_CreateExZ(&view.selectedEvents, sizeof(void*), 0, 16, 0, 0, 0, 0), S_OK);
    ASSERT_EQ(KwList_CreateExZ(&view.clipList, sizeof(void*), 0, 16, 0, 0, 0, 0), S_OK);
    view.hwnd = MakeWindow("ClipHelperView");
    view.cursor = 12288;
    view.focusTrack = 0;
    ASSERT_EQ(TvEdit_OnEditMessage(&view, TVM_CANPASTE, 0, 0), 1);
    TvEdit_OnEditMessage(&view, WM_PASTE, 0, 0);
    ASSERT_EQ(Project_GetTrackCount(p), 2);
    tKWTRACK* made = Project_GetTrack(p, 0);
    EXPECT_NE(made, mine);
    ASSERT_EQ(Track_GetEventCount(made), 1);
    EXPECT_EQ(Track_GetEvent(made, 0)->start, 12288);
    EXPECT_EQ(Event_GetLengthTicks(Track_GetEvent(made, 0)), 24576);
    EXPECT_EQ(Track_GetEventCount(mine), 0);
    DestroyWindow(view.hwnd);
    TvEdit_FreeClipList(view.clipList);
    KwList_Destroy(view.clipList);
    KwList_Destroy(view.selectedEvents);
    ProjectModel_SetCurrent(nullptr);
    Project_Destroy(p, FALSE);
}

}  // namespace
