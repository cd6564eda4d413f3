// The selection's save dialog (renderdlg.h): the filter lists the renderer classes that can
// write the content, the type remembered from the last save (else Wave) is preselected, the
// chosen name decides the type when its extension names one, and the writer is handed back
// set to a format it takes.
#include "app/shell/renderdlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/beatmap/choprange.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/shell/shell.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/commdlg.h"

namespace {

constexpr UINT kTextChopTitle = 2267;
// The last file type of the new-track dialogs (renderer class index; -1 none yet).
LONG g_lastSelectionType = -1;

struct RdType {
    DWORD index;
    std::string label;    // "Wave (*.wav)"
    std::string pattern;  // "*.wav;*.wave"
};

std::string RdNarrow(const WCHAR* w) {
    char out[512] = "";
    KwWideToMultiByte(out, w, int(sizeof out));
    return out;
}

// The extension (without the dot, lower case) of a pattern's or a name's first extension.
std::string RdExtensionOf(const std::string& text) {
    const size_t slash = text.find_last_of('/');
    std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
    base = base.substr(0, base.find(';'));
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot + 1 >= base.size() || base.find('*', dot) != std::string::npos) return "";
    std::string ext = base.substr(dot + 1);
    for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return ext;
}

bool RdPatternHas(const std::string& patterns, const std::string& ext) {
    size_t from = 0;
    while (from <= patterns.size()) {
        const size_t end = std::min(patterns.find(';', from), patterns.size());
        if (RdExtensionOf(patterns.substr(from, end - from)) == ext) return true;
        from = end + 1;
    }
    return false;
}

std::vector<RdType> RdTypes(IKwFileIOManager* manager, DWORD contentFilter) {
    std::vector<RdType> types;
    const DWORD count = manager->GetRendererCount();
    for (DWORD i = 0; i < count && types.size() < 200; ++i) {
        IKwRenderFileClass* r = nullptr;
        if (FAILED(manager->CreateRendererById(&r, i)) || !r) continue;
        DWORD caps = 0;
        WCHAR extensions[256] = {}, name[256] = {};
        const bool fits = SUCCEEDED(r->GetCapabilities(&caps)) && (!(contentFilter & 1) || (caps & 1)) &&
                          SUCCEEDED(r->GetInfo(nullptr, 0, extensions, 256, name, 256)) && extensions[0];
        r->Release();
        if (fits) types.push_back({i, RdNarrow(name), RdNarrow(extensions)});
    }
    return types;
}

// The writer of a type, set to `format` or, when it cannot write that, to the same rate and
// channels in 24-bit PCM, else left at its own; `format` then holds what it writes.
HRESULT RdMakeWriter(IKwFileIOManager* manager, DWORD index, WAVEFORMATEX* format, IKwRenderFileClass** out) {
    *out = nullptr;
    IKwRenderFileClass* r = nullptr;
    HRESULT hr = manager->CreateRendererById(&r, index);
    if (FAILED(hr) || !r) return FAILED(hr) ? hr : E_FAIL;
    tKWFIOFORMAT* record = nullptr;
    hr = r->GetFormat(&record);
    if (SUCCEEDED(hr) && (!record || !record->audio)) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
        WAVEFORMATEX pcm24 = *format;
        pcm24.wFormatTag = WAVE_FORMAT_PCM;
        pcm24.wBitsPerSample = 24;
        pcm24.nBlockAlign = WORD(3 * pcm24.nChannels);
        pcm24.nAvgBytesPerSec = pcm24.nBlockAlign * pcm24.nSamplesPerSec;
        pcm24.cbSize = 0;
        const WAVEFORMATEX own = record->audio->wfx;
        bool taken = false;
        for (const WAVEFORMATEX& f : {*format, pcm24}) {
            record->audio->wfx = f;
            if (SUCCEEDED(r->SetFormat(record))) {
                *format = f;
                taken = true;
                break;
            }
        }
        if (!taken) {
            *format = own;
            format->cbSize = 0;
        }
    }
    if (record) r->FreeFormat(record);
    if (FAILED(hr)) {
        r->Release();
        return hr;
    }
    *out = r;
    return S_OK;
}

bool RdExists(const char* path) {
    struct stat st{};
    return ::stat(path, &st) == 0;
}

const char* RdText(UINT id, const char* fallback) {
    static char text[256];
    if (KwLoadString(g_app.lang, id, text, int(sizeof text)) <= 0) std::snprintf(text, sizeof text, "%s", fallback);
    return text;
}

