// Audio streams of uncompressed media files (WAV, Wave64, AIFF): the file-format reader object
// that the asynchronous reader and the source stages read frames through. Owns the open file
// and its format; not the media pool, the media records or any other media kind. Any thread;
// reads of one stream are serialised by its own lock.
#pragma once

#include "platform/mmreg.h"
#include "platform/sync.h"
#include "platform/types.h"

// Result of a read that could not deliver frames the stream says it holds.
constexpr HRESULT KW_E_READFAILED = static_cast<HRESULT>(0x8004E008);

// The file-format reader of one audio stream.
struct IKwReadAudioStream {
    virtual ~IKwReadAudioStream() = default;
    virtual const WAVEFORMATEX* Format() const = 0;
    virtual LONGLONG LengthFrames() const = 0;
    // Reads up to `frames` frames at `position` into `dst`. Frames the stream holds but the file
    // cannot deliver are an error (KW_E_READFAILED), never silence.
    virtual HRESULT Read(LONGLONG position, DWORD frames, void* dst, DWORD* framesRead) = 0;
    // Bumped whenever the stream's content may have changed: cached blocks of an older
    // generation are never served.
    virtual DWORD Generation() const = 0;
};

// A second side that streams of plain files also have (found by dynamic_cast): the file
// for overlapped, sector-aligned reads by the asynchronous reader, and the media's name.
struct IKwAudioStreamFileAccess {
    virtual ~IKwAudioStreamFileAccess() = default;
    // Opened with FILE_FLAG_OVERLAPPED; INVALID_HANDLE_VALUE when there is none.
    virtual HANDLE OverlappedFile() const = 0;
    virtual ULONGLONG DataOffset() const = 0;  // byte offset of frame 0
    virtual ULONGLONG DataBytes() const = 0;   // bytes of the frames the stream holds
    virtual const char* FileName() const = 0;
};

// Opens the first audio stream of a WAV, Wave64 or AIFF file. E_FAIL for other files.
HRESULT KwAudioStream_OpenFile(LPCSTR path, IKwReadAudioStream** out);
void KwAudioStream_Close(IKwReadAudioStream* stream);
