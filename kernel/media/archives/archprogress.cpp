// The archive progress base class: event and report hooks that do nothing, the position
// bookkeeping and the answer hand-over through the shared named semaphore. One question is
// open at a time; the answering thread is the window system's.
#include "kernel/media/archives/archprogress.h"

#include <cstring>

#include "kernel/media/archives/archcommon.h"
#include "platform/handle.h"
#include "platform/sync.h"
#include "platform/text.h"

static HANDLE OpenAnswerSemaphore() {
    return CreateSemaphoreA(nullptr, 0, 1, "KwArchive2.Semaphore");
}

CKwArchiveProgress::CKwArchiveProgress() : CKwArchiveProgress(0) {}

CKwArchiveProgress::CKwArchiveProgress(DWORD callerValue)
    : semaphore_(OpenAnswerSemaphore()),
      status_(0),
      callerValue_(callerValue),
      total_(0),
      position_(0),
      answered_(false) {
    name_[0] = 0;
}

CKwArchiveProgress::~CKwArchiveProgress() {
    if (semaphore_) CloseHandle(semaphore_);
}

void CKwArchiveProgress::SetName(const WCHAR* name) {
    name_[0] = 0;
    if (!name) return;
    if (WideCharToMultiByte(CP_ACP, 0, name, -1, name_, sizeof name_, nullptr, nullptr) <= 0) name_[0] = 0;
    name_[sizeof name_ - 1] = 0;
}

void CKwArchiveProgress::SetCurrent(const WCHAR* name, ULONGLONG total) {
    SetName(name);
    total_ = total;
    if (position_ > total_) position_ = total_;
    Notify(KWARC2_N_SETCURRENT);
}

HRESULT CKwArchiveProgress::Report(HRESULT) {
    return 0;
}

HRESULT CKwArchiveProgress::Notify(HRESULT) {
    return 0;
}

void CKwArchiveProgress::Advance(ULONGLONG delta) {
    position_ += delta;
}

HRESULT CKwArchiveProgress::WaitForAnswer() {
    // An answer given before this call still has its release on the semaphore: take it here,
    // or the next question would find the count raised and return without waiting.
    if ((status_.load() == KWARC_E_ANSWERPENDING || answered_.load()) && semaphore_) {
        WaitForSingleObject(semaphore_, INFINITE);
        answered_ = false;
    }
    return status_.exchange(0);
}

void CKwArchiveProgress::SetAnswer(HRESULT value) {
    answered_ = true;
    status_ = value;
    if (semaphore_) ReleaseSemaphore(semaphore_, 1, nullptr);
}
