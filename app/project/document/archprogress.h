// The progress of a project archive written or unpacked on the background worker: one sink
// for the whole job, handed to the zip writer or reader for each entry in turn. The job's
// percent is the share of the entries done plus the running entry's share of its bytes; an
// entry counts as done once, when its bytes are all through. The job's cancel bit turns every
// call into 0x8004E00C. Worker thread (the job's own).
#pragma once

#include "app/render/bgjob.h"
#include "kernel/media/archives/archcommon.h"

// The percent of a job of `entries` entries with `done` finished and the running one at
// `position` of `total` bytes. Totals of 0 are guarded: no entries counts as one, an empty
// entry is all through.
LONG ArchiveProgress_Percent(ULONGLONG entriesDone, ULONGLONG entries, ULONGLONG position, ULONGLONG total);

// A sink over a job (reference count 1; Release frees it). `entries` is the number of entries
// the job hands it.
IKwProgress* ArchiveProgress_Create(BackgroundJob* job, ULONGLONG entries);
// The entries counted done so far.
ULONGLONG ArchiveProgress_EntriesDone(IKwProgress* sink);
