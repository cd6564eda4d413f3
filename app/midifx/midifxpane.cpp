// The MIDI FX pane (see midifxpane.h). One pane per program, kept in g_mf while it exists; the
// controller holds the track's MIDI plug-in host and the page entries it handed out, and marks
// on each entry whether the pane activated and showed its page.
#include "app/midifx/midifxpane.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "app/chrome/toolbars.h"
#include "app/fxchain/pagesite.h"
#include "app/fxchain/pluginnames.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/miditrackhost.h"
#include "app/pannerwnd/pannerwnd.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/modeltypes.h"
#include "app/project/model/track.h"
#include "app/tracklist/pane/tlpane.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/tabctl.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/pagesite.h"
#include "kernel/foundation/uilook.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/gdi.h"


// MfOnDestroy saves the window placement under this setting and MidiFxPane_InitPane reads it back,
// so a shared value would let one pane overwrite the position of the other.
static_assert(kMidiFxPlacementSetting != kPannerPlacementSetting, "two panes would share one placement");
namespace {

constexpr const char* kMfHeaderCaption = "Audio Plug-In";
constexpr const char* kMfPresetLabel = "Preset:";
constexpr const char* kMfHostClass = "KW.PropPageSite2";
constexpr LONG kMfFxPages = 2;  // the page kind of MIDI FX plug-ins
constexpr int kMfTabNotifySelChange = -551;

class MidiFxPageController;

// State of the single open pane. MidiFxPane_InitPane creates it and loads a controller before any
// window exists; MidiFxPane_Reparent then makes the child windows on its first call and moves them
// on later ones. A tab change or an edited chain runs through the controller, which writes the
// page sizes here, and MfLayout turns those into window positions and the rectangles that MfPaint
// draws. MidiFxPane_Release deletes it.
struct MidiFxPane {
    PaneRecord* pane = nullptr;
    MidiFxPageController* controller = nullptr;
    // Bit 0 is cleared when MidiFxPane_InitPane starts and set only when it succeeds. While it is
    // clear, MidiFxPane_RefreshTabs does nothing.
    DWORD flags = 0;  // bit 0: loaded
    // Created once and reused by each controller the pane loads; released together with the pane
    // state.
    IPropertyPageSite* site = nullptr;
    // The tab the pane last selected. The controller keeps its own current_, and
    // MidiFxPane_RefreshTabs compares the two to see whether a page must be selected again.
    LONG current = -1;
    tKWTRACK* track = nullptr;
    HWND tabs = nullptr;
    HWND header = nullptr;  // toolbar hosts
    HWND presets = nullptr;
    HWND combo = nullptr;
    HWND host = nullptr;
    // All in client coordinates of the pane window. pageFrame is the etched border, pageArea the
    // space inside it below the preset row, label the place of the preset caption.
    RECT pageArea{}, pageFrame{}, presetToolbar{}, label{};
    // Largest width and height over the pages of the selected plug-in, taken separately, so they
    // may come from two different pages. Both are 0 when it has no page.
    int largestWidth = 0, largestHeight = 0;
    // Height kept free below the page when the plug-in has two or more pages, otherwise 0.
    int reserve = 0;
    FxTabList tabList{};
};

MidiFxPane* g_mf = nullptr;

// The defaults are what callers get when no device context or no text metrics can be had, so
// layout never works with a zero font size.
struct MfFontSize {
    int height = 16;
    int charWidth = 7;
};

// Measures one of the UI fonts, and also the width of a text when both text and textWidth are
// given. If no device context is available textWidth is left untouched, so callers set it
// beforehand.
MfFontSize MfMeasureFont(HWND window, int id, const char* text = nullptr, int* textWidth = nullptr) {
    MfFontSize f;
    HDC dc = GetDC(window);
    if (!dc) return f;
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(id));
    TEXTMETRICA tm{};
    if (GetTextMetricsA(dc, &tm)) {
        f.height = tm.tmHeight;
        f.charWidth = tm.tmAveCharWidth;
    }
    if (text && textWidth) {
        SIZE size{};
        GetTextExtentPoint32A(dc, text, int(std::strlen(text)), &size);
        *textWidth = size.cx;
    }
    // The old font has to go back into the device context before it is released, since the UI font
    // does not belong to this function.
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return f;
}

// Font height plus 5, so 21 for a 16 pixel font. Without a pane window the null handle makes GetDC
// use the screen, which still gives a usable height.
int MfReserveHeight() {
    return MfMeasureFont(g_mf && g_mf->pane ? g_mf->pane->window : nullptr, 104).height + 5;
}

// The page entries of the track's MIDI FX plug-ins with the pane's marks: the plug-in each
// belongs to (its place among the MIDI FX plug-ins, -1 for none of them) and whether its page
// was activated and shown.
struct MfEntryMarks {
    LONG plugIn = -1;
    BOOL activated = FALSE;
    BOOL shown = FALSE;
};

// Loads the page entries of one track and maps them to tabs. fx_ holds the MIDI FX plug-ins in tab
// order, entries_ the pages from the host, and marks_ runs parallel to entries_ with the fx_ index
// of each page and its state. Load fills all three and Unload empties them, so indexes and entry
// pointers are valid only between these two calls.
class MidiFxPageController final : public ChainPageController {
public:
    explicit MidiFxPageController(MidiFxPane* pane) : pane_(pane) {}

