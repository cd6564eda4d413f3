// Strip drawing: every paint places each strip's parts (the hit test and the meter tick use the
// rectangles afterwards), moves the fader, meter and pan instances onto them, creates a strip's
// meters on its first paint and draws titles, buttons, labels, faders and meters.
#include <algorithm>
#include <cstring>

#include "app/console/console.h"
#include "app/console/panner/panner.h"
#include "app/tracklist/strips/strips.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/engine/bus.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"
#include "platform/memory.h"

namespace {

// The knob is 28 pixels wide for a fader with two thumbs and 16 otherwise. The strip layout also
// reserves the stereo width left of the output meter, so changing it moves meters as well as
// faders.
constexpr LONG kStereoKnob = 28;
constexpr LONG kMonoKnob = 16;
// A fader needs more than this height to be placed: 29 pixels gives no fader, 30 gives one.
constexpr LONG kMinTravel = 29;

// Right and bottom are exclusive, so equal edges already count as empty. The layout marks a part
// that has no room or is not offered with an all-zero RECT, and the drawing helpers use this test
// to skip it.
bool DrEmpty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// Measures in the given UI font and puts the previous font back. The height belongs to the font
// rather than to the letters, so the sample text hardly matters. It stays 0 if the measurement
// fails.
LONG DrTextHeight(HDC dc, const char* text, int font) {
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(font));
    SIZE size{};
    GetTextExtentPoint32A(dc, text, int(std::strlen(text)), &size);
    SelectObject(dc, old);
    return size.cy;
}

// Takes 36 percent of each channel of the button face, so captions follow the system colours: a
// channel of 240 becomes 86. The arithmetic is done in int, so 255 * 36 does not overflow.
COLORREF DrLabelColour() {
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    return RGB(GetRValue(face) * 36 / 100, GetGValue(face) * 36 / 100, GetBValue(face) * 36 / 100);
}

void DrCentredText(HDC dc, const RECT& r, const char* text, int font, COLORREF colour) {
    if (DrEmpty(r)) return;
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(font));
    SetTextColor(dc, colour);
    SIZE size{};
    GetTextExtentPoint32A(dc, text, int(std::strlen(text)), &size);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    // Centres the text's box, then steps down by the ascent, because MixerWnd_DrawConsole sets
    // TA_BASELINE and y is therefore the baseline. For a rectangle from 10 to 30, text 14 high and
    // an ascent of 11, y is 13 + 11 = 24.
    const int x = (r.left + r.right - size.cx) / 2;
    const int y = (r.top + r.bottom - size.cy) / 2 + tm.tmAscent;
    TextOutA(dc, x, y, text, int(std::strlen(text)));
    SelectObject(dc, old);
}

void DrButton(HDC dc, const RECT& r, const char* glyph, bool down) {
    if (DrEmpty(r)) return;
    // DrawEdge takes a non-const rectangle, hence the copy. Without BF_ADJUST it leaves the copy
    // unchanged.
    RECT cell = r;
    FillRect(dc, &cell, GetSysColorBrush(down ? COLOR_BTNSHADOW : COLOR_BTNFACE));
    DrawEdge(dc, &cell, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    DrCentredText(dc, r, glyph, 100, down ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_BTNTEXT));
}


// Allocates a zeroed block of the size the meter code asks for and sets it up with an empty
// rectangle; DrMeter moves it into place later in the paint. The caller owns the block, and gets
// null when the allocation fails.
tKWMETER* DrNewMeter(MixerConsole* c, IKWMixerIn* bus, UINT id, LONG channels, bool narrow) {
    auto* m = static_cast<tKWMETER*>(GlobalAlloc(GPTR, MeterInst_GetSize()));
    if (!m) return nullptr;
    const RECT none{};
    MixerWnd_SetUpMeter(c, m, &none, id, channels);
    if (narrow) MeterInst_Message(m, KWMTR_SETSTYLEBITS, 0xA0, 0);
    // A meter made while its bus is already silenced has to start in the off state. A missing bus
    // counts as not silenced.
    MeterInst_Message(m, KWMTR_SETOFF, 0, bus && bus->IsSilenced() == S_OK ? 1 : 0);
    return m;
}

