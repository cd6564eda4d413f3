// The render metadata source read back the way the program's own reader and the file writer
// read it (the range rule at its edges, UTF-16 names, absent and empty lists), and a
// recording's markers written into a sox-made WAV file, checked by scanning the file's cue
// chunk; a format that cannot take them is reported once and the media opens again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/rendermeta.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/render/loopinfo.h"
#include "app/render/stretchmarkers.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/media/chunks/fmmeta.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/com.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "testing/tools.h"

namespace {

// Packs the first character into the lowest byte, so "ICMT" gives 0x544D4349, the same value Le32
// returns for those four letters in a stream. The parameter type admits only literals of exactly
// four characters plus the terminator.
constexpr FOURCC Id(const char (&c)[5]) {
    return FOURCC(BYTE(c[0])) | FOURCC(BYTE(c[1])) << 8 | FOURCC(BYTE(c[2])) << 16 | FOURCC(BYTE(c[3])) << 24;
}

class Markers {
public:
    Markers() { KwList_CreateExZ(&list, sizeof(void*), 0, 0, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0); }
    ~Markers() {
        // The comment handles hang off the items, so they have to be freed while the list can
        // still be walked; after KwList_Destroy nothing would lead to them.
        for (LONG i = 0; i < list->nItems; ++i)
            if (HGLOBAL c = Marker_Get(list, i)->comment) GlobalFree(c);
        KwList_Destroy(list);
    }
    // An ASSERT in a helper leaves only the helper: a failed insert marks the test as failed, but
    // the caller carries on with a shorter list.
    void Add(LONGLONG position, LONGLONG length, bool region, const char* name) {
        ASSERT_EQ(Marker_Insert(list, -1, position, length, 0, region ? KWMARKER_REGION : 0, name, nullptr, nullptr),
                  S_OK);
    }
    tKWLIST* list = nullptr;
};

// The stream's bytes from its start.
std::vector<BYTE> StreamBytes(IStream* s) {
    // Rewinds first, so the result does not depend on where the stream stood, and leaves it at its
    // end. A short read still counts as success and its bytes are kept; the loop stops at a read
    // of zero bytes or an error. A 74-byte stream takes one read of 74 and one of 0.
    std::vector<BYTE> bytes;
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    BYTE buffer[256];
    ULONG got = 0;
    while (SUCCEEDED(s->Read(buffer, sizeof buffer, &got)) && got) bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
}

// Does no bounds check: at + 3 must lie inside the vector, which is why the tests assert the size
// of the bytes before they read fields from them.
uint32_t Le32(const std::vector<BYTE>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

struct Source {
    RenderMetaSource* source = RenderMeta_Construct();
    ~Source() {
        RenderMeta_Destruct(source);
        RenderMeta_Interface(source)->Release();
    }
    IKwReadMeta* meta() { return RenderMeta_Interface(source); }
};

// With start 1000 and length 5000 the range ends at 6000, and both edges belong to it. The region
// at 2000 with length 4000 ends exactly there and is kept; length 4001 ends at 6001 and drops the
// whole region instead of clipping it. The second case, length 0, sets no limit, so even the
// marker at 999 comes through.
TEST(RenderMeta, TheRangeTakesMarkersAtItsEdgesAndRegionsWhollyInside) {
    Markers given;
    given.Add(999, 0, false, "before");
    given.Add(1000, 0, false, "at start");
    given.Add(6000, 0, false, "at end");
    given.Add(2000, 4000, true, "region to the end");
    given.Add(2000, 4001, true, "region one past");
    // The literal is split before the "e" because a hex escape takes every hex digit that follows;
    // unsplit it would read as \x9fe, which does not fit a char.
    given.Add(3000, 0, false, "Gr\xc3\xb6\xc3\x9f" "e");
    const struct {
        LONGLONG start, length;
        std::vector<std::string> names;
        LONGLONG firstPosition;
    } cases[] = {
        {1000, 5000, {"at start", "at end", "region to the end", "Gr\xc3\xb6\xc3\x9f" "e"}, 0},
        {0, 0, {"before", "at start", "at end", "region to the end", "region one past", "Gr\xc3\xb6\xc3\x9f" "e"}, 999},
    };
    for (const auto& c : cases) {
        Source s;
        ASSERT_NE(s.source, nullptr);
        ASSERT_EQ(RenderMeta_Build(s.source, given.list, nullptr, nullptr, c.start, c.length, FALSE), S_OK);
        Markers read;
        ASSERT_EQ(Media_ReadMarkers(s.meta(), read.list, TRUE), S_OK);
        std::vector<std::string> names;
        for (LONG i = 0; i < read.list->nItems; ++i) names.push_back(Marker_Get(read.list, i)->name);
        EXPECT_EQ(names, c.names) << c.start;
        // Stops the test on an empty list, since the next line dereferences item 0.
        ASSERT_GT(read.list->nItems, 0);
        EXPECT_EQ(Marker_Get(read.list, 0)->position, c.firstPosition);  // relative to the range
        for (LONG i = 0; i < read.list->nItems; ++i) {
            const _kwtrelmarker* m = Marker_Get(read.list, i);
            if (std::string(m->name) == "region to the end") {
                EXPECT_EQ(m->length, 4000);
            }
        }
    }
}

TEST(RenderMeta, StreamsHoldTheRecordLayoutAndAbsentListsSaySo) {
    Markers given;
    given.Add(500, 0, false, "");
    Source s;
    IStream* st = nullptr;
    EXPECT_EQ(s.meta()->GetMarkerStream(&st), KWMEDIA_E_MISSING);  // nothing built yet
    EXPECT_EQ(st, nullptr);
    // A summary that is given but empty differs from a null pointer: it still yields a stream,
    // with a record count of 0, while lists passed as null are reported missing.
    _summarylisttag summary{0, nullptr};
    ASSERT_EQ(RenderMeta_Build(s.source, given.list, nullptr, &summary, 0, 0, FALSE), S_OK);

    // A marker with an empty name: a 28-byte record with name size 0 and no text.
    ASSERT_EQ(s.meta()->GetMarkerStream(&st), S_OK);
    std::vector<BYTE> b = StreamBytes(st);
    st->Release();
    ASSERT_EQ(b.size(), 12u + 28u);
    EXPECT_EQ(Le32(b, 0), 12u);
    EXPECT_EQ(Le32(b, 4), 100u);
    EXPECT_EQ(Le32(b, 8), 1u);
    // The record starts right after the 12-byte header with its own size; the position follows at
    // 16 and the name size is its last four bytes, at 36.
    EXPECT_EQ(Le32(b, 12), 28u);
    EXPECT_EQ(Le32(b, 16), 500u);
    EXPECT_EQ(Le32(b, 36), 0u);

    // An empty summary: the header alone; the command markers and the third list: absent.
    ASSERT_EQ(s.meta()->GetSummaryStream(&st), S_OK);
    b = StreamBytes(st);
    st->Release();
    EXPECT_EQ(b, (std::vector<BYTE>{12, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s.meta()->GetCommandMarkerStream(&st), KWMEDIA_E_MISSING);
    EXPECT_EQ(s.meta()->GetExtraStream(&st), KWMEDIA_E_MISSING);

    // Summary texts, empty items left out.
    ASSERT_EQ(KwSummary_SetItem(&summary, Id("ICMT"), "take one"), S_OK);
    ASSERT_EQ(KwSummary_SetItem(&summary, Id("IART"), ""), S_OK);
    ASSERT_EQ(RenderMeta_Build(s.source, nullptr, nullptr, &summary, 0, 0, FALSE), S_OK);
    // Freed before the stream is read, so the build must have taken its own copy of the texts.
    KwSummary_Free(&summary);
    ASSERT_EQ(s.meta()->GetSummaryStream(&st), S_OK);
    b = StreamBytes(st);
    st->Release();
    // Header, 12 bytes ahead of the text, then the text: "take one" is 8 characters plus a
    // terminator, 9 UTF-16 units or 18 bytes. The empty IART item adds nothing, so the count stays
    // 1.
    ASSERT_EQ(b.size(), 12u + 12u + 18u);
    EXPECT_EQ(Le32(b, 8), 1u);
    EXPECT_EQ(Le32(b, 16), Id("ICMT"));
    EXPECT_EQ(Le32(b, 20), 18u);
    // Filled with ones so that the zero found in the last place must have been written: four units
    // hold "tak" and the terminator, the rest of the text being cut off.
    WCHAR text[4] = {1, 1, 1, 1};
    EXPECT_EQ(s.meta()->GetSummaryText(Id("ICMT"), text, 4), S_OK);
    EXPECT_EQ(text[0], WCHAR('t'));
    EXPECT_EQ(text[3], 0);
    EXPECT_EQ(s.meta()->GetSummaryText(Id("IART"), text, 4), KWMEDIA_E_MISSING);
    // A missing item also empties the caller's buffer, which still held the "t" of the previous
    // call.
    EXPECT_EQ(text[0], 0);

    // A command marker: its label split into type and parameter, 12 + 28 + 8 + 26 bytes.
    Markers commands;
    // The label is divided at its first colon only; the later one stays in the parameter. With the
    // range running from 10000000 to 30000000, this marker is stored at 5000000 and the next one
    // falls outside.
    ASSERT_EQ(Marker_Insert(commands.list, -1, 15000000, 0, 0, 0, "", "URL:http://x.org", nullptr), S_OK);
    commands.Add(40000000, 0, false, "outside the range");
    ASSERT_EQ(RenderMeta_Build(s.source, nullptr, commands.list, nullptr, 10000000, 20000000, FALSE), S_OK);
    ASSERT_EQ(s.meta()->GetCommandMarkerStream(&st), S_OK);
    b = StreamBytes(st);
    st->Release();
    ASSERT_EQ(b.size(), 74u);
    EXPECT_EQ(Le32(b, 8), 1u);
    EXPECT_EQ(Le32(b, 12), 28u);
    EXPECT_EQ(Le32(b, 16), 5000000u) << "relative to the range start";
    EXPECT_EQ(Le32(b, 32), 8u);
    EXPECT_EQ(Le32(b, 36), 26u);
    // Keeps the low byte of each UTF-16 unit, which is enough for the ASCII texts compared here
    // but would garble wider characters.
    const auto text16 = [&b](size_t at, size_t chars) {
        std::string out;
        for (size_t i = 0; i < chars; ++i) out += char(b[at + 2 * i]);
        return out;
    };
    EXPECT_EQ(text16(40, 3), "URL");
    EXPECT_EQ(text16(48, 12), "http://x.org");
}

// The loop side: absent until set; null gives the defaults, a given head replaces them whole;
// the stretch records come beats first (kind 2, strength bits as extra), then markers (their
// second position as a sign-extended value); the file writer is offered the loop chunks.
TEST(RenderMeta, LoopInformationIsServedFieldByFieldAndAsFurtherChunks) {
    Source s;
    IKwReadLoopMeta* loop = nullptr;
    ASSERT_EQ(s.meta()->QueryInterface(IID_IKwReadLoopMeta, reinterpret_cast<void**>(&loop)), S_OK);
    tKWLOOPCHUNK head{};
    BYTE info[28] = {};
    IStream* st = nullptr;
    EXPECT_EQ(loop->GetLoopChunk(&head), KWMEDIA_E_MISSING);
    EXPECT_EQ(loop->GetStretchInfo(info), KWMEDIA_E_MISSING);
    EXPECT_EQ(loop->GetStretchStream(&st), KWMEDIA_E_MISSING);
    EXPECT_EQ(KwFMMeta_GetAvailableKinds(s.meta(), KWFIO_META_FURTHER, TRUE), 0u);

    // Passing null for both arguments still counts as setting the loop information: the head
    // becomes available with its defaults, while the stretch calls go on reporting missing.
    ASSERT_EQ(RenderMeta_SetLoopInfo(s.source, nullptr, nullptr), S_OK);
    ASSERT_EQ(loop->GetLoopChunk(&head), S_OK);
    EXPECT_EQ(head.flags, KWLOOP_ONESHOT);
    EXPECT_EQ(LoopHead_RootWord(head), 0x8000003Cu);
    EXPECT_EQ(head.beats, 0u);
    EXPECT_EQ(head.beatsPerMeasure, 4);
    EXPECT_EQ(head.beatUnit, 4);
    EXPECT_EQ(head.tempo, 120.0f);
    EXPECT_EQ(loop->GetStretchInfo(info), KWMEDIA_E_MISSING);  // no stretch markers given
    EXPECT_EQ(KwFMMeta_GetAvailableKinds(s.meta(), KWFIO_META_FURTHER, FALSE), DWORD(KWFIO_META_FURTHER));

    // The five settings have distinct values, so two swapped fields would show up in the info
    // block, where they sit in this order from offset 8 to offset 24.
    tKWSTRETCHMARKERS set{};
    set.paramA = 25;
    set.paramB = 10;
    set.stretchMode = 3;
    set.sensitivity = 40;
    set.gridResolution = 2;
    ASSERT_EQ(Stretch_AddBeatPoint(&set, 1000, 1.5f), S_OK);
    // The marker list is created by hand as an array of whole StretchMarker elements. Both it and
    // the beat list stay the test's to free, through Stretch_FreeMarkerLists at the end.
    KwList_CreateExZ(&set.markers, sizeof(StretchMarker), 0, 16, KWLIST_ANYTHREAD | KWLIST_ARRAY, 0, 0, 0);
    const StretchMarker marker{44100, 2, -5, 7};
    LoopList_Append(set.markers, &marker);
    tKWLOOPCHUNK given{};
    given.flags = KWLOOP_ROOTNOTE | KWLOOP_KIND2;
    given.beats = 8;
    given.beatsPerMeasure = 3;
    given.beatUnit = 4;
    given.tempo = 96.5f;
    ASSERT_EQ(RenderMeta_SetLoopInfo(s.source, &given, &set), S_OK);
    ASSERT_EQ(loop->GetLoopChunk(&head), S_OK);
    // Compares every byte, so a field left at zero in the given head must come back as zero and
    // not be filled from the defaults served before.
    EXPECT_EQ(std::memcmp(&head, &given, sizeof head), 0);
    ASSERT_EQ(loop->GetStretchInfo(info), S_OK);
    const std::vector<BYTE> infoBytes(info, info + 28);
    for (const auto& [at, value] : std::vector<std::pair<size_t, uint32_t>>{
             {0, 28}, {4, 2}, {8, 25}, {12, 10}, {16, 3}, {20, 40}, {24, 2}})
        EXPECT_EQ(Le32(infoBytes, at), value) << at;
    ASSERT_EQ(loop->GetStretchStream(&st), S_OK);
    const std::vector<BYTE> b = StreamBytes(st);
    st->Release();
    // Two records of 32 bytes follow the header, at 12 and 44. Within a record the kind is at +0,
    // the position at +8, the second position at +16 and the extra value at +24.
    ASSERT_EQ(b.size(), 12u + 2 * 32u);
    EXPECT_EQ(Le32(b, 8), 2u);
    uint32_t strength = 0;
    const float f = 1.5f;
    // Copies the bit pattern instead of converting the number: 1.5f must appear as 0x3FC00000, not
    // as 1 or 2.
    std::memcpy(&strength, &f, 4);
    EXPECT_EQ(Le32(b, 12), 2u);       // a beat
    EXPECT_EQ(Le32(b, 20), 1000u);    // its position
    EXPECT_EQ(Le32(b, 36), strength);  // its strength as extra
    EXPECT_EQ(Le32(b, 44), 7u);       // the marker's kind
    EXPECT_EQ(Le32(b, 52), 44100u);   // its position
    EXPECT_EQ(Le32(b, 60), 0xFFFFFFFBu);  // its second position, sign-extended
    EXPECT_EQ(Le32(b, 64), 0xFFFFFFFFu);
    Stretch_FreeMarkerLists(&set);
    loop->Release();
}

// Stands in for the message box: it adds one to the counter passed as hook data and answers OK at
// once, so no test waits for a user.
int CountBox(void* data, HWND, const char*, const char*, unsigned) {
    ++*static_cast<int*>(data);
    return IDOK;
}

class RecordedMetadata : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        Prefs_SetDefaults(Prefs_Get());
        // A fatal failure inside Start would return only from Start; the wrapper makes SetUp stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(io.Start());
        dir = kwtest::MakeTempDir("recmeta");
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        KwMsgBoxSetAppData(nullptr, nullptr, "recmeta");
        ASSERT_EQ(KwMsgBoxSetHook(CountBox, &boxes), 1);
    }
    // Runs even when SetUp skipped or failed, so the project may still be null. Background work
    // has to be idle before the project goes, and the pool and the media I/O are taken down after
    // it.
    void TearDown() override {
        KwMsgBoxSetHook(nullptr, nullptr);
        BgOps_WaitUntilIdle();
        if (p) Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        io.Stop();
    }
    tKWMEDIA* Open(const std::string& name) {
        const std::string path = dir + "/" + name;
        // Expectations are used here because ASSERT cannot return from a function with a result;
        // on failure the pointer can stay null, so the caller has to check it.
        EXPECT_TRUE(kwtest::SoxMake(path, "-n -r 8000 -c 1 -b 16", "synth 1 sine 300"));
        tKWMEDIA* m = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &m, 0, nullptr), S_OK);
        return m;
    }
    mediatest::MediaIO io{"recmetaplugins"};
    std::string dir;
    tKWPROJECT* p = nullptr;
    int boxes = 0;
};

