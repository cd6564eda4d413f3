// DV frame assembly: samples per frame, audio with its AAUX packs (read back by the shuffle's
// inverse), silence, VAUX overrides and the time code clock.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "platform/mmreg.h"
#include "videodrvs/vidout/dvframe.h"

namespace {

struct SamplesCase {
    DWORD rate;
    BOOL is625;
    ULONGLONG frame;
    int samples;
};

TEST(DvFrameSamples, PerFrameCountsFollowTheSystemTables) {
    const SamplesCase cases[] = {
        {48000, FALSE, 0, 1600}, {48000, FALSE, 1, 1602}, {48000, FALSE, 2, 1602}, {48000, FALSE, 3, 1602},
        {48000, FALSE, 4, 1602}, {48000, FALSE, 5, 1600}, {44100, TRUE, 0, 1764},  {44100, TRUE, 7, 1764},
        {44100, TRUE, 12345, 1764}, {48000, TRUE, 3, 1920}, {32000, TRUE, 9, 1280}, {32000, FALSE, 0, 1066},
        {32000, FALSE, 7, 1066}, {32000, FALSE, 8, 1068}, {44100, FALSE, 0, 1471}, {44100, FALSE, 1, 1472},
        {44100, FALSE, 65, 1471}, {44100, FALSE, 66, 1471}, {44100, FALSE, 99, 1471}, {44100, FALSE, 98, 1472},
    };
    for (const SamplesCase& c : cases) {
        int n = -1;
        EXPECT_EQ(DvFrame_SamplesPerFrame(c.rate, c.frame, c.is625, &n), S_OK);
        EXPECT_EQ(n, c.samples) << c.rate << " frame " << c.frame << " 625 " << c.is625;
    }
    // Whole cycles keep the rates exact.
    const struct { DWORD rate; int frames; int total; } cycles[] = {
        {48000, 5, 8008}, {32000, 15, 16016}, {44100, 100, 147147}};
    for (const auto& c : cycles) {
        int total = 0, n = 0;
        for (int f = 0; f < c.frames; ++f) {
            ASSERT_EQ(DvFrame_SamplesPerFrame(c.rate, ULONGLONG(f) + 1000ull * ULONGLONG(c.frames), FALSE, &n), S_OK);
            total += n;
        }
        EXPECT_EQ(total, c.total) << c.rate;
    }
    int n = 7;
    EXPECT_EQ(DvFrame_SamplesPerFrame(22050, 0, FALSE, &n), DV_E_FORMAT);
    EXPECT_EQ(n, 7);
}

// A frame with the audio blocks' pack headers a codec writes, so that the pack data can be
// checked in place.
std::vector<BYTE> BlankFrame(int size) {
    std::vector<BYTE> f(size_t(size), 0xAB);
    return f;
}

const BYTE* AudioBlockAt(const std::vector<BYTE>& f, int seq, int block) {
    return f.data() + seq * DV_SEQUENCE + 480 + 1280 * block;
}

// Reads the samples of one half back by the inverse of the shuffle.
std::vector<short> ReadHalf(const std::vector<BYTE>& f, int half, int s, int count) {
    std::vector<short> out;
    for (int n = 0; n < count; ++n) {
        const int seq = (n / 3 + 2 * (n % 3)) % s, block = 3 * (n % 3) + (n % (9 * s)) / (3 * s);
        const BYTE* b = AudioBlockAt(f, half * s + seq, block) + 8 + 2 * (n / (9 * s));
        out.push_back(short(b[0] << 8 | b[1]));
    }
    return out;
}

TEST(DvFrameAudio, StereoRampLandsInBothHalvesWithItsPacks) {
    std::vector<short> pcm(2 * 1602);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = short(i * 37 - 20000);
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = 2;
    wf.nSamplesPerSec = 48000;
    wf.wBitsPerSample = 16;
    wf.nBlockAlign = 4;
    DvAudioBuffer bufs[2];
    ASSERT_EQ(DvFrame_PrepareAudio(&wf, reinterpret_cast<const BYTE*>(pcm.data()), 1602, bufs), 2);
    std::vector<BYTE> f = BlankFrame(DV_FRAME525);
    ASSERT_EQ(DvFrame_WriteAudio(&bufs[0], &bufs[1], f.data(), DV_FRAME525), S_OK);
    EXPECT_EQ(bufs[0].written, 1602);
    std::vector<short> left = ReadHalf(f, 0, 5, 1602), right = ReadHalf(f, 1, 5, 1602);
    for (int i = 0; i < 1602; ++i) {
        ASSERT_EQ(left[size_t(i)], pcm[size_t(2 * i)]) << i;
        ASSERT_EQ(right[size_t(i)], pcm[size_t(2 * i + 1)]) << i;
    }
    // Seq 0 (even): source in block 3, control in block 4; seq 1 (odd): blocks 0 and 1.
    const DWORD src0 = DvPackData(AudioBlockAt(f, 0, 3) + 3);
    EXPECT_EQ(src0 & 0x3F, 22u);                  // AF_SIZE: 1602 - 1580
    EXPECT_EQ((src0 >> 8) & 0xFF, 0u);            // AUDIO MODE of the first half
    EXPECT_EQ((src0 >> 27) & 7, 0u);              // 48 kHz
    EXPECT_EQ((src0 >> 21) & 1, 0u);              // 525/60
    EXPECT_EQ(DvPackData(AudioBlockAt(f, 1, 0) + 3), src0);
    EXPECT_EQ(DvPackData(AudioBlockAt(f, 0, 4) + 3), 0xFFA0CF3Fu);
    EXPECT_EQ((DvPackData(AudioBlockAt(f, 5, 0) + 3) >> 8) & 0xFF, 1u);  // second half, seq 5 odd
    // The most negative sample would be the format's error code: written one step up.
    std::vector<short> loud(2 * 1602, -32768);
    ASSERT_EQ(DvFrame_PrepareAudio(&wf, reinterpret_cast<const BYTE*>(loud.data()), 1602, bufs), 2);
    ASSERT_EQ(DvFrame_WriteAudio(&bufs[0], &bufs[1], f.data(), DV_FRAME525), S_OK);
    EXPECT_EQ(ReadHalf(f, 0, 5, 1602), std::vector<short>(1602, -32767));
    // Pack headers are the codec's: untouched.
    EXPECT_EQ(AudioBlockAt(f, 0, 3)[3], 0xAB);
}

TEST(DvFrameAudio, LimitsFormatsAndRefusals) {
    // More samples than the maximum: the maximum is written, AF_SIZE 40 on 48 kHz 525/60.
    std::vector<short> mono(3000, 1234);
    DvAudioBuffer b{};
    b.sampleRate = 48000;
    b.samples = reinterpret_cast<const BYTE*>(mono.data());
    b.step = 2;
    b.count = 3000;
    std::vector<BYTE> f = BlankFrame(DV_FRAME525);
    ASSERT_EQ(DvFrame_WriteAudio(&b, nullptr, f.data(), DV_FRAME525), S_OK);
    EXPECT_EQ(b.written, 1620);
    EXPECT_EQ(b.sourceWritten & 0x3F, 40u);
    EXPECT_EQ((b.sourceWritten >> 8) & 0xFF, 0x12u);
    // Without a second buffer the second half says "no audio information".
    const DWORD second = DvPackData(AudioBlockAt(f, 5, 0) + 3);
    EXPECT_EQ(second & 0x3F, 0u);
    EXPECT_EQ((second >> 8) & 0xF, 0xFu);
    EXPECT_EQ(DvPackData(AudioBlockAt(f, 5, 1) + 3), DV_AAUX_CONTROL);
    EXPECT_EQ(ReadHalf(f, 1, 5, 1620), std::vector<short>(1620, 0));

    // 44.1 kHz on 625/50: 1,764 samples, SMP 1, the 50/60 bit set.
    b.sampleRate = 44100;
    b.count = 1764;
    std::vector<BYTE> p = BlankFrame(DV_FRAME625);
    ASSERT_EQ(DvFrame_WriteAudio(&b, nullptr, p.data(), DV_FRAME625), S_OK);
    EXPECT_EQ(b.written, 1764);
    EXPECT_EQ(b.sourceWritten & 0x3F, 1764u - 1742u);
    EXPECT_EQ((b.sourceWritten >> 27) & 7, 1u);
    EXPECT_EQ((b.sourceWritten >> 21) & 1, 1u);

    // Refusals leave the frame as it was.
    std::vector<BYTE> small(100000, 0x5A);
    const std::vector<BYTE> before = small;
    EXPECT_EQ(DvFrame_WriteAudio(&b, nullptr, small.data(), 100000), E_INVALIDARG);
    EXPECT_EQ(small, before);
    b.flags = DVAUDIO_TWOBUFFERS;
    EXPECT_EQ(DvFrame_WriteAudio(&b, nullptr, f.data(), DV_FRAME525), E_INVALIDARG);
    b.flags = 0;
    b.sampleRate = 22050;
    const std::vector<BYTE> keep = f;
    EXPECT_EQ(DvFrame_WriteAudio(&b, nullptr, f.data(), DV_FRAME525), E_INVALIDARG);
    EXPECT_EQ(f, keep);
    EXPECT_EQ(DvFrame_WriteAudio(nullptr, nullptr, f.data(), DV_FRAME525), E_INVALIDARG);
}

TEST(DvFrameAudio, SilenceWritesPacksAndClearsData) {
    std::vector<BYTE> f = BlankFrame(DV_FRAME525);
    ASSERT_EQ(DvFrame_WriteSilence(f.data(), 1, 48000, 1580, 5, 0xC0C000C0u, 0xFFA0CF3Fu, 0xC0C00FC0u, 0xFFA0CF3Fu),
              S_OK);
    for (int q = 0; q < 10; ++q)
        for (int k = 0; k < 9; ++k) {
            const BYTE* blk = AudioBlockAt(f, q, k);
            for (int i = 8; i < 80; ++i) ASSERT_EQ(blk[i], 0) << q << "/" << k;
            const int src = q % 2 == 0 ? 3 : 0;
            const BYTE header = k == src ? 0x50 : k == src + 1 ? 0x51 : 0xFF;
            EXPECT_EQ(blk[3], header) << q << "/" << k;
        }
    // Frame 1 carries 1,602 samples: AF_SIZE 22 in the first half; the second half has no
    // audio information and keeps its word.
    EXPECT_EQ(DvPackData(AudioBlockAt(f, 0, 3) + 3), 0xC0C000D6u);
    EXPECT_EQ(DvPackData(AudioBlockAt(f, 5, 0) + 3), 0xC0C00FC0u);
}

TEST(DvFrameVaux, OverrideMasksSourceControlBits) {
    std::vector<BYTE> f(DV_FRAME525, 0);
    DvVauxOverride o{10, 0xFFC0FFFFu, 0xFFF4C83Fu, DV_AAUX_SOURCE, DV_AAUX_CONTROL, 0, 0x00580000u};
    DvFrame_OverrideVaux(&o, f.data());
    // Even sequence: VAUX pack 39 is block 5 (the third VAUX block), byte 3 + 5 * 9 = 48.
    const BYTE* even = f.data() + 240 + 160 + 48;
    EXPECT_EQ(even[0], 0x60);
    EXPECT_EQ(DvPackData(even), 0u);
    EXPECT_EQ(even[5], 0x61);
    EXPECT_EQ(DvPackData(even + 5), 0xFFF4C83Fu & 0x00580000u);
    const BYTE* odd = f.data() + DV_SEQUENCE + 240 + 3;
    EXPECT_EQ(odd[0], 0x60);
    EXPECT_EQ(odd[5], 0x61);
    EXPECT_EQ(DvPackData(odd + 5), 0x00500000u);
}

TEST(DvClock, TimeCodeStepsWithDropFrames) {
    const struct { BOOL is625; int h, m, s, f; int eh, em, es, ef; BOOL hour; } cases[] = {
        {FALSE, 0, 0, 59, 29, 0, 1, 0, 2, FALSE},  {FALSE, 0, 9, 59, 29, 0, 10, 0, 0, FALSE},
        {FALSE, 0, 0, 0, 28, 0, 0, 0, 29, FALSE},  {FALSE, 23, 59, 59, 29, 0, 0, 0, 0, TRUE},
        {FALSE, 0, 59, 59, 29, 1, 0, 0, 0, TRUE},  {TRUE, 0, 0, 59, 24, 0, 1, 0, 0, FALSE},
        {TRUE, 0, 0, 10, 23, 0, 0, 10, 24, FALSE},
    };
    for (const auto& c : cases) {
        DvTimePack t{0xC08080C0u, 0, 0, 0, 0};
        DvTimePack_Set(&t, c.h, c.m, c.s, c.f);
        EXPECT_EQ(DvTimePack_Step(&t, c.is625), c.hour);
        EXPECT_EQ(t.hours * 1000000 + t.minutes * 10000 + t.seconds * 100 + t.frames,
                  c.eh * 1000000 + c.em * 10000 + c.es * 100 + c.ef);
        // BCD in the pack with the flag bits kept.
        EXPECT_EQ(t.data & 0xFF, 0xC0u | DWORD((c.ef / 10) << 4 | c.ef % 10));
        EXPECT_EQ((t.data >> 16) & 0xFF, 0x80u | DWORD((c.em / 10) << 4 | c.em % 10));
    }
}

TEST(DvClock, PacksRunThroughFramesAndSequences) {
    DvClock clock;
    DvClock_Init(&clock, FALSE);
    EXPECT_EQ(clock.sequences, 10);
    EXPECT_EQ(clock.title.data, 0xC08080C0u);
    EXPECT_EQ(clock.recTime.data & 0x3F, 0x3Fu);
    std::vector<BYTE> f(DV_FRAME525, 0x5A);
    for (int i = 0; i < 31; ++i) DvFrame_WriteDateTime(&clock, f.data());
    // The last frame written carries title 00:00:01:00 (frame 30) in every sync block of the
    // first half's subcode and in every third of the second half's, between the date and the
    // time; the sync blocks' ID bytes are left as they were.
    for (int q = 0; q < 10; ++q)
        for (int n = 0; n < 12; ++n) {
            const BYTE* sync = f.data() + q * DV_SEQUENCE + 80 + 80 * (n / 6) + 3 + 8 * (n % 6);
            const BYTE header = q < 5 || n % 3 == 0 ? 0x13 : n % 3 == 1 ? 0x62 : 0x63;
            ASSERT_EQ(sync[3], header) << q << "/" << n;
            const DWORD data = header == 0x13 ? 0xC08081C0u : header == 0x62 ? clock.recDate.data : 0u;
            if (header != 0x63) {
                EXPECT_EQ(DvPackData(sync + 3), data) << q << "/" << n;
            }
            EXPECT_EQ(sync[0] & sync[1] & sync[2], 0x5A) << q << "/" << n;
            EXPECT_EQ(sync[0] | sync[1] | sync[2], 0x5A) << q << "/" << n;
        }
    // VAUX and AAUX date and time: even sequence at VAUX packs 41/42 and audio blocks 5/6.
    EXPECT_EQ(f[240 + 160 + 3 + 5 * 11], 0x62);
    EXPECT_EQ(f[240 + 160 + 3 + 5 * 12], 0x63);
    EXPECT_EQ(f[480 + 1280 * 5 + 3], 0x52);
    EXPECT_EQ(f[DV_SEQUENCE + 480 + 1280 * 3 + 3], 0x53);
    EXPECT_EQ(clock.title.seconds, 1);
    EXPECT_EQ(clock.title.frames, 1);
}

}  // namespace

