// The track host's channel masks, key, offsets and host filter. Solo and mute keep the
// silenced mask in step: with any channel soloed every other channel is silenced, a muted
// channel stays silenced whatever its solo, and every change of the solo bits (one channel or
// all of them) recomputes the mask from both.
#include "app/midi/miditracksettings.h"

#include "app/midi/midihostsvc.h"

#include <cstring>

namespace {

// One bit for each of the 16 channels; also the value a negative channel stands for in the
// setters.
constexpr DWORD kAllChannels = 0xFFFF;

// Callers must have ruled out negative channels, since shifting by a negative count is undefined.
DWORD ChannelBit(LONG channel) {
    return 1u << channel;
}

// Every channel silenced that another's solo leaves out; the others sound unless muted.
void ApplySolo(MidiTrackHost* h) {
    // With channel 0 soloed (soloMask 1) and nothing muted, silencedMask becomes 0xFFFE. A muted
    // channel in the solo set matches neither branch and keeps the bit that SetMute gave it.
    for (LONG c = 0; c < 16; ++c) {
        const DWORD bit = ChannelBit(c);
        if (h->soloMask && !(h->soloMask & bit))
            h->silencedMask |= bit;
        else if (!(h->muteMask & bit))
            h->silencedMask &= ~bit;
    }
}

// Negative channels are answered before the bit is formed, so ChannelBit sees only 0 to 15.
HRESULT TestMask(DWORD mask, LONG channel) {
    if (channel < 0) return (mask & kAllChannels) ? S_OK : S_FALSE;
    if (channel > 15) return S_FALSE;
    return (mask & ChannelBit(channel)) ? S_OK : S_FALSE;
}

float PlayStateFloat(const MidiTrackHost* h, ULONG at) {
    float f = 0.0f;
    std::memcpy(&f, h->playState + at, sizeof f);
    return f;
}

void SetPlayStateFloat(MidiTrackHost* h, ULONG at, float f) {
    std::memcpy(h->playState + at, &f, sizeof f);
}

// The offset field of a channel (0-15) or of the track.
ULONG OffsetAt(ULONG track, ULONG channels, LONG channel) {
    // Channel fields are consecutive four-byte floats: channel 3 lies 12 bytes after the first.
    // Anything outside 0 to 15 falls back to the track's field.
    return channel >= 0 && channel <= 15 ? channels + 4 * static_cast<ULONG>(channel) : track;
}

HRESULT SetOffset(MidiTrackHost* h, float value, LONG channel, ULONG track, ULONG channels, bool trackAlways) {
    const ULONG at = OffsetAt(track, channels, channel);
    const bool own = at != track;
    // An unchanged value normally neither writes nor arms the resend. With trackAlways, which
    // SetVolume passes and SetPan does not, setting the track's own value arms it even when equal.
    if ((own || !trackAlways) && PlayStateFloat(h, at) == value) return S_OK;
    SetPlayStateFloat(h, at, value);
    MidiTrackHost_VolPanResend(h).store(1);
    return S_OK;
}

// The % operator keeps the sign of the left operand, so -1 % 12 is -1; adding 12 and reducing
// again gives 11.
LONG KeyClass(LONG key) {
    return ((key % 12) + 12) % 12;
}

}  // namespace

HRESULT MidiTrackHost_SetSolo(MidiTrackHost* h, LONG channel, BOOL on) {
    if (!h) return E_POINTER;
    if (channel > 15) return S_OK;
    if (channel < 0) {
        h->soloMask = on ? kAllChannels : 0;
    } else {
        const DWORD bit = ChannelBit(channel);
        if (on) {
            h->soloMask |= bit;
            if (h->muteMask && !(h->muteMask & bit)) h->silencedMask &= ~bit;
        } else {
            h->soloMask &= ~bit;
            if (h->soloMask)
                h->silencedMask |= bit;
            else if (!h->muteMask)
                h->silencedMask &= ~bit;
        }
    }
    // Has the last word on every channel, because one solo bit changes what all the others may do.
    // Clearing the last solo, for instance, makes every unmuted channel sound again.
    ApplySolo(h);
    return S_OK;
}

HRESULT MidiTrackHost_SetMute(MidiTrackHost* h, LONG channel, BOOL on) {
    if (!h) return E_POINTER;
    if (channel > 15) return S_OK;
    for (LONG c = channel < 0 ? 0 : channel; c <= (channel < 0 ? 15 : channel); ++c) {
        const DWORD bit = ChannelBit(c);
        if (on) {
            h->muteMask |= bit;
            h->silencedMask |= bit;
        } else {
            h->muteMask &= ~bit;
            // Unmuting lets the channel sound only if solo allows it: with just channel 1 soloed
            // (soloMask 2), unmuting channel 0 clears its mute bit but leaves it silenced.
            if (!h->soloMask || (h->soloMask & bit)) h->silencedMask &= ~bit;
        }
    }
    return S_OK;
}

