// The track view's beat ruler and time ruler, their step rules and the beat grid (tvruler.h).
// A ruler is drawn section by section between the tempo map's changes, each with the tempo
// and signature in force at its start; only the positions inside the clip are visited, and a
// step is never narrower than one pixel, so a paint costs the same at any zoom. UI thread.
#include "app/trackview/tvruler.h"

#include <cmath>
#include <cstring>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/trackview/tvmarkers.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"

namespace {

// The value is 3 * 8192, so steps of three times a power of two, as Ruler_TickStepForTime makes
// them, either divide a quarter note evenly or are whole multiples of it.
constexpr LONGLONG kTicksPerQuarter = 24576;
// Label lengths are clamped to this before use. The buffers are 8 characters longer, which leaves
// room for the brackets put around some labels.
constexpr int kRulerLabelMax = 64;
// Smallest and largest gap in pixels between minor ticks that Ruler_DrawTicks aims for when it
// halves or doubles the subdivisions.
constexpr int kMinorMin = 9;
constexpr int kMinorMax = 60;

// Can still return null when the view has no project and none is current, so callers check the
// result.
tKWPROJECT* RulerProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

// The tempo is held as microseconds per quarter note: 500000 gives 60000000 / 500000 = 120. A
// stored zero also gives 120, which keeps later divisions by the tempo valid.
double Bpm(const KwTrel_TempoMap* map, LONGLONG tick) {
    const DWORD tempo = TempoMap_GetTempoAt(map, tick);
    return tempo ? 60000000.0 / tempo : 120.0;
}

// Pixels of a tick length at the view's zoom.
double TicksToPixels(const TrackViewWnd* view, double ticks) {
    return view->visibleSpan > 0 ? ticks * view->spanPixels / static_cast<double>(view->visibleSpan) : 0.0;
}

// Inverse of TicksToPixels. The result is in the view's own unit, which is 100-ns time when
// mediaTimeBase is set and ticks otherwise. A view without width gives 0.
double PixelsToTicks(const TrackViewWnd* view, double pixels) {
    return view->spanPixels > 0 ? pixels * static_cast<double>(view->visibleSpan) / view->spanPixels : 0.0;
}

int TextWidth(HDC dc, const char* text, int n) {
    SIZE size{};
    GetTextExtentPoint32A(dc, text, n, &size);
    return size.cx;
}

int FontHeight(int id) {
    return TrackView_UIFontMetrics(id).tmHeight;
}

// An opaque ExtTextOut without text fills the rectangle with the background colour, so no brush is
// needed. The DC keeps that colour afterwards; callers that need the old one must restore it.
void FillColumn(HDC dc, int x, int top, int bottom, COLORREF colour) {
    if (bottom <= top) return;
    SetBkColor(dc, colour);
    const RECT r = {x, top, x + 1, bottom};
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

void FillRow(HDC dc, int left, int right, int y, COLORREF colour) {
    if (right <= left) return;
    SetBkColor(dc, colour);
    const RECT r = {left, y, right, y + 1};
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

// The weights are tenths and must add up to 10. With weights 6 and 4, channel values 100 and 200
// give (600 + 800) / 10 = 140.
COLORREF Mix(COLORREF a, int wa, COLORREF b, int wb) {
    auto channel = [&](int shift) { return (((a >> shift) & 0xFF) * wa + ((b >> shift) & 0xFF) * wb) / 10; };
    return RGB(channel(0), channel(8), channel(16));
}

// The section's musical or time step in ticks (or 100-ns for time steps) with its rules.
struct Step {
    double length = 1;  // in the section's unit
    // Number of parts between two major ticks; 1 means no minor ticks.
    int subdivisions = 1;
    // Passed on as the flags of the label procedure, where bit 0 asks for the short form.
    int shortLabels = 0;
};

// Finds the smallest suitable step that covers minimumPixels. The unit of the result depends on
// the case: ticks for a musical step in a project view, 100-ns for a time step and for either kind
// in a media view. Ruler_DrawTicks relies on the same split when it converts back.
Step MajorStep(TrackViewWnd* view, const AppPosFormat* format, int musical, double minimumPixels, double bpm) {
    Step s;
    const double minimumTicks = PixelsToTicks(view, minimumPixels);
    if (view->mediaTimeBase) {
        // Positions are 100-ns times: measures and beats through the view's tempo.
        const double ticksPerTime = bpm * 0.00004096;
        if (musical) {
            // The step is chosen in ticks and then turned back into 100-ns units. At 120 bpm
            // ticksPerTime is 0.0049152, so one second is 49152 ticks, or two quarter notes.
            const LONGLONG t = Ruler_TickStepForTime(&s.subdivisions, static_cast<LONGLONG>(minimumTicks * ticksPerTime),
                                                     &s.shortLabels);
            s.length = static_cast<double>(t) / ticksPerTime;
        } else {
            s.length = Ruler_GetTickStep(format, minimumTicks, &s.shortLabels, &s.subdivisions);
        }
        // Media views use at most four parts: a count of 10 or 20 becomes 4, while 2 and 3 stay as
        // they are.
        if (s.subdivisions > 3) s.subdivisions = 4;
        if (s.subdivisions < 2) s.subdivisions = 1;
        return s;
    }
    if (musical) {
        s.length = static_cast<double>(
            Ruler_MusicalStep(format, static_cast<LONGLONG>(minimumTicks), &s.shortLabels, &s.subdivisions));
    } else {
        // Length of one tick in 100-ns units, about 203.45 at 120 bpm. The minimum is converted
        // with it because Ruler_GetTickStep works in time, and the step stays in 100-ns units.
        const double perTick = 600000000.0 / (bpm * kTicksPerQuarter);
        s.length = Ruler_GetTickStep(format, minimumTicks * perTick, &s.shortLabels, &s.subdivisions);
    }
    // The count is later used as a divisor, so it must be at least 1.
    if (s.subdivisions < 2) s.subdivisions = 1;
    return s;
}

// The view remembers W in its beat ruler's pane word.
int RememberedWidth(const TrackViewWnd* view) {
    // Ruler_MeasureLabelWidth writes this word for whichever label procedure it measured, and the
    // beat grid reads it through Ruler_LabelWidth to choose its spacing.
    return static_cast<int>(view->panes[KWTV_PANE_BEATRULER]->paneWord);
}
void SetRememberedWidth(TrackViewWnd* view, int w) { view->panes[KWTV_PANE_BEATRULER]->paneWord = w; }

// Each tempo map change inside [first, last] starts a section; the one in force at `first`
// starts the first.
template <typename Visit>
void ForEachSection(const KwTrel_TempoMap* map, LONGLONG first, LONGLONG last, bool onlyTimeSigs, Visit visit) {
    // Visits (start, length, final) from left to right and relies on the changes being sorted by
    // tick. With changes at 0, 100 and 300, first 150 and last 400, it visits (100, 200, false)
    // and then (300, 101, true). The first section may begin before `first`.
    LONGLONG start = 0;
    const LONG n = TempoMap_GetChangeCount(map);
    LONG i = 0;
    for (; i < n; ++i) {
        const KwTrel_TempoEvent* e = TempoMap_GetChange(map, i);
        if (e->tick > first) break;
        // With onlyTimeSigs a tempo change does not move the start, so the section still begins at
        // the signature in force.
        if (!onlyTimeSigs || e->timeSig) start = e->tick;
    }
    for (; i < n; ++i) {
        const KwTrel_TempoEvent* e = TempoMap_GetChange(map, i);
        if (e->tick > last) break;
        if (onlyTimeSigs && !e->timeSig) continue;
        // Several changes at one tick, or one at tick 0, would otherwise produce an empty section.
        if (e->tick > start) {
            visit(start, e->tick - start, false);
            start = e->tick;
        }
    }
    // The extra 1 makes `last` itself part of the section and keeps the length at 1 or more. This
    // visit happens on each walk, even with an empty map, and is the one marked final.
    visit(start, (last > start ? last - start : 0) + 1, true);
}

// Copies the view's format and replaces tempo and signature with those in force at the tick. The
// origin is the tick of the event that set the signature, or 0 if there is none, so measures are
// counted afresh from each signature change.
AppPosFormat SectionFormat(const TrackViewWnd* view, const KwTrel_TempoMap* map, LONGLONG tick, LONGLONG* origin) {
    AppPosFormat f = view->posFormat;
    f.tempo = Bpm(map, tick);
    LONG index = -1;
    f.timeSig = TempoMap_GetTimeSigAt(map, tick, &index);
    if (origin) *origin = index >= 0 ? TempoMap_GetChange(map, index)->tick : 0;
    return f;
}

}  // namespace

// Measures on the screen DC. The previous font is selected back before the DC is released, and the
// UI font is not deleted here. The struct starts zeroed, so a failed query reads as height 0.
TEXTMETRICA TrackView_UIFontMetrics(int id) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(id));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return tm;
}

