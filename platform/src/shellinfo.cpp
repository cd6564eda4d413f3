// The shell's file information: the system image list of small icons (drawn here once, one
// picture per kind of item), display names and type names. Kinds come from stat and the mount
// table for volumes, and from the extension for files.
// Load: a few dozen calls per dialog; the list is built once under a lock.
#include "platform/shellinfo.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/gdi.h"

namespace {

// Classifies a path as a kind of item and reports that kind as an icon index, a type name and a
// display name. SHGetFileInfoA makes the decision from the caller's attributes or from the disk,
// then asks VolumeTypeName or FileIcon for the picture. The enum values double as positions in the
// image list, so SmallList must add the pictures in enum order, drawing each on a fresh Canvas.
// The finished list sits in g_small, which is read and written under g_listLock and is needed only
// for SHGFI_SYSICONINDEX.
enum Icon {
    kIconFile,
    kIconFolder,
    kIconFixed,
    kIconRemovable,
    kIconCdrom,
    kIconRemote,
    kIconRamDisk,
    kIconAudio,
    kIconMidi,
    kIconVideo,
    kIconCount
};

constexpr int kSide = 16;
// Pixels left in this colour become transparent when the picture is added, so no drawing may use
// it as a visible colour.
constexpr uint32_t kKey = 0xFF00FF;  // transparent

std::mutex g_listLock;
HIMAGELIST g_small = nullptr;

// Pixels are stored row by row. Rectangles include x0 and y0 but exclude x1 and y1, and nothing is
// clipped, so coordinates must stay within 0 to kSide.
struct Canvas {
    uint32_t px[kSide * kSide];
    Canvas() {
        for (uint32_t& p : px) p = kKey;
    }
    void Fill(int x0, int y0, int x1, int y1, uint32_t c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) px[y * kSide + x] = c;
    }
    // Paints the whole rectangle in the edge colour, then covers all but a one-pixel border with
    // the fill.
    void Frame(int x0, int y0, int x1, int y1, uint32_t fill, uint32_t edge) {
        Fill(x0, y0, x1, y1, edge);
        Fill(x0 + 1, y0 + 1, x1 - 1, y1 - 1, fill);
    }
};

// A page with a folded corner, the base of the file pictures.
void Page(Canvas& c) {
    c.Frame(3, 1, 13, 15, 0xFFFFFF, 0x404040);
    // The corner has to be cleared before the fold is drawn, because the fold's lines (row 3 and
    // column 10) lie inside the cleared square.
    c.Fill(10, 1, 13, 4, kKey);
    c.Fill(10, 3, 13, 4, 0x404040);
    c.Fill(10, 1, 11, 4, 0x404040);
}

void Drive(Canvas& c, uint32_t body) {
    c.Frame(1, 5, 15, 12, body, 0x303030);
    c.Fill(11, 9, 13, 10, 0x00C000);
}

void Draw(Canvas& c, int icon) {
    switch (icon) {
        case kIconFolder:
            c.Frame(1, 3, 7, 6, 0xE0B000, 0x806000);
            // Painted after the tab so that the body's top edge, in row 5, replaces the bottom
            // edge of the tab.
            c.Frame(1, 5, 15, 14, 0xF8D040, 0x806000);
            break;
        case kIconFixed: Drive(c, 0xC0C0C0); break;
        case kIconRemovable: Drive(c, 0x90B0E0); break;
        case kIconRamDisk:
            Drive(c, 0xA0D0A0);
            // Puts pins at x = 2, 5, 8 and 11, directly below the drive body, whose last row is
            // 11.
            for (int x = 2; x < 14; x += 3) c.Fill(x, 12, x + 1, 14, 0x303030);
            break;
        case kIconRemote:
            Drive(c, 0xC0C0C0);
            c.Fill(7, 12, 9, 15, 0x303030);
            c.Fill(2, 14, 14, 15, 0x303030);
            break;
        case kIconCdrom:
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) {
                    // Distances are doubled so that the centre at 7.5 stays an integer. The limit
                    // 196 is 14 squared, a radius of 7 pixels, and 16 gives a hub of radius 2.
                    // Pixel (7, 7) has d = 2 and is white, (1, 7) has d = 170 and falls in the
                    // dark rim, and corner (0, 0) has d = 450 and stays transparent.
                    const int dx = 2 * x - 15, dy = 2 * y - 15, d = dx * dx + dy * dy;
                    if (d <= 196) c.px[y * kSide + x] = d <= 16 ? 0xFFFFFF : d >= 160 ? 0x606060 : 0xD0D8E8;
                }
            break;
        case kIconAudio:
            Page(c);
            for (int i = 0; i < 5; ++i) {
                // Gives bar heights of 3, 7, 5, 7 and 7, all standing on row 11.
                const int h = (i % 2) ? 7 : 3 + i;
                c.Fill(5 + i * 1 + i, 12 - h, 6 + i * 1 + i, 12, 0x2050C0);
            }
            break;
        case kIconMidi:
            Page(c);
            c.Fill(4, 6, 12, 13, 0xFFFFFF);
            for (int x = 4; x < 12; x += 2) c.Fill(x, 6, x + 1, 13, 0x404040);
            break;
        case kIconVideo:
            Page(c);
            c.Fill(4, 5, 12, 12, 0x303030);
            c.Fill(6, 7, 10, 10, 0x80C0FF);
            break;
        // kIconFile has no case of its own and gets the plain page here.
        default: Page(c); break;
    }
}

