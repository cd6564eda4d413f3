// Peak builds: a sample reader over a media stream's audio interface, a background job that
// builds the peak file with progress and cancel, and the completion that hangs the peak
// object on the stream. The media stays pooled through an extra use while its job runs.
#include "app/project/media/mediapeaks.h"

#include <cstring>
#include <new>

#include "app/project/media/bgops.h"
#include "app/project/media/mediapool.h"
#include "app/base/prefs.h"
#include "app/project/model/shell_services.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/printf.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "kernel/media/peaks/audiopeak.h"

namespace {


// Turns an audio stream into a peak object in the background. Media_BuildPeaks creates a reader
// and a peak object over it, takes an extra pool use on the media and queues a job; PeakWork runs
// the build, reading samples through the reader and reporting through JobProgress. PeakComplete
// then hangs peak and reader on the stream or discards both, clears peakJob and gives the pool use
// back. While peakJob is set, no second build starts and Media_StopPeakBuilds has something to
// wait for. A peak must be released before the reader it was created over.
class StreamPeakReader final : public CKwAudioPeakReader {
public:
    explicit StreamPeakReader(tKWMEDIASTREAM* s) : s_(s) {
        // Copies just the 18 bytes of the WAVEFORMATEX header, so cbSize is set to 0: the
        // extension bytes that may follow the stream's format are not carried along.
        std::memcpy(&wfx_, s->format, 18);
        wfx_.cbSize = 0;
    }
    ~StreamPeakReader() override { Close(); }
    HRESULT Open() override {
        if (as_) return S_OK;
        return Media_GetAudioStreamInterface(s_, &as_);
    }
    // Position and length are checked before the stream is opened, so a read at the exact end
    // succeeds with 0 frames, while one beyond it is a bad seek.
    HRESULT Read(LONGLONG start, LONGLONG, void* buffer, LONG frames, LONG* read) override {
        if (read) *read = 0;
        if (start < 0 || start > s_->lengthFrames) return KWERR_PEAK_BADSEEK;
        if (frames <= 0 || start == s_->lengthFrames) return S_OK;
        HRESULT hr = Open();
        if (FAILED(hr)) return hr;
        const ULONGLONG bytes = ULONGLONG(frames) * wfx_.nBlockAlign;
        // The byte count is formed in 64 bits and must stay within 2 GB: with 4-byte blocks,
        // 536870911 frames pass and 536870912 are refused. This also keeps the later cast to DWORD
        // exact.
        if (!wfx_.nBlockAlign || bytes > 0x7FFFFFFFull) return E_INVALIDARG;
        DWORD got = 0;
        hr = as_->ReadFrames(ULONGLONG(start), DWORD(frames), buffer, DWORD(bytes), &got);
        if (read) *read = LONG(got);
        return hr;
    }
    HRESULT ReadAs(LONGLONG, LONGLONG, void*, LONG, LONG*, const WAVEFORMATEX*) override { return E_NOTIMPL; }
    // Closing is not final: Read goes through Open, which fetches the interface again when as_ is
    // null.
    HRESULT Close() override {
        if (as_) as_->Release();
        as_ = nullptr;
        return S_OK;
    }
    const WAVEFORMATEX* GetFormat() override { return &wfx_; }
    LONG GetStreamIndex() override { return Media_GetStreamOfType(s_->media, KWSTREAM_AUDIO, 1) ? s_->typeIndex : -1; }
    LONGLONG GetLength() override { return s_->lengthFrames; }
    HRESULT GetFileName(char* buffer, int size) override {
        if (!buffer || size <= 0) return E_INVALIDARG;
        KwStrCopyN(buffer, s_->media->fileName, size);
        return S_OK;
    }

private:
    tKWMEDIASTREAM* s_;
    IKwReadAudioStream* as_ = nullptr;
    WAVEFORMATEX wfx_{};
};

// The base must stay the first member, since the job callbacks cast between BackgroundJob and
// PeakJob.
struct PeakJob {
    BackgroundJob base;
    tKWMEDIASTREAM* stream;
    IKwAudioPeak* peak;
    StreamPeakReader* reader;
};

class JobProgress final : public CKwAudioPeakProgress {
public:
    explicit JobProgress(BackgroundJob* job) : job_(job) {}
    BOOL Begin(const char*, LONGLONG range) override {
        range_ = range;
        BgOps_SetProgress(job_, 0);
        return !BgOps_IsCancelled(job_);
    }
    BOOL Step(LONGLONG position) override {
        // Step 1500 of a range of 6000 shows 25; an empty range shows 100 instead of dividing by
        // zero.
        BgOps_SetProgress(job_, range_ > 0 ? int32_t(position * 100 / range_) : 100);
        return !BgOps_IsCancelled(job_);
    }
    void End(HRESULT) override { BgOps_SetProgress(job_, 100); }

private:
    BackgroundJob* job_;
    LONGLONG range_ = 0;
};

HRESULT PeakWork(BackgroundJob* base) {
    auto* job = reinterpret_cast<PeakJob*>(base);
    JobProgress progress(base);
    HRESULT hr = job->peak->BuildPeaks(0, &progress);
    // Drops the audio interface once the build is over; the reader itself lives on with the peak
    // object.
    job->reader->Close();
    // A cancel that arrives too late to interrupt the build still counts, so the finished peak is
    // discarded.
    if (SUCCEEDED(hr) && BgOps_IsCancelled(base)) hr = KWBGJOB_E_CANCELLED;
    return hr;
}

void PeakText(BackgroundJob* base, char* buffer, int size) {
    if (FAILED(base->result))
        KwPrintFN(buffer, size, "Error 0x%X building peaks for %s", unsigned(base->result), Media_BaseName(base->path));
    else
        KwPrintFN(buffer, size, "Building peaks for %s", Media_BaseName(base->path));
}

void PeakComplete(BackgroundJob* base, HRESULT hr) {
    auto* job = reinterpret_cast<PeakJob*>(base);
    tKWMEDIASTREAM* s = job->stream;
    // Cleared on success and failure alike, because Media_StopPeakBuilds loops until no stream has
    // a job.
    s->peakJob = nullptr;
    if (FAILED(hr)) {
        job->peak->Release();
        delete job->reader;
        s->peakFailed = TRUE;
    } else {
        s->peak = job->peak;
        s->peakReader = job->reader;
    }
    // Gives back the use taken in Media_BuildPeaks. It may be the last one, in which case the pool
    // closes the media's file, so the stream is updated before this.
    if (tKWMEDIAPOOL* global = MediaPool_GetGlobal()) MediaPool_Release(global, s->media, FALSE, nullptr);
    UiDirty_Or(kUiDirtyMedia);
}

// Phase 0 does the build; any other phase runs the completion with the result stored on the job.
HRESULT PeakJobWork(BackgroundJob* base, LONG phase) {
    if (phase == 0) return PeakWork(base);
    PeakComplete(base, base->result);
    return base->result;
}

}  // namespace

