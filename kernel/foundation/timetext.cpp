// Times as text and back. Every conversion from a double to a 64-bit count is clamped first,
// so that absurd rates or typed values give a limit rather than undefined results; rates,
// tempos and meters of 0 give 0 instead of a division by zero. Any thread.
#include "kernel/foundation/timetext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/locale.h"
#include "kernel/foundation/numparse.h"
#include "kernel/foundation/printf.h"

namespace {

// Converts between times in units of 100 nanoseconds and the text of eighteen display formats,
// selected by the code in _kwposfmt. For output, KwNanoTimeToTextEx picks a pattern by code and
// KwNanoTimeToTextFormat takes off the offset and sign, computes the fields and prints them. For
// input, KwTextToNanoTimeToken2 strips the sign, sends the rest to the reader for the same code,
// then puts sign and offset back. The two switches and the pattern table share the code numbers
// and have to change together. Measure and tick positions also have their own pair of conversions.
LONGLONG Trunc64(double v) {
    // NaN is the one value that differs from itself; it becomes 0.
    if (!(v == v)) return 0;
    // The limit lies a little below 2 to the power of 63, about 9.223e18, so the cast stays within
    // range.
    if (v >= 9.2e18) return static_cast<LONGLONG>(9.2e18);
    if (v <= -9.2e18) return static_cast<LONGLONG>(-9.2e18);
    return static_cast<LONGLONG>(v);
}

// Goes through 64 bits first, then keeps the low 32 bits; larger values therefore wrap rather than
// stop at a limit.
DWORD TruncU32(double v) { return static_cast<DWORD>(Trunc64(v)); }

struct Pattern {
    const char* full;
    const char* shortForm;
};
// Indexed by the format code, so the order of the rows matters. The arguments that
// KwNanoTimeToTextFormat passes for a code must match the types in both patterns of its row.
const Pattern kPatterns[18] = {
    {"$I64d", "$I64d"},
    {"%02u$:%02u$:%02u$*%03u", "%02u$:%02u$:%02u"},
    {"$.3f", "$.0f"},
    {"%02u$:%02u$:%02u$*%02u", "%02u$:%02u$:%02u"},
    {"$.3f", "$.0f"},
    {"$u$&:%u$&.%03u", "$u$&:%u"},
    {"%02u:%02u:%02u:%02u", "%02u:%02u:%02u:%02u"},
    {"%02u:%02u:%02u:%02u", "%02u:%02u:%02u:%02u"},
    {"%02u:%02u:%02u;%02u", "%02u:%02u:%02u;%02u"},
    {"%02u:%02u:%02u:%02u", "%02u:%02u:%02u:%02u"},
    {"%02u:%02u:%02u:%02u", "%02u:%02u:%02u:%02u"},
    {"$I64d", "$I64d"},
    {"$I64d", "$I64d"},
    {"$u$&:%u$&.%03u", "$u$&:%u"},
    {"$.3f", "$.0f"},
    {"$I64d+$I64d", "$I64d+$I64d"},
    {"$I64d+$I64d", "$I64d+$I64d"},
    {"%02u:%02u:%02u:%02u", "%02u$:%02u$:%02u"},
};

// SMPTE format of the codes 6 to 10.
DWORD SmpteFormatOf(DWORD code) {
    static const DWORD kMap[] = {5, 1, 2, 3, 4};
    return kMap[code - 6];
}

int PrintHmsf(char* out, int room, const char* pattern, const _smpteval& f) {
    return KwPrintFN(out, room, pattern, f.hours, f.minutes, f.seconds, f.frames);
}

// The number fields of a typed time with their positions in the text.
struct Fields {
    std::vector<DWORD> values;
    std::vector<std::string> texts;
    bool blankInFront = false;
    const char* end = nullptr;  // where reading stopped in the input text
};

// Splits typed text into at most maxFields numbers. Keeps each field both as a value and as text,
// because leading zeros matter in a fraction. The end points into the caller's text, so it is
// valid only as long as that text is.
Fields ReadFields(const char* text, size_t maxFields) {
    Fields f;
    if (!text) text = "";
    const size_t len = std::strlen(text);
    // The split text can be longer than the input, so the buffers have room to spare; map leads
    // from a position in it back to the input.
    std::vector<char> work(4 * len + 8);
    std::vector<int> map(4 * len + 8);
    const int n = KwSplitNumberFieldsMap(text, work.data(), map.data());
    int pos = 0;
    char field[32];
    while (f.values.size() < maxFields) {
        const int before = pos;
        if (!KwNextNumberField(work.data(), &pos, field)) break;
        // Remembers a blank before a field, which lets the time reader tell a lone fraction from a
        // lone number of seconds.
        if (work[before] == ' ') f.blankInFront = true;
        f.values.push_back(static_cast<DWORD>(std::strtoul(field, nullptr, 10)));
        f.texts.emplace_back(field);
    }
    f.end = text + map[std::min(pos, n)];
    if (pos >= n) f.end = text + len;
    return f;
}

// Right-fills 'slots' values from the fields (the last field is the last slot).
void FillRight(const Fields& f, DWORD* slots, size_t count) {
    for (size_t i = 0; i < count; ++i) slots[i] = 0;
    const size_t k = f.values.size();
    // With four slots, the fields 1 and 30 become 0, 0, 1, 30. There must be no more fields than
    // slots, which callers ensure by passing the same number to ReadFields.
    for (size_t i = 0; i < k; ++i) slots[count - k + i] = f.values[i];
}

void SetEnd(const char** end, const char* at) {
    if (end) *end = at;
}

}  // namespace

