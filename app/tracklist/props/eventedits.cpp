// The event properties' values and edits (eventedits.h).
#include "app/tracklist/props/eventedits.h"

#include <algorithm>
#include <cmath>

#include "app/project/model/event.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"

// Converts an event's stored offset, pitch and rate to the integer units of their controls and
// back, and applies edits as undo steps. An edit first checks that the event is usable, reads the
// current value with its range, clamps the request and returns S_FALSE if nothing would change. It
// then saves the event for undo unless the newest step is of the same kind, writes, and marks the
// track and project changed. The saving has to come before the write, or undo would hold the new
// state.
BOOL EventProps_EditGuard = FALSE;

namespace {

constexpr DWORD kChgEvents = 0x20000;
constexpr DWORD kChgTimeline = 0x4;
constexpr DWORD kChgEventFlags = 0x8;
constexpr LONG kAudioPitchRange = 24000;
constexpr LONG kMidiPitchRange = 24;
constexpr LONG kRateLow = -75000, kRateHigh = 300000;

bool IsMidi(const tKWEVENT* e) {
    return e->track && e->track->kind == KWTRACK_MIDI;
}

const tKWMEDIASTREAM* AudioStream(const tKWEVENT* e) {
    return e->track && e->track->media ? Media_GetFirstStreamOfType(e->track->media, KWSTREAM_AUDIO) : nullptr;
}

// Falls back to 44100 when there is no audio stream or its rate is 0, so divisions by the rate
// stay defined.
double SampleRate(const tKWEVENT* e) {
    const tKWMEDIASTREAM* s = AudioStream(e);
    return s && s->sampleRate ? double(s->sampleRate) : 44100.0;
}

LONGLONG TimeToSamples(LONGLONG time, double rate) {
    // Times count 100 ns units: 10000000 is one second, or 44100 samples at 44100 Hz.
    return std::llround(double(time) * 1e-7 * rate);
}

// The newest undo step is one of this kind: the edit joins it instead of making its own.
bool MergesWithTop(tKWPROJECT* p, LONG action) {
    // Without an undo store this stays -1, so the edit opens its own step.
    LONG top = -1;
    if (tKWUNDOSTORE* store = Project_GetUndoStore(p)) Undo_GetTopActionId(store, &top);
    return top == action;
}

void MarkChanged(tKWEVENT* e, DWORD bits) {
    // Callers must have checked e->track; only the project may be null here.
    Track_FlagRebuild(e->track);
    if (tKWPROJECT* p = e->track->project) Project_SetChanged(p, kChgEvents | bits);
}

// Runs a setter that records its own undo step as part of the step of `action`: a new one, or
// the newest when it is of the same kind (the setter then records nothing).
template <typename Fn>
HRESULT InStep(tKWEVENT* e, LONG action, Fn&& apply) {
    tKWPROJECT* p = e->track->project;
    if (MergesWithTop(p, action)) {
        // The existing step already holds the event from before the first edit, so the setter's
        // own recording is switched off around the call.
        Undo_Suspend(p, TRUE);
        const HRESULT hr = apply();
        Undo_Suspend(p, FALSE);
        return hr;
    }
    UndoEdit edit(p, action);
    Undo_SaveEvent(p, e, KWUNDO_EVENT, FALSE);
    return edit.Finish(apply());
}

bool Usable(const tKWEVENT* e) {
    return e && e->track && !EventProps_EditGuard;
}

// Transposition and rate share one kind of step: a new value held to the control's range,
// set through the event's own setter inside it.
template <typename Set>
HRESULT ChangeInPitchStep(tKWEVENT* e, LONGLONG value, const EventPropsValue& now, Set&& set) {
    value = std::clamp(value, now.low, now.high);
    // Compared after clamping and in control units, so pushing past the end of the range makes no
    // empty step.
    if (value == now.value) return S_FALSE;
    return InStep(e, KWACT_EVENT_PITCH, [&] {
        const HRESULT hr = set(value);
        MarkChanged(e, kChgTimeline);
        // Success codes of the setter become S_OK, because S_FALSE tells the caller that nothing
        // changed.
        return FAILED(hr) ? hr : S_OK;
    });
}

}  // namespace

EventPropsValue EventProps_OffsetValue(const tKWEVENT* e) {
    if (!e || !e->track) return {0, 0, 0};
    if (IsMidi(e)) {
        const LONGLONG length = Track_GetMediaLengthTicks(e->track);
        // The cast takes the low 32 bits as unsigned, so the tick value is never negative.
        return {LONGLONG(DWORD(e->mediaOffset)), 0, std::max<LONGLONG>(length, 0)};
    }
    const double rate = SampleRate(e);
    const tKWMEDIASTREAM* s = AudioStream(e);
    // Without a stream the track's media length is used at 44100, the same rate SampleRate falls
    // back to, so value and range share one unit.
    const LONGLONG high = s ? TimeToSamples(s->length, rate) : TimeToSamples(e->track->mediaLength, 44100.0);
    return {TimeToSamples(EventProps_GetStartOffset(e), rate), 0, high};
}

