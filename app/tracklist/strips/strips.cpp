// The bus strip rules shared by the bus headers and the console (see strips.h).
#include "app/tracklist/strips/strips.h"

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/undo/undomerge.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "app/trackview/busrows/busrows.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/transport/engineapi.h"

namespace {

// A bus kind the mixer model never makes; exclusive switches leave it alone.
constexpr LONG kKindUnswitched = 6;
// Every client of the bus hears the change (key 1 is nobody's).
constexpr LONG kSkipNone = 1;
constexpr DWORD kChangeMuteSolo = 0x8000;

// Compares with S_OK instead of testing for success, so S_FALSE or an error code reads as off.
bool SwOn(IKWMixerIn* b, bool mute) {
    return (mute ? b->IsMuted() : b->IsSolo()) == S_OK;
}

HRESULT SwSet(tKWPROJECT* p, IKWMixerIn* b, bool mute, BOOL on) {
    return mute ? ProjMixer_SetBusMute(p, b, on, kSkipNone) : ProjMixer_SetBusSolo(p, b, on, kSkipNone);
}

// Mute (or, mirrored, solo) of one bus; `mute` picks which switch is toggled.
HRESULT SwToggle(IKWMixerIn* bus, BOOL exclusive, bool mute) {
    // The toggle works on the current project, not on one taken from the bus, so the bus must
    // belong to it: the exclusive branch switches the bus only when it meets it in that project's
    // list.
    tKWPROJECT* p = Project_GetCurrent();
    if (!p || !bus) return E_POINTER;
    const LONG kind = bus->GetKind();
    // The target state is read once, before any write, because the loop below changes the switches
    // it depends on.
    const BOOL on = SwOn(bus, mute) ? FALSE : TRUE;
    HRESULT hr = S_OK;
    if (exclusive) {
        // Leaves before the history refresh and the change notice, since nothing was switched.
        if (kind == kKindUnswitched) return S_FALSE;
        tKWLIST* list = ProjMixer_GetBusList(p);
        for (LONG i = 0; list && i < list->nItems; ++i) {
            auto* b = static_cast<IKWMixerIn*>(KwList_Word(list, i));
            // The preview bus is passed over before the comparison with `bus`, so its switches
            // stay as they are whichever bus is toggled.
            if (!b || b->GetKind() == KWBUS_PREVIEW) continue;
            if (b != bus) {
                // The others lose the switch whether `bus` goes on or off, and their results are
                // dropped; only the result for `bus` is returned.
                SwSet(p, b, mute, FALSE);
                continue;
            }
            hr = SwSet(p, b, mute, on);
            // Mute and solo exclude each other only on the bus being turned on; the opposite
            // switch of the others stays. With B muted and A soloed, an exclusive mute of A
            // unmutes B, mutes A and clears A's solo.
            if (on) SwSet(p, b, !mute, FALSE);
        }
    } else {
        if (kind == KWBUS_PREVIEW) return S_FALSE;
        hr = SwSet(p, bus, mute, on);
        if (on && kind != kKindUnswitched) SwSet(p, bus, !mute, FALSE);
    }
    // Both branches end here, and a failed switch still refreshes and notifies, because other
    // buses may have changed already.
    Undo_RefreshIfClean(p);
    Project_SetChanged(p, kChangeMuteSolo);
    return hr;
}

bool PlainDriver() {
    const LONG model = Prefs_Get()->mixerDriverModel;
    return model == 0 || model == 11;
}

bool StereoOrSurround(tKWPROJECT* p) {
    const LONG type = ProjMixer_GetMixerType(p);
    return type == KWMIXER_STEREO || type == KWMIXER_SURROUND;
}

// The routing word of a sub, FX or synth bus (its output, or the bus it feeds).
LONG RoutingWord(tKWPROJECT* p, IKWMixerIn* bus) {
    const LONG n = bus->GetNumber();
    switch (bus->GetKind()) {
        // Sub bus numbers count from 1 while the routing index counts from 0, so bus A (number 1)
        // reads entry 0. FX and synth numbers are used as they are.
        case KWBUS_SUB: return ProjMixer_GetBusOutput(p, n - 1);
        case KWBUS_FX: return ProjMixer_GetFxBusOutput(p, n);
        case KWBUS_SYNTH: return ProjMixer_GetSynthOutput(p, n);
        default: return 0;
    }
}

// A bus image index, or the master's when the word names none of A..Z.
LONG BusImage(LONG index) {
    return index >= 0 && index < KWTL_IMAGE_MASTER ? index : KWTL_IMAGE_MASTER;
}

// The cast relies on the KWBUSCLIENT_TRACKVIEW key finding only clients of that type. A bus
// without such a client counts as having no envelopes.
bool HasEnvelopes(IKWMixerIn* bus) {
    auto* row = reinterpret_cast<TrackViewBusClient*>(ProjMixer_FindBusClient(bus, KWBUSCLIENT_TRACKVIEW));
    return row && row->envelopes.envelopes && row->envelopes.envelopes->nItems > 0;
}

}  // namespace