LONGLONG KwNanoTimeToSamples(KWNANOTIME time, DWORD rate) {
    // The factor 1e-7 turns the units into seconds, and 0.5 rounds positions from zero up to the
    // nearest sample: 10,000,000 at a rate of 44,100 gives 44,100.
    return Trunc64(static_cast<double>(time) * 1e-7 * static_cast<double>(rate) + 0.5);
}

KWNANOTIME KwSamplesToNanoTime(LONGLONG samples, DWORD rate) {
    if (!rate) return 0;
    return Trunc64(static_cast<double>(samples) / static_cast<double>(rate) * 1e7 + 0.5);
}

// The small addition keeps a product that falls just below a whole frame from being cut to the
// frame before it.
double KwNanoTimeToFrames(KWNANOTIME time, double rate) { return static_cast<double>(time) * 1e-7 * rate + 1e-5; }

void KwNanoTimeToHMSF(KWNANOTIME time, _smpteval* f, double rate) {
    // Formats 1 to 5 have their own SMPTE conversion, and rate is ignored for them.
    if (f->format >= 1 && f->format <= 5) {
        KWSMPTE_NanoToSMPTE(time, f);
        return;
    }
    double s = static_cast<double>(time) * 1e-7;
    // Half a frame is added before splitting, so that rounding carries into the seconds. At 25
    // frames, 0.999 s becomes 1.019 s and reads as 1 second and 0 frames, not as frame 25 of
    // second 0.
    if (rate > 0.01) s += 0.5 / rate;
    const LONGLONG hours = Trunc64(s / 3600);
    // Only the hours shown wrap at 24; the full count is subtracted below, so minutes and seconds
    // stay right after a day.
    f->hours = static_cast<DWORD>(hours % 24);
    s -= static_cast<double>(hours) * 3600;
    f->minutes = TruncU32(s / 60);
    s -= f->minutes * 60.0;
    f->seconds = TruncU32(s);
    s -= f->seconds;
    f->frames = TruncU32(std::floor(s * rate));
}

