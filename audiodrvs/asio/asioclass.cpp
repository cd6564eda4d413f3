// The library's export and its driver class: the installed drivers of the machine's registry,
// each probed once (created, initialised, its channels read) and listed as a device when it
// works.
#include <algorithm>
#include <cstring>
#include <new>

#include "audiodrvs/asio/kwasio.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

// Walks the sub keys of software\asio once, while the class object is being made, and turns each
// usable entry into an AsioDevice whose driver is opened and closed as a test. Devices that pass
// stay in devices_, which holds a reference on each until the class is destroyed; enumeration
// works from a copy of that list. BuildDeviceList has to run before the class is handed out, since
// no other method here fills the list. A machine without drivers still gets a class object,
// because S_FALSE counts as success in the export.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace kwasio {

namespace {

// Drivers that are never listed, whatever the registry says.
DEFINE_GUID(kExcluded0, 0x3A68A541, 0x081F, 0x11D1, 0xAE, 0xC5, 0x00, 0x60, 0x97, 0x0A, 0xAB, 0xAB);
DEFINE_GUID(kExcluded1, 0xA91EABA1, 0xCF4C, 0x11D3, 0xB9, 0x6A, 0x00, 0xA0, 0xC9, 0xC7, 0xB6, 0x1A);
DEFINE_GUID(kExcluded2, 0xE3186861, 0x3A74, 0x11D1, 0xAE, 0xF8, 0x00, 0x80, 0xAD, 0x15, 0x32, 0x87);

// Compared by class id, so an excluded driver stays out under any registry key name.
bool Excluded(const CLSID& id) { return id == kExcluded0 || id == kExcluded1 || id == kExcluded2; }

// The buffer is cleared and the query gets one byte less than its size, so the text is terminated
// even if the stored value was not. A missing value, another type, an empty string or text too
// long for the buffer gives false.
bool ReadString(HKEY key, const char* value, char* out, DWORD size) {
    DWORD type = 0, n = size - 1;
    std::memset(out, 0, size);
    return RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &n) == ERROR_SUCCESS &&
           (type == REG_SZ || type == REG_EXPAND_SZ) && out[0];
}

struct InstalledDriver {
    char keyName[260];
    CLSID clsid;
    char path[260];
    char name[260];
};

// The index-th sub key of "software\asio": S_OK with a usable entry, S_FALSE for an entry
// to skip, KWASIO_S_NODRIVERS at the end.
HRESULT ReadInstalledDriver(HKEY root, DWORD index, InstalledDriver* out) {
    *out = InstalledDriver{};
    DWORD n = sizeof out->keyName;
    const LONG e = RegEnumKeyExA(root, index, out->keyName, &n, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) return KWASIO_S_NODRIVERS;
    // An entry that cannot be read, such as one whose name does not fit keyName, is skipped and
    // the scan goes on.
    if (e != ERROR_SUCCESS) return S_FALSE;
    HKEY sub = nullptr;
    if (RegOpenKeyExA(root, out->keyName, 0, KEY_READ, &sub) != ERROR_SUCCESS) return S_FALSE;
    char idText[260];
    const bool haveId = ReadString(sub, "clsid", idText, sizeof idText);
    RegCloseKey(sub);
    if (!haveId) return S_FALSE;
    WCHAR wide[260];
    // CLSIDFromString takes wide text, hence the conversion; the length -1 brings the terminator
    // along.
    if (!MultiByteToWideChar(CP_ACP, 0, idText, -1, wide, 260) || FAILED(CLSIDFromString(wide, &out->clsid)))
        return S_FALSE;
    char classKey[300];
    std::snprintf(classKey, sizeof classKey, "%s\\%s", "clsid", idText);
    HKEY cls = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, classKey, 0, KEY_READ, &cls) != ERROR_SUCCESS) return S_FALSE;
    HKEY server = nullptr;
    bool havePath = false;
    if (RegOpenKeyExA(cls, "InprocServer32", 0, KEY_READ, &server) == ERROR_SUCCESS) {
        havePath = ReadString(server, nullptr, out->path, sizeof out->path);
        RegCloseKey(server);
    }
    // The server path must name an existing file, so an entry whose file is gone is dropped before
    // anything tries to create the driver.
    if (havePath) {
        const DWORD attributes = GetFileAttributesA(out->path);
        havePath = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    if (havePath && !ReadString(cls, "description", out->name, sizeof out->name)) {
        std::memset(out->name, 0, sizeof out->name - 1);  // a bounded copy, padded as strncpy pads
        std::memcpy(out->name, out->keyName, ::strnlen(out->keyName, sizeof out->name - 1));
    }
    RegCloseKey(cls);
    return havePath ? S_OK : S_FALSE;
}

}  // namespace

