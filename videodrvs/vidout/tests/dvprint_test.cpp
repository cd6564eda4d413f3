// Print to tape on the virtual DV deck, checked with the outside tools (ffprobe, ffmpeg), and
// the deck's transport: AV/C replies, busy retries, cueing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/dshowgraph.h"
#include "platform/mmreg.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "videodrvs/vidout/dvdevice.h"
#include "videodrvs/vidout/tests/vidouttest.h"

namespace {

using vidouttest::ReadAll;

// An audio source over samples made by the test.
class TestAudio final : public IKwDVAudioSource {
public:
    TestAudio(const WAVEFORMATEX& format, std::vector<BYTE> data) : format_(format), data_(std::move(data)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // The tests keep this object on the stack, so dropping a reference only counts and never
    // deletes.
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
    HRESULT STDMETHODCALLTYPE GetFormat(void* format, int size) override {
        // Copies the shorter of the two sizes, so a caller's smaller buffer gets the front of the
        // structure and is not overrun.
        std::memcpy(format, &format_, std::min<size_t>(size_t(size), sizeof format_));
        return S_OK;
    }
    // Position and count are in stereo sample frames, not bytes. With 4-byte frames over the
    // 192,192-byte ramp, position 48000 and count 1602 start at byte 192000, where 192 bytes are
    // left, so 48 frames are copied. At or past the end the call still returns S_OK, with zero
    // copied.
    HRESULT STDMETHODCALLTYPE Read(LONGLONG position, int count, void* buffer, int* copied) override {
        const size_t from = size_t(position) * format_.nBlockAlign;
        size_t bytes = size_t(count) * format_.nBlockAlign;
        if (from >= data_.size()) bytes = 0;
        else if (from + bytes > data_.size()) bytes = data_.size() - from;
        if (bytes) std::memcpy(buffer, data_.data() + from, bytes);
        *copied = int(bytes / format_.nBlockAlign);
        return S_OK;
    }
    // Starts at one for the test's own reference and is public so that Print can check that the
    // device gave back every other one.
    ULONG refs_ = 1;

private:
    WAVEFORMATEX format_;
    std::vector<BYTE> data_;
};

WAVEFORMATEX Format(WORD tag, WORD bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = 2;
    f.nSamplesPerSec = 48000;
    f.wBitsPerSample = bits;
    // Bytes per stereo frame: 4 for 16 bits, 6 for 24, 8 for float, and 3 for the 12-bit format
    // the refusal test uses.
    f.nBlockAlign = WORD(2 * bits / 8);
    f.nAvgBytesPerSec = 48000u * f.nBlockAlign;
    return f;
}

// 48,048 stereo frames of a 16-bit ramp: left k mod 32768, right its negative (never the
// format's error code 0x8000).
std::vector<short> Ramp() {
    // 48,048 is the audio of exactly 30 video frames: 30 * 1001/30000 s at 48 kHz. A change to the
    // number of printed frames has to change this too.
    std::vector<short> r(2 * 48048);
    for (size_t k = 0; k < 48048; ++k) {
        // The step is 7 per frame, so the ramp wraps early: k = 4681 gives 32767 and k = 4682
        // gives 6.
        r[2 * k] = short(k * 7 % 32768);
        r[2 * k + 1] = short(-int(k * 7 % 32768));
    }
    return r;
}

// Writes the ramp as interleaved little-endian bytes in the wanted width. Each widened value must
// lead back to the same 16-bit sample, because the tests compare the decoded tape with the plain
// 16-bit bytes.
std::vector<BYTE> Widen(const std::vector<short>& r, WORD bits, bool isFloat) {
    std::vector<BYTE> out;
    for (short s : r) {
        if (isFloat) {
            // Dividing by a power of two is exact in a float, so multiplying by 32768 restores the
            // sample without rounding.
            const float v = float(s) / 32768.0f;
            BYTE b[4];
            std::memcpy(b, &v, 4);
            out.insert(out.end(), b, b + 4);
        } else if (bits == 24) {
            // For s = -7 the value is -1702, or FFF95A in 24 bits, whose upper 16 bits are -7
            // again. Since 5A is less than half of 256, rounding to nearest gives the same sample
            // as dropping the byte.
            const int v = int(s) * 256 + 0x5A;  // low byte: below 16-bit resolution
            out.push_back(BYTE(v));
            out.push_back(BYTE(v >> 8));
            out.push_back(BYTE(v >> 16));
        } else {
            out.push_back(BYTE(s));
            out.push_back(BYTE(unsigned(s) >> 8));
        }
    }
    return out;
}

// Eight colour bars, bottom-up 24-bit.
std::vector<BYTE> Bars() {
    static const BYTE kBars[8][3] = {{192, 192, 192}, {0, 192, 192}, {192, 192, 0}, {0, 192, 0},
                                     {192, 0, 192},   {0, 0, 192},   {192, 0, 0},   {0, 0, 0}};
    // Each bar is 720 / 8 = 90 pixels wide, and all rows are alike, so the row order does not
    // affect the picture. The bytes of a pixel are blue, green, red.
    std::vector<BYTE> px(size_t(720) * 480 * 3);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 720; ++x) std::memcpy(&px[(size_t(y) * 720 + x) * 3], kBars[x / 90], 3);
    return px;
}

// Each test calls Configure itself, since the deck's options differ between tests. Configure sets
// up the virtual deck before it creates the device, and TearDown releases the device before it
// resets the deck.
class DvPrintTest : public vidouttest::ComTest {
protected:
    // The extra options are appended as they are, so they must begin with a semicolon. The device
    // pointer is overwritten without a release, so a test that calls this again must release the
    // old device first. A failed ASSERT leaves only this helper, not the calling test.
    void Configure(const std::string& extra) {
        dir_ = kwtest::MakeTempDir("dvprint");
        out_ = dir_ + "/out.dv";
        ASSERT_TRUE(VirtualDV_Configure(("output=file:" + out_ + ";clock=realtime" + extra).c_str()));
        dev_ = new CKwDVOutDevice();
        ASSERT_EQ(dev_->Init(), S_OK);
    }
    void TearDown() override {
        if (dev_) dev_->Release();
        VirtualDV_Configure("");
        ComTest::TearDown();
    }
    // Prints 30 frames of bars with the source's audio; returns the deck's file.
    std::vector<BYTE> Print(const WAVEFORMATEX& format, const std::vector<BYTE>& samples) {
        const SIZE size{720, 480};
        KwDVPrintDesc desc{0, 0, 0, 2, 0, 0, 10.0 / 11.0};
        EXPECT_EQ(dev_->PreparePrint(&size, &desc), S_OK);
        std::vector<BYTE> bars = Bars();
        const BITMAPINFOHEADER rgb{40, 720, 480, 1, 24, BI_RGB, DWORD(bars.size()), 0, 0, 0, 0};
        int frame = -1, audio = -1;
        EXPECT_EQ(dev_->AddFrame(&rgb, bars.data(), int(bars.size()), &frame), S_OK);
        // Lives on the stack, so the print has to drop its reference before this method returns.
        TestAudio source(format, samples);
        EXPECT_EQ(dev_->AddAudioSource(&source, &audio), S_OK);
        EXPECT_EQ(dev_->StartPrint(FALSE), S_OK);
        // The same picture is printed each time; only the audio moves on. The loop stops at the
        // first failure so that one fault is not reported thirty times.
        for (int i = 0; i < 30; ++i) {
            const HRESULT hr = dev_->PrintFrame(frame, audio);
            EXPECT_EQ(hr, S_OK) << i;
            if (hr != S_OK) break;
        }
        EXPECT_EQ(dev_->FramesPrinted(), 30);
        // PrintFrame can return before the deck has received the frame, so this polls for up to
        // 4000 * 5 ms = 20 s before the device is closed.
        for (int i = 0; i < 4000 && VirtualDV_FramesReceived() < 30; ++i) Sleep(5);
        EXPECT_EQ(VirtualDV_FramesReceived(), 30);
        dev_->Close();
        // Null arguments end the print, which is what releases the audio source checked next.
        EXPECT_EQ(dev_->PreparePrint(nullptr, nullptr), S_OK);
        EXPECT_EQ(source.refs_, 1u);  // the print let go of its source
        return ReadAll(out_);
    }
    std::string dir_, out_;
    CKwDVOutDevice* dev_ = nullptr;
};

TEST_F(DvPrintTest, PrintedFramesDecodeWithTheirAudioByOutsideTools) {
    Configure("");
    const std::vector<short> ramp = Ramp();
    const std::vector<BYTE> pcm = Widen(ramp, 16, false);
    const std::vector<BYTE> dv = Print(Format(WAVE_FORMAT_PCM, 16), pcm);
    // 30 frames of 120,000 bytes each.
    ASSERT_EQ(dv.size(), 3600000u);
    // Error output is merged in, so a message from ffprobe shows up in the printed text when a
    // check below fails.
    const std::string probe = kwtest::ToolOutput(
        "ffprobe -v error -show_entries stream=codec_name,width,height,r_frame_rate,sample_rate,channels "
        "-of compact " + kwtest::Quote(out_) + " 2>&1");
    std::printf("%s", probe.c_str());
    EXPECT_NE(probe.find("codec_name=dvvideo|width=720|height=480|r_frame_rate=30000/1001"), std::string::npos);
    EXPECT_NE(probe.find("codec_name=pcm_s16le|sample_rate=48000|channels=2"), std::string::npos);
    const std::string raw = dir_ + "/audio.raw";
    kwtest::ToolOutput("ffmpeg -v error -y -i " + kwtest::Quote(out_) + " -f s16le " + kwtest::Quote(raw));
    const std::vector<BYTE> decoded = ReadAll(raw);
    // 48,048 stereo frames of 4 bytes, the whole ramp with nothing lost or padded.
    ASSERT_EQ(decoded.size(), 192192u);
    EXPECT_TRUE(std::memcmp(decoded.data(), pcm.data(), decoded.size()) == 0);

    // The tape's time code as a reader takes it from a file's first frame: drop-frame counting
    // from zero, and the same file from a later frame on starts at that frame's code.
    const struct {
        int from;
        const char* code;
    } codes[] = {{0, "00:00:00;00"}, {17, "00:00:00;17"}, {29, "00:00:00;29"}};
    for (const auto& c : codes) {
        const std::string part = dir_ + "/from" + std::to_string(c.from) + ".dv";
        {
            // The inner block closes the stream, so the part is fully written before ffprobe opens
            // it.
            std::ofstream o(part, std::ios::binary);
            // Cuts on a frame boundary: from frame 17 the offset is 2,040,000 bytes and 13 frames
            // remain.
            o.write(reinterpret_cast<const char*>(dv.data()) + size_t(c.from) * DV_FRAME525,
                    std::streamsize(dv.size() - size_t(c.from) * DV_FRAME525));
        }
        EXPECT_EQ(kwtest::ToolOutput("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 " +
                                     kwtest::Quote(part)),
                  c.code)
            << c.from;
    }
}

TEST_F(DvPrintTest, WideAndFloatSourcesPrintAsTheSame16BitRamp) {
    const std::vector<short> ramp = Ramp();
    const std::vector<BYTE> pcm16 = Widen(ramp, 16, false);
    const struct { WORD tag; WORD bits; bool isFloat; } cases[] = {
        {WAVE_FORMAT_PCM, 24, false}, {WAVE_FORMAT_IEEE_FLOAT, 32, true}};
    for (const auto& c : cases) {
        Configure("");
        const std::vector<BYTE> dv = Print(Format(c.tag, c.bits), Widen(ramp, c.bits, c.isFloat));
        ASSERT_EQ(dv.size(), 3600000u);
        const std::string raw = dir_ + "/audio.raw";
        kwtest::ToolOutput("ffmpeg -v error -y -i " + kwtest::Quote(out_) + " -f s16le " + kwtest::Quote(raw));
        const std::vector<BYTE> decoded = ReadAll(raw);
        ASSERT_EQ(decoded.size(), 192192u) << c.bits;
        EXPECT_TRUE(std::memcmp(decoded.data(), pcm16.data(), decoded.size()) == 0) << c.bits;
        // Released by hand because the next Configure creates a new device. Clearing the pointer
        // keeps TearDown from releasing it twice if that Configure fails early.
        dev_->Release();
        dev_ = nullptr;
        VirtualDV_Configure("");
    }
    // A source the writer cannot take is refused, and nothing is printed.
    Configure("");
    const SIZE size{720, 480};
    KwDVPrintDesc desc{0, 0, 0, 2, 0, 0, 10.0 / 11.0};
    ASSERT_EQ(dev_->PreparePrint(&size, &desc), S_OK);
    std::vector<BYTE> dvFrame(DV_FRAME525, 0);
    WAVEFORMATEX odd = Format(WAVE_FORMAT_PCM, 12);
    TestAudio source(odd, std::vector<BYTE>(48000, 0));
    int audio = -1;
    // The odd format passes here and in StartPrint; the refusal comes only with the first frame
    // that uses the audio.
    ASSERT_EQ(dev_->AddAudioSource(&source, &audio), S_OK);
    ASSERT_EQ(dev_->StartPrint(FALSE), S_OK);
    const BITMAPINFOHEADER dvHeader = dev_->OutputHeader();
    EXPECT_EQ(dev_->PrintFrameData(&dvHeader, dvFrame.data(), int(dvFrame.size()), audio), VIDOUT_E_AUDIOFORMAT);
    // No frame was added to this print, so index 5 names nothing.
    EXPECT_EQ(dev_->PrintFrame(5, audio), VIDOUT_E_NODEVICE);
    EXPECT_EQ(dev_->AddAudioSource(nullptr, &audio), E_INVALIDARG);
    EXPECT_EQ(dev_->FramesPrinted(), 0);
    // The source is a local that dies before TearDown releases the device, so the print must let
    // go of it here.
    dev_->PreparePrint(nullptr, nullptr);
}

TEST_F(DvPrintTest, TransportRepliesRetriesAndCueing) {
    Configure("");
    EXPECT_EQ(dev_->GetDVLevel(), 5);
    EXPECT_EQ(dev_->StartRecord(), S_FALSE);  // not open: no transport
    ASSERT_EQ(dev_->Open(&dev_->OutputHeader()), S_OK);
    EXPECT_EQ(dev_->GetCapabilities(3), 3u);

    // Reply codes and what they mean; an unknown mode is not sent.
    const struct { LONG reply; HRESULT result; } replies[] = {
        {8, E_NOTIMPL}, {9, S_OK}, {10, E_FAIL}, {11, S_FALSE}, {12, S_OK}, {15, VIDOUT_E_INTERIM}};
    for (const auto& r : replies) {
        // Scripts one reply for the one command that follows, so each row meets its own code.
        VirtualDV_ScriptReplies(&r.reply, 1);
        EXPECT_EQ(dev_->SendTransportMode(ED_MODE_PLAY, FALSE), r.result) << r.reply;
    }
    BYTE last[4] = {};
    // With a buffer the call also hands out the last command's bytes, here those of the play
    // command sent by each row above; with null it gives only the count.
    const LONG before = VirtualDV_CommandCount(last);
    EXPECT_EQ(last[0], 0x00);
    EXPECT_EQ(last[1], 0x20);
    EXPECT_EQ(last[2], 0xC3);
    EXPECT_EQ(last[3], 0x38);
    EXPECT_EQ(dev_->SendTransportMode(1234, TRUE), E_FAIL);
    EXPECT_EQ(VirtualDV_CommandCount(nullptr), before);

    // "Busy" is retried 40 times at most, then the mode counts as not set.
    std::vector<LONG> busy(50, KW_AVC_BUSY);
    VirtualDV_ScriptReplies(busy.data(), int(busy.size()));
    EXPECT_EQ(dev_->SendTransportMode(ED_MODE_STOP, TRUE), E_FAIL);
    // One first send plus 40 retries makes 41 commands. Fifty busy replies were scripted so that
    // they could not run out before the limit.
    EXPECT_EQ(VirtualDV_CommandCount(nullptr), before + 41);
    // Drops the nine unused busy replies, which would otherwise answer the commands below.
    VirtualDV_ScriptReplies(nullptr, 0);

    ASSERT_EQ(dev_->SendTransportMode(ED_MODE_STOP, TRUE), S_OK);
    // Tape position from the deck's time code: 1 minute 2 seconds and 3 frames at 30 fps.
    VirtualDV_SetTapeFrame((60 + 2) * 30 + 3);
    LONGLONG time = 0, range = 0;
    ASSERT_EQ(dev_->GetTapePosition(&time, &range), S_OK);
    EXPECT_EQ(range, 0x7FFFFFFFFFFFFFFFll);
    // Time is in 100 ns units at the true rate of 30000/1001, so frame 1863 lies at 62.1621 s, or
    // 621,621,000, and not at 62.1 s.
    EXPECT_NEAR(double(time), 1863 / (30000.0 / 1001.0) * 1e7, 1);
    // Cueing to where the tape is ends after the first poll; pause and stop are sent.
    const LONG cueStart = VirtualDV_CommandCount(nullptr);
    EXPECT_EQ(dev_->CueTape(time, 0), S_OK);
    EXPECT_EQ(VirtualDV_CommandCount(last), cueStart + 4);  // pause, row 0's pause, pause, stop
    EXPECT_EQ(last[3], 0x60);
    EXPECT_EQ(VirtualDV_TapeFrame(), 1863);
}

TEST_F(DvPrintTest, DeckWithoutTimeCodeReaderIsNotCued) {
    Configure(";timecode=no;record=no");
    ASSERT_EQ(dev_->Open(&dev_->OutputHeader()), S_OK);
    EXPECT_EQ(dev_->GetCapabilities(3), 0u);
    // The count is compared again after the four calls below, which shows that each was turned
    // down without sending the deck a command.
    const LONG before = VirtualDV_CommandCount(nullptr);
    EXPECT_EQ(dev_->CueTape(10000000, 0), S_FALSE);
    LONGLONG t = 0;
    // The range pointer may be null when only the time is wanted.
    EXPECT_EQ(dev_->GetTapePosition(&t, nullptr), S_FALSE);
    EXPECT_EQ(dev_->StartRecord(), S_FALSE);
    EXPECT_EQ(dev_->StopTape(), S_FALSE);
    EXPECT_EQ(VirtualDV_CommandCount(nullptr), before);
    EXPECT_EQ(VirtualDV_TransportMode(), ED_MODE_STOP);
}

}  // namespace