KWNANOTIME KwHMSFToNanoTime(const _smpteval* f, double rate) {
    if (f->format >= 1 && f->format <= 5) return KWSMPTE_SMPTEToNanos(f);
    const double whole = static_cast<double>(f->hours) * 3600 + f->minutes * 60.0 + f->seconds;
    // Without a positive rate the frames are dropped. At 24 frames, 1 second and 12 frames give
    // 1.5 s, or 15,000,000 units.
    const double frames = rate > 0 ? f->frames / rate : 0.0;
    return Trunc64((whole + frames) * 1e7 + 0.5);
}

void KwNanoTimeToMeasures(KWNANOTIME time, const _kwposfmt* fmt, DWORD* measure, DWORD* beat, DWORD* tick) {
    *measure = *beat = *tick = 0;
    if (!fmt->beatsPerMeasure) return;
    // A minute has 600,000,000 units. At tempo 120 with four beats to a measure, 20,000,000 units
    // (2 s) are exactly one measure. The small addition keeps such a boundary from falling into
    // the measure before.
    const double m = static_cast<double>(time) * fmt->tempo / fmt->beatsPerMeasure / 600000000.0 + 0.00005;
    *measure = TruncU32(m);
    // The fraction of the measure gives the beat and the fraction of the beat gives the ticks, all
    // counted from 0.
    const double b = (m - std::trunc(m)) * fmt->beatsPerMeasure;
    *beat = TruncU32(b);
    *tick = TruncU32((b - std::trunc(b)) * fmt->ticksPerQuarter);
}

int KwNanoTimeToTextFormat(char* out, const _kwposfmt* fmt, KWNANOTIME time, const char* pattern, DWORD flags) {
    if (!out) return 0;
    // The offset is taken off for display and added again on reading, unless the caller asks for
    // absolute times.
    if (!(flags & KWTIME_ABSOLUTE)) time -= fmt->offset;
    int n = 0;
    if (time < 0) {
        out[n++] = '-';
        // The smallest 64-bit value has no positive counterpart, so it is replaced by the largest
        // one.
        time = time == INT64_MIN ? INT64_MAX : -time;
    }
    char* o = out + n;
    // The sign has already used a character, so the space left shrinks with it.
    const int room = KW_PRINTF_MAXTEXT - n;
    const double t = static_cast<double>(time);
    _smpteval f{};
    int len = 0;
    switch (fmt->code) {
        case 0: len = KwPrintFN(o, room, pattern, KwNanoTimeToSamples(time, fmt->sampleRate)); break;
        case 1:
            KwNanoTimeToHMSF(time, &f, 1000.0);
            len = PrintHmsf(o, room, pattern, f);
            break;
        case 2:
        case 14: {
            const double v = fmt->code == 2 ? t * 1e-7 : t * fmt->tempo / 600000000.0;
            // The form without decimals cuts instead of rounding, as a clock does: 1.7 seconds
            // show as 1, not 2.
            len = std::strcmp(pattern, "$.0f") == 0 ? KwPrintFN(o, room, "$I64d", Trunc64(v)) : KwPrintFN(o, room, pattern, v);
            break;
        }
        case 3:
            KwNanoTimeToHMSF(time, &f, fmt->frameRate);
            len = PrintHmsf(o, room, pattern, f);
            break;
        case 4: {
            const double frames = KwNanoTimeToFrames(time, fmt->frameRate);
            len = std::strcmp(pattern, "$.0f") == 0 ? KwPrintFN(o, room, "$I64d", Trunc64(std::floor(frames)))
                                                    : KwPrintFN(o, room, pattern, frames);
            break;
        }
        case 5:
        case 13: {
            DWORD m, b, k;
            KwNanoTimeToMeasures(time, fmt, &m, &b, &k);
            // Code 5 is a position and counts measures and beats from 1; code 13, like any
            // absolute time, counts from 0.
            if (fmt->code == 5 && !(flags & KWTIME_ABSOLUTE)) {
                ++m;
                ++b;
            }
            len = KwPrintFN(o, room, pattern, m, b, k);
            break;
        }
        case 6: case 7: case 8: case 9: case 10:
            f.format = SmpteFormatOf(fmt->code);
            // The format set above selects the SMPTE conversion, which does not use the rate, so 0
            // will do.
            KwNanoTimeToHMSF(time, &f, 0);
            len = PrintHmsf(o, room, pattern, f);
            break;
        case 11: len = KwPrintFN(o, room, pattern, static_cast<LONGLONG>(time)); break;
        // Ten units make a microsecond; adding 5 rounds to the nearest.
        case 12: len = KwPrintFN(o, room, pattern, static_cast<LONGLONG>((time + 5) / 10)); break;
        case 15:
        case 16: {
            const LONGLONG frames = Trunc64(KwNanoTimeToFrames(time, fmt->frameRate));
            const LONGLONG perFoot = fmt->code == 15 ? 40 : 16;
            // 100 frames print as 2+20 at 40 frames to the foot (code 15) and as 6+4 at 16 frames
            // (code 16).
            len = KwPrintFN(o, room, pattern, frames / perFoot, frames % perFoot);
            break;
        }
        case 17:
            KwNanoTimeToHMSF(time, &f, 75.0);
            len = PrintHmsf(o, room, pattern, f);
            break;
        // An unknown code prints the plain units and ignores the pattern, whose arguments it could
        // not know.
        default: len = KwPrintFN(o, room, "$I64d", static_cast<LONGLONG>(time)); break;
    }
    return n + len;
}