HRESULT TrackList_ToggleBusMute(IKWMixerIn* bus, BOOL exclusive) {
    return SwToggle(bus, exclusive, true);
}

HRESULT TrackList_ToggleBusSolo(IKWMixerIn* bus, BOOL exclusive) {
    return SwToggle(bus, exclusive, false);
}

BOOL TrackList_HasOutputChoice(tKWPROJECT* project, IKWMixerIn* bus) {
    if (!project || !bus) return FALSE;
    switch (bus->GetKind()) {
        case KWBUS_MASTER:
        case KWBUS_PREVIEW:
            if (ProjMixer_GetMixerType(project) == KWMIXER_SURROUND && PlainDriver()) return FALSE;
            return Mixer_GetNumHardwareBuses(nullptr) > 1;
        case KWBUS_SUB: return StereoOrSurround(project) && Mixer_GetNumHardwareBuses(nullptr) > 1;
        case KWBUS_FX:
        // FX and synth buses feed buses instead of hardware outputs, so their own count of
        // destinations decides.
        case KWBUS_SYNTH: return StereoOrSurround(project) && Mixer_GetNumFXPortAssigments() > 1;
        default: return FALSE;
    }
}

LONG TrackList_GetOutputButtonImage(tKWPROJECT* project, IKWMixerIn* bus, LONG* set) {
    LONG images = KWTL_IMAGES_OUTPUT;
    LONG image = -1;
    if (project && bus) {
        switch (bus->GetKind()) {
            case KWBUS_MASTER:
            case KWBUS_PREVIEW: image = KWTL_IMAGE_MASTER; break;
            case KWBUS_SUB: {
                const LONG word = RoutingWord(project, bus);
                image = KWTL_IMAGE_MASTER;
                // A negative word routes to a bus and its low 31 bits hold a number from 1:
                // 0x80000002 gives 2, then image 1, bus B. KWMIXER_TO_MASTER is negative too, so
                // it is ruled out before decoding. A word of 0 or more is a hardware output and
                // keeps the output set.
                if (word < 0) {
                    images = KWTL_IMAGES_BUS;
                    if (word != KWMIXER_TO_MASTER) image = BusImage((word & 0x7FFFFFFF) - 1);
                }
                break;
            }
            case KWBUS_FX:
            case KWBUS_SYNTH:
                // Leaves the image at -1, meaning no button image.
                if (!StereoOrSurround(project)) break;
                images = KWTL_IMAGES_BUS;
                // A word that names no bus (negative, past Z) draws the master's image.
                if (const LONG word = RoutingWord(project, bus); word > 0)
                    image = BusImage(word - 1);
                else
                    image = KWTL_IMAGE_MASTER;
                break;
            default: break;
        }
    }
    if (set) *set = images;
    return image;
}

void TrackList_DrawKindIcon(HDC dc, POINT at, IKWMixerIn* bus, LONG kind) {
    if (!dc) return;
    if (bus) kind = bus->GetKind();
    if (kind == KWBUS_NONE || kind == KWBUS_PREVIEW) return;
    static const COLORREF kFill[] = {RGB(200, 60, 40), RGB(50, 110, 200), RGB(60, 160, 80), RGB(170, 90, 190)};
    // Every kind not named here, FX included, takes the third colour.
    const COLORREF fill = kind == KWBUS_MASTER ? kFill[0]
                          : kind == KWBUS_SUB  ? kFill[1]
                          : kind == KWBUS_SYNTH ? kFill[3]
                                                : kFill[2];
    const RECT r{at.x, at.y, at.x + KWTL_KIND_ICON, at.y + KWTL_KIND_ICON};
    HBRUSH brush = CreateSolidBrush(fill);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    // Drawn after the fill, which would otherwise cover the border. Stock brushes are not deleted,
    // unlike the one created above.
    FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    if (bus && HasEnvelopes(bus)) {
        // The envelope variant: a light corner.
        const RECT mark{r.right - 5, r.top + 1, r.right - 1, r.top + 5};
        // For an icon at (0, 0) the mark fills columns 7 to 10 and rows 1 to 4, just inside the
        // border at column 11 and row 0.
        FillRect(dc, &mark, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
}
