// The chain of a MIDI track's plug-ins handed to the chain editor: the track's kernel plug-in
// host fills the lists of installed and current plug-ins of one kind, the editor (reached
// through the shell's table) runs over them, and everything is released on every path. UI
// thread.
#include "app/midi/midiplugchain.h"
#include "app/midi/miditrackhost.h"
#include "app/project/model/track.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "kernel/foundation/kwlist.h"

namespace {

// The type selectors of the two kinds of MIDI plug-in chain: FX (2) and view (3) plug-ins.
struct KindSelector {
    DWORD want, mask;
};
constexpr KindSelector kFxPlugIns = {0x101, 0x143};
constexpr KindSelector kViewPlugIns = {0x12, 0x13};

}  // namespace

HRESULT TrackList_OpenPlugInProperties(HWND owner, tKWTRACK* track, LONG kind) {
    if (!track || track->kind != KWTRACK_MIDI) return E_INVALIDARG;
    if (kind != KWMIDIPI_FX && kind != KWMIDIPI_VIEW) return E_INVALIDARG;
    tKWMIDIOBJECT* object = Track_GetMidiObject(track);
    if (!object) return E_UNEXPECTED;
    MidiTrackHost* midi = MidiTrackHost_FromObject(object);
    IOMPSHost* host = midi && midi->plugins ? midi->plugins->kernel : nullptr;
    HRESULT hr = host ? S_OK : E_UNEXPECTED;
    TrackListMidiChainEdit edit{};
    if (SUCCEEDED(hr)) {
        host->AddRef();
        edit.host = host;
        edit.kind = kind;
        edit.midi = midi;
        edit.owner = track->name;
        DWORD mask = 0;
        hr = host->GetClient(&edit.chain, &mask);
    }
    if (SUCCEEDED(hr)) {
        tKWOMPS_LISTS lists{};
        lists.kind = kind;
        const KindSelector& selector = kind == KWMIDIPI_FX ? kFxPlugIns : kViewPlugIns;
        hr = host->BuildPlugInLists(&lists, selector.want, selector.mask);
        edit.available = lists.all;
        edit.current = lists.inUse;
    }
    if (SUCCEEDED(hr)) {
        hr = TlPane_EditMidiChain(owner, &edit);
        if (hr == S_OK) TlPane_RefreshPropertyPages(track);
    }
    if (edit.available) KwList_Destroy(edit.available);
    if (edit.current) KwList_Destroy(edit.current);
    if (edit.chain) edit.chain->Release();
    if (edit.host) edit.host->Release();
    object->ops->release(object);
    return hr;
}
