// The program's Open dialog: the type list from the FileIO manager's readers and the program's
// own entries, the dialog itself with its remembered folder and type, and the panel that keeps
// the recent folders and describes the selected file. Also the track's "Replace File" choice.
// UI thread; a preview classifies and opens at most the selected files, once per selection.
#include "app/shell/fileopendlg.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/project/document/current.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/media_services.h"
#include "app/project/model/modeltypes.h"
#include "app/project/model/track.h"
#include "app/shell/openlist.h"
#include "app/shell/renderdlg.h"
#include "app/shell/shell.h"
#include "kernel/explorer/filedlgs.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/winutil.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/commdlg.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/resource.h"
#include "platform/text.h"

namespace {

// Runs the common open dialog for media and projects with an extra panel and hands back the chosen
// path. Project_FileOpenDlg builds the type list, picks the starting folder and entry, and passes
// a HookState through lCustData; FileDlg_OpenHookProc keeps that pointer in the panel's user data,
// where later messages find it. A change of selection leads to FileDlg_PreviewSelection, which
// classifies the names, describes one file and fills the panel. A folder from the recent list is
// typed into the dialog and accepted there. The last type entry is process-wide, so it carries
// over to the next dialog.
constexpr DWORD kOpenFlags = OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_ENABLETEMPLATE | OFN_ENABLEHOOK | OFN_EXPLORER |
                             OFN_HIDEREADONLY;
constexpr DWORD kProgramItem = 4;  // a caller's entry: its label is shown as it is

// Changes only after an accepted dialog: Project_FileOpenDlg returns before storing it when the
// user cancels.
LONG g_lastFilterIndex = 0;  // 0: none chosen yet
// The panel's help topics by control: the recent folders, and what the selected file is.
constexpr DWORD kPanelHelpTable[] = {kFileDlgIdRecent,      kFileDlgHelpRecent,  kFileDlgIdType,        kFileDlgHelpPreview,
                                     kFileDlgIdTypeCaption, kFileDlgHelpPreview, kFileDlgIdStreams,     kFileDlgHelpPreview,
                                     kFileDlgIdStreamsCaption, kFileDlgHelpPreview, kFileDlgIdDescription, kFileDlgHelpPreview,
                                     kFileDlgIdDescriptionCaption, kFileDlgHelpPreview, 0, 0};
constexpr UINT kRestoreName = WM_APP + 1;

// The state of one open dialog. It lives on Project_FileOpenDlg's stack, which is long enough
// because GetOpenFileNameA returns only after the dialog has closed.
struct HookState {
    // Points at the caller's record or, when there is none, at own below. It is set before the
    // dialog opens, so the handlers use it without a null check.
    KWFILETYPEINFO* info = nullptr;
    KWFILETYPEINFO own{};
    std::string keptName;  // the typed name while the dialog moves to a recent folder
    // Set when a recent folder is chosen and cleared when the name is put back, so that an
    // ordinary change of folder leaves the name field alone.
    bool restoreName = false;
};

// Null until WM_INITDIALOG has stored the pointer, and for good when the dialog came without
// custom data, so each caller has to check.
HookState* StateOf(HWND panel) {
    return reinterpret_cast<HookState*>(GetWindowLongPtrA(panel, GWLP_USERDATA));
}

// Cuts at the last slash: "/a/b.wav" gives "/a", "/b.wav" gives "/" because the root must keep its
// slash, and a name without a slash gives an empty string.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFolder(const char* path) {
    struct stat st{};
    return path && path[0] && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Picks the module that holds the panel's template: the language module when it has the dialog
// resource, else the program itself. The result goes into hInstance, where the dialog looks for
// the template.
HMODULE PanelModule() {
    HMODULE m = g_app.lang ? KwFindResInstance(g_app.lang, MAKEINTRESOURCEA(kFileDlgPanelTemplate),
                                               reinterpret_cast<LPCSTR>(RT_DIALOG))
                           : nullptr;
    return m ? m : GetModuleHandleA(nullptr);
}

const char* Text(UINT id, const char* fallback) {
    const char* s = App_GetString(id);
    return s && s[0] ? s : fallback;
}

// Writes all three texts on each call, empty ones too, so that nothing of the previous file stays
// behind.
void ShowPreview(HWND panel, const KWFILETYPEINFO& info, bool described) {
    SetDlgItemTextA(panel, kFileDlgIdType, info.typeText);
    char streams[16] = "";
    // A count of zero shows as an empty field, not as "0".
    if (described && info.streamCount > 0) std::snprintf(streams, sizeof streams, "%ld", long(info.streamCount));
    SetDlgItemTextA(panel, kFileDlgIdStreams, streams);
    SetDlgItemTextA(panel, kFileDlgIdDescription, info.description);
    FileDlg_EnableItems(panel, described ? TRUE : FALSE, kFileDlgIdTypeCaption, kFileDlgIdStreamsCaption,
                        kFileDlgIdDescriptionCaption, 0);
}

// The type text of a file that is no media, by its kind.
std::string KindText(LONG kind, const std::string& path) {
    // Kinds with a fixed name return from the switch; the rest go on to a text that carries the
    // file's size.
    switch (kind) {
        case kOpenKindProject: return "Vantorel TREL Project";
        case kOpenKindLegacyProject: return "Vantorel TREL Project (1.0 or 2.0)";
        case kOpenKindUnknown: return "Unknown";
        case kOpenKindComponent: return "Vantorel self-registering DLL";
        case kOpenKindArchive: return "Vantorel TREL Project Zip";
        case kOpenKindBackup: return "Vantorel TREL Project Backup";
        default: break;
    }
    struct stat st{};
    // Stays "--" when stat fails, so the text still comes out complete.
    char size[64] = "--";
    if (::stat(path.c_str(), &st) == 0) {
        const double bytes = double(st.st_size);
        // The unit changes at powers of 1024: 1023 shows as "1023 bytes", 1536 as "1.5 KB" and
        // 1572864 as "1.5 MB".
        if (bytes < 1024.0)
            std::snprintf(size, sizeof size, "%lld bytes", static_cast<long long>(st.st_size));
        else if (bytes < 1024.0 * 1024.0)
            std::snprintf(size, sizeof size, "%.1f KB", bytes / 1024.0);
        else
            std::snprintf(size, sizeof size, "%.1f MB", bytes / (1024.0 * 1024.0));
    }
    char text[320] = "";
    // The string resource is the format itself, so a translation must keep exactly one %s for the
    // size.
    std::snprintf(text, sizeof text, Text(1120, "Unknown file type. Size: %s"), size);
    return text;
}

// Relies on the numeric order of the constants: whatever lies from kOpenKindMixed to
// kOpenKindAudioVideo counts as media, so a new kind placed between them would be opened through
// the pool.
bool IsMediaKind(LONG kind) {
    return (kind >= kOpenKindMixed && kind <= kOpenKindAudioVideo) || kind == kOpenKindMidi;
}

// Describes one classified file into info: media through the process-wide pool (whose file is
// closed again), anything else by its kind. Errors leave the texts empty.
bool Describe(const std::string& path, LONG kind, KWFILETYPEINFO* info) {
    *info = KWFILETYPEINFO{};
    // Other kinds are not opened here and still count as described, which keeps the panel's
    // captions enabled for them.
    if (!IsMediaKind(kind)) {
        KwStrCopyN(info->typeText, KindText(kind, path).c_str(), int(sizeof info->typeText));
        return true;
    }
    tKWMEDIA* media = nullptr;
    BOOL inserted = FALSE;
    const HRESULT hr = MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &media, 0, &inserted);
    bool described = false;
    if (SUCCEEDED(hr) && media) {
        // The format object is wanted only because the same call writes the type text, so its
        // reference is given back at once.
        IKwMediaFileFormat* format = nullptr;
        if (SUCCEEDED(Media_QueryFileFormat(media, &format, info->typeText, sizeof info->typeText)) && format)
            format->Release();
        info->streamCount = Media_GetStreamCount(media);
        Media_DescribeStreams(media, info->description, sizeof info->description);
        Media_CloseFile(media, FALSE);
        described = true;
    }
    KwErrorHandler_DetailsInit();
    return described;
}

