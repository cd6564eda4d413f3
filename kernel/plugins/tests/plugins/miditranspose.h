// The transposing MIDI effect test plug-in (a library of its own, testmidifx_transpose): moves
// every note of the queues it processes by a shift it keeps as its persisted state (+12 when
// made). Tests register it under "Software\MIDI Plugins" with MidiTranspose_Register and
// take it out with MidiTranspose_Unregister. While connected it listens on its host's
// one-word notice sink and keeps what it heard: each record's kind (the GUID at its start)
// and change word (the 32-bit word at byte 36), which tests read through IMidiTransposeHeard.
#pragma once

#include <cstring>
#include <string>

#include "platform/com.h"
#include "platform/registry.h"

// {5A1E0C12-7D34-4B8E-9A61-3C2F1D0E4B77}
constexpr CLSID kMidiTransposeClsid = {0x5A1E0C12, 0x7D34, 0x4B8E, {0x9A, 0x61, 0x3C, 0x2F, 0x1D, 0x0E, 0x4B, 0x77}};
constexpr const char* kMidiTransposeKey = "{5A1E0C12-7D34-4B8E-9A61-3C2F1D0E4B77}";
constexpr const char* kMidiTransposeName = "Transpose";
constexpr DWORD kMidiTransposeType = 0x101;  // an FX plug-in

// The plug-in's class and its "MIDI Plugins" entry in the registry store; false on failure.
inline bool MidiTranspose_Register(const char* libraryPath) {
    auto set = [](HKEY root, const std::string& key, const char* name, DWORD type, const void* data, DWORD size) {
        HKEY k = nullptr;
        if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
            return false;
        const bool ok = RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
        RegCloseKey(k);
        return ok;
    };
    const std::string cls = std::string("CLSID\\") + kMidiTransposeKey;
    return set(HKEY_LOCAL_MACHINE, std::string("Software\\MIDI Plugins\\") + kMidiTransposeKey, "Type", REG_DWORD,
               &kMidiTransposeType, 4) &&
           set(HKEY_CLASSES_ROOT, cls, nullptr, REG_SZ, kMidiTransposeName,
               static_cast<DWORD>(std::strlen(kMidiTransposeName) + 1)) &&
           set(HKEY_CLASSES_ROOT, cls + "\\InProcServer32", nullptr, REG_SZ, libraryPath,
               static_cast<DWORD>(std::strlen(libraryPath) + 1));
}

// {5A1E0C13-7D34-4B8E-9A61-3C2F1D0E4B77}
constexpr IID IID_IMidiTransposeHeard = {0x5A1E0C13, 0x7D34, 0x4B8E, {0x9A, 0x61, 0x3C, 0x2F, 0x1D, 0x0E, 0x4B, 0x77}};
struct MidiTransposeHeard {
    GUID kind;
    DWORD change;
};
struct IMidiTransposeHeard : IUnknown {
    // Up to `capacity` of the notices heard, oldest first; the number heard in all.
    virtual LONG STDMETHODCALLTYPE Heard(MidiTransposeHeard* out, LONG capacity) = 0;
};

// Takes the entries out again (the "MIDI Plugins" key too when nothing else is under it).
inline void MidiTranspose_Unregister() {
    const std::string cls = std::string("CLSID\\") + kMidiTransposeKey;
    RegDeleteKeyA(HKEY_CLASSES_ROOT, (cls + "\\InProcServer32").c_str());
    RegDeleteKeyA(HKEY_CLASSES_ROOT, cls.c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string("Software\\MIDI Plugins\\") + kMidiTransposeKey).c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\MIDI Plugins");
}