int KwNanoTimeToTextEx(char* out, const _kwposfmt* fmt, KWNANOTIME time, DWORD flags) {
    const char* pattern = "$I64d";
    // The check keeps codes from 18 on out of the table; they keep the plain number pattern.
    if (fmt->code < 18) pattern = (flags & KWTIME_SHORT) ? kPatterns[fmt->code].shortForm : kPatterns[fmt->code].full;
    return KwNanoTimeToTextFormat(out, fmt, time, pattern, flags);
}

int KwNanoTimeToText(char* out, const _kwposfmt* fmt, KWNANOTIME time, BOOL shortForm) {
    return KwNanoTimeToTextEx(out, fmt, time, shortForm ? KWTIME_SHORT : 0);
}

int KwMeasuresAndTicksToText(char* out, const _kwposfmt* fmt, LONGLONG measure, LONGLONG ticksInMeasure,
                             BOOL oneBased, BOOL shortForm, DWORD divisor) {
    // Ticks are counted per quarter note, so the beat value scales them: 960 ticks with a beat
    // value of 8 give 480 per beat.
    const LONGLONG perBeat = fmt->beatValue ? static_cast<LONGLONG>(fmt->ticksPerQuarter) * 4 / fmt->beatValue : 0;
    const LONGLONG bpm = fmt->beatsPerMeasure ? fmt->beatsPerMeasure : 1;
    const LONGLONG div = divisor ? divisor : 1;
    LONGLONG beat = perBeat ? (ticksInMeasure / perBeat) % bpm : 0;
    const LONGLONG tick = perBeat ? (ticksInMeasure % perBeat) / div : 0;
    if (oneBased == 1) {
        ++beat;
        // Negative measures are not shifted, so when counting from 1 the measure before 1 is -1
        // and there is no measure 0.
        if (measure >= 0) ++measure;
    }
    if (shortForm)
        return KwPrintFN(out, KW_PRINTF_MAXTEXT, "%d$&:%1u", static_cast<int>(measure), static_cast<unsigned>(beat));
    return KwPrintFN(out, KW_PRINTF_MAXTEXT, "%d$&:%u$&.%03u", static_cast<int>(measure), static_cast<unsigned>(beat),
                     static_cast<unsigned>(tick));
}

