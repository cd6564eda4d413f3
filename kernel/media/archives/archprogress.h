// CKwArchiveProgress: the progress object of the archive class. It receives the events and
// failure reports of an archive operation and carries the answers to its questions (replace or
// skip) from another thread through the named semaphore "KwArchive2.Semaphore". The questions
// themselves are shown by a derived class; this base answers nothing and never waits.
#pragma once

#include <atomic>

#include "kernel/foundation/kwbase.h"

// Events passed to Notify.
constexpr HRESULT KWARC2_N_ENTRYEND = 0;
constexpr HRESULT KWARC2_N_EXTRACT = 0x0AAAAAA0;
constexpr HRESULT KWARC2_N_ADD = 0x0AAAAAA1;
constexpr HRESULT KWARC2_N_REMOVE = 0x0AAAAAA3;
constexpr HRESULT KWARC2_N_ASKEXISTS = 0x0AAAAAA4;
constexpr HRESULT KWARC2_N_SKIPPED = 0x0AAAAAA5;
constexpr HRESULT KWARC2_N_OVERWRITTEN = 0x0AAAAAA6;
constexpr HRESULT KWARC2_N_PHASE = 0x0AAAAAA7;
constexpr HRESULT KWARC2_N_VALIDATE = 0x0AAAAAA8;
constexpr HRESULT KWARC2_N_ASKREADONLY = 0x0AAAAAA9;
constexpr HRESULT KWARC2_N_SETCURRENT = 0x0AAAAAAE;
constexpr HRESULT KWARC2_N_END = 0x0AAAAAAF;

// Answers to the two questions.
constexpr HRESULT KWARC2_A_OVERWRITE = 1;
constexpr HRESULT KWARC2_A_SKIP = 2;
constexpr HRESULT KWARC2_A_OVERWRITEALL = 3;
constexpr HRESULT KWARC2_A_SKIPALL = 4;

// Failure reports passed to Report (the name holds "label|detail").
constexpr HRESULT KWARC2_R_ARG = static_cast<HRESULT>(0xAAAAAAA0u);
constexpr HRESULT KWARC2_R_MODE = static_cast<HRESULT>(0xAAAAAAA1u);
constexpr HRESULT KWARC2_R_CREATE = static_cast<HRESULT>(0xAAAAAAA2u);
constexpr HRESULT KWARC2_R_MEMORY = static_cast<HRESULT>(0xAAAAAAA3u);
constexpr HRESULT KWARC2_R_OPEN = static_cast<HRESULT>(0xAAAAAAA4u);
constexpr HRESULT KWARC2_R_NOTARCHIVE = static_cast<HRESULT>(0xAAAAAAA5u);
constexpr HRESULT KWARC2_R_COPY = static_cast<HRESULT>(0xAAAAAAA6u);
constexpr HRESULT KWARC2_R_SHORT = static_cast<HRESULT>(0xAAAAAAA7u);
constexpr HRESULT KWARC2_R_SPACE = static_cast<HRESULT>(0xAAAAAAA8u);
constexpr HRESULT KWARC2_R_WRITE = static_cast<HRESULT>(0xAAAAAAA9u);
constexpr HRESULT KWARC2_R_READ = static_cast<HRESULT>(0xAAAAAAAAu);
constexpr HRESULT KWARC2_R_TIMES = static_cast<HRESULT>(0xAAAAAAABu);
constexpr HRESULT KWARC2_R_NOMATCH = static_cast<HRESULT>(0xAAAAAAACu);
constexpr HRESULT KWARC2_R_VOLUME = static_cast<HRESULT>(0xAAAAAAADu);
constexpr HRESULT KWARC2_R_NOFILE = static_cast<HRESULT>(0xAAAAAAAEu);
constexpr HRESULT KWARC2_R_CRC = static_cast<HRESULT>(0xAAAAAAAFu);
constexpr HRESULT KWARC2_R_NOTOPEN = static_cast<HRESULT>(0xAAAAAAB0u);

class KWAPI CKwArchiveProgress {
public:
    CKwArchiveProgress();
    explicit CKwArchiveProgress(DWORD callerValue);
    virtual ~CKwArchiveProgress();
    CKwArchiveProgress(const CKwArchiveProgress&) = delete;
    CKwArchiveProgress& operator=(const CKwArchiveProgress&) = delete;

    // Stores name and total, lowers the position to the total, then Notify(0x0AAAAAAE).
    virtual void SetCurrent(const WCHAR* name, ULONGLONG total);
    virtual HRESULT Report(HRESULT code);
    virtual HRESULT Notify(HRESULT code);
    virtual void Advance(ULONGLONG delta);

    void SetName(const WCHAR* name);
    // Waits for SetAnswer while a question is pending (status 0x8004E050); returns the status
    // and clears it.
    HRESULT WaitForAnswer();
    // Called from the thread that shows the question.
    void SetAnswer(HRESULT value);

    const char* Name() const { return name_; }
    ULONGLONG Total() const { return total_; }
    ULONGLONG Position() const { return position_; }
    DWORD CallerValue() const { return callerValue_; }

protected:
    HANDLE semaphore_;
    // A derived Notify that shows a question sets this to 0x8004E050 before it returns.
    std::atomic<HRESULT> status_;
    DWORD callerValue_;
    ULONGLONG total_;
    ULONGLONG position_;
    char name_[260];

private:
    std::atomic<bool> answered_;  // SetAnswer released the semaphore that WaitForAnswer must take
};
