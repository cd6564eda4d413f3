// A small FileIO plug-in for the manager's tests, built in several variants (FIOTEST_MODE):
// a working one with two classes, one without DllGetClassObject, one whose DllGetClassObject
// fails, and one that faults while the library starts. It notes every class-object request
// in the file named by FIOTEST_LOG so that tests can tell which libraries were used. The
// variant with pages gives its renderer property pages (FIOTEST_PAGES of them, 2 when unset)
// whose windows take a sample rate as their text; the rate goes into the renderer's templates.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/foundation/comobject.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/resource.h"

// The build supplies FIOTEST_MODE, FIOTEST_NAME and FIOTEST_ID. No conditional below tests for
// FIOTEST_GOOD: it is what remains when none of the other modes match, so a new mode behaves like
// it until it gets branches of its own.
#define FIOTEST_GOOD 1
#define FIOTEST_NOEXPORT 2
#define FIOTEST_FAILGET 3
#define FIOTEST_CRASH 4
#define FIOTEST_PAGES 5

// C linkage keeps the exported names unmangled, so that a lookup by plain name finds them. The
// visibility attribute exports them even when the build hides symbols by default.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Opens, appends and closes for every line, so that several libraries can share one log and a line
// already written survives a fault right after it. With the variable unset or empty nothing is
// written.
[[maybe_unused]] void Note(const char* what) {
    const char* log = std::getenv("FIOTEST_LOG");
    if (!log || !*log) return;
    if (FILE* f = std::fopen(log, "a")) {
        std::fprintf(f, "%s %s\n", FIOTEST_NAME, what);
        std::fclose(f);
    }
}

// Widens character by character, which suits the ASCII literals used here. The result is cut to n
// - 1 characters and always terminated when n is not 0: with n = 4, "Test A" becomes "Tes". A null
// buffer or zero length is skipped, so callers may leave out texts they do not want.
void Wide(WCHAR* out, DWORD n, const char* text) {
    if (!out || !n) return;
    DWORD i = 0;
    for (; i + 1 < n && text[i]; ++i) out[i] = WCHAR(text[i]);
    out[i] = 0;
}

// Class ids: the plug-in ids come from the build so that variants differ; readers and
// renderers add 1 and 2 to the last byte.
constexpr GUID kPluginA = {0x7E570001, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, FIOTEST_ID}};
// Differs from kPluginA in the first word as well, so ids derived from A and B cannot meet. Within
// one plug-in, builds need FIOTEST_ID values far enough apart that the added 1 to 4 do not run
// into a neighbour's ids.
constexpr GUID kPluginB = {0x7E570002, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, FIOTEST_ID}};

// Only the last byte changes, and it wraps at 256: 0x10 plus 2 gives 0x12, 0xFF plus 1 gives 0x00.
// The offsets in use are 1 for readers, 2 for the renderer, 3 for the network reader and 4 for the
// editor.
GUID Derived(const GUID& g, BYTE add) {
    GUID d = g;
    d.Data4[7] = BYTE(d.Data4[7] + add);
    return d;
}

