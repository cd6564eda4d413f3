// Common-control initialisation. The classes are registered with the system classes when the
// window system starts, so the calls here only validate the request record.
// Not here: the controls themselves (cc_*.cpp). Load: called once or twice per process.
#include "platform/commctrl.h"

extern "C" BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    if (init == nullptr || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
    return TRUE;
}

extern "C" void InitCommonControls() {}
