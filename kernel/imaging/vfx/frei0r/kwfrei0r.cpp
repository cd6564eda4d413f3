// The frei0r adapter: an in-process server that shows each installed frei0r plug-in to the
// host as an image transform of the video plug-in category. Filters become effects (one
// input), two-input mixers transitions, sources generators (procedural surfaces). Parameters
// travel as keyframe blocks: one double per bool or number, three per colour, two per
// position (text parameters keep their defaults).
//
// DllRegisterServer gives every plug-in of the frei0r folders ($FREI0R_PATH, else the system's)
// a class id of its own, derived from its file name, with its file kept beside the class key;
// it does nothing when those folders have not changed since it last ran.
#include <dirent.h>
#include <dlfcn.h>
#include <frei0r.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/imaging/vfx/kwvfxiface.h"
#include "platform/registry.h"

// C linkage keeps the entry point names unmangled for lookup by name, and default visibility
// exports them even if the build hides other symbols.
#define FREI0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<long> g_live{0};
constexpr const char* kStampKey = "Software\\Vantorel\\Video Plug-In Adapters\\frei0r";
// The value under a class key that holds the plug-in's file. DllRegisterServer writes it and
// PathOf reads it, so both must use this name.
constexpr const char* kPathValue = "Frei0rPlugin";

// ---- the plug-in libraries ------------------------------------------------------------------

struct Library {
    std::string path;
    void* handle = nullptr;
    f0r_plugin_info_t info{};
    std::vector<f0r_param_info_t> params;
    int (*init)() = nullptr;
    f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*getParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;
    void (*update2)(f0r_instance_t, double, const uint32_t*, const uint32_t*, const uint32_t*, uint32_t*) = nullptr;
};

// Guards the list while it is searched and extended. A std::list is needed because its nodes keep
// their addresses as it grows, and those addresses are handed out.
std::mutex g_librariesLock;
// Loaded once and kept while this library is (it never asks to be unloaded).
std::list<Library> g_libraries;

template <class F>
bool Bind(void* handle, const char* name, F& out) {
    // A missing symbol stores null in out, which is what Setup later tests for the two optional
    // update functions.
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}

Library* OpenPlugin(const std::string& path) {
    // The lock is held for the whole load, so two threads asking for the same path cannot both
    // initialise it. The second finds the first one's entry.
    std::lock_guard<std::mutex> hold(g_librariesLock);
    for (Library& l : g_libraries)
        if (l.path == path) return &l;
    // Kept mapped after dlclose: a library with thread-local storage unmapped while the process
    // runs leaves a stale slot that the leak checker's thread walk trips over at exit.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) return nullptr;
    Library l;
    l.path = path;
    l.handle = handle;
    void (*info)(f0r_plugin_info_t*) = nullptr;
    void (*paramInfo)(f0r_param_info_t*, int) = nullptr;
    // The chain stops at the first missing symbol, so f0r_init runs only once the required entry
    // points are all found. A plug-in whose init returns 0 is given up.
    if (!Bind(handle, "f0r_init", l.init) || !Bind(handle, "f0r_get_plugin_info", info) ||
        !Bind(handle, "f0r_get_param_info", paramInfo) || !Bind(handle, "f0r_construct", l.construct) ||
        !Bind(handle, "f0r_destruct", l.destruct) || !Bind(handle, "f0r_set_param_value", l.setParam) ||
        !Bind(handle, "f0r_get_param_value", l.getParam) || !l.init()) {
        dlclose(handle);
        return nullptr;
    }
    // Failure is allowed here: filters and sources use f0r_update, two-input mixers f0r_update2.
    Bind(handle, "f0r_update", l.update);
    Bind(handle, "f0r_update2", l.update2);
    info(&l.info);
    // At most 64 parameters are taken. Of 70, the last six would keep the plug-in's own values and
    // take no room in the blocks.
    for (int i = 0; i < l.info.num_params && i < 64; ++i) {
        f0r_param_info_t p{};
        paramInfo(&p, i);
        l.params.push_back(p);
    }
    g_libraries.push_back(std::move(l));
    return &g_libraries.back();
}