int KwTicksToText(char* out, const _kwposfmt* fmt, LONGLONG ticks, BOOL oneBased, BOOL shortForm, DWORD divisor) {
    const LONGLONG perMeasure = static_cast<LONGLONG>(fmt->beatsPerMeasure) * fmt->ticksPerQuarter;
    LONGLONG measure = 0, rest = ticks;
    if (perMeasure > 0) {
        measure = ticks / perMeasure;
        // Division cuts towards zero, so a negative remainder needs one measure less. With 3,840
        // ticks to a measure, tick -1 becomes measure -1 with 3,839 ticks left, which keeps the
        // rest from being negative.
        if (ticks % perMeasure < 0) --measure;  // negative positions round down
        rest = ticks - measure * perMeasure;
    }
    return KwMeasuresAndTicksToText(out, fmt, measure, rest, oneBased, shortForm, divisor);
}

namespace {
// Eight pieces for each thread: the ninth label overwrites the first, so callers must use or copy
// a result soon.
thread_local char t_labelRing[8][64];
thread_local int t_labelNext = 0;

// A piece of the kernel's text ring, or of a small ring of the thread's own before the
// kernel's language handle exists.
char* LabelPiece() {
    if (HKWLANG kernel = kwf::KernelLang()) return static_cast<char*>(KwGetTempStringBuffer(kernel, 64));
    char* piece = t_labelRing[t_labelNext];
    t_labelNext = (t_labelNext + 1) % 8;
    return piece;
}

// Builds the text for both public label functions: a fixed kernel string at or below the bottom
// limit, otherwise the number followed by the label. The result belongs to a ring or the string
// table and is not to be freed.
const char* Labeled(bool atBottom, const char* format, int decimals, double value, bool fixed, const char* label) {
    if (atBottom) return kwf::KernelString(48303);
    char* piece = LabelPiece();
    if (!piece) return kwf::KernelString(48302);
    char spec[16];
    if (decimals > 0) {
        // The pattern is made up at run time: 2 decimals give $.2z for a fixed-point integer and
        // $.2f for a real number. Callers limit decimals to 9, so it fits.
        std::snprintf(spec, sizeof spec, fixed ? "$.%dz" : "$.%df", decimals);
        if (fixed) KwPrintFN(piece, 64, spec, static_cast<int>(value));
        else KwPrintFN(piece, 64, spec, value);
    } else {
        KwPrintFN(piece, 64, format, static_cast<int>(Trunc64(value)));
    }
    if (label) {
        const size_t n = std::strlen(piece);
        // The label gets only what the number left of the 64 characters.
        KwStrCopyN(piece + n, label, static_cast<int>(64 - n));
    }
    return piece;
}
}  // namespace

const char* KwGetLabeledStringFixed(int value, int decimals, int limit, const char* label) {
    if (decimals > 9) decimals = 9;
    // A limit of 0 switches the bottom text off, so 0 itself cannot serve as a bottom.
    return Labeled(limit != 0 && value <= limit, "$d", decimals, value, true, label);
}

const char* KwGetLabeledStringFloat(float value, int decimals, float limit, const char* label) {
    if (decimals > 9) decimals = 9;
    return Labeled(limit != 0 && value <= limit, "$d", decimals, value, false, label);
}

