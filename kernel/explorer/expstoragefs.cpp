// The file-system storage: the namespace from the Desktop down, the tree-path rules, listings
// in the explorer's order, renames, deletes, new folders, copies and moves through the shell's
// file operations, favourites and icons.
#include "kernel/explorer/exppreview.h"
#include "kernel/explorer/expstoragefs.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/explorer/explorer.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/specialfolders.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/memory.h"
#include "platform/shelllink.h"
#include "platform/shellfileop.h"
#include "platform/shellinfo.h"

namespace {

// Answers the explorer window's requests over the real file system. A request enters through
// Message, goes to the client's callback first and, if that declines, to its handler, which writes
// the answer back into the same record. Listings create items whose names, up to a TAB, are
// tree-path components; RealPath later turns a path of such components back into a file path, so
// the two must agree on names. Favourites live in a list of the storage's own. Icon indexes point
// into one image list that mixes system and own icons, so a system index has to pass through Shift
// before an item gets it.
constexpr int kNameChars = 70;
constexpr char kFavoritesComponent[] = "*My Favorites*";
// Container, has children, no new folder, no delete and no rename: the five EXPITEM bits from
// 0x10000 to 0x100000 add up to 0x1F0000.
constexpr DWORD kVirtualFlags = 0x1F0000;
// The same without EXPITEM_HASCHILDREN (0x1F0000 - 0x20000), for virtual folders listed without
// children.
constexpr DWORD kVirtualLeafFlags = 0x1D0000;
// Container, no delete and no rename (0x10000 + 0x80000 + 0x100000). New folders stay allowed, and
// ListVolumes adds the children bit once it has looked.
constexpr DWORD kDriveFlags = 0x190000;

// Indexed by the column set that Enumerate returns: 1 for My Computer, 2 for the network kinds, 0
// for the rest. The order of the columns must match the fields the listings write and the column
// numbers Compare takes.
const char* const kColumnSets[3] = {"\rName\tSize\t\rType\t\rModified", "\rName\t\rType\tTotal Size\tFree Space",
                                    "\rName\t\rComment"};

// ---- names and paths ------------------------------------------------------------------------

void CopyName(char* out, const char* text, const char* fallback) {
    std::snprintf(out, kNameChars, "%s", text ? text : fallback);
}

// A name written all in capitals keeps only its first capital.
std::string CapitalRule(const std::string& name) {
    // One small letter is enough to leave the name alone: DATA becomes Data, while DATa stays. The
    // casts keep bytes above 127 from turning negative, which the ctype functions do not accept.
    for (char c : name)
        if (std::islower(static_cast<unsigned char>(c))) return name;
    std::string out = name;
    for (size_t i = 1; i < out.size(); ++i) out[i] = char(std::tolower(static_cast<unsigned char>(out[i])));
    return out;
}

// Components of a tree path: separated by '\'; a component starting with '*' runs to the next '*'.
std::vector<std::string> Components(const char* path) {
    std::vector<std::string> out;
    if (!path) return out;
    size_t p = 0;
    const size_t n = std::strlen(path);
    while (p < n) {
        while (p < n && path[p] == '\\') ++p;
        if (p >= n) break;
        size_t end = p;
        if (path[p] == '*') {
            const char* star = std::strchr(path + p + 1, '*');
            end = star ? size_t(star - path) + 1 : n;
        } else {
            while (end < n && path[end] != '\\') ++end;
        }
        out.emplace_back(path + p, end - p);
        p = end;
    }
    return out;
}

std::string JoinRest(std::string base, const std::vector<std::string>& parts, size_t from) {
    for (size_t i = from; i < parts.size(); ++i) {
        // A base that already ends in a slash gets no second one: / and usr give /usr, /mnt and
        // usb give /mnt/usb. With no parts left to add, the base comes back unchanged.
        if (base.empty() || base.back() != '/') base += '/';
        base += parts[i];
    }
    return base;
}

std::string Unstar(const std::string& component) {
    // The length test keeps a lone star from counting as both the opening and the closing one.
    if (component.size() >= 2 && component.front() == '*' && component.back() == '*')
        return component.substr(1, component.size() - 2);
    return component;
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // /mnt/usb gives usb, and / gives an empty string, for which Volumes and AddFavorite put the
    // slash itself.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    // /notes lies in /, and /srv/notes in /srv; a path without a slash has no folder and gives an
    // empty string.
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFolderPath(const std::string& path) {
    // A path that cannot be queried answers with all bits set. This has to be ruled out first,
    // because the directory bit is among them.
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether a folder holds a visible sub-folder; stops at the first.
bool HasSubFolder(const std::string& folder) {
    WIN32_FIND_DATAA fd;
    // The path must not be empty, as its last character is read to avoid a doubled slash.
    HANDLE h = FindFirstFileA((folder + (folder.back() == '/' ? "*" : "/*")).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    do {
        // Hidden and system folders do not count, just as ListFolder leaves them out, so that the
        // children flag agrees with what a listing will show.
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && std::strcmp(fd.cFileName, ".") &&
            std::strcmp(fd.cFileName, "..") && !(fd.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
            found = true;
    } while (!found && FindNextFileA(h, &fd));
    FindClose(h);
    return found;
}

// ---- volumes --------------------------------------------------------------------------------

struct Volume {
    std::string mount;
    // The volume's component in tree paths; RealPath finds the volume by an exact match with it.
    std::string name;
    // The position in the system's drive list. It tells drives apart in DropEffect and orders them
    // in Compare.
    DWORD number;
};

std::vector<Volume> Volumes() {
    std::vector<Volume> out;
    // The first call only asks for the size. The second fills in the strings, each ended by a zero
    // and the last followed by an empty one, at which the loop stops.
    const DWORD need = GetLogicalDriveStringsA(0, nullptr);
    if (!need) return out;
    std::vector<char> buf(need + 2, 0);
    if (!GetLogicalDriveStringsA(DWORD(buf.size()), buf.data())) return out;
    DWORD number = 0;
    for (const char* p = buf.data(); *p; p += std::strlen(p) + 1, ++number) {
        // A volume is named by its label, else by its mount folder.
        char label[260] = {};
        // A failed call is no error here: an empty label leads to the mount folder's name.
        GetVolumeInformationA(p, label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0);
        Volume v{p, label[0] ? std::string(label) : FileNameOf(p), number};
        // A volume mounted at / has no last component, and Components drops empty parts, so it
        // still needs a name.
        if (v.name.empty()) v.name = "/";
        // Two mount folders of the same name: the later one carries its number.
        for (const Volume& o : out)
            if (lstrcmpiA(o.name.c_str(), v.name.c_str()) == 0) v.name += " (" + std::to_string(number) + ")";
        // If the volumes numbered 1 and 3 are both labelled Backup, the second is entered as
        // Backup (3), so that RealPath can tell them apart.
        out.push_back(v);
    }
    return out;
}

// Appends image `index` of `from` to `to` (drawn over magenta, which becomes transparent).
void AppendImage(HIMAGELIST to, HIMAGELIST from, int index) {
    int cx = 16, cy = 16;
    // The bitmap gets the size of the target's images, since an image list takes only images of
    // its own size.
    ImageList_GetIconSize(to, &cx, &cy);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, cx, cy);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bmp);
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
    RECT rc{0, 0, cx, cy};
    FillRect(dc, &rc, magenta);
    DeleteObject(magenta);
    ImageList_Draw(from, index, dc, 0, 0, ILD_NORMAL);
    // The bitmap has to leave the device context before the image list reads it; a bitmap that is
    // still selected cannot be used there.
    SelectObject(dc, old);
    DeleteDC(dc);
    ImageList_AddMasked(to, bmp, RGB(255, 0, 255));
    DeleteObject(bmp);
}

// ---- item records ---------------------------------------------------------------------------

template <class T>
T* NewNode(DWORD kind) {
    // Zeroed, so sizes and times that are not filled in later compare as 0. T must begin with the
    // kind, as nodes travel as ExpNode pointers, and the block must come from the process heap
    // because EXPMSG_FREEITEM returns it there.
    auto* n = static_cast<T*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(T)));
    if (n) n->kind = kind;
    return n;
}

ExpNode* NewPlainNode(DWORD kind) { return NewNode<ExpNode>(kind); }

// A null item, or one whose node could not be allocated, counts as the root kind, which leads to
// an empty path and an empty listing.
DWORD KindOf(const ExpItem* item) { return item && item->node ? item->node->kind : EXPNODE_ROOT; }

std::string DisplayName(const ExpItem* item) {
    char name[520];
    ExpItem_GetName(item, name, sizeof name);
    return name;
}

std::string Column(const ExpItem* item, int n) {
    // Fields count from 0. Some desktop entries carry their columns in the name and have no text,
    // so My Computer, TAB, TAB, System Folder gives System Folder for field 2. A field beyond the
    // last gives an empty string.
    const char* t = ExpItem_Text(item);
    if (!t) {
        t = ExpItem_Name(item);
    }
    for (int i = 0; i < n && t; ++i) {
        t = std::strchr(t, '\t');
        if (t) ++t;
    }
    if (!t) return "";
    const char* end = std::strchr(t, '\t');
    return end ? std::string(t, size_t(end - t)) : std::string(t);
}

std::string DateTimeText(const FILETIME& utc) {
    FILETIME local{};
    SYSTEMTIME st{};
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return "\t";
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
    return text;
}

// Joined into one number so that two times compare in one step. The halves are shifted together
// rather than the struct cast, because a FILETIME need not be aligned like a 64-bit integer.
ULONGLONG Filetime64(const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Sorts the items of a list from `first` on: folders first, then names.
void SortDefault(tKWLIST* list, LONG first) {
    // Entries before first keep their places: ListDesktop appends the desktop folder's files
    // behind the special items, and only that part may be sorted.
    if (!list || list->nItems - first < 2) return;
    auto** items = reinterpret_cast<ExpItem**>(list->pItems);
    std::stable_sort(items + first, items + list->nItems, [](const ExpItem* a, const ExpItem* b) {
        const bool fa = a->flags & FILE_ATTRIBUTE_DIRECTORY, fb = b->flags & FILE_ATTRIBUTE_DIRECTORY;
        if (fa != fb) return fa;
        return ExpCompareNames(DisplayName(a).c_str(), DisplayName(b).c_str()) < 0;
    });
}

// Replaces the item at index by one with the same header and a new name and column text.
HRESULT ReplaceItem(tKWLIST* list, LONG index, const char* name, const char* text) {
    ExpItem* old = ExpItem_At(list, index);
    if (!old) return E_INVALIDARG;
    const size_t nl = std::strlen(name) + 1, tl = text ? std::strlen(text) + 1 : 0;
    const SIZE_T size = std::max<SIZE_T>(offsetof(ExpItem, data) + nl + tl, sizeof(ExpItem));
    auto* item = static_cast<ExpItem*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    if (!item) return E_OUTOFMEMORY;
    item->flags = old->flags;
    item->image = old->image;
    item->selectedImage = old->selectedImage;
    item->node = old->node;
    item->nameLength = WORD(nl);
    item->textLength = WORD(tl);
    std::memcpy(item->data, name, nl);
    if (text) std::memcpy(item->data + nl, text, tl);
    // Has to follow the copies, because Rename passes a name that points into the old block.
    HeapFree(GetProcessHeap(), 0, old);
    reinterpret_cast<void**>(list->pItems)[index] = item;
    return S_OK;
}

// ---- the storage ----------------------------------------------------------------------------

class StorageFS final : public IExpStorage {
public:
    // Copies the texts, so the settings need not outlive the call and may be null; a missing text
    // gets its built-in wording. A path stays empty when the system does not know the folder, and
    // ListDesktop then leaves out My Documents or the desktop's own files.
    StorageFS(ExpStorageCallback callback, ULONG_PTR user, const _initexpstorage* s) : callback_(callback), user_(user) {
        CopyName(desktop_, s ? s->desktopName : nullptr, "Desktop");
        CopyName(documents_, s ? s->documentsName : nullptr, "My Documents");
        CopyName(favoritesName_, s ? s->favoritesName : nullptr, "My Favorites");
        CopyName(entireNetwork_, s ? s->entireNetworkName : nullptr, "Entire Network");
        CopyName(systemFolder_, s ? s->systemFolderText : nullptr, "System Folder");
        for (int i = 0; i < 3; ++i) CopyName(columns_[i], s ? s->columnSets[i] : nullptr, kColumnSets[i]);
        char path[MAX_PATH] = {};
        if (KwWtsGetSpecialFolderPath(nullptr, path, CSIDL_DESKTOP, FALSE)) desktopPath_ = path;
        path[0] = 0;
        if (KwWtsGetSpecialFolderPath(nullptr, path, CSIDL_PERSONAL, FALSE)) documentsPath_ = path;
        MakeImages(s ? s->images : nullptr);
    }
    ~StorageFS() {
        if (images_) ImageList_Destroy(images_);
        if (favorites_) KwList_Destroy(favorites_);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (!IsEqualGUID(iid, IID_IExpStorage)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IExpStorage*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local because the object, and refs_ with it, is gone after the delete.
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT STDMETHODCALLTYPE Message(_EXPMSG* m) override;

private:
    void MakeImages(HIMAGELIST own);
    // Translates an index of the system list into one of images_. Icons present at the start keep
    // their index, and those that came later sit behind the own icons. With systemCount_ at 50,
    // index 49 stays 49 and 50 becomes 50 + EXPICON_COUNT.
    int Shift(int systemIndex) const { return systemIndex >= systemCount_ ? systemIndex + EXPICON_COUNT : systemIndex; }
    int Own(int n) const { return systemCount_ + n; }
    void SyncImages();
    void SystemIcons(const std::string& path, DWORD attributes, bool useAttributes, int* closed, int* open);

    std::string RealPath(DWORD kind, const char* treePath) const;
    HRESULT Enumerate(_EXPMSG* m);
    void ListDesktop(tKWLIST* out);
    void ListVolumes(tKWLIST* out);
    HRESULT ListFolder(const std::string& folder, tKWLIST* out);
    void ListFavorites(tKWLIST* out);
    HRESULT Rename(_EXPMSG* m);
    HRESULT Delete(_EXPMSG* m);
    HRESULT NewFolder(_EXPMSG* m);
    HRESULT Drop(_EXPMSG* m);
    HRESULT DropEffect(_EXPMSG* m);
    bool CanDrop(tKWLIST* files, const ExpItem* target, bool notSelf) const;
    static bool MayBeFavorite(DWORD flags, const ExpNode* node);
    HRESULT AddFavorite(const char* realPath, char* treePathOut);
    HRESULT SetFavorites(_EXPMSG* m);
    HRESULT Shortcuts(_EXPMSG* m);
    HRESULT Icons(_EXPMSG* m);
    HRESULT Compare(_EXPMSG* m);
    std::string LocationText(DWORD kind, const char* treePath) const;

    // Starts at 0, so the creator has to call AddRef before anyone calls Release, which would
    // otherwise step below zero.
    std::atomic<ULONG> refs_{0};
    // Sees each request before the storage's handlers do and may answer it in their place; may be
    // null.
    ExpStorageCallback callback_;
    ULONG_PTR user_;
    char desktop_[kNameChars], documents_[kNameChars], favoritesName_[kNameChars], entireNetwork_[kNameChars],
        systemFolder_[kNameChars], extraName_[kNameChars] = {}, columns_[3][kNameChars];
    const char* myComputer_ = "My Computer";
    const char* network_ = "Network Neighborhood";
    std::string desktopPath_, documentsPath_, extraPath_;
    // Null until a favourite is added or a set is handed in; until then the desktop shows no
    // favourites folder. Kept sorted by name except after a rename.
    tKWLIST* favorites_ = nullptr;
    // The image list: the system's small icons, then the own icons; it grows behind the own
    // icons as the system list grows. Listings on the window's worker sync it too.
    std::mutex imageLock_;
    HIMAGELIST images_ = nullptr;
    // The number of system icons copied at the start and so the index of the first own icon. It
    // must not follow the system list's growth, or item images already handed out would point at
    // other icons.
    int systemCount_ = 0;
    // Indexes of the system list, not of images_; they go through Shift before an item gets them.
    int folderClosed_ = 0, folderOpen_ = 0;
};

void StorageFS::MakeImages(HIMAGELIST own) {
    SHFILEINFOA info{};
    // Only the attributes count here, so no file called folder need exist. The returned list
    // belongs to the system and must not be changed or destroyed, which is why a duplicate is
    // extended.
    auto system = reinterpret_cast<HIMAGELIST>(SHGetFileInfoA("folder", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info,
                                                              SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES));
    // Set before the early returns, so that the folder index is there even without an image list.
    folderClosed_ = folderOpen_ = info.iIcon;
    if (!system) return;
    images_ = ImageList_Duplicate(system);
    if (!images_) return;
    // Taken before an own icon is added, because this count is the border that Shift and Own work
    // with.
    systemCount_ = ImageList_GetImageCount(images_);
    if (own) {
        // The client's list must hold exactly EXPICON_COUNT images in the order of the EXPICON
        // values, because Shift and SyncImages reckon with that number whatever was added here.
        const int n = ImageList_GetImageCount(own);
        for (int i = 0; i < n; ++i) AppendImage(images_, own, i);
    } else {
        // The own icons are drawn from the system's: the folder for the virtual folders, the
        // drives for computers and discs, the file for the rest.
        auto iconOf = [&](const char* name, DWORD attributes) {
            SHFILEINFOA i{};
            SHGetFileInfoA(name, attributes, &i, sizeof i, SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES);
            return i.iIcon;
        };
        const int folder = folderClosed_, file = iconOf("file", FILE_ATTRIBUTE_NORMAL);
        const int from[EXPICON_COUNT] = {folder, folder, folder, folder, folder, folder, folder,
                                         folder, folder, folder, folder, file,   file,   file};
        for (int i = 0; i < EXPICON_COUNT; ++i) AppendImage(images_, system, from[i]);
    }
    // Without a background colour the masked images are drawn transparently.
    ImageList_SetBkColor(images_, CLR_NONE);
}

void StorageFS::SyncImages() {
    std::lock_guard<std::mutex> hold(imageLock_);
    if (!images_) return;
    SHFILEINFOA info{};
    auto system = reinterpret_cast<HIMAGELIST>(SHGetFileInfoA("folder", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info,
                                                              SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES));
    if (!system) return;
    const int now = ImageList_GetImageCount(system);
    // With the own icons taken off, this is how many system icons have been copied so far. With 50
    // at the start and 53 now, 50 to 52 are appended and land where Shift looks for them.
    const int have = ImageList_GetImageCount(images_) - EXPICON_COUNT;
    for (int i = have; i < now; ++i) AppendImage(images_, system, i);
}

void StorageFS::SystemIcons(const std::string& path, DWORD attributes, bool useAttributes, int* closed, int* open) {
    SHFILEINFOA info{};
    // With useAttributes the icon is chosen from name and attributes alone and the file is not
    // touched. Otherwise the path itself is looked up, which can find an icon of the folder's own.
    const UINT flags = SHGFI_SYSICONINDEX | SHGFI_SMALLICON | (useAttributes ? SHGFI_USEFILEATTRIBUTES : 0);
    // A failed lookup gives index 0, which ListDesktop and Icons take as no icon and replace by a
    // default.
    const bool got = SHGetFileInfoA(path.c_str(), attributes, &info, sizeof info, flags) != 0;
    *closed = got ? info.iIcon : 0;
    *open = *closed;
}

// ---- tree paths -----------------------------------------------------------------------------

std::string StorageFS::RealPath(DWORD kind, const char* treePath) const {
    // Part 0 is the desktop's name. Part 1 names a special folder or a desktop entry, and below My
    // Computer and the favourites part 2 names the volume or the shortcut.
    const std::vector<std::string> c = Components(treePath);
    switch (kind) {
        case EXPNODE_ROOT: return "";
        case EXPNODE_DESKTOP:
        case EXPNODE_NETWORK:
        case EXPNODE_ENTIRENETWORK: return treePath ? treePath : "";
        case EXPNODE_MYCOMPUTER: return c.size() > 1 ? c[1] : "";
        // The tree path is not looked at: this kind is the folder itself, while entries inside it
        // are of the file kind and are resolved further down.
        case EXPNODE_MYDOCUMENTS: return documentsPath_;
        case EXPNODE_FAVORITES: return favoritesName_;
        case EXPNODE_EXTRAROOT: return extraPath_;
        case EXPNODE_FAVORITE: return c.size() > 2 ? JoinRest(Unstar(c[2]), c, 3) : "";
        case EXPNODE_DRIVE:
        case EXPNODE_FILE: {
            if (c.size() < 2) return "";
            if (c[1] == myComputer_) {
                if (c.size() < 3) return "";
                // The volumes are read anew for the lookup, so a volume is found where it is
                // mounted now. Desktop\My Computer\Backup\docs with Backup mounted at /mnt/b gives
                // /mnt/b/docs; a name that is no longer there gives an empty path.
                for (const Volume& v : Volumes())
                    if (v.name == c[2]) return JoinRest(v.mount, c, 3);
                return "";
            }
            if (c[1] == kFavoritesComponent) return c.size() > 2 ? JoinRest(Unstar(c[2]), c, 3) : "";
            if (c[1] == documents_) return JoinRest(documentsPath_, c, 2);
            if (extraName_[0] && c[1] == extraName_) return JoinRest(extraPath_, c, 2);
            // No special name matched, so part 1 is itself an entry of the desktop folder and is
            // joined too.
            return JoinRest(desktopPath_, c, 1);
        }
        default: return treePath ? treePath : "";
    }
}

std::string StorageFS::LocationText(DWORD kind, const char* treePath) const {
    const std::string real = RealPath(kind, treePath);
    if (kind == EXPNODE_NETWORK) {
        // RealPath returns the tree path unchanged for this kind. The desktop's name is cut from
        // its front, so Desktop\Network Neighborhood shows as Network Neighborhood.
        const size_t slash = real.find('\\');
        return slash == std::string::npos ? "" : real.substr(slash + 1);
    }
    if (kind == EXPNODE_ENTIRENETWORK) {
        // Two parts are cut here, the desktop and the network folder, which leaves the last name
        // alone.
        size_t slash = real.find('\\');
        if (slash != std::string::npos) slash = real.find('\\', slash + 1);
        return slash == std::string::npos ? "" : real.substr(slash + 1);
    }
    return real;
}

// ---- listings -------------------------------------------------------------------------------

void StorageFS::ListDesktop(tKWLIST* out) {
    char name[256];
    // The columns go into the name itself: the display name ends at the first TAB, and Column
    // falls back to the name when there is no text. The field between the two TABs is the empty
    // size.
    std::snprintf(name, sizeof name, "%s\t\t%s", myComputer_, systemFolder_);
    ExpItem_Append(out, kVirtualFlags, Own(EXPICON_MYCOMPUTER), Own(EXPICON_MYCOMPUTER),
                   NewPlainNode(EXPNODE_MYCOMPUTER), name, nullptr, nullptr);
    if (!documentsPath_.empty()) {
        int closed = 0, open = 0;
        SystemIcons(documentsPath_, FILE_ATTRIBUTE_DIRECTORY, false, &closed, &open);
        // Index 0 means that no icon was found. The replacement is a system index too, so both
        // values can pass through Shift below.
        if (!closed) closed = open = folderClosed_;
        std::snprintf(name, sizeof name, "%s\t\t%s", documents_, systemFolder_);
        ExpItem_Append(out, kVirtualLeafFlags, Shift(closed), Shift(open), NewPlainNode(EXPNODE_MYDOCUMENTS), name,
                       nullptr, nullptr);
    }
    // My Favorites before the extra root.
    if (favorites_) {
        // The starred component is the item's name because RealPath looks for it in tree paths;
        // the client's wording is only shown. The children bit depends on whether a favourite is
        // stored.
        ExpItem_Append(out, favorites_->nItems ? kVirtualFlags : kVirtualLeafFlags, Own(EXPICON_FAVORITE),
                       Own(EXPICON_FAVORITEOPEN), NewPlainNode(EXPNODE_FAVORITES), kFavoritesComponent, favoritesName_,
                       nullptr);
    }
    if (extraName_[0]) {
        std::snprintf(name, sizeof name, "%s\t\t%s", extraName_, systemFolder_);
        ExpItem_Append(out, kVirtualFlags, Own(EXPICON_FAVORITE), Own(EXPICON_FAVORITEOPEN),
                       NewPlainNode(EXPNODE_EXTRAROOT), name, nullptr, nullptr);
    }
    // The desktop folder's own entries; a desktop that cannot be read leaves the special items.
    if (!desktopPath_.empty()) ListFolder(desktopPath_, out);
}

void StorageFS::ListVolumes(tKWLIST* out) {
    for (const Volume& v : Volumes()) {
        const UINT type = GetDriveTypeA(v.mount.c_str());
        const char* typeText = nullptr;
        bool read = true;
        switch (type) {
            case DRIVE_REMOVABLE:
                typeText = "Removable Drive";
                // Size, free space and sub-folders are not looked up for a removable drive, so it
                // is listed with its name and type only.
                read = false;
                break;
            case DRIVE_FIXED: typeText = "Local Disk"; break;
            case DRIVE_REMOTE: typeText = "Network Connection"; break;
            case DRIVE_CDROM: typeText = "CD-ROM Disc"; break;
            case DRIVE_RAMDISK: typeText = "RAM Disk"; break;
            // Other types are not listed, though they have used up a number in Volumes; the
            // numbers of listed drives can therefore have gaps.
            default: continue;
        }
        bool volumeRead = false;
        if (read) {
            char label[260] = {}, fs[64] = {};
            DWORD serial = 0, maxComponent = 0, fsFlags = 0;
            // A file system name has to be there as well: a call that succeeds without one counts
            // as unreadable.
            volumeRead = GetVolumeInformationA(v.mount.c_str(), label, sizeof label, &serial, &maxComponent, &fsFlags,
                                               fs, sizeof fs) && fs[0];
            if (type == DRIVE_FIXED && !volumeRead) continue;  // no readable file system
        }
        DWORD flags = kDriveFlags;
        // Asked only of a volume that could be read; an unreadable disc is listed without the
        // children bit.
        if (volumeRead && HasSubFolder(v.mount)) flags |= EXPITEM_HASCHILDREN;
        int closed = 0, open = 0;
        if (type == DRIVE_CDROM) {
            closed = open = Own(EXPICON_CDROM);
        } else {
            SystemIcons(v.mount, FILE_ATTRIBUTE_DIRECTORY, false, &closed, &open);
            closed = open = Shift(closed);
        }
        auto* node = NewNode<ExpDriveNode>(EXPNODE_DRIVE);
        char text[512];
        ULARGE_INTEGER avail{}, total{}, free{};
        if (volumeRead && GetDiskFreeSpaceExA(v.mount.c_str(), &avail, &total, &free)) {
            char totalText[64] = {}, freeText[64] = {};
            KwGetByteSizeText(LONGLONG(total.QuadPart), totalText);
            KwGetByteSizeText(LONGLONG(free.QuadPart), freeText);
            // Four fields, as in the second column set. CapitalRule touches only the shown name;
            // the item's own name stays as Volumes gave it, because RealPath compares it exactly.
            std::snprintf(text, sizeof text, "%s\t%s\t%s\t%s", CapitalRule(v.name).c_str(), typeText, totalText, freeText);
            if (node) {
                node->total = total.QuadPart;
                node->free = free.QuadPart;
            }
        } else {
            std::snprintf(text, sizeof text, "%s\t%s", v.name.c_str(), typeText);
        }
        // Set outside the branches above, since unreadable drives are sorted and recognised by
        // number too.
        if (node) node->number = v.number;
        // If this temporary list cannot be made, the disc takes the ordinary way below and the
        // client is not asked.
        tKWLIST* one = nullptr;
        if (callback_ && type == DRIVE_CDROM && SUCCEEDED(ExpItemList_Create(&one))) {
            // The client may change the disc's item before it is listed.
            ExpItem_Append(one, flags, closed, open, reinterpret_cast<ExpNode*>(node), v.name.c_str(), text, nullptr);
            _EXPMSG added{};
            added.code = EXPMSG_DRIVEADDED;
            added.list = one;
            added.value = reinterpret_cast<ULONG_PTR>(ExpItem_At(one, 0));
            HRESULT ignored = S_OK;
            // The callback's answer is not used. What counts is what it leaves in the list, whose
            // length is read only after the call.
            callback_(this, &added, user_, &ignored);
            KwList_MoveItemsBetweenHeapLists(out, -1, one, 0, one->nItems);
            KwList_Destroy(one);
            continue;
        }
        ExpItem_Append(out, flags, closed, open, reinterpret_cast<ExpNode*>(node), v.name.c_str(), text, nullptr);
    }
}

HRESULT StorageFS::ListFolder(const std::string& folder, tKWLIST* out) {
    // This failure and the next are positive Win32 codes, which the FAILED macro does not catch;
    // callers have to compare with S_OK.
    if (folder.empty()) return ERROR_PATH_NOT_FOUND;
    WIN32_FIND_DATAA fd;
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    HANDLE h = FindFirstFileA((prefix + "*").c_str(), &fd);
    // No first entry can also mean that the folder exists but is empty or cannot be read. That is
    // an empty listing, not an error.
    if (h == INVALID_HANDLE_VALUE) return IsFolderPath(folder) ? S_OK : HRESULT(ERROR_PATH_NOT_FOUND);
    // The list may already hold items, such as the desktop's special ones; growth and sorting
    // below count from here.
    const LONG first = out->nItems;
    do {
        if (!std::strcmp(fd.cFileName, ".") || !std::strcmp(fd.cFileName, "..")) continue;
        if (fd.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) continue;
        // Asks for more room once, when 64 entries of this folder have been added: with 4 items
        // there before, at 68 items, for 136.
        if (out->nItems >= 64 && out->nItems == first + 64) KwList_GrowAllocated(out, out->nItems * 2);
        const std::string path = prefix + fd.cFileName;
        SHFILEINFOA info{};
        // Fetches the type name from name and attributes alone, without opening the file. Icons
        // are left for EXPMSG_GETICONS, hence the two -1 given to the item below.
        SHGetFileInfoA(path.c_str(), fd.dwFileAttributes, &info, sizeof info,
                       SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES);
        const std::string display = fd.cFileName;
        const std::string when = DateTimeText(fd.ftLastWriteTime);
        auto* node = NewNode<ExpFileNode>(EXPNODE_FILE);
        if (node) node->lastWrite = fd.ftLastWriteTime;
        std::string text;
        // The low 16 bits keep the file attributes, and the EXPITEM flags start right above them.
        DWORD flags = fd.dwFileAttributes & 0xFFFF;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            flags |= EXPITEM_CONTAINER;
            if (HasSubFolder(path)) flags |= EXPITEM_HASCHILDREN;
            // The size field stays empty but must be there, or the type and the time would slip
            // one column to the left.
            text = display + "\t\t" + (info.szTypeName[0] ? info.szTypeName : "File Folder") + "\t" + when;
        } else {
            ULONGLONG size = (ULONGLONG(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
            // Small files count as 1024 bytes. The raised value is stored too, so in a size sort
            // files of 10 and 900 bytes are equal and go by name.
            if (size <= 1024) size = 1024;
            if (node) node->size = size;
            char sizeText[64] = {};
            KwGetByteSizeText(LONGLONG(size), sizeText);
            std::string type = info.szTypeName;
            if (type.empty()) {
                // Used when the system has no type name: a.tar becomes TAR File, while README and
                // a name ending in a dot become plain File.
                const size_t dot = display.find_last_of('.');
                std::string ext = dot == std::string::npos ? "" : display.substr(dot + 1);
                for (char& ch : ext) ch = char(std::toupper(static_cast<unsigned char>(ch)));
                type = ext.empty() ? "File" : ext + " File";
            }
            text = display + "\t" + sizeText + "\t" + type + "\t" + when;
        }
        ExpItem_Append(out, flags, -1, -1, reinterpret_cast<ExpNode*>(node), fd.cFileName, text.c_str(), nullptr);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    SortDefault(out, first);
    return S_OK;
}

void StorageFS::ListFavorites(tKWLIST* out) {
    if (!favorites_) return;
    for (LONG i = 0; i < favorites_->nItems; ++i) {
        const ExpFavorite* f = ExpFavorite_At(favorites_, i);
        if (!f) continue;
        const std::string target = Unstar(ExpFavorite_Path(f));
        // The no-delete and no-rename bits stay off because both requests work on the shortcut and
        // leave its folder alone.
        DWORD flags = EXPITEM_CONTAINER;
        if (HasSubFolder(target)) flags |= EXPITEM_HASCHILDREN;
        // The starred path is the item's name and so its tree-path component, from which RealPath
        // recovers the folder. The shortcut's name is only the shown text.
        ExpItem_Append(out, flags, Own(EXPICON_FAVORITE), Own(EXPICON_FAVORITEOPEN), NewPlainNode(EXPNODE_FAVORITE),
                       ExpFavorite_Path(f), ExpFavorite_Name(f), nullptr);
    }
}

HRESULT StorageFS::Enumerate(_EXPMSG* m) {
    // The list to fill comes in value, while list and index name the parent item. A null list asks
    // for the root, whose single entry is the desktop.
    auto* out = reinterpret_cast<tKWLIST*>(m->value);
    if (!out) return E_POINTER;
    HRESULT hr = S_OK;
    if (!m->list) {
        ExpItem_Append(out, kVirtualFlags, Own(EXPICON_DESKTOP), Own(EXPICON_DESKTOP), NewPlainNode(EXPNODE_DESKTOP),
                       desktop_, nullptr, nullptr);
        SyncImages();
        return S_OK;
    }
    const ExpItem* item = ExpItem_At(m->list, LONG(m->index));
    const DWORD kind = KindOf(item);
    LONG columnSet = 0;
    switch (kind) {
        case EXPNODE_DESKTOP: ListDesktop(out); break;
        case EXPNODE_MYCOMPUTER:
            ListVolumes(out);
            columnSet = 1;
            break;
        case EXPNODE_FAVORITES: ListFavorites(out); break;
        case EXPNODE_MYDOCUMENTS:
        case EXPNODE_EXTRAROOT:
        case EXPNODE_FAVORITE:
        case EXPNODE_DRIVE:
        case EXPNODE_FILE:
            // A file that is no folder has nothing to list and succeeds with an empty result.
            if (kind == EXPNODE_FILE && item && !(item->flags & FILE_ATTRIBUTE_DIRECTORY)) break;
            hr = ListFolder(RealPath(kind, m->text), out);
            break;
        case EXPNODE_NETWORK:
        case EXPNODE_ENTIRENETWORK:
        case EXPNODE_PROVIDER:
        case EXPNODE_DOMAIN:
        case EXPNODE_SERVER:
        case EXPNODE_SHARE: columnSet = 2; break;  // no network on this system
        default: break;
    }
    // Overwrites the index that came in, so a caller that still needs it has to keep a copy. The
    // new value is the one EXPMSG_GETCOLUMNS takes.
    m->index = columnSet;
    // Looking up icons can make the system list grow, and the indexes just handed out must exist
    // in images_ before they are drawn.
    SyncImages();
    return hr;
}

// ---- file operations ------------------------------------------------------------------------

// Runs one shell operation with the focus kept.
int ShellOperation(HWND owner, UINT func, const std::string& from, const char* to, FILEOP_FLAGS flags) {
    // The shell may open windows that take the focus. It is given back afterwards unless the
    // window has been destroyed in the meantime.
    HWND focus = GetFocus();
    SHFILEOPSTRUCTA op{};
    op.hwnd = owner;
    op.wFunc = func;
    // The shell reads paths until it meets an empty one, so the text must end in two zeros:
    // callers put one behind each path, and c_str supplies the last.
    op.pFrom = from.c_str();
    op.pTo = to;
    op.fFlags = flags;
    const int r = SHFileOperationA(&op);
    if (focus && IsWindow(focus)) SetFocus(focus);
    return r;
}

std::string OnePath(const std::string& path) { return path + std::string(1, '\0'); }

HRESULT StorageFS::Rename(_EXPMSG* m) {
    ExpItem* item = ExpItem_At(m->list, LONG(m->index));
    // For a favourite buffer holds the new name alone, for a file the full new path.
    if (!item || !m->buffer) return ERROR_ACCESS_DENIED;
    if (KindOf(item) == EXPNODE_FAVORITE) {
        // A favourite's item and its stored entry are separate records that share only the name,
        // so the entry is looked up by name, ignoring case. This works because names are kept
        // unique, which the first loop guards.
        const std::string oldName = DisplayName(item), newName = m->buffer;
        if (lstrcmpiA(oldName.c_str(), newName.c_str()) == 0) return ERROR_ACCESS_DENIED;
        for (LONG i = 0; favorites_ && i < favorites_->nItems; ++i)
            if (lstrcmpiA(ExpFavorite_Name(ExpFavorite_At(favorites_, i)), newName.c_str()) == 0) {
                KwMsgBox(m->hwnd, MB_OK | MB_ICONWARNING,
                         "Cannot rename '%s' to '%s'. A shortcut with the same name already exists.\n\nPlease use a "
                         "different name.",
                         oldName.c_str(), newName.c_str());
                return ERROR_ALREADY_EXISTS;
            }
        for (LONG i = 0; favorites_ && i < favorites_->nItems; ++i) {
            ExpFavorite* f = ExpFavorite_At(favorites_, i);
            if (lstrcmpiA(ExpFavorite_Name(f), oldName.c_str()) != 0) continue;
            // Rebuilt in its place; the list is not sorted again.
            const std::string path = ExpFavorite_Path(f);
            // The new entry goes to the end, is moved to place i and so pushes the old one to i +
            // 1, where it is deleted. For entry 1 of three, it goes in at 3, moves to 1, and the
            // old one is removed at 2.
            if (FAILED(ExpFavorite_Append(favorites_, path.c_str(), newName.c_str()))) return E_OUTOFMEMORY;
            KwList_MoveRange(favorites_, favorites_->nItems - 1, i, 1);
            KwList_DeleteList(favorites_, i + 1, 1, FALSE);
            break;
        }
        // The name stays the path text; the new name is the column text.
        ReplaceItem(m->list, LONG(m->index), ExpItem_Name(item), newName.c_str());
        return S_OK;
    }
    const std::string oldPath = m->text ? m->text : "";
    std::string newPath = m->buffer;
    // Renames stay in the item's folder; a name that leaves it, or that no file may have, is refused.
    if (oldPath.empty() || FolderOf(newPath) != FolderOf(oldPath) || !PlatformShell_IsValidName(FileNameOf(newPath).c_str()))
        return ERROR_INVALID_NAME;
    const std::string oldName = FileNameOf(oldPath);
    std::string newName = FileNameOf(newPath);
    const size_t oldDot = oldName.find_last_of('.');
    // A file keeps its extension when the new name has no dot: notes.txt renamed to draft becomes
    // draft.txt, while draft.md is taken as it is. Folders are left out, and so are names like
    // .profile, whose only dot is the first character.
    if (newName.find('.') == std::string::npos && oldDot != std::string::npos && oldDot > 0 &&
        !(item->flags & FILE_ATTRIBUTE_DIRECTORY)) {
        newName += oldName.substr(oldDot);
        newPath = FolderOf(oldPath) + "/" + newName;
    }
    const int r = ShellOperation(m->hwnd, FO_RENAME, OnePath(oldPath), newPath.c_str(), 0);
    if (r == int(ERROR_ALREADY_EXISTS)) return ERROR_ALREADY_EXISTS;
    if (r) return ERROR_ACCESS_DENIED;
    // The item follows only after the disk has changed. Its block is replaced, so the pointer item
    // must not be used from here on.
    ExpItem_Rename(m->list, LONG(m->index), newName.c_str());
    return S_OK;
}

HRESULT StorageFS::Delete(_EXPMSG* m) {
    const ExpItem* first = nullptr;
    // A non-negative index names one item; otherwise value holds a list of indexes. The first item
    // alone decides between favourites and files, so a selection should not mix the two.
    if (m->index >= 0) {
        first = ExpItem_At(m->list, LONG(m->index));
    } else if (auto* indexes = reinterpret_cast<tKWLIST*>(m->value); indexes && indexes->nItems) {
        first = ExpItem_At(m->list, LONG(reinterpret_cast<LONG_PTR>(KwList_Word(indexes, 0))));
    }
    if (first && KindOf(first) == EXPNODE_FAVORITE) {
        std::vector<std::string> names;
        if (m->index >= 0) {
            names.push_back(DisplayName(first));
        } else {
            auto* indexes = reinterpret_cast<tKWLIST*>(m->value);
            for (LONG i = 0; i < indexes->nItems; ++i)
                if (const ExpItem* e = ExpItem_At(m->list, LONG(reinterpret_cast<LONG_PTR>(KwList_Word(indexes, i)))))
                    names.push_back(DisplayName(e));
        }
        // The second button, No, is the default, so pressing Enter removes nothing.
        const UINT box = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
        const int answer = names.size() == 1
                               ? KwMsgBox(m->hwnd, box, "Are you sure you want to remove the shortcut '%s' from '%s'?",
                                          names[0].c_str(), favoritesName_)
                               : KwMsgBox(m->hwnd, box, "Are you sure you want to remove %u shortcut items from '%s'?",
                                          unsigned(names.size()), favoritesName_);
        if (answer != IDYES) return ERROR_OPERATION_ABORTED;
        for (const std::string& name : names)
            for (LONG i = 0; favorites_ && i < favorites_->nItems; ++i)
                if (lstrcmpiA(ExpFavorite_Name(ExpFavorite_At(favorites_, i)), name.c_str()) == 0) {
                    // Only the shortcut goes, and its folder stays on disk. The search ends here
                    // because the entries behind it have moved up and the name occurs once.
                    KwList_DeleteList(favorites_, i, 1, FALSE);
                    break;
                }
        return S_OK;
    }
    std::vector<std::string> paths;
    // text is a run of zero-ended paths, closed by an empty one.
    for (const char* p = m->text; p && *p; p += std::strlen(p) + 1) paths.emplace_back(p);
    if (paths.empty()) return ERROR_OPERATION_ABORTED;
    // Option 1 means that the question is not to be asked here; the shell does not ask either,
    // because of FOF_NOCONFIRMATION below.
    if (m->option != 1) {
        const int answer =
            paths.size() == 1
                ? KwMsgBox(m->hwnd, MB_YESNO | MB_ICONQUESTION, "Are you sure you want to move '%s' to the Trash?",
                           FileNameOf(paths[0]).c_str())
                : KwMsgBox(m->hwnd, MB_YESNO | MB_ICONQUESTION,
                           "Are you sure you want to move these %u items to the Trash?", unsigned(paths.size()));
        if (answer != IDYES) return ERROR_OPERATION_ABORTED;
    }
    std::string list;
    for (const std::string& p : paths) list += p + '\0';
    // The return value is not used, since the disk is asked about each path afterwards.
    // FOF_ALLOWUNDO is what makes this a move to the trash.
    ShellOperation(m->hwnd, FO_DELETE, list, nullptr, FOF_ALLOWUNDO | FOF_NOCONFIRMATION);
    size_t gone = 0;
    for (const std::string& p : paths)
        if (GetFileAttributesA(p.c_str()) == INVALID_FILE_ATTRIBUTES) ++gone;
    // Each path's fate: all gone, none gone, or some (the window then hears of the failure too,
    // so that its client reopens what stayed).
    if (gone == paths.size()) return S_OK;
    // Of three paths with two gone the answer is 299, and with none gone it is the abort code.
    // Both are positive, so the FAILED macro does not see them.
    return gone ? HRESULT(kExpDeletePartial) : HRESULT(ERROR_OPERATION_ABORTED);
}

HRESULT StorageFS::NewFolder(_EXPMSG* m) {
    if (!m->text || !m->list) return E_POINTER;
    const std::string folder = m->text;
    const std::string base = "New Folder";
    std::string name = base, path = folder + "/" + name;
    // Tries New Folder, New Folder (1), New Folder (2) and so on. A path whose attributes cannot
    // be read counts as free, and CreateDirectoryA then decides.
    for (unsigned n = 1; GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; ++n) {
        name = base + " (" + std::to_string(n) + ")";
        path = folder + "/" + name;
    }
    if (!CreateDirectoryA(path.c_str(), nullptr)) return 82;
    auto* node = NewNode<ExpFileNode>(EXPNODE_FILE);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // The time is read back so that the new item sorts by date like a listed one; if that fails it
    // stays 0.
    if (node && GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) node->lastWrite = data.ftLastWriteTime;
    // The children bit stays off because the folder is new and empty. The icon is set at once, so
    // the item need not wait for EXPMSG_GETICONS.
    return ExpItem_Append(m->list, EXPITEM_CONTAINER | FILE_ATTRIBUTE_DIRECTORY, Shift(folderClosed_), Shift(folderOpen_),
                          reinterpret_cast<ExpNode*>(node), name.c_str(), name.c_str(), nullptr);
}

HRESULT StorageFS::Drop(_EXPMSG* m) {
    // value is a node here, not an item, and buffer brings the target folder's real path.
    const auto* target = reinterpret_cast<const ExpNode*>(m->value);
    if (!target || !m->list) return S_OK;
    switch (target->kind) {
        case EXPNODE_MYDOCUMENTS:
        case EXPNODE_DRIVE:
        case EXPNODE_FILE:
        case EXPNODE_EXTRAROOT:
        case EXPNODE_FAVORITE: {
            if (!m->buffer || !m->buffer[0]) return S_OK;
            const std::string to = m->buffer;
            std::string list;
            for (LONG i = 0; i < m->list->nItems; ++i) {
                const ExpFileRecord* r = ExpFileList_At(m->list, i);
                if (!r || !r->path[0]) continue;
                const std::string path = r->path;
                // A folder is compared by its own path, a file by the folder it lies in. Moving
                // /a/x.txt to /a, or the folder /a/b to /a/b, is therefore skipped. Copies are not
                // skipped, and the shell gives them a new name on a collision.
                const std::string folder = GetFileAttributesA(path.c_str()) == FILE_ATTRIBUTE_DIRECTORY ? path : FolderOf(path);
                if (m->code == EXPMSG_DROPMOVE && lstrcmpiA(folder.c_str(), to.c_str()) == 0) continue;
                list += path + '\0';
            }
            // When nothing remains to be moved the request has succeeded, and the shell is not
            // called with an empty list.
            if (list.empty()) return S_OK;
            const UINT func = m->code == EXPMSG_DROPCOPY ? FO_COPY : FO_MOVE;
            const FILEOP_FLAGS flags = FOF_RENAMEONCOLLISION | (func == FO_COPY ? FOF_SIMPLEPROGRESS : 0);
            return ShellOperation(m->hwnd, func, list, to.c_str(), flags) ? E_FAIL : S_OK;
        }
        case EXPNODE_FAVORITES:
            for (LONG i = 0; i < m->list->nItems; ++i) {
                const ExpFileRecord* r = ExpFileList_At(m->list, i);
                if (!r || !r->node || !MayBeFavorite(r->itemFlags, r->node)) continue;
                // The first failure ends the loop; favourites added before it stay.
                const HRESULT hr = AddFavorite(r->path, nullptr);
                if (hr != S_OK) return hr;
            }
            return S_OK;
        default: return S_OK;
    }
}

bool StorageFS::CanDrop(tKWLIST* files, const ExpItem* target, bool notSelf) const {
    if (!files || !target || !target->node || !(target->flags & EXPITEM_CONTAINER)) return false;
    switch (target->node->kind) {
        case EXPNODE_DESKTOP:
        case EXPNODE_MYDOCUMENTS:
        case EXPNODE_FAVORITES:
        case EXPNODE_FAVORITE:
        case EXPNODE_DRIVE:
        case EXPNODE_FILE:
        case EXPNODE_EXTRAROOT: break;
        default: return false;
    }
    // Self is recognised by the node pointer, not by path, so it takes a record that carries the
    // target's very node.
    if (notSelf)
        for (LONG i = 0; i < files->nItems; ++i)
            if (const ExpFileRecord* r = ExpFileList_At(files, i); r && r->node == target->node) return false;
    return true;
}

HRESULT StorageFS::DropEffect(_EXPMSG* m) {
    auto* word = reinterpret_cast<DWORD*>(m->value);
    if (!word) return E_POINTER;
    const auto* target = reinterpret_cast<const ExpItem*>(m->index);
    *word &= ~DWORD(0x104);
    // The two answer bits have just been cleared, so nothing is left from an earlier position of
    // the drag. Further down 0x104 marks a copy and 0x100 alone a move.
    const bool shift = *word & 0x40, ctrl = *word & 0x80;
    const bool can = CanDrop(m->list, target, false);
    if (shift && ctrl) {
        *word |= 0x104;
    } else if (shift) {
        if ((*word & 0x600) == 0x600)
            *word |= can ? 0x100 : 0x104;
        else if (can)
            *word |= 0x100;
    } else if (ctrl) {
        *word |= 0x104;
    } else if (can) {
        // Without a key a drop moves on the same volume and copies onto another one; the
        // target's volume is known here for drives only.
        bool otherVolume = false;
        const ExpFileRecord* r = ExpFileList_At(m->list, 0);
        // target and its node are known to be set here because can is true. The first file stands
        // for the whole drag.
        if (r && target->node->kind == EXPNODE_DRIVE) {
            char from[MAX_PATH] = {};
            GetVolumePathNameA(r->path, from, sizeof from);
            for (const Volume& v : Volumes())
                if (v.number == reinterpret_cast<const ExpDriveNode*>(target->node)->number) otherVolume = v.mount != from;
        }
        // On the same volume the stricter test applies, so an item held over itself gets neither
        // bit.
        if (otherVolume)
            *word |= 0x104;
        else if (CanDrop(m->list, target, true))
            *word |= 0x100;
    }
    return S_OK;
}

bool StorageFS::MayBeFavorite(DWORD flags, const ExpNode* node) {
    if (!node) return false;
    // Servers and shares qualify by kind alone. A file-system item also needs the directory bit,
    // and drives do not qualify.
    if (node->kind == EXPNODE_SERVER || node->kind == EXPNODE_SHARE) return true;
    return (flags & FILE_ATTRIBUTE_DIRECTORY) && node->kind == EXPNODE_FILE;
}

HRESULT StorageFS::AddFavorite(const char* realPath, char* treePathOut) {
    if (!realPath || !realPath[0]) return E_FAIL;
    // The list is made with the first favourite, so a storage without one carries none.
    if (!favorites_ && FAILED(ExpFavoriteList_Create(&favorites_))) return E_OUTOFMEMORY;
    std::string target = realPath;
    if (const size_t tab = target.find('\t'); tab != std::string::npos) target.resize(tab);
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    const std::string pathText = "*" + target + "*";
    // The root has no last component and is named by its path.
    const std::string base = CapitalRule(FileNameOf(target).empty() ? target : FileNameOf(target));
    std::string name = base;
    auto taken = [&](const std::string& n) {
        for (LONG i = 0; i < favorites_->nItems; ++i)
            if (lstrcmpiA(ExpFavorite_Name(ExpFavorite_At(favorites_, i)), n.c_str()) == 0) return true;
        return false;
    };
    // Names have to be unique because renaming and deleting find a favourite by name: a second
    // Data becomes Data (1), a third Data (2).
    for (unsigned n = 1; taken(name); ++n) name = base + " (" + std::to_string(n) + ")";
    const HRESULT hr = ExpFavorite_Append(favorites_, pathText.c_str(), name.c_str());
    if (FAILED(hr)) return hr;
    // Sorting rearranges only the pointers in the list; the blocks stay where they are.
    auto** items = reinterpret_cast<ExpFavorite**>(favorites_->pItems);
    std::stable_sort(items, items + favorites_->nItems, [](const ExpFavorite* a, const ExpFavorite* b) {
        return ExpCompareNames(ExpFavorite_Name(a), ExpFavorite_Name(b)) < 0;
    });
    // Answers with the tree path of the favourites folder, not of the new entry. The buffer must
    // hold 260 bytes.
    if (treePathOut) std::snprintf(treePathOut, 260, "%s\\%s", desktop_, kFavoritesComponent);
    return S_OK;
}

HRESULT StorageFS::SetFavorites(_EXPMSG* m) {
    // Built aside and swapped in at the end, so the present favourites remain if the new list
    // cannot be created. A null input list gives an empty set.
    tKWLIST* fresh = nullptr;
    if (FAILED(ExpFavoriteList_Create(&fresh))) return E_OUTOFMEMORY;
    for (LONG i = 0; m->list && i < m->list->nItems; ++i) {
        const ExpFavorite* f = ExpFavorite_At(m->list, i);
        if (!f) continue;
        const std::string target = Unstar(ExpFavorite_Path(f));
        // Local folders must still exist; the user may keep one that does not.
        if (!target.empty() && target[0] == '/' && !IsFolderPath(target) &&
            KwMsgBox(m->hwnd, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2,
                     "Shortcut folder '%s' no longer exists.\n\nDo you still want to keep it in 'My Favorites'?",
                     target.c_str()) != IDYES)
            continue;
        // Targets that do not begin with a slash arrive here without a question, since their
        // existence is not checked.
        ExpFavorite_Append(fresh, ExpFavorite_Path(f), ExpFavorite_Name(f));
    }
    auto** items = reinterpret_cast<ExpFavorite**>(fresh->pItems);
    std::stable_sort(items, items + fresh->nItems, [](const ExpFavorite* a, const ExpFavorite* b) {
        return ExpCompareNames(ExpFavorite_Name(a), ExpFavorite_Name(b)) < 0;
    });
    if (favorites_) KwList_Destroy(favorites_);
    favorites_ = fresh;
    return S_OK;
}

HRESULT StorageFS::Shortcuts(_EXPMSG* m) {
    const auto* target = reinterpret_cast<const ExpNode*>(m->value);
    // Only file-system items take shortcuts; buffer brings the real path of the folder they are
    // written to.
    if (!target || target->kind != EXPNODE_FILE || !m->buffer || !m->list) return S_OK;
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link))) ||
        !link)
        return S_OK;
    for (LONG i = 0; i < m->list->nItems; ++i) {
        const ExpFileRecord* r = ExpFileList_At(m->list, i);
        if (!r || !r->path[0]) continue;
        const std::string description = "Shortcut to " + FileNameOf(r->path);
        const std::string file = std::string(m->buffer) + "/" + description + ".lnk";
        // One link object serves all files, so path and description are both set anew for each.
        link->SetPath(r->path);
        link->SetDescription(description.c_str());
        IPersistFile* persist = nullptr;
        if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) || !persist) break;
        // IPersistFile takes 16-bit characters. char16_t has that width everywhere, whereas
        // wchar_t is wider on some platforms.
        char16_t wide[MAX_PATH] = {};
        MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, reinterpret_cast<LPWSTR>(wide), MAX_PATH);
        const HRESULT hr = persist->Save(reinterpret_cast<LPCWSTR>(wide), TRUE);
        persist->Release();
        // A failed save ends the run. Links written before it stay, and the request still answers
        // S_OK.
        if (FAILED(hr)) break;
    }
    link->Release();
    return S_OK;
}