// Reads the name field through CDM_GETSPEC. A multiple selection puts its quoted names into this
// one string, hence the 64 KB; the buffer starts zeroed, so a call that writes nothing gives an
// empty string.
std::string Spec(HWND dialog) {
    std::vector<char> text(64 * 1024, '\0');
    SendMessageA(dialog, CDM_GETSPEC, WPARAM(text.size()), reinterpret_cast<LPARAM>(text.data()));
    return text.data();
}

std::string Folder(HWND dialog) {
    char folder[KW_NAME_MAX] = "";
    SendMessageA(dialog, CDM_GETFOLDERPATH, sizeof folder, reinterpret_cast<LPARAM>(folder));
    return folder;
}

void OnSelChange(HWND panel, HookState* s) {
    HWND dialog = GetParent(panel);
    *s->info = KWFILETYPEINFO{};
    // The panel is blanked first, so that a slow open or an emptied selection does not leave the
    // former file's texts on display.
    ShowPreview(panel, *s->info, false);
    const std::string spec = Spec(dialog);
    if (spec.empty()) return;
    // The record may be the caller's own: what the last preview wrote is what the caller of
    // Project_FileOpenDlg finds in it.
    FileDlg_PreviewSelection(panel, Folder(dialog).c_str(), spec.c_str(), s->info);
}