// --- Step rules ---

void Ruler_SplitTimeSig(DWORD timeSig, LONGLONG* numerator, LONGLONG* denominator) {
    // The numerator is in the low word and the denominator in the high word: 0x00040003 is 3/4. A
    // zero half counts as 4, so a signature of 0 reads as 4/4 and callers can divide by both
    // values.
    const LONGLONG n = timeSig & 0xFFFF;
    const LONGLONG d = timeSig >> 16;
    if (numerator) *numerator = n ? n : 4;
    if (denominator) *denominator = d ? d : 4;
}

// The rate is a double whose bytes are spread over two DWORD fields. It is put together with
// memcpy, since reading the fields through a double pointer would break aliasing rules.
double Ruler_FrameRate(const AppPosFormat* format) {
    double rate = 0;
    if (format) {
        const DWORD words[2] = {format->word2, format->word3};
        std::memcpy(&rate, words, sizeof rate);
    }
    // A missing format, NaN, infinity or a rate outside 1 to 1000 falls back to 30.
    return std::isfinite(rate) && rate >= 1 && rate <= 1000 ? rate : 30.0;
}

// Picks 1, 2, 5 or 10 times a power of ten from the fractional part of log10(v), in hundredths.
// For 300 the logarithm is 2.477, so f is 47 and the step is 500 in 5 parts; 150 gives f = 17 and
// 200 in 20 parts. The result can be a little below v: 240 also gives 200.
double Ruler_NiceStep(double v, int* subdivisions) {
    if (subdivisions) *subdivisions = 10;
    // Written as a negated comparison so that NaN is caught as well. The subdivisions have already
    // been set to 10 by then.
    if (!(v > 0) || !std::isfinite(v)) return 1;
    const double p = std::log10(v);
    const double base = std::pow(10.0, std::floor(p));
    const int f = static_cast<int>(std::floor(100 * (p - std::floor(p))));
    double step = base;
    int n = 10;
    if (f >= 80) {
        step = 10 * base;
    } else if (f >= 40) {
        step = 5 * base;
        n = 5;
    } else if (f >= 10) {
        step = 2 * base;
        n = 20;
    }
    if (subdivisions) *subdivisions = n;
    // Steps are counted in whole units, so nothing below 1 is returned.
    return step < 1 ? 1 : step;
}

// Returns the power of two strictly above v: 3 gives 4, but 4 gives 8. Zero and negative values
// give 1, which also keeps zero away from the bit count, where the result would be undefined. Very
// large values are capped at 2^62 to avoid overflow.
LONGLONG Ruler_PowerOfTwoStep(LONGLONG v, int* subdivisions) {
    if (subdivisions) *subdivisions = 4;
    if (v <= 0) return 1;
    const int bit = 63 - __builtin_clzll(static_cast<unsigned long long>(v));
    return bit >= 62 ? (1LL << 62) : (1LL << (bit + 1));
}

