// The bus render stream: reading the mix as a stream gives what the device would have played,
// in the stream's own format, up to the stream's length; a read whose destination could not
// be written reports nothing read.
#include <gtest/gtest.h>

#include <cstdint>

#include "kernel/engine/renderstream.h"
#include "kernel/engine/tests/enginerig.h"
#include "platform/realtime.h"
#include "testing/rtalloc.h"

namespace {

// A 16-bit sample takes two bytes, so the sizes follow from the channel count: stereo gives a
// block of 4 bytes and 176400 bytes a second.
WAVEFORMATEX Pcm16(WORD channels) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = 16;
    f.nBlockAlign = WORD(2 * channels);
    f.nAvgBytesPerSec = f.nBlockAlign * 44100;
    return f;
}

// A mixer prepared for rendering with its play path open.
struct RenderRig : EngineRig {
    // The steps depend on each other: the client's weight is set before anything renders, the
    // buses are prepared, and the play path is opened last. A read with that path closed is
    // refused with E_UNEXPECTED.
    explicit RenderRig(int outputs = 1, LONG channels = 2, LONG type = MIXERTYPE_STEREO)
        : EngineRig(outputs, 256, channels, 0, type) {
        // At weight 1 the client's signal reaches the mix unscaled, so the tests can compare
        // samples for equality.
        client.weights[Master()] = 1.0f;
        WAVEFORMATEX f = TestFloatFormat(2);
        // The mask has every bit set, so no bus is left out whatever its number. No callback is
        // passed, and the rig's own client goes on supplying the audio the tests look for.
        EXPECT_EQ(mixer->PrepareRendering(nullptr, &f, nullptr, 0xFFFFFFFF), S_OK);
        EXPECT_EQ(mixer->IsRenderingPrepared(), S_OK);
        EXPECT_EQ(mixer->OpenPlay(0), S_OK);
    }
    // A derived destructor runs before its base's, so the mixer is still there when the
    // preparation is undone. The tests release their streams before the rig leaves scope.
    ~RenderRig() { mixer->UnprepareRendering(); }
    // Start and length are given in frames and converted to the mixer's time here. The caller owns
    // the returned stream and must release it. The client value 77 is what the first test reads
    // back.
    IKwReadAudioStream* Stream(const WAVEFORMATEX& format, LONGLONG start, LONGLONG frames,
                               DWORD flags = KWRENDERSTREAM_SEEK, ULONG bus = 0) {
        IKwReadAudioStream* s = nullptr;
        EXPECT_EQ(mixer->CreateBusRenderStream(&s, bus, flags, SamplesToTime(start), SamplesToTime(frames), &format,
                                               77),
                  S_OK);
        return s;
    }
};

// Reads the whole stream in pieces of the given sizes, in turn.
std::vector<float> ReadAll(IKwReadAudioStream* s, std::initializer_list<DWORD> pieces) {
    std::vector<float> all;
    ULONGLONG at = 0;
    for (size_t i = 0;; ++i) {
        // The sizes repeat in turn: with four pieces the fifth read asks for the first size again.
        const DWORD want = *(pieces.begin() + i % pieces.size());
        // Two floats a frame, so this helper suits stereo float streams only.
        std::vector<float> buffer(size_t(want) * 2);
        DWORD got = 0;
        const HRESULT hr = s->ReadFrames(at, want, buffer.data(), DWORD(buffer.size() * sizeof(float)), &got);
        // The end of the stream is S_FALSE with nothing read. A real failure also leaves the loop,
        // but fails the test on the way out.
        if (hr != S_OK) {
            EXPECT_EQ(hr, S_FALSE);
            EXPECT_EQ(got, 0u);
            return all;
        }
        all.insert(all.end(), buffer.begin(), buffer.begin() + got * 2);
        // Moves on by what was delivered, not by what was asked, because the last piece may be cut
        // short. With 5120 frames, 1000 and 777 leave 3343 for the read of 4096, and the read of
        // 13 then finds the end.
        at += got;
    }
}

