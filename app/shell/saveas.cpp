// The Save As dialog's hook page (see saveas.h).
#include "app/shell/saveas.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/document/current.h"
#include "app/project/document/projsave.h"
#include "app/project/model/currentproject.h"
#include "app/project/media/media.h"
#include "app/shell/fileopendlg.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/winutil.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/commdlg.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/resource.h"

// Runs the Save As dialog for projects and keeps file type, save kind, copy-media box and name
// extension in step. Save_RunProjectSaveAsDlg holds the choices in a SaveAsState on its stack and
// hands it to Save_HookProc through lCustData; the hook keeps the pointer in the panel's user
// data. A type selection is turned into a save kind through typeCodes, and the kind then drives
// the box and the extension. Save_BuildTypeFilter must fill typeCodes before the dialog opens,
// because the list's order is not fixed. Once the dialog closes, the results are read back from
// the same state.
HRESULT Save_OnSaveTypeChanged(HWND hookPage, SaveAsOptions* options) {
    if (!hookPage || !options) return E_POINTER;
    HWND combo = GetDlgItem(GetParent(hookPage), kSaveAsTypeCombo);
    const LRESULT selected = combo ? SendMessageA(combo, CB_GETCURSEL, 0, 0) : CB_ERR;
    if (selected == CB_ERR || selected < 0) return E_UNEXPECTED;
    // Entries past the codes the options hold have no code: the kind stays.
    const DWORD code = selected < 2 ? options->typeCodes[selected] : 0xFFFFFFFFu;
    if (code == 0) options->saveKind = 16;
    if (code == 1) options->saveKind = 32;
    return E_NOINTERFACE;
}

// Changes only the control: copyAllMedia follows later, from OnCopyClicked or OnFileOk.
void Save_UpdateCopyMediaOption(HWND hookPage, const SaveAsOptions* options) {
    if (!hookPage || !options) return;
    HWND box = GetDlgItem(hookPage, kSaveAsCopyMedia);
    BOOL check = FALSE, enable = FALSE;
    if (options->saveKind & 0x10) {
        enable = TRUE;
        tKWPROJECT* p = Project_GetCurrent();
        // The conditional applies to the whole "or" chain, so any one of the three reasons checks
        // the box.
        check = OpenList_EmbeddedMedia || (p && Project_HasSaveName(p)) || options->copyAllMedia ? TRUE : FALSE;
    } else if (options->saveKind & 0x20) {
        check = TRUE;
    }
    EnableWindow(box, enable);
    CheckDlgButton(hookPage, kSaveAsCopyMedia, check ? BST_CHECKED : BST_UNCHECKED);
}

// ---- the dialog ----------------------------------------------------------------------------