// Takes the pointer by reference so that the strip's field becomes null, which is what makes a
// later paint create the meter again. The instance must be deinitialised before its memory is
// freed.
void DrFreeMeter(tKWMETER*& m) {
    if (!m) return;
    MeterInst_Deinit(m);
    GlobalFree(m);
    m = nullptr;
}

// The dB value labels of a fader: one text per channel, side by side.
void DrFaderLabels(HDC dc, const RECT& r, tKWFADER* f, bool dual) {
    if (DrEmpty(r) || !f) return;
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    const int count = dual ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        // Multiplying before dividing makes neighbouring parts share an edge, so no pixel is lost:
        // a width of 41 splits into 0 to 20 and 20 to 41.
        RECT part{r.left + (r.right - r.left) * i / count, r.top, r.left + (r.right - r.left) * (i + 1) / count,
                  r.bottom};
        char text[32];
        std::strncpy(text, MixerWnd_DbLabel(f->positions[i], KWCON_FLOOR), sizeof text - 1);
        // strncpy writes no terminator when the label fills the space it is given, so the last
        // byte is set here.
        text[sizeof text - 1] = 0;
        DrCentredText(dc, part, text, 110, GetSysColor(COLOR_BTNTEXT));
    }
}

// A fader's rectangle in a column [x, x + column) from top to bottom: the knob column centred;
// empty (with its travel) when the travel is 29 pixels or less.
bool DrPlaceFader(tKWFADER* f, LONG x, LONG column, LONG top, LONG bottom, RECT* rect, RECT* track) {
    // A missing fader is treated as a mono one here, but it ends in the branch below with empty
    // rectangles. With x = 10, a column of 32 and a 16 pixel knob, the fader spans 18 to 34.
    const LONG knob = f && f->thumbCount == 2 ? kStereoKnob : kMonoKnob;
    *rect = RECT{x + (column - knob) / 2, top, x + (column - knob) / 2 + knob, bottom};
    // Both rectangles are cleared together, so either one tells callers whether the fader was
    // placed. An existing fader is still moved to the empty rectangle, so it does not keep its old
    // position. Otherwise the track is inset by 9 at both ends: a fader from 100 to 130 has its
    // track from 109 to 121.
    if (bottom - top <= kMinTravel || !f) {
        *rect = *track = RECT{};
        if (f) FaderInst_Move(f, rect);
        return false;
    }
    *track = RECT{rect->left, top + 9, rect->right, bottom - 9};
    FaderInst_Move(f, rect);
    return true;
}

// Moves the meter even when the rectangle is empty, so the instance never keeps a position from an
// earlier layout, and draws only when there is something to cover. The console is handed to the
// background callback as its context pointer.
void DrMeter(MixerConsole* c, HDC dc, tKWMETER* m, const RECT& r,
             void (*background)(tKWMETER*, HDC, const RECT*, int, void*) = MixerWnd_DrawMeterBackground) {
    if (!m) return;
    MeterInst_Move(m, &r);
    if (!DrEmpty(r)) MeterInst_Draw(m, dc, background, c);
}

