// The MIDI file writer: a sequence's tracks (or attached sequence interfaces, one track each)
// written as a Standard MIDI File or an RMID file, at 24576 ticks per quarter note like the
// program's own time. The file is built in memory, written to a temporary file beside the
// target with checked writes, flushed to disk and renamed over the target, so a failure
// anywhere leaves the old file as it was. Callers: the new MIDI file of a new MIDI track, the
// track host saving its data back to its file or a range of it, recordings. UI thread.
#pragma once

#include <vector>

#include "app/midi/midiseq.h"
#include "kernel/foundation/comobject.h"

struct MidiTrackHost;

DEFINE_GUID(IID_IKwWriteFileClass, 0x8400C581, 0x86FC, 0x11D3, 0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37);

constexpr DWORD KWMIDIWRITE_SMF0 = 0;
constexpr DWORD KWMIDIWRITE_SMF1 = 1;
constexpr DWORD KWMIDIWRITE_RMID = 16;
constexpr DWORD KWMIDIWRITE_NONOTEOFFS = 0x1000;  // SaveMidiFile flag: note-ons as stored

// The description of a stream handed to writers and out of readers: kind 4 for MIDI; the
// format block's words are the SMF format, two unused words and the division.
struct tKWMIDISTREAMDESC {
    DWORD kind;
    const BYTE* format;
    DWORD formatSize;
    const BYTE* second;
    DWORD secondSize;
    LONGLONG length;
    LONGLONG start;
};

struct IKwWriteFileClass : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE CloseFile() = 0;
    virtual HRESULT STDMETHODCALLTYPE IsClosed() = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFile(DWORD disposition, DWORD share) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFileName(const WCHAR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFileName(WCHAR* buffer, DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Query(DWORD* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStreamDescriptions(const tKWMIDISTREAMDESC* descs, DWORD count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    virtual HRESULT STDMETHODCALLTYPE AttachStream(IKwMediaStream* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Write() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved19() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
};

class MidiFileWriter final : public KwComObject<IKwWriteFileClass> {
public:
    static HRESULT Create(MidiFileWriter** out);  // one reference

    // The direct source: every track of the sequence's root, or only [start, start + length]
    // of it (length > 0), shifted to begin at 0.
    HRESULT SetSource(MidiSeqData* sequence, LONGLONG start = -1, LONGLONG length = -1);
    void SetFileType(DWORD type) { fileType_ = type; }
    void SetNoteOffsFromDurations(BOOL on) { noteOffs_ = on; }
    HRESULT SetFileNameA(const char* name);
    // The whole file as it would be written (for the write and the tests).
    HRESULT Build(std::vector<BYTE>* out);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CloseFile() override;
    HRESULT STDMETHODCALLTYPE IsClosed() override;
    HRESULT STDMETHODCALLTYPE CreateFile(DWORD disposition, DWORD share) override;
    HRESULT STDMETHODCALLTYPE SetFileName(const WCHAR* name) override;
    HRESULT STDMETHODCALLTYPE GetFileName(WCHAR* buffer, DWORD size) override;
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Query(DWORD* value) override;
    HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStreamDescriptions(const tKWMIDISTREAMDESC* descs, DWORD count) override;
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved14() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AttachStream(IKwMediaStream* stream) override;
    HRESULT STDMETHODCALLTYPE Reserved16() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Write() override;
    HRESULT STDMETHODCALLTYPE Reserved18() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved19() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved20() override { return E_NOTIMPL; }

private:
    MidiFileWriter() = default;
    ~MidiFileWriter() override;
    struct TrackWriter;
    HRESULT WriteDirectTrack(TrackWriter& w, const MidiSeqTrack& t);
    HRESULT WriteAttachedTrack(TrackWriter& w, IKwMidiSequence* seq);

    char name_[260] = {};
    std::string temp_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    DWORD fileType_ = KWMIDIWRITE_SMF1;
    BOOL noteOffs_ = TRUE;
    DWORD format_ = 1;
    DWORD division_ = KWMIDI_TICKS_PER_QUARTER;
    MidiSeqData* source_ = nullptr;
    std::vector<IKwMidiSequence*> attached_;
    BOOL range_ = FALSE;
    LONGLONG rangeStart_ = 0;
    LONGLONG rangeLength_ = 0;
};

// The new, empty MIDI file of a new MIDI track: format 1, "Conductor" and "Track 1" each
// named "New MIDI Track" at 0 and one bar long; replaces a file of the name.
HRESULT MidiFile_WriteEmpty(const char* path);
// A new sequence whose "Conductor" and "Track 1" each begin with the track name "New MIDI
// Track" (a new track's file, a recording); one reference.
HRESULT MidiSeq_CreateNamedNew(MidiSeqData** out);
// The sequence as a format 1 Standard MIDI File, replacing a file of the name.
HRESULT MidiFile_WriteSequence(MidiSeqData* seq, const char* path, BOOL noteOffsFromDurations);
// Writes the host's sequence to the file: flags bit 12 no note-offs from durations, bit 4 an
// RMID file, format 1 for bit 0, 2 for bit 1, else 0 (1 when there are several tracks); a
// range when start >= 0 and length > 0.
HRESULT MidiTrackHost_SaveMidiFile(MidiTrackHost* host, const char* path, DWORD flags, LONGLONG start,
                                   LONGLONG length);