void OnFolderChange(HWND panel, HookState* s) {
    HWND dialog = GetParent(panel);
    const std::string folder = Folder(dialog);
    SetDlgItemTextA(panel, kFileDlgIdFolder, folder.c_str());
    HWND combo = GetDlgItem(panel, kFileDlgIdRecent);
    // A folder missing from the list gives CB_ERR, which is -1, and setting -1 as the selection
    // clears the combo.
    const LRESULT at = SendMessageA(combo, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(folder.c_str()));
    SendMessageA(combo, CB_SETCURSEL, WPARAM(at), 0);
    // The dialog empties its name field once it has moved: the name comes back after that.
    if (s->restoreName) PostMessageA(panel, kRestoreName, 0, 0);
}

// A folder chosen in the recent list: the dialog moves there as if it had been typed, and the
// name typed before comes back when it has.
void OnRecentChosen(HWND panel, HookState* s) {
    HWND dialog = GetParent(panel);
    HWND combo = GetDlgItem(panel, kFileDlgIdRecent);
    const LRESULT sel = SendMessageA(combo, CB_GETCURSEL, 0, 0);
    if (sel < 0) return;
    char folder[KW_NAME_MAX] = "";
    // CB_GETLBTEXT takes no buffer size, so the length is checked first. It excludes the closing
    // zero, which is why a length equal to the buffer is refused too.
    if (SendMessageA(combo, CB_GETLBTEXTLEN, WPARAM(sel), 0) >= LRESULT(sizeof folder)) return;
    SendMessageA(combo, CB_GETLBTEXT, WPARAM(sel), reinterpret_cast<LPARAM>(folder));
    // A remembered folder may have gone since; the dialog then stays where it is.
    if (!IsFolder(folder)) return;
    // The name has to be read before the folder's path overwrites the same field.
    s->keptName = Spec(dialog);
    s->restoreName = true;
    SendMessageA(dialog, CDM_SETCONTROLTEXT, edt1, reinterpret_cast<LPARAM>(folder));
    // Posted, so that the dialog handles the press after the combo's notification has returned.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

// Runs at WM_INITDIALOG, on WM_SIZE and at CDN_INITDONE. The dialog's own controls are the
// reference: its type combo (cmb1) for the recent list, its name field (edt1) for the preview
// texts.
void Layout(HWND panel) {
    HWND dialog = GetParent(panel);
    KwSetPosHookControl(panel, dialog, cmb1, kFileDlgIdRecent, 0);
    for (int id : {kFileDlgIdType, kFileDlgIdStreams, kFileDlgIdDescription})
        KwSetPosHookControl(panel, dialog, edt1, id, 0);
}

}  // namespace