    // Only IUnknown is answered. The out pointer is cleared before the check, so a refused request
    // leaves null behind.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    // The count starts at 0, so the creator must call AddRef before anything can call Release. The
    // last Release unloads the pages and deletes the object, which must not be touched afterwards.
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = --refs_;
        if (left <= 0) {
            Destroy(1);
            return 0;
        }
        return ULONG(left);
    }
    // Bit 0 of flags asks for deletion as well; without it only the pages and the host are let go.
    // The destructor calls Unload again, which finds nothing left to free.
    void Destroy(DWORD flags) override {
        Unload();
        if (flags & 1) delete this;
    }

    // Takes references on the track's MIDI host and reads its plug-ins and pages. It overwrites
    // the members without freeing them, so a loaded controller must be unloaded first. After a
    // failure in the page request the host references are still held, and Unload gives them back.
    HRESULT Load() override {
        tKWTRACK* track = pane_->track;
        tKWMIDIOBJECT* object = track ? Track_GetMidiObject(track) : nullptr;
        if (!object) return E_FAIL;
        MidiTrackHost* midi = MidiTrackHost_FromObject(object);
        IOMPSHost* host = nullptr;
        HRESULT hr = midi ? MidiTrackHost_QueryInterface(midi, IID_IOMPSHost, reinterpret_cast<void**>(&host))
                          : E_NOINTERFACE;
        // The MIDI object is needed only to reach the host, so its reference is dropped on the
        // success path and the failure path alike, before hr is looked at.
        object->ops->release(object);
        if (FAILED(hr)) return hr;
        MidiTrackHost_AddRef(midi);
        midi_ = midi;
        host_ = host;
        // The chain's MIDI FX plug-ins, in chain order.
        fx_.clear();
        MidiPlugInDesc* desc = nullptr;
        // Indexes are tried upward until the host stops answering S_OK. Plug-ins of another type
        // are skipped, so an index in fx_ can be lower than the place in the chain: with an FX at
        // 0, another kind at 1 and an FX at 2, the last one gets fx_ index 1.
        for (LONG i = 0; MidiTrackHost_GetPlugIn(midi, i, &desc) == S_OK; ++i) {
            const DWORD type = desc ? desc->info.type : 0;
            if (type && (type & kMidiFxTypeMask) == kMidiFxTypeValue) fx_.push_back(desc->info);
        }
        hr = MidiTrackHost_GetPropertyPages(midi_, host_, pane_->site, kMfFxPages, &entries_, &count_);
        // A null array with count 0 keeps MarkEntries and the loops over the entries from touching
        // anything after a failed request.
        if (FAILED(hr)) {
            entries_ = nullptr;
            count_ = 0;
        }
        MarkEntries();
        return hr;
    }
    // Order matters here: each page is hidden, then deactivated, then the entries are freed
    // through the host, and only then are the host references released. Calling it twice is
    // harmless because the first call nulls the pointers.
    void Unload() override {
        if (host_) {
            for (LONG k = 0; k < count_; ++k) {
                tKWOMPS_PAGE& e = entries_[k];
                // The marks decide what is undone, so a page that was never shown or activated
                // gets no matching call.
                if (marks_[size_t(k)].shown && e.page) e.page->Show(SW_HIDE);
                if (marks_[size_t(k)].activated && e.page) e.page->Deactivate();
                marks_[size_t(k)] = MfEntryMarks{marks_[size_t(k)].plugIn};
            }
            MidiTrackHost_FreePropertyPages(midi_, host_, kMfFxPages, entries_, count_);
            host_->Release();
            host_ = nullptr;
        }
        if (midi_) MidiTrackHost_Release(midi_);
        midi_ = nullptr;
        entries_ = nullptr;
        count_ = 0;
        marks_.clear();
        fx_.clear();
    }
    // Gives the track name, or an empty string when there is no track or it has no name.
    void GetName(char* buffer, int size) override {
        if (!buffer || size <= 0) return;
        KwStrCopyN(buffer, pane_->track && pane_->track->name ? pane_->track->name : "", size);
    }
    LONG SelectPreset(LONG) override { return 1; }
    LONG SavePreset() override { return 1; }
    LONG DeletePreset(LONG) override { return 1; }

    // Rebuilds the tab list from fx_ and sends it to the tab control. Tab positions equal fx_
    // indexes, which is why MfOnTabChange can pass the selected tab straight to SelectPlugIn.
    void FillTabs() override {
        if (!pane_->tabs) return;
        FxTabList& list = pane_->tabList;
        list = FxTabList{};
        list.size = sizeof list;
        // Plug-ins beyond the capacity of the list get no tab, though GetPlugInCount still counts
        // them.
        for (size_t i = 0; i < fx_.size() && list.count < DWORD(kFxTabListEntries); ++i) {
            FxTabList::Entry& e = list.entries[list.count++];
            PlugInExplorer_ShortDisplayName(fx_[i].name, e.name, sizeof e.name);
            e.index = DWORD(i);
            e.state = 0;
        }
        // Bit 0 is added only when there are at least two tabs.
        list.flags = 6 | (list.count >= 2 ? 1 : 0);
        SendMessageA(pane_->tabs, KWTCM_SETITEMS, 0, reinterpret_cast<LPARAM>(&list));
        InvalidateRect(pane_->tabs, nullptr, TRUE);
    }
    // Records the page sizes of the plug-in and shows its page. It does not hide the page shown
    // before, so DeactivatePage must run first, while current_ still names the old plug-in. The
    // page host window must exist, as the page is activated inside it.
    void SelectPlugIn(LONG index) override {
        // Selecting the same index again does nothing, so EditChain resets current_ to -1 to have
        // the reloaded page activated.
        if (index == current_) return;
        LONG pages = 0;
        int width = 0, height = 0;
        for (LONG k = 0; k < count_; ++k) {
            if (marks_[size_t(k)].plugIn != index) continue;
            ++pages;
            // With pages of 300 by 200 and 250 by 240 the result is 300 by 240, an area in which
            // either page fits.
            width = std::max(width, int(entries_[k].pageInfo.size.cx));
            height = std::max(height, int(entries_[k].pageInfo.size.cy));
        }
        pane_->largestWidth = width;
        pane_->largestHeight = height;
        pane_->reserve = pages >= 2 ? MfReserveHeight() : 0;
        pages_ = pages;
        if (tKWOMPS_PAGE* e = Entry(index, page_); e && e->page) {
            const RECT rc{0, 0, width, height};
            // Entry returns a pointer into entries_, so the subtraction gives the index of the
            // parallel mark.
            MfEntryMarks& m = marks_[size_t(e - entries_)];
            if (SUCCEEDED(e->page->Activate(pane_->host, &rc, FALSE))) m.activated = TRUE;
            e->page->Show(SW_SHOWNORMAL);
            m.shown = TRUE;
        }
        current_ = index;
    }
    LONG GetCurrentPlugIn() override { return current_; }
    LONG GetPlugInCount() override { return LONG(fx_.size()); }

    // Opens the plug-in properties of the track and, if they return S_OK, reloads the controller.
    // Any other result is passed on and leaves the loaded pages as they were; a success code other
    // than S_OK therefore means no change, which MidiFxPane_InitPane accepts.
    HRESULT EditChain() override {
        tKWTRACK* track = pane_->track;
        tKWMIDIOBJECT* object = track ? Track_GetMidiObject(track) : nullptr;
        if (!object) return E_NOINTERFACE;
        // The object is fetched only to learn whether the track has one, so it is released at
        // once.
        object->ops->release(object);
        HWND owner = pane_->pane && pane_->pane->window ? pane_->pane->window : Chrome_Frame();
        const HRESULT hr = TrackList_OpenPlugInProperties(owner, track, kMfFxPages);
        if (hr != S_OK) return hr;
        // The entries describe the chain as it was before the edit. They must be freed before Load
        // replaces the pointers, and the caller has to refresh the tabs, because no plug-in is
        // selected afterwards.
        Unload();
        Load();
        current_ = -1;
        page_ = 0;
        return S_OK;
    }
    LONG PlugInCommand(LONG) override { return 1; }
    // Only each plug-in's first page shows.
    void SelectPage(LONG) override {}
    LONG GetCurrentPage() override { return page_; }
    // Hides and deactivates the current page and clears its marks, so a second call, or a later
    // Unload, does not repeat the calls. It leaves current_ alone.
    void DeactivatePage() override {
        tKWOMPS_PAGE* e = Entry(current_, page_);
        if (!e || !e->page) return;
        MfEntryMarks& m = marks_[size_t(e - entries_)];
        if (m.shown) e->page->Show(SW_HIDE);
        m.shown = FALSE;
        if (m.activated) e->page->Deactivate();
        m.activated = FALSE;
    }
    // Only an activated page is moved; before that it has no place in the host window.
    void MovePage(const RECT* rect) override {
        tKWOMPS_PAGE* e = Entry(current_, page_);
        if (e && e->page && marks_[size_t(e - entries_)].activated && rect) e->page->Move(rect);
    }
    LRESULT OnCommand(HWND, UINT, UINT, HWND) override { return 0; }
    LRESULT OnNotify(UINT, NMHDR*) override { return 0; }
    LRESULT OnContextMenu(POINT) override { return 0; }
    LRESULT Paint(HDC, PAINTSTRUCT*) override { return 0; }

    LONG PageCount() const { return count_; }
    LONG PagesOfCurrent() const { return pages_; }

