// Stand-ins of the video subsystem (its render pipeline and cache, the device manager) and of
// the optional marketplace host (see standins.h): the least that start-up, the frame's device
// messages and shutdown need.
#include "app/shell/standins.h"

namespace {
UINT g_lastDeviceEvent = 0;
}  // namespace

void VideoRender_Init() {}
void VideoRender_Cleanup() {}
void VideoCache_Start() {}
void VideoCache_Stop() {}
void VideoDrv_Init(HWND, const char*) {}
void VideoDrv_Cleanup() {}
void VideoDrv_ClearNotify() {}

BOOL VideoDrv_IsInterfaceChange(WPARAM event, LPARAM data) {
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

void* Market_CreateHost() {
    return nullptr;  // the marketplace component is not installed
}
void Market_LoadComponent(void*) {}
void Market_ReleaseHost(void*) {}
void Market_WaitAlertsThread(void*) {}