void FileDlg_ResetState() {
    g_lastFilterIndex = 0;
}

// The ids are read as int until the 0, so a call without that 0 would read past its arguments. An
// id with no control in the dialog is passed over.
void FileDlg_EnableItems(HWND dialog, BOOL enable, ...) {
    va_list ids;
    va_start(ids, enable);
    for (int id = va_arg(ids, int); id != 0; id = va_arg(ids, int))
        if (HWND item = GetDlgItem(dialog, id)) EnableWindow(item, enable);
    va_end(ids);
}

// Walks the pairs of zero-ended strings, label then patterns, counting from 1 as nFilterIndex
// does. For "All\0*.wav;*.mid\0MIDI\0*.mid\0" and "mid" the answer is 1, since the first entry
// already holds the pattern. Whole patterns are compared, ignoring case, so "*.*" does not match
// "wav".
LONG FileDlg_FindFilterIndex(const char* filter, const char* ext) {
    if (!filter || !ext || !ext[0]) return 0;
    const std::string wanted = std::string("*.") + ext;
    LONG index = 1;
    for (const char* at = filter; *at; ++index) {
        const char* patterns = at + std::strlen(at) + 1;
        if (!*patterns) break;
        std::string all = patterns;
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(';', start);
            // The last pattern has no semicolon and runs to the end; start then lies beyond
            // all.size() and the loop stops.
            if (end == std::string::npos) end = all.size();
            if (strcasecmp(all.substr(start, end - start).c_str(), wanted.c_str()) == 0) return index;
            start = end + 1;
        }
        at = patterns + std::strlen(patterns) + 1;
    }
    return 0;
}

// Null params mean all kinds and no flags. When the manager or its type list is not to be had, the
// count is 0, *filter stays null and the dialog opens without a type list.
int FileDlg_BuildFilter(const KWFILE_DLG_PARAMS* params, char** filter, LONG* defaultIndex) {
    if (defaultIndex) *defaultIndex = 1;
    if (!filter) return 0;
    *filter = nullptr;
    const DWORD flags = params ? params->flags : 0;
    const LONG kind = params ? params->kind : KWFILEDLG_KIND_ALL;
    IKwFileIOManager* manager = Media_GetFileIOManager();
    IKwFileTypeList* list = nullptr;
    if (!manager || FAILED(manager->QueryInterface(IID_IKwFileTypeList, reinterpret_cast<void**>(&list))) || !list)
        return 0;
    // The list object is shared, so its entries and settings are reset before anything is added.
    list->Clear();
    list->SetRequiredRole(0);
    list->SetExtensionsOnly(0);
    HRESULT hr = S_OK;
    LONG allIndex = 1;
    if (!(flags & KWFILEDLG_MIDI_ONLY)) {
        // All kinds are passed on as 0, the same value that FileDlg_TakeFilter sets back at the
        // end.
        list->SetStreamTypeFilter(0, kind == KWFILEDLG_KIND_ALL ? 0 : DWORD(kind));
        hr = list->AddClasses(nullptr, 0, KWFIO_ACCESS_READER, 0);
        // Sorted before the program's own entries go in, so the sort moves the readers' types
        // only.
        if (SUCCEEDED(hr)) list->SortByDescription(0);
        const bool program = !(flags & KWFILEDLG_NO_PROGRAM);
        if (SUCCEEDED(hr) && program) {
            list->AddItem("*.cda", "CD Audio", 0, -1, kProgramItem, nullptr);
            list->AddItem("*.mid;*.smf;*.rmi", "MIDI Files", 0, -1, kProgramItem, nullptr);
            list->AddItem("*.trd-zip", "TREL Projects With Embedded Media", 0, -1, kProgramItem, nullptr);
            list->AddItem("*.trd;*.trd-bak", "TREL Project Files", 0, -1, kProgramItem, nullptr);
        }
        // The entry joining every pattern leads the list, so that the dialog can start on it.
        if (SUCCEEDED(hr) && !(flags & KWFILEDLG_NO_ALL))
            hr = list->AddAllSupported(program ? "All Project and Media Files" : "All Media Files", 0, 0, kProgramItem,
                                       nullptr);
        if (SUCCEEDED(hr)) list->AddItem("*.*", "All Files", 0, -1, kProgramItem, nullptr);
    } else {
        // With KWFILEDLG_MIDI_ONLY this one entry is the whole list, and params->kind plays no
        // part.
        hr = list->AddItem("*.mid;*.smf;*.rmi", "MIDI Files", 0, -1, kProgramItem, nullptr);
    }
    // Reached after a failure as well: this call empties the shared list and releases the
    // reference taken above.
    const int entries = FileDlg_TakeFilter(list, hr, filter);
    if (defaultIndex) *defaultIndex = allIndex;
    return entries;
}

