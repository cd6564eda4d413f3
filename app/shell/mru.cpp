// The recent files of the File menu (see mru.h).
#include "app/shell/mru.h"

#include <strings.h>

#include <cstring>

#include "app/base/prefs.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/menu.h"
#include "platform/resource.h"

namespace {

// Paths and tags interleave, hence the step of two in every access: entry 3 has its path at 1006
// and its tag at 1007.
constexpr LONG kSettingPath = 1000;
constexpr LONG kSettingTag = 1001;
constexpr int kMenuTextSize = 272;

RecentFileList g_recent;

BOOL Enabled() {
    return Prefs_Get()->enableRecentFilesMenu;
}

LONG Maximum() {
    // Compared while still unsigned, so a huge stored value is cut to ten instead of turning
    // negative in the cast.
    const DWORD n = Prefs_Get()->maximumRecentFilesInMenu;
    // The command ids 40118 to 40127 leave room for ten.
    return static_cast<LONG>(n > 10 ? 10 : n);
}

HMENU FileMenu(HWND frame) {
    HMENU bar = frame ? GetMenu(frame) : nullptr;
    // The File menu is taken by position, as the first submenu of the frame's menu bar.
    return bar ? GetSubMenu(bar, 0) : nullptr;
}

bool EndsWithSeparator(HMENU menu) {
    const int n = menu ? GetMenuItemCount(menu) : 0;
    return n > 0 && (GetMenuState(menu, static_cast<UINT>(n - 1), MF_BYPOSITION) & MF_SEPARATOR);
}

void SetItemText(HMENU menu, LONG i, const std::string& path) {
    char text[kMenuTextSize];
    Mru_FormatMenuText(static_cast<UINT>(i + 1), path.c_str(), text, sizeof text);
    // ModifyMenuA replaces the item's id as well as its text, so the same id is passed again;
    // otherwise later lookups by command would miss the item.
    ModifyMenuA(menu, kMruFirstCommand + static_cast<UINT>(i), MF_BYCOMMAND | MF_STRING, kMruFirstCommand + i, text);
}

void AppendItem(HMENU menu, LONG i, const std::string& path) {
    char text[kMenuTextSize];
    Mru_FormatMenuText(static_cast<UINT>(i + 1), path.c_str(), text, sizeof text);
    AppendMenuA(menu, MF_STRING, kMruFirstCommand + static_cast<UINT>(i), text);
}

}  // namespace

RecentFileList* Mru_GetList() {
    return &g_recent;
}