// Doubles a parameter takes in a block.
int Width(int type) {
    // This sets the block layout everywhere, so a change would make saved blocks unreadable. A
    // bool, a text, a colour and a position take 1 + 0 + 3 + 2 = 6 doubles, or 48 bytes.
    switch (type) {
        case F0R_PARAM_BOOL:
        case F0R_PARAM_DOUBLE:
            return 1;
        case F0R_PARAM_COLOR:
            return 3;
        case F0R_PARAM_POSITION:
            return 2;
        default:
            return 0;
    }
}

// ---- class ids --------------------------------------------------------------------------------

CLSID ClassOf(const std::string& fileName) {
    // An FNV-1a hash of the file name becomes the first field and the rest is fixed. The folder
    // plays no part, so a plug-in keeps its id when moved. Projects store class ids, so a
    // different hash would stop them from finding their effects.
    DWORD h = 2166136261u;
    for (char c : fileName) {
        h ^= BYTE(c);
        h *= 16777619u;
    }
    return CLSID{h, 0xF012, 0x4B57, {0x8F, 0x12, 'f', 'r', 'e', 'i', '0', 'r'}};
}

bool IsOurs(REFCLSID id) {
    // Compares the twelve fixed bytes and ignores the hash. The literal is split because in one
    // piece the f of frei0r would be taken as another digit of the hex escape.
    return id.Data2 == 0xF012 && id.Data3 == 0x4B57 && std::memcmp(id.Data4, "\x8F\x12" "frei0r", 8) == 0;
}

// Looks up the file registered for a class id. An empty string covers both an unknown class and a
// value that cannot be read.
std::string PathOf(REFCLSID id) {
    char text[40], key[96], path[1024] = {};
    PlatformGuidToStringA(id, text, sizeof text);
    std::snprintf(key, sizeof key, "CLSID\\%s", text);
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
    // One byte less than the buffer is offered, so the zero it was filled with always ends the
    // text.
    DWORD type = 0, size = sizeof path - 1;
    const bool ok = RegQueryValueExA(k, kPathValue, nullptr, &type, reinterpret_cast<BYTE*>(path), &size) ==
                    ERROR_SUCCESS;
    RegCloseKey(k);
    return ok ? std::string(path) : std::string();
}

