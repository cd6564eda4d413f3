// The CD front end (cdui.h): the device scan, the burn request around the library's
// track-at-once dialog, and the project audio source with its adapter. The render session is
// opened and ended on the UI thread (the source's open and the adapter's release); the burn
// library's reader thread only reads the stream.
#include "app/shell/cdui.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <cstdlib>
#include <string>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/render/mixer/mixersetup.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/rendersession.h"
#include "app/project/document/current.h"
#include "app/project/media/media.h"
#include "app/shell/apputil.h"
#include "app/shell/frame.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/tvtypes.h"
#include "cddrvs/kwcdx/kwcdx.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/renderstream.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/commdlg.h"
#include "platform/dialog.h"
#include "platform/files.h"

namespace {

// Null until a scan succeeds. The burn and extraction requests only borrow this pointer;
// CdUI_Terminate gives the list back.
tKWLIST* g_devices = nullptr;
bool g_scanned = false;  // the libraries were started and the devices looked for
constexpr int kScanBoxDialog = 2702;

// The project's mix rendered as 44.1 kHz 16-bit stereo, over the whole song or its loop region.
class ProjectAudioSource {
public:
    // The song length and the loop region are read once, here. A loop moved later in the view does
    // not change what this object renders.
    explicit ProjectAudioSource(tKWPROJECT* project) : project_(project) {
        length_ = Project_GetLengthTime(project);
        LONGLONG start = 0, length = 0;
        if (TrackViewWnd* view = TrackView_GetMainView()) {
            start = view->loopStart;
            length = view->loopLength;
        }
        LONGLONG t0 = 0, t1 = 0;
        // Both ends must convert from ticks to time. If either fails, the range keeps its length
        // of 0 and SetUseRange will refuse it.
        if (length > 0 && SUCCEEDED(TempoMap_CurrentTicksToTime(start, &t0)) &&
            SUCCEEDED(TempoMap_CurrentTicksToTime(start + length, &t1))) {
            rangeStart_ = t0;
            rangeLength_ = t1 - t0;
        }
        // The sizes depend on each other: 2 channels of 2 bytes make a 4-byte frame, and 4 * 44100
        // = 176400 bytes a second. Read counts on the 4-byte frame when it places its pieces.
        format_.wFormatTag = WAVE_FORMAT_PCM;
        format_.nChannels = 2;
        format_.nSamplesPerSec = 44100;
        format_.nAvgBytesPerSec = 176400;
        format_.nBlockAlign = 4;
        format_.wBitsPerSample = 16;
    }
    ~ProjectAudioSource() { Close(); }

    // Can be called again on the same object: the leading Close ends an earlier session first, so
    // the busy counts never rise twice for one source.
    HRESULT Open() {
        Close();
        const LONGLONG start = useRange_ ? rangeStart_ : 0, length = useRange_ ? rangeLength_ : length_;
        // The mixer works in 32-bit float stereo, 8 bytes a frame; the stream made below delivers
        // the 16-bit format_ instead.
        WAVEFORMATEX mix{WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 44100 * 8, 8, 32, 0};
        Media_OpenProjectStreams(project_);
        HRESULT hr = ProjMixer_PrepareRender(project_, &mix, start, length, KWRENDER_ALLBUSES);
        // This return comes before session_ is set, so a later Close neither ends a session nor
        // lowers counts that were never raised.
        if (FAILED(hr)) return hr;
        // The two running-render counts go up once per session and down once at its close.
        session_ = true;
        App_BeginRenderBusy();
        InterlockedIncrement(&MediaBusyCount);
        // A cancel stays set until here, so without this reset a source opened again after a
        // cancelled read would stop at its first piece.
        cancel_ = false;
        WAVEFORMATEX out = format_;
        hr = ProjMixer_CreateBusRenderStream(project_, &stream_, 0, KWRENDERSTREAM_SEEK, start, length, &out, 0, start);
        if (FAILED(hr)) Close();
        // Positions passed to the stream count from the start of the rendered range, not of the
        // song, so they begin at 0 for a loop region too.
        frames_ = 0;
        return hr;
    }