// One strip inside its edge.
void DrStripBody(MixerConsole* c, HDC dc, const RECT& in, MixerStrip* s, LONG index) {
    const LONG L = in.left, T = in.top, R = in.right, bottom = in.bottom - 2;
    const LONG K = c->buttonWidth, cellW = K + 4, cellH = c->buttonHeight + 2, S = c->meterScaleWidth,
               B = c->buttonColumnWidth;
    // The height of one line in the value labels' font, kept free below the meters.
    const LONG h72 = DrTextHeight(dc, "-72.0", 110);
    IKWMixerIn* bus = s->base.bus;
    const bool surround = s->mixerType == KWMIXER_SURROUND;
    const bool master = s->busKind == KWBUS_MASTER, fx = s->busKind == KWBUS_FX, preview = s->busKind == KWBUS_PREVIEW;
    // 1. Title.
    const SIZE icon{KWTL_KIND_ICON, KWTL_KIND_ICON};
    s->titleRect = RECT{L + 2, T + 2, R - 2, T + 5 + icon.cy};
    if (s->titleRect.bottom > bottom) s->titleRect = RECT{};
    // 2. Buttons.
    LONG x = L + 2;
    const LONG by = s->titleRect.bottom + 2;
    // Hands out button cells from left to right, so the order of the calls below is the order on
    // screen. x advances only for a cell that was granted, so a button not offered leaves no gap.
    // With L = 0, R = 60 and 18 pixel cells, three fit, at 2, 20 and 38; a fourth would end at 74,
    // past 58, and gets an empty rectangle.
    auto cell = [&](bool show) {
        RECT r{};
        if (show && by + cellH <= bottom && x + cellW <= R - 2) {
            r = RECT{x, by, x + cellW, by + cellH};
            x += cellW;
        }
        return r;
    };
    s->outputRect = cell(TrackList_HasOutputChoice(c->project, bus) != FALSE);
    s->fxRect = cell(!preview && !(master && surround));
    s->muteRect = cell(!preview);
    s->soloRect = cell(!preview);
    // The row's height is taken even when no button was granted, so the parts below do not shift
    // with the set of buttons.
    LONG y = by + cellH + 2;
    // 3. Pan area.
    const bool lfeOnly = surround && !master && !preview && Panner_IsBusLfeOnly(bus);
    s->panRect = RECT{};
    // Asks the meter for its real thickness and falls back to the console's standard width when
    // the strip has no meter.
    const LONG meterMin = s->meter ? LONG(MeterInst_Message(s->meter, KWMTR_GETTHICKNESS, 0, 0)) : s->meterWidth;
    if (s->pan || lfeOnly) {
        LONG side = std::min<LONG>(3 * DrTextHeight(dc, "Ag", 100), R - L - 4);
        // The side is made odd so that the square has a middle pixel, then capped at the meter's
        // thickness, which may make it even again. A side of 42 becomes 43 and spans cx - 21 to cx
        // + 22.
        side = std::min(side | 1, std::max<LONG>(meterMin, 1));
        // Centres the pan on the meter column at the strip's right edge. Once placed, it pushes y
        // down, so the meter starts below it.
        const LONG cx = R - 2 - std::max(meterMin, s->meterWidth) / 2;
        if (y + side <= bottom && side > 0) {
            s->panRect = RECT{cx - side / 2, y, cx - side / 2 + side, y + side};
            y += side + 2;
        }
    }
    // 4. Output meter and its labels.
    LONG meterLeft;
    if ((master && surround) || fx) {
        // A surround master's front meter stands near the left, after room for a scale and a fader
        // column, because the group columns follow on its right. An FX strip's output meter keeps
        // to the right edge, since the input section takes the left.
        meterLeft = master ? L + S + B + 4 : R - 2 - s->meterWidth;
    } else {
        // Keeps at least a stereo knob's width free on the left, whatever the meter would like.
        // With L = 0, R = 60 and a meter width of 40, the left edge is 32 rather than 18.
        meterLeft = std::max({R - 2 - s->meterWidth, L + 4 + kStereoKnob});
    }
    // Makes the distance to the right edge even. With R - 2 = 58, a left edge of 33 becomes 34 and
    // the meter is 24 wide. A surround master's meter moves by the pixel instead of narrowing,
    // because its right edge is computed afterwards.
    if (((R - 2) - meterLeft) % 2) ++meterLeft;
    LONG meterRight = master && surround ? meterLeft + s->meterWidth : R - 2;
    const LONG meterTop = y + c->labelHeight;
    s->meterRect = RECT{meterLeft, meterTop, meterRight, bottom - h72};
    if (s->meterRect.bottom <= s->meterRect.top) s->meterRect = RECT{};
    // A surround master's labels stay under its front meter, clear of the group columns.
    s->valueLabelRect = RECT{meterLeft, bottom - h72, master && surround ? meterRight : R - 3, bottom};
    // The labels outlast the meter by a few pixels: they go only when the meter's top is at least
    // 4 pixels below theirs.
    if (meterTop >= s->valueLabelRect.top + 4) s->valueLabelRect = RECT{};
    // 5 and 6. The output fader in its button column left of the meter, its lock below.
    const LONG column = B;
    const LONG colLeft = meterLeft - 2 - column;
    // With a pan in place the fader starts beside it instead of below it, which gains travel. A
    // bottom above zero shows that the pan was placed, since panRect was cleared first. FX strips
    // need the row above the meter for their captions, so their fader starts level with the meter.
    const LONG faderTop = s->panRect.bottom > 0 && !fx ? s->panRect.top + c->labelHeight - 1 : meterTop;
    const bool placed = DrPlaceFader(s->fader, colLeft, column, faderTop, bottom - c->buttonRowHeight, &s->faderRect,
                                     &s->faderTrackRect);
    const bool mono = (s->stateFlags & KWSTRIP_MONOFADER) != 0;
    // The lock ties two channels, so a mono fader has none, and it disappears together with a
    // fader that did not fit.
    s->lockRect = placed && !mono && !preview
                      ? RECT{colLeft + (column - cellW) / 2, bottom - cellH, colLeft + (column - cellW) / 2 + cellW, bottom}
                      : RECT{};
    s->outputLabelRect = (fx || (master && surround)) ? RECT{colLeft, y, meterLeft + s->meterWidth, meterTop} : RECT{};
    // The FX input section at the strip's left.
    s->inputFaderRect = s->inputMeterRect = s->inputLockRect = s->inputLabelRect = s->inputTrackRect = RECT{};
    if (fx && s->inputFader) {
        const LONG inMeterLeft = L + S + B + 4;
        // Without an input meter the width is 0, which makes its rectangle empty, while the input
        // fader is still placed.
        const LONG inWidth = s->inputMeter ? LONG(MeterInst_Message(s->inputMeter, KWMTR_GETTHICKNESS, 0, 0)) : 0;
        s->inputMeterRect = RECT{inMeterLeft, meterTop, inMeterLeft + inWidth, bottom - h72};
        const bool inPlaced = DrPlaceFader(s->inputFader, L + 2, column, meterTop, bottom - c->buttonRowHeight,
                                           &s->inputFaderRect, &s->inputTrackRect);
        s->inputLockRect = inPlaced ? RECT{L + 2 + (column - cellW) / 2, bottom - cellH, L + 2 + (column - cellW) / 2 + cellW,
                                           bottom}
                                    : RECT{};
        s->inputLabelRect = RECT{L + 2, y, inMeterLeft + inWidth, meterTop};
    }
    // Surround master groups: a column each right of the previous meter.
    LONG gx = meterRight + 2;
    // Each group takes a scale, a fader column and a meter, and gx then moves 2 pixels past that
    // meter. With gx = 100, S = 20 and B = 30, the fader column runs from 122 to 152 and the meter
    // starts at 154; a single channel 12 wide ends at 166, so the next group begins at 168.
    for (LONG g = 0; master && surround && g < s->groupCount; ++g) {
        MixerStripGroup& grp = s->groups[g];
        // A single channel gets half the width of a pair, so bars are about equally thick across
        // the groups.
        const LONG gw = grp.count == 2 ? s->meterWidth : s->meterWidth / 2;
        const LONG gMeterLeft = gx + S + B + 4;
        grp.meterRect = RECT{gMeterLeft, meterTop, gMeterLeft + gw, bottom - h72};
        RECT track{};
        const bool gPlaced = DrPlaceFader(grp.fader, gx + S + 2, column, meterTop, bottom - c->buttonRowHeight,
                                          &grp.faderRect, &track);
        grp.lockRect = gPlaced && grp.count == 2
                           ? RECT{gx + S + 2 + (column - cellW) / 2, bottom - cellH, gx + S + 2 + (column - cellW) / 2 + cellW,
                                  bottom}
                           : RECT{};
        grp.labelRect = RECT{gx + S + 2, y, gMeterLeft + gw, meterTop};
        gx = gMeterLeft + gw + 2;
    }
    // The rectangles are now up to date, so the request for placing, set for instance when a meter
    // was created, is dropped.
    s->stateFlags &= ~KWSTRIP_PLACE;

    // Drawing.
    MixerWnd_DrawStripTitle(c, dc, &s->titleRect, s);
    // A held button looks pushed while the pointer is over it.
    const auto held = [c, index](LONG part) { return c->pressState == 3 && c->pressedCode == part && c->tipStripIndex == index; };
    DrButton(dc, s->outputRect, "O", held(KWHIT_OUTPUT));
    DrButton(dc, s->fxRect, (s->stateFlags & KWSTRIP_HASFX) ? "fx" : "FX",
             (s->stateFlags & KWSTRIP_FXHELD) != 0 || held(KWHIT_FX));
    DrButton(dc, s->muteRect, "M", (bus && bus->IsMuted() == S_OK) || held(KWHIT_MUTE));
    DrButton(dc, s->soloRect, "S", (bus && bus->IsSolo() == S_OK) || held(KWHIT_SOLO));
    DrButton(dc, s->lockRect, (s->stored.flags & KWSTRIP_UNLOCKED) ? "u" : "L", false);
    DrButton(dc, s->inputLockRect, (s->stored.flags & KWSTRIP_INUNLOCKED) ? "u" : "L", false);
    // A real pan takes precedence; the LFE box fills the same square only on a strip without one.
    if (s->pan && !DrEmpty(s->panRect)) {
        PanInst_Move(s->pan, &s->panRect);
        PanInst_Draw(s->pan, dc);
    } else if (lfeOnly && !DrEmpty(s->panRect)) {
        FillRect(dc, &s->panRect, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &s->panRect, BDR_SUNKENOUTER, BF_RECT);
        DrCentredText(dc, s->panRect, "LFE", 100, GetSysColor(COLOR_BTNTEXT));
    }
    const COLORREF label = DrLabelColour();
    if (master && surround) {
        DrCentredText(dc, s->outputLabelRect, "Front", 110, label);
        for (LONG g = 0; g < s->groupCount; ++g) {
            MixerStripGroup& grp = s->groups[g];
            DrCentredText(dc, grp.labelRect, std::strcmp(grp.name, "Center") == 0 ? "Cntr" : grp.name, 110, label);
        }
    } else if (fx) {
        DrCentredText(dc, s->outputLabelRect, "OUT", 110, label);
        DrCentredText(dc, s->inputLabelRect, "IN", 110, label);
    }
    if (s->fader && !DrEmpty(s->faderTrackRect)) FaderInst_Draw(s->fader, dc);
    for (LONG g = 0; g < s->groupCount; ++g) {
        MixerStripGroup& grp = s->groups[g];
        // DrPlaceFader clears rectangle and track together, so testing the rectangle is enough
        // here, where the track is not kept.
        if (grp.fader && !DrEmpty(grp.faderRect)) FaderInst_Draw(grp.fader, dc);
        DrButton(dc, grp.lockRect, grp.channelsUnlocked ? "u" : "L", false);
    }
    if (s->inputFader && !DrEmpty(s->inputTrackRect)) FaderInst_Draw(s->inputFader, dc);
    DrMeter(c, dc, s->meter, s->meterRect);
    for (LONG g = 0; g < s->groupCount; ++g) DrMeter(c, dc, s->groups[g].meter, s->groups[g].meterRect);
    DrMeter(c, dc, s->inputMeter, s->inputMeterRect, MixerWnd_DrawInputMeterBackground);
    // The label count follows the fader's kind: two values for a stereo fader, one for a mono one.
    DrFaderLabels(dc, s->valueLabelRect, s->fader, !mono);
}

}  // namespace

