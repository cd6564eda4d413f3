// The bridge's property page, built from the parameters the object describes.
#include "kernel/plugins/fxbridge/bridgepage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/foundation/comobject.h"
#include "kernel/plugins/dshow.h"
#include "platform/controls.h"
#include "platform/gdi.h"
#include "platform/proppage.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

// Turns the parameters of one media object into rows of child windows and writes each user change
// straight back. SetObjects queries the object and fills rows_; Activate then makes the page
// window and has Build give each row its controls, so the object has to be set first for rows to
// appear. Scroll and click messages reach Proc, which finds the page through the window's user
// data and hands them to Scrolled or Clicked. Both end in Set, which writes the value, reads it
// back and redraws the row. Steps, ValueAt and PositionOf convert between slider positions and
// values.
constexpr const char* kPageClass = "KwFxBridgePage";
constexpr int kRowHeight = 26, kLabelWidth = 150, kSliderWidth = 220, kValueWidth = 120, kMargin = 8;
constexpr int kSteps = 1000;
// A control's id is this plus its row's index, so row 3 has id 103; Clicked subtracts it again.
constexpr int kFirstId = 100;

// Converts to UTF-8 through a fixed buffer. Null gives an empty string, and so does a text that
// does not fit in 256 bytes with its terminator, because the conversion then fails as a whole
// instead of cutting the text short.
std::string Narrow(const WCHAR* text) {
    if (!text) return {};
    char out[256];
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr) <= 0) return {};
    out[sizeof out - 1] = '\0';
    return out;
}

// One parameter and its controls. Build makes either the slider or the check box and leaves the
// other handle null; Show, Scrolled and Clicked tell the two kinds of row apart by that.
struct Row {
    MP_PARAMINFO info{};
    std::string name, units;
    std::vector<std::string> labels;
    HWND slider = nullptr, check = nullptr, value = nullptr;
};

// A range is spread logarithmically once it covers a factor of 100 or more: 20 to 20000 is, 1 to
// 50 is not. The test for a positive minimum comes before the division and also keeps the
// logarithms in ValueAt and PositionOf defined.
bool Logarithmic(const MP_PARAMINFO& i) {
    return i.mpType == MPT_FLOAT && i.mpdMinValue > 0 && i.mpdMaxValue / i.mpdMinValue >= 100;
}

// The highest slider position, with 0 as the lowest. Whole-number types get one position per
// value, so an enumeration from 0 to 3 has 3 steps. The lower limit of 1 keeps the division in
// ValueAt defined when minimum and maximum are equal.
int Steps(const MP_PARAMINFO& i) {
    if (i.mpType == MPT_INT || i.mpType == MPT_ENUM)
        return std::clamp(int(std::lround(i.mpdMaxValue - i.mpdMinValue)), 1, kSteps);
    return kSteps;
}

// Maps a position to a value. On a logarithmic range equal moves multiply by equal factors: for 20
// to 20000, position 500 of 1000 gives the geometric mean, about 632, where a linear range would
// give 10010.
float ValueAt(const MP_PARAMINFO& i, int pos) {
    const double t = double(pos) / Steps(i);
    if (i.mpType == MPT_INT || i.mpType == MPT_ENUM) return float(std::lround(i.mpdMinValue + pos));
    if (Logarithmic(i))
        return float(std::exp(std::log(i.mpdMinValue) + (std::log(i.mpdMaxValue) - std::log(i.mpdMinValue)) * t));
    return float(i.mpdMinValue + (i.mpdMaxValue - i.mpdMinValue) * t);
}

// The inverse of ValueAt, clamped so that a value outside the range still gives a valid position.
// The value is raised to the minimum before its logarithm is taken, and a linear range of zero
// width stays at position 0 instead of dividing by zero.
int PositionOf(const MP_PARAMINFO& i, float v) {
    const int steps = Steps(i);
    if (i.mpType == MPT_INT || i.mpType == MPT_ENUM) return std::clamp(int(std::lround(v - i.mpdMinValue)), 0, steps);
    double t = 0;
    if (Logarithmic(i))
        t = (std::log(std::max(v, i.mpdMinValue)) - std::log(i.mpdMinValue)) /
            (std::log(i.mpdMaxValue) - std::log(i.mpdMinValue));
    else if (i.mpdMaxValue != i.mpdMinValue)
        t = (v - i.mpdMinValue) / (i.mpdMaxValue - i.mpdMinValue);
    return std::clamp(int(std::lround(t * steps)), 0, steps);
}

