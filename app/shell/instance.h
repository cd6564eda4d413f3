// Start-ups of the program by one user: every start runs as an instance of its own. Start-ups
// are serialised (a later one waits up to ten seconds for an earlier one to reach its main
// loop, then starts anyway), and each start learns whether another instance already runs. Both
// are whole-file locks in the user's runtime folder, released by the system when a process
// ends however it ends.
#pragma once

#include <string>

#include "platform/window.h"

// The folder of the locks: $XDG_RUNTIME_DIR/trel40, else /tmp/trel40-<uid> (made with mode
// 0700; a folder owned by another user or open to others is refused).
std::string App_InstanceFolder();
// Waits (at most ten seconds) until no other start-up runs, then notes whether another
// instance runs and counts this one among the running ones. The result of the wait decides
// nothing: a start that waited in vain goes on.
void App_BeginStartup();
// Lets the next start-up go on.
void App_EndStartup();
// True when another instance was running when this one began its start-up.
BOOL App_IsAnotherInstanceRunning();
// Forgets this process's locks (this instance no longer counts as running).
void App_ReleaseInstanceLock();