EventPropsValue EventProps_PitchValue(const tKWEVENT* e) {
    if (!e) return {0, 0, 0};
    // A pitch of 1.5 reads as 2 on a MIDI track, in whole semitones, and as 1500 on an audio
    // track. Both ranges span 24 semitones each way.
    if (IsMidi(e)) return {LONGLONG(std::lround(e->pitch)), -kMidiPitchRange, kMidiPitchRange};
    return {LONGLONG(std::lround(double(e->pitch) * 1000.0)), -kAudioPitchRange, kAudioPitchRange};
}

EventPropsValue EventProps_RateValue(const tKWEVENT* e) {
    if (!e) return {0, kRateLow, kRateHigh};
    // A rate of 1.25 reads as 25000. The limits -75000 and 300000 stand for rates of 0.25 and 4.
    return {LONGLONG(std::llround((double(e->rate) - 1.0) * 100.0 * 1000.0)), kRateLow, kRateHigh};
}

BOOL EventProps_HasFastFade(const tKWEVENT* e) {
    return e && !(e->flags & KWEVENT_FLAG_NEWSWITCH);
}

EventPropsShown EventProps_WhatIsShown(const tKWEVENT* e) {
    EventPropsShown shown{};
    if (!e || !e->track) return shown;
    const tKWTRACK* t = e->track;
    shown.midi = t->kind == KWTRACK_MIDI;
    shown.rate = t->kind == KWTRACK_AUDIO && t->trackType == KWTRACKTYPE_ONESHOT;
    shown.transpose = !(t->kind == KWTRACK_AUDIO && t->trackType == KWTRACKTYPE_BEATMAPPED &&
                        !(t->flags & KWTRACK_FLAG_PRESERVEPITCH));
    shown.offset = t->media && !(t->media->flags & KWMEDIA_OFFLINE);
    shown.fastFade = !shown.midi;
    return shown;
}

HRESULT EventProps_ChangeStartOffset(tKWEVENT* e, LONGLONG value) {
    if (!Usable(e)) return S_FALSE;
    const EventPropsValue now = EventProps_OffsetValue(e);
    value = std::clamp(value, now.low, now.high);
    if (value == now.value) return S_FALSE;
    tKWPROJECT* p = e->track->project;
    const bool merge = MergesWithTop(p, KWACT_EVENT_OFFSET);
    // When merging, the edit object gets no project and the event isn't saved again: the newest
    // step keeps the older state, and one undo takes back the whole run.
    UndoEdit edit(merge ? nullptr : p, KWACT_EVENT_OFFSET);
    if (!merge) Undo_SaveEvent(p, e, KWUNDO_EVENT, FALSE);
    {
        ProjectWriteLock lock(p);
        // MIDI offsets are stored as ticks directly. Audio samples go back to time: 22050 at 44100
        // Hz becomes 5000000, half a second.
        if (IsMidi(e))
            e->mediaOffset = value;
        else
            EventProps_SetStartOffset(e, std::llround(double(value) / SampleRate(e) * 10000000.0));
        MarkChanged(e, kChgTimeline);
    }
    return edit.Finish(S_OK);
}

HRESULT EventProps_ChangePitch(tKWEVENT* e, LONGLONG value) {
    if (!Usable(e)) return S_FALSE;
    return ChangeInPitchStep(e, value, EventProps_PitchValue(e), [&](LONGLONG v) {
        // Reverses EventProps_PitchValue: 1500 becomes 1.5 semitones for audio, while MIDI takes
        // the number as it is.
        return Event_SetPitch(e, IsMidi(e) ? float(v) : float(double(v) / 1000.0));
    });
}

HRESULT EventProps_ChangeRate(tKWEVENT* e, LONGLONG value) {
    if (!Usable(e)) return S_FALSE;
    // Reverses EventProps_RateValue: 25000 / 1000 / 100 + 1 gives 1.25.
    return ChangeInPitchStep(e, value, EventProps_RateValue(e),
                             [&](LONGLONG v) { return Event_SetRate(e, float(double(v) / 1000.0 / 100.0 + 1.0)); });
}

HRESULT EventProps_SetFastFade(tKWEVENT* e, BOOL on) {
    if (!Usable(e)) return S_FALSE;
    // Both sides are reduced to true or false first, since a BOOL may hold any nonzero value.
    if ((EventProps_HasFastFade(e) != FALSE) == (on != FALSE)) return S_FALSE;
    tKWPROJECT* p = e->track->project;
    // No merging here: each switch is its own undo step.
    UndoEdit edit(p, KWACT_EVENT_PROPS);
    Undo_SaveEvent(p, e, KWUNDO_EVENT, FALSE);
    {
        ProjectWriteLock lock(p);
        // The flag is inverted, so turning the fade on clears it.
        if (on)
            e->flags &= ~KWEVENT_FLAG_NEWSWITCH;
        else
            e->flags |= KWEVENT_FLAG_NEWSWITCH;
        MarkChanged(e, kChgEventFlags);
    }
    return edit.Finish(S_OK);
}
