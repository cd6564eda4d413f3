// B13, envelopes: the values that the render side reads and the drawing and sorting the editor
// does, on envelopes of 10 and 100,000 points (every curve shape in turn, times in samples at
// 48 kHz over one minute).
//  - Values: 64 tracks x a volume and a pan envelope, one value per 256-frame block over the
//    minute and one per sample over one second, through Envelope_ValueAt (a binary search for
//    every value). Anchor: a segment cursor that walks forward with the time and interpolates
//    by the same curve formulas written out here. Reported: ns per value.
//  - Drawing: the 100,000-point envelope zoomed to its last 1 % into a 1,024 x 102 lane. The
//    drawing finds its first segment by binary search, so it costs what drawing the same view
//    of an envelope holding only the points from there on costs: that envelope is the anchor,
//    and both must give the same pixels. Reported: us per drawing.
//  - Sorting: 100,000 points already in order through Envelope_SortPoints beside std::sort of
//    the same points. Reported: ms per sort.
// Gates (a failure is an error: no figures, non-zero exit): every value equals the curve
// formulas (within float rounding); the drawings' pixels are identical; a sort of sorted points
// changes nothing; and with 10x the input (points to sort; values to evaluate) the time stays
// under 15x. Median of interleaved repetitions (KW_BENCH_REPS, default 7).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/trackview/envedit.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "bench/harness.h"
#include "platform/gdi.h"
#include "platform/tests/gdi_canvas.h"

