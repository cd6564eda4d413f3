// DV frame assembly: audio, silence, VAUX overrides and the recording clock's packs.
#include "videodrvs/vidout/dvframe.h"

#include <cstring>
#include <ctime>

#include "platform/mmreg.h"

namespace {

// Completes a DV frame in place by writing its audio, VAUX and subcode bytes, and leaves the video
// blocks alone. Address helpers turn a sequence and a block or pack number into a pointer, and the
// writers store samples and five-byte packs through them. Audio goes from a wave format into one
// or two DvAudioBuffers and from there into the halves of the frame. A DvClock supplies the date
// and time packs and moves on one frame with each DvFrame_WriteDateTime call, so that call belongs
// once to each frame. Silence has to be written before date and time, because it resets the pack
// of each audio block.
constexpr int kAudioBlock0 = 480;    // first audio block of a sequence
constexpr int kAudioStride = 1280;   // one audio block and 15 video blocks
constexpr int kVauxBlock0 = 240;     // first VAUX block of a sequence
constexpr int kSubcodeBlock0 = 80;   // first subcode block of a sequence

// block runs from 0 to 8. The last one starts at 480 + 8 * 1280 = 10720, still inside the 12000
// bytes of its sequence.
inline BYTE* AudioBlock(BYTE* frame, int sequence, int block) {
    return frame + sequence * DV_SEQUENCE + kAudioBlock0 + kAudioStride * block;
}
// VAUX pack p (0..44) of a sequence: 15 packs of 5 bytes from byte 3 of each of the 3 blocks.
inline BYTE* VauxPack(BYTE* frame, int sequence, int pack) {
    // Pack 39, for example, is pack 9 of VAUX block 2, at 240 + 160 + 3 + 45 = 448 bytes into the
    // sequence.
    return frame + sequence * DV_SEQUENCE + kVauxBlock0 + DV_DIFBLOCK * (pack / 15) + 3 + 5 * (pack % 15);
}
// The pack of sync block n (0..11) over the two subcode blocks of a sequence.
inline BYTE* SubcodePack(BYTE* frame, int sequence, int n) {
    // Sync blocks are 8 bytes long and follow a 3-byte block header; the pack starts 3 bytes into
    // its sync block, which makes the 6.
    return frame + sequence * DV_SEQUENCE + kSubcodeBlock0 + DV_DIFBLOCK * (n / 6) + 6 + 8 * (n % 6);
}
// Leaves the header byte pack[0] as it is, so the frame must already hold the right pack type
// there. DvSetPack writes the header too.
inline void SetPackData(BYTE* pack, DWORD data) {
    pack[1] = BYTE(data);
    pack[2] = BYTE(data >> 8);
    pack[3] = BYTE(data >> 16);
    pack[4] = BYTE(data >> 24);
}

// Good for 0 to 99 only: 59 becomes 0x59, but 100 would give 0xA0, which is not BCD.
inline int ToBcd(int v) { return (v / 10) << 4 | (v % 10); }

// 525/60 runs at 30000/1001 frames a second, so the samples of a frame are not a whole number and
// the counts follow a cycle. These 15 add up to 16016, exactly 15 * 32000 * 1001 / 30000; the five
// for 48 kHz add up to 8008.
const int k32k525[15] = {1066, 1068, 1068, 1068, 1068, 1068, 1068, 1066, 1068, 1068, 1068, 1068, 1068, 1068, 1068};
const int k48k525[5] = {1600, 1602, 1602, 1602, 1602};

// 44.1 kHz on 525/60: 1471 at 0, 17, 34, 51, 66, 83 and every second position after each.
struct Table441 {
    short v[100];
    Table441() {
        // The 100 only closes the sixth run. The runs hold 9, 9, 9, 8, 9 and 9 short frames, 53 in
        // all, so 100 frames carry 147200 - 53 = 147147 samples, the exact number for 44.1 kHz.
        const int starts[7] = {0, 17, 34, 51, 66, 83, 100};
        for (int i = 0; i < 100; ++i) v[i] = 1472;
        for (int s = 0; s < 6; ++s)
            for (int i = starts[s]; i < starts[s + 1]; i += 2) v[i] = 1471;
    }
};
const Table441 k441k525;

bool RateValid(DWORD rate) { return rate == 32000 || rate == 44100 || rate == 48000; }

// The sequence and block of every sample position of one row of a half (9S positions).
struct Shuffle {
    BYTE sequence[54];
    BYTE block[54];
    explicit Shuffle(int s) {
        for (int n = 0; n < 9 * s; ++n) {
            // Neighbouring samples land in different sequences and blocks, so a lost block costs
            // scattered samples and not a run. With s = 5, position 16 gives sequence (5 + 2) % 5
            // = 2 and block 3 + 16 / 15 = 4.
            sequence[n] = BYTE((n / 3 + 2 * (n % 3)) % s);
            block[n] = BYTE(3 * (n % 3) + (n % (9 * s)) / (3 * s));
        }
    }
};
const Shuffle kShuffle525(5);
const Shuffle kShuffle625(6);

// Positions of the source pack in sequence q (absolute): audio block 3 (even) or 0 (odd).
inline int SourceBlock(int q) { return (q % 2 == 0) ? 3 : 0; }

// Writes one channel into half 0 or 1, s sequences long: it builds the source word, mutes the
// half, stores the two packs and scatters the samples by the shuffle table. The pack headers must
// already be in the frame. The words written go back into the buffer, where DvFrame_WriteAudio
// picks up sourceWritten for an empty second half.
HRESULT WriteHalf(DvAudioBuffer* buf, BYTE* frame, int half, int s, BOOL is625, BOOL flag4) {
    if (!RateValid(buf->sampleRate)) return E_INVALIDARG;
    int minimum = 0, maximum = 0;
    DvFrame_SampleLimits(buf->sampleRate, is625, &minimum, &maximum);
    DWORD source = (buf->flags & DVAUDIO_OWNSOURCE) ? buf->source : DV_AAUX_SOURCE;
    int n = buf->count;
    // The pack can state only counts between the limits. A shorter buffer is declared as the
    // minimum and its missing samples stay zero; a longer one is cut at the maximum.
    if (n < minimum) n = minimum;
    if (n > maximum) n = maximum;
    BYTE b[4] = {BYTE(source), BYTE(source >> 8), BYTE(source >> 16), BYTE(source >> 24)};
    // The low six bits hold the count above the minimum: 1602 samples at 48 kHz on 525/60 give
    // 1602 - 1580 = 22. The widest span is 48, at 48 kHz on 625/50, so six bits are enough.
    b[0] = BYTE((b[0] & 0xC0) | ((n - minimum) & 0x3F));
    if (is625) b[2] |= 0x20;
    const int smp = buf->sampleRate == 48000 ? 0 : buf->sampleRate == 44100 ? 1 : 2;
    b[3] = BYTE((b[3] & 0xC7) | smp << 3);
    // The low seven bits of byte 1 are replaced even in a caller's own source word: by the half
    // number with two buffers, by 0x12 with one.
    if (flag4)
        b[1] = BYTE((b[1] & 0x80) | half);
    else
        b[1] = BYTE((b[1] & 0x80) | 0x12);
    source = DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
    const DWORD control = (buf->flags & DVAUDIO_OWNCONTROL) ? buf->control : 0xFFA0CF3Fu;
    for (int i = 0; i < s; ++i) {
        const int q = half * s + i;
        // Bytes 0 to 7 are the block's ID and pack; the 72 bytes after them hold 36 samples.
        for (int k = 0; k < 9; ++k) std::memset(AudioBlock(frame, q, k) + 8, 0, 72);
        SetPackData(AudioBlock(frame, q, SourceBlock(q)) + 3, source);
        SetPackData(AudioBlock(frame, q, SourceBlock(q) + 1) + 3, control);
    }
    const Shuffle& sh = is625 ? kShuffle625 : kShuffle525;
    const int row = 9 * s;
    // The maximum also keeps the writes inside the blocks: 45 blocks of 36 samples hold exactly
    // 1620, the 48 kHz limit on 525/60.
    const int offered = buf->count < maximum ? buf->count : maximum;
    const BYTE* p = buf->samples;
    for (int i = 0; i < offered; ++i, p += buf->step) {
        // With s = 5, sample 100 is position 10 of row 2, which the table puts in sequence 0,
        // block 3, at bytes 12 and 13.
        const int m = i % row;
        BYTE* blk = AudioBlock(frame, half * s + sh.sequence[m], sh.block[m]);
        const int at = 8 + 2 * (i / row);
        // 0x8000 is the format's error code (decoders conceal it): the most negative sample
        // is written one step up.
        const bool error = p[1] == 0x80 && p[0] == 0x00;
        blk[at] = p[1];
        blk[at + 1] = error ? 0x01 : p[0];
    }
    buf->sourceWritten = source;
    buf->controlWritten = control;
    buf->written = offered;
    return S_OK;
}

// A clock's current calendar time and zone facts, from a file time.
constexpr ULONGLONG kUnixEpoch = 116444736000000000ull;  // 1970 in 100-ns units since 1601

// Keeps the binary fields and the BCD bytes in step. Byte 0, which holds the zone, and the top two
// bits of the day byte are preserved. A Wednesday in December gives 3 << 5 | 0x12 = 0x72 in byte
// 2.
void SetDate(DvDatePack* d, int day, int dayOfWeek, int month, int year) {
    d->day = day;
    d->dayOfWeek = dayOfWeek;
    d->month = month;
    d->year = year;
    BYTE b[4] = {BYTE(d->data), BYTE(d->data >> 8), BYTE(d->data >> 16), BYTE(d->data >> 24)};
    b[1] = BYTE((b[1] & 0xC0) | ToBcd(day));
    b[2] = BYTE((dayOfWeek & 7) << 5 | ToBcd(month));
    b[3] = BYTE(ToBcd(year % 100));
    d->data = DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
}

// The pack holds hours ahead of UTC, while bias is the minutes to add to local time. A bias of
// -120 gives 2; 300, five hours behind UTC, gives 24 - 5 = 19, stored as 0x19.
void SetZoneHours(DvDatePack* d, int bias) {
    const int hours = bias <= 0 ? -bias / 60 : 24 - bias / 60;
    const DWORD zone = (d->data & 0xC0) | DWORD(ToBcd(hours) & 0x3F);
    d->data = (d->data & ~0xFFu) | zone;
}

void SetZoneBit(DvDatePack* d, DWORD bit, bool on) {
    if (on)
        d->data |= bit;
    else
        d->data &= ~bit;
}

}  // namespace