HRESULT Media_BuildPeaks(tKWMEDIASTREAM* s) {
    if (!s || s->type != KWSTREAM_AUDIO) return E_INVALIDARG;
    tKWMEDIA* m = s->media;
    if (s->peak || s->peakJob || (m->flags & KWMEDIA_PROXYREQ)) return S_OK;
    // A failed build is not tried again as long as the mark stands.
    if (s->peakFailed) return 1;
    const AppPrefs* prefs = Prefs_Get();
    if (prefs->peakFileSamplesPerPeak <= 0) return KWMEDIA_E_NOPEAKSETTINGS;
    auto* reader = new (std::nothrow) StreamPeakReader(s);
    if (!reader) return E_OUTOFMEMORY;
    // The limit is inclusive: with a limit of 100000 frames, a stream of 100000 gets a temporary
    // peak file and one of 100001 does not.
    const bool temp = s->lengthFrames <= prefs->tempPeakLimitFrames;
    IKwAudioPeak* peak = nullptr;
    HRESULT hr = KwAudioPeak_CreateInstance(&peak, reader, m->fileName, nullptr, prefs->peakFileSamplesPerPeak,
                                            prefs->peakMemSamplesPerPeak, temp ? KWAUDIOPEAK_TEMPFILE : 0);
    if (FAILED(hr)) {
        delete reader;
        return hr;
    }
    s->tempPeak = temp ? TRUE : FALSE;
    auto* job = reinterpret_cast<PeakJob*>(BgOps_AllocJob(sizeof(PeakJob)));
    if (!job) {
        peak->Release();
        delete reader;
        return E_OUTOFMEMORY;
    }
    job->stream = s;
    job->peak = peak;
    job->reader = reader;
    job->base.work = PeakJobWork;
    job->base.text = PeakText;
    job->base.flags = KWBGJOB_PATH;
    KwStrCopyN(job->base.path, m->fileName, sizeof(job->base.path));
    // The use and the peakJob pointer are in place before queueing, since the completion undoes
    // both and may run as soon as the job is queued.
    if (tKWMEDIAPOOL* global = MediaPool_GetGlobal()) MediaPool_AddRef(global, m);
    s->peakJob = job;
    hr = BgOps_QueueJob(&job->base);
    // A job that could not be queued gets no completion, so its effects are undone here by hand.
    if (FAILED(hr)) {
        s->peakJob = nullptr;
        if (tKWMEDIAPOOL* global = MediaPool_GetGlobal()) MediaPool_Release(global, m, FALSE, nullptr);
        peak->Release();
        delete reader;
        BgOps_FreeJob(&job->base);
    }
    return hr;
}

