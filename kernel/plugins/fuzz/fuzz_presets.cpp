// Fuzz target of the preset and package readers: the first byte chooses how the rest is
// stored (inline, or in a file that the registry value names, or a registry value naming a
// path); the rest is the stored state. A filter preset and an FX package are then loaded
// from it, and the package's data read out. Runs in scratch registry and data folders.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/plugins/filterpresets.h"
#include "kernel/plugins/fxpackages.h"
#include "platform/registry.h"
#include "testing/scratch.h"

namespace {

const CLSID kFilterClass{0x7E57C0DE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
const GUID kPackage{0x7E57FACE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// Takes whatever it is given.
class AnyFilter final : public IPersistStream {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        *id = kFilterClass;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Load(IStream* s) override {
        BYTE b[256];
        ULONG got = 0;
        while (SUCCEEDED(s->Read(b, sizeof b, &got)) && got) {
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
        size->QuadPart = 0;
        return S_OK;
    }
};

const std::string& Scratch() {
    static const std::string dir = [] {
        const std::string d = kwtest::ScratchFolder("fuzzpresets");
        const std::string base = d.empty() ? kwtest::ScratchRoot() : d;
        // A fuzzing run keeps to its own registry and data folder; a replay has its own already.
        if (!std::getenv("VANTOREL_REGISTRY_DIR")) setenv("VANTOREL_REGISTRY_DIR", base.c_str(), 1);
        setenv("XDG_DATA_HOME", base.c_str(), 1);
        return base;
    }();
    return dir;
}

void Store(HKEY root, const std::string& key, const char* name, DWORD type, const BYTE* data, DWORD size) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(k, name, 0, type, data, size);
    RegCloseKey(k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x100000) return 0;
    const std::string scratch = Scratch();
    CoInitialize(nullptr);
    const BYTE mode = data[0] % 3;
    const std::vector<BYTE> rest(data + 1, data + size);
    char text[CHARS_IN_GUID];
    PlatformGuidToStringA(kFilterClass, text, CHARS_IN_GUID);
    const std::string presetKey = std::string("Software\\DirectShow\\Presets\\") + text;
    PlatformGuidToStringA(kPackage, text, CHARS_IN_GUID);
    const std::string packageKey = std::string(KWFXPACKAGE_KEY) + text;
    std::vector<BYTE> value = rest;
    DWORD type = REG_BINARY;
    if (mode == 1) {
        // The state in a file inside the package's folder, named by the values.
        char folder[MAX_PATH] = {};
        FXPackage_BuildPath(kPackage, folder, 0);
        const std::string dir = folder;
        mkdir(dir.c_str(), 0700);
        const std::string path = dir + "/state.kwg";
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(rest.data(), 1, rest.size(), f);
            std::fclose(f);
        }
        value.assign(path.begin(), path.end());
        value.push_back(0);
        type = REG_SZ;
    } else if (mode == 2) {
        // The rest is itself the path a value names.
        value.push_back(0);
        type = REG_SZ;
    }
    Store(HKEY_CURRENT_USER, presetKey, "Fuzz", type, value.data(), DWORD(value.size()));
    Store(HKEY_CURRENT_USER, packageKey, "Stream", type, value.data(), DWORD(value.size()));
    Store(HKEY_CURRENT_USER, packageKey, "Name", REG_SZ, rest.data(), DWORD(rest.size() < 300 ? rest.size() : 300));

    AnyFilter filter;
    KwDSFilter_LoadPreset(&filter, "Fuzz", 0);
    IKWGraphBuilder* graph = nullptr;
    if (SUCCEEDED(KwAudio_CreateGraphObject(&graph))) {
        tKWFXPACKAGEINFO info{};
        info.Guid = kPackage;
        FXPackage_LoadPackage(graph, &info, TRUE, FALSE);
        graph->Release();
    }
    IStream* out = nullptr;
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &out))) {
        tKWFXPACKAGEINFO info{};
        info.Guid = kPackage;
        FXPackage_LoadPackageData(out, &info);
        out->Release();
    }
    IKwFXPackageEnum* e = nullptr;
    if (SUCCEEDED(FXPackage_CreateEnumerator(&e))) {
        tKWFXPACKAGEINFO items[2];
        ULONG got = 0;
        e->Next(2, items, &got);
        e->Release();
    }
    CoUninitialize();
    return 0;
}
