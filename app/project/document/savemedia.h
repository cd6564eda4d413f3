// Copying a project's media files and DLS sound sets into the folder it is saved to, so the
// saved project carries everything it plays. The questions (replace a file of that name?) are
// asked on the UI thread before anything is copied; the copies run as a background job; the
// project's media are switched over to their copies only once the job succeeded. A copy never
// replaces a file the project itself uses, and its name is the source's bare file name, so it
// lands inside the target folder whatever the stored path says. UI thread, except the job's
// work.
#pragma once

#include "app/project/model/dlscollections.h"
#include "app/project/model/modeltypes.h"
#include "app/render/bgjob.h"
#include "kernel/foundation/kwlist.h"

// One media file of the pool: the media (null when it needs no copy), where its copy went, and
// whether the user agreed to replace a file of that name.
struct CopyMediaEntry {
    tKWMEDIA* media;
    char newPath[KW_NAME_MAX];
    BOOL overwrite;
};

// One DLS sound set to copy, with the same agreement.
struct SoundSetEntry {
    tKWDLSCOLLECTION record;
    BOOL overwrite;
};

struct CopyMediaJob : BackgroundJob {
    tKWPROJECT* project;
    char targetFolder[KW_NAME_MAX];  // with a trailing separator
    LONG mediaCount;
    CopyMediaEntry* media;  // mediaCount entries in pool order (global memory)
    LONG current;           // 1-based number of the file being copied, for the progress text
    tKWLIST* soundSets;     // SoundSetEntry items
    BOOL tempOnly;          // only the media in temporary places (see Save_QueueCopyMedia)
};

// Collects the media and sound sets (asking about existing files), opens the undo transaction
// "Copy Media With Project Save", queues the copy job and waits for it: the queueing result,
// 0x8004E00C when the user cancelled a question. The job's own result: Save_GetLastCopyResult.
// With tempOnly only the media lying in the temporary and working folders are copied (no
// sound sets): those folders go with the run, so a project saved without its media copied
// must not keep pointing into them.
HRESULT Save_QueueCopyMedia(tKWPROJECT* project, const char* targetFolder, BOOL tempOnly = FALSE);
HRESULT Save_GetLastCopyResult();
HRESULT Save_CollectMedia(CopyMediaJob* job);
HRESULT Save_CollectSoundSets(CopyMediaJob* job);
HRESULT Save_CopyMediaJobWork(BackgroundJob* job, LONG phase);
void Save_CopyMediaJobText(BackgroundJob* job, char* buffer, int size);
HRESULT Save_CopySoundSets(CopyMediaJob* job);

// The name of the copy of `source` in `folder`: the source's bare file name (split at '/', '\'
// and a drive letter), or with n > 0 its renamed form "stem - n.ext" ("name - n" without an
// extension). E_INVALIDARG for a name that is empty, "." or "..", or a result that does not
// fit `size`.
HRESULT Save_MakeTargetName(const char* folder, const char* source, LONG n, char* out, int size);

// The bare file-name part of a stored path: after the last '/' or '\' and after a drive letter;
// null for "", "." and "..".
const char* Save_SafeFileName(const char* path);
// Folder part of a path with its trailing separator; case-insensitive folder comparison.
void Save_FolderOf(const char* path, char* out, int size);
BOOL Save_SameFolder(const char* a, const char* b);
