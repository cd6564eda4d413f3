// The external video output devices: the driver libraries of the "Video Hardware Drivers" folder
// beside the program, one record per device they offer, the device the user selected, opening it
// when frames are to be shown on it, closing it when no longer used, and its settings for the
// Video preferences page. One manager per process (VideoDrv_Manager), made at start-up after the
// frame window and cleaned up first at shutdown. The preview's render thread, the render pipeline
// and the UI thread meet here: every access to the device records goes through the manager's lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/video/videodrvifc.h"
#include "platform/sync.h"
#include "platform/window.h"

// VideoOutputDevice::flags
constexpr DWORD VDEV_CHECKPRESENCE = 0x1;  // the device's presence must be checked
constexpr DWORD VDEV_FLAG1 = 0x2;          // takes frames not in its own format (recompresses)
constexpr DWORD VDEV_OPEN = 0x100;
constexpr DWORD VDEV_AVAILABLE = 0x200;
constexpr DWORD VDEV_DISABLED = 0x400;  // frames are refused

constexpr int kVideoDeviceNameChars = 260;
// What the frame path answers for a device that cannot take frames.
constexpr HRESULT VIDEODRV_E_UNAVAILABLE = HRESULT(0x8004E015);

struct VideoOutputDevice {
    DWORD flags;
    char name[kVideoDeviceNameChars];  // always terminated
    GUID classId;                      // the selection key the preferences store
    IKwVideoOutDevice* device;         // one reference
    KwVideoOutInfo format;             // size word 72, then what the device fills in
    LONG hold;                         // while non-zero the device is not opened for frames
    LONG failed;                       // opening failed: busy until the hold is released
    LONG useCount;                     // depth of open and close calls in progress
};

struct VideoOutputManager {
    std::vector<std::unique_ptr<VideoOutputDevice>> devices;  // changed only by Init and Cleanup
    CRITICAL_SECTION lock;
    bool lockMade = false;
    HWND window = nullptr;  // the notification window (the frame)
    LONG selected = -1;
    SIZE outputSize{};
    double outputAspect = 0;
    LCID language = 0;  // the program's language, given to the drivers (0: 1033)
    LONG checks = 0;    // device checks run so far (the views and tests read it)
};

// The process's manager.
VideoOutputManager* VideoDrv_Manager();

// Clears the manager, loads the drivers, checks the devices and selects the device whose class
// id the text gives (null or unparsable: none). S_OK.
HRESULT VideoDrv_Init(VideoOutputManager* manager, HWND window, const char* selectedClassId);
// Closes and releases every device and clears the manager; the driver libraries stay loaded.
void VideoDrv_Cleanup(VideoOutputManager* manager);

// --- the device list (UI thread; records stay valid from Init to Cleanup) ---
LONG VideoDrv_CountDevices(VideoOutputManager* manager);
VideoOutputDevice* VideoDrv_GetDevice(VideoOutputManager* manager, LONG index);
// Characters copied including the terminator (at most size, always terminated); -1 without a
// record or buffer.
LONG VideoDrv_GetDeviceName(const VideoOutputDevice* record, char* buffer, LONG size);
void VideoDrv_GetDeviceGuid(const VideoOutputDevice* record, GUID* out);
// Copies the flags word; -1 without a record.
LONG VideoDrv_GetDeviceId(const VideoOutputDevice* record, DWORD* out);
IKwVideoOutDevice* VideoDrv_GetDeviceObject(const VideoOutputDevice* record);

// --- the selected device ---
// Closes the previously selected device when it is open and unused, then selects the first
// device with that class id (none: -1). 1.
LONG VideoDrv_SelectDevice(VideoOutputManager* manager, const GUID* classId);
// The selected device with the manager's lock held, when it is available and not failed; else
// null, the lock released and the unavailability reported through `unavailable` or, without
// it, by UI change bit 4. Any thread.
VideoOutputDevice* VideoDrv_LockSelected(VideoOutputManager* manager, BOOL* unavailable);
void VideoDrv_Unlock(VideoOutputManager* manager, VideoOutputDevice* record);
// Opens the device for this header when needed and shows the frame: 0 shown, 1 not shown (the
// device could not be opened for this format or is on hold), VIDEODRV_E_UNAVAILABLE without a
// record or for a disabled or unavailable device. With the lock held (VideoDrv_LockSelected).
LONG VideoDrv_SendFrame(VideoOutputDevice* record, const BITMAPINFOHEADER* header, double pixelAspect,
                        BOOL deviceFormat, const void* bits, LONG stride, BOOL flag);
// Gives the selected device the project's frame size and pixel aspect; a device that answers
// non-zero is closed (and reopened at the next frame). Without a usable device: UI bit 4, 1.
LONG VideoDrv_SetFormat(VideoOutputManager* manager, const SIZE* size, double pixelAspect);
// Holds the selected device (not opened for frames) or releases it, which also clears its
// failed mark.
void VideoDrv_SetOutputActive(VideoOutputManager* manager, BOOL hold);
// Closes the selected device when it is open and unused; else UI bit 4. 0.
LONG VideoDrv_CloseSelected(VideoOutputManager* manager);
// Asks every device that must be checked whether it is present (closing it first when open and
// unused), clears its failed mark, marks the others available; then UI bit 0x800. 1.
LONG VideoDrv_CheckDevices(VideoOutputManager* manager);

// --- one device ---
// The record's format block as the device fills it, or null when it failed or cannot say.
const KwVideoOutInfo* VideoDrv_GetDeviceFormat(VideoOutputDevice* record);
LONG VideoDrv_HasSettings(const VideoOutputDevice* record);
HRESULT VideoDrv_ShowDeviceSettings(const VideoOutputDevice* record, LONG index, IPropertyPage** out);
// Frees *block, allocates a zero-filled block of the device's settings size (CoTaskMemAlloc) and
// lets the device fill it.
HRESULT VideoDrv_GetDeviceSettings(const VideoOutputDevice* record, void** block);
HRESULT VideoDrv_SetDeviceSettings(const VideoOutputDevice* record, const void* block);
HRESULT VideoDrv_ResetDeviceSettings(const VideoOutputDevice* record);
BOOL VideoDrv_IsFailed(const VideoOutputDevice* record);
void VideoDrv_ClearFailed(VideoOutputDevice* record);
// The device's latency in frames (0 when it cannot say).
LONG VideoDrv_GetLatency(const VideoOutputDevice* record);
BOOL VideoDrv_DeviceFlag1(const VideoOutputDevice* record);

// --- device notifications ---
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;
// Whether a WM_DEVICECHANGE is the arrival or removal of a device interface.
BOOL VideoDrv_IsInterfaceChange(WPARAM event, LPARAM data);
// Nothing registers device notifications on this system; kept for the frame's teardown.
void VideoDrv_ClearNotify(VideoOutputManager* manager);

// The frame a held device is sent while playing: its latency added, then wrapped into the loop
// [start, end) (frames at the rate) when the loop is on and the frame lies past its end.
LONGLONG VideoDrv_LatencyFrame(LONGLONG frame, LONG latency, BOOL loopOn, LONGLONG loopStart, LONGLONG loopLength,
                               double rate);

// The folder the drivers are loaded from in place of the program's, for tests (empty: the
// program's own "Video Hardware Drivers").
std::string& VideoDrv_FolderForTests();