// Asks GetFilter twice, first without a buffer for the size and count, then for the text. *filter
// is written only on success, so the caller sets it to null beforehand.
int FileDlg_TakeFilter(IKwFileTypeList* list, HRESULT built, char** filter) {
    int entries = 0;
    DWORD size = 0, count = 0;
    HRESULT hr = built;
    if (SUCCEEDED(hr)) hr = list->GetFilter(nullptr, &size, nullptr, &count);
    // A block of one byte can hold no more than a closing zero and counts as empty.
    if (SUCCEEDED(hr) && size > 1 && count > 0) {
        // GPTR zeroes the memory, and the extra byte leaves a zero behind the block even when it
        // is filled to its full size.
        auto* text = static_cast<char*>(GlobalAlloc(GPTR, size + 1));
        DWORD got = size;
        if (text && SUCCEEDED(list->GetFilter(text, &got, nullptr, nullptr))) {
            *filter = text;
            entries = int(count);
        } else if (text) {
            GlobalFree(text);
        }
    }
    // The list is the manager's one object: left empty for the next caller.
    list->Clear();
    list->SetStreamTypeFilter(0, 0);
    list->Release();
    return entries;
}

// Describes the first name unless a later one is a project or a project backup, which takes its
// place and ends the search. With "a.wav" "b.trd" "c.wav" and b classified as a project, b is
// described and c is not even classified. A null panel fills only info; a null info fills only the
// panel.
void FileDlg_PreviewSelection(HWND panel, const char* folder, const char* selection, KWFILETYPEINFO* info) {
    KWFILETYPEINFO scratch{};
    if (!info) info = &scratch;
    *info = KWFILETYPEINFO{};
    if (!selection || !selection[0]) return;
    // One name, or several each in double quotes.
    std::vector<std::string> names;
    if (std::strchr(selection, '"')) {
        // Steps from quote to quote; an empty pair is skipped and an unclosed quote ends the list.
        for (const char* at = std::strchr(selection, '"'); at;) {
            const char* end = std::strchr(at + 1, '"');
            if (!end) break;
            if (end > at + 1) names.emplace_back(at + 1, size_t(end - at - 1));
            at = std::strchr(end + 1, '"');
        }
    } else {
        names.emplace_back(selection);
    }
    std::string chosen;
    LONG chosenKind = 0;
    for (const std::string& name : names) {
        std::string path = name;
        // A full path is kept as it is. Other names are joined to the folder with one slash: both
        // "/m" and "/m/" give "/m/a.wav".
        if (path.empty() || path[0] != '/') {
            path = folder ? folder : "";
            if (!path.empty() && path.back() != '/') path += '/';
            path += name;
        }
        LONG kind = kOpenKindNone;
        // A failure that set no kind becomes unknown, while a kind set in spite of the failure is
        // kept.
        if (FAILED(OpenList_ClassifyFile(path.c_str(), &kind, nullptr)) && kind == kOpenKindNone) kind = kOpenKindUnknown;
        if (chosen.empty() || kind == kOpenKindProject || kind == kOpenKindBackup) {
            chosen = path;
            chosenKind = kind;
        }
        if (kind == kOpenKindProject || kind == kOpenKindBackup) break;
    }
    KwErrorHandler_DetailsInit();
    const bool described = !chosen.empty() && Describe(chosen, chosenKind, info);
    if (panel) ShowPreview(panel, *info, described);
}

