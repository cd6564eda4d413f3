// The hardware output menu of a surround master strip (see console.h). UI thread.
#include <cstdio>
#include <cstring>

#include "app/base/prefs.h"
#include "app/console/console.h"
#include "app/project/model/project.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/engine/hwbus.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/engineapi.h"

namespace {

// Port items take consecutive ids from here, submenu after submenu, so a chosen id alone gives
// back both its submenu and its port.
constexpr UINT kFirstPortItem = 6000;
constexpr LONG kSoundMapper = 0, kSurroundMapper = 11;

struct OutSubmenu {
    char title[64];
    DWORD mask;
};

// The submenus: the front pair, then the groups; a single group followed by another shares
// one submenu with it.
LONG OutSubmenus(const MixerStrip* s, OutSubmenu* out) {
    // Groups of one, one and two channels give three submenus: the front pair, the two singles
    // together, then the pair. With no singles sharing, the array needs an entry for each group
    // plus one.
    LONG n = 0;
    out[n++] = OutSubmenu{"Front Surround", 3};
    for (LONG g = 0; g < s->groupCount; ++g) {
        const MixerStripGroup& grp = s->groups[g];
        OutSubmenu& m = out[n++];
        m.mask = grp.mask;
        if (grp.count == 2) {
            std::snprintf(m.title, sizeof m.title, "%s Surround", grp.name);
        } else if (g + 1 >= s->groupCount) {
            std::snprintf(m.title, sizeof m.title, "%s Channel", grp.name);
        } else {
            // "&&" shows one ampersand in a menu.
            std::snprintf(m.title, sizeof m.title, "%s && %s", grp.name, s->groups[g + 1].name);
            // The shared submenu sets both groups' channels at once, so their masks are joined and
            // the extra step of g keeps the second group from getting a submenu of its own.
            m.mask |= s->groups[g + 1].mask;
            ++g;
        }
    }
    return n;
}

}  // namespace

void MixerWnd_OutputMenu(MixerConsole* c, MixerStrip* s) {
    if (!c || !s || s->busKind != KWBUS_MASTER) return;
    IKWMixer* mixer = nullptr;
    if (FAILED(Mixer_QueryAudioInterface(IID_IKWMixer, reinterpret_cast<void**>(&mixer))) || !mixer) return;
    const LONG ports = mixer->NumBusTypePorts(BUSTYPE_HARDWARE);
    // The program's driver model: the two mappers route the channels themselves.
    const LONG model = Prefs_Get()->mixerDriverModel;
    WAVEFORMATEX format{};
    // With a single port there is nothing to choose. The format is needed below to test the ports,
    // so without it no menu opens either.
    if (ports <= 1 || model == kSoundMapper || model == kSurroundMapper ||
        FAILED(mixer->GetDeviceAudioFormat(&format, FALSE))) {
        mixer->Release();
        return;
    }
    OutSubmenu subs[5];
    const LONG count = OutSubmenus(s, subs);
    HMENU menu = CreatePopupMenu();
    UINT id = kFirstPortItem;
    for (LONG i = 0; menu && i < count; ++i) {
        HMENU sub = CreatePopupMenu();
        if (!sub) break;
        const LONG current = ProjMixer_GetMasterOutputForChannels(c->project, subs[i].mask);
        const UINT first = id;
        // The id advances even for a port whose bus can't be fetched; that port stays as a greyed
        // item without a name. The division below relies on exactly this many ids per submenu.
        for (LONG port = 0; port < ports; ++port, ++id) {
            char name[260] = {};
            IKWMixerIn* hw = nullptr;
            bool plays = false;
            if (SUCCEEDED(mixer->GetBus(&hw, BUSTYPE_HARDWARE, port)) && hw) {
                hw->GetName(name, sizeof name);
                // A port that cannot play the device's format is offered greyed.
                plays = SUCCEEDED(static_cast<KwHardwareBus*>(hw)->CheckDeviceFormat(&format, FALSE));
                hw->Release();
            }
            name[sizeof name - 1] = 0;
            AppendMenuA(sub, MF_STRING | (plays ? 0 : MF_GRAYED), id, name);
        }
        // An output outside the port range leaves the submenu without a radio mark.
        if (current >= 0 && current < ports)
            CheckMenuRadioItem(sub, first, id - 1, first + UINT(current), MF_BYCOMMAND);
        AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), subs[i].title);
    }
    POINT at{s->outputRect.left + 16, s->outputRect.bottom};
    if (c->window) ClientToScreen(c->window, &at);
    const UINT chosen = MixerWnd_TrackMenu(c, menu, at);
    // id is now one past the last item. If no menu could be created it still equals the first id,
    // and no choice passes.
    if (chosen >= kFirstPortItem && chosen < id) {
        // With 4 ports, id 6006 is offset 6: submenu 6 / 4 = 1, port 6 % 4 = 2.
        const LONG sub = LONG(chosen - kFirstPortItem) / ports, port = LONG(chosen - kFirstPortItem) % ports;
        ProjMixer_SetBusOutput(c->project, KWBUS_MASTER, s->base.bus ? s->base.bus->GetNumber() : 0, port,
                               subs[sub].mask, TRUE);
    }
    mixer->Release();
}