HRESULT AsioDriverClass::BuildDeviceList() {
    HKEY root = nullptr;
    HRESULT hr = KWASIO_S_NODRIVERS;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\asio", 0, KEY_READ, &root) == ERROR_SUCCESS) {
        // index counts registry entries, not listed devices: with entries 0, 1 and 2 and entry 1
        // excluded, the devices carry the indexes 0 and 2.
        for (DWORD index = 0;; ++index) {
            InstalledDriver d;
            hr = ReadInstalledDriver(root, index, &d);
            if (hr == KWASIO_S_NODRIVERS) break;
            if (hr != S_OK || Excluded(d.clsid)) continue;
            auto* device = new (std::nothrow) AsioDevice(this, int(index), d.clsid, d.path, d.name);
            if (!device) {
                hr = E_OUTOFMEMORY;
                break;
            }
            // This reference becomes the list's own when the probe succeeds and is dropped again
            // when it fails.
            device->AddRef();
            hr = device->Probe();
            if (FAILED(hr)) {
                device->Release();
                if (hr == KWASIO_E_FAULT) break;  // a driver that faults ends the scan
                continue;
            }
            devices_.push_back(device);
        }
        RegCloseKey(root);
    }
    // The loop ends at the last entry, on a failed allocation or on a driver fault. Only the
    // failed allocation fails the build; after a fault the devices found so far still count.
    if (hr == E_OUTOFMEMORY) return hr;
    return devices_.empty() ? S_FALSE : S_OK;
}

AsioDriverClass::~AsioDriverClass() {
    for (AsioDevice* d : devices_) d->Release();
}

HRESULT AsioDriverClass::GetName(char* buffer, DWORD size) {
    if (!buffer || !size) return E_POINTER;
    std::strncpy(buffer, "ASIO Driver Class", size - 1);
    // strncpy writes no terminator when the name fills the space: a size of 5 gives "ASIO" and
    // this zero.
    buffer[size - 1] = 0;
    return S_OK;
}

HRESULT AsioDriverClass::CreatePropertyPage(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IPropertyPage)) return E_NOINTERFACE;
    return AsioPages_CreateClassPage(iid, out);
}

HRESULT AsioDriverClass::EnumDevices(IEnumKWAudioDevice** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<IKWAudioDevice*> items(devices_.begin(), devices_.end());
    return KwComObject_HandOut(new (std::nothrow) ListEnum<IEnumKWAudioDevice, IKWAudioDevice>(IID_IEnumKWAudioDevice, items),
                               IID_IEnumKWAudioDevice, reinterpret_cast<void**>(out));
}

}  // namespace kwasio

EXPORT HRESULT KwAudioDriver_CreateDriverClass(IKWAudioDriverClass** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* made = new (std::nothrow) kwasio::AsioDriverClass();
    if (!made) return E_OUTOFMEMORY;
    // A temporary reference holds the object during the build. QueryInterface adds the caller's
    // own on success, and the Release below then drops the temporary one, or frees the class when
    // a step failed.
    made->AddRef();
    HRESULT hr = made->BuildDeviceList();
    if (SUCCEEDED(hr)) hr = made->QueryInterface(IID_IKWAudioDriverClass, reinterpret_cast<void**>(out));
    made->Release();
    return hr;
}