TEST(RenderStream, AFileRenderEqualsTheRealTimePlayBitForBit) {
    // The loop covers 1500 to 2499. Play from 1000 reaches its end after 1500 frames and then
    // wraps every 1000, so the 5120 compared frames hold four wraps.
    const _tag_looppoint loop = TestLoop(1500, 1000);
    constexpr LONGLONG kFrames = 5120;
    std::vector<float> heard;
    {
        EngineRig live;
        live.client.weights[live.Master()] = 1.0f;
        // The same offset is set on the render rig below; the two runs match only if their clients
        // produce the same signal.
        live.client.offset = 0.25f;
        WAVEFORMATEX f = TestFloatFormat(2);
        ASSERT_EQ(live.mixer->PreparePlay(&TestClient::Callback, &f, &live.client), S_OK);
        _tag_looppoint l = loop;
        live.mixer->SetLoopPoints(0, &l);
        ASSERT_EQ(live.mixer->OpenPlay(SamplesToTime(1000)), S_OK);
        ASSERT_EQ(live.mixer->CuePlay(SamplesToTime(1000)), S_OK);
        ASSERT_EQ(live.mixer->StartPlay(SamplesToTime(1000)), S_OK);
        heard = live.Pull(256, int(kFrames / 256));
        live.mixer->PlayStop();
    }
    RenderRig rig;
    rig.client.offset = 0.25f;
    _tag_looppoint l = loop;
    rig.mixer->SetLoopPoints(0, &l);
    IKwReadAudioStream* s = rig.Stream(TestFloatFormat(2), 1000, kFrames);
    // Piece sizes that differ from the device's 256-frame pulls show that the result does not
    // depend on where a read begins or ends.
    const std::vector<float> rendered = ReadAll(s, {1000, 777, 4096, 13});
    ASSERT_EQ(rendered.size(), size_t(kFrames) * 2);
    for (size_t i = 0; i < rendered.size(); ++i)
        ASSERT_EQ(rendered[i], heard[i]) << "frame " << i / 2;
    LONGLONG value = 0;
    EXPECT_EQ(KwRenderStream_GetClientValue(s, &value), S_OK);
    EXPECT_EQ(value, 77);
    s->Release();
}

