// CArchive: writes a new zip archive in one pass (project archives: the project file, its
// media and instrument files, deflated in 128 KB blocks). The archive is written under a
// temporary name and takes its final name only once complete, so a failed or cancelled run
// leaves no half-written archive behind. One thread per object.
#pragma once

#include "kernel/foundation/kwlist.h"
#include "kernel/media/archives/archcommon.h"

class KWAPI CArchive {
public:
    CArchive();
    virtual ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    HRESULT Open(const char* path, int level);
    HRESULT AddEntryToArchive(const char* path, IKwProgress* progress);
    HRESULT AddCentralDirectory();
    HRESULT Close();
    // The whole job: space check, open, every non-null path of the list (char* items), the
    // central directory, close.
    HRESULT DoArchive(const char* path, tKWLIST* paths, int level);

private:
    HRESULT AddFolder(const char* folder, const char* base);
    HRESULT AddFile(const char* path, const char* base);
    HRESULT Compress(HANDLE in, DWORD size, DWORD* compressed, DWORD* crc);
    HRESULT Write(const void* data, DWORD n);
    HRESULT AddRecord(const BYTE* local, DWORD offset, const char* name);
    HRESULT Fail(HRESULT hr);

    HANDLE file_;
    tKWLIST* entries_;
    DWORD offset_;
    IKwProgress* progress_;
    int level_;
    kwarc::PendingFile* pending_;
    bool failed_;
    bool complete_;
};
