// The program's plug-in list and the plug-in name texts (see pluginnames.h).
#include "app/fxchain/pluginnames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/project/model/plugin_services.h"
#include "kernel/plugins/pluginlist.h"

namespace {

// The kernel adds the maker's own effects (bit 13) to the valid plug-ins (bit 0), probing new
// ones behind its progress window. The effects package is an outside library: it is listed only
// when installed (bit 14), since a listed plug-in that cannot be made only fails when chosen.
constexpr DWORD kListRequest = 0x2001 | KWPLUGINLIST_INSTALLEDONLY;
constexpr LONG kProgressTemplate = 501;

}  // namespace

BOOL PlugInExplorer_BuildPlugInList() {
    LONG count = 0;
    tKWPLUGIN_LIST_NODE* list = KwPlugIn_CreateList(&count, kListRequest, kProgressTemplate);
    if (tKWPLUGIN_LIST_NODE* old = PlugInList_Set(list)) KwPlugIn_FreeList(old);
    return TRUE;
}

BOOL PlugInExplorer_FreePlugInList() {
    if (tKWPLUGIN_LIST_NODE* old = PlugInList_Set(nullptr)) KwPlugIn_FreeList(old);
    return TRUE;
}

BOOL PlugInExplorer_RebuildPlugInList() {
    PlugInExplorer_FreePlugInList();
    return PlugInExplorer_BuildPlugInList();
}

BOOL PlugInExplorer_GetPlugInName(char* buffer, REFCLSID clsid, int size) {
    const tKWPLUGIN_LIST_NODE* node = KwPlugIn_FindNode(PlugInList_Get(), clsid);
    if (!node || !buffer || size <= 0) return FALSE;
    const size_t n = strnlen(node->name, std::min<size_t>(sizeof node->name, size_t(size) - 1));
    std::memcpy(buffer, node->name, n);
    buffer[n] = '\0';
    return TRUE;
}

LONG PlugInExplorer_StripMakerPrefix(const char* name, const char** out) {
    const size_t maker = std::strlen(kPlugInMakerName);
    if (name && std::strlen(name) > maker && std::strncmp(name, kPlugInMakerName, maker) == 0) {
        const char* p = name + maker;
        while (*p == ' ') ++p;
        *out = p;
        return 0;
    }
    *out = name;
    return 1;
}

void PlugInExplorer_ShortDisplayName(const char* name, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    const char* text = nullptr;
    PlugInExplorer_StripMakerPrefix(name ? name : "", &text);
    const size_t n = std::strlen(text);
    if (n < size_t(size)) {
        std::memcpy(buffer, text, n + 1);
        return;
    }
    if (size < 4) {  // no room for the ellipsis: as much of the name as fits
        std::memcpy(buffer, text, size_t(size) - 1);
        buffer[size - 1] = '\0';
        return;
    }
    std::memcpy(buffer, text, size_t(size) - 4);
    std::memcpy(buffer + size - 4, "...", 4);
}

int PlugInExplorer_GuidToText(REFGUID g, char* buffer, int size, BOOL braces) {
    char text[40];
    const int n = std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    const int want = braces ? 38 : 36;
    if (!buffer || size <= 0) return 0;
    if (n != 38 || size <= want) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, braces ? text : text + 1, size_t(want));
    buffer[want] = '\0';
    return want;
}
