// The MIDI plug-in chain dialog: which MIDI plug-ins of one kind a MIDI track's host has
// connected, and in which order. The available plug-ins on the left, the connected ones on the
// right, buttons to add, remove and move; OK applies the changes to the host. The track list
// opens it for a track's editor plug-ins, the MIDI FX pane for the MIDI FX. UI thread.
#pragma once

#include <vector>

#include "kernel/plugins/midifx.h"
#include "platform/window.h"

struct MidiTrackHost;

// The host as the dialog sees it: the plug-ins of the dialog's kind only, by index in the
// host's chain order.
struct IKwMidiChainHost {
    virtual ~IKwMidiChainHost() = default;
    // The owner's name (the track's), at most `size` bytes with the terminator.
    virtual HRESULT GetOwnerName(char* buffer, LONG size) = 0;
    // The host's own record of the connected plug-in at the index: 0, or 1 past the end.
    virtual HRESULT GetConnected(LONG index, tKWOMPS_PLUGIN_INFO** out) = 0;
    // Connects a copy of the record (order -1: after the others). 0 when connected.
    virtual HRESULT Connect(const tKWOMPS_PLUGIN_INFO* info) = 0;
    virtual HRESULT Remove(LONG index) = 0;
};

// Dialog kinds.
constexpr LONG KWMIDICHAIN_PANEL = 1;
constexpr LONG KWMIDICHAIN_FX = 2;
constexpr LONG KWMIDICHAIN_EDITOR = 3;
// Plug-in record flags the dialog reads.
constexpr DWORD KWMIDICHAIN_FIXED = 0x1;   // may not be removed
constexpr DWORD KWMIDICHAIN_HIDDEN = 0x2;  // not shown among the connected

// What the caller fills and the dialog changes.
struct MidiChainDlgRecord {
    IKwMidiChainHost* host;  // null: the owner is "<unknown>" and OK changes nothing
    LONG kind;
    std::vector<tKWOMPS_PLUGIN_INFO> available;
    std::vector<tKWOMPS_PLUGIN_INFO> connected;  // connection order
};

// Runs the dialog. 0 when OK changed the host, 1 when it ended without a change or was
// cancelled. A plug-in the host refuses to connect is reported in a message box and stays
// out of the chain.
LONG FxChain_EditChainDlg(HWND owner, MidiChainDlgRecord* record);

// The host side of a MIDI track (its chain of plug-ins of `kind`, named `owner`), for the
// dialog; and the record filled from it: the registered plug-ins whose type AND mask equals
// want, and the track's connected plug-ins of the kind.
class MidiTrackChainHost : public IKwMidiChainHost {
public:
    MidiTrackChainHost(MidiTrackHost* host, LONG kind, const char* owner);
    HRESULT GetOwnerName(char* buffer, LONG size) override;
    HRESULT GetConnected(LONG index, tKWOMPS_PLUGIN_INFO** out) override;
    HRESULT Connect(const tKWOMPS_PLUGIN_INFO* info) override;
    HRESULT Remove(LONG index) override;

private:
    LONG ChainIndex(LONG index) const;  // the host's index of the kind's index-th plug-in
    MidiTrackHost* host_;
    LONG kind_;
    char owner_[KWOMPS_TEXT_MAX];
};
HRESULT MidiChainDlg_Fill(MidiChainDlgRecord* record, IKwMidiChainHost* host, LONG kind, DWORD want, DWORD mask);
// The same from a list of installed plug-ins (tKWOMPS_PLUGIN_INFO items) already built, such as
// the one the kernel's plug-in host fills.
struct tKWLIST;
HRESULT MidiChainDlg_FillFromList(MidiChainDlgRecord* record, IKwMidiChainHost* host, LONG kind,
                                  const tKWLIST* available);

// Control ids of the dialog.
constexpr int KWMIDICHAIN_AVAILCAPTION = 1667;
constexpr int KWMIDICHAIN_AVAILABLE = 1659;
constexpr int KWMIDICHAIN_ADD = 1081;
constexpr int KWMIDICHAIN_REMOVE = 1082;
constexpr int KWMIDICHAIN_UP = 1083;
constexpr int KWMIDICHAIN_DOWN = 1664;
constexpr int KWMIDICHAIN_CONNCAPTION = 1668;
constexpr int KWMIDICHAIN_CONNECTED = 1077;