UINT_PTR FileDlg_OpenHookProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* ofn = reinterpret_cast<OPENFILENAMEA*>(lParam);
            auto* s = ofn ? reinterpret_cast<HookState*>(ofn->lCustData) : nullptr;
            if (!s) return TRUE;
            // Stored before the panel is filled, because later messages reach the state only
            // through the user data.
            SetWindowLongPtrA(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
            FileDlg_FillMruCombo(kFileDlgRecentFolders, GetDlgItem(panel, kFileDlgIdRecent));
            Layout(panel);
            ShowPreview(panel, *s->info, false);
            return TRUE;
        }
        case WM_SIZE:
            Layout(panel);
            return 0;
        case WM_NOTIFY: {
            HookState* s = StateOf(panel);
            const auto* n = reinterpret_cast<const OFNOTIFYA*>(lParam);
            if (!s || !n) return 0;
            HWND dialog = GetParent(panel);
            switch (n->hdr.code) {
                case CDN_INITDONE:
                    // The dialog has finished arranging its own controls only now, so the panel is
                    // laid out against them again.
                    Layout(panel);
                    KwWndCenter(dialog, GetParent(dialog), POINT{0, 0}, 0x8001);
                    return 0;
                case CDN_SELCHANGE:
                    OnSelChange(panel, s);
                    return 0;
                case CDN_FOLDERCHANGE:
                    OnFolderChange(panel, s);
                    return 0;
                case CDN_FILEOK:
                    // Runs just before the dialog closes, and the 0 returned lets the choice
                    // stand. Folders that were only visited do not get into the list here.
                    KwAddMRUNames(kFileDlgRecentFolders, Folder(dialog).c_str());
                    return 0;
                default:
                    return 0;
            }
        }
        case WM_HELP: {
            const auto* help = reinterpret_cast<const HELPINFO*>(lParam);
            if (help && help->iContextType == HELPINFO_WINDOW)
                KwHelp_ContextPopupHelp(KWHELP_WINHELP, panel, 0, help->iCtrlId, kPanelHelpTable, nullptr);
            return TRUE;
        }
        case kRestoreName:
            // Several folder changes can post several of these messages; the flag lets only the
            // first write the name.
            if (HookState* s = StateOf(panel); s && s->restoreName) {
                s->restoreName = false;
                SendMessageA(GetParent(panel), CDM_SETCONTROLTEXT, edt1, reinterpret_cast<LPARAM>(s->keptName.c_str()));
            }
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == kFileDlgIdRecent && HIWORD(wParam) == CBN_SELCHANGE) {
                if (HookState* s = StateOf(panel)) OnRecentChosen(panel, s);
                return TRUE;
            }
            return 0;
        default:
            return 0;
    }
}