// FREI0R_PATH replaces the system folders rather than adding to them, and when it is set but empty
// no folder is searched.
std::vector<std::string> Folders() {
    std::vector<std::string> out;
    if (const char* env = std::getenv("FREI0R_PATH")) {
        std::string all = env;
        for (size_t at = 0; at <= all.size();) {
            // Without a further colon, find returns npos and min cuts it to the end of the text.
            // Empty parts are dropped: "/a::/b" gives "/a" and "/b".
            const size_t end = std::min(all.find(':', at), all.size());
            if (end > at) out.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
    return {"/usr/lib/frei0r-1", "/usr/local/lib/frei0r-1", "/usr/lib/x86_64-linux-gnu/frei0r-1"};
}

// ---- the transform --------------------------------------------------------------------------

template <class T>
T* As(IUnknown* p, REFIID iid) {
    // The returned pointer carries a reference that the caller must release. T has to be the
    // interface that iid names, because the void pointer is cast without a check.
    void* out = nullptr;
    if (!p || FAILED(p->QueryInterface(iid, &out))) return nullptr;
    return static_cast<T*>(out);
}

// One live plug-in seen through several interfaces. Setup stores the surfaces, the parameter calls
// change values_, and Execute builds an instance of the right size, hands it those values and
// renders. The reference count starts at 0, so whoever makes one must call AddRef before anything
// can release it.
class Transform final : public IDXTransform,
                        public IDXEffect,
                        public IKwVideoEffectInfo,
                        public IKwVideoParamBlend,
                        public IPersistStreamInit,
                        public IObjectWithSite,
                        public IDXSurface,
                        public IKwVideoGenerator {
public:
    Transform(Library* lib, REFCLSID clsid) : lib_(lib), clsid_(clsid) {
        ++g_live;
        for (const f0r_param_info_t& p : lib_->params) count_ += Width(p.type);
        // The values start at 0 and stay so if the plug-in refuses to make the small instance.
        values_.assign(size_t(count_), 0.0);
        // The plug-in's defaults, read from a small instance.
        if (f0r_instance_t probe = lib_->construct(8, 8)) {
            Read(probe);
            lib_->destruct(probe);
        }
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        // What is offered depends on the plug-in type: a source answers as a surface and generator
        // but not as IDXEffect, while filters and mixers do the opposite. The cast to each base is
        // needed because every interface has its own address inside the object.
        const int type = lib_->info.plugin_type;
        if (iid == IID_IUnknown || iid == IID_IDXTransform || iid == IID_IDXBaseObject)
            *out = static_cast<IDXTransform*>(this);
        else if (iid == IID_IObjectWithSite)
            *out = static_cast<IObjectWithSite*>(this);
        else if (iid == IID_IDXEffect && type != F0R_PLUGIN_TYPE_SOURCE)
            *out = static_cast<IDXEffect*>(this);
        else if (iid == IID_IKwVideoEffectInfo)
            *out = static_cast<IKwVideoEffectInfo*>(this);
        else if (iid == IID_IKwVideoParamBlend)
            *out = static_cast<IKwVideoParamBlend*>(this);
        else if (iid == IID_IPersistStreamInit || iid == IID_IPersist)
            *out = static_cast<IPersistStreamInit*>(this);
        else if ((iid == IID_IDXSurface || iid == IID_IKwVideoGenerator) && type == F0R_PLUGIN_TYPE_SOURCE)
            *out = iid == IID_IDXSurface ? static_cast<void*>(static_cast<IDXSurface*>(this))
                                         : static_cast<void*>(static_cast<IKwVideoGenerator*>(this));
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE GetGenerationId(ULONG* id) override {
        if (id) *id = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IncrementGenerationId(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetObjectSize(ULONG* size) override {
        if (size) *size = sizeof *this;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Setup(IUnknown* const* inputs, ULONG inputCount, IUnknown* const* outputs,
                                    ULONG outputCount, DWORD) override {
        // The surfaces of an earlier Setup are released first, so after a refused call Execute
        // returns E_UNEXPECTED instead of drawing into old ones. An output count of 0 is the way
        // to just let go of them.
        ClearIo();
        if (outputCount == 0) return S_OK;
        const int type = lib_->info.plugin_type;
        // A two-input mixer needs two inputs, a filter one and a source none; other counts are
        // refused.
        const ULONG wanted = type == F0R_PLUGIN_TYPE_MIXER2 ? 2 : (type == F0R_PLUGIN_TYPE_FILTER ? 1 : 0);
        if (inputCount != wanted || outputCount != 1 || !outputs || !outputs[0]) return E_INVALIDARG;
        if ((type == F0R_PLUGIN_TYPE_MIXER2 ? !lib_->update2 : !lib_->update)) return E_NOTIMPL;
        for (ULONG i = 0; i < inputCount; ++i) {
            if (!inputs || !inputs[i]) {
                // Inputs already taken before the missing one are released here.
                ClearIo();
                return E_INVALIDARG;
            }
            inputs_.push_back(inputs[i]);
            inputs[i]->AddRef();
        }
        output_ = outputs[0];
        output_->AddRef();
        return S_OK;
    }
    // Renders one frame: the inputs are copied into padded frames, the plug-in draws into a third,
    // and the visible part goes to the output. Setup must have succeeded first.
    HRESULT STDMETHODCALLTYPE Execute(const GUID*, const DXBNDS*, const DXVEC* placement) override {
        if (!output_) return E_UNEXPECTED;
        IDXARGBReadWritePtr* out = nullptr;
        LONG ow = 0, oh = 0;
        HRESULT hr = Lock(output_, &out, &ow, &oh);
        if (FAILED(hr)) return hr;
        // With a placement the picture is the first input's size and goes to that point of the
        // output (the host confines an effect to part of the frame that way).
        LONG w = ow, h = oh, px = 0, py = 0;
        // If the first input cannot be locked, the picture falls back to the whole output at 0, 0.
        if (placement && !inputs_.empty()) {
            IDXARGBReadWritePtr* first = nullptr;
            LONG iw = 0, ih = 0;
            if (SUCCEEDED(Lock(inputs_[0], &first, &iw, &ih))) {
                // The lock was taken just to learn the size; the pixels are read further down.
                first->Release();
                w = iw;
                h = ih;
                // Negative positions are moved to the edge, as the row and column go to MoveToXY
                // unsigned.
                px = std::max(LONG(placement->u.D[0]), LONG(0));
                py = std::max(LONG(placement->u.D[1]), LONG(0));
            }
        }
        // frei0r wants sizes in multiples of 8: the picture sits in the top-left of a padded frame.
        const LONG pw = (w + 7) & ~7, ph = (h + 7) & ~7;
        // Frames 0 and 1 are the inputs and 2 is the result. They start as zeros, so the padding,
        // the area beyond a smaller input and an input that cannot be locked are all transparent
        // black.
        std::vector<uint32_t> frames[3];
        for (auto& f : frames) f.assign(size_t(pw) * size_t(ph), 0);
        for (size_t i = 0; i < inputs_.size() && i < 2; ++i) {
            IDXARGBReadWritePtr* in = nullptr;
            LONG iw = 0, ih = 0;
            if (FAILED(Lock(inputs_[i], &in, &iw, &ih))) continue;
            // Input rows and columns beyond the padded frame are cut off. Rows lie pw samples
            // apart, not iw, so the offset uses the padded width.
            for (LONG y = 0; y < std::min(ih, ph); ++y) {
                in->MoveToRow(ULONG(y));
                in->Unpack(reinterpret_cast<DXSAMPLE*>(&frames[i][size_t(y) * size_t(pw)]), ULONG(std::min(iw, pw)),
                           FALSE);
            }
            in->Release();
            Order(frames[i]);
        }
        if (!Instance(pw, ph)) {
            out->Release();
            return E_OUTOFMEMORY;
        }
        // The values are set before every frame because Instance may just have built a new plug-in
        // instance that holds only its defaults.
        Apply();
        // A host time of 0 or more is in units of 100 nanoseconds and becomes seconds: 25,000,000
        // gives 2.5. While no such time is set, the progress is passed instead.
        const double t = time_ >= 0 ? double(time_) / 1e7 : double(progress_);
        if (lib_->info.plugin_type == F0R_PLUGIN_TYPE_MIXER2)
            lib_->update2(instance_, t, frames[0].data(), frames[1].data(), nullptr, frames[2].data());
        else
            lib_->update(instance_, t, frames[0].data(), frames[2].data());
        // Swapping red and blue twice restores the order, so the same call converts the result
        // back.
        Order(frames[2]);
        // Clips the picture at the right edge: at x 600 of a 640 wide output, 40 columns of a 100
        // wide picture remain. The test for cols > 0 below keeps a negative count from turning
        // into a huge unsigned one.
        const LONG cols = std::min(w, ow - px);
        for (LONG y = 0; y < h && py + y < oh && cols > 0; ++y) {
            out->MoveToXY(ULONG(px), ULONG(py + y));
            out->PackAndMove(reinterpret_cast<const DXSAMPLE*>(&frames[2][size_t(y) * size_t(pw)]), ULONG(cols));
        }
        out->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MapBoundsIn2Out(const DXBNDS*, ULONG, ULONG, DXBNDS*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MapBoundsOut2In(ULONG, const DXBNDS*, ULONG, DXBNDS*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMiscFlags(DWORD flags) override {
        misc_ = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMiscFlags(DWORD* flags) override {
        if (!flags) return E_POINTER;
        *flags = misc_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInOutInfo(BOOL, ULONG, DWORD*, GUID*, ULONG*, IUnknown**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetQuality(float) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetQuality(float*) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(LONG, REFIID, LCID, WORD, void*, void*, void*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Capabilities(LONG* caps) override {
        if (!caps) return E_POINTER;
        *caps = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Progress(float* p) override {
        if (!p) return E_POINTER;
        *p = progress_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Progress(float p) override {
        progress_ = p;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_StepResolution(float* s) override {
        if (s) *s = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Duration(float* d) override {
        if (d) *d = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Duration(float) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE GetInfo(void* buffer, ULONG size) override {
        // A buffer smaller than the description is refused, as the whole structure is copied into
        // it.
        if (!buffer || size < sizeof(tKWVIDEOEFFECTDESC)) return E_POINTER;
        tKWVIDEOEFFECTDESC d{};
        const int type = lib_->info.plugin_type;
        d.words[0] = type == F0R_PLUGIN_TYPE_FILTER ? 2 : type == F0R_PLUGIN_TYPE_MIXER2 ? 5 : 11;
        // These match the input count that Setup demands for each type.
        d.words[4] = d.words[5] = type == F0R_PLUGIN_TYPE_FILTER ? 1 : type == F0R_PLUGIN_TYPE_MIXER2 ? 2 : 0;
        // The filter cache turns this word into element flags: 0x1 gives 0x4, and the absent 0x40
        // and 0x80 give 0x2 and 0x8.
        d.words[6] = 0x1;
        std::memcpy(buffer, &d, sizeof d);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetQuality(double) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE EnableBlend(BOOL enable) override {
        blend_ = enable != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SaveParams(IStream* s) override { return WriteValues(s, values_); }
    HRESULT STDMETHODCALLTYPE LoadParams(IStream* s) override { return ReadValues(s, values_); }
    HRESULT STDMETHODCALLTYPE BlendParams(IStream* out, IStream* a, IStream* b, double factor) override {
        // Both ends start as copies of the current values, so a missing or short stream counts as
        // the current setting. The object's own values do not change; the mix goes to out alone.
        std::vector<double> x = values_, y = values_;
        ReadValues(a, x);
        ReadValues(b, y);
        return WriteValues(out, Mix(x, y, factor));
    }
    HRESULT STDMETHODCALLTYPE SetKeyParams(IStream* a, IStream* b) override {
        // Filling both keys first gives them full length even if a stream cannot be read, and Mix
        // relies on that length.
        keyA_ = keyB_ = values_;
        ReadValues(a, keyA_);
        ReadValues(b, keyB_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBlendFactor(double factor) override {
        // SetKeyParams has to come first, since Mix reads both keys by the parameter layout. While
        // blending is off the call succeeds and leaves the values alone.
        if (blend_) values_ = Mix(keyA_, keyB_, factor);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        *id = clsid_;
        return S_OK;
    }
    // S_OK means changed for IPersistStreamInit, so a host that asks is always told to save.
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Load(IStream* s) override { return ReadValues(s, values_); }
    // The saved state has the same form as a keyframe block: the bare doubles in parameter order,
    // without a size or version.
    HRESULT STDMETHODCALLTYPE Save(IStream* s, BOOL) override { return WriteValues(s, values_); }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
        size->QuadPart = values_.size() * sizeof(double);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InitNew() override { return S_OK; }

    HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override {
        // The new site gets its reference before the old one loses its own, so setting the same
        // site again cannot destroy it in between.
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSite(REFIID iid, void** out) override {
        if (!site_) {
            *out = nullptr;
            return E_FAIL;
        }
        return site_->QueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE GetPixelFormat(GUID* f, DXSAMPLEFORMATENUM* s) override {
        if (f) *f = DDPF_PMARGB32;
        if (s) *s = DXPF_PMARGB32;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBounds(DXBNDS*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStatusFlags(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStatusFlags(DWORD) override { return E_NOTIMPL; }
    // A source cannot be locked for its pixels although it answers as a surface; its picture comes
    // from Setup with an output and then Execute.
    HRESULT STDMETHODCALLTYPE LockSurface(const DXBNDS*, ULONG, DWORD, REFIID, void** out, ULONG*) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDirectDrawSurface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetColorKey(DXSAMPLE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetColorKey(DXSAMPLE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockSurfaceDC(const DXBNDS*, ULONG, DWORD, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAppData(DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAppData(DWORD_PTR*) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE SetGeneratorState(double progress, LONGLONG time, double) override {
        // Execute uses this progress only while the time is negative; a time of 0 or more takes
        // over.
        progress_ = float(progress);
        time_ = time;
        return S_OK;
    }

private:
    // Being private, the destructor can be reached only through Release, so nobody can delete an
    // object that still has references.
    ~Transform() {
        ClearIo();
        if (instance_) lib_->destruct(instance_);
        if (site_) site_->Release();
        --g_live;
    }
    void ClearIo() {
        for (IUnknown* p : inputs_) p->Release();
        // Emptying the list and the output pointer lets Setup and the destructor call this at any
        // time without releasing twice.
        inputs_.clear();
        if (output_) output_->Release();
        output_ = nullptr;
    }
    // Locks the whole surface and reports its size. On success the caller owns the returned
    // pointer and must release it, while the surface interface is let go here.
    static HRESULT Lock(IUnknown* unknown, IDXARGBReadWritePtr** ptr, LONG* w, LONG* h) {
        IDXSurface* s = As<IDXSurface>(unknown, IID_IDXSurface);
        if (!s) return E_NOINTERFACE;
        DXBNDS b{};
        HRESULT hr = s->GetBounds(&b);
        if (SUCCEEDED(hr))
            hr = s->LockSurface(&b, 0, 0, IID_IDXARGBReadWritePtr, reinterpret_cast<void**>(ptr), nullptr);
        s->Release();
        if (FAILED(hr)) return hr;
        *w = b.u.D[0].Max - b.u.D[0].Min;
        *h = b.u.D[1].Max - b.u.D[1].Min;
        return S_OK;
    }
    // Samples are blue, green, red, alpha in memory; an RGBA plug-in wants red first.
    void Order(std::vector<uint32_t>& frame) const {
        // Plug-ins with another colour model get the samples as they are.
        if (lib_->info.color_model != F0R_COLOR_MODEL_RGBA8888) return;
        for (uint32_t& p : frame) {
            auto* b = reinterpret_cast<BYTE*>(&p);
            std::swap(b[0], b[2]);
        }
    }
    bool Instance(LONG w, LONG h) {
        // An instance has a fixed size, so it is kept while the padded size stays the same. That
        // matters for plug-ins that remember earlier frames, as a rebuild loses their history.
        if (instance_ && w == width_ && h == height_) return true;
        if (instance_) lib_->destruct(instance_);
        // If this fails, the null instance makes the next call try again even at the same size.
        instance_ = lib_->construct(unsigned(w), unsigned(h));
        width_ = w;
        height_ = h;
        return instance_ != nullptr;
    }
    // Copies an instance's parameters into values_. The position moves on by Width for each one,
    // in the same order as Apply and Mix, so the three must be changed together.
    void Read(f0r_instance_t inst) {
        size_t at = 0;
        for (size_t i = 0; i < lib_->params.size(); ++i) {
            const int type = lib_->params[i].type;
            if (type == F0R_PARAM_BOOL || type == F0R_PARAM_DOUBLE) {
                // frei0r passes a bool as a double too, so both types share this branch.
                double v = 0;
                lib_->getParam(inst, &v, int(i));
                values_[at] = v;
            } else if (type == F0R_PARAM_COLOR) {
                f0r_param_color_t c{};
                lib_->getParam(inst, &c, int(i));
                values_[at] = c.r;
                values_[at + 1] = c.g;
                values_[at + 2] = c.b;
            } else if (type == F0R_PARAM_POSITION) {
                f0r_param_position_t p{};
                lib_->getParam(inst, &p, int(i));
                values_[at] = p.x;
                values_[at + 1] = p.y;
            }
            at += size_t(Width(type));
        }
    }
    void Apply() {
        size_t at = 0;
        for (size_t i = 0; i < lib_->params.size(); ++i) {
            const int type = lib_->params[i].type;
            // Text parameters match no branch and are never set, so the instance keeps its default
            // for them.
            if (type == F0R_PARAM_BOOL || type == F0R_PARAM_DOUBLE) {
                double v = values_[at];
                lib_->setParam(instance_, &v, int(i));
            } else if (type == F0R_PARAM_COLOR) {
                f0r_param_color_t c{float(values_[at]), float(values_[at + 1]), float(values_[at + 2])};
                lib_->setParam(instance_, &c, int(i));
            } else if (type == F0R_PARAM_POSITION) {
                f0r_param_position_t p{values_[at], values_[at + 1]};
                lib_->setParam(instance_, &p, int(i));
            }
            at += size_t(Width(type));
        }
    }
    // Numbers are blended in a straight line: from 2 to 6 at 0.25 gives 3. A bool cannot lie
    // between, so it switches to the second value at 0.5. The factor is not limited, so 1.5 would
    // give 8. Both inputs must have the full block length.
    std::vector<double> Mix(const std::vector<double>& a, const std::vector<double>& b, double f) const {
        std::vector<double> out = a;
        size_t at = 0;
        for (const f0r_param_info_t& p : lib_->params) {
            for (int k = 0; k < Width(p.type); ++k, ++at)
                out[at] = p.type == F0R_PARAM_BOOL ? (f < 0.5 ? a[at] : b[at]) : a[at] + (b[at] - a[at]) * f;
        }
        return out;
    }
    static HRESULT WriteValues(IStream* s, const std::vector<double>& v) {
        if (!s) return E_POINTER;
        // A plug-in without parameters writes nothing and still succeeds, and ReadValues accepts
        // that in the same way.
        return v.empty() ? S_OK : s->Write(v.data(), ULONG(v.size() * sizeof(double)), nullptr);
    }
    static HRESULT ReadValues(IStream* s, std::vector<double>& v) {
        if (!s) return E_POINTER;
        if (v.empty()) return S_OK;
        // The size of v decides how much is read. The data goes to a separate buffer first, so a
        // failed read cannot leave v half changed.
        std::vector<double> in(v.size());
        ULONG got = 0;
        const HRESULT hr = s->Read(in.data(), ULONG(in.size() * sizeof(double)), &got);
        if (FAILED(hr)) return hr;
        if (got != in.size() * sizeof(double)) return E_FAIL;  // a short block leaves the values alone
        v = in;
        return S_OK;
    }

    // Borrowed from g_libraries, whose entries are never removed, so it needs no reference.
    Library* lib_;
    const CLSID clsid_;
    std::atomic<long> refs_{0};
    std::vector<IUnknown*> inputs_;
    IUnknown* output_ = nullptr;
    IUnknown* site_ = nullptr;
    DWORD misc_ = 0;
    float progress_ = 0;
    // Negative means no host time has been set, and Execute then passes the progress.
    LONGLONG time_ = -1;
    f0r_instance_t instance_ = nullptr;
    LONG width_ = 0, height_ = 0;
    int count_ = 0;
    // Three blocks of the same layout: the current values, and the two keyframes SetBlendFactor
    // mixes into them.
    std::vector<double> values_, keyA_, keyB_;
    bool blend_ = false;
};

class Factory final : public IClassFactory {
public:
    explicit Factory(Library* lib, REFCLSID clsid) : lib_(lib), clsid_(clsid) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        *out = nullptr;
        // Aggregation is not supported, so an outer object is refused.
        if (outer) return CLASS_E_NOAGGREGATION;
        const int type = lib_->info.plugin_type;
        // Other types, such as three-input mixers, are refused because Execute feeds at most two
        // inputs.
        if (type != F0R_PLUGIN_TYPE_FILTER && type != F0R_PLUGIN_TYPE_MIXER2 && type != F0R_PLUGIN_TYPE_SOURCE)
            return CLASS_E_CLASSNOTAVAILABLE;
        auto* t = new Transform(lib_, clsid_);
        // This temporary reference keeps the new object alive during the query. If the interface
        // is refused, the Release below is the last one and deletes it.
        t->AddRef();
        const HRESULT hr = t->QueryInterface(iid, out);
        t->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    Library* lib_;
    const CLSID clsid_;
    std::atomic<long> refs_{0};
};

// The folders' state: every plug-in file's name, time and size.
std::string Stamp(const std::vector<std::string>& files) {
    std::string stamp;
    for (const std::string& f : files) {
        struct stat st {};
        // A file that cannot be examined adds nothing to the hash but still counts in the number
        // at the end.
        if (stat(f.c_str(), &st) != 0) continue;
        char line[64];
        std::snprintf(line, sizeof line, "|%lld.%ld/%lld", static_cast<long long>(st.st_mtim.tv_sec),
                      st.st_mtim.tv_nsec, static_cast<long long>(st.st_size));
        stamp += f + line;
    }
    char hash[20];
    DWORD h = 2166136261u;
    for (char c : stamp) {
        h ^= BYTE(c);
        h *= 16777619u;
    }
    std::snprintf(hash, sizeof hash, "%08X:%zu", h, files.size());
    return hash;
}

std::string SelfPath() {
    Dl_info info{};
    // Asking the loader about a function of this library gives the path the library was loaded
    // from, which is then registered as the server for every class.
    if (!dladdr(reinterpret_cast<void*>(&SelfPath), &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

// Creates the key when needed. A null name sets the key's default value, and the stored size
// includes the closing zero.
void SetValue(HKEY root, const std::string& key, const char* name, const std::string& text) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
    RegCloseKey(k);
}

}  // namespace

FREI0R_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    *out = nullptr;
    // Foreign class ids are turned away before the registry is read or a library loaded. An id of
    // ours still fails if no file is registered for it or the file does not load.
    if (!IsOurs(clsid)) return CLASS_E_CLASSNOTAVAILABLE;
    const std::string path = PathOf(clsid);
    Library* lib = path.empty() ? nullptr : OpenPlugin(path);
    if (!lib) return CLASS_E_CLASSNOTAVAILABLE;
    auto* f = new Factory(lib, clsid);
    // The factory starts with no references, so this one keeps it alive until the query is done;
    // the Release then deletes it if the interface was refused.
    f->AddRef();
    const HRESULT hr = f->QueryInterface(iid, out);
    f->Release();
    return hr;
}

// The frei0r libraries stay loaded once made (their own unloading is not safe to repeat).
FREI0R_EXPORT HRESULT DllCanUnloadNow() {
    return S_FALSE;
}

// Registers a class for every frei0r plug-in file; nothing when the folders are as they were.
FREI0R_EXPORT HRESULT DllRegisterServer() {
    std::vector<std::string> files;
    for (const std::string& folder : Folders()) {
        DIR* d = opendir(folder.c_str());
        // A folder that does not exist is passed over, as a system seldom has all the default
        // ones.
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // The length test leaves out a file called just ".so", which would have an empty name.
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) files.push_back(folder + "/" + name);
        }
        closedir(d);
    }
    // readdir gives no fixed order, and the stamp needs one. The order also settles equal file
    // names, which share a class id: the later path is written last and wins, so
    // /usr/local/lib/frei0r-1 beats /usr/lib/frei0r-1.
    std::sort(files.begin(), files.end());
    const std::string self = SelfPath();
    // The adapter's own path is part of the stamp, so moving the adapter registers all classes
    // again with the new location.
    const std::string stamp = Stamp(files) + "@" + self;
    char old[256] = {};
    LONG size = sizeof old - 1;
    if (RegQueryValueA(HKEY_LOCAL_MACHINE, kStampKey, old, &size) == ERROR_SUCCESS && stamp == old) return S_OK;
    char cat[40];
    PlatformGuidToStringA(CATID_DXImageTransform, cat, sizeof cat);
    RegBeginWriteGroup();
    for (const std::string& file : files) {
        const std::string base = file.substr(file.rfind('/') + 1);
        char id[40];
        PlatformGuidToStringA(ClassOf(base), id, sizeof id);
        const std::string key = std::string("CLSID\\") + id;
        SetValue(HKEY_CLASSES_ROOT, key, nullptr, "frei0r " + base.substr(0, base.size() - 3));
        SetValue(HKEY_CLASSES_ROOT, key, kPathValue, file);
        SetValue(HKEY_CLASSES_ROOT, key + "\\InprocServer32", nullptr, self);
        // This subkey puts the class into the image transform category, where the host looks for
        // its video plug-ins.
        SetValue(HKEY_CLASSES_ROOT, key + "\\Implemented Categories\\" + cat, nullptr, "");
    }
    // The stamp is written after all the classes, so a run that stops earlier leaves the old one
    // and the next call registers again.
    SetValue(HKEY_LOCAL_MACHINE, kStampKey, nullptr, stamp);
    RegEndWriteGroup();
    return S_OK;
}

// The class id the adapter gives a frei0r plug-in file name ("invert0r.so").
FREI0R_EXPORT void KwFrei0r_ClassOf(const char* fileName, CLSID* out) {
    *out = ClassOf(fileName ? fileName : "");
}
