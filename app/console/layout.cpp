// Strip widths, the strips' controls and how they follow their buses (see console.h).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/console/console.h"
#include "app/console/panner/panner.h"
#include "app/tracklist/busnames.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"
#include "platform/memory.h"

namespace {

// The skin's sizes while the program has no skin images.
constexpr LONG kSkinButtonWidth = 16;
constexpr LONG kSkinButtonHeight = 14;
constexpr SIZE kStripBitmap[2] = {{19, 25}, {23, 25}};
constexpr DWORD kMeterStyle = 0x400030BD;
constexpr DWORD kFaderStyle = 0x128B;

// Measures on the screen's device context, so no window is needed. Without a context the size is 0
// by 0.
SIZE LayTextSize(const char* text, int font) {
    SIZE size{0, 0};
    HDC dc = GetDC(nullptr);
    if (!dc) return size;
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(font));
    GetTextExtentPoint32A(dc, text, int(std::strlen(text)), &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return size;
}

// The probe meter's total width W and scale width S.
void LayMeterMetrics(MixerConsole* c, LONG* total, LONG* scale) {
    // Measures a temporary two-channel meter. Its thickness is asked for first, and the meter is
    // then moved to that width so that the channel rectangle is meaningful. What lies right of
    // that rectangle is the scale: with a thickness of 50 and a right edge of 30, S is 20. If the
    // allocation fails, both results are 0.
    auto* m = static_cast<tKWMETER*>(GlobalAlloc(GPTR, MeterInst_GetSize()));
    *total = *scale = 0;
    if (!m) return;
    const RECT zero{0, 0, 0, 400};
    MixerWnd_SetUpMeter(c, m, &zero, 0, 2);
    const LONG w = LONG(MeterInst_Message(m, KWMTR_GETTHICKNESS, 0, 0));
    const RECT probe{0, 0, w, 400};
    MeterInst_Move(m, &probe);
    RECT bar{};
    MeterInst_Message(m, KWMTR_GETCHANNELRECT, 0x10002, reinterpret_cast<LPARAM>(&bar));
    *total = w;
    *scale = std::max<LONG>(0, w - bar.right);
    // The meter must be shut down before its memory is freed.
    MeterInst_Deinit(m);
    GlobalFree(m);
}

BOOL LayAudible(IKWMixerIn* bus) {
    // Only S_OK from IsSilenced means silent; any other result, a failure included, counts as
    // audible. A null bus is not audible.
    return bus && bus->IsSilenced() != S_OK ? TRUE : FALSE;
}

void LayGains(IKWMixerIn* bus, DWORD mask, LONG* left, LONG* right) {
    // Unity gain is preset, so a strip without a bus shows its faders at that level.
    double g[2] = {1.0, 1.0};
    if (bus) bus->GetChannelGains(g, mask);
    *left = Panner_GainToDbTenths(g[0], KWCON_FLOOR);
    *right = Panner_GainToDbTenths(g[1], KWCON_FLOOR);
}

void LayInputGains(IKWMixerIn* bus, LONG* left, LONG* right) {
    double g[2] = {1.0, 1.0};
    if (bus) bus->GetGains(g);
    *left = Panner_GainToDbTenths(g[0], KWCON_FLOOR);
    *right = Panner_GainToDbTenths(g[1], KWCON_FLOOR);
}

void LaySetPositions(tKWFADER* f, LONG left, LONG right, WPARAM repaint) {
    int pos[2] = {int(left), int(right)};
    FaderInst_Message(f, KWFDM_SETTHUMBPOS, repaint, reinterpret_cast<LPARAM>(pos));
}

// Makes a fader in zeroed memory, which the caller then owns, or returns null when memory runs
// out. It has an empty rectangle until the strip is placed. The range is set before the thumbs so
// that their positions fall in the right scale, and the console travels as the callback's
// parameter. A single fader gets the left value for both positions.
tKWFADER* LayNewFader(MixerConsole* c, bool dual, UINT id, KWSCROLLPROC6 proc, LONG left, LONG right, BOOL audible,
                      bool ganged) {
    auto* f = static_cast<tKWFADER*>(GlobalAlloc(GPTR, FaderInst_GetSize()));
    if (!f) return nullptr;
    const RECT none{};
    FaderInst_Init(f, kFaderStyle | (dual ? KWFDS_DUAL : 0), &none, c->window, id, proc, reinterpret_cast<LPARAM>(c));
    FaderInst_Message(f, KWCM_SETRANGEMIN, 0, KWCON_FLOOR);
    FaderInst_Message(f, KWCM_SETRANGEMAX, 0, KWCON_CEILING);
    FaderInst_Message(f, KWCM_SETDEFPOS, 0, 0);
    LaySetPositions(f, left, dual ? right : left, 0);
    FaderInst_Message(f, WM_ENABLE, audible, 0);
    FaderInst_Message(f, KWFDM_SETGANGTHUMBS, ganged ? 1 : 0, 0);
    FaderInst_Message(f, KWFDM_SETNOGANGZONE, 1, 0);
    return f;
}

template <class Fn>
void ForEachStrip(MixerConsole* c, Fn fn) {
    // Empty slots are skipped, but the index passed on is still the slot's position, not a count
    // of the strips seen.
    for (LONG i = 0; i < MixerWnd_StripCount(c); ++i)
        if (MixerStrip* s = MixerWnd_StripAt(c, i)) fn(s, i);
}

}  // namespace