// Rounds a split time to a handy clock step. The largest non-zero field decides and the smaller
// ones are cleared after a possible carry. The result is written back into *t, so the caller's
// split is overwritten, and returned in seconds.
double Ruler_TimeStep(double rate, _smpteval* t, int* subdivisions) {
    LONGLONG h = t->hours, m = t->minutes, s = t->seconds, f = t->frames;
    bool framesOnly = false;
    if (h > 0) {
        // More than 20 minutes carry into the hour before rounding to 1, 2, 4, 6, 12 or 24: 2 h 30
        // min becomes 3 and then 4 hours.
        if (m > 20) ++h;
        h = h >= 14 ? 24 : h >= 7 ? 12 : h >= 5 ? 6 : h >= 3 ? 4 : h;
        m = s = f = 0;
    } else if (m > 0) {
        // 7 min 25 s becomes 8 and then 10 minutes. Anything above 40 minutes moves up to one
        // hour.
        if (s > 20) ++m;
        if (m > 40) {
            h = 1;
            m = 0;
        } else {
            m = m >= 26 ? 30 : m >= 11 ? 15 : m >= 6 ? 10 : m >= 3 ? 5 : m;
        }
        s = f = 0;
    } else if (s > 0) {
        // A quarter of a second or more in frames carries into the seconds, which are then rounded
        // in the same way as minutes.
        if (f >= rate / 4) ++s;
        if (s > 40) {
            m = 1;
            s = 0;
        } else {
            s = s >= 26 ? 30 : s >= 11 ? 15 : s >= 6 ? 10 : s >= 3 ? 5 : s;
        }
        f = 0;
    } else if (f > 0.6 * rate) {
        s = 1;
        f = 0;
    } else {
        framesOnly = true;
        // High rates, such as milliseconds passed as frames at 1000, use fractions of a second. At
        // rate 1000, f = 130 is above 0.12 * 1000 and becomes 200. Values below the last threshold
        // are kept, but at least 1.
        if (rate > 40) {
            static const double kAbove[] = {0.25, 0.12, 0.065, 0.025, 0.012, 0.0065, 0.0025};
            static const double kTo[] = {0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005};
            for (int i = 0; i < 7; ++i) {
                if (f > kAbove[i] * rate) {
                    f = static_cast<LONGLONG>(kTo[i] * rate);
                    break;
                }
            }
            if (f < 1) f = 1;
        } else if (f > 10) {
            // Half a second in whole frames. The added 0.05 lets 29.97 give 15 instead of being
            // cut to 14.
            f = static_cast<LONGLONG>((rate + 0.05) / 2);
        } else if (f >= 6) {
            f = 10;
        } else if (f >= 3) {
            // 24 frames divide evenly by 4 but not by 5.
            f = std::lround(rate) == 24 ? 4 : 5;
        } else if (f == 0) {
            f = 1;
        }
    }
    // One field is left non-zero here, and its value becomes the number of parts: a step of 30
    // seconds has 30 one-second parts.
    int n = static_cast<int>(s ? s : m ? m : h);
    if (framesOnly) {
        // Large frame counts are reduced by fives until they are at most 20 or no longer
        // divisible: 200 becomes 40 and then 8, giving parts of 25 frames.
        LONGLONG k = f;
        while (k > 20 && k % 5 == 0) k /= 5;
        n = static_cast<int>(k);
    }
    if (subdivisions) *subdivisions = n;
    t->hours = static_cast<DWORD>(h);
    t->minutes = static_cast<DWORD>(m);
    t->seconds = static_cast<DWORD>(s);
    t->frames = static_cast<DWORD>(f);
    return 3600.0 * h + 60.0 * m + s + (rate > 1 ? f / rate : 0);
}

// Rounds a minimum length in ticks to a step that suits the signature: a power of two of measures,
// one measure, some beats, or a beat halved repeatedly. A missing format counts as 4/4.
LONGLONG Ruler_MusicalStep(const AppPosFormat* format, LONGLONG t, int* shortLabels, int* subdivisions) {
    LONGLONG num, den;
    Ruler_SplitTimeSig(format ? format->timeSig : 0, &num, &den);
    // A whole note divided by the denominator. In 6/8 a beat is 98304 / 8 = 12288 ticks and a
    // measure 73728.
    const LONGLONG beat = kTicksPerQuarter * 4 / den > 0 ? kTicksPerQuarter * 4 / den : 1;
    const LONGLONG measure = beat * num;
    if (t < 0) t = 0;
    const LONGLONG n = t / measure;
    const LONGLONG b = (t % measure) / beat;
    const LONGLONG r = (t % measure) % beat;
    int sub = 4, shortForm = 1;
    LONGLONG step;
    if (n >= 1) {
        // The power of two is strictly above its argument, so one measure already gives 2. More
        // than one extra beat counts as a further measure: one measure and two beats give 4.
        const LONGLONG measures = Ruler_PowerOfTwoStep(n + (b > 1 ? 1 : 0), nullptr);
        // Four parts are used when they fall on whole beats. Two measures of 3/4 have 6 beats,
        // which four does not divide, so the step gets one part per measure instead.
        if ((num * measures) % 4 != 0) sub = static_cast<int>(measures > 64 ? 64 : measures);
        step = measures * measure;
    } else if (b >= 1) {
        const LONGLONG k = b + (r > 1 ? 1 : 0);
        // A step of k beats is used only if it divides the measure evenly, otherwise ticks would
        // miss the bar lines. For a minimum of 1.5 beats k is 2: in 4/4 the step is two beats, in
        // 3/4 it becomes the whole measure with 3 parts.
        if (num % k != 0 || num == k) {
            step = measure;
            sub = static_cast<int>(num > 64 ? 64 : num);
        } else {
            step = k * beat;
        }
    } else if (r > beat / 2) {
        step = beat;
    } else {
        // Halves the beat until it no longer exceeds r, then goes back up one level. With a beat
        // of 24576 and r = 3000 this stops at 1536 and gives a step of 3072. For r = 0 it reaches
        // 0, which the return turns into 1.
        LONGLONG half = beat / 2;
        while (half > r) half /= 2;
        step = half * 2;
        shortForm = 0;
    }
    if (shortLabels) *shortLabels = shortForm;
    if (subdivisions) *subdivisions = sub;
    return step > 0 ? step : 1;
}

