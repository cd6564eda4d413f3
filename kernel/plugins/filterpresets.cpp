// Filter presets in the current user's registry: one key per plug-in class under the kind's
// base key, one value per preset (the saved state inline, or the path of a preset file in the
// user's preset folder when the state is larger than 256 bytes). Preset files are read and
// deleted only inside the preset folders. UI thread.
#include "kernel/plugins/filterpresets.h"

#include <cstring>
#include <string>
#include <vector>

#include "kernel/foundation/paths.h"
#include "kernel/plugins/presetfiles.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace {

constexpr DWORD kInlineMax = 256;
// The largest preset file read back: far beyond any plug-in's settings.
constexpr ULONGLONG kPresetFileCap = 16u << 20;

const char* BaseKey(int kind) {
    return kind == 0 ? "Software\\DirectShow\\Presets\\" : "Software\\DXTransform\\Presets\\";
}

// The class key of the filter's class; 1 when it is missing (and not to be created).
HRESULT OpenClassKey(IPersistStream* filter, int kind, bool create, HKEY* key, char* clsidText = nullptr) {
    CLSID clsid = GUID_NULL;
    if (FAILED(filter->GetClassID(&clsid))) return E_FAIL;
    char text[CHARS_IN_GUID];
    PlatformGuidToStringA(clsid, text, CHARS_IN_GUID);
    if (clsidText) std::memcpy(clsidText, text, CHARS_IN_GUID);
    const std::string name = std::string(BaseKey(kind)) + text;
    const LONG r = create ? RegCreateKeyExA(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                            key, nullptr)
                          : RegOpenKeyExA(HKEY_CURRENT_USER, name.c_str(), 0, KEY_ALL_ACCESS, key);
    return r == ERROR_SUCCESS ? S_OK : 1;
}

// The folders a preset file named by the registry may lie in: the chosen one and the user's
// default one.
std::vector<std::string> PresetFolders(int kind) {
    std::vector<std::string> folders{KwPresets_UserFolder(false)};
    char chosen[1024];
    if (KwDSFilter_GetDefaultSavePath(chosen, sizeof chosen, kind) == 0) folders.emplace_back(chosen);
    return folders;
}

}  // namespace

HRESULT KwDSFilter_SetDefaultSavePath(const char* folder, int kind) {
    return KwPresets_SetLocation(BaseKey(kind), folder);
}

HRESULT KwDSFilter_GetDefaultSavePath(char* buffer, DWORD size, int kind) {
    return KwPresets_GetLocation(BaseKey(kind), buffer, size);
}

HRESULT KwDSFilter_GetPresetCount(IPersistStream* filter, DWORD* count, int kind) {
    if (!filter) return E_POINTER;
    if (count) *count = 0;
    HKEY key = nullptr;
    const HRESULT hr = OpenClassKey(filter, kind, false, &key);
    if (hr != S_OK) return hr;
    DWORD values = 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
    if (count) *count = values;
    return 0;
}

HRESULT KwDSFilter_GetPresetName(IPersistStream* filter, DWORD index, char* name, DWORD* nameSize, int kind) {
    if (!filter) return E_POINTER;
    if (!name || !nameSize || !*nameSize) return E_POINTER;
    name[0] = 0;
    HKEY key = nullptr;
    const HRESULT hr = OpenClassKey(filter, kind, false, &key);
    if (hr != S_OK) return hr;
    const LONG r = RegEnumValueA(key, index, name, nameSize, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? 0 : 1;
}

HRESULT KwDSFilter_LoadPreset(IPersistStream* filter, const char* presetName, int kind) {
    if (!filter || !presetName) return E_POINTER;
    HKEY key = nullptr;
    HRESULT hr = OpenClassKey(filter, kind, false, &key);
    if (hr != S_OK) return hr;
    BYTE value[1024];
    DWORD type = 0, bytes = sizeof value;
    const LONG r = RegQueryValueExA(key, presetName, nullptr, &type, value, &bytes);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || (type != REG_BINARY && type != REG_SZ)) return 0;
    std::vector<BYTE> data;
    if (type == REG_SZ) {
        value[std::min<DWORD>(bytes, sizeof value - 1)] = 0;
        const HRESULT read =
            KwPresets_ReadFile(reinterpret_cast<char*>(value), PresetFolders(kind), kPresetFileCap, &data);
        // A file that is too large or cut short loads nothing, and that is no error.
        if (read == KWERR_CANNOTOPENFILE) return read;
        if (read != S_OK) return 0;
    } else {
        data.assign(value, value + std::min<DWORD>(bytes, sizeof value));
    }
    IStream* stream = nullptr;
    if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return hr;
    if (!data.empty() && FAILED(hr = stream->Write(data.data(), ULONG(data.size()), nullptr))) {
        stream->Release();
        return hr;
    }
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    hr = filter->Load(stream);
    stream->Release();
    return hr == S_FALSE ? 0 : hr;
}