    // Reader thread: the next bytes of the render, in small pieces so that a cancel (any
    // thread) is seen within one piece however slowly the song renders.
    HRESULT Read(void* buffer, DWORD frames, DWORD* got) {
        *got = 0;
        if (!stream_) return E_UNEXPECTED;
        // A request for 3000 frames is rendered as 1024, 1024 and 952, with the cancel flag looked
        // at before each piece.
        constexpr DWORD kPieceFrames = 1024;
        auto* out = static_cast<BYTE*>(buffer);
        while (*got < frames) {
            // Frames already rendered are handed over as a success. The flag stays set, so the
            // next call returns the cancel with no frames.
            if (cancel_.load()) return *got ? S_OK : KWERR_CDX_CANCELLED;
            const DWORD want = std::min(kPieceFrames, frames - *got);
            DWORD n = 0;
            // The offset is in bytes: with 1024 frames done, the next piece goes to byte 4096 of
            // the buffer.
            const HRESULT hr = stream_->ReadFrames(frames_, want, out + size_t(*got) * 4, want * 4, &n);
            if (FAILED(hr)) return *got ? S_OK : hr;
            frames_ += n;
            *got += n;
            // A short piece marks the end of the render. The caller sees it as S_OK with fewer
            // frames than it asked for, or none.
            if (n < want) break;
        }
        return S_OK;
    }

    // Runs from Open, from its failure path and from the destructor. Clearing stream_ and session_
    // makes a repeated call harmless, and the stream is released before the session it reads from
    // is ended.
    void Close() {
        if (stream_) stream_->Release();
        stream_ = nullptr;
        if (!session_) return;
        session_ = false;
        ProjMixer_EndRenderSession(project_, KWRENDER_ALLBUSES);
        App_EndRenderBusy();
        InterlockedDecrement(&MediaBusyCount);
    }

    LONGLONG LengthFrames() const {
        const LONGLONG t = useRange_ ? rangeLength_ : length_;
        // Times are in units of 100 ns: a song of 180 s is 1800000000 units, which gives 180 *
        // 44100 = 7938000 frames.
        return t > 0 ? LONGLONG(std::llround(double(t) * 1e-7 * 44100.0)) : 0;
    }
    // Without a usable loop region the request is dropped and the whole song stays selected. The
    // choice affects LengthFrames at once but the render only at the next Open.
    void SetUseRange(BOOL use) { useRange_ = use && rangeLength_ > 0; }
    void CancelRead() { cancel_ = true; }

private:
    tKWPROJECT* project_;
    LONGLONG length_ = 0, rangeStart_ = 0, rangeLength_ = 0;
    BOOL useRange_ = FALSE;
    WAVEFORMATEX format_{};
    IKwReadAudioStream* stream_ = nullptr;
    bool session_ = false;
    ULONGLONG frames_ = 0;
    // Atomic because the cancel is set on a different thread from the one that reads it between
    // pieces.
    std::atomic<bool> cancel_{false};
};

// The object the burn dialog holds: the project source behind the library's interface.
// Its cancel reaches the render the burn's reader waits for.
class BurnSourceAdapter final : public KwComObject<IKwCDAudioSource, IKwCDSourceCancel> {
public:
    explicit BurnSourceAdapter(tKWPROJECT* project) : source_(project) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwCDAudioSource, IID_IKwCDSourceCancel);
    }
    HRESULT STDMETHODCALLTYPE CancelRead() override {
        source_.CancelRead();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Prepare() override { return source_.Open(); }
    HRESULT STDMETHODCALLTYPE Read(void* buffer, DWORD frames, DWORD* got) override {
        return got ? source_.Read(buffer, frames, got) : E_POINTER;
    }
    // Called on the burn's worker: the session is ended at the next open or at release, on the
    // UI thread.
    HRESULT STDMETHODCALLTYPE TrackWritten() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetFormat() override { return S_OK; }
    LONGLONG STDMETHODCALLTYPE GetLength() override { return source_.LengthFrames(); }
    HRESULT STDMETHODCALLTYPE SetLoopOnly(BOOL loopOnly) override {
        source_.SetUseRange(loopOnly);
        return S_OK;
    }

private:
    ProjectAudioSource source_;
};

// The size is that of the whole target and must be at least 1, since size - 1 would wrap at 0.
// Longer text is cut to size - 1 characters, and the zeros behind shorter text remove what the
// field held before.
void CopyText(char* to, const char* from, size_t size) {
    std::memset(to, 0, size - 1);  // a bounded copy, padded as strncpy pads
    std::memcpy(to, from, ::strnlen(from, size - 1));
    to[size - 1] = 0;
}

}  // namespace