namespace {

int FromBcd(DWORD b) { return int((b >> 4) * 10 + (b & 0xF)); }

TEST(DvClock, StartsAtLocalTimeWithItsZoneAndCrossesHours) {
    DvClock clock;
    time_t before = time(nullptr);
    DvClock_Init(&clock, TRUE);
    tm local{};
    localtime_r(&before, &local);
    EXPECT_EQ(clock.sequences, 12);
    // Date: day, month and year in BCD (a start within a second of midnight is not tested).
    if (local.tm_hour != 23 || local.tm_min != 59 || local.tm_sec < 59) {
        EXPECT_EQ(FromBcd((clock.recDate.data >> 8) & 0x3F), local.tm_mday);
        EXPECT_EQ(FromBcd((clock.recDate.data >> 16) & 0x1F), local.tm_mon + 1);
        EXPECT_EQ(int((clock.recDate.data >> 21) & 7), local.tm_wday);
        EXPECT_EQ(FromBcd(clock.recDate.data >> 24), (local.tm_year + 1900) % 100);
    }
    // The zone is known here: hours of the offset in BCD, bit 7 set on standard time.
    ASSERT_TRUE(clock.flags & DVCLOCK_ZONE);
    const int bias = int(-local.tm_gmtoff / 60);
    const int hours = bias <= 0 ? -bias / 60 : 24 - bias / 60;
    EXPECT_EQ(FromBcd(clock.recDate.data & 0x3F), hours);
    EXPECT_EQ((clock.recDate.data & 0x80) != 0, local.tm_isdst <= 0);
    EXPECT_EQ(clock.recTime.data & 0x3F, 0x3Fu);  // no frame information

    // One frame before the hour: the recording time and the file time move on by an hour.
    DvTimePack_Set(&clock.recTime, 5, 59, 59, 24);
    clock.recTime.data |= 0x3F;
    const ULONGLONG file = clock.fileTime;
    DvClock_Advance(&clock);
    EXPECT_EQ(clock.fileTime - file, 36000000000ull);
    EXPECT_EQ(clock.recTime.minutes, 0);
    EXPECT_EQ(clock.recTime.data & 0x3F, 0x3Fu);
}

}  // namespace