// Reads path as well as writing it: its text is the name shown at first, so a caller without one
// must set path[0] to 0, as ReplaceTrackMediaDlg does. A null path returns 1, like a cancelled
// dialog.
LONG Project_FileOpenDlg(HWND owner, char* path, KWFILE_DLG_PARAMS* params, KWFILETYPEINFO* info) {
    if (!path) return 1;
    KWFILE_DLG_PARAMS none{};
    none.kind = KWFILEDLG_KIND_ALL;
    if (!params) params = &none;
    // The type list can take a moment with many readers: the pointer waits, held by the owner.
    if (owner) SetCapture(owner);
    HCURSOR cursor = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    char* filter = nullptr;
    LONG allIndex = 1;
    FileDlg_BuildFilter(params, &filter, &allIndex);
    if (owner) ReleaseCapture();
    SetCursor(cursor);

    HookState state;
    state.info = info ? info : &state.own;
    *state.info = KWFILETYPEINFO{};
    const bool multi = (params->flags & KWFILEDLG_MULTI) != 0;
    // The folder opened last, at first the user's documents folder.
    char documents[KW_NAME_MAX] = "";
    const char* folder = Project_GetLastFolder(0);
    if (!folder || !folder[0]) {
        Project_GetDocumentsFolder(documents, sizeof documents);
        folder = documents;
    }
    // Later choices win: the entry used last, else the starting one; then selectAll; then an entry
    // that holds the default extension.
    LONG index = g_lastFilterIndex > 0 ? g_lastFilterIndex : allIndex;
    if (params->selectAll == 1) index = allIndex;
    if (const LONG withExt = FileDlg_FindFilterIndex(filter, params->defaultExt)) index = withExt;

    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.hInstance = reinterpret_cast<HINSTANCE>(PanelModule());
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = DWORD(index);
    ofn.lpstrFile = path;
    // Without multiple selection path must have room for MAX_PATH bytes, whatever bufferSize says.
    ofn.nMaxFile = multi && params->bufferSize > 0 ? DWORD(params->bufferSize) : MAX_PATH;
    ofn.lpstrInitialDir = folder;
    ofn.lpstrTitle = params->title;
    ofn.Flags = kOpenFlags | (multi ? OFN_ALLOWMULTISELECT : 0);
    ofn.lCustData = reinterpret_cast<LPARAM>(&state);
    ofn.lpfnHook = FileDlg_OpenHookProc;
    ofn.lpTemplateName = MAKEINTRESOURCEA(kFileDlgPanelTemplate);
    ofn.lpstrDefExt = params->defaultExt;
    const BOOL chosen = GetOpenFileNameA(&ofn);
    // The block belongs to this function and is needed only while the dialog runs, so it goes
    // whether or not a file was chosen.
    if (filter) GlobalFree(filter);
    if (!chosen) return 1;
    // Several names come after their folder: the first string is the folder itself.
    const std::string first = path;
    // Several files come as "/m\0a.wav\0b.wav\0\0", so a byte other than 0 after the first
    // string's end means that names follow. A single file is one full path, from which the folder
    // still has to be cut.
    const bool several = multi && path[first.size() + 1] != 0;
    Project_SetLastFolder(0, several ? first.c_str() : FolderOf(first).c_str());
    g_lastFilterIndex = LONG(ofn.nFilterIndex);
    // The place in path where the file name starts: 3 for "/m/a.wav".
    params->nameOffset = LONG(ofn.nFileOffset);
    return 0;
}

// Without a current file the title ends after the dash and no extension is preferred.
LONG ReplaceTrackMediaDlg(tKWTRACK* track, HWND owner, char* path) {
    if (!path) return 0;
    const char* current = track && track->media ? Media_GetFileName(track->media) : "";
    char title[KW_NAME_MAX + 32] = "";
    std::snprintf(title, sizeof title, "Replace File - %s", current ? current : "");
    KWFILE_DLG_PARAMS params{};
    params.title = title;
    params.kind = KWFILEDLG_KIND_ALL;
    params.flags = KWFILEDLG_NO_PROGRAM;
    if (track && track->kind == KWTRACK_AUDIO) {
        params.kind = 1;
    } else if (track && track->kind == KWTRACK_MIDI) {
        params.kind = 4;
        params.flags |= KWFILEDLG_MIDI_ONLY;
    }
    params.bufferSize = MAX_PATH;
    const char* ext = current ? KwGetFileNameExtensionPtrA(KwGetFileNamePtrA(current)) : nullptr;
    // The dialog wants the extension without its dot. The string has to outlive the dialog, since
    // params points into it.
    const std::string defaultExt = ext && ext[0] == '.' ? ext + 1 : "";
    params.defaultExt = defaultExt.empty() ? nullptr : defaultExt.c_str();
    path[0] = 0;
    // Turns the result round: the dialog's 0 for a choice becomes 1 here.
    return Project_FileOpenDlg(owner, path, &params, nullptr) == 0 ? 1 : 0;
}