private:
    ~MidiFxPageController() { Unload(); }

    // Finds the page of a plug-in by its fx_ index and page number. The check for negative values
    // matters because marks of -1 stand for entries that belong to no MIDI FX plug-in, and would
    // otherwise match a current_ of -1.
    tKWOMPS_PAGE* Entry(LONG plugIn, LONG page) {
        if (plugIn < 0) return nullptr;
        for (LONG k = 0; k < count_; ++k)
            if (marks_[size_t(k)].plugIn == plugIn && entries_[k].pageIndex == page) return &entries_[k];
        return nullptr;
    }
    // Each run of entries of one plug-in of the host's chain belongs to the next MIDI FX
    // plug-in of the same description; pages of other plug-ins (and the host's own) to none.
    void MarkEntries() {
        // One mark per entry, so every index below count_ is valid in marks_ too.
        marks_.assign(size_t(std::max<LONG>(count_, 0)), MfEntryMarks{});
        // Two copies of one plug-in have the same description, so a matched place is not given out
        // twice. With fx_ as A, B, A and entries from chain places 0, 0, 2, 3 holding A, A, B, A,
        // the marks become 0, 0, 1, 2.
        std::vector<bool> taken(fx_.size(), false);
        LONG runOf = -1, runPlugIn = -1;
        for (LONG k = 0; k < count_; ++k) {
            const tKWOMPS_PAGE& e = entries_[k];
            const DWORD type = e.info.type;
            if (!type || (type & kMidiFxTypeMask) != kMidiFxTypeValue) continue;
            // A new match is looked for when the chain place changes, and also when the run has
            // none yet. Further pages of a matched run keep the index already found.
            if (k == 0 || e.plugInIndex != runOf || runPlugIn < 0) {
                runOf = e.plugInIndex;
                runPlugIn = -1;
                for (size_t i = 0; i < fx_.size(); ++i)
                    if (!taken[i] && MidiPlugIn_SameDesc(&fx_[i], &e.info) == S_OK) {
                        taken[i] = true;
                        runPlugIn = LONG(i);
                        break;
                    }
            }
            marks_[size_t(k)].plugIn = runPlugIn;
        }
    }

    MidiFxPane* pane_;
    LONG refs_ = 0;
    MidiTrackHost* midi_ = nullptr;
    IOMPSHost* host_ = nullptr;
    tKWOMPS_PAGE* entries_ = nullptr;
    LONG count_ = 0;
    std::vector<MfEntryMarks> marks_;
    std::vector<tKWOMPS_PLUGIN_INFO> fx_;
    LONG current_ = -1;
    LONG pages_ = 0;
    LONG page_ = 0;
};

