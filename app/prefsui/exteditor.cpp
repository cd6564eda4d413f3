// External editors: identification by program file or class registration, and the editor
// section of the Editing page (path, Browse, name, Clear per editor; the autodetect box).
#include "app/prefsui/exteditor.h"

#include <cstdio>
#include <cstring>

#include "app/prefsui/prefsheet.h"
#include "platform/commdlg.h"
#include "platform/controls.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// Works out which kind of editor a path names and edits the three editor slots of the preferences
// record. ExtEditor_IdentifyEditor judges the file name first and, where autodetection is allowed,
// then looks for a registered edition. ExtEditor_IdentifyAll runs it over the slots in order, with
// earlier results deciding whether later slots may autodetect. The page functions change only the
// sheet's working copy, through the pointers Fields returns, and ShowEditor brings the controls
// into line with it.
constexpr DWORD kNameSize = sizeof(AppPrefs{}.editor1Name);
constexpr DWORD kPathSize = sizeof(AppPrefs{}.externalEditor1);

// The editions' display names by kind (2 to 5); kind 3 has a second name for the edition the
// first class row finds.
const char* const kEditionNames[] = {"", "", "Wavoral", "Zezaru", "Wavoral Pro", "Wavoral Studio"};
constexpr char kZezaruStudio[] = "Zezaru Studio";

// Installed editions by class registration, in the order they are tried, with the kind each
// gives and whether it names the editor (0 always, 1 when the kind changes, 2 never).
struct EditionRow {
    const char* clsid;
    LONG kind;
    int naming;
};
// The order matters: the first row whose server file exists wins. Several rows give the same kind
// and differ in whether they write the name.
const EditionRow kEditionRows[] = {
    {"{6C1F6A40-2E51-4B3C-9A71-3F0D2A7E5C10}", 3, 0}, {"{6C1F6A41-2E51-4B3C-9A71-3F0D2A7E5C10}", 4, 1},
    {"{6C1F6A42-2E51-4B3C-9A71-3F0D2A7E5C10}", 5, 1}, {"{6C1F6A43-2E51-4B3C-9A71-3F0D2A7E5C10}", 2, 2},
    {"{6C1F6A44-2E51-4B3C-9A71-3F0D2A7E5C10}", 3, 2}, {"{6C1F6A45-2E51-4B3C-9A71-3F0D2A7E5C10}", 2, 2},
    {"{6C1F6A46-2E51-4B3C-9A71-3F0D2A7E5C10}", 3, 2},
};