// Works without a time signature: the step is 3 times a power of two, which lines up with the
// quarter note. 10000 ticks give 10001 / 3 = 3333, then 4096, so 12288 ticks, half a quarter note.
// Short labels are used when the step is a whole number of quarters.
LONGLONG Ruler_TickStepForTime(int* subdivisions, LONGLONG ticks, int* shortLabels) {
    const LONGLONG step = 3 * Ruler_PowerOfTwoStep((ticks + 1) / 3, subdivisions);
    if (shortLabels) *shortLabels = step % kTicksPerQuarter == 0;
    return step;
}

// Takes a minimum length in 100-ns units and returns a step in the same unit. Each case rounds in
// the unit its labels count in, so that major ticks fall on round label values.
double Ruler_GetTickStep(const AppPosFormat* format, double x, int* shortLabels, int* subdivisions) {
    int sub = 10;
    int shortForm = 0;
    double step;
    const DWORD code = format ? format->format : 0;
    const double sampleRate = format && format->sampleRate ? format->sampleRate : 44100.0;
    const double frameRate = Ruler_FrameRate(format);
    auto clock = [&](double rate, const _smpteval& split) {
        // Works on a copy because Ruler_TimeStep overwrites the split it is given. It also sets
        // `sub`, so the cases using it need not do so.
        _smpteval t = split;
        return Ruler_TimeStep(rate, &t, &sub) * 1e7;
    };
    if (x < 0) x = 0;
    switch (code) {
    case 0:
        // Rounds in samples and converts back. One second at 44100 Hz is 44100 samples, which
        // becomes 50000, or about 1.134 seconds.
        step = Ruler_NiceStep(x * sampleRate * 1e-7, &sub) * 1e7 / sampleRate;
        break;
    case 1: {
        _smpteval t{};
        // Milliseconds are handled as frames at a rate of 1000.
        RulerText_SplitClock(static_cast<LONGLONG>(x), 1000.0, &t);
        step = clock(1000.0, t);
        shortForm = step > 1e7;
        break;
    }
    case 2:
        step = Ruler_NiceStep(x, &sub);
        shortForm = step > 1e7;
        break;
    case 3: {
        const double rate = std::round(frameRate);
        _smpteval t{};
        RulerText_SplitClock(static_cast<LONGLONG>(x), rate, &t);
        step = clock(rate, t);
        // A step under 100 units, or 10 microseconds, is replaced by one second.
        if (step < 0.00001 * 1e7) step = 1e7;
        shortForm = step > 1e7;
        break;
    }
    case 4:
    case 15:
    case 16:
        // Rounds in frames, so the step is a whole number of them. Labels are short once the step
        // is longer than one frame.
        step = Ruler_NiceStep(x * frameRate * 1e-7, &sub) * 1e7 / frameRate;
        shortForm = step > 1e7 / frameRate;
        break;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10: {
        // Both tables are indexed by code - 6, so their order must match the case labels and each
        // other.
        static const DWORD kSmpte[] = {KWSMPTE_30NONDROP2997, KWSMPTE_30, KWSMPTE_30DROP, KWSMPTE_25, KWSMPTE_24};
        static const double kRate[] = {29.97, 30, 29.97, 25, 24};
        _smpteval t{};
        RulerText_SplitSmpte(static_cast<LONGLONG>(x), kSmpte[code - 6], &t);
        step = clock(kRate[code - 6], t);
        break;
    }
    case 12:
        // Rounds in tens of units, so the step is never below 10.
        step = Ruler_NiceStep(x / 10, &sub) * 10;
        break;
    default:
        step = Ruler_NiceStep(x, &sub);
        break;
    }
    if (shortLabels) *shortLabels = shortForm;
    if (subdivisions) *subdivisions = sub;
    return step > 0 ? step : 1;
}

// --- Labels ---

int Ruler_LabelBeats(TrackViewWnd* view, char* out, double position, DWORD flags) {
    // The position is in the view's unit and is rounded to the nearest whole value, so a major
    // tick computed as 95.9999 is labelled as 96. Bit 0 of the flags is the short form.
    return TrackView_TimeToText(view, out, static_cast<LONGLONG>(std::llround(position)), 1, flags & 1);
}

// The position is in ticks unless the view is based on media time. In a project view it goes
// through the tempo map with its fraction kept; in a media view it is 100-ns time already.
int Ruler_LabelTime(TrackViewWnd* view, char* out, double position, DWORD flags) {
    tKWPROJECT* p = RulerProject(view);
    LONGLONG time = static_cast<LONGLONG>(position);
    if (p && !view->mediaTimeBase) TempoMap_DoubleTicksToTime(&p->tempoMap, position, &time);
    return RulerText_Time(out, &view->posFormat, time, flags & 1);
}

// A value of 0 or less makes Ruler_DrawGridSection measure the label itself.
int Ruler_LabelWidth(TrackViewWnd* view) {
    return RememberedWidth(view);
}

int Ruler_MeasureLabelWidth(TrackViewWnd* view, RulerLabelProc label, LONGLONG extentEnd) {
    // The coarse (short) form: labels of steps too fine for it are rare and may run into the
    // next major tick's free space.
    char text[kRulerLabelMax + 8] = "(";
    // The longest label is taken to be the one at the end of the extent. A negative count is
    // treated as an empty label.
    int n = label(view, text + 1, static_cast<double>(extentEnd), 1);
    if (n < 0) n = 0;
    if (n > kRulerLabelMax) n = kRulerLabelMax;
    // Every character is replaced by the same digit, so the width depends on the label's length
    // alone and the step does not change as the digits do.
    for (int i = 1; i <= n; ++i) text[i] = '2';
    text[n + 1] = ')';
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(110));
    const int w = TextWidth(dc, text, n + 2);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // Kept for the beat grid, which derives its spacing from the same width as the ruler.
    SetRememberedWidth(view, w);
    return w;
}