// Unload comes before Release so the pages go away even if someone else still holds a reference.
// The caller must make sure g_mf exists.
void MfDropController() {
    if (!g_mf->controller) return;
    g_mf->controller->Unload();
    g_mf->controller->Release();
    g_mf->controller = nullptr;
}

// ---- MfLayout and painting ----

void MfLayoutPresetRow(const RECT& frame, int charWidth, RECT* row) {
    int labelWidth = 0;
    MfMeasureFont(g_mf->pane->window, 100, kMfPresetLabel, &labelWidth);
    const int left = frame.left + 7, top = frame.top + 9;
    const int itemHeight = g_mf->combo ? int(SendMessageA(g_mf->combo, CB_GETITEMHEIGHT, 0, 0)) : 16;
    const int comboHeight = itemHeight + 2 * GetSystemMetrics(SM_CYEDGE) + 2 * GetSystemMetrics(SM_CYBORDER);
    // Used when the toolbar cannot be asked: 77 by 22. Otherwise the right and bottom edges of the
    // last button give the real size.
    SIZE tbSize{3 * 23 + 8, 22};
    if (HWND tb = Toolbar_FromHost(g_mf->presets)) {
        RECT last{};
        const LRESULT n = SendMessageA(tb, TB_BUTTONCOUNT, 0, 0);
        if (n > 0 && SendMessageA(tb, TB_GETITEMRECT, WPARAM(n - 1), reinterpret_cast<LPARAM>(&last)))
            tbSize = SIZE{last.right, last.bottom};
    }
    const int height = std::max(int(tbSize.cy), comboHeight);
    const int comboLeft = left + labelWidth + charWidth;
    // The combo takes what is left beside the toolbar, held between 40 and 200. With frame.right
    // 396, comboLeft 60 and a 77 wide toolbar, 248 is left and the combo gets 200; with
    // frame.right 150 only 2 is left and it gets 40.
    const int comboWidth = std::max(40, std::min(200, int(frame.right) - 7 - comboLeft - int(tbSize.cx) - 4));
    g_mf->label = RECT{left, top, left + labelWidth, top + height};
    if (g_mf->combo)
        SetWindowPos(g_mf->combo, nullptr, comboLeft, top + (height - comboHeight) / 2, comboWidth, 20 * itemHeight,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    const int tbLeft = comboLeft + comboWidth + 4;
    g_mf->presetToolbar = RECT{tbLeft, top + (height - tbSize.cy) / 2, tbLeft + tbSize.cx, top + (height + tbSize.cy) / 2};
    if (g_mf->presets)
        SetWindowPos(g_mf->presets, nullptr, tbLeft, g_mf->presetToolbar.top, tbSize.cx, tbSize.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    *row = RECT{left, top, tbLeft + tbSize.cx, top + height};
}

// Sizes the page host to the largest page, cut to the free area less the reserve. For an area of
// 380 by 200, a largest page of 300 by 250 and a reserve of 21, the host becomes 300 by 179. The
// border is then drawn in around it.
void MfLayoutPageHost() {
    const RECT& a = g_mf->pageArea;
    const int width = std::max(0, std::min(int(a.right - a.left), g_mf->largestWidth));
    const int height = std::max(0, std::min(g_mf->largestHeight, int(a.bottom - a.top) - g_mf->reserve));
    if (g_mf->host) {
        SetWindowPos(g_mf->host, nullptr, a.left, a.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(g_mf->host, SW_SHOWNA);
    }
    g_mf->pageFrame.right = a.left + width + 7;
    g_mf->pageFrame.bottom = a.top + height + 2;
}

// Lays out the pane from top to bottom: header bar, tabs, preset row, page host. Each step uses
// the rectangle left by the one before, so the order is fixed. It must run again whenever the
// window size or the selected plug-in's page size changes.
void MfLayout() {
    PaneRecord* pane = g_mf->pane;
    if (!pane || !pane->window) return;
    // Kept because the border may shrink; the old and the new frame are both repainted at the end,
    // otherwise parts of the old border would stay on screen.
    const RECT oldFrame = g_mf->pageFrame;
    const MfFontSize font = MfMeasureFont(pane->window, 100);
    RECT client;
    GetClientRect(pane->window, &client);
    // A very small window is laid out as if it were 30 characters wide and 5 lines high, so the
    // rectangles do not turn inside out; the excess is clipped.
    client.right = std::max(client.right, client.left + 30 * font.charWidth);
    client.bottom = std::max(client.bottom, client.top + 5 * font.height);
    client.left += 2;
    client.right -= 2;
    RECT bar{}, label{}, tb{};
    Dock_LayoutHeaderBar(pane, g_mf->header, &bar, nullptr, &label, &tb, 0);
    if (g_mf->header)
        SetWindowPos(g_mf->header, nullptr, tb.left, tb.top, tb.right - tb.left, tb.bottom - tb.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    const int top = bar.bottom + 4;
    if (g_mf->tabs)
        SetWindowPos(g_mf->tabs, nullptr, client.left, top, client.right - client.left - 2, font.height + 8,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    // Starts at the full client width because the preset row is fitted into it. MfLayoutPageHost
    // afterwards pulls in the right and bottom edges.
    g_mf->pageFrame = RECT{client.left, top + font.height + 14, client.right, client.bottom};
    RECT row{};
    MfLayoutPresetRow(g_mf->pageFrame, font.charWidth, &row);
    g_mf->pageArea = RECT{g_mf->pageFrame.left + 7, row.bottom + 7 + 2, client.right - 7, client.bottom - 7};
    MfLayoutPageHost();
    RECT both{};
    UnionRect(&both, &oldFrame, &g_mf->pageFrame);
    InflateRect(&both, 2, 2);
    InvalidateRect(pane->window, &both, TRUE);
}

void MfPaint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT rc;
    GetClientRect(window, &rc);
    // The window procedure answers WM_ERASEBKGND without drawing, so the background has to be
    // filled here.
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    RECT line{g_mf->pageFrame.left + 7, g_mf->pageArea.top - 2, g_mf->pageFrame.right - 7, g_mf->pageArea.top};
    DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
    RECT frame = g_mf->pageFrame;
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    if (IsWindowVisible(window)) {
        HGDIOBJ old = SelectObject(dc, KwGetUIFont(100));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, KwGetUIColor(18));
        RECT label = g_mf->label;
        DrawTextA(dc, kMfPresetLabel, -1, &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, old);
    }
    RECT bar{}, label{};
    Dock_LayoutHeaderBar(g_mf->pane, g_mf->header, &bar, nullptr, &label, nullptr, 0);
    char name[128] = "";
    // The name is read anew on each paint, so a renamed track shows its new name at the next
    // repaint.
    if (g_mf->controller) g_mf->controller->GetName(name, sizeof name);
    Dock_DrawHeaderText(g_mf->pane, dc, nullptr, nullptr, nullptr, &label, kMfHeaderCaption, name, name);
    if (g_mf->controller) g_mf->controller->Paint(dc, &ps);
    EndPaint(window, &ps);
}

// ---- Tabs and commands ----

LRESULT MfOnTabChange() {
    if (!g_mf->controller || !g_mf->tabs) return 0;
    const LONG index = LONG(SendMessageA(g_mf->tabs, KWTCM_GETCURSEL, 0, 0));
    g_mf->controller->DeactivatePage();
    g_mf->controller->SelectPage(0);
    g_mf->controller->SelectPlugIn(index);
    g_mf->current = index;
    SendMessageA(g_mf->tabs, KWTCM_SETCURSEL, WPARAM(index), 0);
    return 1;
}

// The controller sees a command first and a nonzero answer ends the handling; the switch covers
// what it leaves.
void MfOnCommand(HWND control, UINT code, UINT id) {
    ChainPageController* c = g_mf->controller;
    if (!c) return;
    if (c->OnCommand(g_mf->pane->window, id, code, control)) return;
    switch (id) {
        case kMidiFxPageTabsCmd: c->SelectPage(LONG(code)); break;
        case kMidiFxTabsId:
            // The comparison keeps a command for the tab already showing from deactivating and
            // reactivating its page.
            if (g_mf->tabs && LONG(SendMessageA(g_mf->tabs, KWTCM_GETCURSEL, 0, 0)) != g_mf->current) {
                MfOnTabChange();
                MfLayout();
            }
            break;
        case kMidiFxPresetComboId:
            if (code == CBN_SELCHANGE) c->SelectPreset(LONG(SendMessageA(g_mf->combo, CB_GETCURSEL, 0, 0)));
            break;
        case kMidiFxCmdEditChain:
            // Only S_OK means the pages were reloaded, and then the tabs and the selected page
            // must be rebuilt.
            if (c->EditChain() == S_OK) MidiFxPane_RefreshTabs();
            break;
        case kMidiFxCmdSavePreset: c->SavePreset(); break;
        case kMidiFxCmdDeletePreset: c->DeletePreset(LONG(SendMessageA(g_mf->combo, CB_GETCURSEL, 0, 0))); break;
        case kMidiFxCmdPlugIn: c->PlugInCommand(g_mf->current); break;
        default: break;
    }
}

const TBBUTTON kMfHeaderButtons[3] = {
    {108, int(kMidiFxCmdPlugIn), TBSTATE_ENABLED, BTNS_BUTTON | BTNS_AUTOSIZE, {}, 0, 0},
    {0, 50448, 0, BTNS_SEP, {}, 0, 0},
    {98, int(kMidiFxCmdEditChain), TBSTATE_ENABLED, BTNS_BUTTON | BTNS_AUTOSIZE | BTNS_SHOWTEXT, {}, 0, 0},
};
const TBBUTTON kMfPresetButtons[4] = {
    {2, int(kMidiFxCmdSavePreset), TBSTATE_ENABLED, BTNS_BUTTON | BTNS_AUTOSIZE, {}, 0, 0},
    {17, int(kMidiFxCmdDeletePreset), TBSTATE_ENABLED, BTNS_BUTTON | BTNS_AUTOSIZE, {}, 0, 0},
    {0, 0, 0, BTNS_SEP, {}, 0, 0},
    {9, int(kMidiFxCmdPresetHelp), TBSTATE_ENABLED, BTNS_BUTTON | BTNS_AUTOSIZE, {}, 0, 0},
};

// The children of the pane's first window; FALSE when one of them could not be made.
BOOL MfOnCreate(PaneRecord* pane, HWND window) {
    pane->window = window;
    g_mf->header = Toolbar_Create(window, int(kMidiFxHeaderToolbarId), kMfHeaderButtons, 3, nullptr);
    if (!g_mf->header) return FALSE;
    TBBUTTONINFOA bi{};
    bi.cbSize = sizeof bi;
    bi.dwMask = TBIF_TEXT;
    bi.pszText = const_cast<char*>("Edit Chain...");
    SendMessageA(Toolbar_FromHost(g_mf->header), TB_SETBUTTONINFOA, kMidiFxCmdEditChain, reinterpret_cast<LPARAM>(&bi));

    struct {
        DWORD size = 52;
        DWORD count = 32;
        DWORD flags = 0x4;
        KWTABENTRY entry{};
    } create;
    g_mf->tabs = CreateWindowExA(0, KWTABCONTROL_CLASSNAME, "", WS_CHILD | WS_VISIBLE | 0x180, 0, 0, 0, 0, window,
                                 reinterpret_cast<HMENU>(UINT_PTR(kMidiFxTabsId)), nullptr, &create);
    if (!g_mf->tabs) return FALSE;
    SendMessageA(g_mf->tabs, WM_SETFONT, WPARAM(KwGetUIFont(100)), 0);
    SendMessageA(g_mf->tabs, KWTCM_SETMOVABLE, 0, 0);

    g_mf->combo = CreateWindowExA(0, "COMBOBOX", "",
                                  WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | WS_CLIPSIBLINGS | CBS_DROPDOWN, 0, 0,
                                  0, 0, window, reinterpret_cast<HMENU>(UINT_PTR(kMidiFxPresetComboId)), nullptr,
                                  nullptr);
    if (!g_mf->combo) return FALSE;
    SendMessageA(g_mf->combo, WM_SETFONT, WPARAM(KwGetUIFont(100)), 0);
    SendMessageA(g_mf->combo, CB_LIMITTEXT, 260, 0);
    g_mf->presets = Toolbar_Create(window, int(kMidiFxPresetToolbarId), kMfPresetButtons, 4, nullptr);
    if (!g_mf->presets) return FALSE;
    SendMessageA(g_mf->combo, CB_RESETCONTENT, 0, 0);
    EnableWindow(g_mf->combo, TRUE);
    Toolbar_SetButtonState(Toolbar_FromHost(g_mf->presets), kMidiFxCmdSavePreset, TBSTATE_ENABLED);
    Toolbar_SetButtonState(Toolbar_FromHost(g_mf->presets), kMidiFxCmdDeletePreset, TBSTATE_ENABLED);

    g_mf->host = FxChain_RegisterPageSiteClass(pane);
    if (!g_mf->host) return FALSE;

    if (g_mf->controller) g_mf->controller->FillTabs();
    // MidiFxPane_InitPane leaves current at -1, so the first plug-in is selected here, once there
    // is a host window to activate its page in.
    if (g_mf->current != 0) {
        g_mf->current = 0;
        if (g_mf->controller) g_mf->controller->SelectPlugIn(0);
        SendMessageA(g_mf->tabs, KWTCM_SETCURSEL, 0, 0);
    }
    MfLayout();
    return TRUE;
}

void MfOnDestroy(PaneRecord* pane) {
    Dock_SavePanePlacement(pane, kMidiFxPlacementSetting);
}

HRESULT MfInitFromDescriptor(const PaneDescriptor*, PaneRecord* pane, WINDOWPLACEMENT* placement, LPARAM track) {
    if (MidiFxPane_InitPane(pane, placement, reinterpret_cast<tKWTRACK*>(track)) == 1) return S_OK;
    MidiFxPane_Release(pane);  // no record follows: nothing else would end it
    return E_FAIL;
}

// The placement can be saved only while the pane still has a window, and it must happen before the
// state is deleted.
void MfReleaseFromDescriptor(PaneRecord* pane) {
    if (g_mf && g_mf->pane == pane && pane->window) MfOnDestroy(pane);
    MidiFxPane_Release(pane);
}

// The fifth routine of the pane type: a pointer move over the pane changes nothing.
void MfHover(PaneRecord*, int, int) {}

// The table through which the dock drives the pane. The entries are matched by position, so their
// order must follow PaneDescriptor.
const PaneDescriptor kMidiFxPane = {FxChain_ChainPaneWndProc,
                                    MidiFxPane_Reparent,
                                    MfInitFromDescriptor,
                                    MfReleaseFromDescriptor,
                                    MfHover,
                                    nullptr,
                                    nullptr,
                                    [](PaneRecord*, DWORD ui, DWORD project) { MidiFxPane_OnUiChange(ui, project); },
                                    nullptr};

}  // namespace

// Returns 1 when the pane is ready and -1 on failure. A failure leaves g_mf partly set up, and
// MfInitFromDescriptor then calls MidiFxPane_Release to clear it.
LONG MidiFxPane_InitPane(PaneRecord* pane, WINDOWPLACEMENT* placement, tKWTRACK* track) {
    if (!g_mf) g_mf = new (std::nothrow) MidiFxPane;
    if (!g_mf) return -1;
    g_mf->pane = pane;
    g_mf->flags &= ~1u;
    g_mf->current = -1;
    g_mf->track = track;
    if (placement) Dock_LoadPanePlacement(pane, kMidiFxPlacementSetting, placement);
    if (!g_mf->site) g_mf->site = KwPageSite_Create(nullptr, nullptr);
    if (!g_mf->site) return -1;
    auto* controller = new (std::nothrow) MidiFxPageController(g_mf);
    if (!controller) return -1;
    // This reference is the pane's own. On a failed Load the Release below takes the count back to
    // 0 and deletes the controller with whatever it had loaded.
    controller->AddRef();
    if (FAILED(controller->Load())) {
        controller->Release();
        return -1;
    }
    MfDropController();
    g_mf->controller = controller;
    // A track without MIDI FX goes to the chain editor first; cancelling it still opens the pane.
    if (controller->GetPlugInCount() == 0 && FAILED(controller->EditChain())) return -1;
    g_mf->flags |= 1u;
    return 1;
}

// A null pane releases whatever pane is open; otherwise only the pane that owns the state may do
// so. The controller goes before the site, because its pages were created with that site.
void MidiFxPane_Release(PaneRecord* pane) {
    if (!g_mf || (pane && g_mf->pane != pane)) return;
    MfDropController();
    g_mf->current = 0;
    if (g_mf->site) g_mf->site->Release();
    delete g_mf;
    g_mf = nullptr;
}

void MidiFxPane_Reparent(PaneRecord* pane, HWND window) {
    if (!g_mf || !window) return;
    if (!g_mf->host) {
        MfOnCreate(pane, window);
        return;
    }
    if (!pane->window) return;
    SetParent(g_mf->tabs, window);
    Toolbar_SetParent(&g_mf->header, 0, window);
    SetParent(g_mf->combo, window);
    Toolbar_SetParent(&g_mf->presets, 0, window);
    SetParent(g_mf->host, window);
    SetWindowTextA(window, kMfHeaderCaption);
    // Must be set before MfLayout, which measures and repaints through pane->window.
    pane->window = window;
    MfLayout();
}

HWND FxChain_RegisterPageSiteClass(PaneRecord* pane) {
    if (!pane || !pane->window) return nullptr;
    return FxPage_CreateHostWindow(kMfHostClass, FxChain_PageSiteWndProc, pane->window, kMidiFxPageHostId, pane);
}

LRESULT CALLBACK FxChain_PageSiteWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            SetWindowLongPtrA(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
            return 0;
        case WM_SIZE:
            // Resizing the host in MfLayoutPageHost arrives here and moves the page to match. The
            // page never grows past the largest page size, even if the window does.
            if (g_mf && g_mf->controller) {
                const RECT rc{0, 0, std::min(g_mf->largestWidth, int(LOWORD(lParam))),
                              std::min(g_mf->largestHeight, int(HIWORD(lParam)))};
                g_mf->controller->MovePage(&rc);
            }
            return 0;
        case WM_DESTROY:
            // The page is deactivated while its parent window still exists. Clearing the handle
            // makes the next MidiFxPane_Reparent build the children again instead of moving
            // destroyed ones.
            if (g_mf && g_mf->controller && g_mf->host == window) {
                g_mf->controller->DeactivatePage();
                g_mf->host = nullptr;
            }
            return 0;
        default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

LRESULT FxChain_ChainPaneWndProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = pane->window;
    // Messages can still arrive before the state exists or after it was released, and they get
    // default handling.
    if (!g_mf) return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
        case WM_SIZE: MfLayout(); return 0;
        case WM_PAINT: MfPaint(window); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            if (!hdr) break;
            if (g_mf->controller)
                if (LRESULT r = g_mf->controller->OnNotify(UINT(hdr->idFrom), hdr)) return r;
            // The notification code is unsigned while the constant is negative, so the cast is
            // needed: -551 arrives as 4294966745.
            if (hdr->idFrom == kMidiFxTabsId && int(hdr->code) == kMfTabNotifySelChange) return MfOnTabChange();
            break;
        }
        case WM_CONTEXTMENU:
            // The coordinates are signed: on a monitor left of the main one a low word of 65436
            // means -100, which LOWORD alone would lose.
            if (g_mf->controller) g_mf->controller->OnContextMenu(POINT{short(LOWORD(lParam)), short(HIWORD(lParam))});
            break;
        case WM_COMMAND: MfOnCommand(reinterpret_cast<HWND>(lParam), HIWORD(wParam), LOWORD(wParam)); break;
        default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Refills the tabs and selects a page if the controller has none, as after EditChain. Then
// current_ is -1, so tab 0 is selected and laid out; if both sides already agree on a valid tab,
// only the tab texts change.
void MidiFxPane_RefreshTabs() {
    if (!g_mf || !(g_mf->flags & 1u)) return;
    ChainPageController* c = g_mf->controller;
    const LONG a = c ? c->GetCurrentPlugIn() : -1;
    if (c) c->FillTabs();
    if (a == g_mf->current && a >= 0) return;
    g_mf->current = std::max<LONG>(a, 0);
    if (c) c->SelectPlugIn(g_mf->current);
    if (g_mf->tabs) SendMessageA(g_mf->tabs, KWTCM_SETCURSEL, WPARAM(g_mf->current), 0);
    MfLayout();
}

// Opens, activates or closes the pane, and returns 1 if it did so. An open pane is brought forward
// with the track it already has; the track argument counts only for a new one. Closing when none
// is open returns 0.
LONG FxChain_ShowChainPane(HWND, tKWTRACK* track, BOOL close) {
    FrameContext* c = Chrome_Context();
    if (!c || !Chrome_Frame()) return 0;
    if (PaneRecord* open = c->panes[kMidiFxPaneId]) {
        if (close)
            Dock_DestroyPane(open);
        else
            Dock_ActivatePane(open);
        return 1;
    }
    if (close) return 0;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    placement.showCmd = SW_SHOWNORMAL;
    // A starting size of 400 by 300 at 40, 20.
    placement.rcNormalPosition = RECT{40, 20, 440, 320};
    return Dock_CreateDocWindow(&kMidiFxPane, 0x10001, kMidiFxPaneId, "MIDI FX", &placement, 0, FALSE, FALSE,
                                reinterpret_cast<LPARAM>(track))
               ? 1
               : 0;
}

// Closes the pane when its track is no longer in the current project, or when there is no project.
// The track is looked up by its pointer and not read, since it may already be gone.
void MidiFxPane_OnUiChange(DWORD, DWORD b) {
    if (!g_mf || !(b & kProjTracksRemoved) || !g_mf->pane) return;
    tKWPROJECT* p = Project_GetCurrent();
    if (!p || !g_mf->track || Project_FindTrackIndex(p, g_mf->track) < 0) Dock_DestroyPane(g_mf->pane);
}

// Closes the pane unless its track belongs to the new project; a null project closes it too.
void MidiFxPane_OnCurrentProjectChanged(tKWPROJECT* project) {
    if (!g_mf || !g_mf->pane || !g_mf->track) return;
    // The previous project still exists here: its track is never taken for one of the new one.
    if (project && Project_FindTrackIndex(project, g_mf->track) >= 0) return;
    Dock_DestroyPane(g_mf->pane);
}

// Copies the state for a caller to inspect. On FALSE the output is left untouched; without a
// controller the counts are 0.
BOOL MidiFxPane_GetState(MidiFxPaneState* out) {
    if (!g_mf || !out) return FALSE;
    auto* c = g_mf->controller;
    out->track = g_mf->track;
    out->loaded = (g_mf->flags & 1u) ? TRUE : FALSE;
    out->current = g_mf->current;
    out->plugIns = c ? c->GetPlugInCount() : 0;
    out->pages = c ? c->PageCount() : 0;
    out->currentPage = c ? c->GetCurrentPage() : 0;
    out->largest = SIZE{g_mf->largestWidth, g_mf->largestHeight};
    out->reserve = g_mf->reserve;
    out->tabs = g_mf->tabs;
    out->pageHost = g_mf->host;
    out->headerToolbar = g_mf->header;
    out->presetToolbar = g_mf->presets;
    out->presetCombo = g_mf->combo;
    return TRUE;
}

// Reads the names from the last list that FillTabs sent, so they match what the tabs show. Returns
// how many were copied, limited by capacity.
int MidiFxPane_GetTabNames(char names[][32], int capacity) {
    if (!g_mf) return 0;
    const int n = std::min(int(g_mf->tabList.count), capacity);
    for (int i = 0; i < n; ++i) KwStrCopyN(names[i], g_mf->tabList.entries[i].name, 32);
    return n;
}
