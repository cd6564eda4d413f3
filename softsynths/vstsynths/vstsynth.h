// The instrument host plug-in: a MIDI driver class (vstclass.cpp) that offers the instrument
// plug-ins found in its search folders (vstdiscovery.cpp: the scan, the probe of each new
// library in the probing process, the list kept in the settings, the class's folder page in
// vstfolderpage.cpp) as soft synths; each synth (vstsynth.cpp) is one loaded instrument that is
// a MIDI output port and a soft synth in one object, with its per-block event lists
// (vsteventbuffer.cpp). Every call into plug-in code is a guarded call: a fault costs only the
// instance that made it.
#pragma once

#include <string>
#include <vector>

#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/engine/midimixer.h"
#include "kernel/foundation/comobject.h"
#include "platform/mmreg.h"
#include "softsynths/vstsynths/vstabi.h"

namespace vsti {

// The answer of a plug-in call that faulted.
constexpr HRESULT kVstFaulted = static_cast<HRESULT>(0x8004E017u);

// Entry flags.
constexpr DWORD kEntryEnabled = 0x1;
constexpr DWORD kEntryFailed = 0x2;
constexpr DWORD kEntryNotInstrument = 0x4;
constexpr DWORD kEntryProbeIncomplete = 0x8;
constexpr DWORD kEntryReserved = 0x10;
constexpr DWORD kEntryNoEditor = 0x20;

// One known instrument library.
struct VstSynthEntry {
    char path[260];
    char name[64];
    char product[64];
    char vendor[64];
    LONG vendorVersion;
    LONG uniqueId;
    DWORD flags;
    LONG useCount;  // instances made since the list was loaded (not saved)
};

// The saved form of an entry (a binary setting, little-endian, texts in UTF-16).
constexpr DWORD kVstRecordBytes = 916;
void VstSynth_EntryToRecord(const VstSynthEntry& entry, BYTE record[kVstRecordBytes]);
void VstSynth_RecordToEntry(const BYTE record[kVstRecordBytes], VstSynthEntry* entry);

// The list order: instruments by name, failed ones first, then those without editor, then the
// libraries that are no instruments.
int VstSynthClass_CompareEntries(const VstSynthEntry& a, const VstSynthEntry& b);

// The name a library's dynamic symbols export its plug-in entry under ("VSTPluginMain", else
// "main"), read from the file without loading it; empty when it has neither or is no library.
std::string VstSynth_FindEntryName(const char* path);

// Where the probing process and this library are (the defaults come from this library's own
// path), and how long a probe may stay silent before the library counts as hanging.
void VstProbe_SetHost(const char* program, const char* library, DWORD timeoutMs);
// Probes the library of `entry` in the probing process and fills the entry as an instance
// would (names, vendor, numbers, flags). S_OK; 1 when it is no instrument library; a failure
// when the process faulted, hung or could not run.
HRESULT VstProbe_Run(VstSynthEntry* entry);
// The probing process's side: argv = {library, "fd:N"}. Loads the library, reports on the
// channel and returns the process's exit code.
int VstProbe_Main(int argc, char** argv);

class VstSynth;

// Makes an instance for the entry: the plug-in loaded and opened in this process. S_OK with
// one reference; 1 when the library is no instrument, kVstFaulted when it faulted while
// loading, E_OUTOFMEMORY.
HRESULT VstSynth_Create(VstSynthEntry* entry, VstSynth** out);
IKWSoftSynth* VstSynth_AsSoftSynth(VstSynth* synth);
// The instance behind an object this library made (one reference), or null.
inline constexpr GUID IID_VstSynthSelf = {0x6A0E3D15, 0x27C4, 0x4B8E, {0x93, 0x5D, 0x1F, 0x7A, 0x40, 0xC2, 0x9B, 0x61}};
VstSynth* VstSynth_FromObject(IUnknown* object);
ULONG VstSynth_Release(VstSynth* synth);
// The names the plug-in gave (the library's file name where it gave none).
const char* VstSynth_EffectName(const VstSynth* synth);
const char* VstSynth_ProductName(const VstSynth* synth);
DWORD VstSynth_Flags(const VstSynth* synth);

// Synth state flags.
constexpr DWORD kSynthOpen = 0x1, kSynthCued = 0x2, kSynthPlaying = 0x4, kSynthLive = 0x8, kSynthPluginOpen = 0x10,
                kSynthFaulted = 0x40, kSynthFlagA = 0x80, kSynthFlagB = 0x100, kSynthThruMuted = 0x200,
                kSynthIdling = 0x400, kSynthEvents = 0x800;

// The block request the synth sends its port's client with the play list.
constexpr ULONG kVstFillMessage = 969;

// The class answers this on QueryDriverInterface with itself (one reference), so that its page
// can find the list behind the interface it is given.
inline constexpr GUID IID_VstSynthClassSelf = {0x3F1C2A77, 0x5B0E, 0x4D59, {0x9A, 0x41, 0x6E, 0x0D, 0x7C, 0x22, 0x8B, 0x13}};

class VstSynthClass final : public KwComObject<IKWSoftSynthClass> {
public:
    VstSynthClass();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE Init(HKWMETRIC settings) override;
    HRESULT STDMETHODCALLTYPE QueryDriverInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!(iid == IID_VstSynthClassSelf)) return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) override;
    EMIDIDRVMODEL STDMETHODCALLTYPE GetModel() override { return MIDIDRV_SOFTSYNTH; }
    // The class's folder page.
    HRESULT STDMETHODCALLTYPE CreateSettingsObject(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetDefaultObject(IUnknown** out) override { return GetExtension(out); }
    HRESULT STDMETHODCALLTYPE EnumIn(IEnumMIDIIn**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumOut(IEnumMIDIOut**) override { return E_NOTIMPL; }
    LONG STDMETHODCALLTYPE GetSynthKind() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetSynthInfo(ULONG index, SoftSynthInfo* info) override;
    HRESULT STDMETHODCALLTYPE CreateSynth(const SoftSynthInfo* info, IKWSoftSynth** out) override;

    // The class has no extension object.
    HRESULT GetExtension(IUnknown** out) const {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

    // The list and its folders (UI thread).
    bool HasList() const { return listMade_; }
    std::vector<VstSynthEntry>& Entries() { return entries_; }
    void MarkChanged() { changed_ = true; }
    bool Changed() const { return changed_; }
    // Folder 0 is the default, 1 and 2 the alternate ones.
    HRESULT GetFolder(ULONG index, char* buffer, ULONG size) const;

private:
    friend HRESULT VstSynthClass_SetFolder(VstSynthClass*, ULONG, const char*);
    friend HRESULT VstSynthClass_AddLibrary(VstSynthClass*, VstSynthEntry*, HWND);
    friend HRESULT VstSynthClass_Rescan(VstSynthClass*, bool, HWND);
    friend HRESULT VstSynthClass_LoadList(VstSynthClass*);
    friend HRESULT VstSynthClass_SaveList(VstSynthClass*);
    ~VstSynthClass() override;
    HKWMETRIC settings_ = nullptr;
    char folders_[3][260] = {};
    bool changed_ = false;
    bool listMade_ = false;
    std::vector<VstSynthEntry> entries_;
};

// The list's folders and its settings (UI thread). Folder 0 is the default, 1 and 2 the
// alternate ones; setting a folder drops the instruments found under the one it replaces.
HRESULT VstSynthClass_SetFolder(VstSynthClass* cls, ULONG index, const char* path);
// Scans one folder (and its sub-folders) for libraries not yet in the list.
HRESULT VstSynthClass_ScanFolder(VstSynthClass* cls, const char* folder, HWND progress);
// Probes the entry's library and appends the entry (as failed when the probe failed).
HRESULT VstSynthClass_AddLibrary(VstSynthClass* cls, VstSynthEntry* entry, HWND progress);
// Scans the three folders; `fresh` probes every library again except the ones that are no
// instruments, keeping the enabled flags of the entries found again.
HRESULT VstSynthClass_Rescan(VstSynthClass* cls, bool fresh, HWND progress);
// The alternate folders and the list from the class's settings, and back.
HRESULT VstSynthClass_LoadList(VstSynthClass* cls);
HRESULT VstSynthClass_SaveList(VstSynthClass* cls);

// An instance's page (IPropertyPage): the program box, the file and enable buttons and the
// plug-in's editor, for the instance given to SetObjects.
HRESULT VstEditorPage_Create(REFIID iid, void** out);
// The page's controls and commands.
constexpr int kEditLabel = 1242, kEditPrograms = 1237, kEditToolbar = 1282, kEditLine = 1239, kEditHost = 1238;
constexpr int kEditCmdSavePreset = 200, kEditCmdOpenPreset = 201, kEditCmdSaveBank = 202, kEditCmdOpenBank = 203,
              kEditCmdEnable = 300;

// The class's "VSTi Soft Synth" page (IPropertyPage) on the class given to SetObjects.
HRESULT VstFolderPage_Create(REFIID iid, void** out);
// The page's controls.
constexpr int kPageDefaultFolder = 1230, kPageFolder1 = 1232, kPageBrowse1 = 1233, kPageFolder2 = 1234,
              kPageBrowse2 = 1235, kPageList = 1236, kPageStatus = 1240, kPageRefresh = 1246;

}  // namespace vsti