// --- Drawing ---

void Ruler_DrawTicks(TrackViewWnd* view, const RECT* rect, const RulerSection& section, LONGLONG extentEnd,
                     DWORD paneFlags, HDC dc, const RECT* clip, RulerLabelProc label, const AppPosFormat* format,
                     int musical, int* labelDrawn, int lastSection, int* labelBound) {
    // The width decides the major step, so it is measured before anything else. Ticks are then
    // placed in the section's own unit and converted to view positions one by one.
    const int w = Ruler_MeasureLabelWidth(view, label, extentEnd);
    const int sectionLeft = TrackView_TimeToX(view, section.start);
    const int sectionRight = TrackView_TimeToX(view, section.start + section.length);
    // A section too narrow for one label still gets its ticks.
    const bool labels = sectionRight - sectionLeft >= w + 2;
    const double bpm = format->tempo > 0 ? format->tempo : 120.0;
    // Major ticks are asked to be at least 1.6 label widths apart, which leaves a gap between
    // labels.
    Step step = MajorStep(view, format, musical, 1.6 * w, bpm);
    // Tick lengths of the section's unit (ticks, or 100-ns while stepping through time).
    const bool sameUnit = musical || view->mediaTimeBase;
    // The factor is 24576 * bpm / 600000000, ticks per 100 ns. It is needed when a project's time
    // ruler steps through time while the view is laid out in ticks.
    const double ticksPerUnit = sameUnit ? 1.0 : bpm * 0.00004096;
    double majorPixels = TicksToPixels(view, step.length * ticksPerUnit);
    // The negated test also stops on NaN, which a plain comparison with zero would let through.
    if (!(majorPixels > 0)) return;
    // Never narrower than a pixel: a degenerate step cannot multiply the positions visited.
    if (majorPixels < 1) {
        // A major step of 0.3 pixels gets k = 4 and becomes 1.2 pixels. Multiplying by a whole
        // number keeps the ticks on multiples of the original step.
        const double k = std::ceil(1 / majorPixels);
        step.length *= k;
        majorPixels *= k;
    }
    // The count is doubled while minor ticks are over 60 pixels apart, then halved while they are
    // under 9. 70 pixels in 10 parts become 5 parts of 14 pixels. An odd count ends the halving,
    // so parts still meet the major ticks.
    int n = step.subdivisions;
    while (majorPixels / n > kMinorMax && n < 16) n *= 2;
    while (majorPixels / n < kMinorMin && n % 2 == 0) n /= 2;

    const RECT& r = *rect;
    const bool top = (paneFlags & KWRULER_TICKSATTOP) != 0;
    const COLORREF frame = GetSysColor(COLOR_WINDOWFRAME);
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const int tickTop = top ? r.top : r.bottom - 6;
    const int tickBottom = top ? r.top + 6 : r.bottom;
    const int minorTop = top ? r.top : r.bottom - 3;
    const int minorBottom = minorTop + 3;
    const int lineY = top ? r.top : r.bottom - 1;
    const int textHeight = FontHeight(110);
    const int textTop = top ? r.top + 4 : r.bottom - 2 - textHeight;

    // Positions in the section's unit; majors from the first multiple of the step.
    // Time steps count from time 0 (the program's format carries no offset).
    const double origin = musical ? static_cast<double>(section.measureOrigin) : 0.0;
    const double unitStart = sameUnit ? static_cast<double>(section.start) : static_cast<double>(section.startTime);
    // toTick and toUnit are inverses of each other. A straight line is enough because the tempo is
    // constant within a section: at 120 bpm, 10000000 units after startTime is 49152 ticks after
    // start.
    auto toTick = [&](double u) {
        return sameUnit ? u : static_cast<double>(section.start) + (u - static_cast<double>(section.startTime)) * ticksPerUnit;
    };
    auto toUnit = [&](double tick) {
        return sameUnit ? tick : static_cast<double>(section.startTime) + (tick - static_cast<double>(section.start)) / ticksPerUnit;
    };
    // Starts a label width further left, so that a label beginning outside the clip but reaching
    // into it is drawn again.
    const int visibleLeft = (clip->left > r.left ? clip->left : r.left) - w - 4;
    const int visibleRight = clip->right < r.right ? clip->right : r.right;
    double from = toUnit(static_cast<double>(TrackView_XToTime(view, visibleLeft)));
    if (from < unitStart) from = unitStart;
    // The end is exclusive, so a major tick on the border is drawn once, by the section that
    // begins there.
    double to = toUnit(static_cast<double>(section.start + section.length));
    const double clipEnd = toUnit(static_cast<double>(TrackView_XToTime(view, visibleRight + 1)));
    if (to > clipEnd) to = clipEnd;
    // First multiple of the step at or after `from`. Positions are then computed as origin + k *
    // step instead of by repeated addition, so rounding errors do not build up.
    double k = std::ceil((from - origin) / step.length);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(110));
    for (double u = origin + k * step.length; u < to; u = origin + (++k) * step.length) {
        const double tick = toTick(u);
        const int x = TrackView_TimeToX(view, static_cast<LONGLONG>(std::llround(tick)));
        if (labels) {
            char text[kRulerLabelMax + 8];
            int len = label(view, text, tick, static_cast<DWORD>(step.shortLabels));
            if (len > kRulerLabelMax) len = kRulerLabelMax;
            // labelBound is the right edge of the last label and is shared by all sections of a
            // paint. It keeps a label at the start of a section from covering the end of the one
            // before.
            if (len > 0 && x + 2 > *labelBound) {
                const int tw = TextWidth(dc, text, len);
                RECT box = {x + 2, textTop, x + 2 + tw, textTop + textHeight};
                RECT shown;
                if (IntersectRect(&shown, &box, rect)) {
                    SetBkColor(dc, face);
                    ExtTextOutA(dc, x + 2, textTop, ETO_OPAQUE | ETO_CLIPPED, &shown, text, static_cast<UINT>(len), nullptr);
                }
                *labelBound = box.right;
                if (labelDrawn) *labelDrawn = 1;
            }
        }
        // The base line and the minor ticks stop at the next major tick or at the section's end,
        // whichever comes first, because the next section may have a different step.
        const int next = TrackView_TimeToX(view, static_cast<LONGLONG>(std::llround(toTick(u + step.length))));
        const int end = next < sectionRight ? next : sectionRight;
        FillColumn(dc, x, tickTop, tickBottom, frame);
        FillColumn(dc, x + 1, tickTop, tickBottom, light);
        FillRow(dc, x + 2, end, lineY, top ? light : shadow);
        for (int j = 1; j < n; ++j) {
            // Each minor tick is rounded from the major tick's position, not from its neighbour.
            // 100 pixels in 3 parts give offsets of 33 and 67.
            const int mx = x + static_cast<int>(std::lround(j * majorPixels / n));
            if (mx >= end) break;
            FillColumn(dc, mx, minorTop, minorBottom, frame);
            FillColumn(dc, mx + 1, minorTop, minorBottom, light);
        }
    }
    // When the whole paint has produced no label, the last section writes the position at the left
    // edge in brackets, so the ruler still shows where the view is.
    if (lastSection && labelDrawn && !*labelDrawn) {
        char text[kRulerLabelMax + 8] = "(";
        int len = label(view, text + 1, static_cast<double>(TrackView_XToTime(view, r.left)), 0);
        if (len > kRulerLabelMax) len = kRulerLabelMax;
        if (len < 0) len = 0;
        text[len + 1] = ')';
        SetBkColor(dc, face);
        ExtTextOutA(dc, r.left + 2, textTop, ETO_CLIPPED, rect, text, static_cast<UINT>(len + 2), nullptr);
    }
    SelectObject(dc, oldFont);
}