// Passed to MeterInst_Draw as a callback, hence the parameters it does not use.
void MixerWnd_DrawMeterBackground(tKWMETER*, HDC dc, const RECT* rect, int, void*) {
    if (dc && rect) FillRect(dc, rect, GetSysColorBrush(COLOR_BTNFACE));
}

// The input meter sits on the same strip face as the output meter.
void MixerWnd_DrawInputMeterBackground(tKWMETER* meter, HDC dc, const RECT* rect, int part, void* console) {
    MixerWnd_DrawMeterBackground(meter, dc, rect, part, console);
}

void MixerWnd_DrawStrip(MixerConsole* c, HDC dc, const RECT* rect, LONG index) {
    MixerStrip* s = MixerWnd_StripAt(c, index);
    if (!c || !dc || !rect || !s) return;
    const bool mono = MixerWnd_WantsMonoFader(s) != FALSE;
    // The strip now wants the other kind of fader, so the old one is released and the field
    // cleared before MixerWnd_CreateStripControls runs; that order matters, as the drawing code
    // below relies on whatever fader the strip then holds.
    if (s->fader && mono != ((s->stateFlags & KWSTRIP_MONOFADER) != 0)) {
        FaderInst_Deinit(s->fader);
        GlobalFree(s->fader);
        s->fader = nullptr;
    }
    MixerWnd_CreateStripControls(c, s, UINT(index));
    switch (s->busKind) {
        case KWBUS_MASTER: MixerWnd_DrawMasterStrip(c, dc, rect, s, index); break;
        case KWBUS_FX: MixerWnd_DrawFxStrip(c, dc, rect, s, index); break;
        case KWBUS_PREVIEW: MixerWnd_DrawPreviewStrip(c, dc, rect, s, index); break;
        default: MixerWnd_DrawBusStrip(c, dc, rect, s, index); break;
    }
}

