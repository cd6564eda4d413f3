// Copying media off CD-ROM discs onto the hard disk before they are used, so that the disc can
// be taken out: finding whether a path lies on an optical disc (the drive that holds it), the
// target beside the project named by the disc's serial number, and the copy with its times.
// Not the open list itself (the shell's). UI thread or the load worker.
#pragma once

#include "platform/types.h"

// The shell's work folder (the extraction folder of an opened archive); empty when none.
extern char OpenList_WorkFolder[260];

// When `path` lies on a CD-ROM disc and the file exists, copies it (once) into
// <work folder or project media folder>/<disc serial>/<folder on the disc>/ and puts that path
// into `out` (260 characters); with `open` the copy is also opened into the global media pool.
// Otherwise `out` is empty. Result 1 when nothing was opened, the open's result with `open`,
// E_OUTOFMEMORY when the temporary folder's drive is too full, a copy failure as it comes.
HRESULT OpenList_CopyFromRemovable(const char* path, char* out, DWORD open);

// Progress of a copy: called before each block and at the end with the bytes done; answering
// FALSE cancels the copy (0x8004E00C).
struct KwCopyProgress {
    BOOL (*step)(void* context, ULONGLONG done, ULONGLONG total);
    void* context;
};
// Copies a file with its times through a temporary name beside the target, so an interrupted
// copy never leaves a target that looks finished. With failIfExists an existing target (a
// link included) is kept and the answer is 0x8004E032; otherwise it is replaced by one rename
// (a link itself, never what it points to). KWERR_CANTOPEN for a source that is no readable file;
// KWERR_READFAILED (0x8004E008) when the source ends before its size, with no target made.
HRESULT CdUI_CopyFileWithTimes(const char* source, const char* target, BOOL failIfExists,
                               const KwCopyProgress* progress);

// Whether the path lies on a CD-ROM disc; `root` gets its mount point and `serial` the disc's
// volume serial number as a signed 32-bit value. Either may be null. (Tests make a folder act
// as a disc with PlatformFiles_SetMountTable, platform/spacefault.h.)
BOOL OpenList_IsOnCdRom(const char* path, char* root, DWORD rootSize, LONG* serial);