namespace {

void DrawRuler(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip, int musical, RulerLabelProc label) {
    RECT r = pane->rect;
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    // BF_ADJUST shrinks r by the edge, so everything after this is laid out and clipped inside the
    // border.
    DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT | BF_ADJUST);
    tKWPROJECT* p = RulerProject(view);
    // Leaves an empty bar. The zoom conversions below need a positive span and width.
    if (!p || view->visibleSpan <= 0 || view->spanPixels <= 0) return;
    RECT box = clip ? *clip : r;
    IntersectRect(&box, &box, &r);
    const LONGLONG first = TrackView_XToTime(view, r.left);
    const LONGLONG last = TrackView_XToTime(view, r.right);
    // Fixes the label length for the paint. Without a scroll extent the last visible position is
    // used.
    const LONGLONG extent = view->hscrollPane.timeExtent > 0 ? view->hscrollPane.timeExtent : last;
    // Starts far to the left, so the first label is not held back. Like `drawn`, it lives across
    // all sections of this paint.
    int bound = -0x8000;
    int drawn = 0;
    const KwTrel_TempoMap* map = &p->tempoMap;
    ForEachSection(map, first > 0 ? first : 0, last, false, [&](LONGLONG start, LONGLONG length, bool final) {
        // Sections narrower than 3 pixels are skipped (the last one always has its say).
        if (!final && TicksToPixels(view, static_cast<double>(length)) < 3) return;
        // The two zeros are filled in next: the measure origin by SectionFormat and the start time
        // from the tempo map. Ruler_DrawTicks needs both to count measures and times.
        RulerSection s{start, length, 0, 0};
        AppPosFormat f = SectionFormat(view, map, start, &s.measureOrigin);
        TempoMap_TicksToTime(map, start, &s.startTime);
        Ruler_DrawTicks(view, &r, s, extent, pane->paneFlags, dc, &box, label, &f, musical, &drawn, final ? 1 : 0,
                        &bound);
    });
}

}  // namespace

void Ruler_DrawBeatRuler(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    DrawRuler(view, pane, dc, clip, 1, Ruler_LabelBeats);
}

void Ruler_DrawTimeRuler(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    DrawRuler(view, pane, dc, clip, 0, Ruler_LabelTime);
}

// The bar is the font height plus 6 and needs one pixel more than that to be placed. With a
// 13-pixel font it is 19 pixels high and needs 20; with less room the height stays 0 and nothing
// is taken from the remaining area.
int Ruler_Layout(TrackViewWnd*, TrackViewPane* pane, RECT* remaining) {
    const int f = FontHeight(110);
    const int h = f + 6;
    pane->height = 0;
    if (remaining->bottom - remaining->top < f + 7) return 0;
    TrackView_PlaceBar(pane, remaining, h, (pane->paneFlags & KWRULER_TICKSATTOP) != 0);
    return 0;
}

// Shown in the main view when the preference is on. Otherwise the height is 0 and the remaining
// rectangle is left as it was.
int Ruler_LayoutTimeRuler(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    pane->paneFlags |= KWRULER_TICKSATTOP;
    pane->height = 0;
    if (!TrackView_IsMainView(view) || !Prefs_Get()->realTimeRuler) return 0;
    return Ruler_Layout(view, pane, remaining);
}

int Ruler_GetCursor(TrackViewWnd*, TrackViewPane*, DWORD) {
    return 110;
}

// The horizontal distance is converted to time at the current zoom, while the vertical one is
// passed on as it is.
void Ruler_ScrollByPixels(TrackViewWnd* view, int dx, int dy) {
    if (dx) TrackView_ScrollTimeBy(view, TrackView_PixelsToTime(view, dx), 0);
    if (dy) TrackView_ScrollTimeBy(view, 0, dy);
}

