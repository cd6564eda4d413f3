// Musical time text of the track view: tick positions as measures, beats and ticks across the
// project's time-signature changes (a change always starts a new measure, so a broken measure
// counts as a whole one), the text back to ticks, the snap offset label and the tip of an
// envelope point. UI thread; a few calls per paint or hover.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/base/appbase.h"
#include "app/console/panner/panner.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/trackview.h"
#include "app/base/musictext.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/printf.h"

namespace {

// Texts of the envelope tips (the program's string table).
constexpr UINT kTextVolumeAt = 3701, kTextVolume = 3702, kTextPanAt = 3703, kTextPan = 3704;
constexpr UINT kTextSendBusAt = 3705, kTextSendBus = 3706, kTextSendFxAt = 3707, kTextSendFx = 3708;
constexpr UINT kTextSmoothAt = 3709, kTextSmooth = 3710, kTextLfeAt = 3711, kTextLfe = 3712;
constexpr UINT kTextDb = 3713, kTextInfDb = 3714, kTextRight = 3715, kTextRear = 3716, kTextCenter = 3717;
constexpr UINT kTextLeft = 3718, kTextFront = 3719, kTextSnapOffset = 3720;

// Measure length of a signature in unsigned 32-bit arithmetic, as the formatter counts it.
DWORD MeasureTicks(DWORD sig, DWORD q) {
    // The low word holds the beats and the high word the beat value, so 4/4 at 24576 ticks a
    // quarter gives 4 * 24576 * 4 / 4 = 98304. A zero beat value gives 0, which callers must test
    // before dividing.
    const DWORD den = sig >> 16;
    return den ? static_cast<DWORD>((sig & 0xFFFF) * q * 4u) / den : 0;
}

// Rounds a positive quotient up: 100000 / 98304 gives 2, exactly 98304 gives 1 and 0 gives 0. The
// divisor must not be zero.
LONGLONG CeilDiv(LONGLONG a, LONGLONG b) {
    return a / b + (a % b > 0 ? 1 : 0);
}

// A null view is allowed, as the label and tip functions below pass none; they then read the
// current project.
tKWPROJECT* TextProject(TrackViewWnd* view) {
    return view && view->project ? view->project : Project_GetCurrent();
}

// The formatter's record from the view's position format and the signature in force.
MusicTextFormat MusicFormat(TrackViewWnd* view, const KwTrel_TempoMap* map, DWORD sig) {
    const AppPosFormat& f = view ? view->posFormat : TrackView_CurrentPosFormat();
    MusicTextFormat m{};
    m.ticksPerQuarter = map && map->ticksPerQuarter ? map->ticksPerQuarter : 24576;
    m.tempo = f.tempo > 0 ? f.tempo : 120.0;
    // A zero signature means the caller has none in force: the position format's is taken, then
    // 4/4.
    if (!sig) sig = f.timeSig ? f.timeSig : (4u | (4u << 16));
    m.beatsPerMeasure = static_cast<WORD>(sig & 0xFFFF);
    m.beatValue = static_cast<WORD>(sig >> 16);
    return m;
}

}  // namespace

