// CArchive2: archives of the kernel's own format (UTF-16 names, 64-bit sizes, two CRCs per
// entry, an optional self-extracting stub in front and optional volume files). One object opens
// one archive in one mode (create, read, append, delete, self-extracting copy, volumes) and
// adds, extracts, validates, lists or deletes entries; progress and questions go to a
// CKwArchiveProgress. Meant for media bundles: up to thousands of entries, data in 256 KB
// blocks. Writing modes build a temporary file that replaces the archive only at a clean Close.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel/media/archives/archcommon.h"
#include "kernel/media/archives/archprogress.h"

constexpr DWORD KWARC2_MODE_CREATE = 0;
constexpr DWORD KWARC2_MODE_READ = 1;
constexpr DWORD KWARC2_MODE_APPEND = 2;
constexpr DWORD KWARC2_MODE_DELETE = 3;
constexpr DWORD KWARC2_MODE_SEA = 4;
constexpr DWORD KWARC2_MODE_VOLUMES = 5;

// Flags of adding.
constexpr DWORD KWARC2_ADD_RECURSE = 1;
constexpr DWORD KWARC2_ADD_NOTOTAL = 2;
constexpr DWORD KWARC2_ADD_NOASK = 4;
constexpr DWORD KWARC2_ADD_NOREADONLY = 8;
// Flags of extracting.
constexpr DWORD KWARC2_EXTRACT_NOFOLDERS = 1;
constexpr DWORD KWARC2_EXTRACT_NOASK = 4;
constexpr DWORD KWARC2_EXTRACT_NOTOTAL = 8;
// Flags of the volume and self-extracting operations.
constexpr DWORD KWARC2_VOL_NAMEONLY = 1;
constexpr DWORD KWARC2_SEA_OVERWRITE = 4;

namespace kwarc2 {
struct State;
}

class KWAPI CArchive2 {
public:
    CArchive2();
    virtual ~CArchive2();
    CArchive2(const CArchive2&) = delete;
    CArchive2& operator=(const CArchive2&) = delete;

    HRESULT Open(const char* path, DWORD mode, CKwArchiveProgress* progress);
    HRESULT Close();

    HRESULT AddEntryToArchive(const char* path, DWORD method, DWORD level, DWORD flags, const char* folder);
    HRESULT AddVolumeComment(const char* comment);
    HRESULT Annotate(const char* archive, const char* comment);

    HRESULT ExtractAll(const char* folder, DWORD flags);
    HRESULT ExtractEntry(const char* pattern, const char* folder, DWORD flags);
    HRESULT ExtractEntry(int index, int* count, const char* folder, DWORD flags);
    HRESULT ValidateEntry(const char* pattern);
    HRESULT ValidateEntry(int index);

    HRESULT DeleteEntryFromArchive(const char* pattern, DWORD flags);
    BOOL GetEntryDeleteStatus(int index);
    BOOL IsDeleteRequested();
    HRESULT AbortDeletionProcess();

    HRESULT GetEntryUncompressedSize(const char* name, ULONGLONG& size);
    HRESULT GetEntryCompressedSize(const char* name, ULONGLONG& size);
    HRESULT GetEntryCompressionType(const char* name, DWORD& method);
    HRESULT GetEntryCRC32(const char* name, DWORD& crc);
    HRESULT GetEntryFileAttributes(const char* name, DWORD& attributes);
    HRESULT GetEntryFileTime(const char* name, FILETIME& time);
    HRESULT GetEntryUncompressedSize(int index, ULONGLONG& size);
    HRESULT GetEntryCompressedSize(int index, ULONGLONG& size);
    HRESULT GetEntryCompressionType(int index, DWORD& method);
    HRESULT GetEntryCRC32(int index, DWORD& crc);
    HRESULT GetEntryFileAttributes(int index, DWORD& attributes);
    HRESULT GetEntryFileTime(int index, FILETIME& time);
    HRESULT GetEntryName(int index, char* buffer, UINT size);
    BOOL IsEntryInArchive(const char* name);

    int GetArchiveCount();
    HRESULT GetCreateTime(FILETIME& time);
    HRESULT GetModifyTime(FILETIME& time);
    HRESULT GetVolumeComment(char* buffer, UINT size);
    BOOL GetArchiveSEAStatus();
    DWORD GetMultiVolumeStatus();
    ULONGLONG GetArchiveSize();

    HRESULT GetSizeAddEntry(const char* path, ULONGLONG& size, DWORD flags);
    HRESULT GetCountAddEntry(const char* path, long& count, DWORD flags);
    HRESULT IsSpaceForAddEntry(const char* path, DWORD flags);
    HRESULT GetSizeExtractAll(ULONGLONG& size);
    HRESULT IsSpaceForExtractAll(const char* folder, DWORD flags);
    HRESULT GetSizeExtractEntry(const char* pattern, ULONGLONG& size, DWORD flags);
    HRESULT IsSpaceForExtractEntry(const char* pattern, const char* folder, DWORD flags);
    HRESULT GetSizeExtractEntry(int index, int* count, ULONGLONG& size, DWORD flags);
    HRESULT IsSpaceForExtractEntry(int index, int* count, const char* folder, DWORD flags);

    // Volumes and self-extracting copies.
    HRESULT SplitArchive(LONGLONG volumeSize, DWORD flags);
    HRESULT MergeArchive(DWORD flags);
    HRESULT GetSizeMerge(ULONGLONG& size);
    HRESULT IsSpaceForMerge();
    HRESULT CreateSEA(const char* target, const char* stub, DWORD flags);
    HRESULT GetSizeCreateSEA(const char* stub, ULONGLONG& size);
    HRESULT IsSpaceForCreateSEA(const char* target, const char* stub);
    HRESULT SplitSEA(const char* folder, DWORD flags);

private:
    std::unique_ptr<kwarc2::State> s_;
};
