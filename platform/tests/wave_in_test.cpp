// Wave input on the virtual device with the hand-advanced clock: a known signal recorded
// sample by sample in several formats, buffers returned in order, partial buffers on stop
// and reset, positions; input played from WAV files (also damaged ones), and output
// captured to a WAV file that an independent tool reads.
#include <cstdio>
#include <fstream>
#include <string>

#include "testing/testenv.h"
#include "testing/tools.h"
#include "wave_test_util.h"

using namespace wavetest;

namespace {

// Each test runs against a virtual input whose time moves only through VirtualAudio_Advance, so
// frame counts are exact. The path is Configure, Open, Add for each buffer, waveInStart and then
// Advance, which fills the queued buffers in order and reports them to log_. Configuring comes
// before opening. A test that closes the device itself sets in_ back to null, or TearDown would
// close it a second time.
class WaveIn : public ::testing::Test {
protected:
    void Configure(const std::string& extra) {
        // The settings are joined into one string, for instance "clock=manual;alsa=no;input=ramp".
        ASSERT_TRUE(VirtualAudio_Configure(("clock=manual;alsa=no;" + extra).c_str()));
    }
    void SetUp() override { Configure("input=ramp"); }
    void TearDown() override {
        if (in_) {
            // Close is refused while buffers are queued, so reset hands them back first.
            waveInReset(in_);
            EXPECT_EQ(waveInClose(in_), MMSYSERR_NOERROR);
        }
        VirtualAudio_Configure("");
    }
    void Open(const WAVEFORMATEX& f) {
        ASSERT_EQ(waveInOpen(&in_, 0, &f, log_.Callback(), log_.Instance(), CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    }
    // Preparing comes first, and the buffer must stay alive until the device has returned it,
    // because the queue works on this very header.
    void Add(Buffer& b) {
        ASSERT_EQ(waveInPrepareHeader(in_, &b.header, sizeof b.header), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(in_, &b.header, sizeof b.header), MMSYSERR_NOERROR);
    }

    // Null means nothing is open, which TearDown relies on.
    HWAVEIN in_ = nullptr;
    // The open device calls back into this log, so it has to outlive in_; TearDown closes the
    // device before the members go.
    Log log_;
};

// The index counts samples, not frames: in stereo, frame n holds samples 2n and 2n + 1. The low
// byte comes first and the cast restores the sign, so bytes 0x38 0xFF give 0xFF38, which is -200.
int16_t Sample16(const Buffer& b, size_t i) {
    return int16_t(b.data[2 * i] | b.data[2 * i + 1] << 8);
}

TEST_F(WaveIn, RecordsTheRampSampleExactlyAndReturnsBuffersInOrder) {
    Open(Pcm(2, 44100, 16));
    // At 4 bytes a frame, 400 bytes are 100 frames or 200 samples.
    Buffer a(400), b(400), c(400);
    Add(a);
    Add(b);
    Add(c);
    VirtualAudio_Advance(500);  // not started: nothing is recorded
    EXPECT_EQ(PositionBytes(in_), 0u);
    EXPECT_EQ(a.header.dwBytesRecorded, 0u);

    ASSERT_EQ(waveInStart(in_), MMSYSERR_NOERROR);
    VirtualAudio_Advance(99);
    EXPECT_EQ(a.header.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
    VirtualAudio_Advance(151);  // 250 frames: a and b full, c half
    EXPECT_EQ(a.header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(b.header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(c.header.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
    EXPECT_EQ(a.header.dwBytesRecorded, 400u);
    // 99 + 151 = 250 frames of 4 bytes.
    EXPECT_EQ(PositionBytes(in_), 1000u);
    for (size_t i = 0; i < 200; ++i) {
        ASSERT_EQ(Sample16(a, i), Ramp(i)) << i;
        // The second buffer goes on at sample 200, so nothing is lost or repeated where one buffer
        // ends and the next begins.
        ASSERT_EQ(Sample16(b, i), Ramp(200 + i)) << i;
    }

    // Stop returns the partial buffer with what it holds; the position stays.
    ASSERT_EQ(waveInStop(in_), MMSYSERR_NOERROR);
    EXPECT_EQ(c.header.dwFlags, WHDR_PREPARED | WHDR_DONE);
    // The 50 frames left after a and b make 200 bytes.
    EXPECT_EQ(c.header.dwBytesRecorded, 200u);
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(Sample16(c, i), Ramp(400 + i));
    EXPECT_EQ(PositionBytes(in_), 1000u);

    auto notes = log_.Take();
    // One note for the open and one for each of the three buffers; starting and stopping add none.
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0].msg, WIM_OPEN);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(notes[i].msg, WIM_DATA);
        EXPECT_EQ(notes[i].flagsSeen, WHDR_PREPARED | WHDR_DONE);
    }
    EXPECT_EQ(notes[1].header, &a.header);
    EXPECT_EQ(notes[2].header, &b.header);
    EXPECT_EQ(notes[3].header, &c.header);
    EXPECT_TRUE(log_.othersGotIn) << "a callback ran with a layer lock held";

    // Recording goes on where the source stood; reset returns buffers and zeroes the position.
    Add(a);
    // Both headers are still prepared from their first use, and preparing them again is accepted.
    Add(b);
    ASSERT_EQ(waveInStart(in_), MMSYSERR_NOERROR);
    VirtualAudio_Advance(10);
    // 250 stereo frames used up samples 0 to 499. Stopping did not rewind the source.
    EXPECT_EQ(Sample16(a, 0), Ramp(500));
    ASSERT_EQ(waveInReset(in_), MMSYSERR_NOERROR);
    EXPECT_EQ(a.header.dwBytesRecorded, 40u);
    EXPECT_EQ(b.header.dwFlags, WHDR_PREPARED | WHDR_DONE) << "an empty buffer comes back too";
    // The same header said 400 after its first use, so the count must be cleared even when nothing
    // was recorded.
    EXPECT_EQ(b.header.dwBytesRecorded, 0u);
    EXPECT_EQ(PositionBytes(in_), 0u);
    EXPECT_EQ(waveInUnprepareHeader(in_, &a.header, sizeof a.header), MMSYSERR_NOERROR);
}

TEST_F(WaveIn, QueuedBuffersKeepTheDeviceFromClosing) {
    Open(Pcm(2, 44100, 16));
    Buffer a(400);
    Add(a);
    EXPECT_EQ(waveInUnprepareHeader(in_, &a.header, sizeof a.header), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInClose(in_), WAVERR_STILLPLAYING);
    // A header already in the queue cannot be added a second time.
    EXPECT_EQ(waveInAddBuffer(in_, &a.header, sizeof a.header), WAVERR_STILLPLAYING);

    // A buffer its owner shrinks while it records ends there; nothing past it is written.
    ASSERT_EQ(waveInStart(in_), MMSYSERR_NOERROR);
    VirtualAudio_Advance(50);
    // 50 frames have already put 200 bytes into the buffer, so the new length lies below the fill
    // level. The buffer is returned at the next advance, and its count stays at 200 instead of
    // dropping to 100.
    a.header.dwBufferLength = 100;
    VirtualAudio_Advance(200);
    EXPECT_EQ(a.header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(a.header.dwBytesRecorded, 200u);
}

TEST_F(WaveIn, RampArrivesExactlyInEveryWidth) {
    struct Case {
        WAVEFORMATEXTENSIBLE format;
        // Turns a 16-bit ramp value into the integer expected at this width.
        int32_t (*expect)(int16_t);
    };
    // Eight-bit samples are unsigned around 128, wider ones carry the ramp in their top 16 bits. A
    // ramp value of 256 becomes 129 in 8 bits, 65536 in 24 and 16777216 in 32. With 24 valid bits
    // in a 32-bit container the value sits at the top too.
    const Case cases[] = {
        {Wide(Pcm(2, 48000, 8)), [](int16_t v) { return int32_t((v >> 8) + 128); }},
        {Wide(Pcm(2, 48000, 24)), [](int16_t v) { return int32_t(v) << 8; }},
        {Extensible(2, 48000, 32, 24), [](int16_t v) { return int32_t(v) << 16; }},
        {Wide(Pcm(2, 48000, 32)), [](int16_t v) { return int32_t(v) << 16; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.Format.wBitsPerSample);
        Open(c.format.Format);
        const size_t bytesPer = c.format.Format.wBitsPerSample / 8;
        Buffer a(size_t(c.format.Format.nBlockAlign) * 20000);  // past the ramp's wrap at 32768
        Add(a);
        ASSERT_EQ(waveInStart(in_), MMSYSERR_NOERROR);
        VirtualAudio_Advance(20000);
        ASSERT_TRUE(a.header.dwFlags & WHDR_DONE);
        for (size_t i = 0; i < 40000; ++i) {
            const BYTE* p = a.data.data() + i * bytesPer;
            int32_t got = 0;
            if (bytesPer == 1) got = p[0];
            // The three bytes go into the top of a 32-bit word, and the shift back down extends
            // the sign: 00 FF FF becomes 0xFFFF0000 and then -256.
            if (bytesPer == 3) got = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            if (bytesPer == 4) got = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
            // Every case expects the ramp from sample 0, since a newly opened stream starts the
            // source afresh, unlike a stop and restart.
            ASSERT_EQ(got, c.expect(Ramp(i))) << "sample " << i;
        }
        waveInUnprepareHeader(in_, &a.header, sizeof a.header);
        ASSERT_EQ(waveInClose(in_), MMSYSERR_NOERROR);
        in_ = nullptr;
    }

    // Float carries the ramp as value / 32768.
    Open(Pcm(1, 48000, 32, WAVE_FORMAT_IEEE_FLOAT));
    Buffer f(4 * 100);
    Add(f);
    ASSERT_EQ(waveInStart(in_), MMSYSERR_NOERROR);
    VirtualAudio_Advance(100);
    for (size_t i = 0; i < 100; ++i) {
        float v;
        std::memcpy(&v, f.data.data() + 4 * i, 4);
        // Exact comparison holds because a 16-bit integer divided by a power of two fits a float
        // without rounding.
        ASSERT_EQ(v, float(Ramp(i)) / 32768.0f);
    }
}

// A WAV file written byte by byte, independent of the layer's writer.
void WriteWav(const std::string& path, WORD channels, const std::vector<int16_t>& samples, uint32_t claimedData = 0) {
    std::ofstream o(path, std::ios::binary);
    // The bytes go out in the host's order, while WAV numbers are little-endian, so the host has
    // to be little-endian.
    auto u32 = [&](uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
    uint32_t data = uint32_t(samples.size() * 2);
    o.write("RIFF", 4);
    // The size counts what follows the first 8 bytes: 4 for "WAVE", 24 for the format chunk, 8 for
    // the data header, then the samples. Six mono samples give 36 + 12 = 48.
    u32(36 + data);
    o.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(channels);
    u32(44100);
    u32(44100 * channels * 2);
    u16(WORD(channels * 2));
    u16(16);
    o.write("data", 4);
    // A nonzero claim alters this field alone; the RIFF size and the samples written stay true.
    u32(claimedData ? claimedData : data);
    o.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(data));
}

TEST_F(WaveIn, PlaysAWavFileIntoTheRecording) {
    const std::string path = kwtest::MakeTempDir("wavein") + "/mono.wav";
    std::vector<int16_t> mono{100, -200, 300, -400, 32767, -32768};
    WriteWav(path, 1, mono);
    Configure("input=file:" + path);
    Open(Pcm(2, 44100, 16));
    Buffer a(4 * 8);  // two frames past the file's end
    Add(a);
    ASSERT_EQ(waveInStart(in_), MMSYSERR_NOERROR);
    VirtualAudio_Advance(8);
    ASSERT_TRUE(a.header.dwFlags & WHDR_DONE);
    for (size_t i = 0; i < 8; ++i) {
        // Frames 6 and 7 lie past the six samples and must be silence.
        int16_t expect = i < mono.size() ? mono[i] : 0;  // a mono file feeds every channel
        EXPECT_EQ(Sample16(a, 2 * i), expect) << i;
        EXPECT_EQ(Sample16(a, 2 * i + 1), expect) << i;
    }
}

TEST_F(WaveIn, DamagedInputFilesFailTheOpenCleanly) {
    const std::string dir = kwtest::MakeTempDir("wavebad");
    const std::string cut = dir + "/cut.wav", hdr = dir + "/header.wav", missing = dir + "/none.wav";
    WriteWav(cut, 2, {1, 2, 3, 4}, 0x7FFFFFF0);  // data size far beyond the file: what is there plays
    {
        std::ofstream o(hdr, std::ios::binary);
        // The length is given because the text contains zero bytes, which would end it early.
        o.write("RIFF\x10\0\0\0WAVEfmt \xff\xff\xff\x7f", 20);  // a format chunk larger than the file
    }
    Configure("input=file:" + cut);
    Open(Pcm(2, 44100, 16));
    Buffer a(16);
    Add(a);
    ASSERT_EQ(waveInStart(in_), MMSYSERR_NOERROR);
    VirtualAudio_Advance(4);
    // The last of the four samples in the file arrives in spite of the false size.
    EXPECT_EQ(Sample16(a, 3), 4);
    waveInReset(in_);
    ASSERT_EQ(waveInClose(in_), MMSYSERR_NOERROR);
    in_ = nullptr;
    for (const std::string& bad : {hdr, missing}) {
        Configure("input=file:" + bad);
        HWAVEIN h = nullptr;
        WAVEFORMATEX f = Pcm(2, 44100, 16);
        // Configuring with a bad file succeeds; the refusal comes at the open, which leaves the
        // handle null.
        EXPECT_EQ(waveInOpen(&h, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_ERROR) << bad;
        EXPECT_EQ(h, nullptr);
    }
}

TEST_F(WaveIn, OutputCapturedToAWavFileReadsBackElsewhere) {
    const std::string path = kwtest::MakeTempDir("waveout") + "/played.wav";
    Configure("output=file:" + path);
    WAVEFORMATEX f = Pcm(2, 44100, 16);
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Buffer a(4 * 441);
    for (size_t i = 0; i < a.data.size(); ++i) a.data[i] = BYTE(i);
    ASSERT_EQ(waveOutPrepareHeader(out, &a.header, sizeof a.header), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &a.header, sizeof a.header), MMSYSERR_NOERROR);
    VirtualAudio_Advance(441);
    waveOutUnprepareHeader(out, &a.header, sizeof a.header);
    ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);

    // The file is read after the device is closed. It must hold a 44-byte header and 441 * 4 =
    // 1764 bytes of samples, 1808 in all.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 44u + a.data.size());
    EXPECT_EQ(std::memcmp(file.data() + 44, a.data.data(), a.data.size()), 0);
    if (!kwtest::HaveTool("soxi")) GTEST_SKIP() << "soxi is not installed; the file was checked byte by byte only";
    // The tool counts samples per channel, hence 441 and not 882.
    EXPECT_EQ(kwtest::ToolOutput("soxi -s " + kwtest::Quote(path)), "441");
    EXPECT_EQ(kwtest::ToolOutput("soxi -r " + kwtest::Quote(path)), "44100");
}

}  // namespace