HRESULT StorageFS::Icons(_EXPMSG* m) {
    ExpItem* item = ExpItem_At(m->list, LONG(m->index));
    if (!item) return E_INVALIDARG;
    const DWORD kind = KindOf(item);
    // The virtual folders and the favourites got their icons when they were listed.
    if (kind != EXPNODE_DRIVE && kind != EXPNODE_FILE) return S_OK;
    // The window passes the item's tree path in `text` or, for list items, its folder's.
    const std::string real = RealPath(kind, m->text ? m->text : m->buffer);
    int closed = 0, open = 0;
    const bool container = item->flags & EXPITEM_CONTAINER;
    SystemIcons(real.empty() ? ExpItem_Name(item) : real, container ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL,
                true, &closed, &open);
    if (container) {
        // Index 0 counts as not found. The default is put in before Shift, because it is a system
        // index as well.
        item->image = Shift(closed ? closed : folderClosed_);
        item->selectedImage = Shift(open ? open : folderOpen_);
    } else {
        item->image = item->selectedImage = closed ? Shift(closed) : Own(EXPICON_FILE);
    }
    SyncImages();
    return S_OK;
}

HRESULT StorageFS::Compare(_EXPMSG* m) {
    const auto* a = reinterpret_cast<const ExpItem*>(m->text);
    const auto* b = reinterpret_cast<const ExpItem*>(m->buffer);
    // The two items travel in text and buffer. value brings the column, counted from 1 and
    // negative for descending order, and takes the result back: -2 sorts by size from large to
    // small.
    const LONG column = LONG(m->value);
    if (!a || !b) {
        m->value = 0;
        return S_OK;
    }
    const int sign = column < 0 ? -1 : 1;
    const LONG col = column < 0 ? -column : column;
    int r = 0;
    switch (KindOf(a)) {
        case EXPNODE_DESKTOP:
        case EXPNODE_MYCOMPUTER:
        case EXPNODE_MYDOCUMENTS:
        case EXPNODE_NETWORK:
        case EXPNODE_FAVORITES:
        case EXPNODE_FAVORITE:
        case EXPNODE_FILE:
        case EXPNODE_EXTRAROOT: {
            const bool fa = a->flags & FILE_ATTRIBUTE_DIRECTORY, fb = b->flags & FILE_ATTRIBUTE_DIRECTORY;
            if (fa != fb) {
                // The sign is applied here because the break skips the one below. Folders come
                // first in ascending order and last in descending order.
                r = (fa ? -1 : 1) * sign;
                break;
            }
            const int byName = ExpCompareNames(DisplayName(a).c_str(), DisplayName(b).c_str());
            const auto* na = KindOf(a) == EXPNODE_FILE ? reinterpret_cast<const ExpFileNode*>(a->node) : nullptr;
            const auto* nb = KindOf(b) == EXPNODE_FILE ? reinterpret_cast<const ExpFileNode*>(b->node) : nullptr;
            switch (col) {
                case 1: r = byName; break;
                case 2:
                    // Sizes count only when both items have a file node and differ; otherwise the
                    // name decides, as it does between two folders, whose size is 0.
                    r = (na && nb && na->size != nb->size) ? (na->size < nb->size ? -1 : 1) : byName;
                    break;
                case 3: {
                    // Compare numbers the columns from 1 but Column counts fields from 0, so the
                    // third column, the type, is field 2.
                    const int t = ExpCompareNames(Column(a, 2).c_str(), Column(b, 2).c_str());
                    r = t ? t : byName;
                    break;
                }
                case 4: {
                    // An item without a file node has time 0 and so comes before dated ones in
                    // ascending order.
                    const ULONGLONG ta = na ? Filetime64(na->lastWrite) : 0, tb = nb ? Filetime64(nb->lastWrite) : 0;
                    r = ta != tb ? (ta < tb ? -1 : 1) : byName;
                    break;
                }
                default: r = 0; break;
            }
            r *= sign;
            break;
        }
        case EXPNODE_DRIVE: {
            const auto* da = reinterpret_cast<const ExpDriveNode*>(a->node);
            const auto* db = KindOf(b) == EXPNODE_DRIVE ? reinterpret_cast<const ExpDriveNode*>(b->node) : nullptr;
            // Drives fall back on their number instead of their name, so drive 1 stands before
            // drive 3 whatever they are called.
            const int base = db ? int(da->number) - int(db->number) : 0;
            // A tie returns base without the sign, so drives of equal size keep the same order in
            // both directions.
            auto cmp64 = [&](LONGLONG x, LONGLONG y) { return x == y ? base : (x < y ? -sign : sign); };
            switch (col) {
                case 1: r = base * sign; break;
                case 2: {
                    const int t = ExpCompareNames(Column(a, 1).c_str(), Column(b, 1).c_str());
                    r = t ? t * sign : base;
                    break;
                }
                case 3: r = db ? cmp64(LONGLONG(da->total), LONGLONG(db->total)) : base; break;
                case 4: r = db ? cmp64(LONGLONG(da->free), LONGLONG(db->free)) : base; break;
                default: r = base; break;
            }
            break;
        }
        default: r = 0; break;
    }
    // Widened as a signed value first, so that -1 is still -1 when the caller reads the word back
    // as signed.
    m->value = ULONG_PTR(LONG_PTR(r));
    return S_OK;
}

