// One instance per user: a lock file in the user's runtime folder tells a start whether the
// program already runs; a later start hands its arguments to the running one over a socket
// beside the lock (only the user can reach the folder) and exits. The running instance
// takes them on its UI thread as a WM_COPYDATA sent to its frame (arguments separated by
// zero bytes) and runs them as its own command line.
#pragma once

#include <string>
#include <vector>

#include "platform/window.h"

// The folder of the lock and the socket: $XDG_RUNTIME_DIR/trel40, else /tmp/trel40-<uid>
// (made with mode 0700; a folder owned by another user or open to others is refused).
std::string App_InstanceFolder();
// Takes the lock. When another instance holds it, hands `args` to it: 1 when it took them
// (this start then ends), 0 when this start goes on (it is the only one, or the running one
// did not answer within ten seconds; App_IsAnotherInstanceRunning then says so).
int App_HandOffToRunningInstance(const std::vector<std::string>& args);
BOOL App_IsAnotherInstanceRunning();
// The running instance's side: accepts hand-offs for `frame` until stopped; frees the lock.
void App_StartInstanceListener(HWND frame);
void App_StopInstanceListener();
void App_ReleaseInstanceLock();
// The frame's WM_COPYDATA handler of a hand-off: runs the arguments; TRUE when it was one.
BOOL App_OnHandOff(HWND frame, const COPYDATASTRUCT* data);
constexpr ULONG_PTR kHandOffTag = 0x54524C41;  // "TRLA"