void DvFrame_SampleLimits(DWORD sampleRate, BOOL is625, int* minimum, int* maximum) {
    int lo = 0, hi = 0;
    if (is625) {
        if (sampleRate == 48000) lo = 1896, hi = 1944;
        if (sampleRate == 44100) lo = 1742, hi = 1786;
        if (sampleRate == 32000) lo = 1264, hi = 1296;
    } else {
        if (sampleRate == 48000) lo = 1580, hi = 1620;
        if (sampleRate == 44100) lo = 1452, hi = 1489;
        if (sampleRate == 32000) lo = 1053, hi = 1080;
    }
    if (minimum) *minimum = lo;
    if (maximum) *maximum = hi;
}

// Only on 525/60 does the frame number matter: it picks the place in the cycle, so numbers must
// run on without gaps for the sound to keep pace with the picture. Another rate returns
// DV_E_FORMAT and leaves *samples untouched.
HRESULT DvFrame_SamplesPerFrame(DWORD sampleRate, ULONGLONG frameNumber, BOOL is625, int* samples) {
    int n = 0;
    if (is625) {
        if (sampleRate == 32000) n = 1280;
        if (sampleRate == 44100) n = 1764;
        if (sampleRate == 48000) n = 1920;
    } else {
        if (sampleRate == 48000) n = k48k525[frameNumber % 5];
        if (sampleRate == 32000) n = k32k525[frameNumber % 15];
        if (sampleRate == 44100) n = k441k525.v[frameNumber % 100];
    }
    if (!n) return DV_E_FORMAT;
    if (samples) *samples = n;
    return S_OK;
}

