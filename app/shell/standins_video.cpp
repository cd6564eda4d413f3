// Stand-ins of the video subsystem (its device manager) and of
// the optional marketplace host (see standins.h): the least that start-up, the frame's device
// messages and shutdown need.
#include "app/shell/standins.h"

// Every stand-in body sits in a section of its own, so that a check of the program's start-up
// can tell a slot that still points at a stand-in from one that points at the real thing.
#ifndef KW_STANDIN
#define KW_STANDIN __attribute__((section("kw_standins"), noinline))
#endif

namespace {
UINT g_lastDeviceEvent = 0;
}  // namespace

// Replaced by the external video output's device manager.
KW_STANDIN void VideoDrv_Init(HWND, const char*) {}
KW_STANDIN void VideoDrv_Cleanup() {}
KW_STANDIN void VideoDrv_ClearNotify() {}

KW_STANDIN BOOL VideoDrv_IsInterfaceChange(WPARAM event, LPARAM data) {
    // Arrival and removal of a device interface: what a capture or output device does.
    constexpr WPARAM kArrival = 0x8000;
    constexpr WPARAM kRemoved = 0x8004;
    constexpr DWORD kDeviceInterface = 5;
    if ((event != kArrival && event != kRemoved) || !data) return FALSE;
    const auto* header = reinterpret_cast<const DWORD*>(data);  // size, device type, reserved
    if (header[0] < 3 * sizeof(DWORD) || header[1] != kDeviceInterface) return FALSE;
    g_lastDeviceEvent = static_cast<UINT>(event);
    return TRUE;
}

// Replaced by the marketplace component's host.
KW_STANDIN void* Market_CreateHost() {
    return nullptr;  // the marketplace component is not installed
}
KW_STANDIN void Market_LoadComponent(void*) {}
KW_STANDIN void Market_ReleaseHost(void*) {}
KW_STANDIN void Market_WaitAlertsThread(void*) {}