// Reads hours, minutes, seconds and a fraction, and returns milliseconds. Missing fields on the
// left count as 0: in the short form 1:30 is 90,000.
LONGLONG KwTextToTimeToken(const char* text, const _kwposfmt*, BOOL shortForm, const char** end) {
    const Fields f = ReadFields(text, shortForm ? 3 : 4);
    SetEnd(end, f.end);
    DWORD slots[4] = {0, 0, 0, 0};
    LONGLONG ms = 0;
    if (shortForm) {
        FillRight(f, slots, 3);
        return ((static_cast<LONGLONG>(slots[0]) * 60 + slots[1]) * 60 + slots[2]) * 1000;
    }
    // A lone number means seconds, not a fraction: 5 gives 5,000 ms. After a blank it is taken as
    // the fraction instead.
    if (f.values.size() == 1 && !f.blankInFront) {
        slots[2] = f.values[0];
    } else {
        FillRight(f, slots, 4);
        if (!f.texts.empty() && f.values.size() >= 1) {
            // The fraction is read from its text, since 05 and 5 have the same value: 5.05 gives
            // 50 ms and 5.5 gives 500 ms. Digits after the third are dropped.
            std::string frac = f.texts.back().substr(0, 3);
            ms = std::strtol(frac.c_str(), nullptr, 10);
            if (frac.size() == 1) ms *= 100;
            else if (frac.size() == 2) ms *= 10;
        }
    }
    return ((static_cast<LONGLONG>(slots[0]) * 60 + slots[1]) * 60 + slots[2]) * 1000 + ms;
}

KWNANOTIME KwTextToHMSFToken(const char* text, const _kwposfmt* fmt, BOOL shortForm, const char** end) {
    const Fields f = ReadFields(text, shortForm ? 3 : 4);
    SetEnd(end, f.end);
    DWORD slots[4] = {0, 0, 0, 0};
    FillRight(f, slots, shortForm ? 3 : 4);
    // Format 0 leads KwHMSFToNanoTime to the caller's frame rate rather than an SMPTE format.
    const _smpteval v{0, slots[0], slots[1], slots[2], shortForm ? 0 : slots[3], 0};
    return KwHMSFToNanoTime(&v, fmt->frameRate);
}

KWNANOTIME KwTextToMusicTimeToken(const char* text, const _kwposfmt* fmt, DWORD flags, const char** end) {
    const bool two = flags & KWTIME_SHORT;
    // Measures are shown with digit grouping; take the grouping out again where it cannot be
    // mistaken for the musical separators, or "1,862.4.000" would read as four fields.
    std::string plain = text ? text : "";
    const tKWINTERNATIONAL& intl = KwLocale_Record();
    const std::string sep(intl.thousandSep, intl.thousandSepLen > 0 ? static_cast<size_t>(intl.thousandSepLen) : 0);
    if (!sep.empty() && sep != intl.measureBeatSep && sep != intl.beatTickSep) {
        auto digit = [](char c) { return c >= '0' && c <= '9'; };
        // The bound leaves room for three digits after the separator, so the accesses below stay
        // inside the text.
        for (size_t i = 1; i + sep.size() + 3 <= plain.size();) {
            const size_t j = i + sep.size();
            // A separator goes only if a digit stands before it and exactly three follow. After an
            // erase i stays put, so in 1,234,567 the second separator is found as well.
            if (digit(plain[i - 1]) && plain.compare(i, sep.size(), sep) == 0 && digit(plain[j]) &&
                digit(plain[j + 1]) && digit(plain[j + 2]) && (j + 3 == plain.size() || !digit(plain[j + 3]))) {
                plain.erase(i, sep.size());
            } else {
                ++i;
            }
        }
    }
    const Fields f = ReadFields(plain.c_str(), two ? 2 : 3);
    (void)end;  // no end position is reported
    DWORD slots[3] = {0, 0, 0};
    FillRight(f, slots, two ? 2 : 3);
    double measures = slots[0], beats = slots[1], ticks = two ? 0 : slots[2];
    if (fmt->code == 5 && !(flags & KWTIME_ABSOLUTE)) {
        // Undoes the counting from 1 of the display; a typed 0 stays 0 instead of going negative.
        if (measures) --measures;
        if (beats) --beats;
    }
    if (fmt->tempo <= 0) return 0;
    const double quarter = fmt->ticksPerQuarter ? ticks / fmt->ticksPerQuarter : 0.0;
    // The inverse of the display: at tempo 120 with four beats, 2.1.000 in code 5 is one whole
    // measure, 20,000,000 units.
    return Trunc64(((fmt->beatsPerMeasure * measures + beats) + quarter) / fmt->tempo * 600000000.0);
}

