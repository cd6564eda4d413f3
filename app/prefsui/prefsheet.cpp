// The Preferences sheet: its page table, the opening over a working copy, the pages' common
// behaviour and the apply that tells the subsystems what changed.
#include "app/prefsui/prefsheet.h"

#include <cstring>
#include <iterator>
#include <memory>

#include "app/prefsui/prefspages.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/winutil.h"
#include "platform/memory.h"
#include "platform/prsht.h"
#include "platform/text.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Runs the Preferences sheet over a heap copy of the live record and, on apply, copies it back and
// tells the subsystems through installed hooks. Prefs_ShowSheet builds one PrefsSheetContext and
// hands it to each page through lParam; PrefsPage_Init stores it in the page window and
// PrefsPage_Context reads it back. Edits set the context's changed flag, and PSN_APPLY leads
// through PrefsPage_Apply to Prefs_ApplyChanges. The hook table and the open flag are shared
// state, so hooks must be installed before the sheet opens or an apply runs if they are to be
// called.
struct PageRow {
    const char* title;
    UINT dialog;
    DLGPROC proc;
};

// In sheet order; the Internal page only with Shift, always last.
const PageRow kPages[] = {
    {"General", kPrefsPageGeneral, Prefs_GeneralPageProc},
    {"Audio", kPrefsPageAudio, Prefs_AudioPageProc},
    {"MIDI", kPrefsPageMidi, Prefs_MidiPageProc},
    {"VST Instruments", kPrefsPageVsti, Prefs_VstiPageProc},
    {"Video", kPrefsPageVideo, Prefs_VideoPageProc},
    {"Editing", kPrefsPageEditing, Prefs_EditingPageProc},
    {"Sync", kPrefsPageSync, Prefs_SyncPageProc},
    {"Other", kPrefsPageOther, Prefs_OtherPageProc},
    {"Internal", kPrefsPageInternal, Prefs_InternalPageProc},
};
constexpr UINT kInternalIndex = 8;
constexpr char kCaption[] = "Preferences";

constexpr char kRestartText[] =
    "One or more preferences have changed that require restarting \n$(AppName) before the changes can take "
    "effect.\n\nIt is recommended that you close $(AppName) now and restart.";

tKWPREFSAPPLYHOOKS g_hooks{};
bool g_open = false;

// The high bit of GetKeyState means the key is down; the low bit is only the toggle state, hence
// the mask.
BOOL RealShiftHeld() {
    return (GetKeyState(VK_SHIFT) & 0x8000) != 0;
}

bool Differs(const char* a, const char* b) {
    return std::strcmp(a, b) != 0;
}
// Ignores case, so retyping a path or name in other capitals does not count as a change.
bool DiffersI(const char* a, const char* b) {
    return lstrcmpiA(a, b) != 0;
}

// The caller holds only the locked pointer, so the handle is looked up from it, then unlocked and
// freed. Null is accepted because a page whose template could not be made leaves its slot empty.
void FreeTemplate(DLGTEMPLATE* t) {
    if (!t) return;
    HGLOBAL h = GlobalHandle(t);
    GlobalUnlock(h);
    GlobalFree(h);
}

