// The DLS soft synth plug-in: a MIDI driver class whose synths play DLS voice sets on
// DirectMusic's software synthesizer and render into a synth bus. The class (dlsclass.cpp)
// finds the synthesizer port and owns the collection manager (dlscollections.cpp); each synth
// (dlssynth.cpp) is a MIDI output port and a soft synth in one object.
#pragma once

#include <vector>

#include "kernel/engine/drivers/midi/dlscollections.h"
#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/engine/midimixer.h"
#include "kernel/foundation/comobject.h"
#include "platform/dmusic.h"
#include "platform/mmreg.h"
#include "platform/sync.h"

namespace dls {

// The collection manager's interface, declared with the driver contracts.
inline constexpr GUID IID_DlsCollectionManager = IID_IKwDlsCollections;
// The merged collection's own interface: which collection holds a patch.
inline constexpr GUID IID_DlsMergedCollection = {
    0x99E49267, 0xB9FA, 0x4C19, {0xA3, 0xF4, 0xBF, 0x5B, 0x1A, 0x19, 0x83, 0xA2}};
inline constexpr GUID CLSID_DlsClassPage = {
    0x464E0297, 0x62CD, 0x4855, {0xBC, 0x93, 0x4E, 0xDF, 0x9D, 0x5F, 0x88, 0xC1}};
inline constexpr GUID CLSID_DlsVoicesPage = {
    0xB838AFA4, 0x574F, 0x4BEF, {0x81, 0xFC, 0x7A, 0x03, 0xA7, 0x6F, 0xD2, 0x21}};

// The record that names a voice set. The last two words are 32 bits wide wherever the record
// is stored: the set's stream and collection live beside it in the manager's items, and a
// record from a caller or a file is always looked up by name, id and path.
using DlsCollectionRecord = tKWDLSCOLLECTION;

// One instrument of a set, as GetInstrumentInfo gives it (824 bytes).
struct DlsInstrumentRecord {
    DWORD size;  // 824
    GUID objectId;
    char objectName[64];
    BYTE reserved1[192];
    char fileName[64];
    BYTE reserved2[196];
    DWORD patch;
    BYTE reserved3[4];
    char name[64];
    BYTE reserved4[216];
};
static_assert(sizeof(DlsInstrumentRecord) == 824, "instrument record layout");
static_assert(offsetof(DlsInstrumentRecord, fileName) == 276 && offsetof(DlsInstrumentRecord, patch) == 536 &&
              offsetof(DlsInstrumentRecord, name) == 544);

using IDlsCollectionManager = IKwDlsCollections;

struct IDlsMergedCollection : IDirectMusicCollection {
    virtual HRESULT STDMETHODCALLTYPE GetCollectionOf(DWORD patch, IDirectMusicCollection** out) = 0;
};

// Whether two records name the same set: name, object id and path all equal.
bool SameSet(const DlsCollectionRecord& a, const DlsCollectionRecord& b);
// Copies as many bytes as the smaller of the two size words says (the record's size word kept).
void CopyRecord(DlsCollectionRecord* to, const DlsCollectionRecord& from);

// A string of the library's resources ("DLS Soft Synth" is 1032).
void LoadText(UINT id, char* buffer, int size);
// Fills a synth description (index 0 of the class, or an instance).
HRESULT DescribeSynth(SoftSynthInfo* info);

class DlsSynthClass;
class DlsSynth;

// The class's "DLS Soft Synth" page (IPropertyPage); every failure answers E_NOINTERFACE.
HRESULT DlsPages_CreateClassPage(REFIID iid, void** out);

class DlsCollectionManager final : public KwComObject<IDlsCollectionManager> {
public:
    DlsCollectionManager(DlsSynthClass* owner, IDirectMusic8* music);
    HRESULT Init();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_DlsCollectionManager);
    }
    HRESULT STDMETHODCALLTYPE AddCollection(DlsCollectionRecord* record) override;
    HRESULT STDMETHODCALLTYPE RemoveCollection(const DlsCollectionRecord* record) override;
    HRESULT STDMETHODCALLTYPE ReplaceCollection(const DlsCollectionRecord* newRecord,
                                                const DlsCollectionRecord* oldRecord) override;
    HRESULT STDMETHODCALLTYPE SetDefaultCollection(const DlsCollectionRecord* record) override;
    HRESULT STDMETHODCALLTYPE GetDefaultCollection(DlsCollectionRecord* record) override;
    HRESULT STDMETHODCALLTYPE GetCollection(LONG index, DlsCollectionRecord* record) override;
    HRESULT STDMETHODCALLTYPE FindCollection(LONG* index, const DlsCollectionRecord* record) override;
    HRESULT STDMETHODCALLTYPE GetInstrumentInfo(LONG instrument, LONG set, void* info) override;
    HRESULT STDMETHODCALLTYPE Reserved1(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved2(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }

    // The collection of the index-th set (no reference added), or null.
    IDirectMusicCollection* CollectionAt(LONG index) const;
    // The synths' use counts of a non-default set.
    void RaiseUse(const DlsCollectionRecord& record);
    void LowerUse(const DlsCollectionRecord& record);
    // The index of the set whose name or path equals the text; -1 when none.
    LONG FindByText(const char* text) const;
    // "Open DLS Voice Set": the kernel's file dialog over `owner`; the chosen file is found or
    // loaded (without a fallback set) and its item's index answered, -1 for a cancel or a
    // failed load.
    LONG OpenVoiceSet(HWND owner);
    void Detach() { owner_ = nullptr; }

private:
    struct Item {
        DlsCollectionRecord record;
        IDirectMusicCollection* collection;  // one reference; what the synths play
        IDirectMusicCollection* source;      // the loader's object (one reference)
    };
    ~DlsCollectionManager() override;
    HRESULT FindOrLoad(DlsCollectionRecord* record, bool fallback);
    HRESULT LoadFromFile(const char* path, bool fallback, LONG* index);
    HRESULT LoadById(const GUID& id, LONG* index);
    HRESULT Append(IDirectMusicCollection* collection, const char* path, LONG* index);
    LONG FindByPath(const char* path) const;
    LONG FindById(const GUID& id) const;
    LONG DefaultIndex() const;

    DlsSynthClass* owner_;
    IDirectMusic8* music_;
    IDirectMusicLoader8* loader_ = nullptr;
    std::vector<Item> items_;
    bool listMade_ = false;
};

