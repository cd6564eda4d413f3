// Time code arithmetic. Drop-frame counting skips frame numbers 0 and 1 at the start of
// every minute except each tenth (108 numbers an hour). Days wrap. No state; any thread.
#include "kernel/foundation/smpte.h"

#include <cstring>

#include "kernel/foundation/numparse.h"

namespace {

constexpr DWORD kDropDay = 2589408;  // 24 x 107,892

// Frame labels per counted second, a whole number. Formats 2 and 5 count 30 labels although
// KwSmpte_Rate gives them 30000/1001 frames per real second.
DWORD CountRate(DWORD format) {
    switch (format) {
        case 3: return 25;
        case 4: return 24;
        default: return 30;
    }
}

bool InRange(DWORD format) { return format >= 1 && format <= 5; }

// A drop-frame label that does not exist: frames 0 and 1 of second 0 of a minute not divisible by 10.
bool SkippedLabel(const _smpteval* v) { return v->seconds == 0 && v->frames < 2 && v->minutes % 10 != 0; }

}  // namespace

double KwSmpte_Rate(DWORD format) {
    switch (format) {
        case 2:
        case 5: return 30000.0 / 1001.0;
        case 3: return 25.0;
        case 4: return 24.0;
        default: return 30.0;
    }
}

// Number of distinct labels in 24 hours, the modulus for wrapping. Format 5 uses the full 30 x
// 86,400 because it skips no labels; format 2 and unknown formats get the drop-frame day.
DWORD KwSmpte_DayFrames(DWORD format) {
    switch (format) {
        case 1:
        case 5: return 2592000;
        case 3: return 2160000;
        case 4: return 2073600;
        default: return kDropDay;
    }
}

void KWSMPTE_FrameCountToSMPTE(_smpteval* v, DWORD count) {
    if (v->format == 1 || v->format == 3 || v->format == 4 || v->format == 5) {
        const DWORD rate = CountRate(v->format);
        count %= KwSmpte_DayFrames(v->format);
        v->hours = count / (rate * 3600);
        count %= rate * 3600;
        v->minutes = count / (rate * 60);
        count %= rate * 60;
        v->seconds = count / rate;
        v->frames = count % rate;
        return;
    }
    count %= kDropDay;
    DWORD nominal = count, skipped = 0;
    // Finds the label number whose count of skipped labels accounts for its distance from count.
    // The skipped total depends on the minute, which itself moves as labels are added, so the step
    // repeats until the total settles. Count 1800 gives minute 1 and 2 skipped, so 1802, which is
    // still minute 1: the result is 00:01:00:02. Count 1799 stays in minute 0 and gives
    // 00:00:59:29.
    for (int guard = 0; guard < 64; ++guard) {
        const DWORD m = (nominal % 108000) / 1800;
        const DWORD s = 108 * (nominal / 108000) + 2 * (m - m / 10);
        nominal = count + s;
        if (s == skipped) break;
        skipped = s;
    }
    v->hours = nominal / 108000;
    nominal %= 108000;
    v->minutes = nominal / 1800;
    nominal %= 1800;
    v->seconds = nominal / 30;
    v->frames = nominal % 30;
    if (v->format == 2 && SkippedLabel(v)) v->frames = 2;
}

// The inverse of KWSMPTE_FrameCountToSMPTE; a format outside 1 to 5 gives 0. Fields are not
// range-checked or wrapped to a day.
DWORD KWSMPTE_SMPTEToFrameCount(const _smpteval* v) {
    if (!InRange(v->format)) return 0;
    const DWORD rate = CountRate(v->format);
    DWORD frames = v->frames;
    // A nonexistent label counts as the first real one of its minute, so 00:01:00:00 and
    // 00:01:00:02 both give 1800.
    if (v->format == 2 && SkippedLabel(v)) frames = 2;
    DWORD count = ((v->hours * 60 + v->minutes) * 60 + v->seconds) * rate + frames;
    // Takes off 108 labels per hour and 2 per minute except each tenth: 01:00:00:00 is 108,000 -
    // 108 = 107,892.
    if (v->format == 2) count -= 108 * v->hours + 2 * (v->minutes - v->minutes / 10);
    return count;
}

