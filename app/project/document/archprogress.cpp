// The archive job's progress sink (archprogress.h).
#include "app/project/document/archprogress.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "kernel/foundation/errors.h"

namespace {

// SetRange starts an entry and SetPos moves it on, while done_ carries over from one entry to the
// next. Without a job the entries are still counted, but nothing is reported or cancelled.
class ArchiveSink final : public IKwProgress {
public:
    ArchiveSink(BackgroundJob* job, ULONGLONG entries) : job_(job), entries_(entries) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because no member may be read after the delete.
        const ULONG n = --refs_;
        if (!n) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE SetRange(DWORD, ULONGLONG total) override {
        total_ = total;
        position_ = 0;
        counted_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved1(DWORD) override { return S_OK; }
    // Corrects the running entry's total. counted_ is kept, so an entry already counted is not
    // counted again.
    HRESULT STDMETHODCALLTYPE SetRange2(ULONGLONG total) override {
        total_ = total;
        position_ = std::min(position_, total_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPos(ULONGLONG done) override {
        // Checked before anything changes, so a cancelled call neither moves the position nor
        // counts the entry.
        if (Cancelled()) return KWERR_CANCELLED;
        position_ = std::min(done, total_);
        // The writer reports the last block and then the end: the entry counts once.
        if (position_ == total_ && !counted_) {
            counted_ = true;
            if (done_ < entries_) ++done_;
            // The finished entry is already in done_, so no running share is passed: 2 of 4
            // entries give 50.
            if (job_) BgOps_SetProgress(job_, ArchiveProgress_Percent(done_, entries_, 0, 0));
            return S_OK;
        }
        // Silent once the entry is counted, or its share would be added twice: with 1 of 4 done,
        // 25 would become 50.
        if (job_ && !counted_) BgOps_SetProgress(job_, ArchiveProgress_Percent(done_, entries_, position_, total_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsCancelled() override { return Cancelled() ? KWERR_CANCELLED : S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved2(DWORD) override { return S_OK; }
    ULONGLONG EntriesDone() const { return done_; }

private:
    bool Cancelled() const { return job_ && BgOps_IsCancelled(job_); }
    BackgroundJob* job_;
    ULONGLONG entries_;
    ULONGLONG done_ = 0, total_ = 0, position_ = 0;
    bool counted_ = false;
    std::atomic<ULONG> refs_{1};
};

}  // namespace

// With 1 of 3 entries done and the next at 50 of 200 bytes: 33, plus 25 * 33 / 100 = 8, makes 41.
// Above 100 entries the share 100 / entries is 0, so the percent moves by whole entries.
LONG ArchiveProgress_Percent(ULONGLONG entriesDone, ULONGLONG entries, ULONGLONG position, ULONGLONG total) {
    if (entries == 0) entries = 1;
    entriesDone = std::min(entriesDone, entries);
    // Whole entries, then the running entry's percent scaled to its share (integer steps).
    ULONGLONG percent = entriesDone * 100 / entries;
    if (entriesDone < entries && total > 0) {
        const ULONGLONG entryPercent = std::min(position, total) * 100 / total;
        percent += entryPercent * (100 / entries) / 100;
    }
    return LONG(std::min<ULONGLONG>(percent, 100));
}

// Returns null when memory runs out.
IKwProgress* ArchiveProgress_Create(BackgroundJob* job, ULONGLONG entries) {
    return new (std::nothrow) ArchiveSink(job, entries);
}

// The cast is unchecked: the sink must come from ArchiveProgress_Create.
ULONGLONG ArchiveProgress_EntriesDone(IKwProgress* sink) {
    return sink ? static_cast<ArchiveSink*>(sink)->EntriesDone() : 0;
}
