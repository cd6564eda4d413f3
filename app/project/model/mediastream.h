// The stream interfaces of MIDI data: `IKwMediaStream`, the generic stream a media file's
// reader hands out for one of its streams, and `IKwMidiSequence`, which every MIDI data source
// answers (a sequence being edited, a MIDI file's stream): its length and window, its filters,
// a seek on the looped time line and the next event in time order. Declared here, below the
// media and MIDI libraries, so that the media code can open a reader's MIDI stream and the
// MIDI code can take it over without either naming the other. Declarations only; slot order
// is fixed.
#pragma once

#include "kernel/plugins/midifxevent.h"
#include "platform/com.h"

DEFINE_GUID(IID_IKwMediaStream, 0x60FD1C41, 0x7825, 0x11D3, 0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37);
DEFINE_GUID(IID_IKwMidiSequence, 0xC81F39C3, 0x0FB2, 0x4186, 0x8B, 0x3B, 0x9D, 0xC8, 0x99, 0xD2, 0x0E, 0x85);

// Kind mask of the seek and next operations: channel events, system exclusive, meta events;
// short system messages always pass.
constexpr DWORD KWMIDIKIND_CHANNEL = 0x1;
constexpr DWORD KWMIDIKIND_SYSEX = 0x10000;
constexpr DWORD KWMIDIKIND_META = 0x20000;

struct IKwMidiSequence;
// The last filter a sequence asks before handing out an event: non-zero lets it through.
using KwMidiSeqCallback = BOOL (*)(IKwMidiSequence* sequence, const KWMIDIEVENT* event, void* user);

struct IKwMediaStream : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetStreamValue(DWORD* value) = 0;  // 3: 0, E_NOTIMPL
    virtual IUnknown* STDMETHODCALLTYPE GetOwner() = 0;                  // the reader, or null
    // Clears bits 1 and 2 of the word.
    virtual HRESULT STDMETHODCALLTYPE StreamFlags(DWORD* flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamKind(DWORD* kind, DWORD* index, DWORD which) = 0;
    // 100-ns units on the current project's tempo map.
    virtual HRESULT STDMETHODCALLTYPE GetLengthTime(LONGLONG* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStartTime(LONGLONG* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
};

struct IKwMidiSequence : IKwMediaStream {
    virtual HRESULT STDMETHODCALLTYPE GetLengthTicks(LONGLONG* ticks) = 0;  // 11
    virtual HRESULT STDMETHODCALLTYPE GetStartTicks(LONGLONG* ticks) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFileFormat(DWORD* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTrackCount(LONG* count) = 0;
    // Null start: the window stays where it is; a length of 0 or 1 keeps its end.
    virtual HRESULT STDMETHODCALLTYPE SetWindow(BOOL loop, const LONGLONG* start, const LONGLONG* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetWindow(LONGLONG* start, LONGLONG* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsNotLooping() = 0;  // 1 when the window plays once
    virtual HRESULT STDMETHODCALLTYPE IsNotFileData() = 0;  // 0 for data read from a file
    // A view of a sequence, or the editable copy of a file's stream.
    virtual HRESULT STDMETHODCALLTYPE Derive(IKwMediaStream** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCallback(KwMidiSeqCallback callback, void* user) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved21() = 0;
    // Positions every track at the place on the looped time line; next-with-advance only
    // hands out events after a seek.
    virtual HRESULT STDMETHODCALLTYPE Seek(LONGLONG position, DWORD kinds) = 0;
    // 0 with the event (and its loop offset through `offset`), 1 when there is none. The event
    // stays the source's: it is valid until the next edit.
    virtual HRESULT STDMETHODCALLTYPE NextEvent(const KWMIDIEVENT** event, LONGLONG* offset, BOOL advance,
                                                DWORD kinds) = 0;
    virtual HRESULT STDMETHODCALLTYPE CallbackProbe(BOOL* flag) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved25() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved26() = 0;
};
