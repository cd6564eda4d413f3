// Fade curves and gain lines over the event pictures: the curve shapes as one cubic Bezier
// each, and the fade and gain drawing of one draw list segment. UI thread.
#include <cmath>
#include <cstring>

#include "app/base/prefs.h"
#include "app/project/model/event.h"
#include "app/trackview/tvlanedraw.h"
#include "platform/gdi.h"

namespace tvfades {
namespace {

float GainOf(DWORD bits) {
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

}  // namespace
}  // namespace tvfades
using namespace tvfades;

void Fade_DrawCurve(HDC dc, const RECT* rect, LONG curve) {
    const int x1 = rect->left, y1 = rect->top, x2 = rect->right, y2 = rect->bottom;
    const int dx = x2 - x1, dy = y2 - y1;
    POINT p[3];
    switch (curve) {
        case 1:
            LineTo(dc, x2, y2);
            return;
        case 2:
            p[0] = {(2 * x1 + x2) / 3, (y1 + 2 * y2) / 3};
            p[1] = {(x1 + 2 * x2) / 3, y2};
            break;
        case -2:
            p[0] = {(2 * x1 + x2) / 3, y1};
            p[1] = {(x1 + 2 * x2) / 3, (2 * y1 + y2) / 3};
            break;
        case 4:
            p[0] = {x1 + dx / 3, y1};
            p[1] = {x2 + (x1 - x2) / 3, y2};
            break;
        case -4: {
            const int a = static_cast<int>(dx * 0.316227766), b = static_cast<int>(dy * 0.948683298);
            p[0] = {x1 + a, y1 + b};
            p[1] = {x2 - a, y2 - b};
            break;
        }
        default:
            return;
    }
    p[2] = {x2, y2};
    PolyBezierTo(dc, p, 3);
}

int Fade_GainToY(float gain, const RECT* layout) {
    return layout->bottom - static_cast<int>((layout->bottom - layout->top - 2) * static_cast<double>(gain) + 0.5) - 2;
}

void Fade_DrawSegmentFades(TrackViewWnd*, HDC dc, TrackDrawEntry* s, TrackDrawList* list) {
    auto* e = static_cast<tKWEVENT*>(s->object);
    const tKWTIMELINEENTRY* en = s->entry;
    if (!e || !en) return;
    const bool selected = (s->flags & KWTD_SELECTED) != 0;
    if (s->flags & (KWTD_OVERLAP | KWTD_FADE)) {
        // A fade piece of the timeline: from its start to the next piece's start.
        const int x1 = TrackDraw_ListTimeToX(list, en->startTick);
        const int x2 = TrackDraw_ListTimeToX(list, s->entryEnd);
        if (x1 == x2) return;
        // The timeline keeps a piece's start level as its out gain and its end level as its in
        // gain (a fade-in starts silent).
        const int y1 = Fade_GainToY(GainOf(en->gainOut) > 0 ? e->fades.gain : 0.0f, &s->layout.rect);
        const int y2 = Fade_GainToY(GainOf(en->gainIn) > 0 ? e->fades.gain : 0.0f, &s->layout.rect);
        const DWORD outline = Prefs_Get()->eventOutlineColor;
        if (outline != 0xFFFFFFFFu) {
            HBRUSH b = CreateSolidBrush(TrackDraw_ResolveColor(outline));
            RECT m1{x1, s->rect.top + 1, x1 + 1, s->rect.bottom};
            RECT m2{x2, s->rect.top + 1, x2 + 1, s->rect.bottom};
            FillRect(dc, &m1, b);
            FillRect(dc, &m2, b);
            DeleteObject(b);
        }
        HGDIOBJ old = SelectObject(dc, selected ? list->pen2 : list->pen1);
        MoveToEx(dc, x1, y1, nullptr);
        RECT curve{x1, y1, x2, y2};
        Fade_DrawCurve(dc, &curve, en->curve);
        SelectObject(dc, old);
        return;
    }
    if (Prefs_Get()->showXFadeMode >= 2 && e->fades.gain != 1.0f) {
        const int y = Fade_GainToY(e->fades.gain, &s->layout.rect);
        HGDIOBJ old = SelectObject(dc, selected ? list->pen2 : list->pen1);
        MoveToEx(dc, s->rect.left, y, nullptr);
        LineTo(dc, s->rect.right + 1, y);
        SelectObject(dc, old);
    }
}
