// The track host's interface: both IIDs answer one table that reaches the host, the entries
// without operations give their fixed answers, and the operations new to the table: the now
// position from preview time, stopping a playing preview, the owning track's mute, media and
// online state, the window and filter that go to every reader first, and the kernel's plug-in
// host closed.
#include <gtest/gtest.h>

#include <cstring>

#include "app/midi/midisched.h"
#include "app/midi/miditrackhostif.h"
#include "app/midi/tests/midihost.h"
#include "app/project/media/media.h"
#include "app/project/model/modeltypes.h"

namespace {

using miditest::Host;

// An IID outside the four that are answered, so the last case of the first test takes the
// E_NOINTERFACE path.
const GUID kOther = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

// Compares the reference count before, during and after each query: a host answer must add exactly
// one reference, and the release through the table must bring the count back to where it began.
TEST(MidiTrackHostInterface, BothIidsAnswerOneTableThatReachesTheHost) {
    Host h;
    const ULONG refs = h->head.refs;
    struct Case {
        const char* what;
        const GUID* iid;
        HRESULT result;
        // True where the answer must be the host's own interface record. The kernel's plug-in host
        // also gives S_OK, but it is another object with its own references.
        bool isHost;
    };
    const Case cases[] = {
        {"IUnknown", &IID_IUnknown, S_OK, true},
        {"the track host", &IID_IKwMidiTrackHost, S_OK, true},
        {"the host site", &IID_IKwMidiHostSite, S_OK, true},
        {"the kernel's plug-in host", &IID_IOMPSHost, S_OK, false},
        {"anything else", &kOther, E_NOINTERFACE, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Starts at a value that is neither null nor a real pointer, so a failed query that forgot
        // to clear the result would show.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(MidiTrackHost_QueryInterface(h.h, *k.iid, &out), k.result);
        if (k.isHost) {
            ASSERT_EQ(out, &h->iface);
            EXPECT_EQ(h->head.refs, refs + 1);
            auto* i = static_cast<IKwMidiTrackHost*>(out);
            EXPECT_EQ(MidiTrackHost_FromInterface(i), h.h);
            // Table calls take the host stored in the interface record as their first argument,
            // not the record itself. The release returns the remaining count.
            EXPECT_EQ(i->ops->release(i->host), refs);
        } else if (k.result == S_OK) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out, static_cast<void*>(h->plugins->kernel));
            // A successful query hands over a reference, which is given back through the object's
            // own IUnknown because this pointer doesn't lead to the host's table.
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    // Through the table: the key set and read, the port read.
    IKwMidiTrackHost* i = &h->iface;
    EXPECT_EQ(i->ops->setKey(i->host, 4), S_OK);
    EXPECT_EQ(i->ops->getKey(i->host), 4);
    EXPECT_EQ(i->ops->getPort(i->host), -1);
    // No entry of the table was left out.
    const auto* entries = reinterpret_cast<void* const*>(&g_midiTrackHostOps);
    // Reads the table as a plain array of pointers, which holds only while it consists of
    // pointer-sized entries. The index is printed to identify an empty one.
    for (size_t n = 0; n < sizeof g_midiTrackHostOps / sizeof(void*); ++n) EXPECT_NE(entries[n], nullptr) << n;
}

TEST(MidiTrackHostInterface, EntriesWithoutOperationsGiveTheirFixedAnswers) {
    Host h;
    const tKWMIDITRACKHOSTOPS& t = g_midiTrackHostOps;
    MidiTrackHost* x = h.h;
    int info = 0;
    struct Case {
        const char* what;
        HRESULT got, want;
    };
    // Nonzero at the start, so the check after the loop proves that unused11 writes a zero
    // although it returns S_FALSE.
    DWORD word = 7;
    // The table calls run while this array is being built, in the order listed; the loop below
    // only compares results already taken.
    const Case cases[] = {
        {"object request without its record", t.unused18(x, nullptr, 2, nullptr, nullptr, 0), E_POINTER},
        {"object request of a track", t.unused18(x, nullptr, 1, &info, nullptr, 0), E_NOTIMPL},
        {"object request of an event", t.unused19(x, nullptr, 3, &info, nullptr, 0), E_NOTIMPL},
        {"object request of another type", t.unused19(x, nullptr, 7, &info, nullptr, 0), E_FAIL},
        {"the entry without a result", t.unused11(x, &word), S_FALSE},
        {"two arguments", t.unused4(x, nullptr, nullptr), E_NOTIMPL},
        {"no effect", t.unused9(x), S_OK},
        {"no effect, 1", t.unused106(x, nullptr), S_FALSE},
    };
    for (const Case& k : cases) EXPECT_EQ(k.got, k.want) << k.what;
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(t.unused74(x), 0.0);
}

TEST(MidiTrackHostInterface, NowTimeBecomesTicksAtThePreviewTempo) {
    Host h;
    // No project: 120 BPM, 24,576 ticks a half second.
    struct Case {
        LONGLONG time, ticks;
    };
    // Times count 100 ns units, so ticks are time * 24576 / 5000000: 2500000 gives 12288. A time
    // of 1 is far below one tick and gives 0, and 20000000000, which is 2000 seconds, no longer
    // fits in 32 bits.
    for (const Case& k : {Case{0, 0}, Case{2500000, 12288}, Case{5000000, 24576}, Case{10000000, 49152},
                          Case{1, 0}, Case{20000000000, 98304000}}) {
        EXPECT_EQ(MidiTrackHost_SetNowTime(h.h, k.time), S_OK) << k.time;
        MidiPlugInNow now{};
        ASSERT_EQ(MidiHost_GetNow(h.h, &now), S_OK);
        EXPECT_EQ(now.position, k.ticks) << k.time;
        EXPECT_EQ(now.format, KWMIDIHOST_TIME_TICKS);
    }
    // Without the kernel's plug-in host the position stays.
    ASSERT_EQ(MidiTrackHost_CloseHost(h.h), S_OK);
    EXPECT_EQ(h->plugins->kernel, nullptr);
    EXPECT_EQ(MidiTrackHost_SetNowTime(h.h, 5000000), S_FALSE);
    MidiPlugInNow now{};
    MidiHost_GetNow(h.h, &now);
    // Still the position of the loop's last case; had the refused call taken effect, it would be
    // 24576.
    EXPECT_EQ(now.position, 98304000);
    void* out = nullptr;
    EXPECT_EQ(MidiTrackHost_QueryInterface(h.h, IID_IOMPSHost, &out), E_NOINTERFACE);
}

TEST(MidiTrackHostInterface, StoppingAPlayingPreviewKeepsItsLoop) {
    Host h;
    MidiSeqData* seq = nullptr;
    ASSERT_EQ(MidiSeq_Create(&seq), S_OK);
    ASSERT_EQ(MidiTrackHost_SetSequence(h.h, seq), S_OK);
    // Gives up the test's own reference at once, so from here on the sequence lives by the
    // reference the host holds.
    MidiSeq_Release(seq);
    // An attached sequence alone doesn't count as playing: the engine names no preview host yet,
    // so there is nothing to stop.
    EXPECT_EQ(MidiTrackHost_StopPreviewIfPlaying(h.h), S_FALSE);
    const MidiPlugInLoop loop{0, 98304, 2};
    ASSERT_EQ(MidiHost_SetLoop(h.h, &loop), S_OK);
    ASSERT_EQ(MidiHost_SetPlayState(h.h, KWMIDIHOST_LOOPON), S_OK);
    h->engine->previewHost = h.h;  // what a started preview of the track leaves
    EXPECT_EQ(MidiTrackHost_StopPreviewIfPlaying(h.h), S_OK);
    EXPECT_EQ(h->engine->previewHost, nullptr);
    DWORD state = 0;
    ASSERT_EQ(MidiHost_GetPlayState(h.h, &state), S_OK);
    EXPECT_EQ(state, KWMIDIHOST_LOOPON);
    // The first stop cleared the engine's preview host, so a repeated stop finds nothing playing
    // and reports S_FALSE instead of an error.
    EXPECT_EQ(MidiTrackHost_StopPreviewIfPlaying(h.h), S_FALSE);
}

TEST(MidiTrackHostInterface, TheOwningTracksMuteMediaAndOnlineState) {
    tKWMEDIA* media = nullptr;
    // One media object with a single MIDI stream serves all cases; each case rewrites its flags,
    // and it is destroyed only after the last host has let go of its track.
    ASSERT_EQ(Media_Create(nullptr, &media), S_OK);
    tKWMEDIASTREAM* stream = nullptr;
    ASSERT_EQ(Media_AddStream(media, KWSTREAM_MIDI, &stream), S_OK);
    // Online is 1 only for a track whose media is present and not offline. Mute is varied
    // independently, to show that it follows the track's flag even when there is no media.
    struct Case {
        const char* what;
        bool withTrack, withMedia, offline, muted;
        LONG online;
    };
    const Case cases[] = {
        {"no track", false, false, false, false, 0},
        {"a track without media", true, false, false, true, 0},
        {"offline media", true, true, true, false, 0},
        {"media there", true, true, false, true, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Host h;
        tKWTRACK track{};
        track.flags = k.muted ? KWTRACK_FLAG_MUTED : 0;
        track.media = k.withMedia ? media : nullptr;
        media->flags = k.offline ? KWMEDIA_OFFLINE : 0;
        ASSERT_EQ(MidiTrackHost_SetTrack(h.h, k.withTrack ? &track : nullptr), S_OK);
        EXPECT_EQ(h->head.mute, k.muted ? TRUE : FALSE);
        EXPECT_EQ(MidiTrackHost_IsOnline(h.h), k.online);
        // The query succeeds in all four cases, so a missing stream is told only by the null
        // written over this starting value.
        tKWMEDIASTREAM* found = reinterpret_cast<tKWMEDIASTREAM*>(1);
        EXPECT_EQ(MidiTrackHost_GetMediaStream(h.h, &found), S_OK);
        EXPECT_EQ(found, k.online ? stream : nullptr);
        // The track is declared after the host and is therefore destroyed first; detaching it here
        // keeps the host from ending with a pointer to a dead track.
        MidiTrackHost_SetTrack(h.h, nullptr);
    }
    Media_Destroy(media);
}

TEST(MidiTrackHostInterface, WindowAndFilterGoToEveryReaderFirst) {
    Host h;
    MidiFilterBlock block{};
    LONGLONG start = 0, length = 0;
    // Nothing to set without a sequence.
    EXPECT_EQ(MidiTrackHost_HasSequence(h.h), S_FALSE);
    EXPECT_EQ(MidiTrackHost_SetWindow(h.h, TRUE, 0, 98304), S_FALSE);
    EXPECT_EQ(MidiTrackHost_GetWindow(h.h, &start, &length), S_FALSE);
    EXPECT_EQ(MidiTrackHost_GetFilter(h.h, &block), S_FALSE);
    EXPECT_EQ(MidiTrackHost_GetLength(h.h), 0);
    EXPECT_EQ(h->stream.typeCode, KWTYPE_MEDIASTREAM);
    EXPECT_EQ(h->stream.iface, nullptr);

    MidiSeqData* seq = nullptr;
    ASSERT_EQ(MidiSeq_Create(&seq), S_OK);
    ASSERT_EQ(MidiTrackHost_SetSequence(h.h, seq), S_OK);
    EXPECT_EQ(MidiTrackHost_HasSequence(h.h), S_OK);
    // The media layer sees the sequence through the host's stream record.
    EXPECT_EQ(h->stream.type, KWSTREAM_MIDI);
    // The cast goes through IKwMidiSequence to name which IUnknown base is meant, since the
    // comparison is by address.
    EXPECT_EQ(h->stream.iface, static_cast<IUnknown*>(static_cast<IKwMidiSequence*>(seq)));
    IKwMidiFilterView* reader = nullptr;
    ASSERT_EQ(MidiTrackHost_CreateView(h.h, &reader), S_OK);
    // The concrete type is needed to look at the reader's own sequence and filter, apart from what
    // the host reports.
    auto* r = static_cast<MidiFilterView*>(reader);

    // Cleared so that the count after the window change belongs to that call alone.
    h->resync = 0;
    ASSERT_EQ(MidiTrackHost_SetWindow(h.h, TRUE, 24576, 49152), S_OK);
    EXPECT_EQ(h->resync.load(), 1u);
    ASSERT_EQ(MidiTrackHost_GetWindow(h.h, &start, &length), S_OK);
    EXPECT_EQ(start, 24576);
    EXPECT_EQ(length, 49152);
    // The length is that of the window, not its end: a window from 24576 over 49152 ticks ends at
    // 73728, yet 49152 is returned.
    EXPECT_EQ(MidiTrackHost_GetLength(h.h), 49152);
    LONGLONG readerStart = 0, readerLength = 0;
    // Asks the sequence the reader holds, which shows that the window reached it and not just the
    // host's sequence.
    ASSERT_EQ(r->sequence->GetWindow(&readerStart, &readerLength), S_OK);
    EXPECT_EQ(readerStart, 24576);
    EXPECT_EQ(readerLength, 49152);

    block.kinds = 0x5;
    block.channels = 0x00FF;
    ASSERT_EQ(MidiTrackHost_SetFilter(h.h, &block), S_OK);
    MidiFilterBlock back{};
    ASSERT_EQ(MidiTrackHost_GetFilter(h.h, &back), S_OK);
    // Compares whole blocks, so the fields left at zero must come back unchanged along with the
    // two set above.
    EXPECT_EQ(std::memcmp(&back, &block, sizeof block), 0);
    ASSERT_EQ(MidiFilterView_GetFilter(r, &back), S_OK);
    EXPECT_EQ(std::memcmp(&back, &block, sizeof block), 0);

    // With the readers inactive only the sequence takes a new block.
    h->readersActive = 0;
    MidiFilterBlock other = block;
    other.channels = 0x1;
    ASSERT_EQ(MidiTrackHost_SetFilter(h.h, &other), S_OK);
    ASSERT_EQ(MidiFilterView_GetFilter(r, &back), S_OK);
    // The reader keeps the earlier mask, 0x00FF, although the host accepted 0x1 with S_OK; success
    // therefore doesn't mean that the readers were updated.
    EXPECT_EQ(back.channels, 0x00FF);
    reader->Release();
    // Detached: the stream record lets the sequence go.
    EXPECT_EQ(MidiTrackHost_SetSequence(h.h, nullptr), S_FALSE);
    EXPECT_EQ(h->stream.iface, nullptr);
    // The test kept its own reference this time, so the sequence stays valid through the detach
    // and is given up last.
    MidiSeq_Release(seq);
}

}  // namespace