// The frame size picks the system, and the flag in the first buffer decides whether the second is
// used at all. If the second buffer has an unsupported rate, the call fails with the first half
// already written.
HRESULT DvFrame_WriteAudio(DvAudioBuffer* first, DvAudioBuffer* second, BYTE* frame, int frameSize) {
    if (frameSize != DV_FRAME525 && frameSize != DV_FRAME625) return E_INVALIDARG;
    if (!first || !frame) return E_INVALIDARG;
    const BOOL two = (first->flags & DVAUDIO_TWOBUFFERS) != 0;
    if (two && !second) return E_INVALIDARG;
    if (!two) second = nullptr;
    const BOOL is625 = frameSize == DV_FRAME625;
    const int s = is625 ? 6 : 5;
    HRESULT hr = WriteHalf(first, frame, 0, s, is625, two);
    if (FAILED(hr)) return hr;
    if (second) return WriteHalf(second, frame, 1, s, is625, two);
    // No second channel: the second half says it carries no audio information.
    DWORD source = first->sourceWritten & ~0x3Fu;
    source = (source & ~0x0F00u) | 0x0F00u;
    for (int i = 0; i < s; ++i) {
        const int q = s + i;
        for (int k = 0; k < 9; ++k) std::memset(AudioBlock(frame, q, k) + 8, 0, 72);
        SetPackData(AudioBlock(frame, q, SourceBlock(q)) + 3, source);
        SetPackData(AudioBlock(frame, q, SourceBlock(q) + 1) + 3, DV_AAUX_CONTROL);
    }
    return S_OK;
}