// The lock is held for the whole build, so two first callers cannot both create a list. A failed
// build leaves g_small null and the next call tries again. Every caller gets the same handle, so
// none may destroy it.
HIMAGELIST SmallList() {
    std::lock_guard<std::mutex> guard(g_listLock);
    if (g_small) return g_small;
    HIMAGELIST list = ImageList_Create(kSide, kSide, ILC_COLOR32 | ILC_MASK, kIconCount, 4);
    if (!list) return nullptr;
    for (int i = 0; i < kIconCount; ++i) {
        Canvas c;
        Draw(c, i);
        HBITMAP bitmap = CreateBitmap(kSide, kSide, 1, 32, c.px);
        const int at = bitmap ? ImageList_AddMasked(list, bitmap, kKey) : -1;
        if (bitmap) DeleteObject(bitmap);
        // Catches a failed bitmap or add (-1) as well as an index out of step with the enum, which
        // would make iIcon point at the wrong picture.
        if (at != i) {
            ImageList_Destroy(list);
            return nullptr;
        }
    }
    g_small = list;
    return g_small;
}

bool HasExtension(const char* ext, std::initializer_list<const char*> list) {
    for (const char* e : list)
        if (strcasecmp(ext, e) == 0) return true;
    return false;
}

// Expects the extension without its dot and ignores case, so "WAV" and "wav" both give kIconAudio.
int FileIcon(const char* ext) {
    if (HasExtension(ext, {"wav", "w64", "aif", "aiff", "aifc", "mp3", "ogg", "flac", "wma", "pca"})) return kIconAudio;
    if (HasExtension(ext, {"mid", "midi", "smf", "rmi"})) return kIconMidi;
    if (HasExtension(ext, {"avi", "mov", "mp4", "mpg", "mpeg", "wmv", "mkv", "dv"})) return kIconVideo;
    return kIconFile;
}

// Sets *icon on every path; drive types not listed are shown as a local disk.
const char* VolumeTypeName(UINT type, int* icon) {
    switch (type) {
        case DRIVE_REMOVABLE: *icon = kIconRemovable; return "Removable Disk";
        case DRIVE_CDROM: *icon = kIconCdrom; return "CD Drive";
        case DRIVE_REMOTE: *icon = kIconRemote; return "Network Drive";
        case DRIVE_RAMDISK: *icon = kIconRamDisk; return "RAM Disk";
        default: *icon = kIconFixed; return "Local Disk";
    }
}

// Returns a pointer into path, valid only as long as path is. When nothing follows the last slash,
// as in "/", the whole path comes back instead of an empty name.
const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash && slash[1] ? slash + 1 : path;
}

}  // namespace

extern "C" {

// Returns 0 on failure, otherwise 1, or the image list handle if SHGFI_SYSICONINDEX is set. In
// that last case a list that cannot be built also gives 0, although info is already filled.
DWORD_PTR SHGetFileInfoA(LPCSTR path, DWORD fileAttributes, SHFILEINFOA* info, UINT infoSize, UINT flags) {
    if (!path || !info || infoSize < sizeof(SHFILEINFOA)) return 0;
    std::memset(info, 0, sizeof *info);
    bool folder = false, volume = false;
    UINT driveType = DRIVE_FIXED;
    // Trailing slashes are dropped so that BaseName finds the last component: "/media/disk/"
    // becomes "/media/disk", while "/" is kept.
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    // With this flag the disk is not consulted, so the path need not exist and is never reported
    // as a volume.
    if (flags & SHGFI_USEFILEATTRIBUTES) {
        folder = (fileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    } else {
        struct stat st{};
        if (::stat(name.c_str(), &st) != 0) return 0;
        folder = S_ISDIR(st.st_mode);
        char canon[PATH_MAX], point[MAX_PATH];
        // A folder is a volume when its resolved path is its own mount point. Resolving first lets
        // relative paths and symbolic links compare equal; if either lookup fails, the item stays
        // an ordinary folder.
        if (folder && ::realpath(name.c_str(), canon) && GetVolumePathNameA(canon, point, sizeof point) &&
            std::strcmp(canon, point) == 0) {
            volume = true;
            driveType = GetDriveTypeA(canon);
        }
    }
    int icon = kIconFile;
    char type[80] = "File";
    const char* base = BaseName(name.c_str());
    const char* dot = std::strrchr(base, '.');
    if (volume) {
        std::strncpy(type, VolumeTypeName(driveType, &icon), sizeof type - 1);
    } else if (folder) {
        icon = kIconFolder;
        std::strncpy(type, "File Folder", sizeof type - 1);
    } else if (dot && dot[1] && dot != base) {
        // A leading dot does not start an extension, so ".profile" and "name." keep the type
        // "File".
        icon = FileIcon(dot + 1);
        std::string upper;
        // Upper-cases ASCII letters only and stops at 16 characters: "song.wav" gives "WAV File".
        for (const char* p = dot + 1; *p && upper.size() < 16; ++p) upper += char(*p >= 'a' && *p <= 'z' ? *p - 32 : *p);
        std::snprintf(type, sizeof type, "%s File", upper.c_str());
    }
    info->iIcon = icon;
    info->dwAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // A volume shows its path as the caller gave it, less trailing slashes; other items show only
    // the last component.
    if (flags & SHGFI_DISPLAYNAME)
        std::snprintf(info->szDisplayName, sizeof info->szDisplayName, "%s", volume ? name.c_str() : base);
    if (flags & SHGFI_TYPENAME) std::snprintf(info->szTypeName, sizeof info->szTypeName, "%s", type);
    if (flags & SHGFI_SYSICONINDEX) return reinterpret_cast<DWORD_PTR>(SmallList());
    return 1;
}

}  // extern "C"
