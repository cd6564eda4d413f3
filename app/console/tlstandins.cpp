// Stand-ins of the track list's bus rules and drawing (see tlstandins.h).
#include "app/console/tlstandins.h"

#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/engine/bus.h"

namespace {

// Mute or solo of one bus with the exclusive rule; `other` is cleared on the bus when it is set.
HRESULT TlApply(tKWPROJECT* p, IKWMixerIn* bus, BOOL exclusive, bool mute) {
    if (!bus) return E_POINTER;
    auto is = [mute](IKWMixerIn* b) { return (mute ? b->IsMuted() : b->IsSolo()) == S_OK; };
    // `same` picks the state being toggled and its negation the opposite one: with mute false (a
    // solo call), same true reaches SetBusSolo and same false gives false == false, so SetBusMute.
    auto set = [p, mute](IKWMixerIn* b, BOOL on, bool same) {
        if (same == mute) return ProjMixer_SetBusMute(p, b, on, KWBUSCLIENT_CONSOLE);
        return ProjMixer_SetBusSolo(p, b, on, KWBUSCLIENT_CONSOLE);
    };
    // Read before anything changes, since the steps below depend on the direction of the toggle.
    const BOOL on = is(bus) ? FALSE : TRUE;
    HRESULT hr = set(bus, on, true);
    // Only switching on clears the opposite state; this result is dropped, so hr reports the first
    // change alone.
    if (on) set(bus, FALSE, false);
    tKWLIST* list = ProjMixer_GetBusList(p);
    // Runs for an exclusive call in both directions, so switching this bus off also clears the
    // others that hold the state.
    for (LONG i = 0; exclusive && list && i < list->nItems; ++i) {
        auto* other = static_cast<IKWMixerIn*>(KwList_Word(list, i));
        if (other && other != bus && is(other)) set(other, FALSE, true);
    }
    return hr;
}

}  // namespace

HRESULT TrackList_ApplyMute(tKWPROJECT* project, IKWMixerIn* bus, BOOL exclusive) {
    return TlApply(project, bus, exclusive, true);
}

HRESULT TrackList_ApplySolo(tKWPROJECT* project, IKWMixerIn* bus, BOOL exclusive) {
    return TlApply(project, bus, exclusive, false);
}

void TrackList_GetBusDisplayName(IKWMixerIn* bus, char* text, int size) {
    if (!text || size <= 0) return;
    // Leaves an empty string when bus is null.
    text[0] = 0;
    if (bus) bus->GetName(text, DWORD(size));
    text[size - 1] = 0;
}

SIZE TrackList_DrawKindIcon(HDC dc, const RECT* rect, LONG kind) {
    const SIZE size{12, 12};
    // Without a DC or rectangle the call only measures.
    if (!dc || !rect) return size;
    static const COLORREF kColors[] = {RGB(128, 128, 128), RGB(128, 128, 128), RGB(200, 60, 40), RGB(50, 110, 200),
                                       RGB(60, 160, 80),   RGB(170, 90, 190),  RGB(128, 128, 128), RGB(210, 160, 40)};
    RECT r{rect->left, rect->top, rect->left + size.cx, rect->top + size.cy};
    // A kind outside 0 to 7, such as -1 or 8, takes entry 0, keeping the index inside the table.
    HBRUSH brush = CreateSolidBrush(kColors[kind >= 0 && kind < 8 ? kind : 0]);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    return size;
}

BOOL TrackList_HasOutputChoice(IKWMixerIn* bus) {
    // A null bus counts as KWBUS_NONE, so it is never dereferenced.
    const LONG kind = bus ? bus->GetKind() : KWBUS_NONE;
    return kind == KWBUS_MASTER || kind == KWBUS_SUB || kind == KWBUS_PREVIEW ? TRUE : FALSE;
}