namespace {

constexpr LONGLONG kRate = 48000;
constexpr LONGLONG kSpan = 60 * kRate;  // one minute
constexpr int kTracks = 64;
constexpr LONGLONG kBlock = 256;
constexpr LONG kCurves[] = {KWENV_CURVE_LINEAR, KWENV_CURVE_HOLD,   KWENV_CURVE_FAST,
                            KWENV_CURVE_SLOW,   KWENV_CURVE_SMOOTH, KWENV_CURVE_SHARP};

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// n points spread over the minute, values in [lo, hi], curves in turn; track k is shifted a
// little so that the 64 tracks differ.
std::vector<EnvelopePoint> MakePoints(LONG n, float lo, float hi, int k) {
    std::vector<EnvelopePoint> p(static_cast<size_t>(n));
    const LONGLONG step = std::max<LONGLONG>(1, kSpan / n);
    for (LONG i = 0; i < n; ++i) {
        p[size_t(i)].time = i == 0 ? 0 : i * step + (k % 7);
        const double phase = 0.37 * i + 0.11 * k;
        p[size_t(i)].value = float(lo + (hi - lo) * (0.5 + 0.5 * std::sin(phase)));
        p[size_t(i)].curve = kCurves[size_t(i + k) % 6];
    }
    return p;
}

Envelope* Make(const std::vector<EnvelopePoint>& p, LONG id, float lo, float hi) {
    Envelope* e = nullptr;
    if (FAILED(Envelope_Create(&e, lo, hi, (lo + hi) / 2, id, LONG(p.size()), p.data()))) return nullptr;
    return e;
}

// The curve formulas, written out for the anchor and the gate.
double Formula(LONG curve, double y0, double y1, double o, double d) {
    const double g = o / d;
    switch (curve) {
        case KWENV_CURVE_HOLD:
            return y0;
        case KWENV_CURVE_FAST:  // reaches the end value early: a falling square of the time left
            return y1 + (y0 - y1) * (1 - g) * (1 - g);
        case KWENV_CURVE_SLOW:  // leaves the start value late: a rising square of the time gone
            return y0 + (y1 - y0) * g * g;
        case KWENV_CURVE_SMOOTH:
            return y0 + (y1 - y0) * g * g * (3 - 2 * g);
        case KWENV_CURVE_SHARP:
            return y0 + (y1 - y0) * (3 * g - 6 * g * g + 4 * g * g * g);
        default:
            return y0 + (y1 - y0) * g;
    }
}

// The anchor: a cursor on the current segment, moved forward as the time grows.
struct Cursor {
    const EnvelopePoint* p;
    LONG n;
    LONG i = 0;
    float At(LONGLONG t) {
        while (i + 1 < n && p[i + 1].time <= t) ++i;
        if (i + 1 >= n || t <= p[i].time) return p[i].value;
        const double d = double(p[i + 1].time - p[i].time);
        return float(Formula(p[i].curve, p[i].value, p[i + 1].value, double(t - p[i].time), d));
    }
};

// 64 tracks with a volume and a pan envelope of n points each.
struct Tracks {
    std::vector<Envelope*> envelopes;
    explicit Tracks(LONG n) {
        for (int k = 0; k < kTracks; ++k) {
            envelopes.push_back(Make(MakePoints(n, 0.0f, 2.0f, k), KWENV_ID_VOLUME, 0.0f, 2.0f));
            envelopes.push_back(Make(MakePoints(n, -1.0f, 1.0f, k + 64), KWENV_ID_PAN, -1.0f, 1.0f));
        }
    }
    ~Tracks() {
        for (Envelope* e : envelopes) Envelope_Free(e);
    }
    bool Valid() const {
        return std::all_of(envelopes.begin(), envelopes.end(), [](const Envelope* e) { return e != nullptr; });
    }
};

// The times a pass evaluates: one per block over the minute, or every sample of one second
// from the middle on.
struct Times {
    LONGLONG first, step, count;
};
constexpr Times kPerBlock{0, kBlock, kSpan / kBlock};
constexpr Times kPerSample{30 * kRate, 1, kRate};

double OursPass(const Tracks& tr, const Times& w, double* sink) {
    const auto t0 = Clock::now();
    double s = 0;
    for (const Envelope* e : tr.envelopes)
        for (LONGLONG j = 0; j < w.count; ++j) s += Envelope_ValueAt(e, w.first + j * w.step, -1);
    const double sec = Seconds(t0);
    *sink += s;
    return sec;
}

double AnchorPass(const Tracks& tr, const Times& w, double* sink) {
    const auto t0 = Clock::now();
    double s = 0;
    for (const Envelope* e : tr.envelopes) {
        Cursor c{Envelope_GetPoints(e), Envelope_GetPointCount(e)};
        for (LONGLONG j = 0; j < w.count; ++j) s += c.At(w.first + j * w.step);
    }
    const double sec = Seconds(t0);
    *sink += s;
    return sec;
}

// Every value of a pass against the formulas; empty when all agree.
std::string CheckValues(const Tracks& tr, const Times& w) {
    for (const Envelope* e : tr.envelopes) {
        Cursor c{Envelope_GetPoints(e), Envelope_GetPointCount(e)};
        for (LONGLONG j = 0; j < w.count; ++j) {
            const LONGLONG t = w.first + j * w.step;
            float ours = Envelope_ValueAt(e, t, -1);
            if (kwbench::Fault("value-off") && j == w.count / 2) ours += 0.01f;
            const float want = c.At(t);
            if (std::fabs(double(ours) - want) > 1e-6 * std::max(1.0, std::fabs(double(want))))
                return "time " + std::to_string(t) + ": " + std::to_string(ours) + ", the formula " +
                       std::to_string(want);
        }
    }
    return {};
}

// ---- drawing ----
constexpr int kLaneW = 1024, kLaneH = 102;

struct DrawCase {
    EnvelopeSet set{};
    LONGLONG viewStart = 0, viewLength = 0;
    bool ok = false;
    DrawCase(const std::vector<EnvelopePoint>& p, LONGLONG start, LONGLONG length) : viewStart(start), viewLength(length) {
        Envelope_InitSet(&set, nullptr);
        ok = SUCCEEDED(Envelope_AddNew(&set, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, LONG(p.size()),
                                       p.data()));
    }
    ~DrawCase() { Envelope_FreeAll(&set); }
    double Draw(GdiCanvas& c) {
        const RECT lane{0, 0, kLaneW, kLaneH};
        const auto t0 = Clock::now();
        PatBlt(c.dc, 0, 0, kLaneW, kLaneH, WHITENESS);
        Envelope_DrawSet(&set, c.dc, nullptr, &lane, viewStart, viewLength, nullptr);
        return Seconds(t0);
    }
};

// ---- sorting ----
std::vector<EnvelopePoint> SortedPoints(LONG n) {
    return MakePoints(n, 0.0f, 2.0f, 0);
}

double OursSort(Envelope* e) {
    const auto t0 = Clock::now();
    Envelope_SortPoints(e);
    return Seconds(t0);
}

double AnchorSort(std::vector<EnvelopePoint>& p) {
    const auto t0 = Clock::now();
    std::sort(p.begin(), p.end(), [](const EnvelopePoint& a, const EnvelopePoint& b) { return a.time < b.time; });
    return Seconds(t0);
}

bool SamePoints(const Envelope* e, const std::vector<EnvelopePoint>& p) {
    return Envelope_GetPointCount(e) == LONG(p.size()) &&
           std::memcmp(Envelope_GetPoints(e), p.data(), p.size() * sizeof(EnvelopePoint)) == 0;
}

// The scaling gate: time(10x input) / time(input) under 15.
void ScalingGate(const std::string& row, double small, double large) {
    const double ratio = small > 0 ? large / small : 0;
    kwbench::Gate(row, small > 0 && ratio < 15.0, "10x input took " + std::to_string(ratio) + "x the time");
    std::printf("  %-44s %7.2f x time for 10x input%s\n", row.c_str(), ratio, ratio < 15.0 ? "" : "  INVALID");
}

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv,
                           {{"value-off", "one value is off the curve formula"},
                            {"draw-skip-start", "the drawing starts one segment late"},
                            {"sort-bump", "the sort moves a point of a sorted list"}}))
        return 2;
    const char* env = std::getenv("KW_BENCH_REPS");
    const int reps = kwbench::GatesOnly() ? 1 : env ? std::max(1, std::atoi(env)) : 7;
    double sink = 0;
    // The program's defaults: envelope colours and the kinds shown.
    Prefs_SetDefaults(Prefs_Get());
    Envelope_SetDefaultPrefs(Envelope_GetPrefs());

    // ---- values ----
    struct ValueRow {
        LONG points;
        const char* name;
        Times times;
        double ours = 0, anchor = 0;
    };
    std::vector<ValueRow> rows = {{10, "10 points, per block", kPerBlock},
                                  {10, "10 points, per sample", kPerSample},
                                  {100000, "100,000 points, per block", kPerBlock},
                                  {100000, "100,000 points, per sample", kPerSample}};
    double scaleSmall = 0, scaleLarge = 0;
    for (ValueRow& r : rows) {
        Tracks tr(r.points);
        const std::string row = std::string("B13 values, ") + r.name;
        if (!kwbench::Gate(row, tr.Valid(), "the envelopes could not be made")) continue;
        const std::string why = CheckValues(tr, r.times);
        if (!kwbench::Gate(row, why.empty(), why) || kwbench::GatesOnly()) continue;
        const auto t = kwbench::Interleave(reps, {[&] { return OursPass(tr, r.times, &sink); },
                                                  [&] { return AnchorPass(tr, r.times, &sink); }});
        const double values = double(tr.envelopes.size()) * double(r.times.count);
        r.ours = kwbench::Median(t[0]) * 1e9 / values;
        r.anchor = kwbench::Median(t[1]) * 1e9 / values;
        // 10x the values: a tenth of the second per sample beside the whole second.
        if (r.points == 100000 && r.times.step == 1) {
            const Times tenth{r.times.first, 1, r.times.count / 10};
            const auto s = kwbench::Interleave(reps, {[&] { return OursPass(tr, tenth, &sink); },
                                                      [&] { return OursPass(tr, r.times, &sink); }});
            scaleSmall = kwbench::Median(s[0]);
            scaleLarge = kwbench::Median(s[1]);
        }
    }
    // ---- drawing: the last 1 % of the 100,000-point envelope ----
    double drawOurs = 0, drawAnchor = 0;
    {
        const std::vector<EnvelopePoint> all = MakePoints(100000, 0.0f, 2.0f, 0);
        const LONGLONG end = all.back().time, length = end / 100, start = end - length;
        // The anchor envelope: the first point and every point from well left of the view (the
        // handles of points just left of it show at its edge).
        const auto from = std::upper_bound(all.begin(), all.end(), start,
                                           [](LONGLONG t, const EnvelopePoint& q) { return t < q.time; }) -
                          all.begin();
        std::vector<EnvelopePoint> tail{all.front()};
        tail.insert(tail.end(), all.begin() + std::max<ptrdiff_t>(1, kwbench::Fault("draw-skip-start") ? from : from - 64),
                    all.end());
        DrawCase full(all, start, length), cut(tail, start, length);
        GdiCanvas a(kLaneW, kLaneH), b(kLaneW, kLaneH);
        const std::string row = "B13 drawing, last 1 % of 100,000 points";
        if (kwbench::Gate(row, full.ok && cut.ok && a.bits && b.bits, "the envelopes or the canvases could not be made")) {
            full.Draw(a);
            cut.Draw(b);
            const std::vector<uint32_t> pa(a.bits, a.bits + size_t(kLaneW) * kLaneH), pb(b.bits, b.bits + size_t(kLaneW) * kLaneH);
            size_t differ = 0, inked = 0;
            for (size_t i = 0; i < pa.size(); ++i) {
                differ += pa[i] != pb[i];
                inked += (pa[i] & 0xFFFFFF) != 0xFFFFFF;
            }
            kwbench::Gate(row, differ == 0 && inked > 0,
                          std::to_string(differ) + " pixels differ, " + std::to_string(inked) + " drawn");
            if (!kwbench::Failed(row) && !kwbench::GatesOnly()) {
                const auto t = kwbench::Interleave(reps * 3, {[&] { return full.Draw(a); }, [&] { return cut.Draw(b); }});
                drawOurs = kwbench::Median(t[0]) * 1e6;
                drawAnchor = kwbench::Median(t[1]) * 1e6;
            }
        }
    }

    // ---- sorting sorted points ----
    double sortOurs = 0, sortAnchor = 0, sortSmall = 0;
    {
        const std::string row = "B13 sort, 100,000 sorted points";
        const std::vector<EnvelopePoint> sorted = SortedPoints(100000), sorted10k = SortedPoints(10000);
        Envelope* e = Make(sorted, KWENV_ID_VOLUME, 0.0f, 2.0f);
        Envelope* e10k = Make(sorted10k, KWENV_ID_VOLUME, 0.0f, 2.0f);
        if (kwbench::Gate(row, e && e10k, "the envelopes could not be made")) {
            Envelope_SortPoints(e);
            if (kwbench::Fault("sort-bump")) Envelope_GetPoints(e)[5].time += 1;
            kwbench::Gate(row, SamePoints(e, sorted), "the sort changed a list already in order");
            if (!kwbench::Failed(row) && !kwbench::GatesOnly()) {
                std::vector<EnvelopePoint> copy = sorted;
                const auto t = kwbench::Interleave(reps, {[&] { return OursSort(e); },
                                                          [&] {
                                                              copy = sorted;
                                                              return AnchorSort(copy);
                                                          },
                                                          [&] { return OursSort(e10k); }});
                sortOurs = kwbench::Median(t[0]) * 1e3;
                sortAnchor = kwbench::Median(t[1]) * 1e3;
                sortSmall = kwbench::Median(t[2]) * 1e3;
            }
        }
        Envelope_Free(e);
        Envelope_Free(e10k);
    }

    if (kwbench::GatesOnly()) return kwbench::Finish();
    std::printf("B13 envelopes: 64 tracks x volume and pan, 48 kHz, load average %.1f (checksum %.3f)\n",
                kwbench::LoadAverage(), sink);
    std::printf("  values (ns per value)                      ours (binary search)   anchor (segment cursor)  "
                "anchor / ours\n");
    for (const ValueRow& r : rows) {
        if (r.ours <= 0) {
            std::printf("  %-44s INVALID\n", r.name);
            continue;
        }
        std::printf("  %-44s %10.2f %24.2f %18.2f\n", r.name, r.ours, r.anchor, r.anchor / r.ours);
    }
    if (drawOurs > 0)
        std::printf("  drawing the last 1 %% (us)                  %10.1f %24.1f %18.2f   (anchor: only the points "
                    "from the view on)\n",
                    drawOurs, drawAnchor, drawAnchor / drawOurs);
    if (sortOurs > 0)
        std::printf("  sorting 100,000 sorted points (ms)          %10.3f %24.3f %18.2f   (anchor: std::sort)\n",
                    sortOurs, sortAnchor, sortAnchor / sortOurs);
    if (scaleSmall > 0) ScalingGate("B13 values, 10x values per sample", scaleSmall, scaleLarge);
    if (sortSmall > 0) ScalingGate("B13 sort, 10x points", sortSmall, sortOurs);
    return kwbench::Finish();
}