void Mru_FormatMenuText(UINT number, const char* path, char* out, int size) {
    if (!out || size <= 0) return;
    out[0] = 0;
    std::string text = std::string("&").append(std::to_string(number)).append(" ");
    const char* shown = path ? path : "";
    if (!Prefs_Get()->showFullPathsForRecentFiles) shown = KwGetFileNamePtrA(shown);
    // Every '&' doubled so that it shows as itself; cut where the buffer ends, never inside a
    // doubled '&' (which would turn the next character into a mnemonic).
    for (const char* p = shown; *p; ++p) {
        // The comparison keeps one byte for the ending zero. With size 6 and path "a&b", "&1 a"
        // holds 4 characters, the doubled '&' would make 6, and the text stops at "&1 a".
        const size_t need = *p == '&' ? 2 : 1;
        if (text.size() + need >= static_cast<size_t>(size)) break;
        text += *p;
        if (*p == '&') text += '&';
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
}

// Refills the list from the settings and appends menu items without removing earlier ones, so a
// menu that already shows them has to go through Mru_Save first.
void Mru_BuildMenu(HWND frame, RecentFileList* list) {
    if (!list) return;
    list->entries.clear();
    list->count = 0;
    list->capacity = 0;
    if (!Enabled()) return;
    list->capacity = Maximum();
    // The array gets its full length now and keeps it while enabled; count tells how many leading
    // entries are in use.
    list->entries.assign(static_cast<size_t>(list->capacity), RecentFileEntry{0, {}});
    HMENU menu = FileMenu(frame);
    for (LONG i = 0; i < list->capacity; ++i) {
        char path[4096] = "";
        KwGetMetricStringEx(g_app.settings, kSettingPath + 2 * i, path, sizeof path, "", TRUE);
        LONG tag = 0;
        // A missing or different tag ends the stored list, whereas an empty path under a valid tag
        // is merely skipped. If stored entry 0 is empty, stored entry 1 becomes list entry 0 with
        // command 40118.
        if (KwGetMetricBinary(g_app.settings, kSettingTag + 2 * i, &tag, sizeof tag) != sizeof tag ||
            tag != kMruValidTag)
            break;
        if (!path[0]) continue;
        RecentFileEntry& e = list->entries[static_cast<size_t>(list->count)];
        e.tag = tag;
        e.path = path;
        if (menu) {
            if (list->count == 0) AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            AppendItem(menu, list->count, e.path);
        }
        ++list->count;
    }
}

void Mru_Save(HWND frame, RecentFileList* list) {
    if (!list) return;
    // Blanks the path slots first, so those beyond the current count do not bring back older files
    // at the next start.
    for (LONG i = 0; i < Maximum(); ++i) KwSetMetricString(g_app.settings, kSettingPath + 2 * i, "");
    // Entries still in memory are stored and taken off the menu even if the preference has just
    // been switched off.
    if (Enabled() || list->count) {
        HMENU menu = FileMenu(frame);
        for (LONG i = 0; i < list->count; ++i) {
            const RecentFileEntry& e = list->entries[static_cast<size_t>(i)];
            KwSetMetricString(g_app.settings, kSettingPath + 2 * i, e.path.c_str());
            KwSetMetricBinary(g_app.settings, kSettingTag + 2 * i, &e.tag, sizeof e.tag);
            if (menu) DeleteMenu(menu, kMruFirstCommand + static_cast<UINT>(i), MF_BYCOMMAND);
        }
        // The entry after the last one stops the reading.
        const LONG none = 0;
        // With three entries the zero tag goes to 1007, where Mru_BuildMenu stops. A full list
        // needs no such mark, because the reader stops at its capacity.
        if (list->count < Maximum()) KwSetMetricBinary(g_app.settings, kSettingTag + 2 * list->count, &none, sizeof none);
        if (menu && EndsWithSeparator(menu)) DeleteMenu(menu, static_cast<UINT>(GetMenuItemCount(menu) - 1), MF_BYPOSITION);
    }
    // With the capacity at zero, Mru_AddFile does nothing until Mru_BuildMenu has run again.
    list->entries.clear();
    list->count = 0;
    list->capacity = 0;
}

// Compares paths without regard to ASCII case. The index is set to -1 before the arguments are
// checked, so it is defined on failure too.
HRESULT Mru_Find(const char* path, LONG* index, RecentFileList* list) {
    if (index) *index = -1;
    if (!path || !list) return E_FAIL;
    for (LONG i = 0; i < list->count; ++i)
        if (strcasecmp(list->entries[static_cast<size_t>(i)].path.c_str(), path) == 0) {
            if (index) *index = i;
            return S_OK;
        }
    return E_FAIL;
}

HRESULT Mru_AddFile(HWND frame, const char* path, RecentFileList* list) {
    if (!list || !path || !path[0] || !Enabled() || list->capacity <= 0) return S_OK;
    if (SUCCEEDED(Mru_Find(path, nullptr, list))) return S_OK;
    HMENU menu = FileMenu(frame);
    if (list->count == 0 && menu) AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    if (list->count < list->capacity) {
        // The new item starts without text; the loop at the end renumbers and renames all items,
        // this one included.
        if (menu) AppendMenuA(menu, MF_STRING, kMruFirstCommand + static_cast<UINT>(list->count), "");
        ++list->count;
    }
    // Runs from the end so that each entry is copied before it is overwritten. In a full list the
    // oldest drops out: A B C D with E added becomes E A B C.
    for (LONG i = list->count - 1; i > 0; --i) list->entries[static_cast<size_t>(i)] = list->entries[static_cast<size_t>(i - 1)];
    list->entries[0] = RecentFileEntry{kMruValidTag, path};
    if (menu)
        for (LONG i = 0; i < list->count; ++i) SetItemText(menu, i, list->entries[static_cast<size_t>(i)].path);
    return S_OK;
}

HRESULT Mru_RemoveFile(HWND frame, const char* path, RecentFileList* list) {
    if (!list || !Enabled() || list->count == 0) return S_OK;
    LONG index = -1;
    const HRESULT hr = Mru_Find(path, &index, list);
    if (FAILED(hr)) return hr;
    HMENU menu = FileMenu(frame);
    // Items from the removed place onward are deleted and appended again, since both number and
    // command id follow the position. With four entries and index 1, 40119 to 40121 go and 40119
    // and 40120 return.
    if (menu)
        for (LONG i = index; i < list->count; ++i) DeleteMenu(menu, kMruFirstCommand + static_cast<UINT>(i), MF_BYCOMMAND);
    list->entries.erase(list->entries.begin() + index);
    // A blank entry at the end restores the array's length to the capacity, which Mru_AddFile
    // relies on when it raises the count without growing the array.
    list->entries.push_back(RecentFileEntry{0, {}});
    --list->count;
    if (menu) {
        for (LONG i = index; i < list->count; ++i) AppendItem(menu, i, list->entries[static_cast<size_t>(i)].path);
        // Only when the last entry has gone does the list's separator end the menu, and it is then
        // removed too.
        if (EndsWithSeparator(menu)) DeleteMenu(menu, static_cast<UINT>(GetMenuItemCount(menu) - 1), MF_BYPOSITION);
    }
    return S_OK;
}

HRESULT Mru_OpenEntry(HWND frame, LONG index, RecentFileList* list) {
    if (!list || !Enabled()) {
        KwBeep(1);
        return E_FAIL;
    }
    if (index < 0 || index >= list->count) return E_INVALIDARG;
    // A copy, because the path is used again after the open and Mru_RemoveFile erases the entry it
    // came from.
    const std::string path = list->entries[static_cast<size_t>(index)].path;
    const HRESULT hr = OpenList_OpenFile(path.c_str(), 0, -1);
    // Success codes other than S_OK also count as not opened and leave the order unchanged.
    if (hr != S_OK) {
        // Only a file that is gone or cannot be read leaves the list: a cancelled open or a
        // declined question says nothing about the file.
        HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            Mru_RemoveFile(frame, path.c_str(), list);
        else
            CloseHandle(f);
        return hr;
    }
    // Opened: it moves to the top.
    const RecentFileEntry opened = list->entries[static_cast<size_t>(index)];
    // Entries above the opened one move down by one: opening index 2 turns A B C D into C A B D.
    // Entries below keep their place, so only index + 1 items need new text.
    for (LONG i = index; i > 0; --i) list->entries[static_cast<size_t>(i)] = list->entries[static_cast<size_t>(i - 1)];
    list->entries[0] = opened;
    if (HMENU menu = FileMenu(frame))
        for (LONG i = 0; i <= index; ++i) SetItemText(menu, i, list->entries[static_cast<size_t>(i)].path);
    return hr;
}