KWNANOTIME KwTextToFeetAndFramesToken(const char* text, const _kwposfmt* fmt, BOOL fortyPerFoot) {
    const Fields f = ReadFields(text, 2);
    DWORD slots[2] = {0, 0};
    FillRight(f, slots, 2);
    if (fmt->frameRate <= 0) return 0;
    // A lone number counts as frames. At 40 to the foot, 2 feet and 20 frames are 100 frames,
    // which is 4 s at 25 frames.
    const double frames = static_cast<double>(slots[0]) * (fortyPerFoot ? 40 : 16) + slots[1];
    return Trunc64(frames / fmt->frameRate * 1e7 + 0.5);
}

LONGLONG KwTextToMeasuresBeatsTicks(const char* text, const _kwposfmt* fmt, int oneBased, DWORD divisor,
                                    LONGLONG* measure, LONGLONG* beat, LONGLONG* tick) {
    // The sign is taken here because the fields are read as unsigned numbers; it applies to the
    // measure alone.
    const char* p = KwSkipSpaces(text ? text : "");
    bool neg = false;
    if (*p == '-') {
        neg = true;
        ++p;
    }
    const Fields f = ReadFields(p, 3);
    LONGLONG v[3] = {0, 0, 0};
    // Filled from the left, unlike the time readers: a lone number is a measure, not a tick.
    for (size_t i = 0; i < f.values.size(); ++i) v[i] = f.values[i];
    if (neg) v[0] = -v[0];
    if (oneBased == 1) {
        // Mirrors KwMeasuresAndTicksToText, which leaves negative measures unshifted.
        if (v[0] > 0 && !neg) --v[0];
        if (v[1] > 0) --v[1];
    }
    const LONGLONG div = divisor ? divisor : 1;
    if (measure) *measure = v[0];
    if (beat) *beat = v[1];
    if (tick) *tick = v[2] * div;
    // With four beats of 960 ticks, counting from 1 and a divisor of 1, 2:3.010 gives (4 + 2) *
    // 960 + 10 = 5,770.
    return (static_cast<LONGLONG>(fmt->beatsPerMeasure) * v[0] + v[1]) * fmt->ticksPerQuarter + v[2] * div;
}

LONGLONG KwTextToTicks(const char* text, const _kwposfmt* fmt, int oneBased, DWORD divisor) {
    return KwTextToMeasuresBeatsTicks(text, fmt, oneBased, divisor, nullptr, nullptr, nullptr);
}