TEST_F(RecordedMetadata, TheMarkersGoIntoTheFileAndTheMediaOpensAgain) {
    tKWMEDIA* m = Open("take.wav");
    ASSERT_NE(m, nullptr);
    // Checked before writing, so the 2 found afterwards can only come from the given list; the
    // region counts as one cue point, like the plain marker.
    EXPECT_EQ(mediatest::CuePoints(m->fileName), -1);
    Markers given;
    given.Add(2500000, 0, false, "downbeat");
    given.Add(5000000, 2500000, true, "chorus");
    ASSERT_EQ(Media_WriteRecordedMetadata(m, given.list), S_OK);
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(mediatest::CuePoints(m->fileName), 2);
    EXPECT_FALSE(m->flags & KWMEDIA_OFFLINE);
    const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(Media_IsStreamOffline(s));
}

TEST_F(RecordedMetadata, AFormatThatCannotTakeThemIsReportedAndTheMediaOpensAgain) {
    const std::string path = dir + "/take.aiff";
    ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 8000 -c 1 -b 16", "synth 1 sine 300"));
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &m, 0, nullptr), S_OK);
    Markers given;
    given.Add(2500000, 0, false, "downbeat");
    EXPECT_TRUE(FAILED(Media_WriteRecordedMetadata(m, given.list)));
    EXPECT_EQ(boxes, 1);
    // The failed write must leave the media as usable as a successful one does: neither it nor its
    // audio stream may stay offline.
    EXPECT_FALSE(m->flags & KWMEDIA_OFFLINE);
    EXPECT_FALSE(Media_IsStreamOffline(Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO)));
}

}  // namespace