bool FileExists(const char* path) {
    // An empty path counts as missing without asking the file system, and a directory does not
    // count as a file.
    const DWORD a = path[0] ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Returns a pointer into the path itself, after the last separator of either sort:
// "C:\Tools/edit.exe" gives "edit.exe", and a path ending in a separator gives an empty string.
const char* FileNameOf(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// The editor fields of record slot i (0..2).
struct EditorFields {
    // These point into the record, so writing through them changes it directly.
    char* path;
    char* name;
    LONG* kind;
};
// An index other than 0 or 1 yields the third slot, so callers must rule out SlotOf's -1 first.
EditorFields Fields(AppPrefs* p, int i) {
    switch (i) {
        case 0: return {p->externalEditor1, p->editor1Name, &p->editor1Type};
        case 1: return {p->externalEditor2, p->editor2Name, &p->editor2Type};
        default: return {p->editor3Exe, p->editor3Name, &p->editor3Type};
    }
}

BOOL DefaultChooseProgram(HWND owner, const char* current, char* out, DWORD size) {
    // The chooser works in its own buffer, so the caller's output is written only when a file was
    // picked.
    char file[MAX_PATH] = {};
    lstrcpynA(file, current, sizeof file);
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    // Pairs of label and pattern, each ended by a null; the literal's own terminator supplies the
    // second null that closes the list.
    ofn.lpstrFilter = "Executable Files (*.exe)\0*.exe\0All Files\0*\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrTitle = "External Editor";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileNameA(&ofn)) return FALSE;
    lstrcpynA(out, file, static_cast<int>(size));
    return TRUE;
}

// Shows editor i as the record holds it: path and name while it has a program, its name field
// and Clear button enabled only then.
void ShowEditor(HWND page, AppPrefs* p, int i) {
    const EditorFields f = Fields(p, i);
    // A launcher can leave a path in the record with kind 0; the page then shows an empty,
    // disabled slot.
    const bool usable = *f.kind > kExtEditorNone;
    SetDlgItemTextA(page, kExtEdPath[i], usable ? f.path : "");
    SetDlgItemTextA(page, kExtEdName[i], usable ? f.name : "");
    EnableWindow(GetDlgItem(page, kExtEdName[i]), usable);
    EnableWindow(GetDlgItem(page, kExtEdClear[i]), usable);
}

int SlotOf(const int (&ids)[3], int id) {
    for (int i = 0; i < 3; ++i)
        if (ids[i] == id) return i;
    return -1;
}

}  // namespace

BOOL (*ExtEditor_ChooseProgram)(HWND, const char*, char*, DWORD) = DefaultChooseProgram;

// Path and name are rewritten in place. A recognised edition sets its own name, another program
// keeps a name it already has, and a missing file clears both. A launcher leaves both as they are
// but does not count as identified, so autodetection may still replace it.
LONG ExtEditor_IdentifyEditor(LONG currentKind, char* path, char* name, BOOL autodetect) {
    LONG kind = kExtEditorNone;
    bool identified = false;
    if (path[0] && FileExists(path)) {
        const char* file = FileNameOf(path);
        if (!lstrcmpiA(file, "WAVOR60.EXE") || !lstrcmpiA(file, "WAVOR.EXE")) {
            kind = kExtEditorNone;  // a launcher, not the editor itself: autodetection may replace it
        } else if (!lstrcmpiA(file, "WAVOR32.EXE")) {
            kind = 2;
            lstrcpynA(name, kEditionNames[2], kNameSize);
            identified = true;
        } else if (!lstrcmpiA(file, "ZEZARU32.EXE")) {
            kind = 3;
            lstrcpynA(name, kEditionNames[3], kNameSize);
            identified = true;
        } else {
            kind = kExtEditorOther;
            // A name already given survives a repeated identification; only an empty one is filled
            // with the file name, such as "edit.exe".
            if (!name[0]) lstrcpynA(name, file, kNameSize);
            identified = true;
        }
    } else {
        path[0] = '\0';
        name[0] = '\0';
    }
    // A usable program ends the search here, so autodetection does not replace one.
    if (!autodetect || identified) return kind;
    for (size_t row = 0; row < sizeof kEditionRows / sizeof kEditionRows[0]; ++row) {
        char key[96];
        std::snprintf(key, sizeof key, "CLSID\\%s\\LocalServer32", kEditionRows[row].clsid);
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &k) != ERROR_SUCCESS) continue;
        char server[MAX_PATH + 1] = {};
        // The size passed is one byte less than the buffer, because a registry string can come
        // without its terminator. A longer value makes the query fail and the row is skipped.
        DWORD size = MAX_PATH, type = 0;
        const LONG got = RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(server), &size);
        RegCloseKey(k);
        if (got != ERROR_SUCCESS) continue;
        server[MAX_PATH] = '\0';
        // A registration whose file is gone also clears path and name, including a launcher's kept
        // above; a later row can still fill the path.
        if (!FileExists(server)) {
            path[0] = '\0';
            name[0] = '\0';
            continue;
        }
        // Naming 1 writes the name only on a change of kind: when the row gives 4, a currentKind
        // of 4 leaves the name as it stands, while 0 writes "Wavoral Pro".
        const EditionRow& r = kEditionRows[row];
        lstrcpynA(path, server, kPathSize);
        if (r.naming == 0)
            lstrcpynA(name, kZezaruStudio, kNameSize);
        else if (r.naming == 1 && currentKind != r.kind)
            lstrcpynA(name, kEditionNames[r.kind], kNameSize);
        return r.kind;
    }
    return kind;
}

