// Autosave and its recovery at start-up: the current project written now and then, when it
// changed, to "<pid as 8 hex digits>.autosave.trd" in the temporary folder (settings 10267
// "Enable autosave" and 10404, the interval in milliseconds, default five minutes); a normal
// exit deletes the file; a start offers a file whose process no longer runs. UI thread, except
// the job's work, which runs on the background worker.
#pragma once

#include <string>

#include "app/project/model/modeltypes.h"
#include "app/render/bgjob.h"
#include "kernel/foundation/kwlist.h"

// Asked by the idle tick: TRUE (and the interval restarts) when autosave is on, the interval has
// passed since the last autosave, the frame has started and is active, nothing holds the mouse
// and the worker is idle. A wrapped tick count restarts the interval.
BOOL AutoSave_IsDue();
// Queues the autosave of `project`; S_FALSE (nothing written) when it has not changed since.
HRESULT AutoSave_Queue(tKWPROJECT* project);
// The autosave job (modal, synchronous): writes `project` to `path`, keeping the previous file
// as path + "-bak" when backups on save are on; the project's name and modified state stay.
HRESULT AutoSave_QueueJob(tKWPROJECT* project, const char* path, BOOL closeAfter);
HRESULT AutoSave_JobWork(BackgroundJob* job, LONG phase);
// This run's autosave file, its backup, the original file's name beside it and its lock
// deleted (normal exit), unless the session's end kept them. 0.
LONG AutoSave_DeleteOwn();
// This run's autosave file: "<pid><start>.autosave.trd" (eight hex digits each) in the
// temporary root.
std::string AutoSave_GetOwnPath();
// The session ends (logout, shutdown, SIGTERM): a modified project is autosaved at once and the
// file kept for the next start, with the working folder. TRUE when the work is kept so, and
// the frame may close without asking.
BOOL AutoSave_KeepForSessionEnd();
// 0 when a leftover was restored and opened (untitled, modified, Save proposing its original
// file), 1 when nothing was, or the listing's failure. A file whose run holds its lock is never
// offered; the leftover goes after its copy opened or on No.
LONG AutoSave_OfferRecovery();
// Empties `*list` (made on first use) and fills it with the ids of the running processes of
// this program's executable, this one included.
HRESULT AutoSave_ListInstances(tKWLIST** list);