namespace {

// The Explorer style makes the hook's panel a child of the file dialog, hence GetParent(panel)
// wherever the dialog itself is addressed. The hook and template flags are what make lpfnHook and
// lpTemplateName count.
constexpr DWORD kSaveAsFlags = OFN_ENABLESIZING | OFN_EXPLORER | OFN_ENABLETEMPLATE | OFN_ENABLEHOOK |
                               OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
constexpr DWORD kProgramItem = 4;
constexpr DWORD kPlain = DWORD(kSaveKindPlain), kArchive = DWORD(kSaveKindArchive);  // a caller's entry: its label is shown as it is
constexpr char kPlainLabel[] = "TREL Project File";
constexpr char kArchiveLabel[] = "TREL Project With Embedded Media";
constexpr char kMustCopy[] =
    "You must copy the media when saving a normal TREL Project from an TREL Project with embedded media.";

// What the hook works on: the options first, as the helpers above take them.
struct SaveAsState {
    SaveAsOptions options{};
    bool fromArchive = false;  // the project came from a project archive
};

// Null until WM_INITDIALOG has stored it. The state lives on the stack of
// Save_RunProjectSaveAsDlg, so the pointer is good only while the dialog is up.
SaveAsState* StateOf(HWND panel) {
    return reinterpret_cast<SaveAsState*>(GetWindowLongPtrA(panel, GWLP_USERDATA));
}

// Gives the extension without its dot, the form the dialog's default extension takes; other users
// add the dot. Any kind other than the archive counts as "trd".
const char* KindExtension(DWORD kind) {
    return kind == kArchive ? "trd-zip" : "trd";
}

bool EndsWithI(const std::string& s, const char* tail) {
    // The length test comes first, since the subtraction would wrap for a name shorter than the
    // tail.
    const size_t n = std::strlen(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// The name without a project extension (".trd" or ".trd-zip"), then with the kind's.
std::string WithKindExtension(std::string name, DWORD kind) {
    // The sizes 8 and 4 include the dot. For a plain project "mix.trd-zip" becomes "mix.trd",
    // while "mix.wav" keeps its foreign extension and becomes "mix.wav.trd".
    if (EndsWithI(name, ".trd-zip"))
        name.resize(name.size() - 8);
    else if (EndsWithI(name, ".trd"))
        name.resize(name.size() - 4);
    return name + "." + KindExtension(kind);
}

std::string DialogText(HWND dialog, UINT message) {
    // Starts empty, so a message that writes nothing gives an empty string.
    char text[KW_NAME_MAX * 2] = "";
    SendMessageA(dialog, message, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

HMODULE PanelModule() {
    HMODULE m = g_app.lang ? KwFindResInstance(g_app.lang, MAKEINTRESOURCEA(kSaveAsPanelTemplate),
                                               reinterpret_cast<LPCSTR>(RT_DIALOG))
                           : nullptr;
    // Falls back to the program's own module when there is no language module or the lookup finds
    // no template.
    return m ? m : GetModuleHandleA(nullptr);
}

// The chosen type decides the kind, the kind the check box and the name's extension.
void FollowType(HWND panel, SaveAsState* s) {
    HWND dialog = GetParent(panel);
    // The kind has to be updated first, as the box and the extension below are worked out from it.
    Save_OnSaveTypeChanged(panel, &s->options);
    Save_UpdateCopyMediaOption(panel, &s->options);
    const char* ext = KindExtension(s->options.saveKind);
    SendMessageA(dialog, CDM_SETDEFEXT, 0, reinterpret_cast<LPARAM>(ext));
    const std::string name = DialogText(dialog, CDM_GETSPEC);
    // An empty field stays empty instead of becoming a bare ".trd", and text in quotes is left as
    // typed.
    if (name.empty() || name.find('"') != std::string::npos) return;
    const std::string renamed = WithKindExtension(name, s->options.saveKind);
    if (renamed != name) SendMessageA(dialog, CDM_SETCONTROLTEXT, edt1, reinterpret_cast<LPARAM>(renamed.c_str()));
}

// A project whose media live only in its working folder must take them along.
bool MustCopyMedia(const SaveAsState* s) {
    return s->fromArchive || OpenList_EmbeddedMedia;
}

void OnCopyClicked(HWND panel, SaveAsState* s) {
    bool on = IsDlgButtonChecked(panel, kSaveAsCopyMedia) == BST_CHECKED;
    // Clearing the box is refused only for a plain project whose media must come along. The box is
    // checked again and the local flag set, so control and option agree.
    if (!on && (s->options.saveKind & kPlain) && MustCopyMedia(s)) {
        KwMsgBox(GetParent(panel), MB_OK | MB_ICONEXCLAMATION, "%s", kMustCopy);
        CheckDlgButton(panel, kSaveAsCopyMedia, BST_CHECKED);
        on = true;
    }
    s->options.copyAllMedia = on ? 1 : 0;
}

// OK: an open type list only closes, a name too long stays; else the kind and the choice.
BOOL OnFileOk(HWND panel, SaveAsState* s) {
    if (KwDlgUndropComboBox(0)) return FALSE;
    HWND dialog = GetParent(panel);
    // The dot is already in place; the extension is copied behind it, with the size reduced by one
    // to match.
    char typeExt[16] = ".";
    KwStrCopyN(typeExt + 1, KindExtension(s->options.saveKind), int(sizeof typeExt) - 1);
    if (Project_CheckSaveNameLength(DialogText(dialog, CDM_GETFOLDERPATH).c_str(), DialogText(dialog, CDM_GETSPEC).c_str(),
                                    typeExt))
        return FALSE;
    // Read once more so the kind matches the list at the moment of OK.
    Save_OnSaveTypeChanged(panel, &s->options);
    // For an archive the box is checked and locked by the kind, so it says nothing about the
    // user's choice and copyAllMedia keeps its earlier value.
    if (s->options.saveKind & kPlain)
        s->options.copyAllMedia = IsDlgButtonChecked(panel, kSaveAsCopyMedia) == BST_CHECKED ? 1 : 0;
    return TRUE;
}

}  // namespace

int Save_BuildTypeFilter(char** filter, DWORD* codes) {
    if (!filter) return 0;
    *filter = nullptr;
    IKwFileIOManager* manager = Media_GetFileIOManager();
    IKwFileTypeList* list = nullptr;
    if (!manager || FAILED(manager->QueryInterface(IID_IKwFileTypeList, reinterpret_cast<void**>(&list))) || !list)
        return 0;
    list->Clear();
    HRESULT hr = list->AddItem("*.trd-zip", kArchiveLabel, 0, -1, kProgramItem, nullptr);
    // Each step runs only if the one before succeeded; the first failure is carried in hr to
    // FileDlg_TakeFilter.
    if (SUCCEEDED(hr)) hr = list->AddItem("*.trd", kPlainLabel, 0, -1, kProgramItem, nullptr);
    // Sorting may put either type first, so the positions are looked up below rather than assumed.
    if (SUCCEEDED(hr)) list->SortByDescription(0);
    int entries = FileDlg_TakeFilter(list, hr, filter);
    // A block without exactly two entries is of no use to the two code slots, so it is freed and
    // reported as 0.
    if (entries != 2 && *filter) {
        GlobalFree(*filter);
        *filter = nullptr;
        entries = 0;
    }
    if (*filter && codes) {
        // An entry that is not found keeps this value, which matches neither kind.
        codes[0] = codes[1] = 0xFFFFFFFFu;
        const LONG archive = FileDlg_FindFilterIndex(*filter, "trd-zip");
        const LONG plain = FileDlg_FindFilterIndex(*filter, "trd");
        // Filter indexes count from 1: an archive entry at index 2 sets codes[1]. The range test
        // keeps the write inside the two slots.
        if (archive >= 1 && archive <= 2) codes[archive - 1] = 1;
        if (plain >= 1 && plain <= 2) codes[plain - 1] = 0;
    }
    return entries;
}

UINT_PTR Save_HookProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* ofn = reinterpret_cast<OPENFILENAMEA*>(lParam);
            // On WM_INITDIALOG the hook receives the OPENFILENAMEA itself, whose lCustData carries
            // the state.
            auto* s = ofn ? reinterpret_cast<SaveAsState*>(ofn->lCustData) : nullptr;
            if (!s) return TRUE;
            SetWindowLongPtrA(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
            // The type by the kind: the entry holding its code.
            HWND combo = GetDlgItem(GetParent(panel), kSaveAsTypeCombo);
            const DWORD wanted = s->options.saveKind == kArchive ? 1u : 0u;
            for (int i = 0; i < 2; ++i)
                if (s->options.typeCodes[i] == wanted) SendMessageA(combo, CB_SETCURSEL, WPARAM(i), 0);
            // Setting the selection by message raises no change notification, so the box and name
            // are brought in line by hand.
            FollowType(panel, s);
            return TRUE;
        }
        case WM_NOTIFY: {
            SaveAsState* s = StateOf(panel);
            const auto* n = reinterpret_cast<const OFNOTIFYA*>(lParam);
            if (!s || !n) return 0;
            HWND dialog = GetParent(panel);
            switch (n->hdr.code) {
                case CDN_INITDONE:
                    KwWndCenter(dialog, GetParent(dialog), POINT{0, 0}, 0x8001);
                    return 0;
                case CDN_TYPECHANGE:
                    FollowType(panel, s);
                    return 0;
                case CDN_FILEOK:
                    if (!OnFileOk(panel, s)) {
                        // The file dialog stays open only if the message result is nonzero and the
                        // hook also returns nonzero.
                        SetWindowLongPtrA(panel, DWLP_MSGRESULT, 1);
                        return TRUE;
                    }
                    return 0;
                default:
                    return 0;
            }
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == kSaveAsCopyMedia && HIWORD(wParam) == BN_CLICKED) {
                if (SaveAsState* s = StateOf(panel)) OnCopyClicked(panel, s);
                return TRUE;
            }
            return 0;
        default:
            return 0;
    }
}

HRESULT Save_RunProjectSaveAsDlg(char* name, int size, LONG* type, LONG* copy) {
    if (!name || size <= 0) return E_POINTER;
    // The file is to be replaced: this process lets go of it while the user chooses.
    App_ReleaseProjectFileLock();
    // Fetched before the dialog opens, so the lock taken afterwards is for the same project.
    tKWPROJECT* p = Project_GetCurrent();
    SaveAsState state;
    state.fromArchive = Project_ArchiveFlag != FALSE;
    // A null copy pointer counts as no, but a project from an archive starts with copying on
    // regardless.
    state.options.copyAllMedia = state.fromArchive || (copy && *copy) ? 1 : 0;
    state.options.saveKind = state.fromArchive ? kArchive : kPlain;

    // The start: the proposed file's folder and name, else "Untitled" in the last save folder
    // or the documents folder.
    std::string folder, file;
    if (name[0]) {
        const char* base = KwGetFileNamePtrA(name);
        // The folder keeps its trailing separator: "/songs/a.trd" splits into "/songs/" and
        // "a.trd".
        folder.assign(name, size_t(base - name));
        file = base;
    }
    // Also reached when the given name ends in a separator; its folder is then replaced too.
    if (file.empty()) {
        const char* untitled = App_GetString(1752);
        file = untitled && untitled[0] ? untitled : "Untitled";
        folder = Prefs_Get()->saveFolder;
        // A remembered folder that no longer exists is passed over for the documents folder.
        if (folder.empty() || GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
            char documents[KW_NAME_MAX] = "";
            Project_GetDocumentsFolder(documents, sizeof documents);
            folder = documents;
        }
    }
    file = WithKindExtension(file, state.options.saveKind);
    char path[KW_NAME_MAX] = "";
    KwStrCopyN(path, file.c_str(), int(sizeof path));

    char* filter = nullptr;
    // Set before the call because Save_BuildTypeFilter leaves the codes alone when it yields no
    // block.
    state.options.typeCodes[0] = 0;
    state.options.typeCodes[1] = 1;
    Save_BuildTypeFilter(&filter, state.options.typeCodes);
    const char* ext = KindExtension(state.options.saveKind);
    const LONG index = filter ? FileDlg_FindFilterIndex(filter, ext) : 0;

    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = g_app.frame;
    ofn.hInstance = reinterpret_cast<HINSTANCE>(PanelModule());
    ofn.lpstrFilter = filter;
    // Index 0 would mean a custom filter, so a failed lookup selects the first entry.
    ofn.nFilterIndex = DWORD(index > 0 ? index : 1);
    // One buffer carries the proposed name in and the chosen path out.
    ofn.lpstrFile = path;
    ofn.nMaxFile = sizeof path;
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.lpstrDefExt = ext;
    ofn.Flags = kSaveAsFlags;
    // The state outlives the dialog because GetSaveFileNameA returns only after it has closed.
    ofn.lCustData = reinterpret_cast<LPARAM>(&state);
    ofn.lpfnHook = Save_HookProc;
    ofn.lpTemplateName = MAKEINTRESOURCEA(kSaveAsPanelTemplate);
    const BOOL chosen = GetSaveFileNameA(&ofn);
    // Freed only now, since ofn.lpstrFilter pointed into this block while the dialog was open.
    if (filter) GlobalFree(filter);
    // The project's own file is locked again whatever was chosen: the save lets go of it only
    // for its write.
    Project_TakeFileLock(p);
    // On cancel the caller's name, type and copy values and the remembered folder stay as they
    // were.
    if (!chosen) return KWERR_CANCELLED;
    // The terminator needs a place too: with size 260 the longest accepted path has 259
    // characters. A longer one is refused whole, not cut.
    if (int(std::strlen(path)) >= size) return E_INVALIDARG;
    KwStrCopyN(name, path, size);
    // A name typed with the archive's extension asks for an archive whatever the type says.
    LONG kind = LONG(state.options.saveKind);
    // "Song.trd-zip" typed while the plain type is selected is therefore reported as 32.
    if (EndsWithI(name, ".trd-zip")) kind = kSaveKindArchive;
    if (type) *type = kind;
    if (copy) *copy = LONG(state.options.copyAllMedia);
    const char* base = KwGetFileNamePtrA(name);
    const std::string chosenFolder(name, size_t(base - name));
    // The next Save As without a proposed name starts in this folder.
    KwStrCopyN(Prefs_Get()->saveFolder, chosenFolder.c_str(), int(sizeof Prefs_Get()->saveFolder));
    return S_OK;
}
