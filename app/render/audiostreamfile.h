// Audio streams of uncompressed media files (WAV, Wave64, AIFF) behind the readers' audio
// stream contract (IKwReadAudioStream of the FileIO interfaces, the one the media streams
// hand out), and the two queries the asynchronous reader and the source stages make of any
// such stream. Owns the open file and its format; not the media pool, the media records or
// any other media kind. Any thread; reads of one stream are serialised by its own lock.
#pragma once

#include "kernel/media/fileio/fileioifaces.h"
#include "platform/mmreg.h"
#include "platform/sync.h"
#include "platform/types.h"

// Result of a read that could not deliver frames the stream says it holds.
constexpr HRESULT KW_E_READFAILED = static_cast<HRESULT>(0x8004E008);

// The stream's format (zeroed when it cannot tell) and length in frames (0 likewise).
inline WAVEFORMATEX KwAudioStream_Format(IKwReadAudioStream* stream) {
    WAVEFORMATEX f{};
    if (stream && FAILED(stream->GetFormat(&f))) f = WAVEFORMATEX{};
    return f;
}
inline LONGLONG KwAudioStream_Length(IKwReadAudioStream* stream) {
    ULONGLONG n = 0;
    if (!stream || FAILED(stream->GetLength(&n)) || n > 0x7FFFFFFFFFFFull) n = 0;
    return static_cast<LONGLONG>(n);
}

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

// Opens the first audio stream of a WAV, Wave64 or AIFF file (one reference). E_FAIL for
// other files.
HRESULT KwAudioStream_OpenFile(LPCSTR path, IKwReadAudioStream** out);
// Gives the reference back.
void KwAudioStream_Close(IKwReadAudioStream* stream);