void MixerWnd_SetUpMeter(MixerConsole* c, tKWMETER* m, const RECT* rect, UINT id, LONG channels) {
    // The console may be null: the meter then has no parent window and a range of 0. Initialising
    // comes first, as the messages need a working meter.
    MeterInst_Init(m, kMeterStyle | MixerWnd_MeterOptions(), rect, c ? c->window : nullptr, id);
    MeterInst_Message(m, KWMTR_SETCHANNELS, 0x10000, channels);
    MeterInst_Message(m, KWMTR_SETFULLSCALE, 0x10000, 0x100000);
    MeterInst_Message(m, KWMTR_SETRANGE, 0, c ? c->meterRange : 0);
}

BOOL MixerWnd_WantsMonoFader(const MixerStrip* s) {
    // The preview strip has one thumb whatever the mixer type. Otherwise only surround buses
    // routed to the master do, the same buses that may have a pan; one that feeds the LFE alone
    // keeps the single thumb but gets no pan.
    if (s->busKind == KWBUS_PREVIEW) return TRUE;
    return s->mixerType == KWMIXER_SURROUND && s->busKind != KWBUS_MASTER &&
                   ProjMixer_IsBusRoutedToMaster(s->project, s->base.bus)
               ? TRUE
               : FALSE;
}

BOOL MixerWnd_HasPan(const MixerStrip* s) {
    if (s->mixerType != KWMIXER_SURROUND || s->busKind == KWBUS_MASTER || s->busKind == KWBUS_PREVIEW) return FALSE;
    if (!ProjMixer_IsBusRoutedToMaster(s->project, s->base.bus)) return FALSE;
    // A bus on the LFE only has nothing to pan.
    return Panner_IsBusLfeOnly(s->base.bus) ? FALSE : TRUE;
}

// Sets the button and bitmap sizes that MixerWnd_LayoutStrips calculates with, so it has to run
// before it. Each strip is marked for placing because its controls depend on these sizes.
void MixerWnd_LoadMetrics(MixerConsole* c) {
    if (!c) return;
    c->buttonWidth = kSkinButtonWidth;
    c->buttonHeight = kSkinButtonHeight;
    c->stripBitmap[0] = kStripBitmap[0];
    c->stripBitmap[1] = kStripBitmap[1];
    ForEachStrip(c, [](MixerStrip* s, LONG) { s->stateFlags |= KWSTRIP_PLACE; });
    if (c->window) InvalidateRect(c->window, nullptr, TRUE);
    const LONG a = LayTextSize(MixerWnd_DbLabel(-960, -960), 110).cx;
    const LONG b = LayTextSize("-96.0", 110).cx;
    const LONG l = std::max(a, b), d = 3 * c->buttonWidth + 12;
    // Room for two values side by side, but never less than d + 6. With 16-pixel buttons d is 60:
    // a label 25 wide gives 52, which is below 60, so the width is 66; a label 30 wide gives 62,
    // so it is 68.
    c->valueLabelWidth = 2 * l + 2 < d ? d + 6 : 2 * l + 8;
}