HRESULT StorageFS::Message(_EXPMSG* m) {
    if (!m) return E_POINTER;
    if (callback_) {
        HRESULT result = S_OK;
        // A nonzero return means that the client has answered, and result is the reply. Otherwise
        // the handlers work on the same record, including whatever the client changed in it.
        if (callback_(this, m, user_, &result)) return result;
    }
    switch (m->code) {
        case EXPMSG_QUERY_LOCATIONBAR:
            m->value = 1;
            return S_OK;
        case EXPMSG_ENUMERATE: return Enumerate(m);
        case EXPMSG_GETPATH: {
            if (!m->buffer) return E_POINTER;
            // Without a list, or with an index outside it, the path is empty. The buffer must hold
            // 260 bytes.
            const std::string real = m->list ? RealPath(KindOf(ExpItem_At(m->list, LONG(m->index))), m->text) : "";
            std::snprintf(m->buffer, 260, "%s", real.c_str());
            return S_OK;
        }
        case EXPMSG_GETIMAGELIST:
            // The image list stays the storage's, whose destructor destroys it, so the caller must
            // not. index tells where the own icons begin.
            if (m->value) *reinterpret_cast<HIMAGELIST*>(m->value) = images_;
            m->index = systemCount_;
            return S_OK;
        case EXPMSG_FREEITEM:
            if (ExpItem* e = ExpItem_At(m->list, LONG(m->index)); e && e->node) {
                HeapFree(GetProcessHeap(), 0, e->node);
                // Cleared so that a repeated request for the same item does not free the node
                // twice.
                e->node = nullptr;
            }
            return S_OK;
        case EXPMSG_RENAME: return Rename(m);
        case EXPMSG_DELETE: return Delete(m);
        case EXPMSG_NEWFOLDER: return NewFolder(m);
        case EXPMSG_DROPCOPY:
        case EXPMSG_DROPMOVE: return Drop(m);
        case EXPMSG_QUERY_DROPRULE:
            m->value = 0;
            return S_OK;
        case EXPMSG_QUERY_STORAGEDROP:
            m->value = 1;
            return S_OK;
        case EXPMSG_DROPEFFECT: return DropEffect(m);
        case EXPMSG_GETCOLUMNS:
            // Points buffer at the storage's own array, which lasts only as long as the storage.
            // Another index leaves buffer as it was.
            if (m->index >= 0 && m->index <= 2) m->buffer = columns_[m->index];
            return S_OK;
        case EXPMSG_COMPARE: return Compare(m);
        case EXPMSG_CANDROP:
        case EXPMSG_CANDROPNOTSELF:
            m->value = CanDrop(m->list, reinterpret_cast<const ExpItem*>(m->index), m->code == EXPMSG_CANDROPNOTSELF);
            return S_OK;
        case EXPMSG_ADDFAVORITE: {
            const ExpItem* e = ExpItem_At(m->list, LONG(m->index));
            if (!e || !e->node) return E_FAIL;
            // An item that cannot be a favourite is passed over: nothing is added and the answer
            // is S_OK.
            if (!MayBeFavorite(e->flags, e->node)) return S_OK;
            return AddFavorite(m->text, m->buffer);
        }
        case EXPMSG_MAKESHORTCUTS: return Shortcuts(m);
        case EXPMSG_SETEXTRAROOT:
            // An empty name switches the extra root off, both in ListDesktop and in RealPath.
            CopyName(extraName_, m->text, "");
            extraPath_ = m->buffer ? m->buffer : "";
            return S_OK;
        case EXPMSG_GETFAVORITES:
            for (LONG i = 0; favorites_ && m->list && i < favorites_->nItems; ++i) {
                const ExpFavorite* f = ExpFavorite_At(favorites_, i);
                // Appends copies, so the caller's list stays valid when the favourites change
                // later.
                ExpFavorite_Append(m->list, ExpFavorite_Path(f), ExpFavorite_Name(f));
            }
            return S_OK;
        case EXPMSG_SETFAVORITES: return SetFavorites(m);
        case EXPMSG_PATH_MYCOMPUTER:
            if (m->buffer) std::snprintf(m->buffer, 260, "%s\\%s", desktop_, myComputer_);
            return S_OK;
        case EXPMSG_PATH_NETWORK:
            if (m->buffer) std::snprintf(m->buffer, 260, "%s\\%s", desktop_, network_);
            return S_OK;
        case EXPMSG_PATH_ENTIRENETWORK:
            if (m->buffer) std::snprintf(m->buffer, 260, "%s\\%s\\%s", desktop_, network_, entireNetwork_);
            return S_OK;
        case EXPMSG_FINDSERVER:
            if (m->buffer) m->buffer[0] = 0;  // no network here
            return S_OK;
        case EXPMSG_GETLOCATIONTEXT:
            if (m->buffer) {
                const std::string text = LocationText(KindOf(ExpItem_At(m->list, LONG(m->index))), m->text);
                std::snprintf(m->buffer, 260, "%s", text.c_str());
            }
            return S_OK;
        case EXPMSG_CANFAVORITE: {
            const ExpItem* e = m->list ? ExpItem_At(m->list, LONG(m->index)) : nullptr;
            m->value = e && MayBeFavorite(e->flags, e->node);
            return S_OK;
        }
        case EXPMSG_CANFAVORITEFLAGS:
            // value comes in as the node and is left standing as a yes; only a no changes it, to
            // 0.
            if (!MayBeFavorite(DWORD(m->index), reinterpret_cast<const ExpNode*>(m->value))) m->value = 0;
            return S_OK;
        case EXPMSG_GETICONS: return Icons(m);
        case EXPMSG_PREVIEW_ENDED:
        case EXPMSG_SET_AUTOPREVIEW:
        case EXPMSG_STOP_PREVIEW:
        case EXPMSG_START_PREVIEW: return ExpPreview_Relay(m);
        default: return E_NOTIMPL;
    }
}

}  // namespace