// Each operand is counted by its own format; the result takes the format and day length of a. The
// sum is 64-bit so that it cannot overflow before the wrap.
void KWSMPTE_AddSMPTE(_smpteval* a, const _smpteval* b) {
    const unsigned long long sum =
        static_cast<unsigned long long>(KWSMPTE_SMPTEToFrameCount(a)) + KWSMPTE_SMPTEToFrameCount(b);
    KWSMPTE_FrameCountToSMPTE(a, static_cast<DWORD>(sum % KwSmpte_DayFrames(a->format)));
}

void KWSMPTE_SubtractSMPTE(_smpteval* a, const _smpteval* b) {
    const long long d = static_cast<long long>(KWSMPTE_SMPTEToFrameCount(a)) - KWSMPTE_SMPTEToFrameCount(b);
    const long long day = KwSmpte_DayFrames(a->format);
    // C++ gives a negative remainder for a negative d, so the magnitude is reduced and taken from
    // the day. At format 3, d = -1 becomes 2,159,999, which is 23:59:59:24. The outer modulo turns
    // a full day back into 0.
    const long long r = d >= 0 ? d % day : (day - (-d) % day) % day;
    KWSMPTE_FrameCountToSMPTE(a, static_cast<DWORD>(r));
}

void KWSMPTE_NanoToSMPTE(KWNANOTIME time, _smpteval* v) {
    // Time is in units of 100 ns. The small addend keeps a product that lands just below a whole
    // frame from truncating to the frame before.
    const double frames = static_cast<double>(time) * KwSmpte_Rate(v->format) * 1e-7 + 0.000005;
    KWSMPTE_FrameCountToSMPTE(v, static_cast<DWORD>(static_cast<long long>(frames)));
}

KWNANOTIME KWSMPTE_SMPTEToNanos(const _smpteval* v) {
    // Adding 0.999 before truncation rounds a fractional time up to the next 100 ns unit: frame 1
    // at 30 per second is 333,333.33 and becomes 333,334.
    return static_cast<KWNANOTIME>(KWSMPTE_SMPTEToFrameCount(v) / KwSmpte_Rate(v->format) * 1e7 + 0.999);
}

// Uses the caller's rate, which must not be zero, and ignores v->format, so no labels are skipped.
// At rate 12.5, 2 seconds and 5 frames are 30 frames, or 2.4 seconds.
KWNANOTIME KWSMPTE_SmpteLikeToNanos(double rate, const _smpteval* v) {
    const double frames = ((static_cast<double>(v->hours) * 60 + v->minutes) * 60 + v->seconds) * rate + v->frames;
    return static_cast<KWNANOTIME>(frames / rate * 1e7 + 0.999);
}

