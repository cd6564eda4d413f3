// The external video output devices: loading the driver libraries (under the driver scan's
// guard and marks, from the program's own folder only), the device records, the selected device
// and its frame path, the device checks and the settings the Video page edits.
#include "app/video/videodrv.h"

#include <sys/stat.h>

#include <cstring>

#include "app/base/appbase.h"
#include "kernel/engine/drivers/driverscan.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/uilook.h"
#include "platform/files.h"
#include "platform/guard.h"
#include "platform/module.h"
#include "platform/text.h"

namespace {

// Finds driver libraries in one folder, turns the devices they offer into records and lends out
// the selected record for frames. Init fills the list, runs the first check and restores the
// selection; a frame then goes through LockSelected, SendFrame and Unlock, with the device opened
// on the first frame that finds it closed. The available, open and disabled flags, the failed and
// hold marks and the use depth decide together whether a frame gets through. The manager's lock
// guards the list and the selection and exists from Init to Cleanup, so functions that enter it
// test lockMade first.
constexpr char kFolderName[] = "Video Hardware Drivers";
constexpr DWORD kUiDevice = 0x4;    // the selected device became unavailable
constexpr DWORD kUiLayout = 0x800;  // the devices were re-checked

// Scope guard, so that a return from inside a locked block, as in VideoDrv_SetFormat, still leaves
// the section. Copying is deleted because a second guard over one entry would leave the section
// twice.
struct Lock {
    explicit Lock(VideoOutputManager* m) : m_(m) { EnterCriticalSection(&m_->lock); }
    ~Lock() { LeaveCriticalSection(&m_->lock); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    VideoOutputManager* m_;
};

// The selected record, or null when the selection is none or gone. Under the lock.
VideoOutputDevice* Selected(VideoOutputManager* m) {
    // The selection is an index, not a pointer, so it is checked against the list's present size
    // at each use; -1 gives null like an index past the end.
    const LONG i = m->selected;
    return i >= 0 && i < LONG(m->devices.size()) ? m->devices[size_t(i)].get() : nullptr;
}
// Takes null, so the result of Selected can go straight in. A device that is not open yet still
// counts as usable, because opening waits for the first frame.
bool Usable(const VideoOutputDevice* d) {
    return d && (d->flags & VDEV_AVAILABLE) && !d->failed;
}

// Closing and opening never nest into each other: each runs only at use depth 0.
void CloseDevice(VideoOutputDevice* d) {
    // The post-increment tests the depth from before this call, so Close runs at depth 0 and a
    // nested entry merely raises and lowers the count. The open bit goes whatever Close answers.
    if (d->useCount++ == 0 && (d->flags & VDEV_OPEN)) {
        d->device->Close();
        d->flags &= ~VDEV_OPEN;
    }
    --d->useCount;
}
void OpenForFrame(VideoOutputDevice* d, const BITMAPINFOHEADER* header) {
    // A hold stops the opening here and nothing else; the use depth guards against an Open inside
    // another Open or Close, as in CloseDevice.
    if (d->useCount++ == 0 && !(d->flags & VDEV_OPEN) && !d->hold) {
        // Three outcomes: S_OK sets the open bit; a negative answer sets failed, which makes
        // Usable refuse the device from then on; a positive answer such as 1 changes nothing, so
        // the next frame tries again.
        const HRESULT hr = d->device->Open(header);
        if (hr == S_OK) {
            d->flags |= VDEV_OPEN;
        } else if (FAILED(hr)) {
            d->failed = 1;
        }
    }
    --d->useCount;
}

// The folder the drivers come from: the program's own, or nothing when it cannot be trusted
// (anyone may write into it).
std::string DriverFolder() {
    // The two test overrides differ in level: this one names the driver folder itself, the next
    // one names the base folder, to which the folder name is still added.
    std::string folder = VideoDrv_FolderForTests();
    if (folder.empty()) {
        folder = kwdrv::DriverBaseFolderForTests();
        if (folder.empty()) {
            char path[MAX_PATH];
            if (!KwGetModulePath(nullptr, path, sizeof path)) return {};
            folder = path;
        }
        if (folder.back() != '/') folder += '/';
        folder += kFolderName;
    }
    if (folder.back() != '/') folder += '/';
    return folder;
}
// A path that stat cannot read counts as writable, so LoadDrivers refuses it. The others-write bit
// decides: mode 0777 is refused, 0775 passes. LoadDrivers asks for the folder and again for each
// file.
bool WorldWritable(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IWOTH) != 0;
}

// A driver's name: at most `chars` wide characters, terminated or not, to at most 259 bytes.
void ConvertName(const WCHAR* wide, int chars, char* out) {
    // The count stops at the first null or at `chars`, so a name that fills the whole buffer
    // without a terminator is not read past its end.
    int n = 0;
    while (n < chars && wide[n]) ++n;
    out[0] = 0;
    if (n == 0) return;
    char converted[kVideoDeviceNameChars * 4];
    int bytes = WideCharToMultiByte(CP_ACP, 0, wide, n, converted, int(sizeof converted), nullptr, nullptr);
    if (bytes <= 0) return;
    // Cuts a long name without splitting a UTF-8 character. If a three-byte character sits at
    // bytes 258 to 260, the cut at 259 lands on a continuation byte and steps back to 258; 258
    // bytes are copied and the terminator takes the lead byte's place.
    if (bytes > kVideoDeviceNameChars - 1) {
        bytes = kVideoDeviceNameChars - 1;
        while (bytes > 0 && (static_cast<unsigned char>(converted[bytes]) & 0xC0) == 0x80) --bytes;  // whole characters
    }
    std::memcpy(out, converted, size_t(bytes));
    out[bytes] = 0;
}

// LoadDrivers calls none of these until all four are found; a library that lacks one is unloaded.
struct Exports {
    KwVideoDriverResetLangIdFn resetLang;
    KwVideoDriverGetDeviceCountFn count;
    KwVideoDriverQueryDeviceInfoFn query;
    KwVideoDriverCreateInstanceFn create;
};

// What one library gives, asked under the guard: a library that faults gives nothing usable.
struct EnumerateCall {
    Exports exports;
    LCID language;
    WCHAR* name;  // kVideoDeviceNameChars, exactly: a driver that writes past it is caught
    // Lives in LoadDrivers, outside the guarded call, so the caller can still reach the records
    // made before a fault and let go of them.
    std::vector<std::unique_ptr<VideoOutputDevice>>* made;
};
// Asks by index: query first, then create, and a record is kept when both succeed. A failing index
// is passed over and the ones after it are still asked; a count of zero or less makes nothing.
void EnumerateGuarded(void* p) {
    auto* c = static_cast<EnumerateCall*>(p);
    c->exports.resetLang(c->language);
    const int count = c->exports.count();
    for (int i = 0; i < count; ++i) {
        GUID iid{}, clsid{};
        int flags = 0;
        // Cleared for each index, so a driver that writes no name gives an empty one and not the
        // name of the device before it.
        std::memset(c->name, 0, sizeof(WCHAR) * kVideoDeviceNameChars);
        if (FAILED(c->exports.query(&iid, &clsid, &flags, c->name, kVideoDeviceNameChars, i))) continue;
        auto record = std::make_unique<VideoOutputDevice>();
        // Zero is the state the frame path starts from: closed, not held, not failed, use depth 0.
        // The available bit is also clear until VideoDrv_CheckDevices has run.
        std::memset(record.get(), 0, sizeof(VideoOutputDevice));
        ConvertName(c->name, kVideoDeviceNameChars, record->name);
        // Two bits are taken from the driver. The mask keeps its value from setting the program's
        // own state bits, such as open or available: 0x303 becomes 0x3.
        record->flags = DWORD(flags) & (VDEV_CHECKPRESENCE | VDEV_FLAG1);
        record->classId = clsid;
        record->format.size = sizeof(KwVideoOutInfo);
        void* object = nullptr;
        // The interface id from the query goes back to the same library. The answer is cast
        // without a QueryInterface, so it must already point to an IKwVideoOutDevice; Cleanup
        // releases the reference it came with.
        if (FAILED(c->exports.create(&object, &iid, i)) || !object) continue;
        record->device = static_cast<IKwVideoOutDevice*>(object);
        c->made->push_back(std::move(record));
    }
}

void LoadDrivers(VideoOutputManager* m) {
    const std::string folder = DriverFolder();
    if (folder.empty() || WorldWritable(folder)) return;
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA((folder + "*.so").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> files;
    do {
        files.emplace_back(found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    // Sorted so that the record order, and with it the device that wins when two share a class id,
    // does not hang on the order the directory lists its files in.
    std::sort(files.begin(), files.end());

    kwdrv::DriverMarks marks;
    std::unique_ptr<WCHAR[]> name(new WCHAR[kVideoDeviceNameChars]);
    for (const std::string& file : files) {
        const std::string path = folder + file, mark = std::string(kFolderName) + "/" + file;
        if (WorldWritable(path)) continue;
        const LONG stamp = kwdrv::DriverFileStamp(path);
        // A stamp of 0 is not compared, because 0 is also the value of a cleared mark.
        if (stamp && marks.Get(mark) == stamp) continue;  // faulted before, unchanged since
        // The mark is set before any of the library's code runs and cleared once loading and
        // enumeration have come through. A fault in either leaves it standing, and the file is
        // then skipped until its stamp changes.
        marks.Set(mark, stamp);
        kwdrv::DriverLoadCall load{path.c_str(), nullptr};
        PlatformFaultInfo fault{};
        if (!PlatformGuardedCall(kwdrv::DriverLoadGuarded, &load, &fault)) continue;
        // No library but no fault either: the mark is cleared so that the file is tried again at
        // the next scan.
        if (!load.library) {
            marks.Set(mark, 0);
            continue;
        }
        HMODULE library = load.library;
        Exports e{ProcAddressAs<KwVideoDriverResetLangIdFn>(GetProcAddress(library, "KwVideoDriver_ResetLangID")),
                  ProcAddressAs<KwVideoDriverGetDeviceCountFn>(GetProcAddress(library, "KwVideoDriver_GetDeviceCount")),
                  ProcAddressAs<KwVideoDriverQueryDeviceInfoFn>(GetProcAddress(library, "KwVideoDriver_QueryDeviceInfo")),
                  ProcAddressAs<KwVideoDriverCreateInstanceFn>(GetProcAddress(library, "KwVideoDriver_CreateInstance"))};
        if (!e.resetLang || !e.count || !e.query || !e.create) {
            marks.Set(mark, 0);
            FreeLibrary(library);
            continue;
        }
        std::vector<std::unique_ptr<VideoOutputDevice>> made;
        EnumerateCall call{e, m->language ? m->language : 1033, name.get(), &made};
        if (!PlatformGuardedCall(EnumerateGuarded, &call, &fault)) {
            // Its state is unknown after a fault: the library stays loaded, its mark stays, and
            // nothing it made is touched again.
            for (auto& r : made) r.release();
            continue;
        }
        marks.Set(mark, 0);
        // With no device made, nothing points into the library and it can go. Otherwise it has to
        // stay loaded, since the code of the device objects lives in it.
        if (made.empty()) {
            FreeLibrary(library);
            continue;
        }
        for (auto& r : made) m->devices.push_back(std::move(r));
    }
}

}  // namespace

VideoOutputManager* VideoDrv_Manager() {
    static VideoOutputManager manager;
    return &manager;
}

std::string& VideoDrv_FolderForTests() {
    static std::string folder;
    return folder;
}

HRESULT VideoDrv_Init(VideoOutputManager* m, HWND window, const char* selectedClassId) {
    // A second Init first closes and releases what the earlier one made, so the section is not
    // initialised twice.
    if (m->lockMade) VideoDrv_Cleanup(m);
    InitializeCriticalSection(&m->lock);
    m->lockMade = true;
    m->devices.clear();
    m->selected = -1;
    m->outputSize = SIZE{};
    m->outputAspect = 0;
    LoadDrivers(m);
    m->window = window;
    // Has to follow the loading and come before any frame: this is where the available bit is set,
    // even for devices whose presence is not asked. Selecting comes last because it searches the
    // loaded list.
    VideoDrv_CheckDevices(m);
    GUID id{};
    if (selectedClassId && *selectedClassId == '{') ++selectedClassId;  // the preferences keep it braced
    if (selectedClassId && SUCCEEDED(KwGuidFromString(selectedClassId, &id))) VideoDrv_SelectDevice(m, &id);
    return S_OK;
}

void VideoDrv_Cleanup(VideoOutputManager* m) {
    if (!m->lockMade) return;
    {
        Lock lock(m);
        // Backwards, so that pop_back drops each record right after its device is released.
        for (size_t i = m->devices.size(); i-- > 0;) {
            VideoOutputDevice* d = m->devices[i].get();
            if ((d->flags & VDEV_OPEN) && d->useCount == 0) CloseDevice(d);
            if (d->device) d->device->Release();
            m->devices.pop_back();
        }
    }
    // Outside the block above on purpose: the guard must have left the section before it is
    // deleted.
    DeleteCriticalSection(&m->lock);
    m->lockMade = false;
    m->window = nullptr;
    m->selected = -1;
}

LONG VideoDrv_CountDevices(VideoOutputManager* m) {
    if (!m->lockMade) return 0;
    Lock lock(m);
    return LONG(m->devices.size());
}

VideoOutputDevice* VideoDrv_GetDevice(VideoOutputManager* m, LONG index) {
    if (!m->lockMade) return nullptr;
    Lock lock(m);
    return index >= 0 && index < LONG(m->devices.size()) ? m->devices[size_t(index)].get() : nullptr;
}

LONG VideoDrv_GetDeviceName(const VideoOutputDevice* d, char* buffer, LONG size) {
    if (!d || !buffer || size <= 0) return -1;
    const LONG n = LONG(strnlen(d->name, kVideoDeviceNameChars - 1));
    // Keeps one byte for the terminator. A 10-character name in a buffer of 8 copies 7 characters
    // and answers 8.
    const LONG copied = n < size - 1 ? n : size - 1;
    std::memcpy(buffer, d->name, size_t(copied));
    buffer[copied] = 0;
    return copied + 1;
}

void VideoDrv_GetDeviceGuid(const VideoOutputDevice* d, GUID* out) {
    if (d && out) *out = d->classId;
}

LONG VideoDrv_GetDeviceId(const VideoOutputDevice* d, DWORD* out) {
    if (!d) return -1;
    if (out) *out = d->flags;
    return 0;
}

IKwVideoOutDevice* VideoDrv_GetDeviceObject(const VideoOutputDevice* d) {
    return d ? d->device : nullptr;
}

LONG VideoDrv_SelectDevice(VideoOutputManager* m, const GUID* classId) {
    if (!m->lockMade) return 1;
    Lock lock(m);
    // Runs even when the same device is chosen again; it is closed here and opened by the next
    // frame.
    if (VideoOutputDevice* previous = Selected(m); Usable(previous) && (previous->flags & VDEV_OPEN))
        if (previous->useCount == 0) CloseDevice(previous);
    m->selected = -1;
    for (size_t i = 0; classId && i < m->devices.size(); ++i)
        if (IsEqualGUID(m->devices[i]->classId, *classId)) {
            m->selected = LONG(i);
            break;
        }
    return 1;
}

VideoOutputDevice* VideoDrv_LockSelected(VideoOutputManager* m, BOOL* unavailable) {
    if (unavailable) *unavailable = FALSE;
    if (m->lockMade) {
        // Entered without the scope guard because the section must stay held after the return. The
        // same thread has to leave it through VideoDrv_Unlock.
        EnterCriticalSection(&m->lock);
        VideoOutputDevice* d = Selected(m);
        if (Usable(d)) return d;
        LeaveCriticalSection(&m->lock);
    }
    if (unavailable) {
        *unavailable = TRUE;
    } else {
        UiDirty_Or(kUiDevice);
    }
    return nullptr;
}

void VideoDrv_Unlock(VideoOutputManager* m, VideoOutputDevice* record) {
    // Null means that LockSelected has already left the section, so callers may pass on its answer
    // unchecked.
    if (record) LeaveCriticalSection(&m->lock);
}

LONG VideoDrv_SendFrame(VideoOutputDevice* d, const BITMAPINFOHEADER* header, double pixelAspect, BOOL,
                        const void* bits, LONG stride, BOOL flag) {
    if (!d || !d->device || (d->flags & VDEV_DISABLED) || !(d->flags & VDEV_AVAILABLE)) return VIDEODRV_E_UNAVAILABLE;
    OpenForFrame(d, header);
    // Still closed after the attempt: on hold, refused for this format, or failed.
    if (!(d->flags & VDEV_OPEN)) return 1;
    const HRESULT hr = d->device->DrawFrame(header, bits, stride, pixelAspect, flag != 0);
    return hr == 1 ? 1 : 0;
}

LONG VideoDrv_SetFormat(VideoOutputManager* m, const SIZE* size, double pixelAspect) {
    // Size and aspect are kept even when no device can take them. A null size keeps the earlier
    // one, which is then what the device is given.
    if (size) m->outputSize = *size;
    m->outputAspect = pixelAspect;
    if (m->lockMade) {
        Lock lock(m);
        if (VideoOutputDevice* d = Selected(m); Usable(d)) {
            const HRESULT hr = d->device->SetFrameFormat(&m->outputSize, pixelAspect);
            if (hr != S_OK && d->useCount == 0) CloseDevice(d);
            return LONG(hr);
        }
    }
    UiDirty_Or(kUiDevice);
    return 1;
}

void VideoDrv_SetOutputActive(VideoOutputManager* m, BOOL hold) {
    if (!m->lockMade) {
        if (hold) UiDirty_Or(kUiDevice);
        return;
    }
    Lock lock(m);
    VideoOutputDevice* d = Selected(m);
    if (!hold) {
        // Releasing the hold also lets a device that failed to open be tried again.
        if (d) {
            d->hold = 0;
            d->failed = 0;
        }
        return;
    }
    if (Usable(d)) {
        // Stops later opening only. A device that is already open goes on taking frames until
        // something closes it.
        d->hold = 1;
    } else {
        UiDirty_Or(kUiDevice);
    }
}

LONG VideoDrv_CloseSelected(VideoOutputManager* m) {
    if (m->lockMade) {
        Lock lock(m);
        VideoOutputDevice* d = Selected(m);
        if (Usable(d)) {
            if ((d->flags & VDEV_OPEN) && d->useCount == 0) CloseDevice(d);
            return 0;
        }
    }
    UiDirty_Or(kUiDevice);
    return 0;
}

LONG VideoDrv_CheckDevices(VideoOutputManager* m) {
    if (!m->lockMade) return 1;
    HCURSOR previous = SetCursor(KwGetUICursor(32514));
    {
        Lock lock(m);
        // A device without the presence flag is not asked, is not closed and keeps its failed
        // mark.
        for (size_t i = m->devices.size(); i-- > 0;) {
            VideoOutputDevice* d = m->devices[i].get();
            if (d->flags & VDEV_CHECKPRESENCE) {
                if ((d->flags & VDEV_OPEN) && d->useCount == 0) CloseDevice(d);
                if (d->device->CheckHardware() == S_OK) {
                    d->flags |= VDEV_AVAILABLE;
                } else {
                    d->flags &= ~VDEV_AVAILABLE;
                }
                d->failed = 0;
            } else {
                d->flags |= VDEV_AVAILABLE;
            }
        }
        ++m->checks;
    }
    SetCursor(previous);
    UiDirty_Or(kUiLayout);
    return 1;
}

const KwVideoOutInfo* VideoDrv_GetDeviceFormat(VideoOutputDevice* d) {
    if (!d || !d->device || d->failed) return nullptr;
    // The block belongs to the record and is rewritten by each call, so a caller that needs it
    // after unlocking must copy it first.
    std::memset(&d->format, 0, sizeof d->format);
    d->format.size = sizeof(KwVideoOutInfo);
    int size = 0;
    if (FAILED(d->device->GetOutputInfo(&d->format, &size))) return nullptr;
    return &d->format;
}

LONG VideoDrv_HasSettings(const VideoOutputDevice* d) {
    return d && d->device ? d->device->GetPageCount() : 0;
}

HRESULT VideoDrv_ShowDeviceSettings(const VideoOutputDevice* d, LONG index, IPropertyPage** out) {
    if (!d || !d->device) return E_NOINTERFACE;
    return d->device->GetPropertyPageLcid(index, out, VideoDrv_Manager()->language);
}

HRESULT VideoDrv_GetDeviceSettings(const VideoOutputDevice* d, void** block) {
    if (!d || !d->device) return E_NOINTERFACE;
    if (!block) return E_POINTER;
    // The old block is freed here, so *block must be null or come from CoTaskMemAlloc. A device
    // that reports size 0 still gets a one-byte block. If the device then fails to fill it, the
    // new block stays with the caller to free.
    if (*block) CoTaskMemFree(*block);
    *block = nullptr;
    const LONG size = d->device->GetSettingsSize();
    void* fresh = CoTaskMemAlloc(SIZE_T(size > 0 ? size : 1));
    if (!fresh) return E_OUTOFMEMORY;
    std::memset(fresh, 0, SIZE_T(size > 0 ? size : 1));
    *block = fresh;
    return d->device->GetSettings(block);
}

HRESULT VideoDrv_SetDeviceSettings(const VideoOutputDevice* d, const void* block) {
    if (!d || !d->device) return E_NOINTERFACE;
    if (!block) return E_POINTER;
    return d->device->SetSettings(block);
}

HRESULT VideoDrv_ResetDeviceSettings(const VideoOutputDevice* d) {
    if (!d || !d->device) return E_NOINTERFACE;
    d->device->ResetSettings();
    return S_OK;
}

BOOL VideoDrv_IsFailed(const VideoOutputDevice* d) {
    return d && d->failed ? TRUE : FALSE;
}

void VideoDrv_ClearFailed(VideoOutputDevice* d) {
    if (d) d->failed = 0;
}

LONG VideoDrv_GetLatency(const VideoOutputDevice* d) {
    if (!d || !d->device) return 0;
    int delay = 0, maximum = 0;
    return SUCCEEDED(d->device->GetOutputDelay(&delay, &maximum)) ? delay : 0;
}

BOOL VideoDrv_DeviceFlag1(const VideoOutputDevice* d) {
    return d && (d->flags & VDEV_FLAG1) ? TRUE : FALSE;
}

BOOL VideoDrv_IsInterfaceChange(WPARAM event, LPARAM data) {
    if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || !data) return FALSE;
    const auto* header = reinterpret_cast<const DWORD*>(data);  // size, device type, reserved
    // The stated size must cover the three leading words, 12 bytes, before the type word is
    // believed.
    return header[0] >= 3 * sizeof(DWORD) && header[1] == DBT_DEVTYP_DEVICEINTERFACE ? TRUE : FALSE;
}

void VideoDrv_ClearNotify(VideoOutputManager*) {}

LONGLONG VideoDrv_LatencyFrame(LONGLONG frame, LONG latency, BOOL loopOn, LONGLONG loopStart, LONGLONG loopLength,
                               double rate) {
    // At 25 frames a second a loop from 10,000,000 lasting 20,000,000 covers frames 25 to 75.
    // Frame 73 with latency 5 gives 78, which wraps to 25 + 53 % 50 = 28.
    frame += latency;
    if (!loopOn || !(rate > 0)) return frame;
    // The small addend keeps a product that falls just short of a whole frame from being cut to
    // the frame before.
    const LONGLONG end = LONGLONG(double(loopStart + loopLength) * 1e-7 * rate + 0.00001);
    const LONGLONG start = LONGLONG(double(loopStart) * 1e-7 * rate + 0.00001);
    // A loop shorter than one frame gives end equal to start; leaving here also avoids a division
    // by zero below.
    if (end <= 0 || frame < end || end <= start) return frame;
    return start + (frame - start) % (end - start);
}