void ExtEditor_IdentifyAll(AppPrefs* prefs) {
    const BOOL autodetect = prefs->autodetectKWEditors;
    EditorFields f = Fields(prefs, 0);
    *f.kind = ExtEditor_IdentifyEditor(*f.kind, f.path, f.name, autodetect);
    // Kinds 2 to 5 here switch autodetection off for the later slots. With an ordinary program in
    // slot 0 (kind 1) and slot 1 detecting kind 4, slot 2 is identified by its file alone.
    const LONG first = *f.kind;
    f = Fields(prefs, 1);
    *f.kind = ExtEditor_IdentifyEditor(*f.kind, f.path, f.name, autodetect && first <= 1);
    const LONG second = *f.kind;
    f = Fields(prefs, 2);
    *f.kind = ExtEditor_IdentifyEditor(*f.kind, f.path, f.name, autodetect && first <= 1 && second < 2);
}

void ExtEditor_InitPrefsPage(HWND page, PrefsSheetContext* ctx) {
    for (int i = 0; i < 3; ++i) {
        // One character less than the field, to leave room for the terminator.
        SendDlgItemMessageA(page, kExtEdName[i], EM_LIMITTEXT, kNameSize - 1, 0);
        ShowEditor(page, ctx->working, i);
    }
    CheckDlgButton(page, kExtEdAutodetect, ctx->working->autodetectKWEditors ? BST_CHECKED : BST_UNCHECKED);
}

INT_PTR ExtEditor_PrefsPageProc(HWND page, PrefsSheetContext* ctx, int id, HWND, UINT code) {
    AppPrefs* p = ctx->working;
    if (int i = SlotOf(kExtEdBrowse, id); i >= 0) {
        if (code != BN_CLICKED) return 1;
        const EditorFields f = Fields(p, i);
        char chosen[MAX_PATH] = {};
        // A cancelled chooser, or the same path picked again, leaves the slot and the changed mark
        // alone.
        if (!ExtEditor_ChooseProgram(page, f.path, chosen, sizeof chosen) || !std::strcmp(chosen, f.path)) return 1;
        // Starting with an empty name and kind 0 gives the new program its own name, not the one
        // the slot had before.
        char name[sizeof AppPrefs{}.editor1Name] = {};
        const LONG kind = ExtEditor_IdentifyEditor(kExtEditorNone, chosen, name,
                                                   IsDlgButtonChecked(page, kExtEdAutodetect) == BST_CHECKED);
        // The identification ran on local buffers, so a choice without a usable program is dropped
        // here with the record still intact.
        if (kind <= kExtEditorNone) return 1;
        lstrcpynA(f.path, chosen, kPathSize);
        lstrcpynA(f.name, name, kNameSize);
        *f.kind = kind;
        // The record is updated before the controls. Setting the name field raises EN_CHANGE, and
        // the name branch then finds equal text and does nothing.
        ShowEditor(page, p, i);
        PrefsPage_MarkChanged(page);
        return 1;
    }
    if (int i = SlotOf(kExtEdName, id); i >= 0) {
        if (code != EN_CHANGE && code != EN_KILLFOCUS) return 1;
        const EditorFields f = Fields(p, i);
        char text[sizeof AppPrefs{}.editor1Name] = {};
        GetDlgItemTextA(page, id, text, sizeof text);
        // EN_KILLFOCUS follows typing that EN_CHANGE has already stored; comparing first avoids
        // marking the page again for it.
        if (std::strcmp(text, f.name) != 0) {
            lstrcpynA(f.name, text, kNameSize);
            PrefsPage_MarkChanged(page);
        }
        return 1;
    }
    if (int i = SlotOf(kExtEdClear, id); i >= 0) {
        if (code != BN_CLICKED) return 1;
        const EditorFields f = Fields(p, i);
        f.path[0] = '\0';
        f.name[0] = '\0';
        *f.kind = kExtEditorNone;
        ShowEditor(page, p, i);
        PrefsPage_MarkChanged(page);
        return 1;
    }
    if (id == kExtEdAutodetect && code == BN_CLICKED) {
        // The apply re-identifies the editors when this differs from the live record.
        p->autodetectKWEditors = IsDlgButtonChecked(page, id) == BST_CHECKED;
        PrefsPage_MarkChanged(page);
    }
    return 1;
}