// The Chopper's dialog over the selection's render set-up.
BOOL RdChooseChopperFile(HWND owner, char* path, int size, WAVEFORMATEX* format, IKwRenderFileClass** renderer) {
    RenderSetup setup{};
    KwStrCopyN(setup.path, path, int(sizeof setup.path));
    setup.proposedReserved = TRUE;
    setup.format = *format;
    setup.audio = TRUE;
    if (RenderAs_SaveSelectionDlg(Project_GetCurrent(), owner, &setup, 1) != S_OK) {
        RenderSetup_Clear(&setup);
        return FALSE;
    }
    KwStrCopyN(path, setup.path, size);
    *format = setup.format;
    *renderer = setup.renderer;  // handed over
    setup.renderer = nullptr;
    return TRUE;
}

const ChopperSaveHooks kChopperSaveHooks = {RdChooseChopperFile};

}  // namespace

void RenderSetup_Clear(RenderSetup* setup) {
    if (!setup) return;
    if (setup->renderer) setup->renderer->Release();
    setup->renderer = nullptr;
}

HRESULT RenderAs_SaveSelectionDlg(tKWPROJECT* project, HWND owner, RenderSetup* setup, DWORD contentFilter) {
    if (!setup) return E_POINTER;
    IKwFileIOManager* manager = Media_GetFileIOManager();
    if (!manager) return E_FAIL;
    const std::vector<RdType> types = RdTypes(manager, contentFilter);
    if (types.empty()) return E_FAIL;
    std::string filter;
    for (const RdType& t : types) {
        filter += t.label;
        filter += '\0';
        filter += t.pattern;
        filter += '\0';
    }
    filter += '\0';
    // The remembered type, else Wave.
    size_t entry = 0;
    bool found = false;
    for (size_t i = 0; i < types.size() && !found; ++i)
        if (LONG(types[i].index) == g_lastSelectionType) entry = i, found = true;
    for (size_t i = 0; i < types.size() && !found; ++i)
        if (RdPatternHas(types[i].pattern, "wav")) entry = i, found = true;

    // The proposed name in its folder, with the type's extension.
    const std::string proposed = setup->path;
    const size_t slash = proposed.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : proposed.substr(0, slash);
    std::string name = slash == std::string::npos ? proposed : proposed.substr(slash + 1);
    const std::string typeExt = RdExtensionOf(types[entry].pattern);
    if (!typeExt.empty() && !RdPatternHas(types[entry].pattern, RdExtensionOf(name))) {
        const size_t dot = name.rfind('.');
        name = (dot == std::string::npos ? name : name.substr(0, dot)) + "." + typeExt;
    }
    char file[KW_NAME_MAX] = "";
    KwStrCopyN(file, name.c_str(), int(sizeof file));

    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = DWORD(entry + 1);
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.lpstrTitle = RdText(kTextChopTitle, "Chop to New Track");
    ofn.lpstrDefExt = typeExt.empty() ? nullptr : typeExt.c_str();
    // The replace question is asked below: the caller's own placeholder is not asked about.
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    for (;;) {
        if (!GetSaveFileNameA(&ofn)) return 1;
        // A file the project plays from is never written over.
        tKWMEDIA* used = nullptr;
        if (project && SUCCEEDED(MediaPool_FindMedia(&project->mediaPool, file, &used)) && used) {
            if (KwMsgBox(owner, MB_OKCANCEL | MB_ICONEXCLAMATION, "%s",
                         "The file you wish to save has the same name as a file being used in the current project. "
                         "Please try saving the file with different name.") == IDOK)
                continue;
            return 1;
        }
        const bool reserved = setup->proposedReserved && proposed == file;
        if (!reserved && RdExists(file) &&
            KwMsgBox(owner, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2, "%s already exists.\nDo you want to replace it?",
                     KwGetFileNamePtrA(file)) != IDYES)
            continue;
        break;
    }
    // The type the name's extension names, else the one chosen in the list.
    size_t chosen = ofn.nFilterIndex >= 1 && ofn.nFilterIndex <= types.size() ? ofn.nFilterIndex - 1 : entry;
    const std::string ext = RdExtensionOf(file);
    if (!RdPatternHas(types[chosen].pattern, ext))
        for (size_t i = 0; i < types.size(); ++i)
            if (RdPatternHas(types[i].pattern, ext)) {
                chosen = i;
                break;
            }
    IKwRenderFileClass* writer = nullptr;
    WAVEFORMATEX format = setup->format;
    const HRESULT hr = RdMakeWriter(manager, types[chosen].index, &format, &writer);
    if (FAILED(hr)) return hr;
    RenderSetup_Clear(setup);
    KwStrCopyN(setup->path, file, int(sizeof setup->path));
    setup->format = format;
    setup->renderer = writer;
    setup->rendererIndex = types[chosen].index;
    setup->audio = TRUE;
    g_lastSelectionType = LONG(types[chosen].index);
    return S_OK;
}

void RenderAs_InstallChopperHooks() {
    Chopper_InstallSaveHooks(&kChopperSaveHooks);
}