// Unlike DvFrame_WriteAudio, this writes pack headers as well as data. minimumSamples has to be
// the lower limit for the same rate and system; 6 sequences per half select 625/50.
HRESULT DvFrame_WriteSilence(BYTE* frame, ULONGLONG frameNumber, DWORD sampleRate, int minimumSamples,
                             int sequencesPerHalf, DWORD source0, DWORD control0, DWORD source1, DWORD control1) {
    int count = 0;
    const HRESULT hr = DvFrame_SamplesPerFrame(sampleRate, frameNumber, sequencesPerHalf == 6, &count);
    if (FAILED(hr)) return hr;
    DWORD source[2] = {source0, source1};
    const DWORD control[2] = {control0, control1};
    // A word marked as carrying no audio stays as given. The others get this frame's count above
    // the minimum: frame 0 at 48 kHz on 525/60 gives 1600 - 1580 = 20.
    for (DWORD& w : source)
        if (((w >> 8) & 0xF) != 0xF) w = (w & ~0x3Fu) | DWORD((count - minimumSamples) & 0x3F);
    for (int half = 0; half < 2; ++half)
        for (int i = 0; i < sequencesPerHalf; ++i) {
            const int q = half * sequencesPerHalf + i;
            for (int k = 0; k < 9; ++k) {
                BYTE* blk = AudioBlock(frame, q, k);
                DvSetPack(blk + 3, 0xFF, 0xFFFFFFFFu);
                std::memset(blk + 8, 0, 72);
            }
            DvSetPack(AudioBlock(frame, q, SourceBlock(q)) + 3, 0x50, source[half]);
            DvSetPack(AudioBlock(frame, q, SourceBlock(q) + 1) + 3, 0x51, control[half]);
        }
    return S_OK;
}

// Bits set in a mask come from the value, the others keep what the frame holds, so a zero mask
// leaves the word as it was. The headers are rewritten in either case.
void DvFrame_OverrideVaux(const DvVauxOverride* vaux, BYTE* frame) {
    for (int q = 0; q < vaux->sequences; ++q) {
        BYTE* src = VauxPack(frame, q, q % 2 == 0 ? 39 : 0);
        const DWORD s = (DvPackData(src) & ~vaux->sourceMask) | (vaux->sourceValue & vaux->sourceMask);
        DvSetPack(src, 0x60, s);
        BYTE* ctl = VauxPack(frame, q, q % 2 == 0 ? 40 : 1);
        const DWORD c = (DvPackData(ctl) & ~vaux->controlMask) | (vaux->controlValue & vaux->controlMask);
        DvSetPack(ctl, 0x61, c);
    }
}

