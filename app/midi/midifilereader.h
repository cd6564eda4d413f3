// The program's MIDI file reader: a Standard MIDI File (format 0 or 1) or an RMID file read
// whole into track records and events of the sequence model, and offered to the media code as
// a media file whose one stream (all tracks merged) plays through the MIDI sequence interface.
// The file is outside input: every count, length and delta is checked against the bytes left
// before anything is read or allocated for it, and a damaged file is refused whole. Anything
// that is not a MIDI file is refused after its first 20 bytes at most, so that the media code
// can ask the file-format plug-ins next. UI thread; the parsed tracks are read-only once loaded.
#pragma once

#include <vector>

#include "app/midi/midiplay.h"
#include "app/midi/midiseq.h"
#include "kernel/foundation/comobject.h"
#include "kernel/media/fileio/fileioifaces.h"

constexpr HRESULT KWMIDI_E_OPEN = static_cast<HRESULT>(0x8004E00Au);
constexpr HRESULT KWMIDI_E_NOTMIDI = static_cast<HRESULT>(0x8004E00Bu);
constexpr HRESULT KWMIDI_E_NOREADER = static_cast<HRESULT>(0x8004E016u);
constexpr HRESULT KWMIDI_E_READ = static_cast<HRESULT>(0x8004E008u);
constexpr HRESULT KWMIDI_E_WRITE = static_cast<HRESULT>(0x8004E009u);
constexpr HRESULT KWMIDI_E_DAMAGED = static_cast<HRESULT>(0x8004E041u);
constexpr HRESULT KWMIDI_E_FORMAT = static_cast<HRESULT>(0x8004E042u);

// Reader flags.
constexpr DWORD KWMIDIFILE_GMON = 0x1;
constexpr DWORD KWMIDIFILE_GSRESET = 0x2;
constexpr DWORD KWMIDIFILE_XGON = 0x4;
constexpr DWORD KWMIDIFILE_OPEN = 0x20;
constexpr DWORD KWMIDIFILE_LOADED = 0x40;
constexpr DWORD KWMIDIFILE_RMID = 0x80;

// The first bytes of the program's own sequencer-specific meta event (the source file's
// record the reader adds to track 0); the writer never writes it back.
constexpr BYTE KWMIDI_OWNMETA[3] = {0x00, 0x01, 0x0B};
constexpr DWORD KWMIDI_SOURCEMETA_BYTES = 276;

// (a × b ± |c| / 2) / c in 64 bits, rounded half away from zero; 0 for c = 0, and saturated
// to 32 bits.
LONG Midi_MulDivRound(LONG a, LONG b, LONG c);

class MidiFileReader final : public KwComObject<IKwMediaFile> {
public:
    static HRESULT Create(MidiFileReader** out);  // one reference

    // Reads the file (closing it again unless asked to keep it open, shared for reading).
    HRESULT Load(const char* path, BOOL keepOpen);
    // Parses SMF bytes already in memory (the file's, or an RMID's data chunk) and completes
    // the conductor track.
    HRESULT Parse(const BYTE* smf, size_t size);
    void Close();
    // Kind 1 the length as a measure:beat.tick text, kind 2 "Type %d, %d Tracks", kind 3
    // "%.3f BPM"; others empty. 0 (kind 2) or 1 as the reader's texts.
    HRESULT InfoText(DWORD kind, char* buffer, DWORD size) const;
    // A stream over all tracks (index < 0) or one.
    HRESULT CreateStream(LONG index, IKwMidiSequence** out);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* count) override;
    HRESULT STDMETHODCALLTYPE GetStreamInfo(DWORD index, DWORD* type, WAVEFORMATEX* format) override;
    HRESULT STDMETHODCALLTYPE OpenStream(DWORD index, REFIID iid, void** stream) override;

    BOOL merge = TRUE;
    DWORD flags = 0;
    char fileName[260] = {};
    char title[260] = {};
    DWORD format = 0;
    DWORD headerTracks = 0;
    DWORD division = 0;
    DWORD tempo = 500000;
    LONGLONG length = KWMIDI_BAR_TICKS;
    std::vector<MidiSeqTrack*> tracks;
    tKWLIST* heap = nullptr;
    // The window a new stream starts with.
    BOOL defaultLoop = FALSE;
    LONGLONG defaultStart = 0;
    LONGLONG defaultEnd = KWMIDI_BAR_TICKS;

private:
    MidiFileReader() = default;
    ~MidiFileReader() override;
    void FreeTracks();
    HRESULT ParseTrack(const BYTE* data, size_t size, LONG source, bool keepMeta, bool keepSysex, WORD channels,
                       MidiSeqTrack* track, WORD* used);
    HRESULT Finish(ULONGLONG fileSize);
    HRESULT NewTrack(LONG source, MidiSeqTrack** out);
    HANDLE file_ = INVALID_HANDLE_VALUE;
    ULONGLONG fileSize_ = 0;  // of the file loaded (0: bytes parsed from memory)
};

// Builds, names and loads a reader; a file that is not MIDI gives 0x8004E016 (no reader for
// it). The media code keeps it open and merges the tracks.
HRESULT MidiFile_OpenReader(const char* path, IKwMediaFile** out, BOOL keepOpen, BOOL merge);

// The stream of a reader: the sequence interface straight over the reader's parsed tracks.
class MidiFileStream;
// The editable copy of the stream's whole file, holding the stream.
HRESULT MidiFileStream_CreateSequence(MidiFileStream* stream, IKwMediaStream** out);
// The reader behind a stream of it (no reference added); null for other objects.
MidiFileReader* MidiFileStream_GetReader(IKwMidiSequence* sequence);