HRESULT KwDSFilter_SavePreset(IPersistStream* filter, const char* presetName, int kind) {
    if (!filter || !presetName) return E_POINTER;
    HKEY key = nullptr;
    char clsid[CHARS_IN_GUID];
    HRESULT hr = OpenClassKey(filter, kind, true, &key, clsid);
    if (hr != S_OK) return hr;
    IStream* stream = nullptr;
    if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
        RegCloseKey(key);
        return hr;
    }
    hr = filter->Save(stream, TRUE);
    if (FAILED(hr)) {
        stream->Release();
        RegCloseKey(key);
        return hr;
    }
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    stream->Seek(zero, STREAM_SEEK_CUR, &end);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::vector<BYTE> data(size_t(std::min<ULONGLONG>(end.QuadPart, 0x10000000u)));
    ULONG got = 0;
    if (!data.empty()) stream->Read(data.data(), ULONG(data.size()), &got);
    data.resize(got);
    stream->Release();
    if (data.size() <= kInlineMax) {
        const LONG r = RegSetValueExA(key, presetName, 0, REG_BINARY, data.data(), DWORD(data.size()));
        RegCloseKey(key);
        return r == ERROR_SUCCESS ? 0 : 1;
    }
    // The preset's name becomes a file name: characters a file name may not hold (the folder
    // separator among them) are replaced, so a name cannot lead out of the preset folder.
    std::string file;
    if (!KwPresets_FileName(presetName, &file)) {
        RegCloseKey(key);
        return KWERR_BADFILENAME;
    }
    char folder[1024];
    std::string base;
    if (KwDSFilter_GetDefaultSavePath(folder, sizeof folder, kind) == 0) {
        base = folder;
    } else {
        base = KwPresets_UserFolder(false);
        if (!base.empty()) KwDSFilter_SetDefaultSavePath(base.c_str(), kind);
    }
    if (base.empty()) {
        RegCloseKey(key);
        return KWERR_CANNOTCREATEFILE;
    }
    if (base.back() != '/') base += '/';
    const std::string dir = base + clsid;
    KwCreateDirectory(dir.c_str(), nullptr);
    const std::string path = dir + "/" + file + ".dxp";
    // Written whole and then put in place: a shorter state never keeps an old one's tail, and
    // a failed write keeps the old preset.
    hr = KwPresets_WriteFile(path, data.data(), data.size());
    if (hr == S_OK)
        hr = RegSetValueExA(key, presetName, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                            DWORD(path.size() + 1)) == ERROR_SUCCESS
                 ? 0
                 : 1;
    RegCloseKey(key);
    return hr;
}

HRESULT KwDSFilter_DeletePreset(IPersistStream* filter, const char* presetName, int kind) {
    if (!filter || !presetName) return E_POINTER;
    HKEY key = nullptr;
    const HRESULT hr = OpenClassKey(filter, kind, false, &key);
    if (hr != S_OK) return hr;
    char value[1024];
    DWORD type = 0, bytes = sizeof value - 1;
    if (RegQueryValueExA(key, presetName, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) == ERROR_SUCCESS &&
        type == REG_SZ) {
        value[std::min<DWORD>(bytes, sizeof value - 1)] = 0;
        // Only a preset file of ours: the value may name any file.
        const std::string file = KwPresets_Confined(value, PresetFolders(kind));
        if (!file.empty()) DeleteFileA(file.c_str());
    }
    RegDeleteValueA(key, presetName);
    RegCloseKey(key);
    return 0;
}