int MixerWnd_InitMeterMetrics() {
    // The meter is measured with an empty console, without a window and with range 0, so this
    // works before any console exists. For the same reason the skin constants are used directly.
    MixerConsole probe{};
    LONG w = 0, s = 0;
    LayMeterMetrics(&probe, &w, &s);
    const LONG b = std::max({kStripBitmap[0].cx, kStripBitmap[1].cx, LayTextSize("OUT", 110).cx, kSkinButtonWidth + 4});
    // The base strip width of MixerWnd_LayoutStrips: four buttons plus 22, here 86, or the label
    // column, scale and meter if wider. With b 23, s 20 and w 30 the sum is 79, so 86 wins; with s
    // 25 and w 40 it is 94.
    return int(std::max(4 * kSkinButtonWidth + 22, b + s + w + 6));
}

// Brings the strips in line with the project's bus list: makes missing ones, sets each width by
// bus kind and refreshes names. It does not move controls; it flags a pending layout or repaints.
void MixerWnd_LayoutStrips(MixerConsole* c) {
    if (!c) return;
    c->stereoMixer = ProjMixer_GetMixerType(c->project) == KWMIXER_STEREO;
    // The insert bar names the device's format, in full and short.
    WAVEFORMATEX device{};
    // When the device gives no format or a zero rate, the texts already in the bar stay.
    if (SUCCEEDED(ProjMixer_GetDeviceFormat(c->project, &device)) && device.nSamplesPerSec) {
        char text[64], shortText[64];
        std::snprintf(text, sizeof text, "%u Hz, %u Bit", unsigned(device.nSamplesPerSec),
                      unsigned(device.wBitsPerSample));
        // The rate is cut to whole kilohertz: 44100 Hz at 24 bits reads "44 / 24".
        std::snprintf(shortText, sizeof shortText, "%u / %u", unsigned(device.nSamplesPerSec / 1000),
                      unsigned(device.wBitsPerSample));
        MixerInsertBar_SetFormatText(c, text, shortText);
    }
    LONG w = 0, s = 0;
    LayMeterMetrics(c, &w, &s);
    c->meterScaleWidth = s;
    const SIZE out = LayTextSize("OUT", 110);
    c->labelHeight = out.cy + 2;
    c->buttonRowHeight = c->buttonHeight + 5;
    const LONG b = std::max({c->stripBitmap[0].cx, c->stripBitmap[1].cx, out.cx, c->buttonWidth + 4});
    c->buttonColumnWidth = b;
    const LONG k = c->buttonWidth;
    tKWLIST* list = ProjMixer_GetBusList(c->project);
    for (LONG i = 0; list && i < list->nItems; ++i) {
        auto* bus = static_cast<IKWMixerIn*>(KwList_Word(list, i));
        MixerStrip* strip = MixerWnd_StripOf(bus);
        if (!strip) {
            BusClientRecord* r = nullptr;
            // A failure ends the whole loop, so later buses are not visited, but the names and the
            // redraw below still follow.
            if (MixerWnd_CreateStripFromStream(nullptr, bus, 0, &r) != S_OK || !r) break;
            if (FAILED(ProjMixer_AttachBusClient(bus, r))) {
                // The bus did not take the record, so it is still ours to destroy.
                r->ops->destroy(r, 1);
                break;
            }
            // The cast relies on the client record lying at the very start of MixerStrip.
            strip = reinterpret_cast<MixerStrip*>(r);
        } else {
            strip->console = c;
            strip->base.ops->changed(&strip->base, KWBUSCHANGE_NAME);
        }
        const LONG base = std::max(4 * k + 22, b + s + w + 6);
        switch (strip->busKind) {
            case KWBUS_MASTER:
                if (strip->mixerType == KWMIXER_STEREO) {
                    strip->stripWidth = base;
                } else if (strip->mixerType == KWMIXER_SURROUND) {
                    LONG groups = 0;
                    // Each speaker group adds its own fader and meter column; a single channel
                    // needs half a meter. With s 20, b 23 and w 30 a pair adds 81 and a single
                    // channel 66.
                    for (LONG g = 0; g < strip->groupCount; ++g)
                        groups += strip->groups[g].count == 2 ? s + b + w + 8 : s + w / 2 + b + 8;
                    strip->stripWidth = std::max(4 * k + 22, b + s + w + 6 + groups);
                } else {
                    // For any other mixer type this leaves the switch with the strip's widths
                    // unchanged and its meter not enabled.
                    break;
                }
                strip->meterWidth = w;
                bus->EnableMeter(TRUE);
                break;
            case KWBUS_SUB:
            case KWBUS_SYNTH:
                strip->stripWidth = base;
                strip->meterWidth = w;
                bus->EnableMeter(TRUE);
                break;
            case KWBUS_FX:
                // Hidden FX strips take no room: the switch hides them as it says.
                strip->stripWidth = c->showFx ? std::max(4 * k + 16, s + 2 * (w + b) + 12) : 0;
                strip->meterWidth = c->showFx ? w : 0;
                if (c->showFx) bus->EnableMeter(TRUE);
                break;
            case KWBUS_PREVIEW:
                strip->stripWidth = c->showPreview ? std::max<LONG>(0, b + s + w + 6) : 0;
                strip->meterWidth = c->showPreview ? w : 0;
                // MixerWnd_RefreshNames fetches names for FX and synth strips only, so this one is
                // not overwritten.
                if (c->showPreview) std::strcpy(strip->name, "Preview");
                break;
            default: break;
        }
    }
    // Done after the loop so that strips made in it get their names too.
    MixerWnd_RefreshNames(c);
    // The relayout request is used up here. Without a window there is nothing to repaint, so the
    // layout is left pending as well.
    const LONG was = c->relayout;
    c->relayout = 0;
    if (was || !c->window)
        c->layoutPending = 1;
    else
        InvalidateRect(c->window, nullptr, FALSE);
}

