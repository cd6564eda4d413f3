// WAV and Wave64 file set-up: creating uncompressed WAV/Wave64 files with an empty data
// chunk, rewriting the header in front of streamed samples, recognising WAV, Wave64 and
// AIFF files, reading their format and sample position, and changing the stored format.
// Works on paths and handles; one call per file open, no state kept between calls.
#pragma once

#include "kernel/media/chunks/riff64.h"
#include "platform/mmreg.h"

// True for a tag the writers and probes do not handle (PCM, IEEE float, the kernel's
// private tags and extensible PCM/float records are handled).
KWAPI BOOL KwWfx_IsTagUnsupported(const WAVEFORMATEX* wfx);
// True for an unsupported tag or a block alignment other than (bits / 8) x channels.
KWAPI BOOL KwWfx_IsBlockAlignWrong(const WAVEFORMATEX* wfx);

KWAPI HRESULT KwInitializeWav(LPCSTR path, const WAVEFORMATEX* wfx, DWORD disposition);
KWAPI HRESULT KwInitializeWav64(LPCSTR path, const WAVEFORMATEX* wfx, DWORD disposition);
KWAPI HRESULT KwInitializeWavWithJunk(LPCSTR path, const WAVEFORMATEX* wfx, DWORD disposition, DWORD headerSize);
KWAPI HRESULT KwInsertWavHeader(HANDLE file, const WAVEFORMATEX* wfx, DWORD dataSize, DWORD headerSize);
KWAPI HRESULT KwInsertW64Header(HANDLE file, const WAVEFORMATEX* wfx, ULONGLONG dataSize, ULONGLONG headerSize);

KWAPI BOOL KwFileIsWave(LPCSTR path, BOOL acceptAnyFormat);
KWAPI BOOL KwFileIsWave64(LPCSTR path, BOOL acceptAnyFormat);
KWAPI BOOL KwFileIsAiff(LPCSTR path);
// A malloc'ed record (released with free): sizeof(WAVEFORMATEXTENSIBLE) bytes for an
// extensible format, else a WAVEFORMATEX; NULL when no probe accepts the file.
KWAPI WAVEFORMATEX* KwGetFileWfx(LPCSTR path, ULONGLONG* frames, ULONGLONG* dataOffset);
KWAPI HRESULT KwSetFileWfx(LPCSTR path, const WAVEFORMATEX* wfx);
