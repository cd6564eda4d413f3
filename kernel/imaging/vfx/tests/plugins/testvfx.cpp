// The test video plug-in library (see testvfx.h). Each transform reaches its pixels only
// through the host's surfaces and lock pointers, as a real plug-in does.
#include "kernel/imaging/vfx/tests/plugins/testvfx.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/imaging/vfx/kwvfxiface.h"
#include "kernel/plugins/dshow.h"
#include "platform/controls.h"
#include "platform/proppage.h"
#include "platform/window.h"

// Serves COM objects that invert, cross-fade or generate pictures, and notes in one shared record
// what the host told them. The host asks DllGetClassObject for a static factory, whose
// CreateInstance makes a Transform of one Kind or a Page. A Transform must get its surfaces
// through Setup before Execute locks them, works row by row in a sample buffer and writes the
// result to the output. The record outlives the objects, so the tests can read it through
// TestVfx_Record after an effect is gone; it also carries the generator's progress from
// SetGeneratorState to Execute.
#define TESTVFX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Shared by all objects and never reset here, so a field keeps the value of the last call on
// whichever object received it, and a test may see what an earlier one left.
TestVfxRecord g_record{};
std::atomic<long> g_live{0};

// Fixed at construction. It decides which interfaces QueryInterface admits, how many inputs Setup
// accepts and which branch Execute runs, so a new kind needs all three.
enum class Kind { Invert, Fade, Procedural };

// T must be the interface that iid names, because the result passes through void* and nothing
// checks the match. A non-null result carries a reference that the caller must release; a null p
// or a refused interface gives null.
template <class T>
T* As(IUnknown* p, REFIID iid) {
    void* out = nullptr;
    if (!p || FAILED(p->QueryInterface(iid, &out))) return nullptr;
    return static_cast<T*>(out);
}

// Reads one whole picture row of a surface (its own bounds) as ARGB samples.
struct Locked {
    IDXARGBReadWritePtr* ptr = nullptr;
    LONG width = 0, height = 0;
    explicit Locked(IUnknown* unknown) {
        IDXSurface* s = As<IDXSurface>(unknown, IID_IDXSurface);
        if (!s) return;
        DXBNDS b{};
        if (SUCCEEDED(s->GetBounds(&b)) &&
            SUCCEEDED(s->LockSurface(&b, 0, 0, IID_IDXARGBReadWritePtr, reinterpret_cast<void**>(&ptr), nullptr))) {
            // Bounds are half-open, so the size is Max minus Min: a surface from 0 to 320 is 320
            // samples wide.
            width = b.u.D[0].Max - b.u.D[0].Min;
            height = b.u.D[1].Max - b.u.D[1].Min;
        }
        // Only the reference taken by As is dropped here; the lock pointer is a separate
        // reference, which the destructor releases.
        s->Release();
    }
    ~Locked() {
        if (ptr) ptr->Release();
    }
};

