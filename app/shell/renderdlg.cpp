// The selection's save dialog (renderdlg.h): the filter lists the renderer classes that can
// write the content, the type remembered from the last save (else Wave) is preselected, the
// chosen name decides the type when its extension names one, and the writer is handed back
// set to a format it takes.
#include "app/shell/renderdlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/beatmap/choprange.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/shell/shell.h"
#include "kernel/explorer/filehelpers.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/shell/standins.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvtypes.h"
#include "kernel/foundation/langres.h"
#include "app/project/document/projsave.h"
#include "app/tracklist/props/tpmedia.h"
#include "app/trackview/busrows/busrows.h"
#include "platform/commdlg.h"
#include "platform/controls_list.h"
#include "platform/module.h"
#include "platform/memory.h"
#include "app/project/model/view_services.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/printf.h"
#include <strings.h>

namespace {

constexpr UINT kTextChopTitle = 2267;
// The last file type of the new-track dialogs (renderer class index; -1 none yet).
LONG g_lastSelectionType = -1;

// `index` is the renderer's number in the FileIO manager, not a place in the list. Lists are
// filtered, so entry 0 may well hold index 3. Remembered types and CreateRendererById use `index`;
// the dialogs' nFilterIndex counts list entries.
struct RdType {
    DWORD index;
    std::string label;    // "Wave (*.wav)"
    std::string pattern;  // "*.wav;*.wave"
};

std::string RdNarrow(const WCHAR* w) {
    char out[512] = "";
    KwWideToMultiByte(out, w, int(sizeof out));
    return out;
}

// The extension (without the dot, lower case) of a pattern's or a name's first extension.
std::string RdExtensionOf(const std::string& text) {
    // Takes the last dot of the first pattern's file part: "*.wav;*.wave" gives "wav" and
    // "/a/Mix.v2.AIF" gives "aif". A name without a dot, one ending in a dot, and a wildcard such
    // as "*.*" give an empty string. Only A to Z are lowered, so the result does not depend on the
    // locale.
    const size_t slash = text.find_last_of('/');
    std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
    base = base.substr(0, base.find(';'));
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot + 1 >= base.size() || base.find('*', dot) != std::string::npos) return "";
    std::string ext = base.substr(dot + 1);
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return ext;
}

// `ext` must be lower case and without its dot, as RdExtensionOf returns it. An empty `ext`
// matches a piece that has no extension of its own, such as "*.*", but not "*.wav".
bool RdPatternHas(const std::string& patterns, const std::string& ext) {
    size_t from = 0;
    while (from <= patterns.size()) {
        // When no ';' is left, find returns npos and min turns it into the size, so the last piece
        // is compared too. `from` then becomes size + 1 and ends the loop.
        const size_t end = std::min(patterns.find(';', from), patterns.size());
        if (RdExtensionOf(patterns.substr(from, end - from)) == ext) return true;
        from = end + 1;
    }
    return false;
}

// Each class is created just long enough to be asked about itself. A class that cannot be created,
// does not report its capabilities or names no extension is left out. Bit 1 of `contentFilter`
// asks for classes with the audio capability bit; its other bits are not looked at.
std::vector<RdType> RdTypes(IKwFileIOManager* manager, DWORD contentFilter) {
    std::vector<RdType> types;
    const DWORD count = manager->GetRendererCount();
    for (DWORD i = 0; i < count && types.size() < 200; ++i) {
        IKwRenderFileClass* r = nullptr;
        if (FAILED(manager->CreateRendererById(&r, i)) || !r) continue;
        DWORD caps = 0;
        WCHAR extensions[256] = {}, name[256] = {};
        const bool fits = SUCCEEDED(r->GetCapabilities(&caps)) && (!(contentFilter & 1) || (caps & 1)) &&
                          SUCCEEDED(r->GetInfo(nullptr, 0, extensions, 256, name, 256)) && extensions[0];
        r->Release();
        if (fits) types.push_back({i, RdNarrow(name), RdNarrow(extensions)});
    }
    return types;
}

// The writer of a type, set to `format` or, when it cannot write that, to the same rate and
// channels in 24-bit PCM, else left at its own; `format` then holds what it writes.
HRESULT RdMakeWriter(IKwFileIOManager* manager, DWORD index, WAVEFORMATEX* format, IKwRenderFileClass** out) {
    *out = nullptr;
    IKwRenderFileClass* r = nullptr;
    HRESULT hr = manager->CreateRendererById(&r, index);
    if (FAILED(hr) || !r) return FAILED(hr) ? hr : E_FAIL;
    tKWFIOFORMAT* record = nullptr;
    hr = r->GetFormat(&record);
    // The code below writes through record->audio, so a format record without an audio part ends
    // here as a failure.
    if (SUCCEEDED(hr) && (!record || !record->audio)) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
        // The second choice keeps the rate and channels and recomputes the fields that depend on
        // the sample size. Stereo at 44100 Hz gives a block of 3 * 2 = 6 bytes and 6 * 44100 =
        // 264600 bytes a second.
        WAVEFORMATEX pcm24 = *format;
        pcm24.wFormatTag = WAVE_FORMAT_PCM;
        pcm24.wBitsPerSample = 24;
        pcm24.nBlockAlign = WORD(3 * pcm24.nChannels);
        pcm24.nAvgBytesPerSec = pcm24.nBlockAlign * pcm24.nSamplesPerSec;
        pcm24.cbSize = 0;
        // Copied before the loop, because each attempt overwrites the record's format and a
        // refused one leaves its values there.
        const WAVEFORMATEX own = record->audio->wfx;
        bool taken = false;
        // The order is the preference: the caller's own format is tried first and the 24-bit form
        // only after a refusal.
        for (const WAVEFORMATEX& f : {*format, pcm24}) {
            record->audio->wfx = f;
            if (SUCCEEDED(r->SetFormat(record))) {
                *format = f;
                taken = true;
                break;
            }
        }
        if (!taken) {
            *format = own;
            format->cbSize = 0;
        }
    }
    // The record came from the writer and goes back to it before the writer can be released below.
    // This runs on the failure path as well.
    if (record) r->FreeFormat(record);
    if (FAILED(hr)) {
        r->Release();
        return hr;
    }
    *out = r;
    return S_OK;
}

bool RdExists(const char* path) {
    struct stat st{};
    return ::stat(path, &st) == 0;
}

// The text lies in one static buffer, so a result holds until the next call. RdRun keeps such a
// pointer as its title through every reopening of the dialog, so code it runs must not call
// RdText.
const char* RdText(UINT id, const char* fallback) {
    static char text[256];
    if (KwLoadString(g_app.lang, id, text, int(sizeof text)) <= 0) std::snprintf(text, sizeof text, "%s", fallback);
    return text;
}

// The Chopper's dialog over the selection's render set-up.
BOOL RdChooseChopperFile(HWND owner, char* path, int size, WAVEFORMATEX* format, IKwRenderFileClass** renderer) {
    // Value-initialised, so `renderer` is null. RenderAs_SaveSelectionDlg sets it only when it
    // returns S_OK, which makes the RenderSetup_Clear on the other path harmless.
    RenderSetup setup{};
    KwStrCopyN(setup.path, path, int(sizeof setup.path));
    // The caller's proposed path may already exist as its placeholder; this flag stops the replace
    // question for exactly that path.
    setup.proposedReserved = TRUE;
    setup.format = *format;
    setup.audio = TRUE;
    if (RenderAs_SaveSelectionDlg(Project_GetCurrent(), owner, &setup, 1) != S_OK) {
        RenderSetup_Clear(&setup);
        return FALSE;
    }
    KwStrCopyN(path, setup.path, size);
    *format = setup.format;
    *renderer = setup.renderer;  // handed over
    // The reference now belongs to the caller, who has to release it. Clearing the field keeps the
    // set-up from counting as a second owner.
    setup.renderer = nullptr;
    return TRUE;
}

// The hooks are installed by address, so this table has static storage and outlives the install
// call.
const ChopperSaveHooks kChopperSaveHooks = {RdChooseChopperFile};

}  // namespace