LONG MixerWnd_GetTotalWidth(MixerConsole* c) {
    LONG total = 0;
    // Each visible strip counts one extra pixel for its separator, the last one too. Widths of 86,
    // 0 and 94 give 87 + 95 = 182; the hidden strip adds nothing.
    ForEachStrip(c, [&](MixerStrip* s, LONG) { total += s->stripWidth ? s->stripWidth + 1 : 0; });
    return total;
}

// Only the horizontal position is tested. With the content at 0, a scroll of 10 and widths of 86
// and 94, the first strip covers -10 to 75, pixel 76 is the separator and gives -1, and the second
// starts at 77.
LONG MixerWnd_StripIndexAt(MixerConsole* c, const POINT* pt) {
    if (!c || !pt) return -1;
    LONG x = c->content.left - c->scroll, found = -1;
    ForEachStrip(c, [&](MixerStrip* s, LONG i) {
        // Hidden strips are passed over, as in the total width, so both functions agree on
        // positions.
        if (found >= 0 || !s->stripWidth) return;
        if (pt->x >= x && pt->x < x + s->stripWidth) found = i;
        x += s->stripWidth + 1;
    });
    return found;
}

// Can be called again for a strip that has its controls: those present only get the new id, and
// missing ones are made. A new fader starts with an empty rectangle and marks the strip for
// placing.
void MixerWnd_CreateStripControls(MixerConsole* c, MixerStrip* s, UINT id) {
    if (!c || !s || s->busKind == KWBUS_NONE) return;
    IKWMixerIn* bus = s->base.bus;
    const BOOL audible = LayAudible(bus);
    if (s->fader) {
        FaderInst_SetId(s->fader, id);
    } else {
        s->stateFlags |= KWSTRIP_PLACE;
        s->faderRect = RECT{};
        const bool mono = MixerWnd_WantsMonoFader(s) != FALSE;
        // Whether the fader has one thumb is decided when it is made. The flag records that,
        // because MixerWnd_RefreshFaders relies on it to choose the value for the second thumb.
        s->stateFlags = mono ? s->stateFlags | KWSTRIP_MONOFADER : s->stateFlags & ~KWSTRIP_MONOFADER;
        LONG l = 0, r = 0;
        LayGains(bus, 3, &l, &r);
        s->fader = LayNewFader(c, !mono, id, MixerWnd_OutputFaderCallback, l, mono ? l : r, audible,
                               !(s->stored.flags & KWSTRIP_UNLOCKED));
        if (mono && bus && s->project) {
            double g[2] = {1, 1};
            // The gains are read again in full precision, since l and r have already been rounded
            // to tenths of a decibel.
            bus->GetChannelGains(g, 3);
            ProjMixer_SetBusChannelGain(s->project, bus, g, 3, KWBUSCLIENT_CONSOLE, FALSE);
        }
    }
    if (MixerWnd_HasPan(s)) {
        if (s->pan) {
            // If the allocation fails, the pointer stays null and the strip simply has no pan
            // control.
            PanInst_SetId(s->pan, id);
        } else if ((s->pan = static_cast<tKWPAN*>(GlobalAlloc(GPTR, PanInst_GetSize())))) {
            s->panRect = RECT{};
            PanInst_Init(s->pan, 5, &s->panRect, c->window, id, MixerWnd_PanCallback, reinterpret_cast<LPARAM>(c));
            PanInst_Message(s->pan, WM_ENABLE, 1, 0);
            // The ring needs its speakers before MixerWnd_RefreshPan sends a position: the output
            // channel setup is turned into a speaker mask, and the mask into ring bits.
            PanInst_Message(s->pan, KWPNM_SETCHANNELS, 0,
                            LPARAM(Panner_SpeakerMaskToRingBits(
                                Panner_ConfigToSpeakerMask(ProjMixer_GetNumOutChannels(s->project)))));
            MixerWnd_RefreshPan(s);
        }
    } else if (s->pan) {
        // The bus can no longer be panned, for example after being routed away from the master.
        // The pointer is cleared so that later refreshes skip the control.
        PanInst_Deinit(s->pan);
        GlobalFree(s->pan);
        s->pan = nullptr;
        s->panRect = RECT{};
    }
    if (s->busKind == KWBUS_MASTER && s->mixerType == KWMIXER_SURROUND && !s->groupsBuilt) {
        s->stateFlags |= KWSTRIP_PLACE;
        for (LONG g = 0; g < s->groupCount; ++g) {
            MixerStripGroup& grp = s->groups[g];
            // Groups that already have a fader are passed over, so a repeated call makes no
            // duplicates.
            if (grp.fader) continue;
            grp.faderRect = RECT{};
            LONG l = 0, r = 0;
            LayGains(bus, grp.mask, &l, &r);
            grp.fader = LayNewFader(c, grp.count == 2, id, MixerWnd_OutputFaderCallback, l, r, audible,
                                    !grp.channelsUnlocked);
        }
    }
    MixerWnd_RefreshFaders(s);
    if (s->busKind == KWBUS_FX) {
        if (s->inputFader) {
            FaderInst_SetId(s->inputFader, id);
        } else {
            // The input fader is made with two thumbs, so the mono flag must go, or a refresh
            // would put the left value on both.
            s->stateFlags = (s->stateFlags | KWSTRIP_PLACE) & ~KWSTRIP_MONOINPUT;
            s->inputFaderRect = RECT{};
            LONG l = 0, r = 0;
            LayInputGains(bus, &l, &r);
            s->inputFader = LayNewFader(c, true, id, MixerWnd_InputFaderCallback, l, r, audible,
                                        !(s->stored.flags & KWSTRIP_INUNLOCKED));
            // The refresh above ran before this fader existed, so it is repeated to reach it.
            MixerWnd_RefreshFaders(s);
        }
    }
}

