// Wave output on the virtual device with the hand-advanced clock: the device list and
// capabilities, buffer flags and notifications in order, pre-roll, pause and restart,
// reset, underrun, positions (also past the 32-bit byte count), formats with the callers'
// fallbacks and refusals, busy devices, handle misuse; and the real-time clock's pace.
#include <algorithm>
#include <chrono>
#include <string>

#include "platform/sync.h"
#include "wave_test_util.h"

using namespace wavetest;

namespace {

// Time on the virtual output stands still until VirtualAudio_Advance moves it by a number of
// frames, which makes flags, positions and captured bytes exact. A test opens a stream into out_,
// passes buffers through Queue, advances, and then compares headers, the notes in log_ and the
// captured output. Configure has to run while no device is open, as it is refused otherwise.
// Whoever closes out_ sets it to null so that TearDown leaves it alone.
class WaveOut : public ::testing::Test {
protected:
    void Configure(const std::string& extra = "") {
        // Each call starts again from the defaults: in the format table, "channels=8" takes an
        // extensible format right after a row with "extensible=no".
        ASSERT_TRUE(VirtualAudio_Configure(("clock=manual;alsa=no;" + extra).c_str()));
    }
    void SetUp() override { Configure(); }
    void TearDown() override {
        if (out_) {
            // Queued buffers would make the close answer WAVERR_STILLPLAYING.
            waveOutReset(out_);
            EXPECT_EQ(waveOutClose(out_), MMSYSERR_NOERROR);
        }
        VirtualAudio_Configure("");
    }
    void OpenLogged(const WAVEFORMATEX& f) {
        // The open itself is reported through the callback, so the first note in the log is
        // WOM_OPEN and not a buffer.
        ASSERT_EQ(waveOutOpen(&out_, 0, &f, log_.Callback(), log_.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    }
    // Writing an unprepared header is refused, hence the fixed order. The device keeps using the
    // header and its data until it marks the buffer done, so b must not move or go away before
    // that.
    void Queue(Buffer& b) {
        ASSERT_EQ(waveOutPrepareHeader(out_, &b.header, sizeof b.header), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(out_, &b.header, sizeof b.header), MMSYSERR_NOERROR);
    }
    // A buffer of frames whose bytes count up from start (16-bit stereo: 4 bytes a frame).
    static Buffer Counting(size_t frames, BYTE start) {
        Buffer b(frames * 4);
        // The byte wraps after 255, so a long buffer repeats its pattern every 256 bytes, or 64
        // frames.
        for (size_t i = 0; i < b.data.size(); ++i) b.data[i] = BYTE(start + i);
        return b;
    }

    // Null when no stream is open, which is what TearDown tests.
    HWAVEOUT out_ = nullptr;
    // Used by the callback as long as out_ is open, up to and including the close.
    Log log_;
    const WAVEFORMATEX stereo16_ = Pcm(2, 44100, 16);
};

TEST_F(WaveOut, ListsTheVirtualDeviceWithStableCapabilities) {
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    WAVEOUTCAPSA caps{};
    ASSERT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Virtual Audio Device");
    EXPECT_EQ(caps.wChannels, 2);
    EXPECT_TRUE(caps.dwSupport & WAVECAPS_SAMPLEACCURATE);
    // Twenty bits: five rates, two widths and two channel counts.
    EXPECT_EQ(caps.dwFormats, 0x000FFFFFu);  // every rate, 8 and 16 bits, mono and stereo
    ASSERT_EQ(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Wave Mapper");
    // With one device listed, 0 is the only valid number besides the mapper.
    EXPECT_EQ(waveOutGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutGetDevCapsA(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);

    // Names are cut to 31 characters; the standard formats follow what the device takes.
    Configure("name=A virtual device with a name longer than allowed;formats=s16;rates=48000;channels=1");
    ASSERT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    // The 32-byte name field keeps one byte for the terminator, which leaves "A virtual device
    // with a name lo".
    EXPECT_EQ(std::string(caps.szPname), std::string("A virtual device with a name longer").substr(0, 31));
    // One rate, one width and one channel count leave a single bit set.
    EXPECT_EQ(caps.dwFormats, WAVE_FORMAT_48M16);
    EXPECT_EQ(caps.wChannels, 1);

    // A malformed configuration changes nothing.
    EXPECT_FALSE(VirtualAudio_Configure("channels=many"));
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
}

// Two buffers are followed from queueing to unpreparing. Advancing 99 frames and then 1 pins the
// moment of completion to the very last frame of the first buffer.
TEST_F(WaveOut, BufferFlagsAndNotificationsComeInOrder) {
    OpenLogged(stereo16_);
    Buffer a(400), b(400);  // 100 frames each
    Queue(a);
    Queue(b);
    EXPECT_EQ(a.header.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);

    VirtualAudio_Advance(99);
    EXPECT_EQ(a.header.dwFlags, WHDR_PREPARED | WHDR_INQUEUE) << "done before its last frame played";
    VirtualAudio_Advance(1);
    EXPECT_EQ(a.header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(b.header.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
    VirtualAudio_Advance(100);
    EXPECT_EQ(b.header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    // Both buffers together are 200 frames of 4 bytes.
    EXPECT_EQ(log_.positionSeen, 800u);
    EXPECT_TRUE(log_.othersGotIn) << "a callback ran with a layer lock held";

    ASSERT_EQ(waveOutUnprepareHeader(out_, &a.header, sizeof a.header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutUnprepareHeader(out_, &b.header, sizeof b.header), MMSYSERR_NOERROR);
    // Unpreparing takes away WHDR_PREPARED and leaves WHDR_DONE standing.
    EXPECT_EQ(a.header.dwFlags, WHDR_DONE);
    // The close comes before the log is read, so that its own note is among the four.
    ASSERT_EQ(waveOutClose(out_), MMSYSERR_NOERROR);
    out_ = nullptr;

    auto notes = log_.Take();
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0].msg, WOM_OPEN);
    EXPECT_EQ(notes[1].msg, WOM_DONE);
    EXPECT_EQ(notes[1].header, &a.header);
    EXPECT_EQ(notes[1].flagsSeen, WHDR_PREPARED | WHDR_DONE) << "flags must be written before the callback";
    EXPECT_EQ(notes[2].header, &b.header);
    EXPECT_EQ(notes[3].msg, WOM_CLOSE);
}

TEST_F(WaveOut, EventIsSetOnOpenEachDoneAndClose) {
    // The event resets itself when a wait succeeds, so each successful wait below stands for a new
    // signal and not for an old one.
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(waveOutOpen(&out_, WAVE_MAPPER, &stereo16_, reinterpret_cast<DWORD_PTR>(ev), 0, CALLBACK_EVENT),
              MMSYSERR_NOERROR);
    // A wait of 0 does not block: the signal has to be there when the open returns.
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0) << "open";
    // 40 bytes are 10 frames, so the buffer ends between the two advances below.
    Buffer a(40);
    Queue(a);
    VirtualAudio_Advance(9);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    VirtualAudio_Advance(1);
    EXPECT_TRUE(a.header.dwFlags & WHDR_DONE);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0) << "done";
    waveOutUnprepareHeader(out_, &a.header, sizeof a.header);
    ASSERT_EQ(waveOutClose(out_), MMSYSERR_NOERROR);
    out_ = nullptr;
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0) << "close";
    // The event can go only now, because closing the device still sets it.
    CloseHandle(ev);
}

// The timeline is 30 frames paused, 40 played, 20 paused, 60 played and 10 of underrun. The
// position counts the 100 played frames alone, while the capture holds all 160, with silence for
// the rest.
TEST_F(WaveOut, PreRollPauseAndRestartKeepTheAudioAndThePositionExact) {
    OpenLogged(stereo16_);
    // Pausing before the first write is what holds the buffer back; otherwise it would play at the
    // first advance.
    ASSERT_EQ(waveOutPause(out_), MMSYSERR_NOERROR);
    Buffer a = Counting(100, 1);
    Queue(a);
    VirtualAudio_Advance(30);  // pre-rolled: nothing plays, the position stands at 0
    EXPECT_EQ(PositionBytes(out_), 0u);
    EXPECT_TRUE(a.header.dwFlags & WHDR_INQUEUE);

    ASSERT_EQ(waveOutRestart(out_), MMSYSERR_NOERROR);
    VirtualAudio_Advance(40);
    // 40 frames of 4 bytes.
    EXPECT_EQ(PositionBytes(out_), 160u);
    ASSERT_EQ(waveOutPause(out_), MMSYSERR_NOERROR);
    VirtualAudio_Advance(20);
    EXPECT_EQ(PositionBytes(out_), 160u);
    ASSERT_EQ(waveOutRestart(out_), MMSYSERR_NOERROR);
    VirtualAudio_Advance(70);  // 60 frames finish the buffer, then 10 of underrun
    // The buffer's 400 bytes and not 440: the 10 frames of underrun do not count.
    EXPECT_EQ(PositionBytes(out_), 400u);
    EXPECT_TRUE(a.header.dwFlags & WHDR_DONE);

    // The capture is silence while paused and the buffer's bytes exactly, in order.
    std::vector<BYTE> expected(30 * 4, 0);
    // The pause fell after 160 bytes, so the buffer is split there with 20 frames of silence
    // between its parts.
    expected.insert(expected.end(), a.data.begin(), a.data.begin() + 160);
    expected.insert(expected.end(), 20 * 4, 0);
    expected.insert(expected.end(), a.data.begin() + 160, a.data.end());
    expected.insert(expected.end(), 10 * 4, 0);
    EXPECT_EQ(Capture(), expected);

    // Written buffers play at once on a device that was never paused.
    Buffer b = Counting(10, 7);
    Queue(b);
    VirtualAudio_Advance(10);
    EXPECT_TRUE(b.header.dwFlags & WHDR_DONE);
    // The position goes on from 400 by 10 frames of 4 bytes.
    EXPECT_EQ(PositionBytes(out_), 440u);
}

TEST_F(WaveOut, ResetReturnsEveryBufferAndStartsThePositionAgain) {
    OpenLogged(stereo16_);
    Buffer a(400), b(400), c(400);
    Queue(a);
    Queue(b);
    Queue(c);
    VirtualAudio_Advance(150);  // a done, b half played
    // Drops the notes for the open and for a, so that what is read after the reset comes from the
    // reset alone.
    log_.Take();
    EXPECT_EQ(waveOutUnprepareHeader(out_, &b.header, sizeof b.header), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(out_), WAVERR_STILLPLAYING);

    ASSERT_EQ(waveOutReset(out_), MMSYSERR_NOERROR);
    // The half-played buffer and the one that never started come back with the same flags.
    for (Buffer* x : {&b, &c}) EXPECT_EQ(x->header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    auto notes = log_.Take();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].header, &b.header);
    EXPECT_EQ(notes[1].header, &c.header);
    EXPECT_EQ(PositionBytes(out_), 0u);

    // The next buffer plays from its start and the position counts from 0.
    Buffer d = Counting(25, 3);
    Queue(d);
    // Exactly d's length, so the capture ends with d's last byte; a longer advance would put
    // silence behind it.
    VirtualAudio_Advance(25);
    EXPECT_EQ(PositionBytes(out_), 100u);
    std::vector<BYTE> cap = Capture();
    ASSERT_GE(cap.size(), 100u);
    // Only the last 100 bytes are compared, since audio from before the reset may stand ahead of
    // them.
    EXPECT_TRUE(std::equal(d.data.begin(), d.data.end(), cap.end() - 100));
}

// The device goes away: every queued buffer comes back done, buffers and positions are
// refused with MMSYSERR_NODRIVER, the stream still closes, and nothing opens again until
// the device is configured anew.
TEST_F(WaveOut, ADeviceThatVanishesReturnsItsBuffersAndRefusesTheRest) {
    OpenLogged(stereo16_);
    Buffer a(400), b(400);
    Queue(a);
    Queue(b);
    VirtualAudio_Advance(50);
    // Empties the log so that the two notes counted below are those for a and b.
    log_.Take();
    EXPECT_EQ(VirtualAudio_Vanish(), 1u);
    for (Buffer* x : {&a, &b}) EXPECT_EQ(x->header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(log_.Take().size(), 2u);
    // The header is done and still prepared, so the missing device is the only ground for refusing
    // it.
    EXPECT_EQ(waveOutWrite(out_, &a.header, sizeof a.header), MMSYSERR_NODRIVER);
    ULONGLONG bytes = 0;
    EXPECT_EQ(waveOutGetPosition64(out_, &bytes), MMSYSERR_NODRIVER);
    // Without a buffer the call answers how many bytes the capture holds, which makes it easy to
    // see whether an advance added some.
    const SIZE_T captured = VirtualAudio_ReadCapture(0, nullptr, 0);
    VirtualAudio_Advance(100);
    EXPECT_EQ(VirtualAudio_ReadCapture(0, nullptr, 0), captured) << "a device that is gone plays nothing";
    EXPECT_EQ(waveOutUnprepareHeader(out_, &a.header, sizeof a.header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutUnprepareHeader(out_, &b.header, sizeof b.header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out_), MMSYSERR_NOERROR);
    out_ = nullptr;
    HWAVEOUT again = nullptr;
    EXPECT_EQ(waveOutOpen(&again, 0, &stereo16_, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    // Possible only because the stream was closed above; a configuration is refused while a device
    // is open.
    Configure();
    ASSERT_EQ(waveOutOpen(&again, 0, &stereo16_, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(again), MMSYSERR_NOERROR);
}

// The capture is the last opened stream's alone: an older stream still playing adds
// nothing to it, and a new configuration starts without the old capture.
TEST_F(WaveOut, TheCaptureHoldsOnlyTheLastOpenedStreamsAudio) {
    OpenLogged(stereo16_);
    // The two streams' data start at different byte values, 1 and 77, so audio from the wrong
    // stream would show in the comparison.
    Buffer first = Counting(100, 1);
    Queue(first);
    HWAVEOUT second = nullptr;
    ASSERT_EQ(waveOutOpen(&second, 0, &stereo16_, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Buffer mine = Counting(100, 77);
    ASSERT_EQ(waveOutPrepareHeader(second, &mine.header, sizeof mine.header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(second, &mine.header, sizeof mine.header), MMSYSERR_NOERROR);
    Buffer more = Counting(150, 5);
    ASSERT_EQ(waveOutPrepareHeader(second, &more.header, sizeof more.header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(second, &more.header, sizeof more.header), MMSYSERR_NOERROR);
    // What is queued is the capturing stream's: 250 frames, 180 after 70 played.
    EXPECT_EQ(VirtualAudio_QueuedFrames(), 250);
    VirtualAudio_Advance(70);
    EXPECT_EQ(VirtualAudio_QueuedFrames(), 180);
    VirtualAudio_Advance(30);  // both streams have played 100 frames
    EXPECT_EQ(VirtualAudio_QueuedFrames(), 150);
    // Taken while the second stream is still open and before the resets, so that it covers exactly
    // the 100 frames advanced.
    const std::vector<BYTE> cap = Capture();
    waveOutReset(second);
    waveOutUnprepareHeader(second, &mine.header, sizeof mine.header);
    waveOutUnprepareHeader(second, &more.header, sizeof more.header);
    EXPECT_EQ(waveOutClose(second), MMSYSERR_NOERROR);
    // An open stream with an empty queue has 0 frames, so -1 tells the two apart.
    EXPECT_EQ(VirtualAudio_QueuedFrames(), -1) << "the capturing stream is closed";
    waveOutReset(out_);
    EXPECT_EQ(waveOutClose(out_), MMSYSERR_NOERROR);
    out_ = nullptr;
    // 100 frames of one stream; audio from both would make it longer or different.
    ASSERT_EQ(cap.size(), 400u);
    EXPECT_TRUE(std::equal(mine.data.begin(), mine.data.end(), cap.begin()));
    // Both streams are closed by now, as a new configuration requires.
    Configure();
    EXPECT_EQ(VirtualAudio_ReadCapture(0, nullptr, 0), 0u);
    WAVEFORMATEX f{};
    EXPECT_FALSE(VirtualAudio_CaptureFormat(&f));
}

TEST_F(WaveOut, UnderrunPlaysSilenceAndThePositionNeverGoesBack) {
    OpenLogged(stereo16_);
    Buffer a(400);
    Queue(a);
    VirtualAudio_Advance(300);
    // The buffer ends after 100 frames. The 200 frames of silence that follow leave the position
    // at 400.
    EXPECT_EQ(PositionBytes(out_), 400u);
    Buffer b(200);
    Queue(b);
    VirtualAudio_Advance(20);
    // 20 frames of the new buffer add 80 bytes to 400, with no jump for the gap.
    EXPECT_EQ(PositionBytes(out_), 480u);

    MMTIME t{};
    // The type is a request going in and the answer coming out, so it is set again before each
    // call.
    t.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(out_, &t, sizeof t), MMSYSERR_NOERROR);
    // 480 bytes at 4 bytes a frame; the sample count is per channel.
    EXPECT_EQ(t.u.sample, 120u);
    t.wType = TIME_BYTES;
    ASSERT_EQ(waveOutGetPosition(out_, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.u.cb, 480u);
    t.wType = TIME_SMPTE;  // not offered: answered in bytes
    ASSERT_EQ(waveOutGetPosition(out_, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.wType, TIME_BYTES);
    EXPECT_EQ(t.u.cb, 480u);
    // A structure size one byte short is refused.
    EXPECT_EQ(waveOutGetPosition(out_, &t, sizeof t - 1), MMSYSERR_INVALPARAM);
}

TEST_F(WaveOut, SixtyFourBitPositionKeepsCountingWhereTheOldOneWraps) {
    // More than 4 GiB passes through the device here, and nothing below reads the output.
    Configure("output=none");
    const WAVEFORMATEX f = Pcm(2, 48000, 32, WAVE_FORMAT_IEEE_FLOAT);  // 8 bytes a frame
    OpenLogged(f);
    // 2^22 frames of 8 bytes are 2^25 bytes, or 33554432.
    const size_t frames = size_t(1) << 22;  // 32 MB a pass
    Buffer a(frames * 8);
    ASSERT_EQ(waveOutPrepareHeader(out_, &a.header, sizeof a.header), MMSYSERR_NOERROR);
    // 128 passes make exactly 2^32 bytes, where a 32-bit count is back at 0; one more leaves it at
    // 33554432.
    const int passes = 129;  // a little past 4 GiB
    for (int i = 0; i < passes; ++i) {
        // The header is prepared once and written again each time. That works because the pass
        // before has ended with it done, which the check below makes sure of.
        ASSERT_EQ(waveOutWrite(out_, &a.header, sizeof a.header), MMSYSERR_NOERROR);
        VirtualAudio_Advance(DWORD(frames));
        ASSERT_TRUE(a.header.dwFlags & WHDR_DONE);
    }
    const ULONGLONG total = ULONGLONG(passes) * frames * 8;
    EXPECT_EQ(PositionBytes(out_), total);
    MMTIME t{};
    t.wType = TIME_BYTES;
    ASSERT_EQ(waveOutGetPosition(out_, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.u.cb, DWORD(total)) << "the 32-bit count wraps, as callers expect of it";
}

// One row of the format table: how the device is set up, what is asked of it and the answer that
// both query and open must give.
struct FormatCase {
    const char* device;  // the virtual device's configuration
    WAVEFORMATEXTENSIBLE format;
    MMRESULT expected;
};

TEST_F(WaveOut, FormatsAreTakenOrRefusedAsTheDeviceSays) {
    // Valid bits count as well as container size: a device with s16 and s32 takes plain 32-bit
    // samples but refuses 24 valid bits in 32. The last rows ask for things that an unrestricted
    // device refuses too, such as 12-bit samples or more valid bits than the container holds.
    const FormatCase cases[] = {
        {"", Wide(Pcm(2, 44100, 8)), MMSYSERR_NOERROR},
        {"", Wide(Pcm(2, 44100, 24)), MMSYSERR_NOERROR},
        {"", Wide(Pcm(2, 96000, 32)), MMSYSERR_NOERROR},
        {"", Wide(Pcm(2, 48000, 32, WAVE_FORMAT_IEEE_FLOAT)), MMSYSERR_NOERROR},
        {"", Extensible(2, 48000, 32, 24), MMSYSERR_NOERROR},
        {"", Extensible(2, 48000, 24, 24), MMSYSERR_NOERROR},
        {"", Extensible(2, 48000, 32, 32, true), MMSYSERR_NOERROR},
        {"formats=s16,s32", Extensible(2, 48000, 24, 24), WAVERR_BADFORMAT},
        {"formats=s16,s32", Wide(Pcm(2, 48000, 24)), WAVERR_BADFORMAT},
        {"formats=s16,s32", Wide(Pcm(2, 48000, 32)), MMSYSERR_NOERROR},
        {"formats=s16,s32", Extensible(2, 48000, 32, 24), WAVERR_BADFORMAT},
        {"formats=s16", Wide(Pcm(2, 48000, 32, WAVE_FORMAT_IEEE_FLOAT)), WAVERR_BADFORMAT},
        {"extensible=no", Extensible(2, 44100, 16, 16), WAVERR_BADFORMAT},
        {"extensible=no", Wide(Pcm(2, 44100, 16)), MMSYSERR_NOERROR},
        {"channels=2", Wide(Pcm(6, 44100, 16)), WAVERR_BADFORMAT},
        {"channels=8", Extensible(6, 44100, 16, 16), MMSYSERR_NOERROR},
        {"rates=44100", Wide(Pcm(2, 48000, 16)), WAVERR_BADFORMAT},
        {"", Wide(Pcm(2, 44100, 12)), WAVERR_BADFORMAT},
        {"", Wide(Pcm(2, 44100, 64, WAVE_FORMAT_IEEE_FLOAT)), WAVERR_BADFORMAT},
        {"", Wide(Pcm(2, 44100, 16, 0x0055)), WAVERR_BADFORMAT},
        {"", Extensible(2, 44100, 16, 24), WAVERR_BADFORMAT},
    };
    for (const auto& c : cases) {
        Configure(c.device);
        SCOPED_TRACE(std::string(c.device) + " tag " + std::to_string(c.format.Format.wFormatTag) + " bits " +
                     std::to_string(c.format.Format.wBitsPerSample));
        // A query opens nothing, so it needs no place for a handle.
        EXPECT_EQ(waveOutOpen(nullptr, 0, &c.format.Format, 0, 0, WAVE_FORMAT_QUERY), c.expected);
        HWAVEOUT h = nullptr;
        MMRESULT r = waveOutOpen(&h, 0, &c.format.Format, 0, 0, CALLBACK_NULL);
        EXPECT_EQ(r, c.expected) << "open must answer as the query did";
        if (r == MMSYSERR_NOERROR) {
            // Closing here also lets the next row configure the device again.
            EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        }
    }

    // A block align that does not match the samples is refused, not guessed at.
    WAVEFORMATEX odd = Pcm(2, 44100, 16);
    // Two channels of 16 bits need 4 bytes a frame.
    odd.nBlockAlign = 3;
    EXPECT_EQ(waveOutOpen(nullptr, 0, &odd, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    EXPECT_EQ(waveOutOpen(nullptr, 0, nullptr, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_INVALPARAM);
}

// The samples are treated as plain bytes: whatever goes in must come out in the capture, with no
// conversion, even where the bytes make no sensible float.
TEST_F(WaveOut, TwentyFourBitAndFloatSamplesReachTheDeviceUnchanged) {
    for (const auto& f : {Wide(Pcm(2, 48000, 24)), Extensible(2, 48000, 32, 24),
                          Wide(Pcm(2, 48000, 32, WAVE_FORMAT_IEEE_FLOAT))}) {
        SCOPED_TRACE(f.Format.wBitsPerSample);
        HWAVEOUT h = nullptr;
        ASSERT_EQ(waveOutOpen(&h, 0, &f.Format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        Buffer a(size_t(f.Format.nBlockAlign) * 64);
        // The steps of 7 run through all 256 byte values before repeating (1, 8, 15 and so on), so
        // shifted, swapped or dropped bytes would show.
        for (size_t i = 0; i < a.data.size(); ++i) a.data[i] = BYTE(i * 7 + 1);
        ASSERT_EQ(waveOutPrepareHeader(h, &a.header, sizeof a.header), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &a.header, sizeof a.header), MMSYSERR_NOERROR);
        VirtualAudio_Advance(64);
        EXPECT_TRUE(a.header.dwFlags & WHDR_DONE);
        // Equal in length too: the capture begins anew with each opened stream, and the advance
        // matches the 64 frames written.
        EXPECT_EQ(Capture(), a.data);
        WAVEFORMATEX captured{};
        ASSERT_TRUE(VirtualAudio_CaptureFormat(&captured));
        // For 24 valid bits in 32 this is the container's size, 32.
        EXPECT_EQ(captured.wBitsPerSample, f.Format.wBitsPerSample);
        EXPECT_EQ(captured.nBlockAlign, f.Format.nBlockAlign);
        waveOutUnprepareHeader(h, &a.header, sizeof a.header);
        ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    }
}

TEST_F(WaveOut, BusyDeviceAnswersAllocatedOnOpenOnly) {
    Configure("busy=out");
    // The query asks only about the format, so a busy device still says yes.
    EXPECT_EQ(waveOutOpen(nullptr, 0, &stereo16_, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(&h, 0, &stereo16_, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(h, nullptr);
    HWAVEIN in = nullptr;
    // Only the output side was made busy.
    EXPECT_EQ(waveInOpen(&in, 0, &stereo16_, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, MisuseIsRefusedWithTheDocumentedCodes) {
    OpenLogged(stereo16_);
    Buffer a(40);
    EXPECT_EQ(waveOutWrite(out_, &a.header, sizeof a.header), WAVERR_UNPREPARED);
    ASSERT_EQ(waveOutPrepareHeader(out_, &a.header, sizeof a.header), MMSYSERR_NOERROR);
    // The header is already prepared, but its size is one byte short and that is what gets
    // reported.
    EXPECT_EQ(waveOutPrepareHeader(out_, &a.header, sizeof a.header - 1), MMSYSERR_INVALPARAM);
    ASSERT_EQ(waveOutWrite(out_, &a.header, sizeof a.header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(out_, &a.header, sizeof a.header), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutWrite(nullptr, &a.header, sizeof a.header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInStart(reinterpret_cast<HWAVEIN>(out_)), MMSYSERR_INVALHANDLE) << "an output handle is no input";
    // The failed open is handed the address of the live handle and must leave it as it was,
    // because the lines below go on using it.
    EXPECT_EQ(waveOutOpen(&out_, 5, &stereo16_, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutOpen(nullptr, 0, &stereo16_, 0, 0, CALLBACK_WINDOW), MMSYSERR_NOTSUPPORTED);
    EXPECT_FALSE(VirtualAudio_Configure("")) << "the device list must not change under an open device";

    // Hands a back, so that b is the only buffer queued below.
    waveOutReset(out_);

    // A buffer its owner shrinks while it plays ends there; nothing past it is read.
    Buffer b(400);
    Queue(b);
    VirtualAudio_Advance(50);
    // 50 frames have played 200 bytes, so the new length is already behind the play position. The
    // buffer has to end instead of running on to its old length.
    b.header.dwBufferLength = 100;
    VirtualAudio_Advance(200);
    EXPECT_EQ(b.header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);

    ASSERT_EQ(waveOutClose(out_), MMSYSERR_NOERROR);
    // The handle keeps its old value on purpose, to show that a closed one is refused; only then
    // is it cleared for TearDown.
    EXPECT_EQ(waveOutClose(out_), MMSYSERR_INVALHANDLE);
    out_ = nullptr;
}

TEST(WaveOutRealTime, TwoSecondsOfAudioTakeAtLeastTwoSeconds) {
    ASSERT_TRUE(VirtualAudio_Configure("clock=realtime;alsa=no;output=none"));
    const WAVEFORMATEX f = Pcm(2, 44100, 16);
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, 0, &f, reinterpret_cast<DWORD_PTR>(ev), 0, CALLBACK_EVENT), MMSYSERR_NOERROR);
    // Two seconds at 44100 * 4 bytes each, 352800 bytes.
    Buffer a(size_t(f.nAvgBytesPerSec) * 2);
    ASSERT_EQ(waveOutPrepareHeader(out, &a.header, sizeof a.header), MMSYSERR_NOERROR);
    // Read before the write, so the measured time covers the whole playback.
    auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(waveOutWrite(out, &a.header, sizeof a.header), MMSYSERR_NOERROR);
    // The open has already set the event, so the first wait can return at once; the loop therefore
    // goes by the flag and not by the signal. 600 waits of 100 ms bound it at a minute.
    for (int i = 0; i < 600 && !(FlagsOf(a.header) & WHDR_DONE); ++i) WaitForSingleObject(ev, 100);
    auto elapsed = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(FlagsOf(a.header) & WHDR_DONE);
    // There is no upper limit, since a loaded machine may finish late.
    EXPECT_GE(elapsed, std::chrono::seconds(2));
    waveOutUnprepareHeader(out, &a.header, sizeof a.header);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    CloseHandle(ev);
    VirtualAudio_Configure("");
}

TEST(WaveOutRealTime, ClosingWhileTheClockRunsLosesNoBufferAndNeverHangs) {
    ASSERT_TRUE(VirtualAudio_Configure("clock=realtime;alsa=no;output=none"));
    const WAVEFORMATEX f = Pcm(2, 48000, 16);
    // Even rounds reset at once, odd ones sleep 1 to 19 ms first, so the reset meets the queue at
    // different stages.
    for (int round = 0; round < 20; ++round) {
        // Declared before the stream is opened and alive until after the close, because the
        // callback writes into it.
        Log log;
        HWAVEOUT out = nullptr;
        ASSERT_EQ(waveOutOpen(&out, 0, &f, log.Callback(), log.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
        std::vector<std::unique_ptr<Buffer>> buffers;
        for (int i = 0; i < 4; ++i) {
            // 48 frames last 1 ms at this rate, so the four buffers take 1 to 4 ms and 10 in all.
            // Each is allocated on its own so that its header stays in place while the vector
            // grows.
            buffers.push_back(std::make_unique<Buffer>(size_t(f.nBlockAlign) * 48 * (i + 1)));
            WAVEHDR& h = buffers.back()->header;
            ASSERT_EQ(waveOutPrepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(out, &h, sizeof h), MMSYSERR_NOERROR);
        }
        if (round % 2) Sleep(DWORD(round));  // let some buffers finish on the clock's thread
        ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
        for (auto& b : buffers) {
            // Whether the clock or the reset finished a buffer, it must be done and out of the
            // queue by now.
            EXPECT_EQ(b->header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
            EXPECT_EQ(waveOutUnprepareHeader(out, &b->header, sizeof b->header), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
        auto notes = log.Take();
        // A buffer reported twice, or not at all, would change the count.
        ASSERT_EQ(notes.size(), 6u) << "open, one done per buffer, close";
        EXPECT_EQ(notes.front().msg, WOM_OPEN);
        EXPECT_EQ(notes.back().msg, WOM_CLOSE);
        for (size_t i = 1; i < 5; ++i) EXPECT_EQ(notes[i].header, &buffers[i - 1]->header) << "in queue order";
    }
    VirtualAudio_Configure("");
}

}  // namespace