// A modeless sheet is not destroyed by OK or Cancel; it answers 0 to PSM_GETCURRENTPAGEHWND
// instead. The loop tests that before each GetMessageA, which would otherwise block after the
// sheet had finished. Destroying the window is left to Prefs_ShowSheet.
void OwnLoop(HWND sheet) {
    MSG m;
    while (IsWindow(sheet) && SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0) && GetMessageA(&m, nullptr, 0, 0)) {
        if (IsDialogMessageA(sheet, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

}  // namespace

BOOL (*Prefs_ShiftHeld)() = RealShiftHeld;

// Copies the table, so the caller's need not outlive the call. Null clears every hook.
void Prefs_InstallApplyHooks(const tKWPREFSAPPLYHOOKS* hooks) {
    g_hooks = hooks ? *hooks : tKWPREFSAPPLYHOOKS{};
}
// Left empty where absence is the answer: every run keeps its preferences (0); the tempo
// dialogs read their range each time (10); one menu layout (13).
KW_INSTALL_TABLE("preferences apply", &g_hooks, KwInstallSlots({0, 10, 13}));

// Points at the shared table itself, so a later install shows through a pointer already held.
const tKWPREFSAPPLYHOOKS* Prefs_GetApplyHooks() {
    return &g_hooks;
}

BOOL Prefs_IsSheetOpen() {
    return g_open;
}

// Copies the table up to the row with neither name nor metricId, skipping unnamed rows. A heading
// is a row with an empty name and is kept only after a named row: heading, A, heading, heading, B,
// heading gives A, heading, B and returns 3.
UINT Prefs_BuildInternalRows(PrefTableRow* out) {
    UINT n = 0;
    bool lastWasHeading = true;  // so no heading leads
    for (const PrefTableRow* r = PrefTable; r->name || r->metricId; ++r) {
        if (!r->name) continue;
        const bool heading = r->name[0] == '\0';
        if (heading && lastWasHeading) continue;
        out[n++] = *r;
        lastWasHeading = heading;
    }
    // A trailing heading separates nothing.
    if (n && out[n - 1].name[0] == '\0') --n;
    return n;
}

// Both sides are lower-cased in 260-byte buffers, so only the first 259 characters of a name or
// filter count. A null filter keeps every named row. Filtering Audio, heading, Video, heading,
// MIDI by "vid" drops the first heading because nothing was kept before it, and the last because
// nothing follows, leaving Video alone. Row names must not be null, and `out` needs room for
// `count` rows.
UINT Prefs_FilterRows(const PrefTableRow* rows, UINT count, const char* filter, PrefTableRow* out) {
    char lowered[260] = {};
    lstrcpynA(lowered, filter ? filter : "", sizeof lowered);
    CharLowerA(lowered);
    UINT n = 0;
    bool lastWasHeading = true;
    for (UINT i = 0; i < count; ++i) {
        const bool heading = rows[i].name[0] == '\0';
        if (heading) {
            if (lastWasHeading) continue;
        } else {
            char name[260] = {};
            lstrcpynA(name, rows[i].name, sizeof name);
            CharLowerA(name);
            if (!std::strstr(name, lowered)) continue;
        }
        out[n++] = rows[i];
        lastWasHeading = heading;
    }
    if (n && out[n - 1].name[0] == '\0') --n;
    return n;
}

// Also answers 0 when a sheet is already open, `prefs` is null, no page could be made or the sheet
// failed to open. A 1 says only that the sheet was shown, not that anything was applied.
int Prefs_ShowSheet(HWND parent, AppPrefs* prefs, UINT pageId) {
    if (g_open || !prefs) return 0;
    UINT start = 0;
    for (UINT i = 0; i < std::size(kPages); ++i)
        if (kPages[i].dialog == LOWORD(pageId)) {
            start = i;
            break;
        }
    UINT pageCount = Prefs_ShiftHeld() ? 9 : 8;
    // Asking for the Internal page (index 8) without Shift falls back to General, as only 8 pages
    // are then offered.
    if (start >= pageCount) start = 0;

    std::unique_ptr<AppPrefs> working(new (std::nothrow) AppPrefs);
    if (!working) return 0;
    *working = *prefs;
    // Only the copy is validated here; the live record keeps its values until an apply.
    Prefs_Validate(working.get());

    PrefsSheetContext ctx{};
    ctx.working = working.get();
    ctx.live = prefs;
    std::unique_ptr<PrefTableRow[]> internalRows, filteredRows;
    if (pageCount == 9) {
        // Counts unnamed rows too, so both arrays are large enough whatever the build and the
        // filter keep.
        UINT tableRows = 0;
        while (PrefTable[tableRows].name || PrefTable[tableRows].metricId) ++tableRows;
        internalRows.reset(new (std::nothrow) PrefTableRow[tableRows]);
        filteredRows.reset(new (std::nothrow) PrefTableRow[tableRows]);
        ctx.internalRowCount = internalRows && filteredRows ? Prefs_BuildInternalRows(internalRows.get()) : 0;
        ctx.internalRows = internalRows.get();
        ctx.filteredRows = filteredRows.get();
        // Without rows or memory for them the Internal page is dropped and the rest of the sheet
        // still opens.
        if (!ctx.internalRowCount) pageCount = 8;
    }

    DLGTEMPLATE* templates[std::size(kPages)] = {};
    PROPSHEETPAGEA pages[std::size(kPages)]{};
    // `made` numbers the pages actually created, and startIndex is a position among those. If
    // Audio fails and MIDI (table index 2) is wanted, startIndex becomes 1; if the wanted page
    // itself is missing it stays 0.
    UINT made = 0, startIndex = 0;
    for (UINT i = 0; i < pageCount; ++i) {
        templates[i] = PrefsPages_CreateTemplate(kPages[i].dialog);
        if (!templates[i]) continue;  // a page that cannot be made is left out
        if (i == start) startIndex = made;
        PROPSHEETPAGEA& p = pages[made++];
        p.dwSize = sizeof p;
        p.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
        p.pResource = templates[i];
        p.pszTitle = kPages[i].title;
        p.pfnDlgProc = kPages[i].proc;
        p.lParam = reinterpret_cast<LPARAM>(&ctx);
    }
    int result = 0;
    if (made) {
        PROPSHEETHEADERA header{};
        header.dwSize = sizeof header;
        header.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS | PSH_NOCONTEXTHELP;
        header.hwndParent = parent;
        header.pszCaption = kCaption;
        header.nPages = made;
        header.nStartPage = startIndex;
        header.ppsp = pages;
        if (g_hooks.stopTransport) g_hooks.stopTransport();
        HWND focus = GetFocus();
        // Set before the call because page initialisation already runs inside PropertySheetA, and
        // kept while messages are pumped so that a second opening is refused.
        g_open = true;
        const INT_PTR opened = PropertySheetA(&header);
        HWND sheet = opened == -1 ? nullptr : reinterpret_cast<HWND>(opened);
        if (sheet) {
            // Centred once the sheet has its size (a page's initialisation comes before it).
            KwWndCenter(sheet, nullptr, POINT{0, 0}, 0x8001);
            if (g_hooks.runModalLoop)
                g_hooks.runModalLoop(sheet, focus);
            else
                OwnLoop(sheet);
            // The pages hold a pointer to `ctx`, which lives on this stack frame, so the window
            // must be gone before the function returns.
            if (IsWindow(sheet)) DestroyWindow(sheet);
            result = 1;
        }
        g_open = false;
        // The window that had the focus may have been destroyed while the sheet was open.
        if (focus && IsWindow(focus)) SetFocus(focus);
    }
    // Freed only after the sheet is gone, since a property sheet creates a page's dialog from its
    // template when the page is first shown.
    for (DLGTEMPLATE* t : templates) FreeTemplate(t);
    return result;
}

// All differences are taken before the copy, because afterwards the two records are equal. Most
// hooks run after it and so find the new values in `live`. Passing the same record twice does
// nothing, as no change could be found.
void Prefs_ApplyChanges(AppPrefs* working, AppPrefs* live) {
    if (!working || !live || working == live) return;
    const bool restart = working->ignoreThirdPartyDVCodecs != live->ignoreThirdPartyDVCodecs ||
                         working->loadFFPluginsFromAllHives != live->loadFFPluginsFromAllHives ||
                         working->useMicrosoftDVCodec != live->useMicrosoftDVCodec ||
                         working->refreshFileioPluginCacheOnAppRestart != live->refreshFileioPluginCacheOnAppRestart;
    // Validation may alter fields, so the comparisons below see the values that will really be
    // stored.
    Prefs_Validate(working);
    const bool skin = working->skinID0To9 != live->skinID0To9;
    const bool editors = DiffersI(working->editor1Name, live->editor1Name) ||
                         DiffersI(working->editor2Name, live->editor2Name) ||
                         DiffersI(working->editor3Name, live->editor3Name) ||
                         DiffersI(working->editor4Name, live->editor4Name) ||
                         DiffersI(working->externalEditor1, live->externalEditor1) ||
                         DiffersI(working->externalEditor2, live->externalEditor2) ||
                         DiffersI(working->editor3Exe, live->editor3Exe) ||
                         DiffersI(working->editor4Exe, live->editor4Exe) ||
                         working->autodetectKWEditors != live->autodetectKWEditors;
    const bool reader = working->readerPoolMinSizeBytes != live->readerPoolMinSizeBytes;
    const bool recent = working->maximumRecentFilesInMenu != live->maximumRecentFilesInMenu ||
                        working->enableRecentFilesMenu != live->enableRecentFilesMenu ||
                        working->showFullPathsForRecentFiles != live->showFullPathsForRecentFiles;
    const bool tempo = working->minTempo != live->minTempo || working->maxTempo != live->maxTempo ||
                       working->defaultTempo != live->defaultTempo;
    const bool monitor = Differs(working->externalMonitorDeviceGUID, live->externalMonitorDeviceGUID) ||
                         working->enableExternalMonitor != live->enableExternalMonitor;
    const bool quickFade = working->quickFadeTime != live->quickFadeTime;
    const bool menus = working->useNewMenus != live->useNewMenus;
    const bool explorer = working->explorerMultiPreview != live->explorerMultiPreview;
    // Without a noSave hook the recent files are treated as kept.
    const bool keepRecent = !(g_hooks.noSave && g_hooks.noSave());

    // Takes the maximum from `working`, since `live` still holds the old one here.
    if (recent && keepRecent && g_hooks.trimRecentFiles) g_hooks.trimRecentFiles(working->maximumRecentFilesInMenu);
    *live = *working;
    // Runs on every apply, as do the track view repaint and the frame refresh; the hooks guarded
    // by a flag run only when their fields differ.
    if (g_hooks.applySync) g_hooks.applySync();
    if (reader && g_hooks.restartReader) g_hooks.restartReader();
    if (skin && g_hooks.loadSkin) g_hooks.loadSkin(live->skinID0To9);
    if (g_hooks.repaintTrackView) g_hooks.repaintTrackView();
    if (editors && g_hooks.identifyEditors) g_hooks.identifyEditors();
    if (monitor && g_hooks.selectExternalMonitor)
        g_hooks.selectExternalMonitor(live->externalMonitorDeviceGUID, live->enableExternalMonitor);
    if (quickFade && g_hooks.updateProjectLength) g_hooks.updateProjectLength();
    if (recent && keepRecent && g_hooks.rebuildRecentMenu) g_hooks.rebuildRecentMenu();
    if (tempo && g_hooks.tempoRangeChanged) g_hooks.tempoRangeChanged();
    if (explorer && g_hooks.explorerPreviewChanged) g_hooks.explorerPreviewChanged();
    if (restart) KwMsgBox(GetActiveWindow(), MB_ICONINFORMATION, kRestartText);
    if (g_hooks.refreshFrame) g_hooks.refreshFrame();
    if (menus && g_hooks.rebuildMenus) g_hooks.rebuildMenus();
    if (g_hooks.fileIoManager) Prefs_WriteFileIOSettings(live, g_hooks.fileIoManager());
}

// ---- common page behaviour ----------------------------------------------------------------

PrefsSheetContext* PrefsPage_Context(HWND page) {
    return reinterpret_cast<PrefsSheetContext*>(GetWindowLongPtrA(page, DWLP_USER));
}

// For WM_INITDIALOG, `lParam` is the page's PROPSHEETPAGEA, whose own lParam Prefs_ShowSheet set
// to the context. Until this has run, PrefsPage_Context has nothing to return for the page.
PrefsSheetContext* PrefsPage_Init(HWND page, LPARAM lParam) {
    auto* ctx = reinterpret_cast<PrefsSheetContext*>(reinterpret_cast<PROPSHEETPAGEA*>(lParam)->lParam);
    SetWindowLongPtrA(page, DWLP_USER, reinterpret_cast<LONG_PTR>(ctx));
    KwSetEditCtrlFont(page, nullptr);
    return ctx;
}

void PrefsPage_MarkChanged(HWND page) {
    PrefsSheetContext* ctx = PrefsPage_Context(page);
    // Filling controls can send change notices before the context is stored or while
    // `initialising` is set; those are not user edits.
    if (!ctx || ctx->initialising) return;
    ctx->changed = TRUE;
    SendMessageA(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}

// The working copy is shared, so this drops the unapplied edits of all pages. It returns to the
// last applied state, not to the one at opening, because an apply has already updated `live`.
void PrefsPage_Reset(PrefsSheetContext* ctx) {
    *ctx->working = *ctx->live;
    Prefs_Validate(ctx->working);
    ctx->changed = FALSE;
}

// PSN_APPLY reaches each created page in turn. The first one applies the whole shared copy and
// clears the flag, so the later ones return at once unless their commit marks a new change.
void PrefsPage_Apply(PrefsSheetContext* ctx) {
    if (!ctx->changed) return;
    Prefs_ApplyChanges(ctx->working, ctx->live);
    ctx->changed = FALSE;
    ctx->applied = TRUE;
}

// The answer goes into DWLP_MSGRESULT and the return value says only whether the code was handled;
// for other codes neither the context nor the message result is touched.
BOOL PrefsPage_OnSheetNotify(HWND page, PrefsSheetContext* ctx, UINT code, PrefsPageStep commit, PrefsPageStep refresh) {
    LONG_PTR result = 0;
    switch (code) {
        case PSN_KILLACTIVE:
            if (commit) commit(page, ctx);
            result = FALSE;  // leaving is allowed
            break;
        case PSN_APPLY:
            // Commit comes first so that a field still being edited is part of the apply; refresh
            // comes last so that the page shows values validation has changed.
            if (commit) commit(page, ctx);
            PrefsPage_Apply(ctx);
            if (refresh) refresh(page, ctx);
            result = PSNRET_NOERROR;
            break;
        case PSN_RESET:
            // No commit here: what the fields hold is discarded and then overwritten by the
            // refresh.
            PrefsPage_Reset(ctx);
            if (refresh) refresh(page, ctx);
            break;
        case PSN_SETACTIVE:
            if (refresh) refresh(page, ctx);
            break;
        default:
            return FALSE;
    }
    SetWindowLongPtrA(page, DWLP_MSGRESULT, result);
    return TRUE;
}
