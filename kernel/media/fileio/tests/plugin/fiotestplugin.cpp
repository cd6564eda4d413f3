// A small FileIO plug-in for the manager's tests, built in several variants (FIOTEST_MODE):
// a working one with two classes, one without DllGetClassObject, one whose DllGetClassObject
// fails, and one that faults while the library starts. It notes every class-object request
// in the file named by FIOTEST_LOG so that tests can tell which libraries were used.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/media/fileio/fileioifaces.h"
#include "platform/memory.h"
#include "platform/module.h"

#define FIOTEST_GOOD 1
#define FIOTEST_NOEXPORT 2
#define FIOTEST_FAILGET 3
#define FIOTEST_CRASH 4

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

bool Same(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

[[maybe_unused]] void Note(const char* what) {
    const char* log = std::getenv("FIOTEST_LOG");
    if (!log || !*log) return;
    if (FILE* f = std::fopen(log, "a")) {
        std::fprintf(f, "%s %s\n", FIOTEST_NAME, what);
        std::fclose(f);
    }
}

void Wide(WCHAR* out, DWORD n, const char* text) {
    if (!out || !n) return;
    DWORD i = 0;
    for (; i + 1 < n && text[i]; ++i) out[i] = WCHAR(text[i]);
    out[i] = 0;
}

// Class ids: the plug-in ids come from the build so that variants differ; readers and
// renderers add 1 and 2 to the last byte.
constexpr GUID kPluginA = {0x7E570001, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, FIOTEST_ID}};
constexpr GUID kPluginB = {0x7E570002, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, FIOTEST_ID}};

GUID Derived(const GUID& g, BYTE add) {
    GUID d = g;
    d.Data4[7] = BYTE(d.Data4[7] + add);
    return d;
}

template <class I>
class Unknown : public I {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }

protected:
    virtual ~Unknown() = default;
    HRESULT Answer(REFIID iid, const IID& own, void** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!Same(iid, IID_IUnknown) && !Same(iid, own)) return E_NOINTERFACE;
        *out = static_cast<I*>(this);
        AddRef();
        return S_OK;
    }
    std::atomic<long> refs_{0};
};