// RenderAs_RenderProjectDlg passes the number of entries as a plain 3. Change both together.
const GUID kRenderSurroundClasses[3] = {CLSID_KwFioWave, CLSID_KwFioAiff, CLSID_KwFioWave64};
// RenderAs_ExportLoopsDlg passes the number of entries as a plain 5. Change both together.
const GUID kRenderLoopClasses[5] = {
    CLSID_KwFioAiff,
    CLSID_KwFioWave,
    {0x145D078B, 0x8A70, 0x46A8, {0xAC, 0xF1, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
    {0xEB0408E1, 0x6492, 0x11D4, {0xAA, 0xF6, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
    {0x5D9E52AD, 0xA6A5, 0x11D3, {0x8C, 0xCB, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
};

// Gives up the writer and leaves the path, format and options as they are. A second call does
// nothing, because the pointer is nulled, and a null set-up is accepted.
void RenderSetup_Clear(RenderSetup* setup) {
    if (!setup) return;
    if (setup->renderer) setup->renderer->Release();
    setup->renderer = nullptr;
}

// Returns S_OK with the set-up filled, 1 when the user gives up, or a failure code. Since 1 passes
// SUCCEEDED, callers have to compare with S_OK. The set-up is changed only on S_OK.
HRESULT RenderAs_SaveSelectionDlg(tKWPROJECT* project, HWND owner, RenderSetup* setup, DWORD contentFilter) {
    if (!setup) return E_POINTER;
    IKwFileIOManager* manager = Media_GetFileIOManager();
    if (!manager) return E_FAIL;
    const std::vector<RdType> types = RdTypes(manager, contentFilter);
    if (types.empty()) return E_FAIL;
    // The common dialog takes pairs of label and pattern, each ended by a null, with one more null
    // after the last pair: "Wave (*.wav)", null, "*.wav;*.wave", null, null. The string keeps its
    // embedded nulls, which is why they are appended one character at a time.
    std::string filter;
    for (const RdType& t : types) {
        filter += t.label;
        filter += '\0';
        filter += t.pattern;
        filter += '\0';
    }
    filter += '\0';
    // The remembered type, else Wave.
    size_t entry = 0;
    // `found` is shared by both searches: the second one runs only if the remembered type is not
    // in this list. If no type writes "wav" either, entry 0 stays chosen.
    bool found = false;
    for (size_t i = 0; i < types.size() && !found; ++i)
        if (LONG(types[i].index) == g_lastSelectionType) entry = i, found = true;
    for (size_t i = 0; i < types.size() && !found; ++i)
        if (RdPatternHas(types[i].pattern, "wav")) entry = i, found = true;

    // The proposed name in its folder, with the type's extension.
    const std::string proposed = setup->path;
    const size_t slash = proposed.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : proposed.substr(0, slash);
    std::string name = slash == std::string::npos ? proposed : proposed.substr(slash + 1);
    const std::string typeExt = RdExtensionOf(types[entry].pattern);
    // With the pattern "*.wav;*.wave" the name "Loop.aif" becomes "Loop.wav", while "Loop.wave"
    // stays, because any extension of the pattern will do.
    if (!typeExt.empty() && !RdPatternHas(types[entry].pattern, RdExtensionOf(name))) {
        const size_t dot = name.rfind('.');
        name = (dot == std::string::npos ? name : name.substr(0, dot)) + "." + typeExt;
    }
    // The dialog reads its first name from this buffer and writes the chosen path back. A
    // `continue` below therefore reopens the dialog on the name that was refused.
    char file[KW_NAME_MAX] = "";
    KwStrCopyN(file, name.c_str(), int(sizeof file));

    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    // The dialog counts filter entries from 1, hence the + 1 here and the - 1 when the choice is
    // read back.
    ofn.nFilterIndex = DWORD(entry + 1);
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.lpstrTitle = RdText(kTextChopTitle, "Chop to New Track");
    ofn.lpstrDefExt = typeExt.empty() ? nullptr : typeExt.c_str();
    // The replace question is asked below: the caller's own placeholder is not asked about.
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    for (;;) {
        if (!GetSaveFileNameA(&ofn)) return 1;
        // A file the project plays from is never written over.
        tKWMEDIA* used = nullptr;
        // Asked ahead of the placeholder test, so even the proposed name is refused once the
        // project's pool holds it.
        if (project && SUCCEEDED(MediaPool_FindMedia(&project->mediaPool, file, &used)) && used) {
            if (KwMsgBox(owner, MB_OKCANCEL | MB_ICONEXCLAMATION, "%s",
                         "The file you wish to save has the same name as a file being used in the current project. "
                         "Please try saving the file with different name.") == IDOK)
                continue;
            return 1;
        }
        // The comparison is on the whole path and exact in case. If the user changes the name or
        // the folder, the usual replace question applies again.
        const bool reserved = setup->proposedReserved && proposed == file;
        if (!reserved && RdExists(file) &&
            KwMsgBox(owner, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2, "%s already exists.\nDo you want to replace it?",
                     KwGetFileNamePtrA(file)) != IDYES)
            continue;
        break;
    }
    // The type the name's extension names, else the one chosen in the list.
    size_t chosen = ofn.nFilterIndex >= 1 && ofn.nFilterIndex <= types.size() ? ofn.nFilterIndex - 1 : entry;
    const std::string ext = RdExtensionOf(file);
    // The type picked in the list wins if it writes the extension, even when an earlier type
    // writes it too. Otherwise the first type that does is taken: "Beat.aif" typed with Wave
    // selected goes to the first type that lists "aif". An extension no type knows leaves the
    // list's choice.
    if (!RdPatternHas(types[chosen].pattern, ext))
        for (size_t i = 0; i < types.size(); ++i)
            if (RdPatternHas(types[i].pattern, ext)) {
                chosen = i;
                break;
            }
    IKwRenderFileClass* writer = nullptr;
    // Works on a copy. RdMakeWriter may change the format to one the writer accepts, and a failure
    // must leave the caller's set-up as it was.
    WAVEFORMATEX format = setup->format;
    const HRESULT hr = RdMakeWriter(manager, types[chosen].index, &format, &writer);
    if (FAILED(hr)) return hr;
    // Drops a writer the set-up may still hold from before; overwriting the pointer without this
    // would leak its reference.
    RenderSetup_Clear(setup);
    KwStrCopyN(setup->path, file, int(sizeof setup->path));
    setup->format = format;
    setup->renderer = writer;
    setup->rendererIndex = types[chosen].index;
    setup->audio = TRUE;
    // Keeps the manager's index rather than the list position, because positions shift with the
    // content filter.
    g_lastSelectionType = LONG(types[chosen].index);
    return S_OK;
}

void RenderAs_InstallChopperHooks() {
    Chopper_InstallSaveHooks(&kChopperSaveHooks);
}

// --- the project's render dialogs -----------------------------------------------------------------

namespace {

constexpr UINT kTextRenderAsTitle = 2268;
constexpr UINT kTextNewTrackTitle = 2269;
constexpr UINT kTextExportLoopsTitle = 2270;
// The ids from here to kIdFolderText are controls of the panel (dialog template 805), which is a
// child of the file dialog. The three after them belong to the file dialog itself and are reached
// through GetParent(panel).
constexpr int kIdTemplate = 1003;
constexpr int kIdDescription = 1080;
constexpr int kIdCustom = 9;
constexpr int kIdAbout = 10;
constexpr int kIdLoopOnly = 1137;
constexpr int kIdMarkers = 1147;
constexpr int kIdEachTrack = 1148;
constexpr int kIdEachChannel = 1149;
constexpr int kIdFastVideo = 1068;
constexpr int kIdStretchVideo = 1150;
constexpr int kIdFolderLabel = 1635;
constexpr int kIdFolderText = 1636;
constexpr int kIdTypeCombo = 1136;  // the standard type list (cmb1)
constexpr int kIdNameLabel = 1090;  // stc3
constexpr int kIdNameEdit = 1152;   // edt1

// Remembered between calls: Render As's type, template and folder; the new-track dialog's type
// and template.
LONG g_lastRenderType = -1;
// RenderAs_ExportLoopsDlg reads and writes these three as well, so a choice made in one dialog is
// the starting point of the other.
std::string g_lastRenderTemplate;
std::string g_lastRenderFolder;
LONG g_lastNewTrackType = -1;
std::string g_lastNewTrackTemplate;

// `index` is the template's number within its type. RdTemplates skips templates that do not fit,
// so it can differ from the position in the combo box.
struct RdTemplate {
    DWORD index;
    std::string name, description;
};

// The state of one dialog call, kept on the caller's stack. RdRun hands its address to RdHookProc
// through lCustData; the hook writes the user's choices into it and RdRun reads them once the
// dialog has closed. It must outlive the dialog.
struct RdState {
    RenderSetup setup;
    IKwFileIOManager* manager = nullptr;
    tKWPROJECT* project = nullptr;
    std::vector<RdType> types;
    std::vector<RdTemplate> templates;
    bool offerLoop = true, offerMarkers = true, offerEachTrack = true, offerEachChannel = false;
    bool newTrack = false;
    LONG typeEntry = 0;     // into types
    // The manager's number of the template, not the combo position; -1 until one has been shown.
    LONG templateIndex = -1;
    std::string preselect;  // the template name to preselect
    // Set by RdFillTemplates while the dialog is open and tested by RdRun after it closes, which
    // then does not accept the choice.
    bool noTemplate = false;
    BOOL loopOnly = FALSE, markers = TRUE, eachTrack = FALSE, eachChannel = FALSE;
    BOOL fastVideo = TRUE, stretchVideo = FALSE;
    DWORD caps = 0;
};

// Null until WM_INITDIALOG has stored the state. Messages can reach the hook earlier, so its other
// cases test for null.
RdState* StateOf(HWND panel) {
    return reinterpret_cast<RdState*>(GetWindowLongPtrA(panel, GWLP_USERDATA));
}

std::string RdWideNarrow(const WCHAR* w) {
    return RdNarrow(w);
}

// The templates of a type that fit the set-up: one audio stream, no video unless the set-up has
// some, one channel in a 5.1 project.
std::vector<RdTemplate> RdTemplates(RdState* s, DWORD type) {
    std::vector<RdTemplate> list;
    DWORD count = 0;
    // A failure gives an empty list, which RdFillTemplates treats like a type without a fitting
    // template.
    if (FAILED(s->manager->GetTemplateCount(type, &count))) return list;
    for (DWORD i = 0; i < count; ++i) {
        if (s->manager->GetTemplateProperty(type, i, 8, nullptr, 0) > 1) continue;
        if (s->manager->GetTemplateProperty(type, i, 31, nullptr, 0) && !s->setup.hasVideo) continue;
        if (s->setup.mixerType == 2 && s->manager->GetTemplateProperty(type, i, 2, nullptr, 0) != 1) continue;
        WCHAR name[260] = {}, description[260] = {};
        if (FAILED(s->manager->GetTemplateName(type, i, name, 260))) continue;
        // The result is not checked: the buffer starts out zeroed, so a template without a
        // description shows an empty text and is still offered.
        s->manager->GetTemplateDescription(type, i, description, 260);
        // Keeps `i` next to the name. If template 0 was skipped, the first list entry carries
        // index 1.
        list.push_back({i, RdWideNarrow(name), RdWideNarrow(description)});
    }
    return list;
}

// Turns the combo position into the template's number. This holds only while the combo lists the
// names in the order of s->templates, so it must not sort them. With no selection CB_GETCURSEL
// gives -1 and the state stays as it is.
void RdShowTemplate(HWND panel, RdState* s) {
    const LRESULT sel = SendDlgItemMessageA(panel, kIdTemplate, CB_GETCURSEL, 0, 0);
    if (sel >= 0 && size_t(sel) < s->templates.size()) {
        s->templateIndex = LONG(s->templates[size_t(sel)].index);
        SetDlgItemTextA(panel, kIdDescription, s->templates[size_t(sel)].description.c_str());
    }
}

// Rebuilds the list for the current type. The exact name in `preselect` is picked if the type has
// it, else the first template. `preselect` is not updated by the user's picks, so a change of type
// starts from it again.
void RdFillTemplates(HWND panel, RdState* s) {
    HWND combo = GetDlgItem(panel, kIdTemplate);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    s->templates = RdTemplates(s, s->types[size_t(s->typeEntry)].index);
    LONG pick = -1;
    for (size_t i = 0; i < s->templates.size(); ++i) {
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s->templates[i].name.c_str()));
        if (pick < 0 && !s->preselect.empty() && s->templates[i].name == s->preselect) pick = LONG(i);
    }
    if (pick < 0 && !s->templates.empty()) pick = 0;
    s->noTemplate = s->templates.empty();
    EnableWindow(combo, s->noTemplate ? FALSE : TRUE);
    if (s->noTemplate) {
        s->templateIndex = 0;
        SetDlgItemTextA(panel, kIdDescription, "No existing templates support this media.");
        return;
    }
    // CB_SETCURSEL sends no CBN_SELCHANGE, so the description and templateIndex have to be brought
    // up to date by the direct call that follows.
    SendMessageA(combo, CB_SETCURSEL, WPARAM(pick), 0);
    RdShowTemplate(panel, s);
}

void RdCheck(HWND panel, int id, BOOL on) {
    CheckDlgButton(panel, id, on ? BST_CHECKED : BST_UNCHECKED);
}

// Each track names its files itself: the folder takes the name's place.
void RdSwapNameAndFolder(HWND panel, RdState* s) {
    HWND dialog = GetParent(panel);
    const bool automatic = s->eachTrack || s->eachChannel;
    ShowWindow(GetDlgItem(dialog, kIdNameLabel), automatic ? SW_HIDE : SW_SHOW);
    ShowWindow(GetDlgItem(dialog, kIdNameEdit), automatic ? SW_HIDE : SW_SHOW);
    ShowWindow(GetDlgItem(panel, kIdFolderLabel), automatic ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(panel, kIdFolderText), automatic ? SW_SHOW : SW_HIDE);
}

// Brings the panel in line with the type chosen in the file dialog's list: capabilities, name
// extension, enabled options and templates. It runs once at the end of WM_INITDIALOG and again at
// every CDN_TYPECHANGE.
void RdRefreshType(HWND panel, RdState* s) {
    HWND dialog = GetParent(panel);
    const LRESULT sel = SendDlgItemMessageA(dialog, kIdTypeCombo, CB_GETCURSEL, 0, 0);
    // Without a valid selection the entry set before the dialog opened is kept, so typeEntry stays
    // a valid index into `types`.
    if (sel >= 0 && size_t(sel) < s->types.size()) s->typeEntry = LONG(sel);
    const RdType& type = s->types[size_t(s->typeEntry)];
    // Zeroed first: if the class cannot be created, no capability bit is set and the options that
    // need audio are disabled.
    s->caps = 0;
    IKwRenderFileClass* r = nullptr;
    if (SUCCEEDED(s->manager->CreateRendererById(&r, type.index)) && r) {
        r->GetCapabilities(&s->caps);
        r->Release();
    }
    const bool audio = (s->caps & 1) != 0;
    // The name follows the type's extension.
    const std::string ext = RdExtensionOf(type.pattern);
    char name[KW_NAME_MAX] = "";
    GetDlgItemTextA(dialog, kIdNameEdit, name, int(sizeof name));
    // A blank name is left blank. "Mix.wav" becomes "Mix.aif" when the new pattern is
    // "*.aif;*.aiff".
    if (name[0] && !ext.empty() && !RdPatternHas(type.pattern, RdExtensionOf(name))) {
        std::string n = name;
        const size_t dot = n.rfind('.');
        n = (dot == std::string::npos ? n : n.substr(0, dot)) + "." + ext;
        SetDlgItemTextA(dialog, kIdNameEdit, n.c_str());
    }
    TrackViewWnd* view = TrackView_GetMainView();
    // The loop region comes from the main track view. Without a view, or with an empty region,
    // there is nothing to limit the render to and the box is disabled.
    const bool loop = view && view->loopLength > 0;
    EnableWindow(GetDlgItem(panel, kIdLoopOnly), s->offerLoop && loop && audio);
    RdCheck(panel, kIdLoopOnly, s->loopOnly);
    EnableWindow(GetDlgItem(panel, kIdMarkers), s->offerMarkers && audio);
    const bool each = s->offerEachTrack && audio && !s->setup.hasVideo && s->setup.mixerType != 2;
    // Switching to a type that cannot render each track also clears the choice itself, not just
    // the box. RdSwapNameAndFolder, called below, then brings the name field back.
    if (!each) s->eachTrack = FALSE;
    EnableWindow(GetDlgItem(panel, kIdEachTrack), each);
    RdCheck(panel, kIdEachTrack, s->eachTrack);
    EnableWindow(GetDlgItem(panel, kIdEachChannel), FALSE);
    RdSwapNameAndFolder(panel, s);
    RdFillTemplates(panel, s);
}

// `text` is used as the format string and must hold exactly one %s, for `argument`.
bool RdExistsAsk(HWND owner, const char* text, const char* argument) {
    return KwMsgBox(owner, MB_YESNO | MB_ICONEXCLAMATION, text, argument) == IDYES;
}

// OK: the name's length, the replace question, the type's installation. FALSE keeps the dialog.
BOOL RdOnFileOk(HWND panel, RdState* s) {
    HWND dialog = GetParent(panel);
    char path[KW_NAME_MAX] = "";
    SendMessageA(dialog, CDM_GETFILEPATH, sizeof path, reinterpret_cast<LPARAM>(path));
    // The buffer holds KW_NAME_MAX characters with the null, so a path that fills it may have been
    // cut short. It is refused rather than used.
    if (std::strlen(path) >= KW_NAME_MAX - 1) {
        KwMsgBox(dialog, MB_OK | MB_ICONEXCLAMATION, "%s", "The file name is too long.");
        return FALSE;
    }
    // Two cases skip the question. The new-track dialog sets OFN_OVERWRITEPROMPT and lets the file
    // dialog ask; with each track rendered to its own file, the typed name is not the name that
    // gets written.
    if (!s->newTrack && !s->eachTrack && RdExists(path) &&
        !RdExistsAsk(dialog, "%s already exists.\n\nDo you want to replace it?", path))
        return FALSE;
    // The writer is created just for the result code and released at once; RdRun creates the one
    // that is used. Failures other than KWFIO_E_NOTINITIALISED let the dialog close and are
    // returned by RdRun.
    IKwRenderFileClass* r = nullptr;
    const DWORD key = s->types[size_t(s->typeEntry)].index;
    const HRESULT hr = s->manager->CreateRendererById(&r, key);
    if (r) r->Release();
    if (hr == KWFIO_E_NOTINITIALISED) {
        // The writer's own wizard sets its format up; the dialog stays for another try.
        KwShowFioInstallWizard(dialog, s->manager, key, FALSE, 0, 0);
        return FALSE;
    }
    // The options are stored only once OK is accepted. WM_INITDIALOG reads them back, so they also
    // survive when RdRun refuses the name and opens the dialog again.
    Prefs_Get()->saveMarkers = s->markers;
    Prefs_Get()->setting10248 = s->loopOnly;
    Prefs_Get()->useFastVideoScaling = s->fastVideo;
    Prefs_Get()->doNotLetterBoxWhenRenderingVideo = s->stretchVideo;
    return TRUE;
}

// The hook of the Explorer-style file dialog. `panel` is the child window made from template 805;
// the file dialog is its parent. The hook moves choices between the controls and the RdState and
// leaves the final checks on the name and template to RdRun.
UINT_PTR RdHookProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* ofn = reinterpret_cast<OPENFILENAMEA*>(lParam);
            auto* s = reinterpret_cast<RdState*>(ofn->lCustData);
            SetWindowLongPtrA(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
            ShowWindow(GetDlgItem(panel, kIdCustom), SW_HIDE);
            ShowWindow(GetDlgItem(panel, kIdAbout), SW_HIDE);
            s->loopOnly = Prefs_Get()->setting10248;
            s->markers = Prefs_Get()->saveMarkers;
            RdCheck(panel, kIdMarkers, s->markers);
            RdCheck(panel, kIdEachChannel, FALSE);
            ShowWindow(GetDlgItem(panel, kIdEachChannel), s->offerEachChannel ? SW_SHOW : SW_HIDE);
            if (!s->offerEachTrack) ShowWindow(GetDlgItem(panel, kIdEachTrack), SW_HIDE);
            if (!s->offerLoop) ShowWindow(GetDlgItem(panel, kIdLoopOnly), SW_HIDE);
            s->fastVideo = Prefs_Get()->useFastVideoScaling;
            s->stretchVideo = Prefs_Get()->doNotLetterBoxWhenRenderingVideo;
            RdCheck(panel, kIdFastVideo, s->fastVideo);
            RdCheck(panel, kIdStretchVideo, s->stretchVideo);
            EnableWindow(GetDlgItem(panel, kIdFastVideo), s->setup.hasVideo);
            EnableWindow(GetDlgItem(panel, kIdStretchVideo), s->setup.hasVideo);
            ShowWindow(GetDlgItem(panel, kIdFolderLabel), SW_HIDE);
            ShowWindow(GetDlgItem(panel, kIdFolderText), SW_HIDE);
            // Comes last because it depends on the steps above: it sets the loop box from
            // s->loopOnly, and it may show the folder controls again if s->eachTrack is still set
            // from an earlier pass of RdRun's loop.
            RdRefreshType(panel, s);
            return TRUE;
        }
        case WM_NOTIFY: {
            RdState* s = StateOf(panel);
            const auto* n = reinterpret_cast<const OFNOTIFYA*>(lParam);
            if (!s || !n) return 0;
            HWND dialog = GetParent(panel);
            switch (n->hdr.code) {
                case CDN_FOLDERCHANGE: {
                    char folder[KW_NAME_MAX] = "";
                    SendMessageA(dialog, CDM_GETFOLDERPATH, sizeof folder, reinterpret_cast<LPARAM>(folder));
                    // Kept current even while hidden, so the right folder is there when the
                    // each-track box swaps it in for the name.
                    SetDlgItemTextA(panel, kIdFolderText, folder);
                    return 0;
                }
                case CDN_TYPECHANGE:
                    RdRefreshType(panel, s);
                    return 0;
                case CDN_FILEOK:
                    if (!RdOnFileOk(panel, s)) {
                        // A nonzero message result together with a nonzero return tells the file
                        // dialog to stay open.
                        SetWindowLongPtrA(panel, DWLP_MSGRESULT, 1);
                        return TRUE;
                    }
                    return 0;
                default:
                    return 0;
            }
        }
        case WM_COMMAND: {
            RdState* s = StateOf(panel);
            if (!s) return 0;
            const int id = LOWORD(wParam);
            // Read for whatever control sent the command, but used only in the check box cases
            // below.
            const BOOL on = IsDlgButtonChecked(panel, id) == BST_CHECKED;
            switch (id) {
                case kIdLoopOnly:
                    s->loopOnly = on;
                    return TRUE;
                case kIdMarkers:
                    s->markers = on;
                    return TRUE;
                case kIdFastVideo:
                    s->fastVideo = on;
                    return TRUE;
                case kIdStretchVideo:
                    s->stretchVideo = on;
                    return TRUE;
                case kIdEachTrack:
                    s->eachTrack = on;
                    RdSwapNameAndFolder(panel, s);
                    return TRUE;
                case kIdTemplate:
                    if (HIWORD(wParam) == CBN_SELCHANGE) RdShowTemplate(panel, s);
                    return TRUE;
                default:
                    return 0;
            }
        }
        // Marks the message as handled, so the default context menu processing does not follow.
        case WM_CONTEXTMENU:
            return TRUE;
        default:
            return 0;
    }
}

// Searches by template number, since positions and numbers can differ. Without a match the name is
// empty, and the next dialog then starts on the type's first template.
std::string RdTemplateName(const RdState& s) {
    for (const RdTemplate& t : s.templates)
        if (LONG(t.index) == s.templateIndex) return t.name;
    return "";
}

// The panel template is looked up in the language resources first; the program's own module is the
// fallback.
HMODULE RdPanelModule() {
    HMODULE m = KwFindResInstance(g_app.lang, MAKEINTRESOURCEA(805), reinterpret_cast<LPCSTR>(RT_DIALOG));
    return m ? m : GetModuleHandleA(nullptr);
}

// The dialog over a state: 0 chosen, 1 cancelled.
HRESULT RdRun(HWND owner, RdState* s, const char* title, const char* folder, const std::string& initialName,
              DWORD flags) {
    // Entries follow the order of s->types, so nFilterIndex - 1 is an index into it.
    std::string filter;
    for (const RdType& t : s->types) {
        filter += t.label;
        filter += '\0';
        filter += t.pattern;
        filter += '\0';
    }
    filter += '\0';
    char file[KW_NAME_MAX] = "";
    KwStrCopyN(file, initialName.c_str(), int(sizeof file));
    for (;;) {
        // Built anew on each pass, because the type may have changed since the last one and with
        // it the filter index and the default extension. `file` lives outside the loop and carries
        // the refused name over.
        OPENFILENAMEA ofn{};
        ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
        ofn.hwndOwner = owner;
        ofn.hInstance = reinterpret_cast<HINSTANCE>(RdPanelModule());
        ofn.lpstrFilter = filter.c_str();
        ofn.nFilterIndex = DWORD(s->typeEntry + 1);
        ofn.lpstrFile = file;
        ofn.nMaxFile = sizeof file;
        ofn.lpstrInitialDir = folder && folder[0] ? folder : nullptr;
        ofn.lpstrTitle = title;
        ofn.Flags = flags;
        ofn.lCustData = reinterpret_cast<LPARAM>(s);
        ofn.lpfnHook = RdHookProc;
        ofn.lpTemplateName = MAKEINTRESOURCEA(805);
        const std::string ext = RdExtensionOf(s->types[size_t(s->typeEntry)].pattern);
        ofn.lpstrDefExt = ext.empty() ? nullptr : ext.c_str();
        // A zero result covers the user's cancel as well as a dialog that failed to open; both
        // return 1.
        if (!GetSaveFileNameA(&ofn)) return 1;
        if (ofn.nFilterIndex >= 1 && ofn.nFilterIndex <= s->types.size()) s->typeEntry = LONG(ofn.nFilterIndex - 1);
        if (s->noTemplate) {
            // The new-track dialog simply opens again, where the panel's description field shows
            // the reason; Cancel is the way out.
            if (s->newTrack) continue;
            if (KwMsgBox(owner, MB_OKCANCEL | MB_ICONEXCLAMATION, "%s",
                         "There is no template available for this format.  The selected media may not support it.  "
                         "Try again?") == IDOK)
                continue;
            return 1;
        }
        // A file the project plays from is never written over (names compared in any case).
        if (s->project) {
            bool inUse = false;
            tKWMEDIAPOOL* pool = &s->project->mediaPool;
            // Walks the whole pool comparing keys with strcasecmp and stops at the first match, so
            // "Drums.WAV" is refused when the pool holds "Drums.wav" in the same folder.
            for (MediaPoolNode* n = MediaPool_FirstNode(pool); n && !MediaPool_IsEnd(n) && !inUse;
                 n = MediaPool_NextNode(n))
                inUse = n->key && strcasecmp(n->key, file) == 0;
            if (inUse) {
                if (KwMsgBox(owner, MB_OKCANCEL | MB_ICONEXCLAMATION, "%s",
                             "The file you wish to save has the same name as a file being used in the current "
                             "project. Please try saving the file with different name.") == IDOK)
                    continue;
                return 1;
            }
        }
        break;
    }
    // The chosen type's writer with the chosen template.
    const RdType& type = s->types[size_t(s->typeEntry)];
    IKwRenderFileClass* r = nullptr;
    HRESULT hr = s->manager->CreateRendererById(&r, type.index);
    if (FAILED(hr) || !r) return FAILED(hr) ? hr : E_FAIL;
    // Stays 0 if the call fails; the template is then looked up by name below.
    DWORD builtin = 0;
    r->GetBuiltinTemplateCount(&builtin);
    const DWORD pick = s->templateIndex < 0 ? 0 : DWORD(s->templateIndex);
    // Template numbers run through the writer's built-in ones first and go on with the manager's.
    // With 3 built-in templates, number 2 is selected in the writer directly, while number 3 is
    // looked up by name and loaded.
    if (pick < builtin) {
        hr = r->SelectBuiltinTemplate(pick);
    } else {
        WCHAR name[260] = {};
        hr = s->manager->GetTemplateName(type.index, pick, name, 260);
        if (SUCCEEDED(hr)) hr = s->manager->LoadTemplate(r, nullptr, RdNarrow(name).c_str());
    }
    // Not fatal: the user is told, and the render goes on with the writer's first built-in
    // template. `hr` is not returned.
    if (FAILED(hr)) {
        KwMsgBox(owner, MB_OK | MB_ICONEXCLAMATION, "The template '%s' cannot be loaded.", RdTemplateName(*s).c_str());
        r->SelectBuiltinTemplate(0);
    }
    // Read after the template was applied, so the set-up gets the format the writer will really
    // use. If it cannot be read, the caller's format stays.
    tKWFIOFORMAT* record = nullptr;
    if (SUCCEEDED(r->GetFormat(&record)) && record && record->audio) {
        s->setup.format = record->audio->wfx;
        // Only the plain WAVEFORMATEX is copied, without any extra bytes behind it, so its size
        // field must not announce some.
        s->setup.format.cbSize = 0;
        s->setup.audioStreams = LONG(record->audio->value);
    }
    if (record) r->FreeFormat(record);
    DWORD caps = 0;
    r->GetCapabilities(&caps);
    RenderSetup_Clear(&s->setup);
    // The reference from CreateRendererById passes to the set-up, so there is no Release here. The
    // callers copy the whole set-up out and hand the reference on.
    s->setup.renderer = r;
    s->setup.rendererIndex = type.index;
    s->setup.templateIndex = s->noTemplate ? -1 : s->templateIndex;
    s->setup.streams = caps & 3;
    s->setup.audio = (caps & 1) ? TRUE : FALSE;
    s->setup.loopRegionOnly = s->loopOnly;
    s->setup.includeMarkers = s->markers;
    s->setup.eachTrack = s->eachTrack;
    s->setup.videoResizeFast = s->fastVideo;
    s->setup.videoStretch = s->stretchVideo;
    KwStrCopyN(s->setup.path, file, int(sizeof s->setup.path));
    return S_OK;
}

// An entry shows the patterns its writer writes: the name a plug-in gives all its classes may
// carry its reader's ("Video Files (*.avi;...)" for a writer of *.mkv and *.mp4 only).
std::string RdLabelFor(const std::string& label, const std::string& pattern) {
    // The last " (" is used, so brackets earlier in the name stay. In "Wave (*.wav)" it is found
    // at 4; the text compared starts at 6 and is 12 - 4 - 3 = 5 characters long, "*.wav". If it
    // equals the pattern, the label is returned unchanged.
    const size_t open = label.rfind(" (");
    if (open == std::string::npos || label.back() != ')' || pattern.empty()) return label;
    if (label.compare(open + 2, label.size() - open - 3, pattern) == 0) return label;
    return label.substr(0, open) + " (" + pattern + ")";
}

// The dialog's types through the FileIO manager's filter builder.
std::vector<RdType> RdTypesOf(DWORD contentFlags, BOOL restrict, BOOL flag16, const GUID* classes, DWORD count,
                              DWORD mode) {
    std::vector<RdType> types;
    char* filter = nullptr;
    DWORD ids[kRenderFilterMaxEntries] = {};
    const int n = RenderAs_BuildFilter(&filter, ids, contentFlags, restrict, flag16, classes != nullptr, classes, count,
                                       mode);
    // Steps through the pairs: the pattern starts one past the label's null and the next label one
    // past the pattern's. The i-th pair belongs to ids[i]. `n` bounds the walk, because the text
    // may hold more pairs than there are ids.
    const char* at = filter;
    for (int i = 0; at && *at && i < n; ++i) {
        const char* pattern = at + std::strlen(at) + 1;
        types.push_back({ids[i], RdLabelFor(at, pattern), pattern});
        at = pattern + std::strlen(pattern) + 1;
    }
    // RenderAs_BuildFilter hands over ownership of the text. The entries were copied into strings,
    // so it can go.
    if (filter) GlobalFree(filter);
    return types;
}

// `remembered` is a renderer index, and the result is a position in `types`. The start value -1
// matches none and leads to the "wav" search. The result 0 is a valid position only for a list
// with entries, so callers test for an empty list first.
LONG RdEntryOf(const std::vector<RdType>& types, LONG remembered) {
    for (size_t i = 0; i < types.size(); ++i)
        if (LONG(types[i].index) == remembered) return LONG(i);
    for (size_t i = 0; i < types.size(); ++i)
        if (RdPatternHas(types[i].pattern, "wav")) return LONG(i);
    return 0;
}


}  // namespace

// Returns S_OK, 1 for cancel, or a failure; the set-up is replaced only on S_OK. eachTrack may be
// null and is reset to FALSE on entry, so it is also defined after a cancel.
HRESULT RenderAs_RenderProjectDlg(HWND owner, RenderSetup* setup, BOOL* eachTrack) {
    if (!setup) return E_POINTER;
    if (eachTrack) *eachTrack = FALSE;
    RdState s;
    s.setup = *setup;
    // The copy above duplicated the pointer without taking a reference. Without this line RdRun's
    // RenderSetup_Clear would release the caller's writer.
    s.setup.renderer = nullptr;
    s.manager = Media_GetFileIOManager();
    s.project = Project_GetCurrent();
    if (!s.manager) return E_FAIL;
    // Every renderer class; a 5.1 project only the classes that write surround files.
    if (setup->mixerType == 2)
        s.types = RdTypesOf(0, FALSE, FALSE, kRenderSurroundClasses, 3, kRenderFilterOnlyListed);
    else
        s.types = RdTypesOf(0, FALSE, FALSE, nullptr, 0, kRenderFilterOnlyListed);
    if (s.types.empty()) return E_FAIL;
    s.typeEntry = RdEntryOf(s.types, g_lastRenderType);
    s.preselect = g_lastRenderTemplate;
    // The project's name with the type's extension, in the last render folder.
    const char* projectName = setup->path[0] ? KwGetFileNamePtrA(setup->path) : "";
    std::string base = projectName[0] ? projectName : "Untitled";
    const size_t dot = base.rfind('.');
    // Cuts the last extension only: "Song.v2.prj" becomes "Song.v2". The test for dot > 0 keeps a
    // name that merely starts with a dot from becoming empty.
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    const std::string name = base + "." + RdExtensionOf(s.types[size_t(s.typeEntry)].pattern);
    std::string folder = g_lastRenderFolder;
    // On the first render of a session there is no remembered folder, so the project's own is
    // used, with its trailing slash. A project path without a folder leaves it empty and the file
    // dialog chooses.
    if (folder.empty() && setup->path[0] && std::strchr(setup->path, '/'))
        folder.assign(setup->path, size_t(KwGetFileNamePtrA(setup->path) - setup->path));
    const HRESULT hr = RdRun(owner, &s, RdText(kTextRenderAsTitle, "Render As"), folder.c_str(), name,
                             OFN_EXPLORER | OFN_ENABLESIZING | OFN_PATHMUSTEXIST | OFN_ENABLEHOOK |
                                 OFN_ENABLETEMPLATE | OFN_HIDEREADONLY);
    if (hr != S_OK) return hr;
    // Remembered after success only, so a cancelled dialog does not change what the next one
    // proposes.
    g_lastRenderType = LONG(s.setup.rendererIndex);
    g_lastRenderTemplate = RdTemplateName(s);
    g_lastRenderFolder.assign(s.setup.path, size_t(KwGetFileNamePtrA(s.setup.path) - s.setup.path));
    // The caller's old writer is released only now that a new one exists. The assignment that
    // follows moves the new reference over; the local state does not release it.
    RenderSetup_Clear(setup);
    *setup = s.setup;
    if (eachTrack) *eachTrack = s.eachTrack;
    return S_OK;
}

// Works like RenderAs_RenderProjectDlg, with the options for a whole project hidden and the type
// list limited to kRenderLoopClasses.
HRESULT RenderAs_ExportLoopsDlg(HWND owner, RenderSetup* setup) {
    if (!setup) return E_POINTER;
    RdState s;
    s.setup = *setup;
    s.setup.renderer = nullptr;
    s.manager = Media_GetFileIOManager();
    s.project = Project_GetCurrent();
    // The loops are written one file each, with their own names: no range, markers or tracks.
    s.offerLoop = false;
    s.offerEachTrack = false;
    s.offerMarkers = false;
    if (!s.manager) return E_FAIL;
    s.types = RdTypesOf(0, FALSE, FALSE, kRenderLoopClasses, 5, kRenderFilterOnlyListed);
    if (s.types.empty()) return E_FAIL;
    // The remembered type may be one this shorter list lacks; RdEntryOf then falls back to the
    // first type that writes "wav".
    s.typeEntry = RdEntryOf(s.types, g_lastRenderType);
    s.preselect = g_lastRenderTemplate;
    const char* projectName = setup->path[0] ? KwGetFileNamePtrA(setup->path) : "";
    std::string base = projectName[0] ? projectName : "Untitled";
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    const std::string name = base + "." + RdExtensionOf(s.types[size_t(s.typeEntry)].pattern);
    std::string folder = g_lastRenderFolder;
    if (folder.empty() && setup->path[0] && std::strchr(setup->path, '/'))
        folder.assign(setup->path, size_t(KwGetFileNamePtrA(setup->path) - setup->path));
    const HRESULT hr = RdRun(owner, &s, RdText(kTextExportLoopsTitle, "Export Loops"), folder.c_str(), name,
                             OFN_EXPLORER | OFN_ENABLESIZING | OFN_PATHMUSTEXIST | OFN_ENABLEHOOK |
                                 OFN_ENABLETEMPLATE | OFN_HIDEREADONLY);
    if (hr != S_OK) return hr;
    g_lastRenderType = LONG(s.setup.rendererIndex);
    g_lastRenderTemplate = RdTemplateName(s);
    g_lastRenderFolder.assign(s.setup.path, size_t(KwGetFileNamePtrA(s.setup.path) - s.setup.path));
    RenderSetup_Clear(setup);
    *setup = s.setup;
    return S_OK;
}

// Takes the project as a parameter, unlike the two dialogs above, and keeps its own remembered
// type and template. A nonzero `contentFilter` limits the types to the set-up's content; 0 offers
// every type.
HRESULT RenderAs_RenderNewTrackDlg(tKWPROJECT* project, HWND owner, RenderSetup* setup, DWORD contentFilter) {
    if (!setup) return E_POINTER;
    RdState s;
    s.setup = *setup;
    s.setup.renderer = nullptr;
    s.manager = Media_GetFileIOManager();
    s.project = project;
    s.newTrack = true;
    s.offerLoop = false;
    s.offerEachTrack = false;
    s.offerMarkers = false;
    if (!s.manager) return E_FAIL;
    // The classes that can hold the content (audio for a new track).
    s.types = RdTypesOf(contentFilter ? (setup->contentFlags & 3) | 1 : 0, contentFilter ? TRUE : FALSE, TRUE, nullptr,
                        0, kRenderFilterExcludeListed);
    if (s.types.empty()) return E_FAIL;
    s.typeEntry = RdEntryOf(s.types, g_lastNewTrackType);
    s.preselect = g_lastNewTrackTemplate;
    const std::string ext = RdExtensionOf(s.types[size_t(s.typeEntry)].pattern);
    std::string folder = App_GetTempFolder();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::string name;
    // Proposes the first free number: with "New track 1.wav" and "New track 2.wav" in the
    // temporary folder it is "New track 3.wav". Only names with the preselected type's extension
    // are tested.
    for (int n = 1; n < 100000; ++n) {
        char candidate[64];
        std::snprintf(candidate, sizeof candidate, "New track %d.%s", n, ext.c_str());
        if (!RdExists((folder + candidate).c_str())) {
            name = candidate;
            break;
        }
    }
    const HRESULT hr = RdRun(owner, &s, RdText(kTextNewTrackTitle, "Render to New Track"), folder.c_str(), name,
                             OFN_EXPLORER | OFN_ENABLESIZING | OFN_PATHMUSTEXIST | OFN_ENABLEHOOK |
                                 OFN_ENABLETEMPLATE | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    if (hr != S_OK) return hr;
    g_lastNewTrackType = LONG(s.setup.rendererIndex);
    g_lastNewTrackTemplate = RdTemplateName(s);
    RenderSetup_Clear(setup);
    *setup = s.setup;
    return S_OK;
}

// --- a media file saved in its own format --------------------------------------------------------

namespace {

UINT_PTR SaveMediaHook(HWND panel, UINT message, WPARAM, LPARAM lParam) {
    HWND dialog = GetParent(panel);
    if (message == WM_NOTIFY) {
        const auto* n = reinterpret_cast<const OFNOTIFYA*>(lParam);
        if (n && n->hdr.code == CDN_INITDONE) {
            // Centred over the owner.
            RECT box{}, area{};
            GetWindowRect(dialog, &box);
            HWND owner = GetWindow(dialog, GW_OWNER);
            if (owner) GetWindowRect(owner, &area);
            else SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
            // Halving the sum of the edges less the dialog's size centres it. An owner from 100 to
            // 900 and a dialog 600 wide give (1000 - 600) / 2 = 200, a margin of 100 on both
            // sides.
            SetWindowPos(dialog, nullptr, (area.left + area.right - (box.right - box.left)) / 2,
                         (area.top + area.bottom - (box.bottom - box.top)) / 2, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        } else if (n && n->hdr.code == CDN_FILEOK) {
            // Eight characters longer than the limit, so a path slightly over it still arrives and
            // is recognised as too long.
            char path[KW_NAME_MAX + 8] = "";
            SendMessageA(dialog, CDM_GETFILEPATH, sizeof path, reinterpret_cast<LPARAM>(path));
            if (std::strlen(path) >= KW_NAME_MAX - 1) {
                KwMsgBox(dialog, MB_OK | MB_ICONEXCLAMATION, "%s", "The file name is too long.");
                SetWindowLongPtrA(panel, DWLP_MSGRESULT, 1);
                return TRUE;
            }
        }
    }
    return 0;
}

// Puts the arguments into the order of the TrackProps_SaveAsDialog pointer and turns the LONG
// result into a BOOL.
BOOL SaveMediaAsForTrack(tKWTRACK* track, HWND owner, const char* filter, char* path, DWORD size) {
    return RenderAs_SaveMediaAsDlg(track, owner, path, size, filter, nullptr) == 1;
}

}  // namespace

// `path` is both the proposed name and the result; the return value is 1 for a usable choice and 0
// otherwise. The dialog may have written to `path` even when 0 is returned, so callers must go by
// the result.
LONG RenderAs_SaveMediaAsDlg(tKWTRACK* track, HWND owner, char* path, DWORD size, const char* filter,
                             const char* title) {
    if (!path || size == 0) return 0;
    // The given filter (tabs between its parts), else the media's own type by its extension.
    std::string filters;
    if (filter && filter[0]) {
        filters = filter;
        // Tabs become bars and the bars become nulls, so either separator works: "Wave", tab,
        // "*.wav" ends up as two null-ended parts. The string's length does not change, which lets
        // the terminators be appended behind it.
        for (char& c : filters)
            if (c == '\t') c = '|';
        RenderAs_BarsToNulls(filters.data());
    } else {
        const char* name = track && track->media ? Media_GetFileName(track->media) : path;
        const std::string ext = RdExtensionOf(name ? name : "");
        if (!ext.empty()) {
            filters = ext + " files (*." + ext + ")";
            filters += '\0';
            filters += "*." + ext;
            filters += '\0';
        }
    }
    // Two nulls close the list even if the given filter had no separator at its end. If no type is
    // known, these two are all there is; the size test further down then passes no filter at all.
    filters += '\0';
    filters += '\0';
    if (!path[0] && track && track->media) KwStrCopyN(path, Media_GetFileName(track->media), int(size));
    char firstExt[256] = "";
    // The first entry's extension becomes the default for names typed without one.
    RenderAs_FilterExtension(firstExt, filters.c_str(), 0);
    const std::string defExt = firstExt;
    OPENFILENAMEA ofn{};
    ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filters.size() > 2 ? filters.c_str() : nullptr;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = path;
    ofn.nMaxFile = size;
    ofn.lpstrTitle = title ? title : "Save as New File with Track Properties";
    ofn.lpstrDefExt = defExt.empty() ? nullptr : defExt.c_str();
    ofn.lpfnHook = SaveMediaHook;
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_PATHMUSTEXIST | OFN_ENABLEHOOK | OFN_HIDEREADONLY |
                OFN_OVERWRITEPROMPT;
    if (!GetSaveFileNameA(&ofn)) return 0;
    // Checked after the dialog has closed. The dialog is not opened again; the caller gets 0, as
    // for a cancel.
    if (Save_IsProjectOrTempFolder(path)) {
        KwMsgBox(owner, MB_OK | MB_ICONEXCLAMATION, "%s",
                 "You cannot save to the temporary directory.  Please select a different location and try again.");
        return 0;
    }
    return 1;
}

void RenderAs_InstallSaveMediaHook() {
    TrackProps_SaveAsDialog = SaveMediaAsForTrack;
}

// --- filter helpers --------------------------------------------------------------------------------

void RenderAs_BarsToNulls(char* text) {
    // The loop tests the character after each bar, not the null it has just written, so it runs on
    // to the text's own terminator.
    for (; text && *text; ++text)
        if (*text == '|') *text = '\0';
}

// `n` counts pairs from 0, while RenderAs_FindFilterIndex counts from 1. For the pairs Wave,
// "*.wav" and AIFF, "*.aif", n = 1 gives "aif". `out` needs room for 254 characters and is empty
// when there is no such pair. The filter must end with a double null, since the walk stops at an
// empty label.
void RenderAs_FilterExtension(char* out, const char* filter, int n) {
    if (!out) return;
    out[0] = 0;
    if (!filter || n < 0) return;
    const char* at = filter;
    for (int entry = 0; *at; ++entry) {
        const char* pattern = at + std::strlen(at) + 1;
        if (entry == n) {
            const std::string ext = RdExtensionOf(pattern);
            KwStrCopyN(out, ext.c_str(), 254);
            return;
        }
        at = pattern + std::strlen(pattern) + 1;
    }
}

// Returns a position from 1, ready for nFilterIndex. An extension that no entry lists, or a null
// argument, gives 1, the first entry.
int RenderAs_FindFilterIndex(const char* extension, const char* filter) {
    if (!extension || !filter) return 1;
    std::string want = extension;
    while (!want.empty() && want[0] == '.') want.erase(0, 1);
    // RdPatternHas compares with lower-case extensions that have no dot, so ".WAV" has to become
    // "wav" first.
    for (char& c : want) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    const char* at = filter;
    for (int entry = 0; *at; ++entry) {
        const char* pattern = at + std::strlen(at) + 1;
        if (RdPatternHas(pattern, want)) return entry + 1;
        at = pattern + std::strlen(pattern) + 1;
    }
    return 1;
}

// --- the type lists of the render dialogs ---------------------------------------------------------

int RenderAs_BuildFilter(char** filter, DWORD* classes, DWORD contentFlags, BOOL restrictToContent, BOOL extraFlag16,
                         BOOL useClassList, const GUID* classIds, DWORD classCount, DWORD mode) {
    // On success `filter` receives a GlobalAlloc block that the caller frees with GlobalFree; in
    // all other cases it is null and the result 0. `classes`, if given, must have room for
    // kRenderFilterMaxEntries ids.
    if (filter) *filter = nullptr;
    if (!filter) return 0;
    IKwFileIOManager* manager = Media_GetFileIOManager();
    if (!manager) return 0;
    IKwFileTypeList* list = nullptr;
    if (FAILED(manager->QueryInterface(IID_IKwFileTypeList, reinterpret_cast<void**>(&list))) || !list) return 0;
    // The list object is shared, so settings from an earlier caller are cleared before it is
    // filled.
    list->Clear();
    list->SetRequiredRole(0);
    list->SetExtensionsOnly(0);
    // Content: the classes whose streams share a bit with it.
    list->SetStreamTypeFilter(0, restrictToContent ? (contentFlags & (KWFIO_STREAM_AUDIO | KWFIO_STREAM_VIDEO)) : 0);
    // The names carry their patterns already; mode 1 offers only the listed classes, mode 2
    // all but them.
    DWORD flags = 4;
    if (extraFlag16) flags |= 16;
    // The class list counts only if it is asked for and not empty. RenderAs_RenderProjectDlg
    // passes the only-listed mode with no list, and bit 1 must then stay off, so that no
    // restriction to an empty list is asked for.
    const bool listed = useClassList && classIds && classCount;
    if (listed && mode == kRenderFilterOnlyListed) flags |= 1;
    HRESULT hr = list->AddClasses(listed ? classIds : nullptr, listed ? classCount : 0, KWFIO_ACCESS_RENDERER, flags);
    DWORD size = 0, count = 0;
    // The first call asks for the sizes, the second one below fills buffers of those sizes.
    if (SUCCEEDED(hr)) hr = list->GetFilter(nullptr, &size, nullptr, &count);
    int entries = 0;
    if (SUCCEEDED(hr) && size > 1 && count > 0) {
        std::vector<DWORD> ids(count);
        // GPTR gives zeroed memory, and the extra byte leaves one more null behind the text, so
        // walks over the pairs come to an end.
        auto* text = static_cast<char*>(GlobalAlloc(GPTR, size + 1));
        DWORD got = size, idCount = count;
        if (text && SUCCEEDED(list->GetFilter(text, &got, ids.data(), &idCount))) {
            // The ids are cut to the callers' array size but the text is not, so readers must stop
            // at the returned count.
            entries = int(std::min<DWORD>(idCount, kRenderFilterMaxEntries));
            if (classes)
                for (int i = 0; i < entries; ++i) classes[i] = ids[size_t(i)];
            *filter = text;
        } else if (text) {
            GlobalFree(text);
        }
    }
    // The list is the manager's one object: left empty for the next caller.
    list->Clear();
    // The stream filter is reset separately, so a restriction to audio or video does not carry
    // over to the next use of the list.
    list->SetStreamTypeFilter(0, 0);
    list->Release();
    return entries;
}

// Writes one filter entry in the bar form that RenderAs_BarsToNulls converts. The name "Wave" with
// "*.wav" gives "Wave (*.wav)|*.wav|", and so does the name "Wave (*.wav)". `out` is empty when
// the reader is null or reports no extensions.
void RenderAs_ReaderFilter(IKwReadFileClass* reader, char* out, int size) {
    if (!out || size <= 0) return;
    out[0] = 0;
    if (!reader) return;
    WCHAR extensions[256] = {}, name[256] = {};
    if (FAILED(reader->GetInfo(nullptr, 0, extensions, 256, name, 256)) || !extensions[0]) return;
    const std::string wildcard = RdNarrow(extensions);
    std::string label = RdNarrow(name);
    if (label.empty()) label = wildcard;
    // A name that shows its pattern already keeps it once.
    const std::string shown = " (" + wildcard + ")";
    if (label.size() < shown.size() || label.compare(label.size() - shown.size(), shown.size(), shown) != 0)
        label += shown;
    KwStrCopyN(out, (label + "|" + wildcard + "|").c_str(), size);
}

// --- recent names --------------------------------------------------------------------------------

namespace {

// In each list's key, value 100 holds the list's length and the names start at 1000, one value per
// slot. With at most 300 names the slots end at 1299.
constexpr LONG kMruLengthId = 100;
constexpr LONG kMruFirstId = 1000;
constexpr LONG kMruDefaultLength = 15;
constexpr LONG kMruMaxLength = 300;
constexpr int kMruNameMax = 258;

}  // namespace

// Puts `name` at the front of the list. Returns 1 once the list could be opened and 0 for a
// missing name or list; the results of the single writes are not reported.
LONG KwAddMRUNames(const char* listName, const char* name) {
    if (!listName || !listName[0] || !name) return 0;
    HKWMETRIC key = nullptr;
    if (FAILED(KwMetric_Open(&key, "TREL", kAppVersion, listName)) || !key) return 0;
    const LONG length = KwGetMetricEx(key, kMruLengthId, 1, kMruMaxLength, kMruDefaultLength);
    char moving[kMruNameMax + 1];
    KwStrCopyN(moving, name, int(sizeof moving));
    // Each name moves one place down until a slot that was empty or held the new name.
    for (LONG i = 0; i < length; ++i) {
        char old[kMruNameMax + 1] = "";
        KwGetMetricStringEx(key, kMruFirstId + i, old, sizeof old, "", FALSE);
        KwSetMetricString(key, kMruFirstId + i, moving);
        // With A, B, C stored, adding C writes C, A and B into the three slots and stops at the
        // third, whose old value was C. The name thus moves to the front without a duplicate, and
        // later slots stay put. If no slot ends the loop, the oldest name drops out.
        if (!old[0] || strcasecmp(old, name) == 0) break;
        KwStrCopyN(moving, old, int(sizeof moving));
    }
    KwMetric_Close(key);
    return 1;
}

// Reads at most `count` names, and no more than the list's own length. Empty slots are skipped, so
// the result may be shorter. `out` is cleared even when the list cannot be opened.
LONG FileDlg_ReadMruNames(const char* listName, std::vector<std::string>* out, LONG count) {
    if (out) out->clear();
    if (!listName || !out) return 0;
    HKWMETRIC key = nullptr;
    if (FAILED(KwMetric_Open(&key, "TREL", kAppVersion, listName)) || !key) return 0;
    const LONG length = std::min(count, KwGetMetricEx(key, kMruLengthId, 1, kMruMaxLength, kMruDefaultLength));
    for (LONG i = 0; i < length; ++i) {
        char text[kMruNameMax + 1] = "";
        KwGetMetricStringEx(key, kMruFirstId + i, text, sizeof text, "", FALSE);
        if (text[0]) out->emplace_back(text);
    }
    KwMetric_Close(key);
    return LONG(out->size());
}

// The combo is emptied before reading, so a list that cannot be opened leaves it empty.
// kMruMaxLength as the count means the stored length alone decides.
void FileDlg_FillMruCombo(const char* listName, HWND combo) {
    if (!combo) return;
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    std::vector<std::string> names;
    FileDlg_ReadMruNames(listName, &names, kMruMaxLength);
    for (const std::string& n : names) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
}

// Takes only paths that are existing folders. A null combo is fine: the folder is still recorded
// and FileDlg_FillMruCombo returns at once.
void RenderAs_AddRecentFolder(HWND combo, const char* listName, const char* path) {
    if (!path || !path[0]) return;
    struct stat st{};
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (KwAddMRUNames(listName, path)) FileDlg_FillMruCombo(listName, combo);
}

// --- numbered file names -------------------------------------------------------------------------

namespace {

// The text `textId` is a format that takes the number and then `argument`; counting starts at 1
// and stops at the first name not in use. Nothing is created here, so a second call gives the same
// name until the caller has made the file.
HRESULT RdMakeUniqueFileName(const char* folder, UINT textId, const char* argument, BOOL fullPath, char* out, int size) {
    if (!folder || !out || size <= 0) return E_INVALIDARG;
    out[0] = 0;
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    const char* format = App_GetString(textId);
    if (!format || !format[0]) return E_INVALIDARG;
    for (int n = 1; n < 100000; ++n) {
        char name[KW_NAME_MAX];
        KwPrintFN(name, sizeof name, format, n, argument ? argument : "");
        // The name stays in the folder.
        if (!name[0] || std::strchr(name, '/')) return E_INVALIDARG;
        const std::string full = base + name;
        if (full.size() >= KW_NAME_MAX) return E_INVALIDARG;
        // Taken by anything, a dangling link included.
        struct stat st{};
        if (::lstat(full.c_str(), &st) == 0) continue;
        const std::string result = fullPath ? full : std::string(name);
        // A result that does not fit is an error rather than a shortened name, which could be that
        // of another file.
        if (result.size() >= size_t(size)) return E_INVALIDARG;
        KwStrCopyN(out, result.c_str(), size);
        return S_OK;
    }
    return E_FAIL;
}

}  // namespace

// The structure is zeroed, so the name maker is the one service set here.
void RenderAs_InstallServices() {
    tKWVIEWSERVICES services{};
    services.makeUniqueFileName = RdMakeUniqueFileName;
    ViewServices_Install(&services);
}