class DlsSynthClass final : public KwComObject<IKWSoftSynthClass> {
public:
    // The export's set-up: DirectMusic, its software synthesizer port, the collection manager.
    HRESULT SetUp();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE Init(HKWMETRIC settings) override {
        settings_ = settings;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryDriverInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) override;
    EMIDIDRVMODEL STDMETHODCALLTYPE GetModel() override { return MIDIDRV_SOFTSYNTH; }
    HRESULT STDMETHODCALLTYPE CreateSettingsObject(REFIID iid, void** out) override {
        return DlsPages_CreateClassPage(iid, out);
    }
    HRESULT STDMETHODCALLTYPE GetDefaultObject(IUnknown** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumIn(IEnumMIDIIn**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumOut(IEnumMIDIOut**) override { return E_NOTIMPL; }
    LONG STDMETHODCALLTYPE GetSynthKind() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetSynthInfo(ULONG index, SoftSynthInfo* info) override;
    HRESULT STDMETHODCALLTYPE CreateSynth(const SoftSynthInfo* info, IKWSoftSynth** out) override;

    const DMUS_PORTCAPS& PortCaps() const { return caps_; }
    DlsCollectionManager* Manager() const { return manager_; }
    HKWMETRIC Settings() const { return settings_; }
    // Every synth playing `from` plays the index-th set instead.
    void SwitchSynths(const DlsCollectionRecord& from, LONG index);
    void Forget(DlsSynth* synth);

private:
    ~DlsSynthClass() override;
    HKWMETRIC settings_ = nullptr;
    IDirectMusic8* music_ = nullptr;
    DMUS_PORTCAPS caps_{};
    DlsCollectionManager* manager_ = nullptr;
    std::vector<DlsSynth*> synths_;  // not counted
};

// The synth's "Voices" page (IPropertyPage); bound to a synth by SetObjects.
HRESULT DlsPages_CreateVoicesPage(REFIID iid, void** out);

// HRESULT of the synth's construction and the instance itself (dlssynth.cpp).
HRESULT DlsSynth_Create(DlsSynthClass* owner, IDirectMusic8* music, IKWSoftSynth** out, DlsSynth** made);
// Makes the index-th set of the manager the synth's voice set.
HRESULT DlsSynth_UseSet(DlsSynth* synth, LONG index);
// The class is going: the synth keeps playing its set but leaves no list.
void DlsSynth_Orphan(DlsSynth* synth);
// The synth's current voice set record.
const DlsCollectionRecord& DlsSynth_CurrentSet(const DlsSynth* synth);

}  // namespace dls