// Handles scrolling by dragging. dragKind goes from 0 to 1 on the press and to 4 on the first
// move, and KWTV_RULERDRAG marks the drag as the ruler's own.
LRESULT Ruler_OnMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The casts to short keep the sign: while the mouse is captured, positions left of or above
    // the window are negative.
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    // The drag state is cleared before ReleaseCapture, because that call sends WM_CAPTURECHANGED
    // at once and handlers should no longer see a drag.
    auto end = [&] {
        view->dragKind = 0;
        view->viewFlags &= ~KWTV_RULERDRAG;
        if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
        TrackView_EndMouseFilter(view);
        TrackView_Invalidate(view, 0x7FFF);
    };
    switch (msg) {
    case WM_LBUTTONDOWN:
        if (wParam & MK_RBUTTON) return 0;
        if (view->hwnd) SetCapture(view->hwnd);
        view->pressX = view->lastMouseX = x;
        view->pressY = view->lastMouseY = y;
        view->viewFlags |= KWTV_RULERDRAG;
        view->dragKind = 1;
        return 0;
    case WM_MOUSEMOVE:
        if (!(view->viewFlags & KWTV_RULERDRAG)) return 0;
        // The first move changes the state and then goes on into the scrolling below, so its
        // distance is not lost.
        if (view->dragKind == 1) {
            TrackView_Invalidate(view, 0x7FFF);
            view->dragKind = 4;
        }
        if (view->dragKind == 4) {
            if (x >= pane->rect.left && x < pane->rect.right) {
                // Measured from the last position, so the contents follow the mouse: moving left
                // gives a positive distance. Each message is limited to 16384 pixels either way.
                int dx = view->lastMouseX - x;
                dx = dx < -16384 ? -16384 : dx > 16384 ? 16384 : dx;
                Ruler_ScrollByPixels(view, dx, 0);
            } else {
                const RECT margins = {0, 0, 0, 0};
                // Past the left or right edge of the pane the scrolling is handed over to the
                // view's drag scroll zone.
                TrackView_SetDragScrollZone(view, x, y, &pane->rect, &margins, 17);
            }
            // Also updated outside the pane, so coming back in does not scroll by the whole
            // distance travelled outside.
            view->lastMouseX = x;
            view->lastMouseY = y;
        }
        return 0;
    case WM_LBUTTONUP:
    case WM_CANCELMODE:
        // A release or cancel without a ruler drag is ignored, which leaves another drag's state
        // alone.
        if (view->viewFlags & KWTV_RULERDRAG) end();
        return 0;
    case WM_RBUTTONDOWN:
        if (view->hwnd) SetCapture(view->hwnd);
        return 0;
    case WM_RBUTTONUP:
        if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
        // Opened after the capture has been released, since a menu needs the mouse for itself.
        if (!(pane->paneFlags & KWRULER_MEASURES)) TrackView_PaneContextMenu(view, x, y, pane->indexWord, 1);
        return 0;
    case WM_CONTEXTMENU:
        Ruler_FormatContextMenu(view, pane, lParam);
        return 0;
    default:
        return view->hwnd ? DefWindowProcA(view->hwnd, msg, wParam, lParam) : 0;
    }
}

LRESULT Ruler_OnTimeRulerMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    return Ruler_OnMouse(view, pane, msg, wParam, lParam);
}

// --- Beat grid ---

void Ruler_DrawGridSection(TrackViewWnd* view, const RECT* rect, LONGLONG start, LONGLONG length, LONGLONG,
                           LONGLONG measureOrigin, HDC dc, const RECT* clip, const AppPosFormat* format,
                           double* gridSpacing, int bottomBand) {
    // Draws one section's grid lines. The spacing comes either from the grid setting or from the
    // beat ruler's step, is widened to suit the zoom, and is then counted from measureOrigin.
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF darker = Mix(shadow, 6, face, 4);
    const COLORREF lighter = Mix(shadow, 2, face, 8);
    const AppPrefs* prefs = Prefs_Get();
    // The spacing is worked out in ticks; a view of one media file places its lines in
    // 100-ns units at the view's tempo.
    const double unit = view->mediaTimeBase ? 600000000.0 / ((format->tempo > 0 ? format->tempo : 120.0) * kTicksPerQuarter) : 1.0;
    double g;
    bool allDarker = false;
    bool beatsDarker = false;
    LONGLONG beat = kTicksPerQuarter;
    if (prefs->setting10045) {
        g = TrackView_EffectiveGridUnit(view, prefs->setting10045, format);
        if (view->mediaTimeBase && prefs->setting10045 < 0) g /= unit;  // a note value comes in 100-ns units
        if (g < 1) g = 1;
        // Reported before the widening below, so the caller gets the chosen grid unit and not the
        // one thinned out for the zoom.
        if (gridSpacing) *gridSpacing = g * unit;
        const double minimum = prefs->minimumVisibleGrid > 0 ? prefs->minimumVisibleGrid : 1;
        while (TicksToPixels(view, g * unit) < minimum) g *= 2;
        allDarker = prefs->setting10103 && (prefs->setting10044 & 1);
    } else {
        int shortLabels = 0, n = 1;
        int w = Ruler_LabelWidth(view);
        // The grid can be painted before the ruler has measured its labels.
        if (w <= 0) w = Ruler_MeasureLabelWidth(view, Ruler_LabelBeats, view->hscrollPane.timeExtent);
        // Uses the same minimum of 1.6 label widths and the same step rule as the beat ruler, so
        // in a project view the lines agree with its ticks.
        const LONGLONG major = Ruler_MusicalStep(format, static_cast<LONGLONG>(PixelsToTicks(view, 1.6 * w) / unit),
                                                 &shortLabels, &n);
        // One line per subdivision: a step of two 3/4 measures has 2 parts, so the lines are one
        // measure apart.
        g = static_cast<double>(major) / (n > 0 ? n : 1);
        if (g < 1) g = 1;
        if (gridSpacing) *gridSpacing = g * unit;
        LONGLONG den;
        Ruler_SplitTimeSig(format->timeSig, nullptr, &den);
        beat = kTicksPerQuarter * 4 / den;
        beatsDarker = true;
    }
    // A spacing under 8 ticks draws nothing, though gridSpacing has already been set.
    if (g < 8) return;
    // At least a pixel between lines, and only the lines inside the clip.
    const double px = TicksToPixels(view, g * unit);
    if (px < 1) g *= std::ceil(1 / px);
    const RECT& r = *rect;
    const int left = clip->left > r.left ? clip->left : r.left;
    const int right = clip->right < r.right ? clip->right : r.right;
    // One pixel more on either side allows for rounding between pixels and time; lines that land
    // outside the clip are dropped in the loop.
    LONGLONG from = TrackView_XToTime(view, left - 1);
    if (from < start) from = start;
    LONGLONG to = TrackView_XToTime(view, right + 1);
    if (to > start + length) to = start + length;
    const int bandTop = r.bottom - (bottomBand > 0 ? bottomBand : 0);
    // Index of the first line at or after `from`, counted from the measure origin. It is negative
    // when the origin lies to the right.
    double k = std::ceil(static_cast<double>(from - measureOrigin) / (g * unit));
    for (double t = measureOrigin + k * g * unit; t < to; t = measureOrigin + (++k) * g * unit) {
        const int x = TrackView_TimeToX(view, static_cast<LONGLONG>(std::llround(t)));
        if (x < left || x >= right) continue;
        // k * g is the distance from the origin in ticks. With g = 6144 and a beat of 24576, every
        // fourth line falls on a beat and is drawn darker.
        const bool dark = allDarker || (beatsDarker && std::llround(k * g) % beat == 0);
        FillColumn(dc, x, r.top, bandTop, dark ? darker : lighter);
        // The band at the bottom gets the darker colour for each line, whether on a beat or not.
        if (bandTop < r.bottom) FillColumn(dc, x, bandTop, r.bottom, darker);
    }
}