// Compares labels field by field from the hours down, without looking at the formats.
int KWSMPTE_SMPTECompare(const _smpteval* a, const _smpteval* b) {
    const DWORD x[] = {a->hours, a->minutes, a->seconds, a->frames};
    const DWORD y[] = {b->hours, b->minutes, b->seconds, b->frames};
    for (int i = 0; i < 4; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

void KWSMPTE_IncrementByFrame(_smpteval* v, DWORD) {
    const DWORD last = v->format == 3 ? 24 : v->format == 4 ? 23 : 29;
    if (++v->frames <= last) return;
    v->frames = 0;
    if (++v->seconds <= 59) return;
    v->seconds = 0;
    ++v->minutes;
    if (v->minutes <= 59) {
        // Frames 0 and 1 do not exist in this minute, so 00:00:59:29 is followed by 00:01:00:02.
        // The rollover to minute 0 below needs no such step, as 0 is divisible by ten.
        if (v->format == 2 && v->minutes % 10 != 0) v->frames = 2;
        return;
    }
    v->minutes = 0;
    // Hour 23 becomes 24 and is then set to 0.
    v->hours = (v->hours % 32) + 1;
    if (v->hours > 23) v->hours = 0;
}

void KWSMPTE_DeccrementByFrame(_smpteval* v, DWORD) {
    const DWORD last = v->format == 3 ? 24 : v->format == 4 ? 23 : 29;
    // Frame 2 is the first label of such a minute, so stepping back from it must borrow:
    // 00:01:00:02 becomes 00:00:59:29.
    if (v->format == 2 && v->seconds == 0 && v->frames <= 2 && v->minutes % 10 != 0) {
        v->frames = 0;  // falls through to the previous minute below
    }
    if (v->frames > 0) {
        --v->frames;
        return;
    }
    v->frames = last;
    if (v->seconds > 0) {
        --v->seconds;
        return;
    }
    v->seconds = 59;
    if (v->minutes > 0) {
        --v->minutes;
        return;
    }
    v->minutes = 59;
    // Signed, so that hour 0 shows up as -1 and wraps to 23.
    const long h = static_cast<long>(v->hours % 32) - 1;
    v->hours = h < 0 ? 23 : static_cast<DWORD>(h);
}

// v->format is an input and is kept; the other fields are replaced. Returns the character at which
// reading stopped, so 0 when the text was used up, but also 0 with a zero time when the text is
// too long.
int KWSMPTE_TextToSMPTE(const char* text, _smpteval* v) {
    const DWORD format = v->format;
    std::memset(v, 0, sizeof *v);
    v->format = format;
    if (!text) text = "";
    const size_t len = std::strlen(text);
    if (len > 1024) return 0;  // no time code is that long
    char fields[4 * 1024 + 8];
    const int n = KwSplitNumberFieldsMap(text, fields, nullptr);
    // Digit runs longer than two split into pairs from the right: "12345" reads as 1 23 45.
    char work[8 * 1024 + 16];
    // Filled from the end backwards, since pairs are counted from the right. At most one blank is
    // added per character, hence a buffer about twice the size of fields.
    int w = static_cast<int>(sizeof work) - 1;
    work[w] = 0;
    int run = 0;
    for (int i = n - 1; i >= 0; --i) {
        const bool digit = fields[i] >= '0' && fields[i] <= '9';
        if (digit && run == 2) {
            work[--w] = ' ';
            run = 0;
        }
        work[--w] = fields[i];
        run = digit ? run + 1 : 0;
    }
    const char* p = work + w;
    DWORD f[4] = {0, 0, 0, 0};
    int count = 0;
    int pos = 0;
    char field[32];
    while (count < 4 && KwNextNumberField(p, &pos, field)) {
        DWORD x = 0;
        for (const char* d = field; *d; ++d) x = x * 10 + static_cast<DWORD>(*d - '0');
        // Shifting aligns the fields to the right: two numbers, 5 and 12, end up as 5 seconds and
        // 12 frames. Reading stops after four.
        f[0] = f[1];
        f[1] = f[2];
        f[2] = f[3];
        f[3] = x;
        ++count;
    }
    v->hours = f[0];
    v->minutes = f[1];
    v->seconds = f[2];
    v->frames = f[3];
    if (InRange(format)) {
        const DWORD rate = CountRate(format);
        // Excess carries upwards, smallest unit first so that each step sees the carry before it.
        // At format 3, 59 seconds and 30 frames become 60 seconds and 5 frames, then 00:01:00:05.
        // Without a known format the frames stay as read.
        v->seconds += v->frames / rate;
        v->frames %= rate;
    }
    v->minutes += v->seconds / 60;
    v->seconds %= 60;
    v->hours += v->minutes / 60;
    v->minutes %= 60;
    v->hours %= 24;
    return static_cast<unsigned char>(p[pos]);
}