// The packs go in first and the clock advances last, so the frame carries the time before the
// step. Subcode is written only while the title time code runs; the VAUX and AAUX copies go in
// regardless.
void DvFrame_WriteDateTime(DvClock* clock, BYTE* frame) {
    // Sync blocks 3-5 and 9-11 are the main area; 0-2 and 6-8, the optional area, repeat them as
    // recorders do: readers take the time code from the first sync block of the first subcode
    // block, and find none in a frame whose optional area is empty.
    static const BYTE kFirst[12] = {0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13};
    static const BYTE kSecond[12] = {0x13, 0x62, 0x63, 0x13, 0x62, 0x63, 0x13, 0x62, 0x63, 0x13, 0x62, 0x63};
    const int sequences = clock->sequences;
    for (int q = 0; q < sequences; ++q) {
        if (clock->flags & DVCLOCK_TITLE) {
            const BYTE* pattern = q < sequences / 2 ? kFirst : kSecond;
            for (int n = 0; n < 12; ++n) {
                const BYTE h = pattern[n];
                const DWORD data = h == 0x13   ? clock->title.data
                                   : h == 0x62 ? clock->recDate.data
                                               : clock->recTime.data;
                DvSetPack(SubcodePack(frame, q, n), h, data);
            }
        }
        const bool even = q % 2 == 0;
        // Date and time take the two places right after the source and control packs, in VAUX as
        // in the audio blocks below.
        DvSetPack(VauxPack(frame, q, even ? 41 : 2), 0x62, clock->recDate.data);
        DvSetPack(VauxPack(frame, q, even ? 42 : 3), 0x63, clock->recTime.data);
        DvSetPack(AudioBlock(frame, q, even ? 5 : 2) + 3, 0x52, clock->recDate.data);
        DvSetPack(AudioBlock(frame, q, even ? 6 : 3) + 3, 0x53, clock->recTime.data);
    }
    DvClock_Advance(clock);
}

void DvTimePack_Set(DvTimePack* pack, int hours, int minutes, int seconds, int frames) {
    pack->hours = hours;
    pack->minutes = minutes;
    pack->seconds = seconds;
    pack->frames = frames;
    const DWORD d = pack->data;
    // The masks keep the flag bits that share bytes with the digits. Setting 1:02:03 frame 4 on
    // 0xC08080C0 gives 0xC18283C4.
    const DWORD b0 = (d & 0xC0) | DWORD(ToBcd(frames) & 0x3F);
    const DWORD b1 = ((d >> 8) & 0x80) | DWORD(ToBcd(seconds) & 0x7F);
    const DWORD b2 = ((d >> 16) & 0x80) | DWORD(ToBcd(minutes) & 0x7F);
    const DWORD b3 = ((d >> 24) & 0xC0) | DWORD(ToBcd(hours) & 0x3F);
    pack->data = b0 | b1 << 8 | b2 << 16 | b3 << 24;
}

BOOL DvTimePack_Step(DvTimePack* pack, BOOL is625) {
    int f = pack->frames + 1, s = pack->seconds, m = pack->minutes, h = pack->hours;
    BOOL hourChanged = FALSE;
    if (f > (is625 ? 24 : 29)) {
        f = 0;
        if (++s >= 60) {
            s = 0;
            if (++m >= 60) {
                m = 0;
                h = (h + 1) % 24;
                hourChanged = TRUE;
            }
            // Drop-frame counting leaves out numbers, not pictures: 0:00:59 frame 29 is followed
            // by 0:01:00 frame 2, but 0:09:59 frame 29 by 0:10:00 frame 0.
            if (!is625 && m % 10 != 0) f = 2;
        }
    }
    DvTimePack_Set(pack, h, m, s, f);
    return hourChanged;
}

