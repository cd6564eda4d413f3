// Owner: each network component keeps one log. Threads: any thread of the component; one lock
// per log orders the lines. Load: a few lines per request, each flushed at once.
#include "netshared/kwlog.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "netshared/neterrors.h"

namespace {

// Appends formatted lines to a text file and moves that file aside once it has grown to its limit.
// Open stores the paths, flags and limit that Write works from, and until an Open succeeds Write
// returns KWNET_E_NOTREADY. Open, Write, Close and IsOpen hold the same mutex, so a size check,
// the move and the line that follows form one step. NetLog hands out the shared instance.
const char* FileNamePart(const char* path) {
    if (!path) return "";
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

const char* LevelWord(DWORD level) {
    switch (level & 0xFFFF) {
        case KWLOG_ERR:
            return "ERR ";
        case KWLOG_WARN:
            return "WARN";
        case KWLOG_INFO:
            return "INFO";
        case KWLOG_DBG:
            return "DBG ";
        default:
            return "????";
    }
}

}  // namespace

CKwLog::CKwLog() = default;

CKwLog::~CKwLog() {
    Close();
}

HRESULT CKwLog::Open(const char* path, DWORD flags, LONG maxSize) {
    if (!path || !*path || flags == 0 || strlen(path) > KWLOG_MAXPATH) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    // A log opened again starts on its new file; the old one is closed, not leaked.
    if (file_) fclose(static_cast<FILE*>(file_));
    file_ = nullptr;
    open_ = false;
    snprintf(path_, sizeof path_, "%s", path);
    // The longest path taken, 250 characters, plus the 9 of ".previous" and the terminator makes
    // exactly 260.
    snprintf(previous_, sizeof previous_, "%s.previous", path);
    flags_ = flags;
    maxSize_ = maxSize;
    FILE* f = fopen(path_, "a+");
    if (!f) return KWNET_E_FILEOPEN;
    file_ = f;
    open_ = true;
    return S_OK;
}

HRESULT CKwLog::Write(DWORD level, const char* sourceFile, int sourceLine, const char* format, ...) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!open_) return KWNET_E_NOTREADY;
    // The mask keeps the option bits, such as KWLOG_TIMESTAMP, from counting as a level.
    if ((level & flags_ & 0xFFFF) == 0) return S_OK;
    FILE* f = static_cast<FILE*>(file_);
    // Checked before the line goes in, so a file may end up past the limit by one line. A limit of
    // zero or less never moves the file.
    if (maxSize_ > 0 && fseek(f, 0, SEEK_END) == 0 && ftell(f) >= maxSize_) {
        fclose(f);
        // Cleared at once, so that Close cannot close the same stream twice if the reopening below
        // fails.
        file_ = nullptr;
        // Just one earlier file is kept; the one before it is lost here.
        remove(previous_);
        rename(path_, previous_);
        f = fopen(path_, "a+");
        if (!f) {
            open_ = false;
            return KWNET_E_FILEOPEN;
        }
        file_ = f;
    }
    fputs(LevelWord(level), f);
    if (flags_ & KWLOG_TIMESTAMP) {
        const time_t now = time(nullptr);
        struct tm t {};
        localtime_r(&now, &t);
        fprintf(f, " %04d-%02d-%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
    } else {
        fputc(' ', f);
    }
    if (flags_ & KWLOG_SOURCE) fprintf(f, "%15s(%4d): ", FileNamePart(sourceFile), sourceLine);
    // Longer messages are cut to 1023 characters.
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format ? format : "", args);
    va_end(args);
    fprintf(f, "%s\n", message);
    fflush(f);
    return S_OK;
}

HRESULT CKwLog::Close() {
    std::lock_guard<std::mutex> guard(lock_);
    if (file_) fclose(static_cast<FILE*>(file_));
    file_ = nullptr;
    open_ = false;
    return S_OK;
}

bool CKwLog::IsOpen() {
    std::lock_guard<std::mutex> guard(lock_);
    return open_;
}

CKwLog* NetLog() {
    static CKwLog log;
    return &log;
}