IKwCDAudioSource* CdUI_BurnSourceAdapter(tKWPROJECT* project) {
    // A missing or empty project gives null, so callers must check the result before using or
    // releasing it.
    if (!project || Project_GetLengthTime(project) <= 0) return nullptr;
    auto* adapter = new (std::nothrow) BurnSourceAdapter(project);
    // This reference belongs to the caller, who gives it back with Release.
    if (adapter) adapter->AddRef();
    return adapter;
}

namespace {

// Returning TRUE for the first message accepts the default focus; every other message is left to
// the dialog manager.
INT_PTR CALLBACK ScanBoxProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// The modeless "Scanning for CD Devices..." box, centred on its owner.
HWND ShowScanBox(HWND owner) {
    HWND box = CreateDialogParamA(g_app.instance, MAKEINTRESOURCEA(kScanBoxDialog), owner, ScanBoxProc, 0);
    if (!box) return nullptr;
    SetDlgItemTextA(box, 1001, "Scanning for CD Devices...");
    RECT r{}, o{};
    GetWindowRect(box, &r);
    if (owner && GetWindowRect(owner, &o)) {
        // Half the sum of the owner's edges, less the box's width, centres it: an owner from 100
        // to 900 and a box 300 wide give (1000 - 300) / 2 = 350.
        SetWindowPos(box, nullptr, (o.left + o.right - (r.right - r.left)) / 2,
                     (o.top + o.bottom - (r.bottom - r.top)) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    ShowWindow(box, SW_SHOW);
    // Painted at once, because the scan that follows keeps this thread from its message loop and
    // the box would otherwise stay blank.
    UpdateWindow(box);
    return box;
}

}  // namespace

HRESULT CdUI_ScanDevices(HWND owner, BOOL* noWarning) {
    // One scan a run: a scan that found nothing (or failed) is not repeated, nor its warning,
    // on every CD command.
    if (g_devices || g_scanned) return 1;
    // Set before the work, so that a scan that fails further down still counts as done.
    g_scanned = true;
    // The box may be null when its dialog cannot be made; the scan then runs without it.
    HWND box = ShowScanBox(owner);
    HCURSOR old = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    const DWORD lcid = g_app.lang ? KwLang_GetLCID(g_app.lang) : 0x0409;
    // The pass-through choices: 8 with the system's pass-through, 4 without the older layer.
    const AppPrefs* settings = Prefs_Get();
    // The two bits are independent: useSpti on with useAspi off gives 8 + 4 = 12, and the reverse
    // gives 0.
    const DWORD flags = (settings->useSpti ? 8u : 0u) | (settings->useAspi ? 0u : 4u);
    const HRESULT init = KwCdi_Initialize(g_app.instance, flags, g_app.title, lcid);
    // Only this one result leads to a message, and the scan goes on whatever the start returned. A
    // caller that passes no flag gets no warning.
    if (init == KWERR_CDI_NOADMIN && noWarning && !*noWarning)
        KwMsgBox_CustomEx(owner, 0x1000, nullptr, "Do not show this message again", noWarning,
                          "You are currently logged on to this computer without system administrator privileges.  "
                          "Some features of this program may not be available to you.");
    KwCdx_Initialize(g_app.instance, flags, g_app.title, lcid);
    if (SUCCEEDED(cdr_AutoFindDevices(&g_devices, 2))) {
        AppPrefs* prefs = Prefs_Get();
        // An id of -1 means that no burner has been stored yet. The first drive in the list that
        // can write then becomes the default; a complete stored choice is left alone, even when
        // that drive is not in the list.
        if (prefs->setting10273 == -1 || prefs->setting10274 == -1 || prefs->setting10275 == -1) {
            for (LONG i = 0; i < g_devices->nItems; ++i) {
                const auto* d = static_cast<const tKWCDDEVICE*>(KwList_Word(g_devices, i));
                if (!(d->caps & CDRDEV_CAN_WRITE)) continue;
                CopyText(prefs->setting10270, d->des.vendor, sizeof prefs->setting10270);
                CopyText(prefs->setting10271, d->des.product, sizeof prefs->setting10271);
                CopyText(prefs->setting10272, d->des.revision, sizeof prefs->setting10272);
                prefs->setting10273 = d->des.ids[0];
                prefs->setting10274 = d->des.ids[1];
                prefs->setting10275 = d->des.ids[2];
                break;
            }
        }
    }
    if (box) DestroyWindow(box);
    SetCursor(old);
    return S_OK;
}

void CdUI_Terminate() {
    // The list is given back before the libraries are shut down. With g_devices and g_scanned both
    // reset, a later CdUI_ScanDevices would scan again.
    if (g_devices) cdr_KillAutoFindDevices(g_devices);
    g_devices = nullptr;
    // A table read outside the drive list (the burning library's) leaves track files too.
    if (g_scanned) KwCdx_Terminate();
    KwCdi_Terminate(g_app.instance);
    g_scanned = false;
}

// The dialog works on a copy of the settings held in job: drive, speed, action and options are
// loaded into it, and read back afterwards whatever the dialog returned. The scan must have run
// first, as CdUI_OnCommand sees to.
HRESULT CdUI_BurnProject(HWND owner, tKWPROJECT* project) {
    AppPrefs* prefs = Prefs_Get();
    _kwtaoxburntag job{};
    job.devices = g_devices;
    job.device.ids[0] = prefs->setting10273;
    job.device.ids[1] = prefs->setting10274;
    job.device.ids[2] = prefs->setting10275;
    CopyText(job.device.vendor, prefs->setting10270, sizeof job.device.vendor);
    CopyText(job.device.product, prefs->setting10271, sizeof job.device.product);
    CopyText(job.device.revision, prefs->setting10272, sizeof job.device.revision);
    job.speed = prefs->setting10268;
    // Null for an empty project; the dialog is opened all the same, with no source.
    IKwCDAudioSource* adapter = CdUI_BurnSourceAdapter(project);
    job.source = adapter;
    job.flags = 1;
    job.action = DWORD(prefs->setting10464);
    job.options = prefs->setting10465;
    KwTAOX_Dialog(owner, &job);
    CopyText(prefs->setting10270, job.device.vendor, sizeof prefs->setting10270);
    CopyText(prefs->setting10271, job.device.product, sizeof prefs->setting10271);
    CopyText(prefs->setting10272, job.device.revision, sizeof prefs->setting10272);
    prefs->setting10273 = job.device.ids[0];
    prefs->setting10274 = job.device.ids[1];
    prefs->setting10275 = job.device.ids[2];
    prefs->setting10268 = job.speed;
    prefs->setting10464 = LONG(job.action);
    prefs->setting10465 = job.options;
    // Released only after the dialog has returned, and on the UI thread, where the adapter's
    // render session has to end.
    if (adapter) adapter->Release();
    return S_OK;
}

// --- extraction -------------------------------------------------------------------------------

namespace {

bool FileExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Where extracted audio goes: the folder of the last render, else the project's record folder.
void MediaFolder(char* folder, int size) {
    const char* render = Prefs_Get()->renderFolder;
    // A missing folder is reported as a value with all bits set, which passes the directory test
    // too; the second comparison is what rejects it.
    if (render[0] && (GetFileAttributesA(render) & FILE_ATTRIBUTE_DIRECTORY) &&
        GetFileAttributesA(render) != INVALID_FILE_ATTRIBUTES) {
        CopyText(folder, render, size_t(size));
        return;
    }
    // With an empty folder, CdUI_MakeTrackFileName builds a bare name relative to the working
    // directory.
    if (FAILED(Project_ResolveRecordFolder(Project_GetCurrent(), folder, size))) folder[0] = 0;
}

}  // namespace

HRESULT CdUI_MakeTrackFileName(const char* folder, const tKWCDRIPITEM* item, char* path, int size) {
    // Builds the first free name: folder "/music", disc id 1234 and track index 2 give
    // "/music/CD1234-Track03-1.wav", and "-2.wav" if that exists. Gives up after 999 names, or at
    // once when the name does not fit in size.
    if (!folder || !item || !path || size <= 0) return E_POINTER;
    char kind[32];
    if (item->kind == KWCDRIP_DISC) std::snprintf(kind, sizeof kind, "Entire Disc");
    else if (item->kind == KWCDRIP_RANGE) std::snprintf(kind, sizeof kind, "Range");
    else std::snprintf(kind, sizeof kind, "%s%02lu", "Track", static_cast<unsigned long>(item->trackIndex + 1));
    const size_t n = std::strlen(folder);
    const char* slash = n && folder[n - 1] != '/' ? "/" : "";
    for (int counter = 1; counter <= 999; ++counter) {
        if (std::snprintf(path, size_t(size), "%s%s%s%d-%s-%d.wav", folder, slash, "CD", int(item->discId), kind, counter) >=
            size)
            return E_FAIL;
        if (!FileExists(path)) return S_OK;
    }
    path[0] = 0;
    return E_FAIL;
}

// The path goes both ways: it brings the proposed name in and takes the chosen one out. It is
// written only at the end, so a cancel or a refused overwrite leaves the proposal in it.
HRESULT CdUI_AskTrackFileName(HWND owner, char* path, int size) {
    char folder[MAX_PATH] = {}, name[MAX_PATH] = {};
    const char* slash = std::strrchr(path, '/');
    if (slash) {
        // The size is the folder's length plus one for the ending zero, so the copy stops just
        // before the slash.
        CopyText(folder, path, std::min<size_t>(sizeof folder, size_t(slash - path) + 1));
        CopyText(name, slash + 1, sizeof name);
    } else {
        CopyText(name, path, sizeof name);
    }
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = "Wave (*.wav)\0*.wav\0\0";  // named as the render's file types name it
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = sizeof name;
    ofn.lpstrInitialDir = folder[0] ? folder : nullptr;
    // The file is to be made: only its folder must exist.
    ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    // An extended error of 0 means that the user closed the dialog; any other value means that the
    // dialog itself failed.
    if (!GetSaveFileNameA(&ofn)) return CommDlgExtendedError() ? static_cast<HRESULT>(0x8004E00Du) : KWERR_CDX_CANCELLED;
    std::string chosen = name;
    const size_t dot = chosen.find_last_of('.'), cut = chosen.find_last_of('/');
    // A dot before the last slash belongs to a folder: "/my.cd/take" becomes "/my.cd/take.wav",
    // while "/cd/take.mp3" is kept as typed.
    if (dot == std::string::npos || (cut != std::string::npos && dot < cut)) chosen += ".wav";
    // Asked here because the dialog was not told to prompt, and only now, because the added
    // extension may turn the name into that of an existing file.
    if (FileExists(chosen.c_str())) {
        if (KwMsgBox(owner, MB_YESNO | MB_ICONINFORMATION,
                     "The file %s already exists.\n\nWould you like to overwrite it?", chosen.c_str()) != IDYES)
            return KWERR_CDX_CANCELLED;
    }
    // A length equal to size is refused as well, since the ending zero needs a place.
    if (int(chosen.size()) >= size) return E_FAIL;
    CopyText(path, chosen.c_str(), size_t(size));
    const size_t end = chosen.find_last_of('/');
    // MediaFolder starts from this folder the next time, so the choice carries over to the
    // following track.
    if (end != std::string::npos) CopyText(Prefs_Get()->renderFolder, chosen.substr(0, end).c_str(), sizeof Prefs_Get()->renderFolder);
    return S_OK;
}

// On return, path holds the name the track was written to. The name is settled first,
// automatically or by asking, so that a failure there ends the call before the frame is suspended.
HRESULT CdUI_RipTrack(HWND owner, tKWCDRIPITEM* item, char* path, int size) {
    char folder[MAX_PATH];
    MediaFolder(folder, sizeof folder);
    HRESULT hr = CdUI_MakeTrackFileName(folder, item, path, size);
    if (SUCCEEDED(hr) && !Prefs_Get()->autonameCdTracks) hr = CdUI_AskTrackFileName(owner, path, size);
    if (FAILED(hr)) return hr;
    // The target is replaced only by a finished extraction (the library writes beside it).
    if (g_app.context) Frame_SuspendUi(g_app.context, TRUE);
    // Nothing may return between the suspend and the resume, so the result is kept and returned
    // after both.
    hr = KwDAEX_RipItemToWav(owner, g_devices, item, path);
    if (g_app.context) Frame_ResumeUi(g_app.context);
    return hr;
}

HRESULT CdUI_ExtractTracks(HWND owner) {
    AppPrefs* prefs = Prefs_Get();
    _kwdaextag request{};
    request.devices = g_devices;
    // From here on the list must be destroyed, so the loop below leaves by break rather than by
    // return.
    HRESULT hr = KwList_CreateExZ(&request.items, sizeof(void*), 4, 4, KWLIST_HEAPITEMS, 0, 0, 0);
    if (FAILED(hr)) return hr;
    request.device.ids[0] = prefs->setting10476;
    request.device.ids[1] = prefs->setting10477;
    request.device.ids[2] = prefs->setting10478;
    CopyText(request.device.vendor, prefs->setting10473, sizeof request.device.vendor);
    CopyText(request.device.product, prefs->setting10474, sizeof request.device.product);
    CopyText(request.device.revision, prefs->setting10475, sizeof request.device.revision);
    request.speed = prefs->setting10472;
    request.level = DWORD(prefs->setting10280);
    request.flags = 1;
    request.action = DWORD(prefs->setting10479);
    hr = KwDAEX_Dialog(owner, &request);
    // Settings are stored and tracks extracted only for a plain 0; any other result, success codes
    // included, skips both.
    if (hr == 0) {
        CopyText(prefs->setting10473, request.device.vendor, sizeof prefs->setting10473);
        CopyText(prefs->setting10474, request.device.product, sizeof prefs->setting10474);
        CopyText(prefs->setting10475, request.device.revision, sizeof prefs->setting10475);
        prefs->setting10476 = request.device.ids[0];
        prefs->setting10477 = request.device.ids[1];
        prefs->setting10478 = request.device.ids[2];
        prefs->setting10472 = request.speed;
        prefs->setting10280 = LONG(request.level);
        prefs->setting10479 = LONG(request.action);
        prefs->setting10480 = request.reserved;
        for (LONG i = 0; i < request.items->nItems; ++i) {
            auto* item = static_cast<tKWCDRIPITEM*>(KwList_Word(request.items, i));
            char path[MAX_PATH];
            hr = CdUI_RipTrack(owner, item, path, sizeof path);
            // The first track that does not end with S_OK stops the rest. Tracks before it have
            // already been opened and keep their files.
            if (hr != S_OK) break;
            hr = OpenList_OpenFile(path);
            if (FAILED(hr)) break;
        }
    }
    KwList_Destroy(request.items);
    return hr;
}

// --- CD track files ---------------------------------------------------------------------------

namespace {

// Put together byte by byte, so neither the host's byte order nor the alignment of p matters: 18
// 00 00 00 in hex reads as 24.
DWORD LittleWord(const unsigned char* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

// The folder of path with links resolved; empty when it cannot be resolved.
std::string RealFolderOf(const std::string& path) {
    // "a.cda" gives ".", "/a.cda" gives "/" and "/media/cd/a.cda" gives "/media/cd". The root
    // needs its own case, because cutting at position 0 would leave an empty path that cannot be
    // resolved.
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real) return {};
    std::string out = real;
    std::free(real);
    return out;
}

}  // namespace

HRESULT CdUI_ReadCdaFile(const char* path, DWORD* track) {
    if (!path || !track) return E_POINTER;
    *track = 0;
    FILE* f = std::fopen(path, "rb");
    if (!f) return E_FAIL;
    // A track file is 44 bytes; anything much larger is not one.
    unsigned char data[256];
    const size_t n = std::fread(data, 1, sizeof data, f);
    std::fclose(f);
    // Twelve bytes are needed before the two tags can be compared: the RIFF tag, a size and the
    // form type.
    if (n < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "CDDA", 4) != 0) return E_FAIL;
    for (size_t at = 12; at + 8 <= n;) {
        const DWORD size = LittleWord(data + at + 4);
        if (std::memcmp(data + at, "fmt ", 4) == 0) {
            // Both the exact size and the bytes really read are checked before the fields are
            // used. With the format chunk first, this takes 12 + 8 + 24 = 44 bytes.
            if (size != 24 || at + 8 + 24 > n) return E_FAIL;
            const unsigned char* fmt = data + at + 8;
            const DWORD version = DWORD(fmt[0]) | DWORD(fmt[1]) << 8, number = DWORD(fmt[2]) | DWORD(fmt[3]) << 8;
            if (version != 1 || number < 1 || number > 99) return E_FAIL;
            *track = number;
            return S_OK;
        }
        // Keeps a huge size from wrapping the 32-bit sum in the next line and sending the walk
        // backwards.
        if (size > n) break;
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return E_FAIL;
}

HRESULT CdUI_FindCdTrack(const char* path, tKWCDRIPITEM* item) {
    if (!path || !item) return E_POINTER;
    DWORD number = 0;
    if (FAILED(CdUI_ReadCdaFile(path, &number))) return E_FAIL;
    *item = tKWCDRIPITEM{};
    item->level = DWORD(Prefs_Get()->setting10280);
    item->speed = CDR_SPEED_MAX;
    item->kind = KWCDRIP_TRACK;
    // Provisional, counted from 0; once the disc's table has been read, the track's place in that
    // table replaces it.
    item->trackIndex = number - 1;
    // Each drive shows its disc's tracks in a folder of its own: the file's folder names the drive.
    const std::string folder = RealFolderOf(path);
    if (folder.empty()) return E_FAIL;
    for (LONG i = 0; g_devices && i < g_devices->nItems; ++i) {
        const auto* d = static_cast<const tKWCDDEVICE*>(KwList_Word(g_devices, i));
        char tracks[MAX_PATH];
        if (FAILED(cdr_GetTrackFolder(&d->des, tracks, sizeof tracks))) continue;
        char* real = ::realpath(tracks, nullptr);
        // Both sides are resolved paths, so links do not hide a match. This comes before the drive
        // is opened, so drives with other folders are not touched.
        const bool same = real && folder == real;
        std::free(real);
        if (!same) continue;
        HKWCD h = nullptr;
        if (FAILED(cdr_Open(&d->des, &h))) continue;
        auto* toc = static_cast<_toc*>(std::calloc(1, sizeof(_toc)));
        bool found = false;
        if (toc && SUCCEEDED(cdr_ReadTOC(h, toc, 32, nullptr))) {
            // The table's order need not start at track 1: look the number up.
            const int at = cdrtoc_FindTrack(toc, number);
            // Data tracks and tracks of no length cannot be extracted as audio, so they count as
            // not found.
            if (const _track* t = at >= 0 ? cdrtoc_GetTrack(toc, DWORD(at)) : nullptr;
                t && !(t->flags & CDRTRACK_FLAG_DATA) && t->length) {
                item->discId = kwcddb_DiscID(toc);
                item->trackIndex = DWORD(at);
                item->start = t->start;
                item->length = t->length;
                item->address1 = d->des.ids[1];
                item->address2 = d->des.ids[2];
                found = true;
            }
            // Frees what the read attached to the table; the block itself came from calloc and is
            // freed separately below.
            cdr_FreeTOC(toc);
        }
        std::free(toc);
        cdr_Close(h);
        if (found) return S_OK;
    }
    return E_FAIL;
}

HRESULT CdUI_OpenCdTrackFile(HWND owner, OpenListEntry* entry, char* path, int size) {
    if (!entry || !path || size <= 0) return E_POINTER;
    path[0] = 0;
    const char* dot = std::strrchr(entry->path, '.');
    const char* slash = std::strrchr(entry->path, '/');
    // A dot in a folder name is no extension, so "/disc.cda/song" is turned away here, before
    // playback is stopped or a scan is started.
    if (!dot || (slash && dot < slash) || strcasecmp(dot, ".cda") != 0) return static_cast<HRESULT>(0x8004E016u);
    TransportUI_StopAll(0);
    // The result is not needed: a repeated scan returns 1, and without a device list
    // CdUI_FindCdTrack fails by itself.
    CdUI_ScanDevices(owner, &Prefs_Get()->dontWarnIfNotAdminstrator);
    tKWCDRIPITEM item{};
    HRESULT hr = CdUI_FindCdTrack(entry->path, &item);
    if (FAILED(hr)) return hr;
    hr = CdUI_RipTrack(owner, &item, path, size);
    // The name is filled in before the extraction runs, so it is cleared here; path is non-empty
    // only together with S_OK.
    if (hr != S_OK) path[0] = 0;
    return hr;
}

HRESULT CdUI_OnCommand(HWND owner, UINT command) {
    // Other commands return before playback is stopped or drives are looked for.
    if (command != 50703 && command != 50704) return 0;
    TransportUI_StopAll(0);
    AppPrefs* prefs = Prefs_Get();
    // Must come before either branch, as both pass g_devices on to their dialogs.
    CdUI_ScanDevices(owner, &prefs->dontWarnIfNotAdminstrator);
    if (command == 50704) return CdUI_ExtractTracks(owner);
    return CdUI_BurnProject(owner, Project_GetCurrent());
}
