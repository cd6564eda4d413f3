// Small operations that live with the media explorer but serve the whole program: the notice
// that the program wrote a file, the project tempo in beats a minute, the track kind a loop
// record calls for, and the resolution of shortcuts (*.lnk).
#pragma once

#include "kernel/explorer/explorer.h"
#include "platform/windows.h"

struct KwTrel_TempoMap;
struct tKWLOOPINFO;

// Announces a written file to the explorer window: only on the UI thread, only while the pane
// and its window exist and setting 10243 is on; a network path (two backslashes and a server)
// only with setting 10255 too.
void MediaExplorer_NotifyFileChanged(const char* path);
// The tempo at a tick in beats a minute, to 0.001 (0 for a tempo of 0).
double MediaExplorer_TempoBpmAt(const KwTrel_TempoMap* map, LONGLONG position);
// 1 one-shot, 2 beat-mapped, 0 loop.
LONG MediaExplorer_LoopTrackKind(const tKWLOOPINFO* info);
// Copies the path into `out` (260 characters); a shortcut (".lnk" in any case) is replaced by
// its target when it resolves: 1 then, else 0 with the shortcut's own path.
LONG MediaExplorer_ResolveShortcut(const char* path, char* out);