// Reads a time in the format's own notation. Empty text gives def; minimum and maximum count only
// with KWTIME_LIMITS.
KWNANOTIME KwTextToNanoTimeToken2(const char* text, const _kwposfmt* fmt, KWNANOTIME def, KWNANOTIME minimum,
                                  KWNANOTIME maximum, DWORD flags, const char** end) {
    if (!text) text = "";
    const char* p = KwSkipSpaces(text);
    // Stands at the end of the text unless a reader reports otherwise; the readers for music,
    // SMPTE and feet do not.
    const char* stop = text + std::strlen(text);
    bool neg = false;
    // The minus is removed before the readers see the text and applied to the finished value.
    if (*p == '-') {
        neg = true;
        ++p;
    }
    KWNANOTIME v = 0;
    const bool blank = *KwSkipSpaces(text) == 0;
    if (blank) {
        v = def;
    } else {
        const double rate = fmt->sampleRate;
        switch (fmt->code) {
            case 0: {
                LONGLONG samples = KwTextToLongLongToken(p, &stop);
                const LONGLONG lo = KwNanoTimeToSamples(-(1LL << 62), fmt->sampleRate);
                const LONGLONG hi = KwNanoTimeToSamples(1LL << 61, fmt->sampleRate);
                // Samples are held between the equivalents of -2^62 and 2^61 units, which leaves
                // headroom for the offset added later.
                samples = samples < lo ? lo : samples > hi ? hi : samples;
                v = KwSamplesToNanoTime(samples, fmt->sampleRate);
                (void)rate;
                break;
            }
            // The reader returns milliseconds, each 10,000 units.
            case 1: v = KwTextToTimeToken(p, fmt, flags & KWTIME_SHORT, &stop) * 10000; break;
            case 2: {
                double s = KwTextToDoubleToken(p, &stop);
                // The same two bounds in seconds: 2^62 and 2^61 divided by 10,000,000.
                s = s < -461168601842.0 ? -461168601842.0 : s > 230584300921.0 ? 230584300921.0 : s;
                v = Trunc64(s * 1e7);
                break;
            }
            case 3: v = KwTextToHMSFToken(p, fmt, flags & KWTIME_SHORT, &stop); break;
            case 4: {
                double frames = KwTextToDoubleToken(p, &stop);
                if (fmt->frameRate > 0) {
                    const double lo = static_cast<double>(Trunc64(KwNanoTimeToFrames(-(1LL << 62), fmt->frameRate)));
                    const double hi = static_cast<double>(Trunc64(KwNanoTimeToFrames(1LL << 61, fmt->frameRate)));
                    frames = frames < lo ? lo : frames > hi ? hi : frames;
                    v = Trunc64(frames / fmt->frameRate * 1e7 + 0.5);
                }
                break;
            }
            case 5:
            case 13: v = KwTextToMusicTimeToken(p, fmt, flags, nullptr); break;
            case 6: case 7: case 8: case 9: case 10: {
                _smpteval t{SmpteFormatOf(fmt->code), 0, 0, 0, 0, 0};
                KWSMPTE_TextToSMPTE(p, &t);
                v = KWSMPTE_SMPTEToNanos(&t);
                break;
            }
            case 11: v = KwTextToLongLongToken(p, &stop); break;
            case 12: v = KwTextToLongLongToken(p, &stop) * 10; break;
            case 15:
            case 16: v = KwTextToFeetAndFramesToken(p, fmt, fmt->code == 15); break;
            case 17: {
                // Format 0 keeps the reading at 75 frames a second, the rate used when code 17 is
                // printed.
                _smpteval t{0, 0, 0, 0, 0, 0};
                KWSMPTE_TextToSMPTE(p, &t);
                v = KwHMSFToNanoTime(&t, 75.0);
                break;
            }
            default: v = 0; break;
        }
        if (neg) v = -v;
    }
    if (!(flags & KWTIME_ABSOLUTE)) v += fmt->offset;
    SetEnd(end, stop);
    if (flags & KWTIME_LIMITS) {
        // A zero with unread text behind it means that no number was found, so the default is
        // used; the limits then apply to it too.
        if (v == 0 && *stop && !KwIsSpace(*stop)) v = def;
        v = v < minimum ? minimum : v > maximum ? maximum : v;
    }
    return v;
}

KWNANOTIME KwTextToNanoTimeToken(const char* text, const _kwposfmt* fmt, BOOL shortForm, const char** end) {
    // Without KWTIME_LIMITS the zeros passed as minimum and maximum are not looked at.
    return KwTextToNanoTimeToken2(text, fmt, 0, 0, 0, shortForm ? KWTIME_SHORT : 0, end);
}

KWNANOTIME KwTextToNanoTimeTokenEx(const char* text, const _kwposfmt* fmt, BOOL shortForm, KWNANOTIME def,
                                   KWNANOTIME minimum, KWNANOTIME maximum, const char** end) {
    const char* local = nullptr;
    return KwTextToNanoTimeToken2(text, fmt, def, minimum, maximum, KWTIME_LIMITS | (shortForm ? KWTIME_SHORT : 0),
                                  end ? end : &local);
}
