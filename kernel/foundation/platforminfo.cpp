// Version and display answers. The system version is fixed: the kernel reports the newest
// version its callers know (NT 5.1). The colour depth comes from the display once the window
// system reports one; until then every display counts as 32 bits per pixel.
#include "kernel/foundation/platforminfo.h"

#include <cstdio>
#include <cstring>

#include "kernel/foundation/kwstring.h"

namespace {

// Bits per pixel of the displays until the window system can tell.
constexpr int kDefaultBitsPerPixel = 32;

int g_highColor = -1;     // -1: not asked yet
int g_allHighColor = -1;  // -1: not asked yet

int PrimaryBitsPerPixel() { return kDefaultBitsPerPixel; }
bool EveryMonitorHighColor() { return kDefaultBitsPerPixel >= 16; }

}  // namespace

const KWOSVERSION& KwPlatform_Version() {
    static const KWOSVERSION version = {KW_PLATFORM_NT, 5, 1, ""};
    return version;
}

BOOL KwPlatform_NameOS(const KWOSVERSION& v, char* buffer, int size) {
    const char* name = "Unknown";
    BOOL known = TRUE;
    if (v.platform == KW_PLATFORM_WIN9X) {
        if (v.major < 4) name = "Windows 95";
        else if (v.minor >= 90) name = "Windows Me";
        else if (v.minor > 0) name = v.servicePack[0] && v.servicePack[1] == 'A' ? "Windows 98 SE" : "Windows 98";
        else name = "Windows 95";
    } else if (v.platform == KW_PLATFORM_NT) {
        if (v.major < 5) name = "Windows NT";
        else if (v.minor == 0) name = "Windows 2000";
        else name = "Windows XP";
    } else {
        known = FALSE;
    }
    if (buffer && size > 0) KwStrCopyN(buffer, name, size);
    return known;
}

BOOL KwPlatform_VersionOK(const KWOSVERSION& v, int code) {
    struct Need {
        DWORD platform, major, minor;
        int servicePack;
    };
    static const Need kNeeds[] = {
        {KW_PLATFORM_WIN9X, 4, 0, 0}, {KW_PLATFORM_WIN9X, 4, 1, 0}, {KW_PLATFORM_WIN9X, 4, 1, 1},
        {KW_PLATFORM_WIN9X, 0, 0, 0}, {KW_PLATFORM_NT, 4, 0, 0},    {KW_PLATFORM_NT, 5, 0, 0},
        {KW_PLATFORM_NT, 5, 1, 0},
    };
    const Need& need = (code >= 0 && code <= 6) ? kNeeds[code] : kNeeds[3];
    if (v.platform != need.platform) return FALSE;
    if (v.major != need.major) return v.major > need.major;
    if (v.minor != need.minor) return v.minor > need.minor;
    int sp = 0;
    if (std::sscanf(v.servicePack, "Service Pack %d", &sp) != 1) sp = 0;
    return sp >= need.servicePack;
}

BOOL KwIsWin95() { return KwPlatform_Version().platform == KW_PLATFORM_WIN9X; }

BOOL KwGetOS(char* buffer, int size) { return KwPlatform_NameOS(KwPlatform_Version(), buffer, size); }

BOOL KwOSVersionOK(int code) { return KwPlatform_VersionOK(KwPlatform_Version(), code); }

BOOL KwIsHighColor() {
    if (g_highColor < 0) g_highColor = PrimaryBitsPerPixel() >= 16;
    return g_highColor;
}

BOOL KwIsAllMonitorsHighColor() {
    if (g_allHighColor < 0) g_allHighColor = EveryMonitorHighColor();
    return g_allHighColor;
}

void KwPlatform_RefreshColorDepth() {
    g_highColor = -1;
    g_allHighColor = -1;
    KwIsHighColor();
    KwIsAllMonitorsHighColor();
}