// Walks the signature changes up to the tick, adding up the measures of each finished stretch,
// then splits what is left after the last change into whole measures and ticks.
int TrackView_TimeToText(TrackViewWnd* view, char* text, LONGLONG tick, int oneBased, int shortForm) {
    tKWPROJECT* p = TextProject(view);
    const KwTrel_TempoMap* map = p ? &p->tempoMap : nullptr;
    if (!map || !map->defaultTimeSig) return MusicText_Ticks(text, MusicFormat(view, map, 0), tick, oneBased, shortForm);
    const DWORD q = map->ticksPerQuarter ? map->ticksPerQuarter : 24576;
    DWORD sig = map->defaultTimeSig;
    LONGLONG measures = 0, at = 0;
    const LONG n = TempoMap_GetChangeCount(map);
    for (LONG i = 0; i < n; ++i) {
        const KwTrel_TempoEvent* c = TempoMap_GetChange(map, i);
        // Relies on the changes being in tick order. One exactly at the tick still counts, so that
        // tick reads as the start of its new measure.
        if (c->tick > tick) break;
        // An event without a signature must not move `at`: the running measure continues through
        // it, and counting from there would round up an extra one.
        if (!c->timeSig) continue;
        // The stretch is measured with the old signature, so this comes before `sig` is replaced.
        // In 4/4 a change at tick 100000 adds 2 measures, the second one cut short.
        const DWORD length = MeasureTicks(sig, q);
        if (length) measures += CeilDiv(c->tick - at, length);
        sig = c->timeSig;
        at = c->tick;
    }
    const MusicTextFormat f = MusicFormat(view, map, sig);
    const LONGLONG length = MeasureTicks(sig, q);
    if (!length) return MusicText_Ticks(text, f, tick, oneBased, shortForm);
    const LONGLONG r = tick - at;
    return MusicText_MeasuresAndTicks(text, f, measures + r / length, r % length, oneBased, shortForm);
}

// Reverses TrackView_TimeToText: takes the typed measures off stretch by stretch until the target
// lies before the next signature change, then adds beats and ticks.
LONGLONG TrackView_TextToTime(TrackViewWnd* view, const char* text, int oneBased) {
    tKWPROJECT* p = TextProject(view);
    const KwTrel_TempoMap* map = p ? &p->tempoMap : nullptr;
    DWORD sig = map && map->defaultTimeSig ? map->defaultTimeSig : 0;
    const MusicTextFormat f = MusicFormat(view, map, sig);
    // With no project signature the lengths use the one the parser gets in `f`, so both count the
    // same measures.
    if (!sig) sig = static_cast<DWORD>(f.beatsPerMeasure) | static_cast<DWORD>(f.beatValue) << 16;
    const DWORD q = f.ticksPerQuarter;
    LONGLONG measure = 0, beat = 0, ticks = 0;
    MusicText_ParseMeasures(text, f, oneBased, &measure, &beat, &ticks);
    auto lengthOf = [q](DWORD s) {
        const DWORD den = s >> 16;
        return den ? std::llround(static_cast<double>(s & 0xFFFF) * q * 4 / den) : 0LL;
    };
    LONGLONG length = lengthOf(sig);
    // `t` is where the target would fall if no further signature change came; the loop corrects it
    // at each change it reaches.
    LONGLONG at = 0, remaining = measure, t = measure * length;
    const LONG n = map ? TempoMap_GetChangeCount(map) : 0;
    for (LONG i = 0; i < n && remaining > 0; ++i) {
        const KwTrel_TempoEvent* c = TempoMap_GetChange(map, i);
        // Example: 3 whole measures of 4/4 put `t` at 294912. A change to 3/4 at 100000 lies
        // before that and uses up 2, leaving 1 measure of 73728, so `t` becomes 173728.
        if (c->tick > t) break;
        if (!c->timeSig) continue;
        // A broken measure before a change counts as a whole one, as the time text shows it.
        if (length) remaining -= CeilDiv(c->tick - at, length);
        if (remaining < 0) remaining = 0;
        at = c->tick;
        sig = c->timeSig;
        length = lengthOf(sig);
        t = at + remaining * length;
    }
    const DWORD den = sig >> 16;
    // Beats are sized by the signature in force at the target, not the project's first: 2 beats in
    // 6/8 are 2 * 24576 * 4 / 8 = 24576 ticks.
    const LONGLONG beatTicks = den ? std::llround(static_cast<double>(beat) * q * 4 / den) : 0;
    return at + remaining * length + beatTicks + ticks;
}