// Writes the silenced mask directly and leaves the solo and mute masks alone. The next SetSolo
// call with a valid channel recomputes the mask, so a channel silenced only here does not keep
// that state.
HRESULT MidiTrackHost_SetSilenced(MidiTrackHost* h, LONG channel, BOOL on) {
    if (!h) return E_POINTER;
    if (channel > 15) return S_OK;
    const DWORD bits = channel < 0 ? kAllChannels : ChannelBit(channel);
    if (on)
        h->silencedMask |= bits;
    else
        h->silencedMask &= ~bits;
    h->resync = 1;  // the playing port reads the track anew
    return S_OK;
}

HRESULT MidiTrackHost_IsSolo(const MidiTrackHost* h, LONG channel) {
    return h ? TestMask(h->soloMask, channel) : E_POINTER;
}
HRESULT MidiTrackHost_IsMute(const MidiTrackHost* h, LONG channel) {
    return h ? TestMask(h->muteMask, channel) : E_POINTER;
}
HRESULT MidiTrackHost_IsSilenced(const MidiTrackHost* h, LONG channel) {
    return h ? TestMask(h->silencedMask, channel) : E_POINTER;
}

LONG MidiTrackHost_GetChannelTranspose(const MidiTrackHost* h, LONG channel) {
    if (!h || channel > 15) return 0;
    return h->transpose[channel < 0 ? 0 : channel];
}

HRESULT MidiTrackHost_SetKey(MidiTrackHost* h, LONG key) {
    if (!h) return E_POINTER;
    // Stored before the notice is posted, so whoever reacts to the notice reads the new key. The
    // value is not range-checked; KeyShift folds it into 0 to 11.
    h->key = key;
    MidiPlugInNotice n{};
    n.kind = KWMIDINOTICE_KEY;
    MidiTrackHost_PostNotice(h, n);
    return S_OK;
}

LONG MidiTrackHost_GetKey(const MidiTrackHost* h) {
    return h ? h->key : KWMIDI_KEY_NONE;
}

LONG MidiTrackHost_KeyShift(const MidiTrackHost* h, LONG channel, LONG projectKey) {
    if (!h || h->key == KWMIDI_KEY_NONE || projectKey == KWMIDI_KEY_NONE || channel == 9) return 0;
    // Takes the shorter way round the octave. Track key 0 and project key 9 give 9, folded to -3;
    // track key 7 and project key 0 give -7, folded to 5. A distance of exactly 6 always goes
    // down, as -6.
    LONG shift = KeyClass(projectKey) - KeyClass(h->key);
    if (shift >= 6) shift -= 12;
    if (shift < -6) shift += 12;
    return shift;
}

float MidiTrackHost_GetVolume(const MidiTrackHost* h, LONG channel) {
    return h ? PlayStateFloat(h, OffsetAt(KWMIDIPS_TRACKVOLUME, KWMIDIPS_CHANNELVOLUME, channel)) : 0.0f;
}

HRESULT MidiTrackHost_SetVolume(MidiTrackHost* h, float value, LONG channel) {
    // The offset is stored as given, without a range limit; the clamp to 0 to 127 comes when a
    // controller value is built from it.
    if (!h) return E_POINTER;
    return SetOffset(h, value, channel, KWMIDIPS_TRACKVOLUME, KWMIDIPS_CHANNELVOLUME, true);
}

float MidiTrackHost_GetPan(const MidiTrackHost* h, LONG channel) {
    return h ? PlayStateFloat(h, OffsetAt(KWMIDIPS_TRACKPAN, KWMIDIPS_CHANNELPAN, channel)) : 0.0f;
}

HRESULT MidiTrackHost_SetPan(MidiTrackHost* h, float value, LONG channel) {
    if (!h) return E_POINTER;
    return SetOffset(h, value, channel, KWMIDIPS_TRACKPAN, KWMIDIPS_CHANNELPAN, false);
}

BOOL MidiTrackHost_PassesHostFilter(const MidiTrackHost* h, const KWMIDIEVENT* e) {
    // Without a host or an event there is nothing to block, so the answer is to let it pass.
    if (!h || !e) return TRUE;
    // The host filter blocks channels and source tracks only: its kind word plays no part.
    MidiFilterBlock f{};
    std::memcpy(&f, h->playState + KWMIDIPS_FILTER, sizeof f);
    // Changes the local copy only; the filter in the play state keeps its kind word.
    f.kinds = 0;
    return MidiFilter_Blocks(f, *e) ? FALSE : TRUE;
}
