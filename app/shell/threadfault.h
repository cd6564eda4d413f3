// Faults that a worker thread of the program catches in its own guard (the "VideoCache" thread's
// reads): reported as any crash is, and then, instead of the process ending on the spot, the
// frame is asked to close as at the session's end, which first keeps the unsaved project as an
// autosave the next start offers.
#pragma once

struct KWFAULTRECORD;

// Called on the faulting thread after its guard caught the fault (never inside the signal
// handler). The report goes to the crash reports folder and the error output; with setting
// 10040 "Pass on exceptions" on, the fault's own signal is raised again with its default action.
void App_OnGuardedThreadFault(const KWFAULTRECORD* fault, const char* threadName);
