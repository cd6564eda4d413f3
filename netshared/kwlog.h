// The component log: one text file per component, written line by line from every thread of
// the component, flushed after each line, and moved to "<path>.previous" when it reaches its
// size limit. A log that was never opened (no path in the settings) takes every write
// without effect.
#pragma once

#include <mutex>

#include "platform/types.h"

constexpr DWORD KWLOG_ERR = 1;
constexpr DWORD KWLOG_WARN = 2;
constexpr DWORD KWLOG_INFO = 4;
constexpr DWORD KWLOG_DBG = 8;
constexpr DWORD KWLOG_TIMESTAMP = 0x10000;
constexpr DWORD KWLOG_SOURCE = 0x20000;
// What both components open their log with.
constexpr DWORD KWLOG_COMPONENT_FLAGS = 0x3000F;
constexpr LONG KWLOG_COMPONENT_MAXSIZE = 0x100000;
// Longest log path taken (the ".previous" path must fit in MAX_PATH).
constexpr size_t KWLOG_MAXPATH = 250;

class CKwLog {
public:
    CKwLog();
    virtual ~CKwLog();
    CKwLog(const CKwLog&) = delete;
    CKwLog& operator=(const CKwLog&) = delete;

    // E_INVALIDARG without a path (or one longer than KWLOG_MAXPATH) or with flags 0;
    // 0x8004E007 when the file cannot be opened.
    HRESULT Open(const char* path, DWORD flags, LONG maxSize);
    // 0x8004E01B when not open; 0x8004E007 when the file could not be reopened after a move.
    HRESULT Write(DWORD level, const char* sourceFile, int sourceLine, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    HRESULT Close();
    bool IsOpen();

private:
    bool open_ = false;
    void* file_ = nullptr;  // FILE*
    DWORD flags_ = 0;
    LONG maxSize_ = -1;
    char path_[MAX_PATH] = {};
    char previous_[MAX_PATH] = {};
    std::mutex lock_;
};

// The component's one log.
CKwLog* NetLog();

#define KWNETLOG(level, ...) NetLog()->Write((level), __FILE__, __LINE__, __VA_ARGS__)