class Reader final : public Unknown<IKwReadFileClass> {
public:
    explicit Reader(const GUID& plugin) : plugin_(plugin) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, IID_IKwReadFileClass, out);
    }
    HRESULT STDMETHODCALLTYPE SetClassIndex(DWORD i) override {
        index_ = i;
        return S_OK;
    }
    DWORD STDMETHODCALLTYPE GetClassIndex() override { return index_; }
    HRESULT STDMETHODCALLTYPE SetManager(IKwFileIOManager*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetClassId(GUID* id) override {
        *id = Derived(plugin_, 1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInfo(WCHAR*, DWORD, WCHAR* ext, DWORD extLength, WCHAR* dialog,
                                      DWORD dialogLength) override {
        // Registered class ids of the tests are named by their first word.
        char e[64], d[64];
        if (Same(plugin_, kPluginA)) {
            std::snprintf(e, sizeof(e), "*.tst;*.tsx");
            std::snprintf(d, sizeof(d), "Test A");
        } else if (Same(plugin_, kPluginB)) {
            std::snprintf(e, sizeof(e), "*.abc");
            std::snprintf(d, sizeof(d), "Test B");
        } else {
            std::snprintf(e, sizeof(e), "*.x%08X", unsigned(plugin_.Data1));
            std::snprintf(d, sizeof(d), "Test %08X", unsigned(plugin_.Data1));
        }
        Wide(ext, extLength, e);
        Wide(dialog, dialogLength, d);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ProbeHeader(HANDLE, const BYTE* header, DWORD size, DWORD) override {
        const char* magic = Same(plugin_, kPluginA) ? "TSTA" : "TSTB";
        return size >= 4 && std::memcmp(header, magic, 4) == 0 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE ProbeName(const WCHAR*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE OpenFile(IKwMediaFile**, HANDLE, const WCHAR*, DWORD) override { return E_NOTIMPL; }

private:
    GUID plugin_;
    DWORD index_ = DWORD(-1);
};

// Test A's renderer: a format record of the manager (no audio, no video) as its settings; its
// template streams get as many extra bytes as the description's number asks for, so that tests
// choose the stored size.
class Renderer final : public Unknown<IKwRenderFileClass> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, IID_IKwRenderFileClass, out);
    }
    HRESULT STDMETHODCALLTYPE SetClassIndex(DWORD i) override {
        index_ = i;
        return S_OK;
    }
    DWORD STDMETHODCALLTYPE GetClassIndex() override { return index_; }
    HRESULT STDMETHODCALLTYPE SetManager(IKwFileIOManager* m) override {
        if (records_) records_->Release();
        records_ = nullptr;
        if (m) m->QueryInterface(IID_IKwFioFormatRecords, reinterpret_cast<void**>(&records_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassId(GUID* id) override {
        *id = Derived(kPluginA, 2);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* caps) override {
        *caps = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInfo(WCHAR*, DWORD, WCHAR* ext, DWORD extLength, WCHAR* dialog,
                                      DWORD dialogLength) override {
        Wide(ext, extLength, "*.tst;*.tsx");
        Wide(dialog, dialogLength, "Test A");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateCount(DWORD* n) override {
        *n = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateName(DWORD i, WCHAR* b, DWORD n) override {
        if (i) return E_INVALIDARG;
        Wide(b, n, "Built In");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateDescription(DWORD i, WCHAR* b, DWORD n) override {
        if (i) return E_INVALIDARG;
        Wide(b, n, "0");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SelectBuiltinTemplate(DWORD i) override {
        if (i) return E_INVALIDARG;
        for (int k = 0; k < 260; ++k) name_[k] = description_[k] = 0;
        Wide(name_, 260, "Built In");
        Wide(description_, 260, "0");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateVersion(DWORD, DWORD* v) override {
        *v = 0x01000000;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SaveTemplate(IStream* stream, DWORD) override {
        tKWFIOFORMAT* f = nullptr;
        HRESULT hr = GetFormat(&f);
        if (FAILED(hr)) return hr;
        IStream* head = nullptr;
        hr = CreateStreamOnHGlobal(nullptr, TRUE, &head);
        if (SUCCEEDED(hr)) hr = records_->WriteFormatRecord(f, head);
        records_->FreeFormatRecord(f);
        if (FAILED(hr)) {
            if (head) head->Release();
            return hr;
        }
        // The description's number is the stream's total size (0: the head alone).
        unsigned total = 0;
        for (const WCHAR* p = description_; *p >= u'0' && *p <= u'9'; ++p) total = total * 10 + unsigned(*p - u'0');
        HGLOBAL memory = nullptr;
        GetHGlobalFromStream(head, &memory);
        const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(memory));
        const unsigned headSize = 1056;
        const unsigned first = total && total < headSize ? total : headSize;
        ULONG done = 0;
        hr = stream->Write(bytes, first, &done);
        GlobalUnlock(memory);
        static const BYTE zeros[8192] = {};
        if (SUCCEEDED(hr) && total > headSize) hr = stream->Write(zeros, total - headSize, &done);
        head->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LoadTemplate(IStream* stream) override {
        tKWFIOFORMAT* f = nullptr;
        HRESULT hr = records_->AllocFormatRecord(&f);
        if (FAILED(hr)) return hr;
        hr = records_->ReadFormatRecord(f, stream, 0x01000000);
        if (SUCCEEDED(hr)) SetFormat(f);
        records_->FreeFormatRecord(f);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE ShowSettingsDialog(HWND, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Forwarded() override { return 7; }
    HRESULT STDMETHODCALLTYPE SetSourceFormat(tKWFIOFORMAT*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetFormat(tKWFIOFORMAT** out) override {
        if (!records_) return E_UNEXPECTED;
        HRESULT hr = records_->AllocFormatRecord(out);
        if (FAILED(hr)) return hr;
        records_->FreeBlock((*out)->audio);
        records_->FreeBlock((*out)->video);
        (*out)->audio = nullptr;
        (*out)->video = nullptr;
        (*out)->version = 0x01000000;
        for (int k = 0; k < 260; ++k) (*out)->name[k] = name_[k], (*out)->description[k] = description_[k];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFormat(const tKWFIOFORMAT* f) override {
        for (int k = 0; k < 260; ++k) name_[k] = f->name[k], description_[k] = f->description[k];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FreeFormat(tKWFIOFORMAT* f) override { return records_->FreeFormatRecord(f); }
    DWORD STDMETHODCALLTYPE GetPageCount() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetPage(DWORD, IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateRenderFile(const WCHAR*, IKwRenderFile**) override { return E_NOTIMPL; }

private:
    ~Renderer() override {
        if (records_) records_->Release();
    }
    DWORD index_ = DWORD(-1);
    IKwFioFormatRecords* records_ = nullptr;
    WCHAR name_[260] = {};
    WCHAR description_[260] = {};
};

// Test B's network reader: takes paths of the scheme "tstnet" and names them in the log.
class NetReader final : public Unknown<IKwNetReadFileClass> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, IID_IKwNetReadFileClass, out);
    }
    HRESULT STDMETHODCALLTYPE SetCallback(IUnknown*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Open(DWORD, const WCHAR* path, DWORD) override {
        char narrow[128] = {};
        for (int i = 0; i < 120 && path[i]; ++i) narrow[i] = char(path[i]);
        char line[160];
        std::snprintf(line, sizeof(line), "open %s", narrow);
        Note(line);
        return std::strncmp(narrow, "tstnet:", 7) == 0 ? S_OK : static_cast<HRESULT>(0x8004E00Au);
    }
    HRESULT STDMETHODCALLTYPE GetClassId(GUID* id) override {
        *id = Derived(kPluginB, 3);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInfo(WCHAR*, DWORD, WCHAR* ext, DWORD extLength, WCHAR* scheme, DWORD schemeLength,
                                      WCHAR* dialog, DWORD dialogLength) override {
        Wide(ext, extLength, "*.abcnet");
        Wide(scheme, schemeLength, "tstnet");
        Wide(dialog, dialogLength, "Test B");
        return S_OK;
    }
};

// Test B's editor: takes files that begin with "TSTB" and hands out a token object.
class Editor final : public Unknown<IKwEditFileClass> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, IID_IKwEditFileClass, out);
    }
    HRESULT STDMETHODCALLTYPE SetClassIndex(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetManager(IKwFileIOManager*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetClassId(GUID* id) override {
        *id = Derived(kPluginB, 4);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInfo(WCHAR*, DWORD, WCHAR* ext, DWORD extLength, WCHAR* dialog,
                                      DWORD dialogLength) override {
        Wide(ext, extLength, "*.abc");
        Wide(dialog, dialogLength, "Test B");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ProbeHeader(HANDLE, const BYTE* header, DWORD size, DWORD) override {
        return size >= 4 && std::memcmp(header, "TSTB", 4) == 0 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE ProbeName(const WCHAR*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE OpenForEdit(IUnknown** out, const WCHAR*, DWORD, DWORD) override {
        auto* token = new Editor();
        token->AddRef();
        *out = static_cast<IKwEditFileClass*>(token);
        return S_OK;
    }
};

class Probe final : public Unknown<IKwFioPluginProbe> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, IID_IKwFioPluginProbe, out);
    }
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassCount(DWORD* n) override {
        *n = 2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClassInfo(DWORD index, GUID* clsid, WCHAR* name, DWORD nameLength, DWORD* access,
                                           DWORD* streamType, DWORD*, DWORD*, DWORD*, DWORD*, DWORD*,
                                           DWORD* flags) override {
        if (index > 1) return E_INVALIDARG;
        *clsid = index == 0 ? kPluginA : kPluginB;
        Wide(name, nameLength, index == 0 ? "Test A" : "Test B");
        *access = index == 0 ? KWFIO_ACCESS_READER | KWFIO_ACCESS_RENDERER
                             : KWFIO_ACCESS_READER | KWFIO_ACCESS_EDITOR | KWFIO_ACCESS_NETREADER;
        *streamType = index == 0 ? 1 : 3;
        *flags = 0;
        return S_OK;
    }
};

class Factory final : public Unknown<IClassFactory> {
public:
    explicit Factory(const GUID& clsid) : clsid_(clsid) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, IID_IClassFactory, out);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** out) override {
        *out = nullptr;
        if (Same(clsid_, CLSID_KwFioPluginProbe)) {
            auto* p = new Probe();
            p->AddRef();
            const HRESULT hr = p->QueryInterface(iid, out);
            p->Release();
            return hr;
        }
        if (Same(iid, IID_IKwRenderFileClass) && Same(clsid_, kPluginA)) {
            auto* r = new Renderer();
            r->AddRef();
            const HRESULT hr = r->QueryInterface(iid, out);
            r->Release();
            return hr;
        }
        if (Same(clsid_, kPluginB) && (Same(iid, IID_IKwNetReadFileClass) || Same(iid, IID_IKwEditFileClass))) {
            IUnknown* o = Same(iid, IID_IKwNetReadFileClass) ? static_cast<IUnknown*>(new NetReader())
                                                             : static_cast<IUnknown*>(new Editor());
            o->AddRef();
            const HRESULT hr = o->QueryInterface(iid, out);
            o->Release();
            return hr;
        }
        if (!Same(iid, IID_IKwReadFileClass)) return E_NOINTERFACE;
        auto* r = new Reader(clsid_);
        r->AddRef();
        const HRESULT hr = r->QueryInterface(iid, out);
        r->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    GUID clsid_;
};

}  // namespace

#if FIOTEST_MODE == FIOTEST_CRASH
EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        Note("crash");
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    return TRUE;
}
#endif

#if FIOTEST_MODE != FIOTEST_NOEXPORT
EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    *out = nullptr;
    if (Same(clsid, CLSID_KwFioPluginProbe))
        Note("probe");
    else if (Same(clsid, kPluginA))
        Note("classA");
    else if (Same(clsid, kPluginB))
        Note("classB");
    else
        Note("unknown");
#if FIOTEST_MODE == FIOTEST_FAILGET
    (void)iid;
    return E_FAIL;
#else
    // Any other class id is served too, as a registered plug-in class of the tests.
    auto* f = new Factory(clsid);
    f->AddRef();
    const HRESULT hr = f->QueryInterface(iid, out);
    f->Release();
    return hr;
#endif
}
#else
EXPORT int FioTestNothingToSee() {
    return 0;
}
#endif
