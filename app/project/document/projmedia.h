// The current project's media files as the application sees them: whether they may be closed
// (so that other programs can open them), closing them, handing the selected tracks' files
// to external editors, relinking the tracks of one media to another, re-checking the files on
// disk, and resolving the media a project read left offline (asking the user where they are).
// UI thread.
#pragma once

#include "app/project/model/modeltypes.h"

// 0 while long media operations hold the files open (MediaBusyCount), within 5,000 ms of the
// frame's last activity, or while the transport plays, records, monitors or previews; else 1.
LONG Project_CanReleaseMedia(tKWPROJECT* project);
// The same, and the background worker idle.
LONG Project_CanReleaseMediaNow(tKWPROJECT* project);
// Drops the unused media of the process-wide pool and closes the files of all others.
HRESULT Project_ReleaseMediaFiles(tKWPROJECT* project);
// For every selected track with media: editor 1 opens the file in the external audio editor,
// 2 to 4 with the first to third configured program. The last result; E_INVALIDARG for
// another editor number.
HRESULT Project_EditSelectedTrackMedia(tKWPROJECT* project, LONG editor);
// Every track that used `oldMedia` is given `newMedia` (keeping its type; the two values go
// to the track's media assignment), and a project video of `oldMedia` becomes the video
// stream of the same index of `newMedia`. The last track result.
HRESULT Project_RelinkMedia(tKWPROJECT* project, tKWMEDIA* oldMedia, tKWMEDIA* newMedia, LONG_PTR value1,
                            LONG_PTR value2);
// Opens again what is offline in the process-wide pool; when that fails for any file the
// project's missing media are resolved (problems shown as operation 4); then proxies, the
// change bits and the events of changed media.
HRESULT Project_CheckMediaChanged(tKWPROJECT* project);
// Each offline media of the project's pool not handled before: a missing file is looked for
// where an earlier answer moved another one (asking, string 1162, unless the user said yes to
// all), else the missing-media dialog asks; a file that failed otherwise shows the media
// error dialog. 0x8004E00C when the user cancelled (the error details are then cleared).
// `list` is the load job's list of missing sound sets; none are kept yet.
HRESULT Project_ResolveMissingMedia(tKWPROJECT* project, tKWLIST* list);