// Master and FX strips come through here as well, once they have made their additional meters. The
// output meter has two channels and must exist before DrStripBody, which reads its thickness.
void MixerWnd_DrawBusStrip(MixerConsole* c, HDC dc, const RECT* rect, MixerStrip* s, LONG index) {
    if (!c || !dc || !rect || !s) return;
    if (!s->meter) {
        s->stateFlags |= KWSTRIP_PLACE;
        s->meter = DrNewMeter(c, s->base.bus, UINT(index), 2, false);
    }
    DrStripBody(c, dc, *rect, s, index);
}

void MixerWnd_DrawMasterStrip(MixerConsole* c, HDC dc, const RECT* rect, MixerStrip* s, LONG index) {
    if (!c || !dc || !rect || !s) return;
    // The channel groups' meters, narrow for single channels, made once per set of groups.
    if (s->mixerType == KWMIXER_SURROUND && !s->groupsBuilt) {
        for (LONG g = 0; g < s->groupCount; ++g)
            if (!s->groups[g].meter)
                s->groups[g].meter =
                    DrNewMeter(c, s->base.bus, UINT(index), s->groups[g].count, s->groups[g].count == 1);
        s->groupsBuilt = 1;
    }
    MixerWnd_DrawBusStrip(c, dc, rect, s, index);
}

