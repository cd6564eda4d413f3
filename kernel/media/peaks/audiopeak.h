// The peak object of one audio stream: its peak file (".kwk" beside the media, or a numbered
// temporary file), building and updating the file from the audio, the coarse peaks it keeps
// in memory, and reading min/max records at any resolution. One object serves one thread at
// a time; builds run on the caller's (background) thread. The file layout is fixed: see
// peakfile.h.
#pragma once

#include "kernel/media/peaks/peakfile.h"
#include "kernel/media/peaks/peakkernels.h"
#include "kernel/media/peaks/peakreader.h"
#include "platform/types.h"

// Creation flags.
constexpr DWORD KWAUDIOPEAK_READONLY = 0x00000001;
constexpr DWORD KWAUDIOPEAK_TEMPFILE = 0x00000002;
constexpr DWORD KWAUDIOPEAK_BUILDTEMP = 0x00000004;
constexpr DWORD KWAUDIOPEAK_TEMPCOPY = 0x00000010;
constexpr DWORD KWAUDIOPEAK_SHAREWRITE = 0x00000020;
constexpr DWORD KWAUDIOPEAK_HIDDEN = 0x00000040;
constexpr DWORD KWAUDIOPEAK_MEMORYONLY = 0x80000000;

// Build flags.
constexpr DWORD KWAUDIOPEAKBUILD_16BIT = 0x00000001;
constexpr DWORD KWAUDIOPEAKBUILD_UPGRADE = 0x20000000;
constexpr DWORD KWAUDIOPEAKBUILD_CANCELMARK = 0x40000000;
constexpr DWORD KWAUDIOPEAKBUILD_FORCE = 0x80000000;

constexpr HRESULT KWS_PEAK_KEPT = static_cast<HRESULT>(0x0004E00Fu);          // a valid peak file was kept
constexpr HRESULT KWERR_PEAK_CANTCREATE = static_cast<HRESULT>(0x8004E006u);  // no peak file can be created
constexpr HRESULT KWERR_PEAK_WRITE = static_cast<HRESULT>(0x8004E009u);       // a write failed or was short
constexpr HRESULT KWERR_PEAK_CANCELLED = static_cast<HRESULT>(0x8004E00Cu);   // the progress object cancelled

// {36AB925F-079A-11D2-8F84-0000B4529B0E}
constexpr GUID IID_IKwAudioPeak = {0x36AB925F, 0x079A, 0x11D2, {0x8F, 0x84, 0x00, 0x00, 0xB4, 0x52, 0x9B, 0x0E}};

// Progress of a build, supplied by the caller: Begin and Step answer nonzero to go on.
class CKwAudioPeakProgress {
public:
    virtual ~CKwAudioPeakProgress() = default;
    virtual BOOL Begin(const char* mediaName, LONGLONG range) = 0;
    virtual BOOL Step(LONGLONG position) = 0;
    virtual void End(HRESULT result) = 0;
};

class IKwAudioPeak {
public:
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual BOOL IsPeakFileValid() = 0;
    virtual HRESULT GetPeakFileName(char* buffer, int size) = 0;
    virtual HRESULT BuildPeaks(DWORD flags, CKwAudioPeakProgress* progress) = 0;
    virtual HRESULT AddSamples(const void* samples, LONGLONG start, LONG frames, int sampleType) = 0;
    virtual HRESULT SetLength(LONGLONG frames) = 0;
    virtual HRESULT Reserved(DWORD value) = 0;
    virtual HRESULT GetReader(CKwAudioPeakReader** reader) = 0;
    virtual HRESULT GetHeader(void* buffer, DWORD size) = 0;
    virtual HRESULT SetKeepOpen(BOOL keep, BOOL openNow) = 0;
    virtual HRESULT GetInfo(int* sampleType, LONG* fileSamplesPerPeak, int* filePeakType, LONG* memSamplesPerPeak,
                            int* memPeakType) = 0;
    virtual HRESULT GetPeaks16(LONGLONG start, LONGLONG frames, void* buffer, LONG count, LONG* written) = 0;
    virtual HRESULT GetPeaks(LONGLONG start, LONGLONG frames, int peakType, void* buffer, LONG count,
                             LONG* written) = 0;
    virtual HRESULT GetAlignedPeaks(LONGLONG start, LONGLONG framesPerPeak, int peakType, void* buffer, LONG count,
                                    LONG* written) = 0;
    virtual HRESULT ReadSamples(LONGLONG start, int sampleType, void* buffer, LONG frames, LONG* read) = 0;
    virtual HRESULT MakeWritable() = 0;

protected:
    ~IKwAudioPeak() = default;
};

// S_OK: the peak file is valid and open; S_FALSE: the peaks must be built. A null reader
// makes the object read the media file itself.
KWAPI HRESULT KwAudioPeak_CreateInstance(IKwAudioPeak** out, CKwAudioPeakReader* reader, const char* mediaPath,
                                         const char* tempFolder, LONG fileSamplesPerPeak, LONG memSamplesPerPeak,
                                         DWORD flags);
// Peaks of samples in memory (no peak file); the caller keeps the samples alive.
KWAPI HRESULT KwAudioPeak_CreateMemoryInstance(IKwAudioPeak** out, CKwAudioPeakReader* reader,
                                               const WAVEFORMATEX* format, const void* samples, LONGLONG frames,
                                               LONG samplesPerPeak, DWORD flags);
KWAPI HRESULT KwAudioPeak_HandleMediaRename(IKwAudioPeak* peak, const char* newMediaPath, DWORD unused);