// Reads the gains from the bus and moves the thumbs to match, never the other way round. Controls
// not yet made are skipped, and a fader with one thumb gets the left value twice.
void MixerWnd_RefreshFaders(MixerStrip* s) {
    if (!s) return;
    IKWMixerIn* bus = s->base.bus;
    LONG l = 0, r = 0;
    if (s->fader) {
        LayGains(bus, 3, &l, &r);
        LaySetPositions(s->fader, l, (s->stateFlags & KWSTRIP_MONOFADER) ? l : r, 1);
    }
    for (LONG g = 0; g < s->groupCount; ++g) {
        if (!s->groups[g].fader) continue;
        LayGains(bus, s->groups[g].mask, &l, &r);
        LaySetPositions(s->groups[g].fader, l, s->groups[g].count == 2 ? r : l, 1);
    }
    if (s->inputFader) {
        LayInputGains(bus, &l, &r);
        LaySetPositions(s->inputFader, l, (s->stateFlags & KWSTRIP_MONOINPUT) ? l : r, 1);
    }
}

void MixerWnd_RefreshAllEnables(MixerConsole* c) {
    ForEachStrip(c, [](MixerStrip* s, LONG) {
        // A strip without a bus reference keeps its controls as they are.
        if (!s->busRef) return;
        const BOOL audible = LayAudible(s->base.bus);
        auto meter = [audible](tKWMETER* m) {
            // The meter message takes "off", the reverse of the fader's enable flag.
            if (m) MeterInst_Message(m, KWMTR_SETOFF, 0, audible ? 0 : 1);
        };
        auto fader = [audible](tKWFADER* f) {
            if (f) FaderInst_Message(f, WM_ENABLE, audible, 0);
        };
        meter(s->meter);
        meter(s->inputMeter);
        fader(s->fader);
        fader(s->inputFader);
        for (MixerStripGroup& g : s->groups) {
            meter(g.meter);
            fader(g.fader);
        }
    });
}