// A render's reads run where nothing may allocate: the block the outputs fill comes from the
// preparation. A read longer than that block renders the same frames as short reads do.
TEST(RenderStream, ReadsAllocateNothingAndALongReadEqualsShortOnes) {
    constexpr LONGLONG kFrames = 70000;  // more than one prepared block
    std::vector<float> pieces;
    {
        RenderRig rig;
        rig.client.offset = 0.25f;
        IKwReadAudioStream* s = rig.Stream(TestFloatFormat(2), 0, kFrames);
        std::vector<float> buffer(size_t(kFrames) * 2);
        DWORD got = 0;
        // The stream's own scratch is sized by its first read.
        ASSERT_EQ(s->ReadFrames(0, 4096, buffer.data(), DWORD(buffer.size() * sizeof(float)), &got), S_OK);
        const long long before = kwtest::RealTimeAllocations();
        {
            // Only the three reads at 4096, 8192 and 12288 run under the mark. Each starts where
            // the one before stopped, and the buffer was allocated earlier, so the count can rise
            // only through the reads.
            KwRealTimeScope mark;
            for (ULONGLONG at = 4096; at < 4 * 4096; at += 4096)
                ASSERT_EQ(s->ReadFrames(at, 4096, buffer.data(), DWORD(buffer.size() * sizeof(float)), &got), S_OK);
        }
        EXPECT_EQ(kwtest::RealTimeAllocations(), before) << "a read allocated";
        s->Release();
    }
    {
        RenderRig rig;
        rig.client.offset = 0.25f;
        IKwReadAudioStream* s = rig.Stream(TestFloatFormat(2), 0, kFrames);
        pieces = ReadAll(s, {1000, 4096, 333});
        s->Release();
    }
    // A fresh rig with the same offset starts from the same state as the one read in pieces, which
    // makes the two results comparable sample by sample.
    RenderRig rig;
    rig.client.offset = 0.25f;
    IKwReadAudioStream* s = rig.Stream(TestFloatFormat(2), 0, kFrames);
    std::vector<float> whole(size_t(kFrames) * 2);
    DWORD got = 0;
    ASSERT_EQ(s->ReadFrames(0, DWORD(kFrames), whole.data(), DWORD(whole.size() * sizeof(float)), &got), S_OK);
    ASSERT_EQ(got, DWORD(kFrames));
    ASSERT_EQ(pieces.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(whole[i], pieces[i]) << "frame " << i / 2;
    s->Release();
}

TEST(RenderStream, ReadsStopAtTheStreamsLength) {
    RenderRig rig;
    IKwReadAudioStream* s = rig.Stream(TestFloatFormat(2), 0, 44100);
    ULONGLONG length = 0;
    s->GetLength(&length);
    EXPECT_EQ(length, 44100u);
    std::vector<float> buffer(4096 * 2);
    DWORD got = 0;
    const DWORD bytes = DWORD(buffer.size() * sizeof(float));
    ASSERT_EQ(s->ReadFrames(0, 16, buffer.data(), bytes, &got), S_OK);  // seeks the mixer to the start
    // Only 1100 frames lie between 43000 and the end at 44100, so a request for 4096 is shortened
    // and still succeeds. A read starting exactly at 44100 gets S_FALSE.
    ASSERT_EQ(s->ReadFrames(43000, 4096, buffer.data(), bytes, &got), S_OK);
    EXPECT_EQ(got, 1100u);
    EXPECT_EQ(s->ReadFrames(44100, 4096, buffer.data(), bytes, &got), S_FALSE);
    EXPECT_EQ(got, 0u);
    // A buffer too small for one frame is refused, not overrun.
    EXPECT_EQ(s->ReadFrames(0, 16, buffer.data(), 7, &got), E_INVALIDARG);
    EXPECT_EQ(got, 0u);
    s->Release();
}

TEST(RenderStream, AStreamInAnotherFormatGetsTheMixConverted) {
    RenderRig rig;
    rig.client.weights[rig.Master()] = 1.0f / 32768.0f;  // whole 16-bit steps
    IKwReadAudioStream* s = rig.Stream(Pcm16(2), 0, 4096);
    // The fill value is 21845, far above the 1 to 512 expected here, so a sample the read left
    // unwritten would show.
    std::vector<int16_t> buffer(512 * 2, 0x5555);
    DWORD got = 0;
    ASSERT_EQ(s->ReadFrames(0, 512, buffer.data(), DWORD(buffer.size() * 2), &got), S_OK);
    ASSERT_EQ(got, 512u);
    for (DWORD i = 0; i < got; ++i) {
        EXPECT_EQ(buffer[i * 2], int16_t(i + 1)) << i;
        EXPECT_EQ(buffer[i * 2 + 1], int16_t(i + 1)) << i;  // the half-step offset rounds away
    }
    s->Release();
}

// Bits 0x1 and 0x4 pick the left mix channel, 0x2 and 0x8 the right one. Each case gets its own
// rig, so no play position carries over from the case before.
TEST(RenderStream, AMonoStreamTakesTheChannelItsMaskNames) {
    struct Case {
        DWORD flags;
        float channel;  // the mix channel the stream carries
    };
    for (const Case& c : {Case{0x1, 0.0f}, Case{0x2, 1.0f}, Case{0x4, 0.0f}, Case{0x8, 1.0f}}) {
        RenderRig rig;
        WAVEFORMATEX mono = TestFloatFormat(1);
        IKwReadAudioStream* s = rig.Stream(mono, 100, 256, KWRENDERSTREAM_SEEK | c.flags);
        std::vector<float> buffer(256, -1.0f);
        DWORD got = 0;
        ASSERT_EQ(s->ReadFrames(0, 256, buffer.data(), DWORD(buffer.size() * 4), &got), S_OK);
        ASSERT_EQ(got, 256u);
        // The stream's frame 0 is mixer position 100, so frame i must hold the signal of position
        // 100 + i.
        for (DWORD i = 0; i < got; ++i) ASSERT_EQ(buffer[i], TestSignal(100 + i, int(c.channel), 1.0f)) << c.flags;
        s->Release();
    }
    // The mixer's channels as they are: the two folded into one.
    RenderRig rig;
    // With KWRENDERSTREAM_AS_IS no channel is picked: each mono sample is half the sum of left and
    // right.
    IKwReadAudioStream* s = rig.Stream(TestFloatFormat(1), 0, 64, KWRENDERSTREAM_SEEK | KWRENDERSTREAM_AS_IS);
    std::vector<float> buffer(64);
    DWORD got = 0;
    ASSERT_EQ(s->ReadFrames(0, 64, buffer.data(), DWORD(buffer.size() * 4), &got), S_OK);
    for (DWORD i = 0; i < got; ++i) EXPECT_EQ(buffer[i], (TestSignal(i, 0, 1) + TestSignal(i, 1, 1)) / 2);
    s->Release();
}

TEST(RenderStream, AReadThatCannotWriteItsFormatReportsNothingRead) {
    RenderRig rig;
    WAVEFORMATEX odd = Pcm16(2);
    // The block size stays at 4 bytes, so the stream can still be created and the failure comes
    // from the read itself.
    odd.wFormatTag = 0x55;  // a compressed format no kernel writes
    IKwReadAudioStream* s = rig.Stream(odd, 0, 1024);
    std::vector<BYTE> buffer(1024 * 4, 0xAB);
    // A nonzero start value proves that the failing read sets the count to 0 rather than leaving
    // it alone.
    DWORD got = 12345;
    EXPECT_TRUE(FAILED(s->ReadFrames(0, 256, buffer.data(), DWORD(buffer.size()), &got)));
    EXPECT_EQ(got, 0u);
    s->Release();
}

TEST(RenderStream, RefusalsAtCreationAndRead) {
    {
        // A surround mixer renders its mix only.
        RenderRig rig(2, 4, MIXERTYPE_SURROUND);
        IKwReadAudioStream* s = nullptr;
        const WAVEFORMATEX f = TestFloatFormat(2);
        // Bus 0 is refused on this mixer and the stream pointer stays null; the mix is asked for
        // with bus 0xFFFFFFFF.
        EXPECT_EQ(rig.mixer->CreateBusRenderStream(&s, 0, 0, 0, 1000, &f, 0), E_UNEXPECTED);
        EXPECT_EQ(s, nullptr);
        WAVEFORMATEX none = f;
        none.nBlockAlign = 0;
        // The bus is the accepted one here, so the zero block size alone accounts for
        // E_INVALIDARG.
        EXPECT_EQ(rig.mixer->CreateBusRenderStream(&s, 0xFFFFFFFFu, 0, 0, 1000, &none, 0), E_INVALIDARG);
    }
    // No output with its play path open.
    RenderRig rig;
    // Closing the play path does not stop a stream from being created; the refusal comes at the
    // read, which also clears the count.
    rig.mixer->ClosePlay();
    IKwReadAudioStream* s = rig.Stream(TestFloatFormat(2), 0, 1000, 0);
    std::vector<float> buffer(64 * 2);
    DWORD got = 1;
    EXPECT_EQ(s->ReadFrames(0, 64, buffer.data(), DWORD(buffer.size() * 4), &got), E_UNEXPECTED);
    EXPECT_EQ(got, 0u);
    s->Release();
}

TEST(RenderStream, ASurroundMixerRendersTheOutputsOfTheMastersChannelPairs) {
    // Two outputs carry the four channels as two stereo pairs, and the stream has to join them
    // again into frames of four.
    RenderRig rig(2, 4, MIXERTYPE_SURROUND);
    WAVEFORMATEX quad = TestFloatFormat(4);
    IKwReadAudioStream* s = nullptr;
    ASSERT_EQ(rig.mixer->CreateBusRenderStream(&s, 0xFFFFFFFFu, KWRENDERSTREAM_SEEK | 0xF, SamplesToTime(200),
                                               SamplesToTime(512), &quad, 0),
              S_OK);
    std::vector<float> buffer(512 * 4);
    DWORD got = 0;
    ASSERT_EQ(s->ReadFrames(0, 512, buffer.data(), DWORD(buffer.size() * 4), &got), S_OK);
    ASSERT_EQ(got, 512u);
    // Starting at 200, the 512 frames are positions 200 to 711, with all four channels compared in
    // each.
    EXPECT_EQ(buffer, Expected(Range(200, 712), 1.0f, 4));
    s->Release();
}

}  // namespace