int TrackView_FormatTimeLabel(char* text, int size, LONGLONG tick) {
    if (!text || size <= 0) return 0;
    char time[64] = "";
    TrackView_TimeToText(nullptr, time, tick, 1, 0);
    KwPrintFN(text, size, "%s %s", App_GetString(kTextSnapOffset), time);
    return static_cast<int>(std::strlen(text));
}

// `text` must have room for 256 characters, since no size is passed. Without a point the tip is
// just the envelope's name.
int TvEdit_EnvelopePointTip(char* text, void* language, const EnvelopePoint* point, const Envelope* envelope) {
    if (!text) return 0;
    text[0] = 0;
    if (!envelope) return 0;
    const LONG id = envelope->id;
    if (id >= 128 && id <= 227) return Envelope_FormatPointTip(text, language, point, envelope);
    constexpr int kRoom = 256;
    char name[96] = "";
    const bool at = point != nullptr;
    // The send names are format strings taking a number: id 4 passes 65, id 65 passes 1. An id
    // outside these ranges leaves the name empty.
    if (id == 0)
        KwStrCopyN(name, App_GetString(at ? kTextVolumeAt : kTextVolume), sizeof name);
    else if (id == 1 || id == 2)
        KwStrCopyN(name, App_GetString(at ? kTextPanAt : kTextPan), sizeof name);
    else if (id >= 3 && id <= 29)
        KwPrintFN(name, sizeof name, App_GetString(at ? kTextSendBusAt : kTextSendBus), static_cast<int>(id + 61));
    else if (id >= 65 && id <= 96)
        KwPrintFN(name, sizeof name, App_GetString(at ? kTextSendFxAt : kTextSendFx), static_cast<int>(id - 64));
    else if (id == 30)
        KwStrCopyN(name, App_GetString(at ? kTextSmoothAt : kTextSmooth), sizeof name);
    else if (id == 31)
        KwStrCopyN(name, App_GetString(at ? kTextLfeAt : kTextLfe), sizeof name);
    if (!at) {
        KwStrCopyN(text, name, kRoom);
        return static_cast<int>(std::strlen(text));
    }
    char when[64] = "";
    const EnvelopeSet* set = envelope->set;
    // Point times count from the start of the set's span, so that start is added to get a project
    // position.
    TrackView_TimeToText(nullptr, when, (set ? set->spanStart : 0) + point->time, 1, 0);
    char value[96] = "";
    const double v = point->value;
    if (id == 0 || (id >= 3 && id <= 29) || id == 31 || (id >= 65 && id <= 96)) {
        // The level is in tenths, so the text's format has to place the decimal point. Results
        // below -599 get the infinity text instead.
        const int d = Panner_GainToDbTenths(v, -600);
        if (d >= -599)
            KwPrintFN(value, sizeof value, App_GetString(kTextDb), d);
        else
            KwStrCopyN(value, App_GetString(kTextInfDb), sizeof value);
    } else if (id == 1 || id == 2) {
        // Truncates toward zero, so anything within one percent of the middle reads as center. The
        // sign picks the side and the number is shown positive: -0.5 on id 1 gives 50 with the
        // right text.
        const int pan = static_cast<int>(v * 100);
        if (pan < 0)
            KwPrintFN(value, sizeof value, App_GetString(id == 1 ? kTextRight : kTextRear), -pan);
        else if (pan == 0)
            KwStrCopyN(value, App_GetString(kTextCenter), sizeof value);
        else
            KwPrintFN(value, sizeof value, App_GetString(id == 1 ? kTextLeft : kTextFront), pan);
    } else if (id == 30) {
        std::snprintf(value, sizeof value, "%d%%", static_cast<int>(v * 100));
    }
    std::string out = name;
    // An unknown id has neither name nor value, so its tip is the time alone, without stray
    // spaces.
    if (!out.empty()) out += ' ';
    out += when;
    if (value[0]) {
        out += ' ';
        out += value;
    }
    KwStrCopyN(text, out.c_str(), kRoom);
    return static_cast<int>(std::strlen(text));
}