IExpStorage* GetCExpStorageFS(ExpStorageCallback callback, ULONG_PTR user, const _initexpstorage* settings) {
    // Gives null when memory is short instead of throwing, so the caller has to test the result.
    return new (std::nothrow) StorageFS(callback, user, settings);
}

HRESULT ExpFavoriteList_Create(tKWLIST** list) {
    return KwList_CreateExZ(list, sizeof(void*), 8, 16, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
}

HRESULT ExpFavorite_Append(tKWLIST* list, const char* pathText, const char* name) {
    if (!list || !pathText || !name) return E_INVALIDARG;
    // Capped as in ExpItem_Append, so that the length with its zero still fits a WORD.
    const size_t pl = std::min<size_t>(std::strlen(pathText), 0xFFFE) + 1;
    const size_t nl = std::min<size_t>(std::strlen(name), 0xFFFE) + 1;
    // Room for the path, the name and their zeros, plus one more zero at the end. The memset below
    // supplies all three, so only the characters are copied.
    const SIZE_T size = std::max<SIZE_T>(offsetof(ExpFavorite, data) + pl + nl + 1, sizeof(ExpFavorite));
    void* p = nullptr;
    HRESULT hr = KwList_AllocItem(list, size, &p);
    if (FAILED(hr)) return hr;
    auto* f = static_cast<ExpFavorite*>(p);
    std::memset(f, 0, size);
    f->pathLength = WORD(pl);
    f->nameLength = WORD(nl);
    std::memcpy(f->data, pathText, pl - 1);
    std::memcpy(f->data + pl, name, nl - 1);
    hr = KwList_InsertList(list, -1, nullptr, -1);
    if (FAILED(hr)) KwList_DeleteList(list, -1, -1, FALSE);
    return hr;
}

ExpFavorite* ExpFavorite_At(tKWLIST* list, LONG index) {
    if (!list || index < 0 || index >= list->nItems) return nullptr;
    // A favourites list has no header, so unlike in ExpItem_At entry 0 is an ordinary one.
    return static_cast<ExpFavorite*>(KwList_Word(list, index));
}

const char* ExpFavorite_Path(const ExpFavorite* f) { return f ? f->data : ""; }
// pathLength counts the path's zero, so the name starts right behind it.
const char* ExpFavorite_Name(const ExpFavorite* f) { return f ? f->data + f->pathLength : ""; }
DWORD ExpFavorite_Size(const ExpFavorite* f) { return f ? DWORD(f->pathLength) + f->nameLength + 5 : 0; }

int ExpCompareNames(const char* a, const char* b) {
    // A null sorts before any string, and two nulls are equal.
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    int tie = 0;
    for (; *x && *y; ++x, ++y) {
        const int lx = std::tolower(*x), ly = std::tolower(*y);
        if (lx != ly) return lx < ly ? -1 : 1;
        // Same letter in another case: small letters first, decided only when all else is equal.
        if (!tie && *x != *y) tie = std::islower(*x) ? -1 : 1;
    }
    // One name is the beginning of the other. The shorter comes first whatever the case of its
    // letters, so a stands before AB.
    if (*x || *y) return *x ? 1 : -1;
    // The names differ at most in case: abc comes before Abc, and 0 is left for identical ones.
    return tie;
}
