// Private to kernel/media/peaks: the peak object's state and the helpers its building and
// reading units share. Nothing outside the module includes it.
#pragma once

#include <vector>

#include "kernel/media/peaks/audiopeak.h"

namespace kwpeaks {

class AudioPeak final : public IKwAudioPeak {
public:
    AudioPeak(DWORD flags, LONG fileSpp, LONG memSpp);
    ~AudioPeak();

    HRESULT QueryInterface(const GUID& iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    BOOL IsPeakFileValid() override;
    HRESULT GetPeakFileName(char* buffer, int size) override;
    HRESULT BuildPeaks(DWORD flags, CKwAudioPeakProgress* progress) override;
    HRESULT AddSamples(const void* samples, LONGLONG start, LONG frames, int sampleType) override;
    HRESULT SetLength(LONGLONG frames) override;
    HRESULT Reserved(DWORD) override { return S_OK; }
    HRESULT GetReader(CKwAudioPeakReader** reader) override;
    HRESULT GetHeader(void* buffer, DWORD size) override;
    HRESULT SetKeepOpen(BOOL keep, BOOL openNow) override;
    HRESULT GetInfo(int* sampleType, LONG* fileSpp, int* filePeakType, LONG* memSpp, int* memPeakType) override;
    HRESULT GetPeaks16(LONGLONG start, LONGLONG frames, void* buffer, LONG count, LONG* written) override;
    HRESULT GetPeaks(LONGLONG start, LONGLONG frames, int peakType, void* buffer, LONG count, LONG* written) override;
    HRESULT GetAlignedPeaks(LONGLONG start, LONGLONG framesPerPeak, int peakType, void* buffer, LONG count,
                            LONG* written) override;
    HRESULT ReadSamples(LONGLONG start, int sampleType, void* buffer, LONG frames, LONG* read) override;
    HRESULT MakeWritable() override;

    // Creation: temporary folder, reader, first open and validity.
    HRESULT Init(CKwAudioPeakReader* reader, bool ownsReader, const char* tempFolder);
    HRESULT Rename(const char* newMediaPath);

private:
    HRESULT OpenFile();
    void CloseFile();
    HRESULT CreatePeakFile(DWORD bits);
    HRESULT TryCreate();
    HRESULT ComputeRecords(DWORD flags, CKwAudioPeakProgress* progress);
    HRESULT WriteHeaderDate();
    HRESULT WriteHeaderBytes();
    HRESULT BuildMemoryPeaks(LONG spp, bool force);
    void FreeMemoryPeaks();
    bool ReadAt(LONGLONG offset, void* buffer, DWORD bytes);
    bool WriteAt(LONGLONG offset, const void* buffer, DWORD bytes);
    void MediaName(char* buffer, int size);
    HRESULT ReduceFromReader(LONGLONG from, LONGLONG to, int peakType, BYTE* record);

    // Reading sources.
    HRESULT PeaksFromMemory(LONGLONG start, LONGLONG frames, int peakType, void* buffer, LONG count, LONG* written);
    HRESULT PeaksFromFile(LONGLONG start, LONGLONG frames, int peakType, void* buffer, LONG count, LONG* written);
    HRESULT PeaksFromAudio(LONGLONG start, LONGLONG frames, int peakType, void* buffer, LONG count, LONG* written);
    HRESULT AlignedFromAudio(LONGLONG start, LONGLONG f, int peakType, void* buffer, LONG count, LONG* written);

    volatile LONG refs_ = 1;
    DWORD createFlags_;
    bool memOnly_, memValid_ = false, readOnly_, shareWrite_, temp_, buildTemp_, tempCopy_, hidden_;
    bool keepOpen_ = true, ownsReader_ = false;
    CKwAudioPeakReader* reader_ = nullptr;
    char path_[MAX_PATH] = {};
    char tempFolder_[MAX_PATH] = {};
    LONG fileSpp_, memSpp_;
    LONG memCount_ = 0, memPeakSpp_ = 0;
    std::vector<int8_t> memPeaks_;
    HANDLE file_;
    tKWAUDIOPEAK_HEADER header_{};
    bool headerDirty_ = false;
    // The last incomplete record AddSamples wrote, to seed the next adjacent call.
    int cachePeakType_ = 0, cacheChannels_ = 0;
    LONGLONG cacheIndex_ = -1;
    BYTE cacheRecord_[128] = {};
};

// Peak values of one type into another, count values, in place from the last value (widening
// needs the room of the wider type). FALSE for a pair without a rule.
bool ConvertPeakValues(int dstType, int srcType, void* data, size_t count);
// The sample type a stream of this type is read as for the kernels (signed 8-bit and
// big-endian audio become plain PCM of the same width), 0 when it stays as it is.
int PlainSampleType(int sampleType);

}  // namespace kwpeaks