// One class implements the interfaces of all three kinds, and QueryInterface hides those that
// don't belong to the object's kind. Several bases derive from IUnknown, so a conversion to
// IUnknown has to name the base it goes through; this code uses IDXTransform. The object lives by
// its reference count and its destructor is private, so it can't be put on the stack or deleted
// from outside.
class Transform final : public IDXTransform,
                        public IDXEffect,
                        public IKwVideoEffectInfo,
                        public IKwVideoParamBlend,
                        public IPersistStreamInit,
                        public IObjectWithSite,
                        public ISpecifyPropertyPages,
                        public IDXSurface,
                        public IKwVideoGenerator {
public:
    explicit Transform(Kind kind) : kind_(kind) {
        ++g_live;
        ++g_record.created;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        // IUnknown is answered with the IDXTransform face for every kind, because COM compares
        // IUnknown pointers to tell whether two interfaces belong to one object. The casts matter:
        // each base has its own address within the object.
        const bool invert = kind_ == Kind::Invert, fade = kind_ == Kind::Fade, proc = kind_ == Kind::Procedural;
        if (iid == IID_IUnknown || iid == IID_IDXTransform || iid == IID_IDXBaseObject)
            *out = static_cast<IDXTransform*>(this);
        else if (iid == IID_IObjectWithSite)
            *out = static_cast<IObjectWithSite*>(this);
        else if (iid == IID_IDXEffect && (invert || fade))
            *out = static_cast<IDXEffect*>(this);
        else if (iid == IID_IKwVideoEffectInfo && invert)
            *out = static_cast<IKwVideoEffectInfo*>(this);
        else if (iid == IID_IKwVideoParamBlend && invert)
            *out = static_cast<IKwVideoParamBlend*>(this);
        else if ((iid == IID_IPersistStreamInit || iid == IID_IPersist) && invert)
            *out = static_cast<IPersistStreamInit*>(this);
        else if (iid == IID_ISpecifyPropertyPages && invert)
            *out = static_cast<ISpecifyPropertyPages*>(this);
        else if (iid == IID_IDXSurface && proc)
            *out = static_cast<IDXSurface*>(this);
        else if (iid == IID_IKwVideoGenerator && proc)
            *out = static_cast<IKwVideoGenerator*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because refs_ no longer exists once the object has deleted
        // itself.
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }

    // IDXBaseObject (shared by the transform and the surface face)
    HRESULT STDMETHODCALLTYPE GetGenerationId(ULONG* id) override {
        if (id) *id = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IncrementGenerationId(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetObjectSize(ULONG* size) override {
        if (size) *size = sizeof *this;
        return S_OK;
    }

    // IDXTransform
    HRESULT STDMETHODCALLTYPE Setup(IUnknown* const* inputs, ULONG inputCount, IUnknown* const* outputs,
                                    ULONG outputCount, DWORD) override {
        // The old surfaces go before the new arguments are checked, so a rejected Setup leaves the
        // transform without an output and the next Execute returns E_UNEXPECTED.
        ClearIo();
        if (outputCount == 0) return S_OK;  // a reset
        // A fade needs exactly two inputs and a procedural none, while an invert takes one or
        // none; each needs exactly one output. Execute relies on this when it indexes inputs_
        // without checking its size.
        const ULONG wanted = kind_ == Kind::Fade ? 2 : (kind_ == Kind::Invert ? 1 : 0);
        // The invert also runs in place on its output alone.
        if (!(inputCount == wanted || (kind_ == Kind::Invert && inputCount == 0)) || outputCount != 1)
            return E_INVALIDARG;
        for (ULONG i = 0; i < inputCount; ++i) {
            inputs_.push_back(inputs[i]);
            // Setup holds its own reference to each surface until the next Setup or the
            // destructor, so the host may release its own in between. A reset with no outputs is
            // how the host gets them released earlier.
            inputs[i]->AddRef();
        }
        output_ = outputs[0];
        output_->AddRef();
        // Written only once the surfaces are accepted, so a refused Setup leaves the previous
        // count.
        g_record.setupInputs = inputCount;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Execute(const GUID*, const DXBNDS*, const DXVEC* placement) override {
        // Noted before the checks below, so even an Execute that fails updates it.
        g_record.placed = placement ? 1 : 0;
        if (!output_) return E_UNEXPECTED;
        // The locks are locals, so each return path releases them, the output's last.
        Locked out(output_);
        if (!out.ptr) return E_FAIL;
        // Both buffers are as wide as the output, so no branch may unpack more than out.width
        // samples at once. Only the fade uses the second.
        std::vector<DXSAMPLE> row(size_t(out.width)), other(size_t(out.width));
        if (kind_ == Kind::Invert) {
            // With no input the output is locked a second time as the source. This works in place
            // because a row is copied into the buffer before it is written back.
            Locked in(inputs_.empty() ? output_ : inputs_[0]);
            if (!in.ptr) return E_FAIL;
            // The input's picture goes to the placement's point of the output.
            const LONG px = placement ? std::max(LONG(placement->u.D[0]), LONG(0)) : 0;
            const LONG py = placement ? std::max(LONG(placement->u.D[1]), LONG(0)) : 0;
            // Clips the row to what is left of the output. With an input 100 wide, an output 320
            // wide and px 250, cols is 70; with px at 320 or more it is zero or negative, and the
            // loop's cols test then stops anything from being drawn.
            const LONG cols = std::min(in.width, out.width - px);
            for (LONG y = 0; y < in.height && py + y < out.height && cols > 0; ++y) {
                in.ptr->MoveToRow(ULONG(y));
                // FALSE leaves the read pointer where it is; each pass positions it again with
                // MoveToRow.
                in.ptr->Unpack(row.data(), ULONG(cols), FALSE);
                for (LONG i = 0; i < cols; ++i) {
                    DXSAMPLE& s = row[size_t(i)];
                    // Only the colours are turned; alpha stays as unpacked, so the picture keeps
                    // its transparency.
                    s.Red = BYTE(255 - s.Red);
                    s.Green = BYTE(255 - s.Green);
                    s.Blue = BYTE(255 - s.Blue);
                }
                out.ptr->MoveToXY(ULONG(px), ULONG(py + y));
                out.ptr->PackAndMove(row.data(), ULONG(cols));
            }
        } else if (kind_ == Kind::Fade) {
            Locked a(inputs_[0]), b(inputs_[1]);
            if (!a.ptr || !b.ptr) return E_FAIL;
            // Turns the progress into a weight in 256ths: 0 keeps the first input, 1 gives 256 and
            // so exactly the second, and 0.5 gives 128. The value isn't clamped, so the host has
            // to keep it between 0 and 1.
            const int w = int(progress_ * 256.0f);
            for (LONG y = 0; y < out.height && y < a.height && y < b.height; ++y) {
                // The narrowest of the three surfaces sets the row length, which also keeps both
                // buffers within bounds. Output beyond the smaller input is left untouched.
                const ULONG n = ULONG(std::min({out.width, a.width, b.width}));
                a.ptr->MoveToRow(ULONG(y));
                b.ptr->MoveToRow(ULONG(y));
                a.ptr->Unpack(row.data(), n, FALSE);
                b.ptr->Unpack(other.data(), n, FALSE);
                for (ULONG i = 0; i < n; ++i) {
                    // The difference is signed, so the blend works in both directions: at weight
                    // 128, going from 10 to 200 gives 10 + 190 * 128 / 256 = 105, and going from
                    // 200 to 10 gives 200 - 95 = 105. Alpha stays that of the first input.
                    row[i].Red = BYTE(row[i].Red + ((other[i].Red - row[i].Red) * w) / 256);
                    row[i].Green = BYTE(row[i].Green + ((other[i].Green - row[i].Green) * w) / 256);
                    row[i].Blue = BYTE(row[i].Blue + ((other[i].Blue - row[i].Blue) * w) / 256);
                }
                out.ptr->MoveToRow(ULONG(y));
                out.ptr->PackAndMove(row.data(), n);
            }
        } else {
            // A horizontal ramp whose red follows the generator's progress.
            for (LONG y = 0; y < out.height; ++y) {
                // DXSAMPLE starts with blue, so blue is the ramp and red the progress. A width of
                // 5 gives blue 0, 63, 127, 191 and 255; the max avoids a division by zero when the
                // width is 1. The progress is read from the shared record, so the last
                // SetGeneratorState on any object decides it.
                for (LONG x = 0; x < out.width; ++x)
                    row[size_t(x)] = DXSAMPLE{BYTE(x * 255 / std::max<LONG>(1, out.width - 1)), 0,
                                              BYTE(g_record.generatorProgress * 255.0), 255};
                out.ptr->MoveToRow(ULONG(y));
                out.ptr->PackAndMove(row.data(), ULONG(out.width));
            }
        }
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

    // IDXEffect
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
        // Kept twice: the member drives this object's next Execute, while the record only shows
        // the tests the last value set on any object.
        progress_ = p;
        g_record.progress = p;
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

    // IKwVideoEffectInfo
    HRESULT STDMETHODCALLTYPE GetInfo(void* buffer, ULONG size) override {
        // A buffer that is too small is refused with the same code as a null one, and nothing is
        // written to it.
        if (!buffer || size < sizeof(tKWVIDEOEFFECTDESC)) return E_POINTER;
        // The description starts zeroed, so words not set below reach the host as 0, and a larger
        // buffer is left alone past the structure's size.
        tKWVIDEOEFFECTDESC d{};
        d.words[0] = 2;
        d.words[4] = d.words[5] = 1;
        d.words[6] = 0x1;
        std::memcpy(buffer, &d, sizeof d);
        return S_OK;
    }
    // A separate overload from the float SetQuality of IDXTransform, which records nothing; only a
    // call through IKwVideoEffectInfo reaches the record.
    HRESULT STDMETHODCALLTYPE SetQuality(double q) override {
        g_record.quality = q;
        return S_OK;
    }

    // IKwVideoParamBlend: one double, the invert's strength.
    HRESULT STDMETHODCALLTYPE EnableBlend(BOOL enable) override {
        g_record.enableBlend = enable;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SaveParams(IStream* s) override { return s->Write(&amount_, sizeof amount_, nullptr); }
    HRESULT STDMETHODCALLTYPE LoadParams(IStream* s) override { return s->Read(&amount_, sizeof amount_, nullptr); }
    // Mixes two saved blocks into a third without touching this object's own amount_. With 0.2 in
    // a, 1.0 in b and a factor of 0.25 it writes 0.2 + 0.8 * 0.25 = 0.4. The factor isn't clamped.
    HRESULT STDMETHODCALLTYPE BlendParams(IStream* out, IStream* a, IStream* b, double factor) override {
        double x = 0, y = 0;
        a->Read(&x, sizeof x, nullptr);
        b->Read(&y, sizeof y, nullptr);
        g_record.blendParamsFactor = factor;
        const double v = x + (y - x) * factor;
        return out->Write(&v, sizeof v, nullptr);
    }
    HRESULT STDMETHODCALLTYPE SetKeyParams(IStream* a, IStream* b) override {
        // Only the sizes of the two blocks are noted; the streams are neither read nor kept.
        g_record.keyA = SizeOf(a);
        g_record.keyB = SizeOf(b);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBlendFactor(double f) override {
        g_record.blendFactor = f;
        return S_OK;
    }

    // IPersistStreamInit: the strength, as eight bytes.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        *id = CLSID_TestVfxInvert;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Load(IStream* s) override { return s->Read(&amount_, sizeof amount_, nullptr); }
    HRESULT STDMETHODCALLTYPE Save(IStream* s, BOOL) override { return s->Write(&amount_, sizeof amount_, nullptr); }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
        // Must match what Save writes, which is the raw bytes of amount_.
        size->QuadPart = sizeof amount_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InitNew() override { return S_OK; }

    // IObjectWithSite
    HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override {
        // The new site is referenced before the old one is released, so passing the same site
        // again can't destroy it in between. A null site just drops the current one.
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
        // The reference that QueryInterface adds belongs to the caller.
        return site_->QueryInterface(iid, out);
    }

    // ISpecifyPropertyPages
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override {
        pages->cElems = 1;
        // The array passes to the caller, who frees it with CoTaskMemFree; it must therefore come
        // from the COM allocator, not from new.
        pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
        if (!pages->pElems) return E_OUTOFMEMORY;
        pages->pElems[0] = CLSID_TestVfxInvertPage;
        return S_OK;
    }

    // IDXSurface of the procedural surface: only what a host asks a generator.
    HRESULT STDMETHODCALLTYPE GetPixelFormat(GUID* f, DXSAMPLEFORMATENUM* s) override {
        if (f) *f = DDPF_PMARGB32;
        if (s) *s = DXPF_PMARGB32;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBounds(DXBNDS*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStatusFlags(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStatusFlags(DWORD) override { return E_NOTIMPL; }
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

    // IKwVideoGenerator
    HRESULT STDMETHODCALLTYPE SetGeneratorState(double progress, LONGLONG time, double rate) override {
        // The state goes to the record alone. Execute reads the progress back from there, so this
        // must be called before the Execute that should show it.
        g_record.generatorProgress = progress;
        g_record.generatorTime = time;
        g_record.generatorRate = rate;
        return S_OK;
    }

private:
    ~Transform() {
        ClearIo();
        if (site_) site_->Release();
        --g_live;
    }
    // Releases each surface once and then forgets it, so it may run repeatedly and on an object
    // that was never set up.
    void ClearIo() {
        for (IUnknown* p : inputs_) p->Release();
        inputs_.clear();
        if (output_) output_->Release();
        output_ = nullptr;
    }
    static unsigned SizeOf(IStream* s) {
        STATSTG st{};
        // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here. A
        // null stream or a failed Stat counts as size 0.
        return s && SUCCEEDED(s->Stat(&st, STATFLAG_NONAME)) ? unsigned(st.cbSize.QuadPart) : 0;
    }

    const Kind kind_;
    // Starts at 0, not 1: the creator must add a reference before it calls anything that might
    // release one.
    std::atomic<long> refs_{0};
    std::vector<IUnknown*> inputs_;
    IUnknown* output_ = nullptr;
    IUnknown* site_ = nullptr;
    // What GetMiscFlags reports until the host sets its own flags; SetMiscFlags replaces the whole
    // word.
    DWORD misc_ = DXTMF_BLEND_WITH_OUTPUT;
    float progress_ = 0.0f;
    // The effect's whole saved state. Its raw bytes are the format of both the parameter blocks
    // and the persisted stream, so a change of type breaks data already saved.
    double amount_ = 1.0;
};

// The invert's property page: one static text in the host's window.
class Page final : public IPropertyPage {
public:
    Page() { ++g_live; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IPropertyPage) return E_NOINTERFACE;
        *out = static_cast<IPropertyPage*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
        // Created without WS_VISIBLE, so the page stays hidden after activation until Show. The
        // rectangle is in the parent's client coordinates, and its edges are turned into a size.
        window_ = CreateWindowExA(0, WC_STATICA, "Invert: every colour turned to its opposite", WS_CHILD | SS_LEFT,
                                  rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, parent,
                                  nullptr, nullptr, nullptr);
        g_record.pageWindow = window_;
        return window_ ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        if (window_) DestroyWindow(window_);
        // Clearing the handle makes a second call harmless, which the destructor depends on; the
        // cleared record tells the tests that the window is gone.
        window_ = nullptr;
        g_record.pageWindow = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        static const char16_t title[] = u"Invert";
        // The host frees the title with CoTaskMemFree. The sizeof counts bytes and includes the
        // terminator: seven char16_t units make 14 bytes.
        info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof title));
        if (info->pszTitle) std::memcpy(info->pszTitle, title, sizeof title);
        // The size the page asks for, in pixels; the property page test expects the shown window
        // to be 240 by 60.
        info->size = SIZE{240, 60};
        info->pszDocString = nullptr;
        info->pszHelpFile = nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        if (object_) object_->Release();
        // The page edits one object, so only the first of the list is held. A count of 0 lets go
        // of it, which a host does before it drops the page.
        object_ = count && objects ? objects[0] : nullptr;
        if (object_) object_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Show(UINT command) override {
        // The command is noted even when there is no window yet.
        g_record.pageShown = int(command);
        if (window_) ShowWindow(window_, int(command));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT r) override {
        // An empty rectangle is valid and shrinks the window to nothing, which is how the page is
        // hidden while it stays activated.
        if (window_) MoveWindow(window_, r->left, r->top, r->right - r->left, r->bottom - r->top, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    // S_FALSE says that the page didn't use the message, so the host goes on to handle it.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    ~Page() {
        // Covers a host that releases the page without deactivating it; otherwise the window would
        // outlive its page.
        Deactivate();
        if (object_) object_->Release();
        if (site_) site_->Release();
        --g_live;
    }
    std::atomic<long> refs_{0};
    IPropertyPageSite* site_ = nullptr;
    IUnknown* object_ = nullptr;
    HWND window_ = nullptr;
};

// Factories are static objects with no real reference count: AddRef and Release return fixed
// numbers, and QueryInterface hands out the pointer without counting. None of them may ever be
// deleted.
class Factory final : public IClassFactory {
public:
    explicit Factory(const CLSID& clsid) : clsid_(clsid) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        *out = nullptr;
        // The objects don't support being part of an outer object, and this check comes before the
        // faulting class is tried.
        if (outer) return CLASS_E_NOAGGREGATION;
        if (clsid_ == CLSID_TestVfxCrash) {
            // The address is read at run time, so the compiler sees no constant bad pointer.
            volatile std::uintptr_t unmapped = 0x30;
            *reinterpret_cast<volatile int*>(unmapped) = 1;
            return E_FAIL;
        }
        IUnknown* made = nullptr;
        // Each branch casts through the base that the class's own QueryInterface returns for
        // IUnknown. An id without a branch falls through to the procedural kind, so a new class
        // needs one here.
        if (clsid_ == CLSID_TestVfxInvertPage) made = static_cast<IPropertyPage*>(new Page());
        else if (clsid_ == CLSID_TestVfxInvert) made = static_cast<IDXTransform*>(new Transform(Kind::Invert));
        else if (clsid_ == CLSID_TestVfxFade) made = static_cast<IDXTransform*>(new Transform(Kind::Fade));
        else made = static_cast<IDXTransform*>(new Transform(Kind::Procedural));
        // Holds the object during QueryInterface. On success the count goes from 1 to 2 and back
        // to 1, which is the caller's reference; if the interface is refused, the Release takes it
        // from 1 to 0 and the object deletes itself.
        made->AddRef();
        const HRESULT hr = made->QueryInterface(iid, out);
        made->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    const CLSID clsid_;
};

Factory g_invert(CLSID_TestVfxInvert), g_fade(CLSID_TestVfxFade), g_proc(CLSID_TestVfxProcedural),
    g_crash(CLSID_TestVfxCrash), g_page(CLSID_TestVfxInvertPage);

}  // namespace

// Further cross-fades, numbered in the last byte of the id from 0x10 (the benchmark's many classes).
static bool IsNumberedFade(REFCLSID clsid) {
    CLSID base = CLSID_TestVfxFade;
    // Copies the last byte into the fade's id, so the comparison tests only the other fifteen. The
    // classes of this library differ only in that byte, so the lower limit of 0x10 is what keeps
    // the invert (0x01) and the others from matching.
    base.Data4[7] = clsid.Data4[7];
    return clsid == base && clsid.Data4[7] >= 0x10;
}

TESTVFX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    // Numbered fades share the plain fade's factory, which holds the fade's own id; CreateInstance
    // therefore never sees the numbered one.
    Factory* f = clsid == CLSID_TestVfxInvert       ? &g_invert
                 : IsNumberedFade(clsid)            ? &g_fade
                 : clsid == CLSID_TestVfxFade       ? &g_fade
                 : clsid == CLSID_TestVfxProcedural ? &g_proc
                 : clsid == CLSID_TestVfxCrash      ? &g_crash
                 : clsid == CLSID_TestVfxInvertPage ? &g_page
                                                    : nullptr;
    if (!f) {
        *out = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // Passes on E_NOINTERFACE, with a null result, when the caller asks for anything but IUnknown
    // or IClassFactory.
    return f->QueryInterface(iid, out);
}

// Stays loaded: the tests read its record across creations.
TESTVFX_EXPORT HRESULT DllCanUnloadNow() {
    return S_FALSE;
}

// Returns the live record, not a copy, so a pointer fetched once keeps showing later calls. The
// tests look this function up by its plain name, which needs the C linkage of the export macro.
TESTVFX_EXPORT TestVfxRecord* TestVfx_Record() {
    return &g_record;
}

// The objects this library serves when the kernel loads it itself (its non-shared mode).
TESTVFX_EXPORT HRESULT DllEnumObjects(ULONG index, GUID* category, CLSID* clsid, char* name, ULONG size) {
    static const struct {
        const CLSID* id;
        const char* name;
    } objects[] = {{&CLSID_TestVfxInvert, "Test Invert"}, {&CLSID_TestVfxFade, "Test Fade"}};
    // The caller counts up from 0 until S_FALSE, which marks the end of the list and isn't a
    // failure code; the outputs are left unset then.
    if (index >= sizeof objects / sizeof objects[0]) return S_FALSE;
    *category = CATID_DXImageTransform;
    *clsid = *objects[index].id;
    if (name && size) {
        std::strncpy(name, objects[index].name, size - 1);
        // strncpy adds no terminator when the name fills the space, so it is set by hand. A size
        // of 5 gives "Test".
        name[size - 1] = '\0';
    }
    return S_OK;
}