// One class plays the reader of every plug-in id. The id given by the factory decides the class
// id, the extensions, the dialog name and the header it accepts. It only answers probes; opening a
// file is not implemented.
class Reader final : public KwComObject<IKwReadFileClass> {
public:
    explicit Reader(const GUID& plugin) : plugin_(plugin) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwReadFileClass);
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
    // The first text and its length are ignored, so that buffer stays as the caller left it.
    HRESULT STDMETHODCALLTYPE GetInfo(WCHAR*, DWORD, WCHAR* ext, DWORD extLength, WCHAR* dialog,
                                      DWORD dialogLength) override {
        // Registered class ids of the tests are named by their first word.
        char e[64], d[64];
        if (plugin_ == kPluginA) {
            std::snprintf(e, sizeof(e), "*.tst;*.tsx");
            std::snprintf(d, sizeof(d), "Test A");
        } else if (plugin_ == kPluginB) {
            std::snprintf(e, sizeof(e), "*.abc");
            std::snprintf(d, sizeof(d), "Test B");
        } else {
            // Any other id gets an extension built from its first word, so that each registered
            // class has its own: 0x7E570003 gives "*.x7E570003" and "Test 7E570003".
            std::snprintf(e, sizeof(e), "*.x%08X", unsigned(plugin_.Data1));
            std::snprintf(d, sizeof(d), "Test %08X", unsigned(plugin_.Data1));
        }
        Wide(ext, extLength, e);
        Wide(dialog, dialogLength, d);
        return S_OK;
    }
    // The size is tested first so that memcmp never reads past a header shorter than four bytes.
    // Ids other than kPluginA, including those registered by tests, all look for "TSTB". S_FALSE
    // means the file is not this reader's.
    HRESULT STDMETHODCALLTYPE ProbeHeader(HANDLE, const BYTE* header, DWORD size, DWORD) override {
        const char* magic = plugin_ == kPluginA ? "TSTA" : "TSTB";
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
class Renderer final : public KwComObject<IKwRenderFileClass> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwRenderFileClass);
    }
    HRESULT STDMETHODCALLTYPE SetClassIndex(DWORD i) override {
        index_ = i;
        return S_OK;
    }
    DWORD STDMETHODCALLTYPE GetClassIndex() override { return index_; }
    // Drops the old record interface before asking the new manager for one, and a null manager
    // just drops it. The result is S_OK even when the manager does not offer the interface; that
    // shows later, when GetFormat returns E_UNEXPECTED. The reference is held until the next call
    // or the destructor.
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
    // Index 0 is the sole valid template, in step with the count of 1 above; the description and
    // selection methods check the same way.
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
        rate_ = 44100;
        modified_ = false;
        // Both buffers are cleared to the end because GetFormat copies all 260 characters, and
        // remains of a longer earlier name would otherwise travel along behind the terminator.
        for (int k = 0; k < 260; ++k) name_[k] = description_[k] = 0;
        Wide(name_, 260, "Built In");
        Wide(description_, 260, "0");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateVersion(DWORD, DWORD* v) override {
        *v = 0x01000000;
        return S_OK;
    }
    // Writes the format record to a memory stream first, because its size must be known before it
    // can be cut or padded to the size the description asks for. Only then do bytes go to the
    // caller's stream.
    HRESULT STDMETHODCALLTYPE SaveTemplate(IStream* stream, DWORD) override {
        tKWFIOFORMAT* f = nullptr;
        HRESULT hr = GetFormat(&f);
        if (FAILED(hr)) return hr;
        IStream* head = nullptr;
        hr = CreateStreamOnHGlobal(nullptr, TRUE, &head);
        if (SUCCEEDED(hr)) hr = records_->WriteFormatRecord(f, head);
        // Freed before the result is checked, so that the failing and the succeeding path both
        // release the record.
        records_->FreeFormatRecord(f);
        if (FAILED(hr)) {
            if (head) head->Release();
            return hr;
        }
        // The description's number is the stream's total size (0: the head alone).
        unsigned total = 0;
        // Reads leading digits and stops at the first other character: "1000 bytes" gives 1000,
        // and a text without leading digits gives 0.
        for (const WCHAR* p = description_; *p >= u'0' && *p <= u'9'; ++p) total = total * 10 + unsigned(*p - u'0');
        HGLOBAL memory = nullptr;
        GetHGlobalFromStream(head, &memory);
        const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(memory));
        ULARGE_INTEGER end{};
        // The end position of the stream gives the bytes really written; the global block behind
        // it may be larger than its content.
        head->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, &end);
        const unsigned headSize = unsigned(end.QuadPart);
        modified_ = false;
        // If the head took 700 bytes, a description of "300" would write only its first 300,
        // "1000" would write all 700 and then 300 zeros, and "0" would write just the 700. The
        // short case yields a truncated record.
        const unsigned first = total && total < headSize ? total : headSize;
        ULONG done = 0;
        hr = stream->Write(bytes, first, &done);
        GlobalUnlock(memory);
        static const BYTE zeros[8192] = {};
        if (SUCCEEDED(hr) && total > headSize) hr = stream->Write(zeros, total - headSize, &done);
        // The stream was created to own its memory, so this release frees the block that bytes
        // points into. It has to come after the last use of bytes and after the unlock.
        head->Release();
        return hr;
    }
    // Needs a manager set through SetManager beforehand, since records_ is used directly. The
    // settings are taken over only after the whole record was read, so a failed read leaves name,
    // description, rate and the modified mark as they were.
    HRESULT STDMETHODCALLTYPE LoadTemplate(IStream* stream) override {
        tKWFIOFORMAT* f = nullptr;
        HRESULT hr = records_->AllocFormatRecord(&f);
        if (FAILED(hr)) return hr;
        // The version is the same value that GetBuiltinTemplateVersion reports and GetFormat
        // stores in the record; the three belong together.
        hr = records_->ReadFormatRecord(f, stream, 0x01000000);
        if (SUCCEEDED(hr)) SetFormat(f);
        if (SUCCEEDED(hr)) modified_ = false;
        records_->FreeFormatRecord(f);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE ShowSettingsDialog(HWND, DWORD*) override { return E_NOTIMPL; }
#if FIOTEST_MODE == FIOTEST_PAGES
    // 1: the settings are still those of the template last selected, loaded or saved.
    HRESULT STDMETHODCALLTYPE Forwarded() override {
        return modified_ ? S_OK : 1;
    }
#else
    HRESULT STDMETHODCALLTYPE Forwarded() override {
        return 7;
    }
#endif
    HRESULT STDMETHODCALLTYPE SetSourceFormat(tKWFIOFORMAT*) override {
        return S_OK;
    }
    // Hands out a new record filled from the current settings; the caller gives it back through
    // FreeFormat. SaveTemplate relies on it too, so whatever is set here is what gets stored in
    // templates.
    HRESULT STDMETHODCALLTYPE GetFormat(tKWFIOFORMAT** out) override {
        if (!records_) return E_UNEXPECTED;
        HRESULT hr = records_->AllocFormatRecord(out);
        if (FAILED(hr)) return hr;
#if FIOTEST_MODE == FIOTEST_PAGES
        WAVEFORMATEX& w = (*out)->audio->wfx;
        // Plain 16-bit stereo PCM, in which only the rate varies. A frame is 2 channels of 2
        // bytes, hence the block size of 4, and 44100 frames make 176400 bytes a second.
        w.wFormatTag = 1;
        w.nChannels = 2;
        w.nSamplesPerSec = rate_;
        w.wBitsPerSample = 16;
        w.nBlockAlign = 4;
        w.nAvgBytesPerSec = rate_ * 4;
#else
        // This variant has no audio settings, so the block that came with the record is freed. The
        // pointer is cleared along with it so that the record does not keep an address of freed
        // memory; video is treated alike in all variants.
        records_->FreeBlock((*out)->audio);
        (*out)->audio = nullptr;
#endif
        records_->FreeBlock((*out)->video);
        (*out)->video = nullptr;
        (*out)->version = 0x01000000;
        for (int k = 0; k < 260; ++k) (*out)->name[k] = name_[k], (*out)->description[k] = description_[k];
        return S_OK;
    }
    // Copies what it needs, so the caller keeps ownership of the record. A record without audio
    // leaves the rate unchanged.
    HRESULT STDMETHODCALLTYPE SetFormat(const tKWFIOFORMAT* f) override {
        for (int k = 0; k < 260; ++k) name_[k] = f->name[k], description_[k] = f->description[k];
        if (f->audio) rate_ = f->audio->wfx.nSamplesPerSec;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FreeFormat(tKWFIOFORMAT* f) override {
        return records_->FreeFormatRecord(f);
    }
#if FIOTEST_MODE == FIOTEST_PAGES
    // The environment is read at each call, so a test can change the number while the library is
    // loaded. Text that is not a number counts as 0 pages.
    DWORD STDMETHODCALLTYPE GetPageCount() override {
        const char* n = std::getenv("FIOTEST_PAGES");
        return n && *n ? DWORD(std::atoi(n)) : 2;
    }
    // Defined after Page, because creating one needs the complete class.
    HRESULT STDMETHODCALLTYPE GetPage(DWORD index, IUnknown** page) override;
#else
    DWORD STDMETHODCALLTYPE GetPageCount() override {
        return 0;
    }
    HRESULT STDMETHODCALLTYPE GetPage(DWORD, IUnknown**) override {
        return E_NOTIMPL;
    }
#endif
    HRESULT STDMETHODCALLTYPE CreateRenderFile(const WCHAR*, IKwRenderFile**) override {
        return E_NOTIMPL;
    }

    DWORD Rate() const {
        return rate_;
    }
    // Called by a page's Apply. Setting the same rate again does not count as a change, but once
    // set the mark stays until a template is selected, loaded or saved: 44100 to 48000 and back
    // still reads as modified.
    void SetRate(DWORD rate) {
        if (rate != rate_) modified_ = true;
        rate_ = rate;
    }

private:
    ~Renderer() override {
        if (records_) records_->Release();
    }
    DWORD index_ = DWORD(-1);
    // Owned reference, null until SetManager finds the interface. Records must be allocated and
    // freed through it.
    IKwFioFormatRecords* records_ = nullptr;
    WCHAR name_[260] = {};
    WCHAR description_[260] = {};
    DWORD rate_ = 44100;
    // Set by SetRate alone; Forwarded reports it in the variant with pages.
    bool modified_ = false;
};

#if FIOTEST_MODE == FIOTEST_PAGES
// A renderer page: a window (id 1000 + page index) whose text is the renderer's rate. Setting
// its text from outside makes the page dirty, as typing would; the text "fail" makes Apply fail.
class Page final : public KwComObject<IKwRenderPropertyPage> {
public:
    // Keeps the renderer alive as long as the page exists. The renderer holds no pointer to its
    // pages, so no reference cycle arises.
    Page(Renderer* renderer, DWORD index) : renderer_(renderer), index_(index) { renderer_->AddRef(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        // The new site is referenced before the old one is released, so that passing the same site
        // twice cannot destroy it in between.
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
        // Each copy of the library registers its own class: tests load several copies.
        static char className[48];
        static const bool registered = [] {
            // The address of the static buffer makes the name unique, since each loaded copy has
            // its buffer elsewhere. Registration runs once per copy, and a failure is remembered:
            // every later Activate then returns E_FAIL.
            std::snprintf(className, sizeof(className), "FioTestPage%p", static_cast<void*>(className));
            WNDCLASSA wc{};
            wc.lpfnWndProc = WindowProc;
            wc.lpszClassName = className;
            return RegisterClassA(&wc) != 0;
        }();
        if (!registered) return E_FAIL;
        // For a child window the menu argument is its id, so page 3 gets 1003. The last argument
        // reaches WindowProc with WM_NCCREATE and ties the window to this page.
        window_ = CreateWindowExA(0, className, "", WS_CHILD | WS_VISIBLE, rect->left, rect->top,
                                  rect->right - rect->left, rect->bottom - rect->top, parent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(1000 + index_)), nullptr, this);
        if (!window_) return E_FAIL;
        ShowRate();
        Log("activate");
        return S_OK;
    }
    // The typed text lives only in the window and goes with it, so Apply has to come first if the
    // text is to count. Afterwards Apply finds no window and returns S_OK without doing anything.
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
        Log("deactivate");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        char title[64];
        // The title for index 8 takes no number, so the extra argument is ignored there. With its
        // terminator it comes to n = 40, while "Page 3" gives n = 7.
        std::snprintf(title, sizeof(title), index_ == 8 ? "A title of forty characters, just so..." : "Page %u",
                      unsigned(index_));
        const size_t n = std::strlen(title) + 1;
        // Allocated with the COM task allocator because by the rules of IPropertyPage the caller
        // frees the title.
        info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(n * sizeof(WCHAR)));
        if (!info->pszTitle) return E_OUTOFMEMORY;
        Wide(info->pszTitle, DWORD(n), title);
        // Every page has its own size, so that tests can tell them apart: page 0 is 200 by 100,
        // page 3 is 230 by 115.
        info->size = SIZE{LONG(200 + 10 * index_), LONG(100 + 5 * index_)};
        info->pszDocString = nullptr;
        info->pszHelpFile = nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }
    // Keeps none of the objects; the page already knows its renderer from the constructor. It only
    // logs whether it was given that same renderer, something else, or nothing.
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        IKwRenderFileClass* r = nullptr;
        if (count == 1 && objects && objects[0])
            objects[0]->QueryInterface(IID_IKwRenderFileClass, reinterpret_cast<void**>(&r));
        // Compares addresses only, which is why r can be released before the result is used.
        const bool ours = r && r == static_cast<IKwRenderFileClass*>(renderer_);
        if (r) r->Release();
        Log(count == 0 ? "objects none" : ours ? "objects renderer" : "objects other");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Show(UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
    // A clean page or one without a window succeeds silently, with no log line. With "fail" the
    // page stays dirty and the rate is untouched, so a later Apply with a valid text can still
    // succeed. Otherwise "48000" becomes the renderer's rate, and text without a number becomes 0.
    HRESULT STDMETHODCALLTYPE Apply() override {
        if (!dirty_ || !window_) return S_OK;
        char text[32] = {};
        GetWindowTextA(window_, text, sizeof(text));
        if (std::strcmp(text, "fail") == 0) return E_FAIL;
        renderer_->SetRate(DWORD(std::atoi(text)));
        dirty_ = false;
        Log("apply");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetRenderContext(DWORD c1, DWORD c2, DWORD c3, DWORD c4, DWORD c5) override {
        char line[96];
        // Five numbers of at most ten digits, with the word and the blanks, need 62 characters, so
        // the line always fits.
        std::snprintf(line, sizeof(line), "context %u %u %u %u %u", unsigned(c1), unsigned(c2), unsigned(c3),
                      unsigned(c4), unsigned(c5));
        Log(line);
        return S_OK;
    }
    // Replaces whatever was typed with the renderer's rate and clears the dirty mark, so changes
    // not yet applied are lost.
    HRESULT STDMETHODCALLTYPE ReloadSettings() override {
        ShowRate();
        Log("reload");
        return S_OK;
    }

private:
    ~Page() override {
        // The window goes first, because its procedure uses the page pointer stored in it and may
        // reach for the site.
        if (window_) DestroyWindow(window_);
        if (site_) site_->Release();
        renderer_->Release();
    }
    // Puts the page number in front, so that a test sees which page was called: "page1 activate".
    void Log(const char* what) const {
        char line[128];
        std::snprintf(line, sizeof(line), "page%u %s", unsigned(index_), what);
        Note(line);
    }
    void ShowRate() {
        dirty_ = false;
        if (!window_) return;
        char text[32];
        std::snprintf(text, sizeof(text), "%u", unsigned(renderer_->Rate()));
        // SetWindowTextA sends WM_SETTEXT to WindowProc before it returns. Without the flag,
        // showing the rate would look like typing and mark the page dirty.
        quiet_ = true;
        SetWindowTextA(window_, text);
        quiet_ = false;
    }
    // The page pointer is stored at WM_NCCREATE. Messages can arrive before that, and for them the
    // pointer is still null, hence the test below.
    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_NCCREATE)
            SetWindowLongPtrA(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
        auto* page = reinterpret_cast<Page*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (msg == WM_SETTEXT && page && !page->quiet_) {
            // Marked before the site is told, so that a site asking IsPageDirty from within the
            // notification gets the right answer. The new text itself is stored only by
            // DefWindowProcA further down.
            page->dirty_ = true;
            if (page->site_) page->site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    // Held as the concrete class, not an interface, because Rate and SetRate are not part of any
    // interface.
    Renderer* renderer_;
    DWORD index_;
    IPropertyPageSite* site_ = nullptr;
    HWND window_ = nullptr;
    bool dirty_ = false;
    // True only while ShowRate sets the text itself.
    bool quiet_ = false;
};

// Makes a new page at each call, so asking twice for one index gives two independent pages on the
// same renderer. The result is cleared before the index check, so a refused index leaves null
// behind.
HRESULT Renderer::GetPage(DWORD index, IUnknown** page) {
    if (!page) return E_POINTER;
    *page = nullptr;
    if (index >= GetPageCount()) return E_INVALIDARG;
    return KwComObject_HandOut(new Page(this, index), IID_IUnknown, reinterpret_cast<void**>(page));
}
#endif

// Test B's network reader: takes paths of the scheme "tstnet" and names them in the log.
class NetReader final : public KwComObject<IKwNetReadFileClass> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwNetReadFileClass);
    }
    HRESULT STDMETHODCALLTYPE SetCallback(IUnknown*) override { return S_OK; }
    // Logs the path before judging it, so refused paths appear in the log as well. At most 120
    // characters are taken, each cut to one byte, which leaves the narrow copy terminated. The
    // colon is part of the test: "tstnet:a" is accepted, "tstnetx:a" gets the failure code.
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
class Editor final : public KwComObject<IKwEditFileClass> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwEditFileClass);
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
    // The token is simply another Editor; path and flags are ignored and no file is touched.
    HRESULT STDMETHODCALLTYPE OpenForEdit(IUnknown** out, const WCHAR*, DWORD, DWORD) override {
        auto* token = new Editor();
        token->AddRef();
        *out = static_cast<IKwEditFileClass*>(token);
        return S_OK;
    }
};