namespace {

// All ones in the frame digits mean no frame number. The binary field goes on counting and
// DvTimePack_Set writes the digits back, so this has to follow each Set or Step of recTime.
void RecTimeNoFrames(DvTimePack* t) { t->data |= 0x3F; }

struct ZoneFacts {
    bool known;
    bool daylightNow;
    int bias;  // minutes added to local time to give UTC, in force now
    bool rules;
    int daylightOffset, standardOffset, startMonth, endMonth;
};

ZoneFacts ReadZone(time_t now) {
    ZoneFacts z{};
    tm local{};
    if (!localtime_r(&now, &local)) return z;
    z.known = true;
    z.daylightNow = local.tm_isdst > 0;
    // tm_gmtoff counts seconds east of UTC, hence the changed sign: -18000 gives 300.
    z.bias = int(-local.tm_gmtoff / 60);
    // The months daylight saving starts and ends: the middle of each month of this year.
    int prev = -1, offsets[12] = {}, dst[12] = {};
    for (int m = 0; m < 12; ++m) {
        tm probe{};
        probe.tm_year = local.tm_year;
        probe.tm_mon = m;
        probe.tm_mday = 15;
        probe.tm_hour = 12;
        // With -1, mktime itself finds out whether daylight saving applies on that date.
        probe.tm_isdst = -1;
        time_t t = mktime(&probe);
        tm back{};
        localtime_r(&t, &back);
        dst[m] = back.tm_isdst > 0;
        offsets[m] = int(-back.tm_gmtoff / 60);
    }
    z.daylightOffset = z.standardOffset = z.bias;
    for (int m = 0; m < 12; ++m) {
        if (prev == 0 && dst[m]) z.startMonth = m + 1, z.daylightOffset = offsets[m];
        if (prev == 1 && !dst[m]) z.endMonth = m, z.standardOffset = offsets[m];
        prev = dst[m];
    }
    // Southern zones: daylight saving spans the new year.
    if (z.startMonth && !z.endMonth && dst[0]) z.endMonth = 12;
    if (!z.startMonth && z.endMonth && !dst[11]) z.startMonth = 1;
    z.rules = z.startMonth && z.endMonth;
    if (!z.rules) z.daylightOffset = z.standardOffset = z.bias;
    return z;
}

}  // namespace

// The data words set first supply the flag bits that the later setters preserve, so they have to
// come before them.
void DvClock_Init(DvClock* clock, BOOL is625) {
    std::memset(clock, 0, sizeof *clock);
    clock->is625 = is625;
    clock->sequences = is625 ? 12 : 10;
    clock->title.data = 0xC08080C0u;
    clock->recTime.data = 0xC08080C0u;
    clock->recDate.data = 0x0000C0C0u;
    clock->flags = DVCLOCK_TITLE;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t now = ts.tv_sec;
    tm local{};
    localtime_r(&now, &local);
    const ZoneFacts z = ReadZone(now);
    if (z.known) {
        clock->flags |= DVCLOCK_ZONE;
        clock->offsetInForce = z.bias;
        SetZoneHours(&clock->recDate, z.bias);
        SetZoneBit(&clock->recDate, 0x40, z.bias % 30 == 0);
        SetZoneBit(&clock->recDate, 0x80, !z.daylightNow);
        if (z.rules) {
            clock->flags |= DVCLOCK_DAYLIGHT;
            clock->daylightOffset = z.daylightOffset;
            clock->standardOffset = z.standardOffset;
            clock->daylightStartMonth = z.startMonth;
            clock->daylightEndMonth = z.endMonth;
        } else {
            clock->daylightOffset = clock->standardOffset = z.bias;
        }
        // Here the file time is UTC, which DvClock_Advance converts to local time. In the other
        // branch it holds calendar time, which is read back unconverted.
        clock->fileTime = ULONGLONG(now) * 10000000ull + kUnixEpoch;
    } else {
        clock->recDate.data |= 0x3F;
        clock->fileTime = ULONGLONG(timegm(&local)) * 10000000ull + kUnixEpoch;
    }
    int frames = 0;
    // Such a minute has no frame numbers 0 and 1 in drop-frame counting.
    if (!is625 && local.tm_sec == 0 && local.tm_min % 10 != 0) frames = 2;
    DvTimePack_Set(&clock->recTime, local.tm_hour, local.tm_min, local.tm_sec, frames);
    RecTimeNoFrames(&clock->recTime);
    SetDate(&clock->recDate, local.tm_mday, local.tm_wday, local.tm_mon + 1, local.tm_year + 1900);
    DvTimePack_Set(&clock->title, 0, 0, 0, 0);
}

