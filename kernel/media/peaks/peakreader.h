// Sample readers of the peak object: the abstract reader a peak object reads its stream
// through, the kernel's readers over a WAV/Wave64/AIFF file and over samples in memory, and
// the per-thread scratch buffers of the peak reading paths. Readers are not reference-counted
// and not locked: whoever creates one destroys it, one thread uses it at a time.
#pragma once

#include "kernel/audio/sampletype.h"
#include "kernel/foundation/kwbase.h"
#include "platform/mmreg.h"

constexpr HRESULT KWERR_PEAK_NOFORMAT = static_cast<HRESULT>(0x8004E007u);  // stream unreadable / no file
constexpr HRESULT KWERR_PEAK_BADSEEK = static_cast<HRESULT>(0x8004E008u);   // bad position or failed read
constexpr HRESULT KWERR_PEAK_ENDOFDATA = static_cast<HRESULT>(0x800A0026u); // data ended early

class CKwAudioPeakReader {
public:
    virtual ~CKwAudioPeakReader() = default;
    virtual HRESULT Open() = 0;
    // hint: how many frames the caller still wants in all (may be ignored).
    virtual HRESULT Read(LONGLONG start, LONGLONG hint, void* buffer, LONG frames, LONG* read) = 0;
    virtual HRESULT ReadAs(LONGLONG start, LONGLONG hint, void* buffer, LONG frames, LONG* read,
                           const WAVEFORMATEX* format) = 0;
    virtual HRESULT Close() = 0;
    virtual const WAVEFORMATEX* GetFormat() = 0;
    virtual LONG GetStreamIndex() = 0;
    virtual LONGLONG GetLength() = 0;
    virtual HRESULT GetFileName(char* buffer, int size) = 0;
    virtual HRESULT SetFileName(const char*) { return E_NOTIMPL; }
};

class CKwAudioPeakStreamReader;
class CKwAudioPeakMemoryReader;

// S_OK with a format read, KWERR_PEAK_NOFORMAT without one (the reader is still handed out
// and must be destroyed), E_OUTOFMEMORY with a null reader.
KWAPI HRESULT KwAudio_CreateWaveFileStreamReader(CKwAudioPeakReader** reader, const char* path);
KWAPI HRESULT KwAudio_DestroyWaveFileStreamReader(CKwAudioPeakReader* reader);
// A reader over frames x nBlockAlign bytes the caller keeps alive; null when out of memory.
CKwAudioPeakReader* KwAudio_CreateMemoryReader(const WAVEFORMATEX* format, const void* samples, LONGLONG frames);

// Per-thread scratch buffers (131,072 bytes each) of the peak reading paths.
constexpr DWORD KWTHREADBUF_SIZE = 131072;
KWAPI HRESULT KwThreadBuf_CreateList();
// The calling thread's buffer, made on first use (the list too when start-up has not made
// it); null when out of memory.
KWAPI void* KwThreadBuf_Get(DWORD* size);
KWAPI void KwThreadBuf_FreeCurrent();
KWAPI void KwThreadBuf_DestroyList();
