// The stream a MIDI file reader hands out: the sequence interface straight over the reader's
// parsed tracks (all of them, or one), so that a MIDI file plays as soon as it is open; its
// derive operation makes the editable copy. A window that starts inside the file carries a
// chase list (the controllers, programs and the like in force there), handed out first at
// the start of every pass. It holds the reader (and so the parsed file)
// alive. Seek and next run on the engine's threads, the window and copies on the UI thread,
// serialised by the callers' locks.
#pragma once

#include "app/midi/midifilereader.h"

class MidiFileStream final : public KwComObject<IKwMidiSequence> {
public:
    // A stream over the reader's tracks (index < 0: all of them), with the reader's window.
    static HRESULT Create(MidiFileReader* reader, LONG index, IKwMidiSequence** out);

    MidiFileReader* Reader() const { return reader_; }
    const std::vector<MidiSeqTrack*>& Tracks() const { return *tracks_; }
    LONGLONG Length() const;
    const MidiPlayState& Play() const { return play_; }
    // The state at the window start, handed out before the window's own events.
    const std::vector<const KWMIDIEVENT*>& Chase() const { return chase_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetStreamValue(DWORD* value) override;
    IUnknown* STDMETHODCALLTYPE GetOwner() override;
    HRESULT STDMETHODCALLTYPE StreamFlags(DWORD* flags) override;
    HRESULT STDMETHODCALLTYPE GetStreamKind(DWORD* kind, DWORD* index, DWORD which) override;
    HRESULT STDMETHODCALLTYPE GetLengthTime(LONGLONG* time) override;
    HRESULT STDMETHODCALLTYPE GetStartTime(LONGLONG* time) override;
    HRESULT STDMETHODCALLTYPE Reserved9() override;
    HRESULT STDMETHODCALLTYPE Reserved10() override;
    HRESULT STDMETHODCALLTYPE GetLengthTicks(LONGLONG* ticks) override;
    HRESULT STDMETHODCALLTYPE GetStartTicks(LONGLONG* ticks) override;
    HRESULT STDMETHODCALLTYPE GetFileFormat(DWORD* format) override;
    HRESULT STDMETHODCALLTYPE GetTrackCount(LONG* count) override;
    HRESULT STDMETHODCALLTYPE SetWindow(BOOL loop, const LONGLONG* start, const LONGLONG* length) override;
    HRESULT STDMETHODCALLTYPE GetWindow(LONGLONG* start, LONGLONG* length) override;
    HRESULT STDMETHODCALLTYPE IsNotLooping() override;
    HRESULT STDMETHODCALLTYPE IsNotFileData() override;
    HRESULT STDMETHODCALLTYPE Derive(IKwMediaStream** out) override;
    HRESULT STDMETHODCALLTYPE SetCallback(KwMidiSeqCallback callback, void* user) override;
    HRESULT STDMETHODCALLTYPE Reserved21() override;
    HRESULT STDMETHODCALLTYPE Seek(LONGLONG position, DWORD kinds) override;
    HRESULT STDMETHODCALLTYPE NextEvent(const KWMIDIEVENT** event, LONGLONG* offset, BOOL advance,
                                        DWORD kinds) override;
    HRESULT STDMETHODCALLTYPE CallbackProbe(BOOL* flag) override;
    HRESULT STDMETHODCALLTYPE Reserved25() override;
    HRESULT STDMETHODCALLTYPE Reserved26() override;

private:
    MidiFileStream() = default;
    ~MidiFileStream() override;
    MidiFileReader* reader_ = nullptr;
    LONG index_ = -1;
    const std::vector<MidiSeqTrack*>* tracks_ = nullptr;
    std::vector<MidiSeqTrack*> one_;  // the single track of a one-track stream
    MidiPlayState play_;
    std::vector<const KWMIDIEVENT*> chase_;
    size_t readIndex_ = 0;
    LONGLONG lastOffset_ = 0;  // the loop offset of the last event taken from the tracks
    LONGLONG passStart_ = 0;   // where the current pass of the window begins on the looped time line
};