void Ruler_DrawMeasureGrid(TrackViewWnd* view, HDC dc, const RECT* rect, LONG_PTR bottomBand) {
    if (!rect || view->visibleSpan <= 0) return;
    RECT clip;
    // If the clip box cannot be read, the whole rectangle is drawn.
    if (GetClipBox(dc, &clip) == ERROR) clip = *rect;
    const LONGLONG first = TrackView_XToTime(view, rect->left);
    const LONGLONG last = TrackView_XToTime(view, rect->right);
    // The lines set the background colour; the dashed lines drawn after them keep theirs.
    struct KeepBack {
        // The destructor puts the colour back on each way out of the function, including the early
        // returns.
        HDC dc;
        COLORREF colour;
        ~KeepBack() { SetBkColor(dc, colour); }
    } keep{dc, GetBkColor(dc)};
    if (view->mediaTimeBase) {
        // One media file on its own time axis: one section at the view's tempo and signature,
        // its measures counted from the view's grid origin. The spacing stays with the view.
        double g = 0;
        const LONGLONG from = first > 0 ? first : 0;
        Ruler_DrawGridSection(view, rect, from, (last > from ? last - from : 0) + 1, last, view->gridOrigin, dc, &clip,
                              &view->posFormat, &g, static_cast<int>(bottomBand));
        return;
    }
    tKWPROJECT* p = RulerProject(view);
    if (!p) return;
    KwTrel_TempoMap* map = &p->tempoMap;
    const bool main = TrackView_IsMainView(view);
    // Splits at signature changes alone: a tempo change does not alter the grid, whose lines are
    // spaced in ticks.
    ForEachSection(map, first > 0 ? first : 0, last, true, [&](LONGLONG start, LONGLONG length, bool final) {
        if (!final && TicksToPixels(view, static_cast<double>(length)) < 3) return;
        LONGLONG origin = 0;
        const AppPosFormat f = SectionFormat(view, map, start, &origin);
        double g = 0;
        Ruler_DrawGridSection(view, rect, start, length, last, origin, dc, &clip, &f, &g, static_cast<int>(bottomBand));
        // Other views have their own zoom and must not overwrite the stored spacing. A value below
        // 1 means that none was worked out.
        if (!main || g < 1) return;
        // Realigning time signatures reads the spacing last drawn; a cache, not an edit.
        LONG index = -1;
        TempoMap_GetTimeSigAt(map, start, &index);
        // The spacing goes to the event that set the signature in force, or to the map's default
        // when there is none. The reference writes straight into the project's tempo map.
        double& stored = index >= 0 ? TempoMap_GetChange(map, index)->gridUnit : map->defaultGridUnit;
        stored = g;
    });
}

namespace {

void BeatRulerHelp(TrackViewWnd* view, TrackViewPane*, int, int) {
    KwHelp_ContextHelp(0, view->hwnd, 37660, 8, nullptr);
}

void TimeRulerHelp(TrackViewWnd* view, TrackViewPane*, int, int) {
    KwHelp_ContextHelp(0, view->hwnd, 37600, 8, nullptr);
}

// The entries are matched by position, so they must follow the member order of TrackViewPaneOps. A
// null marks an operation these panes do not provide.
const TrackViewPaneOps kBeatRuler = {nullptr, Ruler_Layout, nullptr, Ruler_OnMouse, Ruler_DrawBeatRuler,
                                     Ruler_GetCursor, nullptr, nullptr, BeatRulerHelp};
// Differs from the beat ruler in layout, mouse entry, drawing and help; the cursor is shared.
const TrackViewPaneOps kTimeRuler = {nullptr, Ruler_LayoutTimeRuler, nullptr, Ruler_OnTimeRulerMouse,
                                     Ruler_DrawTimeRuler, Ruler_GetCursor, nullptr, nullptr, TimeRulerHelp};

}  // namespace

// The table is static and constant, so the pointer stays valid for the life of the program and
// must not be freed.
const TrackViewPaneOps* Ruler_BeatRulerOps() {
    return &kBeatRuler;
}

const TrackViewPaneOps* Ruler_TimeRulerOps() {
    return &kTimeRuler;
}