// Steps the running time codes by one frame. Calendar work waits for a change of hour, and is then
// done only at midnight or in one of the two daylight-saving months.
void DvClock_Advance(DvClock* clock) {
    if (clock->flags & DVCLOCK_TITLE) DvTimePack_Step(&clock->title, clock->is625);
    const BOOL hourChanged = DvTimePack_Step(&clock->recTime, clock->is625);
    RecTimeNoFrames(&clock->recTime);
    if (!hourChanged) return;
    // One hour in 100-ns units. The file time keeps the minutes of the start: a clock started at
    // 10:40 holds 11:40 when recTime reaches 11:00. That is why only the date and hour are taken
    // from it below.
    clock->fileTime += 36000000000ull;
    const bool known = (clock->flags & DVCLOCK_ZONE) != 0;
    const bool rules = (clock->flags & DVCLOCK_DAYLIGHT) != 0;
    const bool transition = rules && (clock->recDate.month == clock->daylightStartMonth ||
                                      clock->recDate.month == clock->daylightEndMonth);
    if (clock->recTime.hours != 0 && !transition) return;
    const time_t t = time_t((clock->fileTime - kUnixEpoch) / 10000000ull);
    tm cal{};
    if (known)
        localtime_r(&t, &cal);
    else
        gmtime_r(&t, &cal);
    if (cal.tm_mday != clock->recDate.day)
        SetDate(&clock->recDate, cal.tm_mday, cal.tm_wday, cal.tm_mon + 1, cal.tm_year + 1900);
    const int keepFrames = clock->recTime.frames;
    DvTimePack_Set(&clock->recTime, cal.tm_hour, clock->recTime.minutes, clock->recTime.seconds, keepFrames);
    RecTimeNoFrames(&clock->recTime);
    if (!known) return;
    tm utc{};
    gmtime_r(&t, &utc);
    const int dstHours = clock->daylightOffset / 60;
    // Local hour plus daylight offset matches the UTC hour only while daylight saving is in force.
    // With 240 minutes, local 20 gives 24 % 24 = 0, equal to UTC 0; in standard time it is 19
    // locally and the sum is 23. The second modulo takes care of negative offsets.
    const bool daylight = rules && ((clock->recTime.hours + dstHours) % 24 + 24) % 24 == utc.tm_hour;
    SetZoneBit(&clock->recDate, 0x80, !daylight);
    SetZoneBit(&clock->recDate, 0x40, clock->standardOffset % 30 == 0);
    const int inForce = daylight ? clock->daylightOffset : clock->standardOffset;
    if (inForce != clock->offsetInForce) {
        clock->offsetInForce = inForce;
        SetZoneHours(&clock->recDate, inForce);
    }
}

// The samples are not copied, so they must outlive the buffers. With more than one channel,
// buffers needs room for two entries, and channels after the second are ignored.
int DvFrame_PrepareAudio(const WAVEFORMATEX* format, const BYTE* samples, int count, DvAudioBuffer* buffers) {
    if (!format || format->nChannels == 0) return 0;
    BYTE smp = 0xC0;
    if (format->nSamplesPerSec == 32000) smp = 0xD0;
    if (format->nSamplesPerSec == 44100) smp = 0xC8;
    const DWORD source = (DV_AAUX_SOURCE & 0x00FFFFFFu) | DWORD(smp) << 24;
    auto fill = [&](DvAudioBuffer* b, const BYTE* first, int mode, DWORD flags) {
        std::memset(b, 0, sizeof *b);
        b->sampleRate = format->nSamplesPerSec;
        b->samples = first;
        b->step = format->nBlockAlign;
        b->count = count;
        b->source = (source & ~0x0F00u) | DWORD(mode) << 8;
        b->control = 0xFFA0CF3Fu;
        b->flags = flags;
    };
    if (format->nChannels == 1) {
        fill(&buffers[0], samples, 2, DVAUDIO_OWNSOURCE);
        return 1;
    }
    fill(&buffers[0], samples, 0, DVAUDIO_OWNSOURCE | DVAUDIO_TWOBUFFERS);
    fill(&buffers[1], samples + format->wBitsPerSample / 8, 1, DVAUDIO_OWNSOURCE | DVAUDIO_TWOBUFFERS);
    return 2;
}