// Describes the library's two classes to whoever enumerates them. The count here, the index check
// in GetClassInfo and the cases in Factory::CreateInstance must change together.
class Probe final : public KwComObject<IKwFioPluginProbe> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwFioPluginProbe);
    }
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassCount(DWORD* n) override {
        *n = 2;
        return S_OK;
    }
    // The name may be left out, but the id, access, stream type and flags are written without a
    // check and need valid pointers. The unnamed outputs are not touched. The access bits announce
    // what the factory can create for each class: reader and renderer for A; reader, editor and
    // network reader for B.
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

// Remembers the class id it was asked for, since the same factory class serves the probe, both
// plug-ins and any id a test registers.
class Factory final : public KwComObject<IClassFactory> {
public:
    explicit Factory(const GUID& clsid) : clsid_(clsid) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IClassFactory);
    }
    // Each role is a separate object chosen by class id and interface together, so the caller must
    // name the exact interface: asking a plug-in class for IUnknown ends in E_NOINTERFACE. The
    // probe is the exception, as its class id alone selects it. The outer object for aggregation
    // is ignored.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** out) override {
        *out = nullptr;
        if (clsid_ == CLSID_KwFioPluginProbe) return KwComObject_HandOut(new Probe(), iid, out);
        if (iid == IID_IKwRenderFileClass && clsid_ == kPluginA) return KwComObject_HandOut(new Renderer(), iid, out);
        if (clsid_ == kPluginB && iid == IID_IKwNetReadFileClass) return KwComObject_HandOut(new NetReader(), iid, out);
        if (clsid_ == kPluginB && iid == IID_IKwEditFileClass) return KwComObject_HandOut(new Editor(), iid, out);
        if (iid != IID_IKwReadFileClass) return E_NOINTERFACE;
        // Reached for any class id, so ids registered by tests get a reader that names itself
        // after them.
        return KwComObject_HandOut(new Reader(clsid_), iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    GUID clsid_;
};

}  // namespace

#if FIOTEST_MODE == FIOTEST_CRASH
EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Logged before the fault, so that the log proves the library was really started.
        Note("crash");
        // Volatile keeps the compiler from dropping the store, which has no other visible effect.
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    return TRUE;
}
#endif

#if FIOTEST_MODE != FIOTEST_NOEXPORT
// The request is logged before the outcome is decided, so the variant that fails leaves the same
// trace as the working one.
EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    *out = nullptr;
    if (clsid == CLSID_KwFioPluginProbe)
        Note("probe");
    else if (clsid == kPluginA)
        Note("classA");
    else if (clsid == kPluginB)
        Note("classB");
    else
        Note("unknown");
#if FIOTEST_MODE == FIOTEST_FAILGET
    (void)iid;
    return E_FAIL;
#else
    // Any other class id is served too, as a registered plug-in class of the tests.
    return KwComObject_HandOut(new Factory(clsid), iid, out);
#endif
}
#else
// Gives this variant an export of its own, so that the library loads normally and only the lookup
// of DllGetClassObject fails.
EXPORT int FioTestNothingToSee() {
    return 0;
}
#endif
