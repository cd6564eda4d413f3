// Types the engine shares with its callers: bus and mixer kinds, the play loop record, the
// mixer callback record and message codes, the engine's own result codes. Plain data only;
// the objects that use them live in their own units.
#pragma once

#include "kernel/foundation/smpte.h"
#include "platform/mmreg.h"
#include "platform/types.h"

// Result codes of the engine.
constexpr HRESULT KWE_NOCHANGE = 0x0004E001;        // nothing to do / no such entry
constexpr HRESULT KWE_SILENT = 0x0004E012;          // a bus contributed nothing to a block
// A play range end that is never reached (until the transport sets one).
constexpr LONGLONG KWENGINE_NO_END = 0x3FFFFFFFFFFFFFFFLL;
constexpr HRESULT KWE_MIXTIMEOUT = static_cast<HRESULT>(0x8004E0A2u);  // the client timed out

// Bus kinds (EBUSTYPE).
enum EBUSTYPE : LONG {
    BUSTYPE_NONE = 0,
    BUSTYPE_HARDWARE = 1,
    BUSTYPE_MASTER = 2,
    BUSTYPE_SUB = 3,
    BUSTYPE_FX = 4,
    BUSTYPE_SYNTH = 5,
    BUSTYPE_PREVIEW = 7,
    BUSTYPE_INPUT = 8,
};

// Mixer kinds (EMIXERTYPE): 2 to 5 count as surround.
enum EMIXERTYPE : LONG {
    MIXERTYPE_STEREO = 1,
    MIXERTYPE_SURROUND = 2,
    MIXERTYPE_NONE = 7,
};

// The seven speaker pairs of a master (front, centre/LFE, back, front of centre, side, top
// front, top back): a master has at most 14 channels.
constexpr DWORD KWMIXER_PAIR_MASKS[7] = {0x3, 0xC, 0x30, 0xC0, 0x600, 0x5000, 0x28000};
constexpr LONG KWMIXER_MAX_CHANNELS = 14;

// The play loop record shared by the program, the transport, the mixer and every bus. A
// setter given all ones in a time field or in `enabled` keeps the current value.
struct _tag_looppoint {
    LONGLONG timeStart;
    LONGLONG sampleStart;
    LONGLONG timeLength;
    LONGLONG sampleLength;
    DWORD passLimit;
    DWORD enabled;
    DWORD enabled2;
    DWORD status;
};
constexpr LONGLONG KWLOOP_KEEP = -1;
constexpr DWORD KWLOOP_KEEP_FLAG = 0xFFFFFFFFu;

// Mixer callback messages (EMIXERCBMSG) the engine sends itself.
enum EMIXERCBMSG : LONG {
    MIXCB_PREPARE = 0,
    MIXCB_UNPREPARE = 1,
    MIXCB_STOP = 2,
    MIXCB_START = 3,
    MIXCB_SEEK = 6,
    MIXCB_LOOP = 7,
    MIXCB_PLAYSTARTED = 8,
    MIXCB_POSITION = 9,
    MIXCB_PREVIEWSTOP = 10,   // also 11
    MIXCB_PREVIEWSTART = 12,  // also 15
    MIXCB_PREVIEWLOOP = 16,
    MIXCB_RENDERBUS = 19,
    MIXCB_RENDERHARDWARE = 20,
    MIXCB_RENDERFX = 22,
    MIXCB_RENDERPREVIEW = 23,
    MIXCB_BUSDONE = 28,
    MIXCB_BUSOUTPUT = 29,
    MIXCB_FXDONE = 30,
    MIXCB_FXOUTPUT = 31,
    MIXCB_METRONOME = 39,
};

// Replies of a render callback besides a frame count.
constexpr LONG KWMIXCB_NOTHING = -2;  // nothing to render: the block is silence
constexpr LONG KWMIXCB_TIMEOUT = -3;  // the client timed out
constexpr LONG KWMIXCB_INPLACE = -4;  // processed in place

struct IKWMixer;
struct IKWMixerIn;

// The record handed with every callback message. A thread that relays messages has a
// record of its own, so ports serviced by different threads never share one.
struct _tmixercb {
    DWORD size;             // sizeof(_tmixercb)
    IKWMixer* mixer;
    LONG mixerType;
    IKWMixerIn* bus;
    LONG busKind;
    LONG extra;
    DWORD flags;
    double rate;
    LONGLONG position;
    WAVEFORMATEX format;     // the render format
    LONGLONG startPosition;  // samples of the last start or seek
    LONGLONG clockPosition;
    _tag_looppoint loop;
    LONGLONG previewClockPosition;
    _tag_looppoint previewLoop;
};

// (record, message, context, the bus's user value, buffer, frames, position).
using KWMIXERCALLBACK = LONG (*)(_tmixercb* record, LONG message, void* context, ULONG_PTR userValue, void* buffer,
                                 LONG frames, LONGLONG position);

// Mix flags handed down the graph with every block.
constexpr DWORD KWMIX_DEST_EMPTY = 0x400000;      // the destination holds nothing yet
constexpr DWORD KWMIX_PREVIEW = 0x1000000;        // a preview render
constexpr DWORD KWMIX_SILENT_PASS = 0x8000000;    // render but do not mix into the destination
constexpr DWORD KWMIX_WRAP = 0x10000000;          // a loop wrap falls in this block
constexpr DWORD KWMIX_FLUSH_FADE = 0x20000000;    // a flush fade is due

// An interleaved format of whole bytes per sample and no extra bytes.
inline WAVEFORMATEX KwEngine_Format(WORD tag, WORD channels, DWORD rate, WORD bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = WORD(channels * (bits / 8));
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

// The engine's mix format: interleaved 32-bit float.
inline WAVEFORMATEX KwEngine_FloatFormat(WORD channels, DWORD rate) {
    return KwEngine_Format(WAVE_FORMAT_IEEE_FLOAT, channels, rate, 32);
}