// Streams that are not audio or cannot be opened are passed over, so a media without usable audio
// counts as ready. A stream whose build failed has no peak and keeps the answer at FALSE.
BOOL Media_ArePeaksReady(const tKWMEDIA* m) {
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i) {
        const tKWMEDIASTREAM* s = Media_GetStream(m, i);
        if (s->type == KWSTREAM_AUDIO && !(s->flags & KWSTREAM_CANNOTOPEN) && !s->peak) return FALSE;
    }
    return TRUE;
}

BOOL Media_HasPeakBuild(const tKWMEDIA* m) {
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i)
        if (Media_GetStream(m, i)->peakJob) return TRUE;
    return FALSE;
}

// Marks the jobs of all streams as cancelled before waiting, so that queued builds end quickly
// too. Waiting on the worker would mean waiting for the caller itself.
void Media_StopPeakBuilds(tKWMEDIA* m) {
    if (!Media_HasPeakBuild(m)) return;
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i) {
        tKWMEDIASTREAM* s = Media_GetStream(m, i);
        if (s->peakJob) static_cast<BackgroundJob*>(s->peakJob)->flags.fetch_or(KWBGJOB_CANCEL);
    }
    // On the worker the builds queued behind the caller end by themselves once it returns.
    if (BgOps_IsWorkerThread()) return;
    while (Media_HasPeakBuild(m)) BgOps_WaitUntilIdle();
}

void Media_ReleasePeaks(tKWMEDIA* m) {
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i) {
        tKWMEDIASTREAM* s = Media_GetStream(m, i);
        if (s->peak) s->peak->Release();
        s->peak = nullptr;
        delete static_cast<StreamPeakReader*>(s->peakReader);
        s->peakReader = nullptr;
    }
}

HRESULT Media_FlushPeaks(tKWMEDIA* m) {
    if (!m) return E_POINTER;
    HRESULT result = S_OK;
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i) {
        tKWMEDIASTREAM* s = Media_GetStream(m, i);
        if (!s->peak) continue;
        const HRESULT hr = s->peak->MakeWritable();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}