class Page final : public KwComObject<IPropertyPage> {
public:
    Page() = default;
    // The window goes first, while the rows and interfaces its messages use are still there.
    ~Page() override {
        Close();
        Drop();
        if (site_) site_->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        // The new site is referenced before the old one is released, so setting the same site
        // again cannot drop its last reference in between.
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        Drop();
        // No objects is a valid call: it lets go of the earlier object and leaves the page empty.
        if (count == 0) return S_OK;
        if (!objects || !objects[0]) return E_POINTER;
        if (FAILED(objects[0]->QueryInterface(IID_IMediaParamInfo, reinterpret_cast<void**>(&info_))) ||
            FAILED(objects[0]->QueryInterface(IID_IMediaParams, reinterpret_cast<void**>(&params_)))) {
            // The first query may have succeeded where the second failed; Drop releases whichever
            // interface was obtained.
            Drop();
            return E_NOINTERFACE;
        }
        DWORD n = 0;
        info_->GetParamCount(&n);
        for (DWORD i = 0; i < n && i < 256; ++i) {
            Row r;
            if (FAILED(info_->GetParamInfo(i, &r.info))) continue;
            r.name = Narrow(r.info.szLabel);
            r.units = Narrow(r.info.szUnitText);
            WCHAR* text = nullptr;
            if (SUCCEEDED(info_->GetParamText(i, &text)) && text) {
                // Name, units, then the value texts, each zero-terminated; an empty one ends them.
                const WCHAR* p = text;
                // The first two texts may be empty without ending the list, hence the test on k.
                // For "Mode", an empty unit, "Off", "Slow" and the closing empty text, k runs from
                // 0 to 3 and the labels become Off and Slow.
                for (int k = 0; *p || k < 2; ++k) {
                    if (k >= 2) r.labels.push_back(Narrow(p));
                    while (*p) ++p;
                    ++p;
                }
                CoTaskMemFree(text);
            }
            rows_.push_back(std::move(r));
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
        if (window_) return E_UNEXPECTED;
        // A static initializer, so the class is registered once per process however many pages are
        // activated.
        static const ATOM registered = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = Proc;
            wc.lpszClassName = kPageClass;
            // Win32 takes a system colour index plus one in place of a brush handle.
            wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
            return RegisterClassA(&wc);
        }();
        (void)registered;
        const RECT r = rect ? *rect : RECT{0, 0, 0, 0};
        // Visible at once: hosts show the area the page sits in, not always the page itself.
        window_ = CreateWindowExA(0, kPageClass, "", WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left,
                                  r.bottom - r.top, parent, nullptr, nullptr, nullptr);
        if (!window_) return E_FAIL;
        // Set only after creation, so messages sent while the window is being made find no page
        // and go to DefWindowProcA. It has to precede Build, whose controls report to this window.
        SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        for (size_t i = 0; i < rows_.size(); ++i) Build(i);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        Close();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        if (!info) return E_POINTER;
        static const char16_t kTitle[] = u"Parameters";
        info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kTitle));
        if (info->pszTitle) std::memcpy(info->pszTitle, kTitle, sizeof kTitle);
        // An empty page still asks for the height of one row. Five rows give 16 + 5 * 26 = 146;
        // the height is capped at 640 below.
        const int height = 2 * kMargin + kRowHeight * int(std::max<size_t>(rows_.size(), 1));
        info->size = SIZE{2 * kMargin + kLabelWidth + kSliderWidth + kValueWidth + 16, std::min(height, 640)};
        info->pszDocString = nullptr;
        info->pszHelpFile = nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Show(UINT command) override {
        if (window_) ShowWindow(window_, int(command));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override {
        if (!rect) return E_POINTER;
        if (window_) MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        return S_OK;
    }
    // Every change is set on the object as it is made: nothing waits for Apply.
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    void Drop() {
        rows_.clear();
        if (info_) info_->Release();
        if (params_) params_->Release();
        info_ = nullptr;
        params_ = nullptr;
    }
    void Close() {
        if (!window_) return;
        // Cleared before the window is destroyed, so that messages sent during destruction no
        // longer reach the page through Proc.
        SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
        window_ = nullptr;
    }
    float Current(size_t i) const {
        // The neutral value is what gets shown when there is no object to ask.
        float v = rows_[i].info.mpdNeutralValue;
        if (params_) params_->GetParam(DWORD(i), &v);
        return v;
    }
    void Build(size_t i) {
        Row& r = rows_[i];
        const int y = kMargin + int(i) * kRowHeight;
        const int id = kFirstId + int(i);
        CreateWindowExA(0, WC_STATICA, r.name.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, kMargin, y + 4, kLabelWidth - 4,
                        18, window_, nullptr, nullptr, nullptr);
        const int x = kMargin + kLabelWidth;
        if (r.info.mpType == MPT_BOOL) {
            r.check = CreateWindowExA(0, WC_BUTTONA, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, x, y + 2,
                                      20, 20, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                                      nullptr);
        } else {
            r.slider = CreateWindowExA(0, WC_SCROLLBARA, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | SBS_HORZ, x, y + 3,
                                       kSliderWidth, 18, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                       nullptr, nullptr);
            SCROLLINFO si{};
            si.cbSize = sizeof si;
            si.fMask = SIF_RANGE | SIF_PAGE;
            si.nMin = 0;
            si.nMax = Steps(r.info);
            // With a page size of 0 the thumb can reach nMax itself; a larger page would hold back
            // the last positions and so the maximum value.
            si.nPage = 0;
            SetScrollInfo(r.slider, SB_CTL, &si, FALSE);
        }
        r.value = CreateWindowExA(0, WC_STATICA, "", WS_CHILD | WS_VISIBLE | SS_LEFT, x + kSliderWidth + 8, y + 4,
                                  kValueWidth, 18, window_, nullptr, nullptr, nullptr);
        Show(i, Current(i));
    }
    // Brings a row's controls in line with a value without writing to the object. An enumeration
    // value is looked up by its distance from the minimum: with a minimum of 1, value 2 shows the
    // second label. If there is no such label, the number is shown with its units.
    void Show(size_t i, float v) {
        Row& r = rows_[i];
        if (r.check) SendMessageA(r.check, BM_SETCHECK, v >= 0.5f ? BST_CHECKED : BST_UNCHECKED, 0);
        if (r.slider) {
            SCROLLINFO si{};
            si.cbSize = sizeof si;
            si.fMask = SIF_POS;
            si.nPos = PositionOf(r.info, v);
            SetScrollInfo(r.slider, SB_CTL, &si, TRUE);
        }
        char text[160];
        const int label = int(std::lround(v - r.info.mpdMinValue));
        if (r.info.mpType == MPT_BOOL) std::snprintf(text, sizeof text, "%s", v >= 0.5f ? "On" : "Off");
        else if (r.info.mpType == MPT_ENUM && label >= 0 && size_t(label) < r.labels.size())
            std::snprintf(text, sizeof text, "%s", r.labels[size_t(label)].c_str());
        else std::snprintf(text, sizeof text, "%.4g %s", double(v), r.units.c_str());
        SetWindowTextA(r.value, text);
    }
    void Set(size_t i, float v) {
        if (!params_) return;
        params_->SetParam(DWORD(i), v);
        // The value is read back, not reused, so the row shows what the object holds if it
        // adjusted or refused the change.
        Show(i, Current(i));
    }
    void Scrolled(HWND bar, int code) {
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].slider != bar) continue;
            SCROLLINFO si{};
            si.cbSize = sizeof si;
            si.fMask = SIF_ALL;
            GetScrollInfo(bar, SB_CTL, &si);
            const int steps = Steps(rows_[i].info);
            int pos = si.nPos;
            switch (code) {
            case SB_LINELEFT: pos -= 1; break;
            case SB_LINERIGHT: pos += 1; break;
            // A page is a tenth of the range but at least one step: 100 positions of 1000, and 1
            // for an enumeration with 4 steps, where the division gives 0.
            case SB_PAGELEFT: pos -= std::max(1, steps / 10); break;
            case SB_PAGERIGHT: pos += std::max(1, steps / 10); break;
            case SB_THUMBTRACK:
            // While the thumb is dragged nPos still holds the old position; nTrackPos holds the
            // one under the mouse.
            case SB_THUMBPOSITION: pos = si.nTrackPos; break;
            // Other codes, such as the one that ends a scroll, carry no new position, so nothing
            // is written.
            default: return;
            }
            Set(i, ValueAt(rows_[i].info, std::clamp(pos, 0, steps)));
        }
    }
    void Clicked(int id) {
        const size_t i = size_t(id - kFirstId);
        // The id is compared before the index is trusted, since an id below kFirstId wraps to a
        // huge size_t. A row without a check box is ignored.
        if (id < kFirstId || i >= rows_.size() || !rows_[i].check) return;
        Set(i, SendMessageA(rows_[i].check, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1.0f : 0.0f);
    }
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<Page*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (self && msg == WM_HSCROLL) {
            self->Scrolled(reinterpret_cast<HWND>(lp), int(LOWORD(wp)));
            return 0;
        }
        if (self && msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
            self->Clicked(int(LOWORD(wp)));
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wp, lp);
    }

    IPropertyPageSite* site_ = nullptr;
    IMediaParamInfo* info_ = nullptr;
    IMediaParams* params_ = nullptr;
    std::vector<Row> rows_;
    HWND window_ = nullptr;
};

class PageFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object that no reference count deletes, so both counts are
    // constants.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* page = new Page();
        // Our own reference is held only across the query; a successful caller is left with the
        // one QueryInterface took.
        page->AddRef();
        const HRESULT hr = page->QueryInterface(iid, out);
        page->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

PageFactory g_pageFactory;

}  // namespace

HRESULT FxBridgePage_GetClassObject(REFIID iid, void** out) {
    return g_pageFactory.QueryInterface(iid, out);
}
