// Bus names for the strips and the bus rows (see busnames.h).
#include "app/tracklist/busnames.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/project/model/plugin_services.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/enginetypes.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/plugins/pluginlist.h"

namespace {

constexpr LONG kStereo = 1;  // the project mixer's types
constexpr LONG kSurround = 2;
constexpr char kVendorPrefix[] = "Vantorel ";
constexpr char kUnlistedPlugIn[] = "Plug-In";

void BnCopy(const char* from, char* text, int size) {
    if (!text || size <= 0) return;
    KwStrCopyN(text, from ? from : "", size);
}

// The bus's name, and whether it is its own (not the label the mixer model gave it).
bool BnOwnName(IKWMixerIn* bus, char* name, int size) {
    name[0] = 0;
    bus->GetName(name, DWORD(size));
    name[size - 1] = 0;
    if (!name[0]) return false;
    // A master's label follows the mixer type, which the bus does not know: any of them counts.
    char label[64];
    for (LONG type : {kStereo, kSurround, LONG(0)})
        if (TrackList_DefaultBusLabel(bus->GetKind(), bus->GetNumber(), type, label, sizeof label) &&
            std::strcmp(label, name) == 0)
            return false;
    return true;
}

// A plug-in's name as listed, without the vendor's prefix when more follows it.
std::string BnPlugInName(IKWFilterWrapper* w) {
    CLSID clsid{};
    const tKWPLUGIN_LIST_NODE* node = w && w->GetClassID(&clsid) == S_OK ? KwPlugIn_FindNode(PlugInList_Get(), clsid)
                                                                          : nullptr;
    if (!node) return kUnlistedPlugIn;
    std::string name(node->name, strnlen(node->name, sizeof node->name));
    const size_t prefix = sizeof kVendorPrefix - 1;
    if (name.size() > prefix && name.compare(0, prefix, kVendorPrefix) == 0) name.erase(0, prefix);
    return name;
}

// The chain's plug-in names joined by " + " into size - 1 characters at most; false when the
// bus runs no chain or the chain is empty.
bool BnChainCaption(IKWMixerIn* bus, char* text, int size) {
    auto* node = static_cast<KwBusNode*>(bus);
    LONG count = 0;
    // Asking for the chain of a bus without one would make an empty chain on it.
    if (node->GetCaptureInfo(&count) != S_OK || count <= 0) return false;
    IKWGraphBuilder* graph = nullptr;
    if (FAILED(node->GetCaptureStream(reinterpret_cast<void**>(&graph))) || !graph) return false;
    IKwEnumFilterWrappers* e = nullptr;
    if (FAILED(graph->EnumFilters(&e)) || !e) {
        graph->Release();
        return false;
    }
    std::string caption;
    const size_t room = size_t(size) - 1;
    for (LONG i = 0; i < count; ++i) {
        IKWFilterWrapper* w = nullptr;
        if (e->Next(1, &w, nullptr) != S_OK || !w) break;
        const std::string name = BnPlugInName(w);
        w->Release();
        const std::string sep = i ? " + " : "";
        const LONG after = count - i - 1;
        std::string tail;
        if (after > 0) tail = " + (" + std::to_string(after) + ")";
        if (caption.size() + sep.size() + name.size() + tail.size() <= room) {
            caption += sep + name;
            continue;
        }
        // What is left is counted instead.
        caption += sep + "(" + std::to_string(count - i) + ")";
        break;
    }
    e->Release();
    graph->Release();
    BnCopy(caption.c_str(), text, size);
    return !caption.empty();
}

void BnLabel(IKWMixerIn* bus, char* text, int size) {
    // Without a type the master's stereo label is the neutral choice.
    if (!TrackList_DefaultBusLabel(bus->GetKind(), bus->GetNumber(), kStereo, text, size)) text[0] = 0;
}

}  // namespace

BOOL TrackList_DefaultBusLabel(LONG kind, LONG number, LONG mixerType, char* text, int size) {
    if (!text || size <= 0) return FALSE;
    text[0] = 0;
    switch (kind) {
        case BUSTYPE_MASTER:
            BnCopy(mixerType == kStereo     ? "Master"
                   : mixerType == kSurround ? "Surround Master"
                                                   : "Unknown Master",
                   text, size);
            return TRUE;
        case BUSTYPE_SUB: {
            const char letter = number <= 26 ? char('A' + number - 1) : char('a' + number - 27);
            std::snprintf(text, size_t(size), "Bus %c", letter);
            return TRUE;
        }
        case BUSTYPE_FX: std::snprintf(text, size_t(size), "FX %ld", long(number + 1)); return TRUE;
        case BUSTYPE_SYNTH: std::snprintf(text, size_t(size), "Synth %ld", long(number + 1)); return TRUE;
        case BUSTYPE_PREVIEW: BnCopy("Preview", text, size); return TRUE;
        default: return FALSE;
    }
}

void TrackList_GetFxBusCaption(IKWMixerIn* bus, char* text, int size) {
    if (!text || size <= 0) return;
    text[0] = 0;
    if (!bus) return;
    if (BnOwnName(bus, text, size)) return;
    if (BnChainCaption(bus, text, size)) return;
    BnLabel(bus, text, size);
}

void TrackList_GetBusDisplayName(IKWMixerIn* bus, char* text, int size) {
    if (!text || size <= 0) return;
    text[0] = 0;
    if (!bus) return;
    if (bus->GetKind() == BUSTYPE_FX) {
        TrackList_GetFxBusCaption(bus, text, size);
        return;
    }
    // The engine holds the label the mixer model gave the bus until the user names it.
    bus->GetName(text, DWORD(size));
    text[size - 1] = 0;
    if (!text[0]) BnLabel(bus, text, size);
}
