// Soft synths for the project mixer's tests: a synth class that offers named synths and makes
// instances of them (MIDI ports that render like the engine's fake port) whose settings, a
// program number and a patch name, they save and load and refuse when damaged; and a MIDI
// driver system holding such classes, which the rig's audio system hands out.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/engine/drivers/midi/midienum.h"
#include "kernel/engine/tests/midifakes.h"
#include "platform/memory.h"

// What a class offers: a synth's texts and its two numbers.
struct TestSynthOffer {
    std::string path;
    std::string name;
    std::string vendor;
    DWORD version = 0;
    DWORD uniqueId = 0;
};

inline char* TestTaskText(const std::string& text) {
    auto* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The description of a synth as classes give it: the texts the mask asks for, both numbers.
inline void TestDescribe(LONG kind, const TestSynthOffer& o, SoftSynthInfo* info) {
    const DWORD want = info->mask;
    info->kind = DWORD(kind);
    info->mask = 0x30;
    const std::string* texts[4] = {&o.path, &o.name, nullptr, &o.vendor};
    char** slots[4] = {&info->firstText, &info->name, &info->product, &info->vendor};
    for (int i = 0; i < 4; ++i) {
        *slots[i] = nullptr;
        if (!(want & (1u << i)) || !texts[i]) continue;
        *slots[i] = TestTaskText(*texts[i]);
        info->mask |= 1u << i;
    }
    info->firstNumber = o.version;
    info->secondNumber = o.uniqueId;
}

// One synth instance. Its settings are stored as {"TSYN", byte count N of what follows (4 to
// 260), program (4 bytes), the patch name (N - 4 bytes)}; data of another form is refused
// and the settings stay as they were.
class TestSynth final : public FakeMidiPort {
public:
    TestSynth(LONG kind, const TestSynthOffer& offer) : FakeMidiPort(offer.name, MIDIDRV_SOFTSYNTH), kind_(kind), offer_(offer) {}

    LONG program = 0;
    std::string patch = "Init";
    int loads = 0;  // LoadState calls, refused ones too

    HRESULT STDMETHODCALLTYPE SaveState(IStream* s) override {
        std::vector<BYTE> b = {'T', 'S', 'Y', 'N'};
        const DWORD n = DWORD(4 + patch.size());
        for (DWORD v : {n, DWORD(program)})
            for (int i = 0; i < 4; ++i) b.push_back(BYTE(v >> (8 * i)));
        b.insert(b.end(), patch.begin(), patch.end());
        ULONG written = 0;
        const HRESULT hr = s->Write(b.data(), ULONG(b.size()), &written);
        return FAILED(hr) ? hr : (written == b.size() ? S_OK : STG_E_MEDIUMFULL);
    }
    HRESULT STDMETHODCALLTYPE LoadState(IStream* s) override {
        ++loads;
        BYTE head[8] = {};
        if (!ReadAll(s, head, 8)) return static_cast<HRESULT>(0x8004E008u);
        if (std::memcmp(head, "TSYN", 4) != 0) return static_cast<HRESULT>(0x8004E00Bu);
        const DWORD n = head[4] | head[5] << 8 | head[6] << 16 | DWORD(head[7]) << 24;
        if (n < 4 || n > 260) return static_cast<HRESULT>(0x8004E00Bu);
        BYTE body[260] = {};
        if (!ReadAll(s, body, n)) return static_cast<HRESULT>(0x8004E008u);
        program = LONG(body[0] | body[1] << 8 | body[2] << 16 | DWORD(body[3]) << 24);
        patch.assign(reinterpret_cast<const char*>(body + 4), n - 4);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInstanceInfo(SoftSynthInfo* info) override {
        if (!info) return E_POINTER;
        TestDescribe(kind_, offer_, info);
        return S_OK;
    }
    const TestSynthOffer& Offer() const { return offer_; }

private:
    ~TestSynth() override = default;
    static bool ReadAll(IStream* s, BYTE* to, ULONG n) {
        ULONG got = 0;
        return SUCCEEDED(s->Read(to, n, &got)) && got == n;
    }
    LONG kind_;
    TestSynthOffer offer_;
};

// A soft-synth class of one kind; it keeps a reference on every instance it made.
class TestSynthClass final : public KwComObject<IKWSoftSynthClass> {
public:
    TestSynthClass(LONG kind, std::vector<TestSynthOffer> offers) : kind_(kind), offers_(std::move(offers)) {}
    std::vector<TestSynth*> made;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IKWMIDIDriverClass && iid != IID_IKWSoftSynthClass) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IKWSoftSynthClass*>(this);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Init(HKWMETRIC) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE QueryDriverInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) override {
        KwStrCopyN(buf, "Test Synths", int(size));
        return S_OK;
    }
    EMIDIDRVMODEL STDMETHODCALLTYPE GetModel() override { return MIDIDRV_SOFTSYNTH; }
    HRESULT STDMETHODCALLTYPE CreateSettingsObject(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultObject(IUnknown** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumIn(IEnumMIDIIn** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumOut(IEnumMIDIOut** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    LONG STDMETHODCALLTYPE GetSynthKind() override { return kind_; }
    HRESULT STDMETHODCALLTYPE GetSynthInfo(ULONG index, SoftSynthInfo* info) override {
        if (!info) return E_POINTER;
        if (index >= offers_.size()) return S_FALSE;
        TestDescribe(kind_, offers_[index], info);
        return S_OK;
    }
    // The first offer whose numbers (when the mask gives them) and texts (where both sides
    // have one) match; S_FALSE when none does.
    HRESULT STDMETHODCALLTYPE CreateSynth(const SoftSynthInfo* info, IKWSoftSynth** out) override {
        if (!info || !out) return E_POINTER;
        *out = nullptr;
        if (LONG(info->kind) != kind_) return E_INVALIDARG;
        const auto matches = [info](const TestSynthOffer& o) {
            const auto same = [](const char* asked, const std::string& mine) {
                return !asked || !asked[0] || mine.empty() || mine == asked;
            };
            if ((info->mask & 0x10) && info->firstNumber != o.version) return false;
            if ((info->mask & 0x20) && info->secondNumber != o.uniqueId) return false;
            return same(info->firstText, o.path) && same(info->name, o.name) && same(info->vendor, o.vendor);
        };
        const auto found = std::find_if(offers_.begin(), offers_.end(), matches);
        if (found == offers_.end()) return S_FALSE;
        auto* synth = new TestSynth(kind_, *found);
        synth->AddRef();
        made.push_back(synth);
        synth->AddRef();
        *out = synth;
        return S_OK;
    }

private:
    ~TestSynthClass() override {
        for (TestSynth* s : made) s->Release();
    }
    LONG kind_;
    std::vector<TestSynthOffer> offers_;
};

// The MIDI driver system with the given classes (one reference each).
class TestMidiDrivers final : public KwComObject<IKWMIDIDriverManager> {
public:
    explicit TestMidiDrivers(std::vector<IKWMIDIDriverClass*> classes) : classes_(std::move(classes)) {
        for (IKWMIDIDriverClass* c : classes_) c->AddRef();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWMIDIDriverManager);
    }
    HRESULT STDMETHODCALLTYPE SetSettings(HKWMETRIC) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RegisterDrivers(ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FindInPort(const char*, IKWMIDIInPort** out) override {
        if (out) *out = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE FindOutPort(const char*, IKWMIDIOutPort** out) override {
        if (out) *out = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE EnumDriverClasses(IEnumKWMIDIDriverClass** out) override {
        return KwMidiEnum_Create<IKWMIDIDriverClass*>(&classes_, IID_IEnumKWMIDIDriverClass, KwMidiEnumSkip::Next,
                                                      out);
    }
    HRESULT STDMETHODCALLTYPE EnumDriverModels(IEnumKWMIDIDriverModel** out) override {
        return KwMidiEnum_Create<EMIDIDRVMODEL, IKWMIDIDriverClass*>(&classes_, IID_IEnumKWMIDIDriverModel,
                                                                     KwMidiEnumSkip::Next, out);
    }

private:
    ~TestMidiDrivers() override {
        for (IKWMIDIDriverClass* c : classes_) c->Release();
    }
    std::vector<IKWMIDIDriverClass*> classes_;
};