void MixerWnd_DrawFxStrip(MixerConsole* c, HDC dc, const RECT* rect, MixerStrip* s, LONG index) {
    if (!c || !dc || !rect || !s) return;
    // The input meter is made before the shared path runs, because the layout takes the input
    // section's width from it.
    if (!s->inputMeter) s->inputMeter = DrNewMeter(c, s->base.bus, UINT(index), 2, false);
    MixerWnd_DrawBusStrip(c, dc, rect, s, index);
}

void MixerWnd_DrawPreviewStrip(MixerConsole* c, HDC dc, const RECT* rect, MixerStrip* s, LONG index) {
    if (!c || !dc || !rect || !s) return;
    // One channel, and no meter at all while the preview strip is hidden.
    if (!c->showPreview) {
        // The strip is still laid out and painted below; DrStripBody and DrMeter both accept a
        // null meter.
        DrFreeMeter(s->meter);
    } else if (!s->meter) {
        s->stateFlags |= KWSTRIP_PLACE;
        s->meter = DrNewMeter(c, s->base.bus, UINT(index), 1, false);
    }
    DrStripBody(c, dc, *rect, s, index);
}

void MixerWnd_DrawStripTitle(MixerConsole* c, HDC dc, const RECT* title, MixerStrip* s) {
    if (!c || !dc || !title || !s) return;
    IKWMixerIn* bus = s->base.bus;
    const SIZE icon{KWTL_KIND_ICON, KWTL_KIND_ICON};
    if (!DrEmpty(*title)) {
        const bool selected = (s->stored.flags & KWSTRIP_SELECTED) != 0;
        FillRect(dc, title, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
        TrackList_DrawKindIcon(dc, POINT{title->left, title->top}, bus, s->busKind);
        // The name starts 3 pixels right of the icon, and the rectangle is stored in the strip as
        // well as used for clipping here.
        s->nameRect = RECT{title->left + icon.cx + 3, title->top, title->right, title->bottom};
        HGDIOBJ old = SelectObject(dc, KwGetUIFont(100));
        SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT));
        TEXTMETRICA tm{};
        GetTextMetricsA(dc, &tm);
        RECT clip = s->nameRect;
        // The vertical position is a baseline, as in DrCentredText. A name that is too long is cut
        // at the rectangle's edge instead of running into the next strip.
        ExtTextOutA(dc, clip.left, clip.top + tm.tmAscent, ETO_CLIPPED, &clip, s->name, UINT(std::strlen(s->name)),
                    nullptr);
        SelectObject(dc, old);
        // DrawFocusRect inverts pixels, so a second call on the same spot would erase the frame.
        // It works here because the title was filled afresh just above.
        if (c->hasFocus && (s->stateFlags & KWSTRIP_FOCUS)) DrawFocusRect(dc, title);
    }
}