BOOL MixerWnd_BusHasFx(IKWMixerIn* bus) {
    LONG plugIns = 0;
    // The cast is unchecked, so each bus passed here must really be a KwBusNode. A null bus, a
    // result other than S_OK or a count of 0 all mean no effects.
    return bus && static_cast<KwBusNode*>(bus)->GetCaptureInfo(&plugIns) == S_OK && plugIns > 0 ? TRUE : FALSE;
}

void MixerWnd_RefreshNames(MixerConsole* c) {
    ForEachStrip(c, [](MixerStrip* s, LONG) {
        IKWMixerIn* bus = s->base.bus;
        // The range test depends on the master, sub, FX and synth kinds lying between these two
        // values. Other strips lose the flag.
        if (s->busKind >= KWBUS_MASTER && s->busKind <= KWBUS_SYNTH) {
            const bool hasFx = MixerWnd_BusHasFx(bus);
            s->stateFlags = hasFx ? s->stateFlags | KWSTRIP_HASFX : s->stateFlags & ~KWSTRIP_HASFX;
            if (s->busKind == KWBUS_FX || s->busKind == KWBUS_SYNTH) {
                char name[KWSTRIP_NAME_MAX * 2] = {};
                TrackList_GetBusDisplayName(bus, name, sizeof name);
                MixerWnd_CopyName(s->name, sizeof s->name, name);
            }
        } else {
            s->stateFlags &= ~KWSTRIP_HASFX;
        }
    });
}

void MixerWnd_RefreshPan(MixerStrip* s) {
    if (!s) return;
    if (s->pan && s->base.bus) {
        float x = 0;
        LONG v[6] = {};
        s->base.bus->GetPan(&x, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        float y = 0;
        // GetPan delivers y as the raw bits of a float in a LONG, so the bytes are copied, not
        // converted. For 0.5 the LONG holds 0x3F000000; a plain conversion would give 1056964608.
        std::memcpy(&y, &v[0], sizeof y);
        KWPANPOS pos{x, y, -1, Panner_SpeakerMaskToRingBits(DWORD(v[4]))};
        PanInst_Message(s->pan, KWPNM_SETPOS, 0, reinterpret_cast<LPARAM>(&pos));
    }
    if (s->console && s->console->window) InvalidateRect(s->console->window, &s->panRect, FALSE);
}

void MixerWnd_RefreshAllPans(MixerConsole* c) {
    ForEachStrip(c, [](MixerStrip* s, LONG) {
        // Buses not routed to the master have no pan to refresh, as MixerWnd_HasPan turns them
        // down.
        if (ProjMixer_IsBusRoutedToMaster(s->project, s->base.bus)) MixerWnd_RefreshPan(s);
    });
}
