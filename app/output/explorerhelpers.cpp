// The media explorer's helpers for the whole program (explorerhelpers.h).
#include "app/output/explorerhelpers.h"

#include <cstring>
#include <string>

#include "app/base/prefs.h"
#include "app/output/frontend.h"
#include "app/project/model/tempomap.h"
#include "app/render/loopinfo.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"
#include "platform/shelllink.h"
#include "platform/text.h"

namespace {
constexpr int kPathChars = 260;
constexpr DWORD kResolveFlags = 0x40001;  // no user interface, no link tracking info
}  // namespace

// Each failed condition returns without a word to the caller, and the network test comes last
// because it needs the path's text.
void MediaExplorer_NotifyFileChanged(const char* path) {
    if (!path || !frontend::OnUiThread()) return;
    const AppPrefs* p = Prefs_Get();
    if (!p->setting10243) return;
    HWND explorer = frontend::Hooks().explorerWindow ? frontend::Hooks().explorerWindow() : nullptr;
    if (!explorer) return;
    // The tests run left to right and stop at the terminator, so a path of one or two characters
    // is not read past its end; two backslashes alone are not a network path.
    const bool network = path[0] == '\\' && path[1] == '\\' && path[2] != 0;
    if (network && !p->refreshNetworkDriveIfAutoRefreshOn) return;
    SendMessageA(explorer, WM_EXPLORER_FILE_CHANGED, 0, reinterpret_cast<LPARAM>(path));
}

double MediaExplorer_TempoBpmAt(const KwTrel_TempoMap* map, LONGLONG position) {
    if (!map) return 0.0;
    const DWORD tempo = TempoMap_GetTempoAt(map, position);
    if (tempo == 0) return 0.0;
    // The map's tempo is in microseconds per beat, and the cast cuts off after 0.5 is added, which
    // rounds to whole thousandths: 700000 gives 85714.29, then 85714, then 85.714.
    const auto milli = static_cast<LONGLONG>(60000000.0 / double(tempo) * 1000.0 + 0.5);
    return double(milli) * 0.001;
}

LONG MediaExplorer_LoopTrackKind(const tKWLOOPINFO* info) {
    if (!info) return 1;
    const uint32_t flags = info->chunk.flags;
    // The order of the tests decides mixed flags: 0x1 wins over the rest, 0x8 counts only without
    // 0x4, so 0x8 gives 1 and 0xC gives 2. With none of these flags, a record of 0 beats is still
    // a one-shot.
    if ((flags & 0x1) || ((flags & 0x8) && !(flags & 0x4))) return 1;
    if (flags & 0x4) return 2;
    return info->chunk.beats == 0 ? 1 : 0;
}

LONG MediaExplorer_ResolveShortcut(const char* path, char* out) {
    if (!out) return 0;
    out[0] = 0;
    if (!path) return 0;
    // The path is copied before anything can fail, so each later return of 0 leaves it in `out`.
    KwStrCopyN(out, path, kPathChars);
    const char* ext = KwGetFileNameExtensionPtrA(path);
    if (!ext || lstrcmpiA(ext, ".lnk") != 0) return 0;
    IShellLinkA* link = frontend::Hooks().shellLink ? frontend::Hooks().shellLink() : nullptr;
    if (!link) return 0;
    IPersistFile* file = nullptr;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) || !file) return 0;
    // IPersistFile takes a wide path; one that does not fit 260 units converts to 0 and the
    // shortcut stays unresolved.
    char16_t wide[kPathChars] = {};
    LONG result = 0;
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, reinterpret_cast<LPWSTR>(wide), kPathChars) > 0 &&
        file->Load(wide, STGM_READ) == S_OK && link->Resolve(nullptr, kResolveFlags) == S_OK) {
        char target[kPathChars] = {};
        if (SUCCEEDED(link->GetPath(target, kPathChars, nullptr, 0)) && target[0]) {
            KwStrCopyN(out, target, kPathChars);
            result = 1;
        }
    }
    file->Release();
    return result;
}