void MixerWnd_DrawConsole(MixerConsole* c, HDC dc, const RECT* update) {
    if (!c || !dc) return;
    // The strips are laid out before anything asks for the total width, as the extent, the
    // scrolling and the empty space on the right depend on it.
    if (c->relayout) MixerWnd_LayoutStrips(c);
    if (!ProjMixer_GetBusList(c->project)) {
        if (update) FillRect(dc, update, GetSysColorBrush(COLOR_BTNFACE));
        return;
    }
    MixerPanel_SetExtent(c, MixerWnd_GetTotalWidth(c));
    // The scroll position is applied again once after a layout change, and only after the new
    // extent has been set.
    if (c->layoutPending) {
        MixerPanel_SetScroll(c, c->scroll, c->content.right - c->content.left, 0);
        c->layoutPending = 0;
    }
    // The text helpers compute baselines and draw over filled backgrounds, so both settings must
    // be in force before the first strip is painted.
    SetTextAlign(dc, TA_BASELINE);
    SetBkMode(dc, TRANSPARENT);
    RECT area{};
    if (!update || !IntersectRect(&area, update, &c->content)) return;
    const LONG total = MixerWnd_GetTotalWidth(c);
    // The space right of the last strip. With content starting at 0, a total of 300 and a scroll
    // of 50, it begins at 250.
    RECT rest{c->content.left + total - c->scroll, area.top, area.right, area.bottom};
    rest.left = std::max(rest.left, area.left);
    if (rest.right > rest.left) {
        FillRect(dc, &rest, GetSysColorBrush(COLOR_BTNFACE));
        // The dividing edge belongs to the true end of the strips, so it is drawn only when the
        // update area did not cut that end off.
        if (rest.left == c->content.left + total - c->scroll) {
            RECT edge{rest.left, c->content.top, rest.left + 2, c->content.bottom};
            DrawEdge(dc, &edge, BDR_SUNKENINNER, BF_LEFT);
        }
    }
    // A strip that merely touches the update area is laid out and painted whole; the clip region
    // confines the output to that area.
    HRGN clip = CreateRectRgnIndirect(&area);
    SelectClipRgn(dc, clip);
    LONG x = c->content.left - c->scroll;
    for (LONG i = 0; i < MixerWnd_StripCount(c); ++i) {
        MixerStrip* s = MixerWnd_StripAt(c, i);
        if (!s || s->stripWidth <= 0) continue;
        const RECT strip{x, c->content.top, x + s->stripWidth, c->content.bottom};
        // Must come before the tests that skip a strip, or all later strips would shift left. The
        // extra pixel is the gap: a strip 80 wide at x = 0 has its gap at 80, and the next starts
        // at 81.
        x += s->stripWidth + 1;
        RECT gap{strip.right, strip.top, strip.right + 1, strip.bottom};
        FillRect(dc, &gap, GetSysColorBrush(COLOR_BTNSHADOW));
        RECT meets{};
        if (strip.right <= c->content.left || strip.left >= c->content.right) {
            // Out of view: the meter tick draws nothing of it.
            s->meterRect = s->inputMeterRect = RECT{};
            for (MixerStripGroup& g : s->groups) g.meterRect = RECT{};
            s->stateFlags &= ~KWSTRIP_DRAWN;
            continue;
        }
        // Such a strip is visible but needs no painting now, so it keeps its rectangles and its
        // drawn flag, unlike one scrolled out of view.
        if (!IntersectRect(&meets, &strip, &area)) continue;
        s->stateFlags |= KWSTRIP_DRAWN;
        RECT body{strip.left, strip.top, strip.right, strip.bottom - 3};
        FillRect(dc, &strip, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &body, BDR_RAISEDINNER, BF_RECT);
        RECT inner{body.left + 1, body.top + 1, body.right - 1, body.bottom - 1};
        MixerWnd_DrawStrip(c, dc, &inner, i);
    }
    // Lifts the clipping from the DC. SelectClipRgn works with a copy, so the region is still ours
    // to delete.
    SelectClipRgn(dc, nullptr);
    DeleteObject(clip);
}
